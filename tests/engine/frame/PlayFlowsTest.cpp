// Whole user flows in the real player, headless, on small games built from a description: a game
// saves, loads that save and saves again, and the second save holds the state of the first
// (party members, shown and moving pictures, music, an open message, parallel common events, a
// map transfer before the save or between the save and the load); a map transfer with followers,
// party changes, a soft reset (F12) after a load and a load right at the start of a run, each
// with the state checked after every step through the saves the game makes. Every run must end
// with status 0 and without a sanitizer report.
//
// Two saves are compared from the opening marker to the end, unscrambled, byte by byte. The
// 20-byte header is left out: its seeds and filler come from a generator seeded with the time and
// its checksum follows from the seeds. In the body only the play time is masked (the system
// section's whole seconds of the wall clock, which may tick between the saves). Both saves are
// made by the main runner at the same point of a frame, so that between the loaded state and the
// second save only the map's and the player's updates run, which change nothing while the
// characters stand still.

#include "data/ByteStream.h"
#include "data/DatFileHeader.h"
#include "tools/gamejson/GameJson.h"
#include "world/RuntimeState.h"

#include "tests/Library/Main/VaGraphicsTestSupport.h"
#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

#if defined(ZOLK_PLAYER) && defined(ZOLK_SAMPLE_GAME)

namespace PlayFlowsTest {

using GameJson::Json;

// ---- Building the games ----

Json Command(std::initializer_list<std::int64_t> ints, std::initializer_list<const char*> texts = {},
             int indent = 0) {
    Json command = {{"Ints", Json::array()}};
    for (std::int64_t value : ints) command["Ints"].push_back(value);
    if (texts.size() != 0) {
        command["Texts"] = Json::array();
        for (const char* text : texts) command["Texts"].push_back(text);
    }
    if (indent != 0) command["Indent"] = indent;
    return command;
}

using Commands = std::vector<Json>;

constexpr std::int64_t V1 = 2000001; // the flow's step
constexpr std::int64_t V2 = 2000002;
constexpr std::int64_t V3 = 2000003;
constexpr std::int64_t V5 = 2000005;
constexpr std::int64_t V6 = 2000006;
constexpr std::int64_t V7 = 2000007;
constexpr std::int64_t SavedDataMarker = 9000024;
constexpr std::int64_t PlayTimeValue = 9000029;

Json SetVariable(std::int64_t id, std::int64_t value) {
    return Command({121, id, value, 0, 0});
}
Json AddToVariable(std::int64_t id, std::int64_t value) {
    return Command({121, id, value, 0, 256});
}
Json Save(int slot) {
    return Command({220, 0, slot});
}
Json Load(int slot) {
    return Command({220, 1, slot});
}
Json Wait(int frames) {
    return Command({180, frames});
}
Json EndGame() {
    return Command({175});
}
// The player to tile (x, y) of map.
Json Transfer(int map, int x, int y) {
    return Command({130, -1, x, y, map});
}
// Party command: insert (action 1) or replace (2) place 1..6 with a chip; further operations
// (action 4) by number.
Json PartyInsert(int place, const char* chip) {
    return Command({270, 1, place}, {chip});
}
Json PartyRemove(int place) {
    return Command({270, 0, place});
}
Json PartyOperation(int operation) {
    return Command({270, 4 | (operation << 4)});
}
constexpr int PartyPack = 0;
constexpr int PartyGather = 2;
constexpr int PartyFollowOn = 9;
// The commands of `body` run while the variable holds the value.
void AppendIfEqual(Commands& list, std::int64_t id, std::int64_t value, const Commands& body) {
    list.push_back(Command({111, 1, id, value, 18}));
    list.push_back(Command({401, 1}));
    for (Json command : body) {
        command["Indent"] = 1;
        list.push_back(command);
    }
    list.push_back(Command({499}));
}

// Common event triggers: auto-start while a variable equals a value, and parallel always.
Json AutoStartWhile(int number, const char* name, std::int64_t id, std::int64_t value, const Commands& list) {
    return {{"Number", number},        {"Name", name},    {"Trigger", 0x21}, {"ConditionVariable", id},
            {"ConditionValue", value}, {"Commands", list}};
}
Json Parallel(int number, const char* name, const Commands& list) {
    return {{"Number", number}, {"Name", name}, {"Trigger", 3}, {"Commands", list}};
}

const Json WatcherPage = {{"GraphicFile", "CharaChip/villager.png"}};

// A game of two open maps (the start map 0 with the player at tile (2, 7), map 1, each with one
// event) and the given common events; the sample game's images and music.
Json FlowGame(const std::vector<Json>& commonEvents, const Json& westPage = WatcherPage) {
    using GameRunSupport::MapEvent;
    std::vector<Json> copies;
    for (const char* art : {"hero", "villager", "shadow"})
        copies.push_back({{"From", std::string("art/") + art + ".png"},
                          {"To", std::string("Data/CharaChip/") + art + ".png"}});
    copies.push_back({{"From", "art/menu_frame.png"}, {"To", "Data/Picture/menu_frame.png"}});
    copies.push_back({{"From", "art/window.png"}, {"To", "Data/System/window.png"}});
    copies.push_back({{"From", "art/cursor.png"}, {"To", "Data/System/cursor.png"}});
    copies.push_back({{"From", "sound/town_theme.ogg"}, {"To", "Data/BGM/town_theme.ogg"}});
    copies.push_back({{"From", "sound/chime.ogg"}, {"To", "Data/BGM/other_theme.ogg"}});
    Json description = GameRunSupport::MinimalGameDescription(
        {.Title = "Flows",
         .Maps = {{.Name = "West", .Events = {MapEvent(0, "Watcher", 8, 4, {westPage})}},
                  {.Name = "East", .Events = {MapEvent(0, "Watcher", 12, 9, {WatcherPage})}}},
         .CommonEvents = commonEvents,
         .Settings = {{"26", 1}},
         .Messages = true,
         .Copy = copies});
    GameRunSupport::GameFileData(description, "BasicData/Game.dat")["Texts"]["PlayerGraphic"] =
        "CharaChip/hero.png";
    // Music row 0, the sound types, the shadow image, the window images and the text colours up to
    // text code 13.
    Json& types = GameRunSupport::GameFileData(description, "BasicData/SysDataBase.dat")["Types"];
    const Json sound = {{"ItemIds", {2000, 1000, 1001, 1002}}};
    types[1] = sound;
    types[1]["Rows"] = Json::array({{{"Strings", {"BGM/town_theme.ogg"}}, {"Ints", {80, 0, 0}}}});
    types[2] = types[3] = sound;
    types[9]["Rows"] = Json::array({{{"Strings", {"CharaChip/shadow.png"}}}});
    types[10]["Rows"][1]["Strings"] = {"System/window.png"};
    types[10]["Rows"][2] = {{"Strings", {"System/cursor.png"}}, {"Ints", {2}}};
    for (int row = 1; row < 14; ++row) types[12]["Rows"].push_back({{"Ints", {255, 255, 255}}});
    GameRunSupport::GameFileData(description, "BasicData/CDataBase.dat")["Types"][0]["Rows"] =
        Json::array({{{"Ints", {100}}}});
    return description;
}

// ---- Running them ----

struct PlayerRun {
    int Status = -1;
    std::string Output;
};

// How the player is run: scripted input, as a test play, after how many frames it stops by itself
// (a game that goes wrong ends there) and further environment settings.
struct RunOptions {
    std::string InputScript{};
    bool TestPlay = false;
    int Frames = 900;
    std::string Environment{};
};

// Builds the game into folder (once) and runs the player there.
PlayerRun RunGame(const fs::path& folder, const Json& game, const RunOptions& options = {}) {
    if (!fs::exists(folder / "zolk")) {
        GameRunSupport::BuildSampleGame(folder, game);
        GameRunSupport::LinkPlayer(folder);
    }
    std::string environment =
        "ZOLK_UNPACED=1 ZOLK_EXIT_AFTER_FRAMES=" + std::to_string(options.Frames) + " " + options.Environment;
    if (!options.InputScript.empty()) {
        TestSupport::WriteText(folder / "input.txt", options.InputScript);
        environment += " ZOLK_INPUT_SCRIPT=input.txt";
    }
    PlayerRun run;
    run.Status = GameRunSupport::RunPlayer(folder, environment, options.TestPlay ? "Test_Of_Main" : "", 300);
    run.Output = TestSupport::ReadText(folder / "output.txt");
    return run;
}

// A clean run: status 0, no report of a sanitizer, and no use of the run-time state outside its
// life (a write into a destroyed global of no virtual functions, which the sanitizers do not see).
void ExpectCleanRun(const PlayerRun& run) {
    EXPECT_EQ(run.Status, 0) << run.Output;
    EXPECT_EQ(run.Output.find("Sanitizer"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find("runtime error"), std::string::npos) << run.Output;
    EXPECT_EQ(run.Output.find(RuntimeStateOutsideLifeNote), std::string::npos) << run.Output;
}

std::string SlotFile(int slot) {
    return "Save/SaveData0" + std::to_string(slot) + ".sav";
}

fs::path SlotPath(const fs::path& game, int slot) {
    return game / SlotFile(slot);
}

// The save of a slot, read with the engine's reader.
bool ReadSlot(const fs::path& game, int slot, Game_SaveState& snapshot) {
    return GameRunSupport::ReadSave(game, snapshot, SlotFile(slot));
}

// The body of a save file (from the opening marker to the end) unscrambled with its three seeds.
std::vector<std::uint8_t> PlainSaveBody(const fs::path& path) {
    const std::string text = TestSupport::ReadText(path);
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    if (bytes.size() < 22) return {};
    const std::uint8_t seeds[3] = {bytes[0], bytes[3], bytes[9]};
    ScrambleDatBody(bytes.data(), 20, static_cast<std::int32_t>(bytes.size()), 3, seeds, DatChecksumNone,
                    nullptr, path.string());
    return std::vector<std::uint8_t>(bytes.begin() + 20, bytes.end());
}

// ---- Save, load, save again ----

struct RoundTripCase {
    const char* Name;
    Commands Setup;           // before the first save
    Commands BetweenSaveLoad; // after the first save, before the load
    std::vector<Json> More;   // further common events, numbered from 2
    // What the second save must hold besides being equal to the first (so that both are not
    // merely alike but hold what the case set up).
    void (*Check)(const Game_SaveState& snapshot) = nullptr;
    bool TestPlay = false; // run as a test play started by the editor
    // Cases that set up parts of the state apart from each other's (the party, pictures, music,
    // parallel common events) share one game, whose set-up, steps between the save and the load
    // and further common events are theirs in turn: one run serves them all.
    bool SharesGame = false;
};

// Common event 0 sets the game up, saves to slot 1, goes on and loads slot 1; the load ends it,
// and common event 1, which starts because the loaded step variable is 1, saves to slot 2 at
// once and ends the game.
Json RoundTripGame(const RoundTripCase& flow) {
    Commands setup = flow.Setup;
    setup.push_back(SetVariable(V1, 1));
    setup.push_back(Save(1));
    for (const Json& command : flow.BetweenSaveLoad) setup.push_back(command);
    setup.push_back(Load(1));
    std::vector<Json> events = {
        AutoStartWhile(0, "Setup", V1, 0, setup),
        AutoStartWhile(1, "Again", V1, 1, {Save(2), SetVariable(V1, 2), Wait(5), EndGame()})};
    for (const Json& more : flow.More) events.push_back(more);
    return FlowGame(events);
}

// Offset in a save body of the play time, the whole seconds of the wall clock the game has run:
// the opening marker, the title block, the map section, then the system section's two flag bytes.
std::size_t PlayTimeOffset(const Game_SaveState& snapshot) {
    SaveDataStream& stream = g_SaveDataStream;
    const SaveDataStream saved = stream;
    stream.BeginCountPass();
    snapshot.MapState.WriteToSave(stream, snapshot.SystemState);
    const auto mapSection = static_cast<std::size_t>(stream.Position);
    stream = saved;
    return 1 + (2 + std::string("Flows").size() + 1 + 2) + mapSection + 2;
}

// Clears the play time of a save body after checking that the offset holds the play time the
// engine's reader found there.
void MaskPlayTime(const fs::path& game, int slot, std::vector<std::uint8_t>& body) {
    Game_SaveState snapshot;
    ASSERT_TRUE(ReadSlot(game, slot, snapshot));
    const std::size_t at = PlayTimeOffset(snapshot);
    ASSERT_LE(at + 4, body.size());
    std::uint32_t stored = 0;
    for (int i = 3; i >= 0; --i) stored = stored << 8 | body[at + static_cast<std::size_t>(i)];
    ASSERT_EQ(static_cast<std::int32_t>(stored), snapshot.SystemState.PlayTime);
    std::fill_n(body.begin() + static_cast<std::ptrdiff_t>(at), 4, 0);
}

// Offset in a save body of the frame counter (system value 28), which counts on between the two
// saves as the play time does: the system section (after the map section) written with two counters,
// and the one place where the two differ.
std::size_t FrameCounterOffset(const Game_SaveState& snapshot) {
    SaveDataStream& stream = g_SaveDataStream;
    const SaveDataStream saved = stream;
    Game_SystemState system = snapshot.SystemState;
    auto written = [&](std::int32_t counter) {
        system.FrameCounter = counter;
        stream.BeginCountPass();
        system.WriteToSave(stream);
        stream.BeginWritePass(0);
        system.WriteToSave(stream);
        return stream.Buffer;
    };
    const std::vector<std::uint8_t> low = written(0), high = written(-1);
    stream = saved;
    const auto at = std::mismatch(low.begin(), low.end(), high.begin()).first - low.begin();
    return PlayTimeOffset(snapshot) - 2 + static_cast<std::size_t>(at);
}

// Clears a save body's frame counter after checking that the offset holds the one the engine's
// reader found there, and gives it.
std::int32_t MaskFrameCounter(const fs::path& game, int slot, std::vector<std::uint8_t>& body) {
    Game_SaveState snapshot;
    EXPECT_TRUE(ReadSlot(game, slot, snapshot));
    const std::size_t at = FrameCounterOffset(snapshot);
    if (at + 4 > body.size()) {
        ADD_FAILURE() << "no frame counter at " << at;
        return -1;
    }
    std::uint32_t stored = 0;
    for (int i = 3; i >= 0; --i) stored = stored << 8 | body[at + static_cast<std::size_t>(i)];
    EXPECT_EQ(static_cast<std::int32_t>(stored), snapshot.SystemState.FrameCounter);
    std::fill_n(body.begin() + static_cast<std::ptrdiff_t>(at), 4, 0);
    return static_cast<std::int32_t>(stored);
}

// The saves of slots 1 and 2 hold the same state, the play time and the frame counter aside (the
// counter of the second save runs on from the first's).
void ExpectSameSaves(const fs::path& game, const PlayerRun& run) {
    std::vector<std::uint8_t> first = PlainSaveBody(SlotPath(game, 1));
    std::vector<std::uint8_t> second = PlainSaveBody(SlotPath(game, 2));
    ASSERT_FALSE(first.empty()) << run.Output;
    ASSERT_FALSE(second.empty()) << run.Output;
    ASSERT_EQ(first.size(), second.size());
    MaskPlayTime(game, 1, first);
    MaskPlayTime(game, 2, second);
    const std::int32_t firstFrames = MaskFrameCounter(game, 1, first);
    EXPECT_GT(firstFrames, 0);
    EXPECT_GT(MaskFrameCounter(game, 2, second), firstFrames);
    const auto differs = std::mismatch(first.begin(), first.end(), second.begin());
    if (differs.first == first.end()) return;
    const auto at = static_cast<std::size_t>(differs.first - first.begin());
    // The bytes around the first difference, from 16 before it.
    auto around = [at](const std::vector<std::uint8_t>& body) {
        std::ostringstream text;
        for (std::size_t i = at >= 16 ? at - 16 : 0; i < std::min(body.size(), at + 16); ++i)
            text << ' ' << static_cast<int>(body[i]);
        return text.str();
    };
    ADD_FAILURE() << "the saves differ at body offset " << at << "\n first: " << around(first)
                  << "\nsecond: " << around(second);
}

void PrintTo(const RoundTripCase& flow, std::ostream* out) {
    *out << flow.Name;
}

void OnMapZero(const Game_SaveState& snapshot) {
    EXPECT_EQ(snapshot.MapState.MapNumber, 0);
    EXPECT_EQ(snapshot.Player.CellX, 4);
    EXPECT_EQ(snapshot.Player.CellY, 14);
}
void PlayTimeKept(const Game_SaveState& snapshot) {
    OnMapZero(snapshot);
    EXPECT_GE(snapshot.SystemState.PlayTime, 1234);
}
void OnMapOne(const Game_SaveState& snapshot) {
    EXPECT_EQ(snapshot.MapState.MapNumber, 1);
    EXPECT_EQ(snapshot.Player.CellX, 10);
    EXPECT_EQ(snapshot.Player.CellY, 10);
}
void WithTwoMembers(const Game_SaveState& snapshot) {
    ASSERT_EQ(snapshot.Player.PartyMembers.size(), 5u);
    EXPECT_EQ(snapshot.Player.PartyMembers[0].GraphicFile, "CharaChip/villager.png");
    EXPECT_EQ(snapshot.Player.PartyMembers[1].GraphicFile, "CharaChip/hero.png");
    EXPECT_EQ(snapshot.SystemState.PartyFollow, 1);
}
void WithThreePictures(const Game_SaveState& snapshot) {
    ASSERT_EQ(snapshot.PictureList.Entries.size(), 3u);
    // Picture 2 is still on its way.
    const Game_PictureEntry& moving = snapshot.PictureList.Entries[1];
    EXPECT_EQ(moving.Number, 2);
    EXPECT_GT(moving.TweenRemaining, 0);
}
void WithMusic(const Game_SaveState& snapshot) {
    EXPECT_EQ(snapshot.SystemState.CurrentBgmRow, 0);
    EXPECT_EQ(snapshot.SystemState.BgsFile, "BGM/town_theme.ogg");
}
void CountersRan(const Game_SaveState& snapshot) {
    EXPECT_GT(snapshot.VariableStore.IntGroups[0][5], 0);
    EXPECT_GT(snapshot.VariableStore.IntGroups[0][6], 0);
    EXPECT_GT(snapshot.VariableStore.IntGroups[0][7], 0);
}

const Commands NoCommands;

const std::vector<RoundTripCase> kRoundTrips = {
    RoundTripCase{"LoadAtOnce", {SetVariable(PlayTimeValue, 1234)}, NoCommands, {}, PlayTimeKept},
    RoundTripCase{"LoadFortyFramesLater", NoCommands, {Wait(40)}, {}, OnMapZero},
    RoundTripCase{"PartyMembers",
                  {PartyInsert(2, "CharaChip/villager.png"), PartyInsert(3, "CharaChip/hero.png"),
                   PartyOperation(PartyFollowOn), PartyOperation(PartyGather), Wait(2)},
                  {PartyRemove(2), Wait(10)},
                  {},
                  WithTwoMembers,
                  false,
                  true},
    RoundTripCase{"ShownAndMovingPictures",
                  {Command({150, 0, 1, 0, 1, 1, 1, 255, 100, 100, 100, 0}, {"Picture/menu_frame.png"}),
                   Command({150, 0, 2, 0, 1, 1, 1, 255, 0, 0, 100, 0}, {"Picture/menu_frame.png"}),
                   Command({150, 1, 2, 200, 0, 0, 1, 200, 400, 300, 150, 45}),
                   Command({150, 0x20, 3, 0, 0, 0, 1, 255, 320, 72, 100, 0}, {"Hello"}), Wait(20)},
                  {Wait(20), Command({150, 2, 1, 0})},
                  {},
                  WithThreePictures,
                  false,
                  true},
    RoundTripCase{
        "MusicPlaying",
        {Command({140, 0, 0}),
         Command({140, (2 << 24) | (1 << 4), 0, 0, 0, 90, 100, 0}, {"BGM/town_theme.ogg"}), Wait(10)},
        {Command({140, (2 << 24) | (1 << 4), 0, 0, 0, 100, 100, 0}, {"BGM/other_theme.ogg"}), Wait(10)},
        {},
        WithMusic,
        false,
        true},
    RoundTripCase{
        "MessageOpen", {Wait(10)}, {Wait(10)}, {Parallel(2, "Talk", {Command({101}, {"Hello!"}), Wait(1)})}},
    RoundTripCase{
        "ChoiceOpen",
        {Wait(10)},
        {Wait(10)},
        {Parallel(2, "Ask", {Command({101}, {"Well?"}), Command({102, 50}, {"Yes", "No"}), Wait(1)})}},
    RoundTripCase{"ParallelCommonEventsRunning",
                  {Wait(10)},
                  {Wait(10)},
                  {Parallel(2, "Count", {AddToVariable(V5, 1), Command({210, 500003, 0})}),
                   {{"Number", 3}, {"Name", "Called"}, {"Commands", {AddToVariable(V6, 1), Wait(1)}}},
                   {{"Number", 4},
                    {"Name", "While setting up"},
                    {"Trigger", 0x22},
                    {"ConditionVariable", V1},
                    {"ConditionValue", 0},
                    {"Commands", {AddToVariable(V7, 1), Wait(2)}}}},
                  CountersRan,
                  false,
                  true},
    RoundTripCase{"LoadInACalledCommonEvent",
                  {Wait(2)},
                  {Command({210, 500002, 0})},
                  {{{"Number", 2}, {"Name", "Loader"}, {"Commands", {Wait(1), Load(1), Wait(1)}}}}},
    RoundTripCase{"LoadInACalledCommonEventInTestPlay",
                  {Wait(2)},
                  {Command({210, 500002, 0})},
                  {{{"Number", 2}, {"Name", "Loader"}, {"Commands", {Wait(1), Load(1), Wait(1)}}}},
                  OnMapZero,
                  true},
    RoundTripCase{"AfterAMapTransfer", {Transfer(1, 5, 5), Wait(2)}, {Wait(5)}, {}, OnMapOne},
    RoundTripCase{"LoadFromAnotherMap", {Wait(2)}, {Transfer(1, 5, 5), Wait(5)}, {}, OnMapZero}};

// A case's game, run.
struct RoundTripRun {
    TestSupport::TempFolder Temp;
    fs::path Game = Temp.Path() / "game";
    PlayerRun Run;
};

// Runs the case's game; the game the cases share is run once, for the first of them that asks.
std::shared_ptr<const RoundTripRun> RunRoundTrip(const RoundTripCase& flow) {
    const auto run = [](const RoundTripCase& game) {
        auto made = std::make_shared<RoundTripRun>();
        made->Run = RunGame(made->Game, RoundTripGame(game), {.TestPlay = game.TestPlay});
        return made;
    };
    if (!flow.SharesGame) return run(flow);
    static const std::shared_ptr<const RoundTripRun> shared = [&] {
        RoundTripCase together{"Shared", {}, {}, {}};
        for (const RoundTripCase& c : kRoundTrips) {
            if (!c.SharesGame) continue;
            together.Setup.insert(together.Setup.end(), c.Setup.begin(), c.Setup.end());
            together.BetweenSaveLoad.insert(together.BetweenSaveLoad.end(), c.BetweenSaveLoad.begin(),
                                            c.BetweenSaveLoad.end());
            together.More.insert(together.More.end(), c.More.begin(), c.More.end());
        }
        return run(together);
    }();
    return shared;
}

class SaveLoadSave : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(SaveLoadSave, TheSecondSaveHoldsTheStateOfTheFirst) {
    const RoundTripCase& flow = GetParam();
    SCOPED_TRACE(flow.SharesGame ? "in the game it shares" : "in a game of its own");
    const std::shared_ptr<const RoundTripRun> made = RunRoundTrip(flow);
    const fs::path& game = made->Game;
    const PlayerRun& run = made->Run;
    ExpectCleanRun(run);
    ExpectSameSaves(game, run);
    Game_SaveState snapshot;
    ASSERT_TRUE(ReadSlot(game, 2, snapshot));
    EXPECT_EQ(snapshot.VariableStore.IntGroups[0][1], 1);
    if (flow.Check != nullptr) flow.Check(snapshot);
}

INSTANTIATE_TEST_SUITE_P(PlayFlows, SaveLoadSave, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& info) {
                             return std::string(info.param.Name);
                         });

// ---- Other flows, the state checked after each step ----

std::vector<std::string> PartyChips(const Game_SaveState& snapshot) {
    std::vector<std::string> chips = {snapshot.Player.GraphicFile};
    for (const Game_Character& member : snapshot.Player.PartyMembers) chips.push_back(member.GraphicFile);
    return chips;
}

TEST(PlayFlows, MapTransfersWithFollowers) {
    // A parallel common event, so that the player may walk while it waits.
    Commands steps = {SetVariable(V1, 1),
                      PartyInsert(2, "CharaChip/villager.png"),
                      PartyInsert(3, "CharaChip/hero.png"),
                      PartyOperation(PartyFollowOn),
                      PartyOperation(PartyGather),
                      Wait(2),
                      Save(1),
                      Transfer(1, 5, 5),
                      Wait(2),
                      Save(2),
                      Wait(60),
                      Save(3),
                      Transfer(0, 3, 3),
                      Wait(2),
                      Save(4),
                      EndGame()};
    TestSupport::TempFolder temp;
    const fs::path game = temp.Path() / "game";
    // The player walks right between the second and the third save.
    Commands once;
    AppendIfEqual(once, V1, 0, steps);
    const PlayerRun run = RunGame(game, FlowGame({Parallel(0, "Steps", once)}),
                                  {.InputScript = "20 key Right down\n40 key Right up\n"});
    ExpectCleanRun(run);
    struct Expected {
        int Map, X, Y;
    };
    const Expected gathered[] = {{0, 4, 14}, {1, 10, 10}, {1, -1, 10}, {0, 6, 6}};
    for (int slot = 1; slot <= 4; ++slot) {
        SCOPED_TRACE("save " + std::to_string(slot));
        Game_SaveState snapshot;
        ASSERT_TRUE(ReadSlot(game, slot, snapshot)) << run.Output;
        const Expected& at = gathered[slot - 1];
        const Game_Player& player = snapshot.Player;
        EXPECT_EQ(snapshot.MapState.MapNumber, at.Map);
        EXPECT_EQ(player.CellY, at.Y);
        ASSERT_EQ(player.PartyMembers.size(), 5u);
        if (at.X >= 0) {
            EXPECT_EQ(player.CellX, at.X);
            for (const Game_Character& member : player.PartyMembers) {
                EXPECT_EQ(member.CellX, at.X);
                EXPECT_EQ(member.CellY, at.Y);
            }
        } else {
            // The walk: the first follower is behind the player, the second not ahead of it.
            EXPECT_GT(player.CellX, 10);
            EXPECT_LT(player.PartyMembers[0].CellX, player.CellX);
            EXPECT_LE(player.PartyMembers[1].CellX, player.PartyMembers[0].CellX);
            EXPECT_EQ(player.PartyMembers[0].CellY, 10);
        }
    }
}

TEST(PlayFlows, PartyChanges) {
    const char* const hero = "CharaChip/hero.png";
    const char* const villager = "CharaChip/villager.png";
    Commands steps = {SetVariable(V1, 1),
                      PartyInsert(2, villager),
                      Wait(2),
                      Save(1),
                      PartyInsert(2, hero),
                      Wait(2),
                      Save(2),
                      PartyRemove(2),
                      Wait(2),
                      Save(3),
                      PartyOperation(PartyPack),
                      Wait(2),
                      Save(4),
                      Command({270, 3}, {villager}),
                      Wait(2),
                      Save(5),
                      EndGame()};
    TestSupport::TempFolder temp;
    const fs::path game = temp.Path() / "game";
    const PlayerRun run = RunGame(game, FlowGame({AutoStartWhile(0, "Steps", V1, 0, steps)}));
    ExpectCleanRun(run);
    const std::vector<std::vector<std::string>> expected = {
        {hero, villager, "", "", "", ""}, {hero, hero, villager, "", "", ""},
        {hero, "", villager, "", "", ""}, {hero, villager, "", "", "", ""},
        {hero, "", "", "", "", ""},
    };
    for (int slot = 1; slot <= 5; ++slot) {
        SCOPED_TRACE("save " + std::to_string(slot));
        Game_SaveState snapshot;
        ASSERT_TRUE(ReadSlot(game, slot, snapshot)) << run.Output;
        EXPECT_EQ(PartyChips(snapshot), expected[static_cast<std::size_t>(slot - 1)]);
    }
}

// A map event whose parallel page shows a message goes on once the player has closed it.
TEST(PlayFlows, AParallelMapEventGoesOnAfterItsMessage) {
    const Json page = {{"GraphicFile", "CharaChip/villager.png"},
                       {"Conditions", {{"Trigger", 2}}},
                       {"Commands", {Command({101}, {"Hi!"}), SetVariable(V5, 7), Wait(600)}}};
    Commands once;
    AppendIfEqual(once, V1, 0, {SetVariable(V1, 1), Wait(60), Save(1), EndGame()});
    TestSupport::TempFolder temp;
    const fs::path game = temp.Path() / "game";
    const PlayerRun run = RunGame(game, FlowGame({Parallel(0, "Steps", once)}, page),
                                  {.InputScript = "30 key Return down\n32 key Return up\n"});
    ExpectCleanRun(run);
    Game_SaveState snapshot;
    ASSERT_TRUE(ReadSlot(game, 1, snapshot)) << run.Output;
    EXPECT_EQ(snapshot.VariableStore.IntGroups[0][5], 7);
}

// The program ends while parallel runners live (common events that loop and wait, a map event's
// parallel page that waits on its message, which nobody closes), at its frame limit or through
// the end command: the runners go with the program's other globals, after the run-time state that
// holds the message's waiter, and leave it alone (a runner that wrote into it would be said).
TEST(PlayFlows, TheProgramEndsCleanlyWhileParallelRunnersLive) {
    const Json page = {{"GraphicFile", "CharaChip/villager.png"},
                       {"Conditions", {{"Trigger", 2}}},
                       {"Commands", {Command({101}, {"Hi!"}), Wait(600)}}};
    const struct {
        const char* Name;
        Commands Ending; // a third parallel common event's commands, if any
    } cases[] = {{"frame limit", {}}, {"end command", {Wait(60), EndGame()}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<Json> events = {Parallel(0, "Counting", {Wait(5), AddToVariable(V2, 1)}),
                                    Parallel(1, "Waiting", {Wait(6000)})};
        if (!c.Ending.empty()) events.push_back(Parallel(2, "Ending", c.Ending));
        TestSupport::TempFolder temp;
        ExpectCleanRun(RunGame(temp.Path() / "game", FlowGame(events, page), {.Frames = 200}));
    }
}

// Mean of the red, green and blue values of a screenshot.
double MeanBrightness(const fs::path& png) {
    VaGraphicsTest::Picture picture;
    if (!VaGraphicsTest::ReadPng(png.string(), &picture) || picture.Pixels.empty()) return -1;
    double sum = 0;
    for (std::uint32_t pixel : picture.Pixels)
        sum += (pixel >> 16 & 0xFF) + (pixel >> 8 & 0xFF) + (pixel & 0xFF);
    return sum / (3.0 * static_cast<double>(picture.Pixels.size()));
}

// A load dissolves from the screen shown before it to the loaded game: a few frames after the load
// the picture shown before it (and not in the save) still shows through; later it is gone. One run
// writes the frames shown after 3, 10 and 40 game frames, each as a run ended there would show it.
// Their names stand as links to files outside the game folder beforehand (a symbolic link, one that
// leads nowhere, a hard link): each frame replaces its link, and the files outside stay as they were.
TEST(PlayFlows, ALoadDissolvesFromTheScreenBeforeIt) {
    const Commands start = {SetVariable(V1, 1), Save(1),
                            Command({150, 0, 1, 0, 1, 1, 1, 255, 0, 0, 3000, 0}, {"Picture/menu_frame.png"}),
                            Wait(3), Load(1)};
    const Json description =
        FlowGame({AutoStartWhile(0, "Start", V1, 0, start), AutoStartWhile(1, "Loaded", V1, 1, {Wait(600)})});
    TestSupport::TempFolder temp;
    const fs::path game = temp.Path() / "game";
    fs::create_directories(game);
    TestSupport::WriteText(temp.Path() / "linked.png", "the user's");
    TestSupport::WriteText(temp.Path() / "hard.png", "the user's too");
    fs::create_symlink(temp.Path() / "linked.png", game / "frame-3.png");
    fs::create_symlink(temp.Path() / "nowhere.png", game / "frame-10.png");
    fs::create_hard_link(temp.Path() / "hard.png", game / "frame-40.png");
    // The load comes on the fifth frame; the transition takes 20.
    const PlayerRun run = RunGame(
        game, description, {.Frames = 40, .Environment = "ZOLK_GPU=off ZOLK_SCREENSHOT_FRAMES=3,10,40"});
    ExpectCleanRun(run);
    EXPECT_EQ(TestSupport::ReadText(temp.Path() / "linked.png"), "the user's");
    EXPECT_EQ(TestSupport::ReadText(temp.Path() / "hard.png"), "the user's too");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp.Path() / "nowhere.png")));
    for (const int frame : {3, 10, 40}) {
        const fs::path written = game / ("frame-" + std::to_string(frame) + ".png");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written))) << written;
        EXPECT_EQ(fs::hard_link_count(written), 1u) << written;
    }
    const auto brightnessAfter = [&](int frames) {
        return MeanBrightness(game / ("frame-" + std::to_string(frames) + ".png"));
    };
    const double before = brightnessAfter(3);
    ASSERT_GT(before, 20.0);
    const double during = brightnessAfter(10);
    EXPECT_GT(during, 0.3 * before);
    EXPECT_LT(during, 0.95 * before);
    const double after = brightnessAfter(40);
    EXPECT_GE(after, 0.0);
    EXPECT_LT(after, 0.05 * before);
}

// After a save, a load and a soft reset (F12), the game starts afresh: common event 0 runs again,
// finds the second save and saves the state it sees to slot 3.
TEST(PlayFlows, SoftResetAfterALoad) {
    Commands start = {Command({221, V2, 2, SavedDataMarker})};
    AppendIfEqual(start, V2, 1, {SetVariable(V3, 99), Save(3), EndGame()});
    for (const Json& command :
         {PartyInsert(2, "CharaChip/villager.png"),
          Command({150, 0, 1, 0, 1, 1, 1, 255, 100, 100, 100, 0}, {"Picture/menu_frame.png"}),
          Command({140, 0, 0}), Transfer(1, 5, 5), Wait(2), SetVariable(V1, 1), Save(1), Load(1)})
        start.push_back(command);
    TestSupport::TempFolder temp;
    const fs::path game = temp.Path() / "game";
    const PlayerRun run = RunGame(game,
                                  FlowGame({AutoStartWhile(0, "Start", V1, 0, start),
                                            AutoStartWhile(1, "Loaded", V1, 1, {Save(2), Wait(600)})}),
                                  {.InputScript = "40 key F12 down\n42 key F12 up\n"});
    ExpectCleanRun(run);
    Game_SaveState loaded;
    ASSERT_TRUE(ReadSlot(game, 2, loaded)) << run.Output;
    EXPECT_EQ(loaded.MapState.MapNumber, 1);
    EXPECT_EQ(loaded.Player.PartyMembers[0].GraphicFile, "CharaChip/villager.png");
    EXPECT_EQ(loaded.PictureList.Entries.size(), 1u);
    Game_SaveState reset;
    ASSERT_TRUE(ReadSlot(game, 3, reset)) << run.Output;
    EXPECT_EQ(reset.VariableStore.IntGroups[0][3], 99);
    EXPECT_EQ(reset.VariableStore.IntGroups[0][1], 0);
    EXPECT_EQ(reset.MapState.MapNumber, 0);
    EXPECT_EQ(reset.Player.CellX, 4);
    EXPECT_EQ(reset.Player.CellY, 14);
    EXPECT_EQ(reset.Player.PartyMembers[0].GraphicFile, "");
    EXPECT_TRUE(reset.PictureList.Entries.empty());
    EXPECT_EQ(reset.SystemState.CurrentBgmRow, -1);
}

// The first run saves on map 1 and ends; the second loads that save on its first frame and saves
// again: both saves hold the same state.
TEST(PlayFlows, LoadOnTheFirstFrameOfARun) {
    Commands start = {Command({221, V2, 1, SavedDataMarker})};
    AppendIfEqual(start, V2, 1, {Load(1)});
    AppendIfEqual(start, V2, 0,
                  {PartyInsert(2, "CharaChip/villager.png"),
                   Command({150, 0, 1, 0, 1, 1, 1, 255, 100, 100, 100, 0}, {"Picture/menu_frame.png"}),
                   Command({140, 0, 0}), Transfer(1, 5, 5), Wait(2), SetVariable(V1, 1), Save(1), EndGame()});
    const Json description = FlowGame({AutoStartWhile(0, "Start", V1, 0, start),
                                       AutoStartWhile(1, "Loaded", V1, 1, {Save(2), Wait(5), EndGame()})});
    TestSupport::TempFolder temp;
    const fs::path game = temp.Path() / "game";
    const PlayerRun first = RunGame(game, description);
    ExpectCleanRun(first);
    ASSERT_TRUE(fs::exists(SlotPath(game, 1))) << first.Output;
    ASSERT_FALSE(fs::exists(SlotPath(game, 2)));
    const PlayerRun second = RunGame(game, description);
    ExpectCleanRun(second);
    ExpectSameSaves(game, second);
}

} // namespace PlayFlowsTest

#endif
