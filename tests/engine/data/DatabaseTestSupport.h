#pragma once

// Small databases built in code for the database tests, and the recorder of the error
// reports (all three lines) that cell accesses and row operations make.

#include "data/DataErrorReport.h"
#include "data/GameDatabase.h"
#include "translation/MessageTranslation.h"

#include "ReportRecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace DatabaseTest {

using DataTestReports::g_Reports;
using DataTestReports::RecordReport;
using DataTestReports::Report;

inline std::string TestLocation() {
    return "<location>";
}

// Column of a type built in code.
struct Item {
    std::int32_t Id;
    std::string Name;
    std::int32_t Default = 0;
};

// A type whose rows hold, in slot order, ints[r] and strings[r].
inline void AddType(Game_Database& db, const std::string& name, const std::vector<Item>& items,
                    const std::vector<std::vector<std::int32_t>>& ints,
                    const std::vector<std::vector<std::string>>& strings, std::int32_t nameSource = 0) {
    DbTypeData type;
    DbTypeDef def;
    def.Name = name;
    type.ItemIds.clear();
    def.ItemNames.clear();
    def.ItemDefaults.clear();
    for (const Item& item : items) {
        type.ItemIds.push_back(item.Id);
        def.ItemNames.push_back(item.Name);
        def.ItemDefaults.push_back(item.Default);
    }
    def.SettingTexts.assign(items.size(), "");
    def.ChoiceTexts.assign(items.size(), {});
    def.ChoiceValues.assign(items.size(), {});
    type.DataNameSource = nameSource;
    std::size_t rows = std::max(ints.size(), strings.size());
    type.Rows.assign(rows, DbDataRow());
    def.DataNames.clear();
    for (std::size_t r = 0; r < rows; ++r) {
        type.Rows[r].Ints = r < ints.size() ? ints[r] : std::vector<std::int32_t>();
        type.Rows[r].Strings = r < strings.size() ? strings[r] : std::vector<std::string>();
        def.DataNames.push_back(name + "-" + std::to_string(r));
    }
    db.Types.push_back(type);
    db.Defs.push_back(def);
}

// Records the reports and gives them a fixed location; restores the hooks afterwards.
class DatabaseTestBase : public testing::Test {
protected:
    void SetUp() override {
        savedReporter_ = g_DataReports.Report;
        savedFormatter_ = g_DataReports.FormatLocation;
        g_DataReports.Report = RecordReport;
        g_DataReports.FormatLocation = TestLocation;
        savedUiLanguage_ = g_UiLanguage;
        g_UiLanguage = 0; // messages as the code writes them
        g_Reports.clear();
        g_DbAccessErrorFlag = 0;
    }
    void TearDown() override {
        g_DataReports.Report = savedReporter_;
        g_DataReports.FormatLocation = savedFormatter_;
        g_UiLanguage = savedUiLanguage_;
        g_DbUseSaveStream = 0;
    }

private:
    decltype(DataReportTable::Report) savedReporter_ = nullptr;
    decltype(DataReportTable::FormatLocation) savedFormatter_ = nullptr;
    std::int32_t savedUiLanguage_ = 1;
};

} // namespace DatabaseTest
