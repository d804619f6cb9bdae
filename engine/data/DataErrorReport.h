#pragma once

// How the data layer reports an error a player must see: through the engine's error reporter
// (flush flag, three lines) once start-up has installed it; until then the lines go to a message
// box without owner. The location of the running event, for reports that name it, comes from a
// formatter the interpreter installs (empty until then).

#include <string>

using EngineErrorReporterFunction = void (*)(int flushFlag, const std::string& line1,
                                             const std::string& line2, const std::string& line3);
using EventLocationFormatterFunction = std::string (*)();

extern EngineErrorReporterFunction g_DataErrorReporter;
extern EventLocationFormatterFunction g_DataEventLocationFormatter;

void ReportDataError(int flushFlag, const std::string& line1, const std::string& line2,
                     const std::string& line3);
std::string FormatDataEventLocation();
