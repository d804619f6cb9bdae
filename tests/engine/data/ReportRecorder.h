#pragma once

// The error reports (all three lines) a test's code makes, recorded in place of the engine's
// error reporter: install RecordReport as g_DataReports.Report and clear g_Reports in set-up.

#include <string>
#include <vector>

namespace DataTestReports {

struct Report {
    std::string Line1, Line2, Line3;
};

inline std::vector<Report> g_Reports;

inline void RecordReport(int, const std::string& line1, const std::string& line2, const std::string& line3) {
    g_Reports.push_back({line1, line2, line3});
}

} // namespace DataTestReports
