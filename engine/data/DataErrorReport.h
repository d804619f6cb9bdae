#pragma once

// How the data layer reports an error a player must see: through the engine's error reporter
// (flush flag, three lines) once start-up has installed it; until then the lines go to a message
// box without owner. The location of the running event, for reports that name it, comes from a
// formatter the interpreter installs (empty until then).

#include <string>

using EngineErrorReporterFunction = void (*)(int flushFlag, const std::string& line1,
                                             const std::string& line2, const std::string& line3);
using EventLocationFormatterFunction = std::string (*)();

// Whether the engine's reporter shows a report now (it stays silent during title processing, a
// reset and the quit); installed with the reporter.
using EngineErrorReportShownFunction = bool (*)();

// Where a report that ends the program is recorded when it can only go to a message box (the
// error log and the log); installed with the reporter.
using EngineErrorRecorderFunction = void (*)(const std::string& line1, const std::string& line2,
                                             const std::string& line3);

extern EngineErrorReporterFunction g_DataErrorReporter;
extern EngineErrorRecorderFunction g_DataErrorRecorder;
extern EngineErrorReportShownFunction g_DataErrorReportShown;
extern EventLocationFormatterFunction g_DataEventLocationFormatter;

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
// that fails is reported as a failed save is. True. Defined with the save files
// (interpreter/SaveFileVariables.cpp).
bool FlushDeferredSaves();
