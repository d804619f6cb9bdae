// Function keys pressed while a modal wait stands in the middle of a command, in games built from a
// description and run by the real player headless. A common event (starting by itself, or
// called by a map event) shows pictures in a way that reports a missing file: the error box waits
// inside the show, and the input script presses the reset (F12), the test-play data reload (F11),
// the window switch (Shift+F11, which reloads the graphics on its way out of full screen) or a
// debug view's key there. The command must go on with the state it holds, and the key must take
// effect once: the save the game makes afterwards shows a reset (title return cause 1, the event's
// variables of the first run gone), a reload (the running event dropped, its variables kept) or
// nothing stopped at all.

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using GameRunSupport::ReadSave;
using TestSupport::ReadText;

// Common event 0 runs once per run (V9 = 0 until it starts): V1 += 1, V0 := the title return
// cause, and only while that is 0 (the first run) the commands under test (at indent 1) and V2 := 1.
// It starts by itself (trigger 33) or is called by the parallel event of the map. Common
// event 1 (V9 = 1) waits 5 frames, saves to slot 1 and ends the game. Map 1, which the game never
// enters, is a larger edition of map 0.
GameRunSupport::Json ShowingGame(bool called, const std::string& commands) {
    using GameRunSupport::EventPage;
    using GameRunSupport::Json;
    using GameRunSupport::MapEvent;
    Json shows = Json::parse(R"([{"Ints": [121, 2000009, 1, 0, 0]}, {"Ints": [121, 2000001, 1, 0, 256]},
                                 {"Ints": [121, 2000000, 9000120, 0, 0]}, {"Ints": [111, 1, 2000000, 0, 18]},
                                 {"Ints": [401, 1]}])");
    for (const Json& command : Json::parse("[" + commands + "]")) shows.push_back(command);
    shows.push_back(Json::parse(R"({"Ints": [121, 2000002, 1, 0, 0], "Indent": 1})"));
    shows.push_back(Json::parse(R"({"Ints": [499]})"));
    const Json ends =
        Json::parse(R"({"Number": 1, "Name": "Ends", "Trigger": 33, "ConditionVariable": 2000009,
        "ConditionValue": 1, "Commands": [{"Ints": [180, 5]}, {"Ints": [220, 0, 1]}, {"Ints": [175]}]})");
    // The parallel event of map 0 that calls common event 0 while V9 is 0.
    const Json calling = Json::parse(R"([{"Ints": [111, 1, 2000009, 0, 18]}, {"Ints": [401, 1]},
                                         {"Ints": [210, 500000, 0], "Indent": 1}, {"Ints": [499]}])");
    std::vector<Json> mapEvents;
    if (called) mapEvents.push_back(MapEvent(0, "Caller", 5, 5, {EventPage(2, calling)}));
    std::vector<Json> largerMapEvents;
    for (int id = 0; id < 8; ++id) largerMapEvents.push_back(MapEvent(id, "E", id + 1, 1));
    return GameRunSupport::MinimalGameDescription(
        {.Title = "Showing",
         .Maps = {{.Events = mapEvents}, {.Events = largerMapEvents}},
         .CommonEvents = {Json{{"Number", 0},
                               {"Name", "Shows"},
                               {"Trigger", called ? 0 : 33},
                               {"ConditionVariable", 2000009},
                               {"ConditionValue", 0},
                               {"Commands", shows}},
                          ends},
         .Settings = {{"25", 1}, {"26", 1}, {"27", 1}},
         .Messages = true});
}

// The editor's change while the error box waits: map 0 replaced by its larger edition. No command
// writes a map of the game, so map 0 is a link to the editor's file, which the copy replaces.
const std::string MapEdited =
    R"({"Ints": [1000, 2], "Texts": ["Data/MapData/Map001.mps", "Editor/Room"], "Indent": 1},
)";

// Picture command 150 at indent 1: the flags word (operation 0 show, the show kind in bits 4 to 7,
// bit 24 a range, bit 26 free corners), the first number, then duration, divisions, pattern,
// opacity, x, y, zoom, angle, the name variable, the colour (bit 24: unchanged), delay and the last
// number of a range; texts: the file or the text.
std::string PictureCommand(int flags, int first, int last, const std::string& text) {
    return R"({"Ints": [150, )" + std::to_string(flags) + ", " + std::to_string(first) +
           ", 0, 1, 1, 1, 255, 10, 10, 100, 0, 0, 16777216, 0, " + std::to_string(last) +
           R"(, 0, 0, 0, 0, 0, 40, 0, 0, 40, 40, 40], "Texts": [")" + text + R"("], "Indent": 1})";
}

constexpr int ShowRangeFlag = 1 << 24;
constexpr int ShowCornersFlag = 1 << 26;
constexpr int StringKind = 2 << 4;
constexpr int WindowKind = 3 << 4;
const std::string MissingFile = "Picture/missing.png";
const std::string MissingImageText = R"(A\\img[Picture/missing.png]B)";

// How the run is to end: the save of the second run after a reset, the save of the first run's
// second event after a reload, or the first run saved at its end with nothing stopped.
enum class Outcome { Reset, Reload, RanOn };

struct KeyCase {
    const char* Name;
    std::string Commands;
    const char* Script;
    bool TestPlay;
    const char* GameIni; // written before the run when not empty
    Outcome Expected;
    int Reports;             // entries of Game_ErrorLog.txt: the reports that were shown
    const char* GameIniLine; // a line Game.ini holds at the end, when not empty
    bool Called = false;     // common event 0 called by the map's parallel event
    int MapEvents = 1;       // events of the map the save was made on (1 unless the map changed)
};

// The keys come on frame 3 of the script: the error box of the first show is up by then, and each
// of its polls is a frame.
const char* const F12 = "3 key F12 down\n4 key F12 up\n";
const char* const F11 = "3 key F11 down\n4 key F11 up\n";

// The error log's entries (each ends with its separator line).
int CountReports(const std::string& log) {
    int count = 0;
    for (std::size_t at = log.find("--------------------"); at != std::string::npos;
         at = log.find("--------------------", at + 1))
        ++count;
    return count;
}

#if defined(ZOLK_PLAYER)

class ModalWaitKeysGame : public testing::Test {
protected:
    // Builds the game with the commands, runs it with the script and checks the save against the
    // outcome.
    void Run(const KeyCase& c) {
        SCOPED_TRACE(c.Name);
        const TestSupport::TempFolder temp("zolk-modal-wait");
        const fs::path game = temp.Path() / "game";
        GameJson::BuildGameFolder(ShowingGame(c.Called, c.Commands), temp.Path(), game);
        if (c.Commands.find(MapEdited) != std::string::npos) {
            fs::create_directories(game / "Editor");
            fs::rename(game / "Data/MapData/Map000.mps", game / "Editor/Room");
            fs::create_symlink("../../Editor/Room", game / "Data/MapData/Map000.mps");
        }
        TestSupport::WriteText(game / "input.txt", c.Script);
        if (*c.GameIni != '\0') TestSupport::WriteText(game / "Game.ini", c.GameIni);
        const int status = GameRunSupport::RunPlayer(game, "ZOLK_UNPACED=1 ZOLK_INPUT_SCRIPT=input.txt",
                                                     c.TestPlay ? "Test_Of_Main" : "");
        const std::string output = ReadText(game / "output.txt");
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output.find("Sanitizer"), std::string::npos) << output;
        EXPECT_EQ(output.find("runtime error"), std::string::npos) << output;
        EXPECT_EQ(CountReports(ReadText(game / "Game_ErrorLog.txt")), c.Reports);
        Game_SaveState snapshot;
        ASSERT_TRUE(ReadSave(game, snapshot));
        EXPECT_EQ(snapshot.MapState.Events.size(), static_cast<std::size_t>(c.Called ? c.MapEvents : 0));
        const std::vector<std::int32_t>& v = snapshot.VariableStore.IntGroups[0];
        // V0 the title return cause, V1 the runs of event 0 since the variables were last reset,
        // V2 set when the first run's show ran to its end.
        switch (c.Expected) {
        case Outcome::Reset:
            EXPECT_EQ(v[0], 1);
            EXPECT_EQ(v[1], 1);
            EXPECT_EQ(v[2], 0);
            EXPECT_EQ(snapshot.PictureList.Entries.size(), 0u);
            break;
        case Outcome::Reload:
            EXPECT_EQ(v[0], 0);
            EXPECT_EQ(v[1], 1);
            EXPECT_EQ(v[2], 0);
            break;
        case Outcome::RanOn:
            EXPECT_EQ(v[0], 0);
            EXPECT_EQ(v[1], 1);
            EXPECT_EQ(v[2], 1);
            break;
        }
        if (*c.GameIniLine != '\0') {
            EXPECT_NE(ReadText(game / "Game.ini").find(c.GameIniLine), std::string::npos) << c.GameIniLine;
        }
    }
};

// The reset and the reload pressed in the error box of every kind of show that reports a missing
// file: the box's wait runs the function keys in the middle of the show.
TEST_F(ModalWaitKeysGame, ResetAndReloadInTheErrorBoxOfAShow) {
    const std::string shownFirst = PictureCommand(ShowRangeFlag | StringKind, 1, 3, "shown") + ",\n";
    const std::string range = PictureCommand(ShowRangeFlag, 1, 3, MissingFile);
    const std::string windows = PictureCommand(ShowRangeFlag | WindowKind, 1, 3, MissingFile);
    const std::string corners = PictureCommand(ShowRangeFlag | ShowCornersFlag, 1, 3, MissingFile);
    const std::string text = PictureCommand(StringKind, 5, 5, MissingImageText);
    const std::string texts = PictureCommand(ShowRangeFlag | StringKind, 5, 7, MissingImageText);
    const KeyCase cases[] = {
        {"range of new numbers, reset", range, F12, false, "", Outcome::Reset, 1, ""},
        {"range of new numbers, reload", range, F11, true, "", Outcome::Reload, 1, ""},
        {"range over shown pictures, reset", shownFirst + range, F12, false, "", Outcome::Reset, 1, ""},
        {"range over shown pictures, reload", shownFirst + range, F11, true, "", Outcome::Reload, 1, ""},
        {"window pictures, reset", windows, F12, false, "", Outcome::Reset, 1, ""},
        {"window pictures, reload", windows, F11, true, "", Outcome::Reload, 1, ""},
        {"free corners, reset", corners, F12, false, "", Outcome::Reset, 1, ""},
        {"string picture with a missing image, reset", text, F12, false, "", Outcome::Reset, 1, ""},
        {"string picture with a missing image, reload", text, F11, true, "", Outcome::Reload, 1, ""},
        {"string pictures with a missing image, reset", texts, F12, false, "", Outcome::Reset, 1, ""},
        {"string pictures with a missing image, reload", texts, F11, true, "", Outcome::Reload, 1, ""},
        // Run by the map's parallel event, whose runner the reload of an edited map replaces.
        {"called by the map's event, reset", range, F12, false, "", Outcome::Reset, 1, "", true, 1},
        {"called by the map's event, map edited, reload", MapEdited + range, F11, true, "", Outcome::Reload,
         1, "", true, 8},
        // Out of full screen the window switch reloads every image of the game; the show goes on.
        {"string pictures with a missing image, window switch from full screen", texts,
         "2 key Left Shift down\n3 key F11 down\n4 key F11 up\n5 key Left Shift up\n", true,
         "WindowModeFlag=0\n", Outcome::RanOn, 3, "WindowModeFlag=1"},
    };
    for (const KeyCase& c : cases) Run(c);
}

// The other modal waits. The debug views answer only their own keys: a reset or a reload pressed
// while one waits changes nothing. Opened from the error box (by the view's key with a reset, which
// the view's own polls then consume), a view stands in the middle of the show; the reset or reload
// pressed in the next box of the same range takes effect once. The screenshot notice runs the keys
// again.
TEST_F(ModalWaitKeysGame, KeysInTheDebugViewsAndTheScreenshotNotice) {
    const std::string range = PictureCommand(ShowRangeFlag, 1, 3, MissingFile);
    // The first run waits 30 frames instead of showing anything.
    const std::string waiting = R"({"Ints": [180, 30], "Indent": 1})";
    const KeyCase cases[] = {
        {"picture view from the error box, reset in the next box", range,
         "3 key F7 down\n3 key F12 down\n4 key F7 up\n4 key F12 up\n6 key Escape down\n7 key Escape up\n"
         "10 key F12 down\n11 key F12 up\n",
         true, "", Outcome::Reset, 2, ""},
        {"variable view from the error box, reload in the next box", range,
         "3 key F9 down\n3 key F12 down\n4 key F9 up\n4 key F12 up\n6 key Return down\n7 key Return up\n"
         "10 key F11 down\n11 key F11 up\n",
         true, "", Outcome::Reload, 2, ""},
        {"picture view, reset and reload pressed in it", waiting,
         "2 key F7 down\n3 key F7 up\n5 key F12 down\n6 key F12 up\n7 key F11 down\n8 key F11 up\n", true, "",
         Outcome::RanOn, 0, ""},
        {"variable view, reset and reload pressed in it", waiting,
         "2 key F9 down\n3 key F9 up\n5 key F12 down\n6 key F12 up\n7 key F11 down\n8 key F11 up\n", true, "",
         Outcome::RanOn, 0, ""},
        {"screenshot notice, reset", waiting,
         "2 key PrintScreen down\n3 key PrintScreen up\n5 key F12 down\n6 key F12 up\n", false, "",
         Outcome::Reset, 0, ""},
        {"screenshot notice, reload", waiting,
         "2 key PrintScreen down\n3 key PrintScreen up\n5 key F11 down\n6 key F11 up\n", true, "",
         Outcome::Reload, 0, ""},
    };
    for (const KeyCase& c : cases) Run(c);
}

#endif

} // namespace
