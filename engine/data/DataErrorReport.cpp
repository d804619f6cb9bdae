/*
 * Routes the data layer's error reports to the operations installed in g_DataReports and falls
 * back to an ownerless message box while no reporter is there. The unmissable path also asks
 * whether the reporter shows anything at the moment; if it does not, pending saves are written,
 * the lines are recorded, and only then does the box open.
 */
#include "data/DataErrorReport.h"

#include "data/TextEncoding.h"

#include "platform/win32/Win32.h"

DataReportTable g_DataReports;

namespace {

void ShowDataErrorBox(const std::string& line1, const std::string& line2, const std::string& line3) {
    std::string text = line1;
    for (const std::string* line : {&line2, &line3})
        if (!line->empty()) text += "\n" + *line;
    Win32::MessageBoxW(nullptr, Utf8ToWideString(text).c_str(), u"Error", Win32::MB_OK | Win32::MB_ICONERROR);
}

} // namespace

void ReportDataError(int flushFlag, const std::string& line1, const std::string& line2,
                     const std::string& line3) {
    if (g_DataReports.Report) {
        g_DataReports.Report(flushFlag, line1, line2, line3);
        return;
    }
    ShowDataErrorBox(line1, line2, line3);
}

void ReportUnmissableDataError(int flushFlag, const std::string& line1, const std::string& line2,
                               const std::string& line3) {
    if (g_DataReports.Report && (g_DataReports.Shown == nullptr || g_DataReports.Shown())) {
        g_DataReports.Report(flushFlag, line1, line2, line3);
        return;
    }
    // Both steps come before the box because it blocks until it is dismissed: the saves and the
    // record are then done even if the process is ended while it is open.
    if (flushFlag) FlushDeferredSaves();
    if (g_DataReports.RecordEnding) g_DataReports.RecordEnding(line1, line2, line3);
    ShowDataErrorBox(line1, line2, line3);
}

void ReportFatalDataError(const std::string& line1, const std::string& line2, const std::string& line3) {
    ReportUnmissableDataError(1, line1, line2, line3);
}

std::string FormatDataEventLocation() {
    return g_DataReports.FormatLocation ? g_DataReports.FormatLocation() : std::string();
}
