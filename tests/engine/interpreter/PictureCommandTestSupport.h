#pragma once

// Fixture of the tests of the picture and effect commands: the interpreter's fixture with the
// debug log, the debug window flag and the picture watch list (which those commands write)
// restored afterwards, a run of commands as common event 0, and pictures looked up by number.

#include "InterpreterTestSupport.h"

#include "frame/ErrorReporter.h"
#include "interpreter/EventLocation.h"
#include "presentation/Pictures.h"

#include <set>
#include <string>
#include <vector>

namespace InterpreterTest {

class PictureInterpreterFixture : public InterpreterFixture {
protected:
    void SetUp() override {
        InterpreterFixture::SetUp();
        savedDebugText_ = g_DebugLogText;
        savedWindow_ = g_DebugWindowOpen;
        savedWatch_ = g_PictureWatchList;
    }
    void TearDown() override {
        g_DebugLogText = savedDebugText_;
        g_DebugWindowOpen = savedWindow_;
        g_PictureWatchList = savedWatch_;
        InterpreterFixture::TearDown();
    }
    // Runs the commands as common event 0.
    static void Run(std::vector<EventCommand> list) {
        SetCommonEvent(0, std::move(list));
        Game_EventRunner runner;
        RunCommonEvent(runner, 0, 1);
    }
    // The picture numbered n (a failure when there is none).
    static Game_PictureEntry& P(std::int32_t n) {
        for (Game_PictureEntry& p : g_PictureList.Entries)
            if (p.Number == n) return p;
        ADD_FAILURE() << "no picture " << n;
        static Game_PictureEntry none;
        return none;
    }

private:
    std::string savedDebugText_;
    int savedWindow_ = 0;
    std::set<std::int32_t> savedWatch_;
};

} // namespace InterpreterTest
