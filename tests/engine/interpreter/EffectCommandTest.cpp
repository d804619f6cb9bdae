// The effect command (290) run by the interpreter: picture ranges in either order with their
// watch lines, the character effects and their colour packing, the screen filters, the mask
// codes with the mask use of characters, and commands shorter than their operands.
#include "PictureCommandTestSupport.h"

#include "frame/ErrorReporter.h"
#include "interpreter/EventLocation.h"
#include "interpreter/EventRunner.h"
#include "presentation/Pictures.h"
#include "world/Characters.h"
#include "world/MapState.h"
#include "world/SystemState.h"

namespace {

using namespace InterpreterTest;

// Element 1: target in bits 0-3, effect code in bits 4-11.
std::int32_t EffectFlags(int target, int code) {
    return target | code << 4;
}

// A command 290 with elements 2 to 7 (frames, first, last, a, b, c) and string 0.
EventCommand Effect(int target, int code, std::int32_t frames, std::int32_t first, std::int32_t last,
                    std::int32_t a, std::int32_t b, std::int32_t c, const std::string& text = "") {
    return Cmd({290, EffectFlags(target, code), frames, first, last, a, b, c}, 0, {text});
}

class EffectCommandTest : public PictureInterpreterFixture {
protected:
    void SetUp() override {
        PictureInterpreterFixture::SetUp();
        savedPictures_ = g_PictureList.Entries;
        savedPlayer_ = g_Player;
        savedSystem_ = g_SystemState;
        g_PictureList.Entries.clear();
        g_Player.PartyMembers.assign(5, Game_Character());
    }
    void TearDown() override {
        g_PictureList.Entries = savedPictures_;
        RebuildPictureIndex();
        g_Player = savedPlayer_;
        g_SystemState = savedSystem_;
        PictureInterpreterFixture::TearDown();
    }
    // Pictures numbered as given, with no image.
    static void Pictures(std::initializer_list<std::int32_t> numbers) {
        g_PictureList.Entries.clear();
        for (std::int32_t n : numbers) {
            g_PictureList.Entries.emplace_back();
            g_PictureList.Entries.back().Number = n;
        }
        RebuildPictureIndex();
    }
    // Runs the commands as a common event, or for a map event when mapEvent is not -1.
    static void Run(std::vector<EventCommand> list, std::int32_t mapEvent = -1) {
        if (mapEvent == -1) {
            PictureInterpreterFixture::Run(std::move(list));
            return;
        }
        SetCommonEvent(0, std::move(list));
        Game_EventRunner runner;
        StartEventRunner(runner, g_CommonEvents[0].Commands, mapEvent, -1);
        RunFrames(runner, 1);
    }
    // Map events with the given ids on the current map.
    static void MapEvents(std::initializer_list<std::int32_t> ids) {
        for (std::int32_t id : ids) {
            MapEventDef definition;
            definition.Id = id;
            g_CurrentMap.Map.Events.push_back(definition);
            g_CurrentMap.Events.emplace_back(1, definition);
        }
    }

private:
    std::vector<Game_PictureEntry> savedPictures_;
    Game_Player savedPlayer_;
    Game_SystemState savedSystem_;
};

TEST_F(EffectCommandTest, PictureRangesInEitherOrderWithVariablesAndWatchLines) {
    Pictures({4, 5, 10, 11});
    Var(1) = 33;
    g_DebugWindowOpen = 1;
    g_PictureWatchList = {5, 7, 20};
    g_DebugLogText.clear();
    // Offset move to (a, b) = (variable 1, -4) over 6 frames, on pictures 10 down to 5.
    Run({Effect(0, 2, 6, 10, 5, V + 1, -4, 0)});
    for (std::int32_t n : {4, 5, 10, 11}) {
        const bool in = n >= 5 && n <= 10;
        EXPECT_EQ(P(n).Effect2.ATarget, in ? 33 : 0) << n;
        EXPECT_EQ(P(n).Effect2.BTarget, in ? -4 : 0) << n;
        EXPECT_EQ(P(n).Effect2.Total, in ? 6 : 0) << n;
    }
    // The pictures of the range record where the effect came from (common event 0).
    EXPECT_EQ(P(5).ShownBy[2], 0);
    EXPECT_EQ(P(4).ShownBy[2], -1);
    // One line for each watched number of the range, existing or not.
    EXPECT_NE(g_DebugLogText.find("# PictureWatch=> 5 <Effect>"), std::string::npos);
    EXPECT_NE(g_DebugLogText.find("# PictureWatch=> 7 <Effect>"), std::string::npos);
    EXPECT_EQ(g_DebugLogText.find("=> 20 "), std::string::npos);

    // A colour flash packs its parameters as percentages: 200 -> 200, -200 -> 0, 0 -> 100.
    Run({Effect(0, 0, 10, 4, 4, 200, -200, 0)});
    EXPECT_EQ(P(4).Effect0.Colour, 200 * 65536 + 0 * 256 + 100);
    EXPECT_EQ(P(4).Effect0.Remaining, 10);
}

TEST_F(EffectCommandTest, ShortCommandsReadMissingElementsAsZero) {
    Pictures({0, 1});
    P(0).Effect2.ATarget = 9;
    P(1).Effect2.ATarget = 9;
    // Only the flags: picture 0 with every parameter 0.
    Run({Cmd({290, EffectFlags(0, 2)})});
    EXPECT_EQ(P(0).Effect2.ATarget, 0);
    EXPECT_EQ(P(1).Effect2.ATarget, 9);
    // A character code without its parameters; a screen code without its frames.
    g_Player.HeightOffset = 5;
    g_SystemState.MapFilters[FilterHsbTargetHue] = 9;
    Run({Cmd({290, EffectFlags(1, 6), 0, -2})});
    EXPECT_EQ(g_Player.HeightOffset, 0);
    Run({Cmd({290, EffectFlags(2, 11)})});
    EXPECT_EQ(g_SystemState.MapFilters[FilterHsbTargetHue], 0);
    // Target values above 3 do nothing.
    Run({Cmd({290, EffectFlags(4, 2), 0, 0, 1, 5})});
    EXPECT_EQ(P(1).Effect2.ATarget, 9);
}

TEST_F(EffectCommandTest, CharacterEffects) {
    // Tint: each parameter limited to -100..100 and raised by 100.
    Run({Effect(1, 0, 20, -2, 0, 150, -150, 0)});
    EXPECT_EQ(g_Player.TimedEffectColour, 200 * 65536 + 0 * 256 + 100);
    EXPECT_EQ(g_Player.TimedEffectDuration, 20);
    const struct { std::int32_t A, Expected; } second[] = {{5, 1}, {-3, 0}, {1, 1}};
    for (const auto& c : second) {
        Run({Effect(1, 8, 0, -2, 0, c.A, 0, 0)});
        EXPECT_EQ(g_Player.EffectValues[1], c.Expected) << c.A;
    }
    Run({Effect(1, 1, 7, -3, 0, 4, 5, 6)});
    EXPECT_EQ(g_Player.PartyMembers[0].Shake[0], 4);
    EXPECT_EQ(g_Player.PartyMembers[0].Shake[2], 6);
    EXPECT_EQ(g_Player.PartyMembers[0].Shake[3], 7);
    Run({Effect(1, 3, 12, -2, 0, 100, 0, -100)});
    EXPECT_EQ(g_Player.ColourPulse, (std::array<std::int32_t, 4>{200 * 65536 + 100 * 256, 12, 0, 1}));
    Run({Effect(1, 5, 0, -2, 0, 17, 0, 0), Effect(1, 6, 0, -2, 0, 24, 0, 0)});
    EXPECT_EQ(g_Player.EffectValues[0], 17);
    EXPECT_EQ(g_Player.HeightOffset, 24);
    // A character that does not exist: nothing happens.
    Run({Effect(1, 6, 0, 55, 0, 99, 0, 0)});
    EXPECT_EQ(g_Player.HeightOffset, 24);
}

TEST_F(EffectCommandTest, ScreenFilters) {
    Run({Effect(2, 11, 0, 0, 0, 30, 40, 50)});
    EXPECT_EQ(g_SystemState.MapFilters[FilterHsbTargetHue], 30);
    EXPECT_EQ(g_SystemState.MapFilters[FilterHsbTargetSaturation], 40);
    Run({Effect(2, 18, 0, 0, 0, 7, 0, 0)});
    EXPECT_EQ(g_SystemState.ScreenFilters[FilterBlurTarget], 7);
    // Codes 14 and 15 do nothing; 10 turns every filter off.
    Run({Effect(2, 14, 0, 0, 0, 1, 1, 1), Effect(2, 15, 0, 0, 0, 1, 1, 1)});
    EXPECT_EQ(g_SystemState.MapFilters[FilterHsbTargetHue], 30);
    Run({Effect(2, 10, 0, 0, 0, 0, 0, 0)});
    EXPECT_EQ(g_SystemState.MapFilters[FilterHsbTargetHue], 0);
    EXPECT_EQ(g_SystemState.FiltersOn, 0);
}

TEST_F(EffectCommandTest, MaskUseOfPicturesCharactersAndTheMap) {
    Pictures({1, 2, 3});
    Run({Effect(3, 1, 0, 3, 2, 0, 0, 0)});
    EXPECT_EQ(P(1).MaskFlag, 0);
    EXPECT_EQ(P(2).MaskFlag, 1);
    EXPECT_EQ(P(3).MaskFlag, 1);
    Run({Effect(3, 2, 0, 3, 3, 0, 0, 0)});
    EXPECT_EQ(P(3).MaskFlag, 0);

    // Code 7 over -7 .. -1 run by map event 12: the five members, the player and event 12 only.
    MapEvents({3, 12});
    Run({Effect(3, 7, 0, -1, -7, 0, 0, 0)}, 12);
    for (const Game_Character& member : g_Player.PartyMembers) EXPECT_EQ(member.EffectFlag, 1);
    EXPECT_EQ(g_Player.EffectFlag, 1);
    EXPECT_EQ(g_CurrentMap.FindEvent(12)->EffectFlag, 1);
    EXPECT_EQ(g_CurrentMap.FindEvent(3)->EffectFlag, 0);
    // Code 8 over event ids 0 .. 5.
    Run({Effect(3, 7, 0, 0, 5, 0, 0, 0)});
    EXPECT_EQ(g_CurrentMap.FindEvent(3)->EffectFlag, 1);
    Run({Effect(3, 8, 0, 5, -2, 0, 0, 0)});
    EXPECT_EQ(g_CurrentMap.FindEvent(3)->EffectFlag, 0);
    EXPECT_EQ(g_Player.EffectFlag, 0);
    EXPECT_EQ(g_Player.PartyMembers[0].EffectFlag, 1);

    Run({Effect(3, 9, 0, 0, 0, 0, 0, 0)});
    EXPECT_EQ(g_SystemState.MapMaskFlag, 1);
    Run({Effect(3, 10, 0, 0, 0, 0, 0, 0)});
    EXPECT_EQ(g_SystemState.MapMaskFlag, 0);
}

} // namespace
