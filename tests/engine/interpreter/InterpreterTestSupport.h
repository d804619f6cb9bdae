#pragma once

// Fixture of the interpreter tests: a variable store with 100 normal variables, 20 string
// variables and the self variables of the common events, a current map numbered 1, a game scene
// running, error reports recorded instead of shown; the globals and the current folder are
// restored afterwards. Lists are written with Cmd and run with RunFrames.

#include "data/CommonEventData.h"
#include "data/DataErrorReport.h"
#include "data/GameDatabase.h"
#include "frame/PlayerStartup.h"
#include "frame/SceneHost.h"
#include "interpreter/InterpreterServices.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "../data/ReportRecorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace InterpreterTest {

using DataTestReports::g_Reports;

inline constexpr std::int32_t V = 2000000; // normal variable 0
inline constexpr std::int32_t S = 3000000; // string variable 0

inline EventCommand Cmd(std::initializer_list<std::int32_t> ints, int indent = 0,
                        std::initializer_list<std::string> texts = {}) {
    EventCommand command;
    command.Ints = ints;
    command.Indent = static_cast<std::int8_t>(indent);
    command.Texts = texts;
    return command;
}

// The flags word of command 121: assignment kind and operator (and low flag bits).
inline std::int32_t OpFlags(int kind, int op, int low = 0) {
    return (kind << 8) | (op << 12) | low;
}

class InterpreterFixture : public testing::Test {
protected:
    void SetUp() override {
        // Commands that create folders leave the current folder at the game folder.
        std::error_code error;
        savedCurrentFolder_ = std::filesystem::current_path(error);
        savedCommonEvents_ = g_CommonEvents;
        savedStore_ = g_VariableStore;
        savedMap_ = g_CurrentMap;
        savedScene_ = g_RuntimeState.SceneIndex;
        savedReserved_ = g_RuntimeState.ReservedEvent;
        savedReporter_ = g_DataReports.Report;
        savedLanguage_ = g_UiLanguage;
        savedTicks_ = g_FrameTicks;
        savedTestPlay_ = g_TestPlay;
        savedEndGame_ = g_EndGameHandler;
        savedDbAccessError_ = g_DbAccessErrorFlag;
        // A missing cell read before the test would be reported by the first runner that runs.
        g_DbAccessErrorFlag = 0;
        g_DataReports.Report = DataTestReports::RecordReport;
        g_Reports.clear();
        g_UiLanguage = 0;
        g_FrameTicks = 1;
        g_TestPlay = 0;
        g_RuntimeState.SceneIndex = 1;
        g_RuntimeState.ReservedEvent = -1;
        g_CurrentMap = Game_MapState();
        g_CurrentMap.MapNumber = 1;
        g_CommandStepCount = 0;
        g_CommonEvents.assign(4, CommonEventData{});
        SizeStore();
        g_EndGameHandler = [] {};
    }
    void TearDown() override {
        g_DispatchingRunner = nullptr;
        g_CommonEvents = savedCommonEvents_;
        g_VariableStore = savedStore_;
        g_CurrentMap = savedMap_;
        g_RuntimeState.SceneIndex = savedScene_;
        g_RuntimeState.ReservedEvent = savedReserved_;
        g_DataReports.Report = savedReporter_;
        g_UiLanguage = savedLanguage_;
        g_FrameTicks = savedTicks_;
        g_TestPlay = savedTestPlay_;
        g_EndGameHandler = savedEndGame_;
        g_DbAccessErrorFlag = savedDbAccessError_;
        g_CommandStepCount = 0;
        g_SaveLoadedThisFrame = 0;
        std::error_code error;
        if (!savedCurrentFolder_.empty()) std::filesystem::current_path(savedCurrentFolder_, error);
    }

    // The store sized for the test: normal variables, strings and self variables of every
    // common event of g_CommonEvents.
    static void SizeStore() {
        g_VariableStore.IntGroups.assign(IntGroupCount, {});
        g_VariableStore.IntGroups[0].assign(100, 0);
        g_VariableStore.Strings.assign(20, std::string());
        g_VariableStore.CommonSelfInts.assign(g_CommonEvents.size(), std::vector<std::int32_t>(100, 0));
        g_VariableStore.CommonSelfStrings.assign(g_CommonEvents.size(), std::vector<std::string>(5));
        BumpDataStorageGeneration();
    }

    static std::int32_t& Var(int n) { return g_VariableStore.IntGroups[0][static_cast<std::size_t>(n)]; }
    static std::string& Str(int n) { return g_VariableStore.Strings[static_cast<std::size_t>(n)]; }
    static std::int32_t& Self(int commonEvent, int slot) {
        return g_VariableStore
            .CommonSelfInts[static_cast<std::size_t>(commonEvent)][static_cast<std::size_t>(slot)];
    }

    // Common event n gets the list (an end command appended when missing).
    static void SetCommonEvent(std::size_t n, std::vector<EventCommand> list) {
        if (list.empty() || list.back().Code() != -1) list.push_back(Cmd({-1}));
        if (g_CommonEvents.size() <= n) g_CommonEvents.resize(n + 1);
        g_CommonEvents[n].Commands = std::move(list);
    }

    // Runs common event n on a parallel-style runner of its own for up to frames frames; the
    // number of frames until it went idle (frames + 1 when it did not).
    static int RunCommonEvent(Game_EventRunner& runner, std::size_t n, int frames = 10) {
        StartEventRunner(runner, g_CommonEvents[n].Commands, -1, static_cast<std::int32_t>(n));
        return RunFrames(runner, frames);
    }
    static int RunFrames(Game_EventRunner& runner, int frames) {
        for (int frame = 1; frame <= frames; ++frame) {
            g_CommandStepCount = 0;
            UpdateEventRunner(runner);
            if (!IsRunnerActive(runner)) return frame;
        }
        return frames + 1;
    }

private:
    std::filesystem::path savedCurrentFolder_;
    CommonEventList savedCommonEvents_;
    Game_VariableStore savedStore_{Game_VariableStore::NoReset{}};
    Game_MapState savedMap_;
    std::int32_t savedScene_ = 0;
    std::int32_t savedReserved_ = -1;
    decltype(DataReportTable::Report) savedReporter_ = nullptr;
    std::int32_t savedLanguage_ = 0;
    int savedTicks_ = 1;
    int savedTestPlay_ = 0;
    void (*savedEndGame_)() = nullptr;
    std::int32_t savedDbAccessError_ = 0;
};

} // namespace InterpreterTest
