#include "data/DataErrorReport.h"

#include "data/TextEncoding.h"

#include "platform/win32/Win32.h"

EngineErrorReporterFunction g_DataErrorReporter = nullptr;
EventLocationFormatterFunction g_DataEventLocationFormatter = nullptr;

void ReportDataError(int flushFlag, const std::string& line1, const std::string& line2,
                     const std::string& line3) {
    if (g_DataErrorReporter) {
        g_DataErrorReporter(flushFlag, line1, line2, line3);
        return;
    }
    std::string text = line1;
    for (const std::string* line : {&line2, &line3})
        if (!line->empty()) text += "\n" + *line;
    Win32::MessageBoxW(nullptr, Utf8ToWideString(text).c_str(), u"Error", Win32::MB_OK | Win32::MB_ICONERROR);
}

std::string FormatDataEventLocation() {
    return g_DataEventLocationFormatter ? g_DataEventLocationFormatter() : std::string();
}
