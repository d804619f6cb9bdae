#pragma once

// How the data layer reports an error a player must see: through the engine's error reporter,
// reached through the table below; until start-up installs it, the lines go to a message box
// without owner.

#include "core/ErrorReports.h"

#include <string>

// The engine's error reporter as the data layer reaches it: one table, filled by the frame's
// start-up (frame/PlayerStartup.cpp) with the operations core/ErrorReports.h declares and the
// frame's EngineErrorReportShown and RecordEndingError (frame/ErrorReporter.cpp). Tests and tools put their
// own operations in place. Every entry is null until then.
struct DataReportTable {
    // Reports an error (flush flag, three lines); null: a message box without owner.
    decltype(&ReportEngineError) Report = nullptr;
    // Whether Report shows a report now (the engine's reporter stays silent during title
    // processing, a reset and the quit); null: always.
    bool (*Shown)() = nullptr;
    // Where a report that ends the program is recorded when it can only go to a message box (the
    // error log and the log); null: nowhere.
    void (*RecordEnding)(const std::string& line1, const std::string& line2,
                         const std::string& line3) = nullptr;
    // The location of the running event, for reports that name it; null: empty.
    decltype(&FormatEventLocation) FormatLocation = nullptr;
};
extern DataReportTable g_DataReports;

void ReportDataError(int flushFlag, const std::string& line1, const std::string& line2,
                     const std::string& line3);
// A report the player must see even while the engine's reporter is silent (title processing, a
// reset, the quit): through the reporter while it shows reports, otherwise (deferred saves written
// first with the flush flag) in a message box without owner and through the recorder.
void ReportUnmissableDataError(int flushFlag, const std::string& line1, const std::string& line2,
                               const std::string& line3);
// A report after which the process ends: through the engine's reporter while it shows reports,
// otherwise (deferred saves written first) in a message box without owner and through the
// recorder, so that the player always learns why the game ended.
void ReportFatalDataError(const std::string& line1, const std::string& line2, const std::string& line3);
std::string FormatDataEventLocation();

// The save files' deferred writes, which a fatal report writes first: every marked snapshot of the
// save cache to its file, in path order, emptying the list of marks whatever the outcome; a write
// that fails is reported as a failed save is. True. Declared here beside its caller; defined with
// the save files (interpreter/SaveFileVariables.cpp).
bool FlushDeferredSaves();
