/*
 * Swaps the engine's global data for a small known world before a test and puts the old values
 * back after it. SetUp first copies each global it is about to replace, then installs the report
 * recorder, builds the databases, map, player and system state, and only then initialises the
 * store. Tests act on the store member and read the recorded reports. TearDown copies the saved
 * values back, so tests in the same process do not see each other's changes.
 */
#pragma once

// Fixture of the variable store tests: small databases, common events, a current map with two
// events and the player, built in code; the globals they replace are restored afterwards and
// every error report is recorded (messages in Japanese, the location as "LOC").

#include "data/CommonEventData.h"
#include "data/DataErrorReport.h"
#include "data/GameDatabase.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "ReportRecorder.h"
#include "TestDatabases.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace VariableStoreTest {

using DataTestReports::g_Reports;
using DataTestReports::RecordReport;
using DataTestReports::Report;

// Stands in for the location formatter of g_DataReports, so expected messages do not depend on
// which event is running.
inline std::string Location() {
    return "LOC";
}

class StoreFixture : public testing::Test {
protected:
    void SetUp() override {
        // The copies come first because everything below overwrites these globals. A global newly
        // changed here needs a saved copy and a line in TearDown as well.
        savedCommonEvents_ = g_CommonEvents;
        savedUser_ = g_UserDatabase;
        savedChangeable_ = g_ChangeableDatabase;
        savedSystem_ = g_SystemDatabase;
        savedMap_ = g_CurrentMap;
        savedPlayer_ = g_Player;
        savedSystemState_ = g_SystemState;
        savedGraphicsChanged_ = g_RuntimeState.CharacterGraphicsChanged;
        savedReporter_ = g_DataReports.Report;
        savedFormatter_ = g_DataReports.FormatLocation;
        savedLanguage_ = g_UiLanguage;
        savedDbAccessError_ = g_DbAccessErrorFlag;

        g_DataReports.Report = RecordReport;
        g_DataReports.FormatLocation = Location;
        g_UiLanguage = 0;
        g_Reports.clear();

        // Number equals the index, giving common events 0 to 3.
        g_CommonEvents.assign(4, CommonEventData{});
        for (std::size_t i = 0; i < g_CommonEvents.size(); ++i)
            g_CommonEvents[i].Number = static_cast<std::int32_t>(i);

        g_UserDatabase = Game_Database();
        g_UserDatabase.Kind = DbKindUser;
        g_ChangeableDatabase = Game_Database();
        g_ChangeableDatabase.Kind = DbKindChangeable;
        for (Game_Database* database : {&g_UserDatabase, &g_ChangeableDatabase}) {
            // Types and Defs are emptied first so the three types added below have the indexes 0
            // to 2.
            database->Types.clear();
            database->Defs.clear();
            for (int t = 0; t < 3; ++t) AddDbType(*database, 10, kTestItems);
        }
        BuildSystemDatabase(24);

        // Map 2 (20 x 15, every cell passable) with events 0 and 3.
        g_CurrentMap = Game_MapState();
        g_CurrentMap.MapNumber = 2;
        SizeMapLayers(g_CurrentMap.Map, 20, 15);
        g_CurrentMap.TileFlags.assign(32, 0);
        // The ids leave a gap: event 3 sits at index 1, so a lookup that confuses id with index is
        // noticed. Definition and live event are added in pairs under the same id.
        for (std::int32_t id : {0, 3}) {
            MapEventDef def;
            def.Id = id;
            g_CurrentMap.Map.Events.push_back(def);
            Game_Event event;
            event.Id = id;
            g_CurrentMap.Events.push_back(event);
        }
        g_Player = Game_Player();
        g_SystemState = Game_SystemState();
        g_RuntimeState.CharacterGraphicsChanged = 0;

        // Runs last, so the store is initialised with the fixture's globals already in place.
        store.InitVariableStore();
    }

    void TearDown() override {
        g_CommonEvents = savedCommonEvents_;
        g_UserDatabase = savedUser_;
        g_ChangeableDatabase = savedChangeable_;
        g_SystemDatabase = savedSystem_;
        g_CurrentMap = savedMap_;
        g_Player = savedPlayer_;
        g_SystemState = savedSystemState_;
        g_RuntimeState.CharacterGraphicsChanged = savedGraphicsChanged_;
        g_DataReports.Report = savedReporter_;
        g_DataReports.FormatLocation = savedFormatter_;
        g_UiLanguage = savedLanguage_;
        // The reads of missing cells set the flag that the next event runner would report.
        g_DbAccessErrorFlag = savedDbAccessError_;
    }

    // Constructed with the fixture, before SetUp has saved or replaced anything; its
    // initialisation waits for the call at the end of SetUp.
    Game_VariableStore store{Game_VariableStore::NoReset{}};

private:
    CommonEventList savedCommonEvents_;
    Game_Database savedUser_, savedChangeable_, savedSystem_;
    Game_MapState savedMap_;
    Game_Player savedPlayer_;
    Game_SystemState savedSystemState_;
    std::uint8_t savedGraphicsChanged_ = 0;
    // decltype keeps the saved pointers in step with the table's own field types.
    decltype(DataReportTable::Report) savedReporter_ = nullptr;
    decltype(DataReportTable::FormatLocation) savedFormatter_ = nullptr;
    std::int32_t savedLanguage_ = 0;
    std::int32_t savedDbAccessError_ = 0;
};

} // namespace VariableStoreTest
