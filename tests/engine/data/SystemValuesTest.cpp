/*
 * Checks the numbered system values and system strings that Game_VariableStore reads and writes:
 * where a number is kept, how a written value is cut or clamped, and which service calls it sets
 * off. The fixture replaces g_SystemValueServices with recording functions that append text to
 * g_Calls, so a test can compare the calls and their order. Two stores run side by side, Live on
 * g_SystemState and SnapshotStore on a private state; writing through one and reading through the
 * other tells values kept per state from values shared by the running game. Restore members copy
 * the touched globals before SetUp and put them back once the test is over.
 */
#include "interpreter/SystemValues.h"

#include "core/EngineRandom.h"
#include "data/BasicGameInfo.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"
#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "frame/ErrorReporter.h"
#include "frame/InputPolling.h"
#include "frame/PlayerStartup.h"
#include "frame/TitleProcessing.h"
#include "interpreter/InterpreterServices.h"
#include "presentation/PresentationServices.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "platform/win32/Win32.h"

#include "VaChar.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// Calls the system values made through their services, in order.
std::vector<std::string> g_Calls;
// What the recording services answer.
double g_ExtendRate = 1.0;
// The recording services read these globals at the moment they are called, so a test can change an
// answer between two writes without installing the services again.
int g_WindowX = 10;
int g_WindowY = 20;
int g_DisplayWidth = 1920;
int g_DisplayHeight = 1080;
int g_WindowActive = 1;
// The answer to the clipboard question; tests switch it to IDNO to play a refusal.
int g_ClipboardAnswer = Win32::IDYES;

// Numbers travel as doubles so that one helper serves integer and fractional arguments, and a
// format without placeholders ignores both. %g keeps six significant digits: 44100 is recorded in
// full, but 1000000 would become 1e+06, so expected strings with larger numbers need care.
void Record(const char* format, double a = 0, double b = 0) {
    char text[128];
    std::snprintf(text, sizeof text, format, a, b);
    g_Calls.emplace_back(text);
}

// Most lambdas use the comma operator to record the call first and then give the service's result,
// 0 standing for success in the ones that return a status. The plain queries for scale rate,
// position, display size, activity and rendering mode record nothing, so a test that expects
// g_Calls to be empty may still read through them.
SystemValueServices RecordingServices() {
    SystemValueServices s{};
    s.ChangeWindowMode = [](int flag) { return Record("ChangeWindowMode(%g)", flag), 0; };
    s.SelectWindowStyle = [](unsigned int mode) { return Record("SelectWindowStyle(%g)", mode), 0; };
    s.SetWindowScaleRates = [](double x, double y) {
        return Record("SetWindowScaleRates(%.2f,%.2f)", x, y), 0;
    };
    s.QueryWindowExtendRate = [] { return g_ExtendRate; };
    s.QueryWindowPosition = [](int* x, int* y) { return *x = g_WindowX, *y = g_WindowY, 0; };
    s.SetMainWindowPosition = [](int x, int y) { return Record("SetMainWindowPosition(%g,%g)", x, y), 0; };
    s.MaximiseMainWindow = [](int maximise) { Record(maximise ? "Maximise" : "Restore"); };
    s.QueryDisplaySize = [](int* w, int* h) { *w = g_DisplayWidth, *h = g_DisplayHeight; };
    s.SetMouseCursorVisible = [](int flag) { return Record("SetMouseCursorVisible(%g)", flag), 0; };
    s.QueryWindowActive = [] { return g_WindowActive; };
    s.MoveMouseCursorTo = [](int x, int y) { return Record("MoveMouseCursorTo(%g,%g)", x, y), 0; };
    s.SelectDrawTarget = [](int target) { return Record("SelectDrawTarget(%g)", target), 0; };
    s.ReloadEngineGraphics = [] { Record("ReloadEngineGraphics"); };
    s.IsHardwareRendering = [] { return 1; };
    s.SetSoundPlaybackFrequency = [](int f, int h) {
        return Record("SetSoundPlaybackFrequency(%g,%g)", f, h), 0;
    };
    s.MidiSetMasterTempo = [](double rate) { Record("MidiSetMasterTempo(%.2f)", rate); };
    s.SetupPanorama = [](Game_PanoramaLayer&, std::int32_t n) { Record("SetupPanorama(%g)", n); };
    s.SetupFog = [](Game_FogLayer&, std::int32_t n) { Record("SetupFog(%g)", n); };
    s.ClearFontCache = [] { Record("ClearFontCache"); };
    s.WaitForDownloadThread = [] { Record("WaitForDownloadThread"); };
    // Both records the question and answers it, which lets the clipboard tests count how often the
    // player would be asked.
    s.AskClipboardAccess = [] { return Record("AskClipboardAccess"), g_ClipboardAnswer; };
    return s;
}

// Puts every global the system values touch back as it was.
template <class T> struct Restore {
    // A reference, so the global has to outlive this object; the copy beside it is taken in the
    // constructor and moved back in the destructor, also when a fatal assertion leaves the test
    // body early.
    T& Ref;
    T Saved;
    explicit Restore(T& ref) : Ref(ref), Saved(ref) {}
    ~Restore() { Ref = std::move(Saved); }
};

// GoogleTest builds a new fixture object for each test, so Snapshot starts fresh every time. The
// order matters: the Restore members copy the globals during construction, SetUp then overwrites
// them, the body runs, TearDown follows, and the destructors put the copies back last. A test that
// changes a global without a member here has to restore it itself, as the reset history test does.
class SystemValuesTest : public ::testing::Test {
protected:
    Restore<Game_SystemState> SystemState{g_SystemState};
    Restore<Game_RuntimeState> RuntimeState{g_RuntimeState};
    Restore<Game_SoundManager> SoundManager{g_SoundManager};
    Restore<Game_Player> Player{g_Player};
    Restore<Game_MapState> CurrentMap{g_CurrentMap};
    Restore<GameIniSettings> Ini{g_GameIniSettings};
    Restore<BasicGameInfo> Basic{g_BasicGameInfo};
    Restore<SystemValueServices> Services{g_SystemValueServices};
    Restore<SystemClipboardState> Clipboard{g_SystemClipboard};
    Restore<DownloadProgress> Download{g_DownloadProgress};
    Restore<int> ChipSize{g_ChipSize};
    Restore<int> WindowScale{g_WindowScale};
    Restore<int> ScreenWidth{g_ScreenWidth};
    Restore<int> ScreenHeight{g_ScreenHeight};
    Restore<int> TestPlay{g_TestPlay};
    Restore<int> Maximised{g_WindowMaximised};
    Restore<std::string> StartupClipboard{g_StartupClipboardText};
    Restore<Game_FogLayer*> FogLayer{g_FogLayer};
    Restore<Game_PanoramaLayer*> PanoramaLayer{g_PanoramaLayer};
    Restore<Game_ChoiceWindow*> ChoiceWindow{g_ChoiceWindow};
    Restore<Game_InputState> InputState{g_InputState};
    Restore<std::int32_t> CommandSteps{g_CommandStepCount};
    // Kept as a plain integer instead of in a Restore member, because g_UiLanguage is read with
    // load() like an atomic, and an atomic cannot be copied. TearDown writes it back.
    std::int32_t SavedUiLanguage = g_UiLanguage;

    // A store linked to the live system state and one linked to a snapshot's.
    Game_VariableStore Live{Game_VariableStore::NoReset{}};
    // The private state behind SnapshotStore. Tests look into it directly to see whether a write
    // stayed with the store or went to the running game.
    Game_SystemState Snapshot{Game_SystemState::NoReset{}};
    Game_VariableStore SnapshotStore{Game_VariableStore::NoReset{}};

    void SetUp() override {
        // Installed before the test body runs, so system value writes in the tests reach the
        // recorder and not the real window, mouse or sound services.
        g_SystemValueServices = RecordingServices();
        g_Calls.clear();
        g_ExtendRate = 1.0;
        g_WindowX = 10;
        g_WindowY = 20;
        g_WindowActive = 1;
        g_ClipboardAnswer = Win32::IDYES;
        g_ChipSize = 32;
        g_WindowScale = 1;
        g_ScreenWidth = 640;
        g_ScreenHeight = 480;
        g_TestPlay = 0;
        g_WindowMaximised = 0;
        g_FogLayer = nullptr;
        g_PanoramaLayer = nullptr;
        g_ChoiceWindow = nullptr;
        // Assigns into the existing object, so its address stays the same and the pointer given to
        // Live below remains valid.
        g_SystemState = Game_SystemState(Game_SystemState::NoReset{});
        g_SoundManager = Game_SoundManager();
        g_RuntimeState = Game_RuntimeState();
        g_SystemClipboard = SystemClipboardState();
        // A store finds its system state through this pointer alone; the two links made here are
        // what separates Live from SnapshotStore.
        Live.SystemState = &g_SystemState;
        SnapshotStore.SystemState = &Snapshot;
    }
    void TearDown() override { g_UiLanguage = SavedUiLanguage; }
};

// ---- The integer register map ----

struct PlainCase {
    // A system value number, or a full variable id such as 9000115 in the test of variable ids.
    std::int32_t N;
    // Tables that only check readings leave this at 0 and do not use it.
    std::int32_t Written;
    std::int32_t Expected; // read back after the write
};

// Values stored in a field of the store's system state, with their widths, clamps and
// read-only rows.
TEST_F(SystemValuesTest, SavedValuesLandInTheStoresOwnSystemState) {
    // The odd-looking results come from the width of the field or from a clamp. Value 5 keeps the
    // low 16 bits, 0x12345 to 0x2345; 36 turns 70000 into 70000 - 65536 = 4464; 40 reads 0x8000 as
    // signed, -32768; 14 keeps the byte 0xFF, read as -1. Value 42 is held to 0..3 and 131 stops
    // at -99999. Rows such as 24 and 31 ignore the write and still read 0.
    const PlainCase cases[] = {
        {0, 123, 123},
        {1, 55, 55},
        {5, 0x12345, 0x2345},
        {6, -1, -1},
        {7, 2, 2},
        {8, 18, 18},
        {9, 60, 60},
        {10, 4, 4},
        {11, 99, 99},
        {14, 0x1FF, -1},
        {14, 1, 1},
        {15, 0, 1},
        {16, -7, 1},
        {16, 9, 9},
        {17, 4, 4},
        {19, -1, -1},
        {24, 9, 0},
        {25, 3, 3},
        {28, 9999999, 9999999},
        {29, 3600, 3600},
        {31, 5, 0},
        {32, 5, 0},
        {36, 70000, 4464},
        {37, -3, -3},
        {39, 4, 0},
        {40, 0x18000, -32768},
        {42, 9, 3},
        {42, -1, 0},
        {49, -8, -8},
        {50, 1, 1},
        {59, 1, 1},
        {62, -3, -3},
        {65, 128, 128},
        {67, 2, 2},
        {73, 1, 1},
        {102, 250, 250},
        {121, 1, 1},
        {122, 5, 1},
        {123, -3, 0},
        {127, 2, 1},
        {129, 20000, 10000},
        {130, -1, 0},
        {131, -100000, -99999},
        {132, 100000, 99999},
        {134, 0, 0},
        {135, 7, 1},
        {139, 2, 1},
        {139, -2, 0},
    };
    for (const PlainCase& c : cases) {
        // Taken anew for each row, so the last check compares the live value just before and just
        // after this one write.
        const std::int32_t liveBefore = Live.ReadSystemValue(c.N);
        SnapshotStore.WriteSystemValue(c.N, c.Written);
        EXPECT_EQ(SnapshotStore.ReadSystemValue(c.N), c.Expected)
            << "value " << c.N << " written " << c.Written;
        EXPECT_EQ(Live.ReadSystemValue(c.N), liveBefore) << "value " << c.N << " leaked into the live state";
    }
}

// Values marked as the running game's live in g_SystemState, whatever store writes them.
TEST_F(SystemValuesTest, GameValuesOfTheSystemStateAlwaysActOnTheLiveState) {
    // Value 22 is held to 0..3 and 23 is raised to at least 0. Both stores must then read the same
    // result, although the write went through the snapshot's store.
    const PlainCase cases[] = {{21, 2, 2}, {22, 12, 3}, {22, -1, 0}, {23, -5, 0}, {23, 14, 14}};
    for (const PlainCase& c : cases) {
        SnapshotStore.WriteSystemValue(c.N, c.Written);
        EXPECT_EQ(Live.ReadSystemValue(c.N), c.Expected) << "value " << c.N;
        EXPECT_EQ(SnapshotStore.ReadSystemValue(c.N), c.Expected) << "value " << c.N;
    }
    // The snapshot's own field keeps its starting value, which shows that the write went to the
    // live state instead of to both.
    EXPECT_EQ(Snapshot.ChoiceCursorBlend, 0);
    EXPECT_EQ(g_SystemState.TextShadow, 2);
}

TEST_F(SystemValuesTest, ByteValuesSignExtendExceptTheTwoPadDirectionValues) {
    // The fields are set directly because a write would change the number first: 135 written as 7
    // reads 1. The byte 0xFE then reads -2 as value 14 but 254 as value 134, and 0x80 reads 128 as
    // value 135.
    g_SystemState.ChoiceWindowShown = 0xFE;
    g_SystemState.PadHatDirections = 0xFE;
    g_SystemState.PadStickDirections = 0x80;
    g_SystemState.MouseCursorShown = 0xFF;
    EXPECT_EQ(Live.ReadSystemValue(14), -2);
    EXPECT_EQ(Live.ReadSystemValue(134), 254);
    EXPECT_EQ(Live.ReadSystemValue(135), 128);
    EXPECT_EQ(Live.ReadSystemValue(74), -1);
}

// Every number without a row, and every number past the ends, reads -1 and ignores writes.
TEST_F(SystemValuesTest, NumbersWithoutRowsReadMinusOneAndIgnoreWrites) {
    // Collects the live values from 0 to SystemValueLast, so that a write landing in a
    // neighbouring row shows up as a difference between two calls. Reading 35 also recalculates
    // the moving flag, another reason to leave it out.
    auto readAll = [&] {
        std::vector<std::int32_t> values;
        for (std::int32_t n = 0; n <= SystemValueLast; ++n) {
            if (n == 35 || (n >= 76 && n <= 82)) continue; // moving flag and clock change by themselves
            values.push_back(Live.ReadSystemValue(n));
        }
        return values;
    };
    const std::vector<std::int32_t> before = readAll();
    // The lowest 32-bit number is spelled as a subtraction because 2147483648 does not fit an int:
    // its negation would have a wider type, and a braced list in a range loop needs one type
    // throughout.
    for (std::int32_t n : {-1,        34,  38,  58,  86,  92,  93,  94,  99,  103, 106, 107,
                           109,       124, 126, 128, 133, 136, 140, 142, 143, 200, 500, -2147483647 - 1,
                           2147483647}) {
        EXPECT_EQ(Live.ReadSystemValue(n), -1) << "value " << n;
        Live.WriteSystemValue(n, 77);
        SnapshotStore.WriteSystemValue(n, 77);
    }
    // Compares live values after writes from both stores, so a number without a row must neither
    // reach a field nor wrap round into one.
    EXPECT_EQ(readAll(), before);
    EXPECT_TRUE(g_Calls.empty());
}

// The missing state is checked before the number: -1 and 500, which otherwise read -1, and the
// constant 115, which otherwise reads 314, give 0 here. Even value 21, which acts on the live
// state from a linked store, is not written.
TEST_F(SystemValuesTest, AStoreWithoutSystemStateReadsZeroEverywhereAndWritesNothing) {
    Game_VariableStore detached{Game_VariableStore::NoReset{}};
    detached.SystemState = nullptr;
    for (std::int32_t n : {-1, 0, 13, 115, 142, 143, 500}) EXPECT_EQ(detached.ReadSystemValue(n), 0) << n;
    detached.WriteSystemValue(21, 5);
    detached.WriteSystemValue(0, 5);
    EXPECT_EQ(g_SystemState.TextShadow, 0);
    EXPECT_EQ(g_SystemState.FaceNumber, 0);
}

TEST_F(SystemValuesTest, VariableIdsReachTheSystemValuesAndStrings) {
    // Integer ids are 9000000 plus the value number and string ids are 9900000 plus the string
    // number, so 9000115 reads value 115 and 9900051 is string 51. Numbers past the last row still
    // belong to these ranges and give -1 or an empty string.
    Live.StoreVariableInt(9000000, 42);
    EXPECT_EQ(g_SystemState.FaceNumber, 42);
    const PlainCase ids[] = {
        {9000000, 0, 42}, {9000115, 0, 314}, {9000142, 0, -1}, {9000143, 0, -1}, {9099999, 0, -1}};
    for (const PlainCase& c : ids) EXPECT_EQ(Live.ReadVariableInt(c.N), c.Expected) << c.N;
    Live.StoreVariableString(9900051, nullptr, "kept");
    EXPECT_EQ(Live.ReadVariableString(9900051), "kept");
    EXPECT_EQ(Live.ReadVariableString(9900000), "");
    EXPECT_EQ(Live.ReadVariableString(9999999), "");
}

TEST_F(SystemValuesTest, ConstantAndStartupValues) {
    // The sources are given different numbers so that a mix-up shows: the tile size in use is 16,
    // while the setting holds the byte 0xF0, which is 0xF0 - 0x100 = -16 when signed. Value 118
    // has to return the setting.
    g_TestPlay = 1;
    g_ChipSize = 16;
    g_BasicGameInfo.Setting(SettingChipSize) = 0xF0; // read as signed
    g_WindowScale = 2;
    g_BasicGameInfo.Value(ValueScreenWidth) = 320;
    g_BasicGameInfo.Value(ValueScreenHeight) = 240;
    const PlainCase reads[] = {{113, 0, 0},   {114, 0, 0},   {115, 0, 314}, {112, 0, 1}, {116, 0, 320},
                               {117, 0, 240}, {118, 0, -16}, {119, 0, 2},   {84, 0, 0},  {85, 0, 0}};
    for (const PlainCase& c : reads) {
        EXPECT_EQ(Live.ReadSystemValue(c.N), c.Expected) << "value " << c.N;
        // None of the expected readings is 9, so a write that got through could not go unnoticed.
        Live.WriteSystemValue(c.N, 9);
        EXPECT_EQ(Live.ReadSystemValue(c.N), c.Expected) << "value " << c.N << " after a write";
    }
    // Value 84 recognises whole pairs: 320x480 mixes the width of one known size with the height
    // of another and reads -1. The pair 320x240, set above, reads 0.
    const struct {
        int Width, Height, Expected;
    } sizes[] = {{640, 480, 1}, {800, 600, 2}, {1280, 720, -1}, {320, 480, -1}};
    for (const auto& s : sizes) {
        g_BasicGameInfo.Value(ValueScreenWidth) = static_cast<std::int16_t>(s.Width);
        g_BasicGameInfo.Value(ValueScreenHeight) = static_cast<std::int16_t>(s.Height);
        EXPECT_EQ(Live.ReadSystemValue(84), s.Expected) << s.Width << "x" << s.Height;
    }
}

// Writing -1 asks for a default place. Values 1 to 3 come out as 0.5, 9.5 and 10 tiles, so 32
// pixels give 16, 304 and 320. Value 4 is 170 divided by the window scale, 85 at scale 2, and a
// scale of 0 counts as 1 instead of dividing by zero. Other negative numbers, such as -2, are
// stored as they are.
TEST_F(SystemValuesTest, MinusOnePlacesTheMessageAndChoiceWindowsByTileSizeAndScale) {
    const struct {
        int Chip, Scale;
        std::int32_t Expected[4];
    } cases[] = {{32, 1, {16, 304, 320, 170}},
                 {16, 2, {8, 152, 160, 85}},
                 {40, 1, {20, 380, 400, 170}},
                 {32, 0, {16, 304, 320, 170}}};
    for (const auto& c : cases) {
        g_ChipSize = c.Chip;
        g_WindowScale = c.Scale;
        for (std::int32_t n = 1; n <= 4; ++n) {
            Live.WriteSystemValue(n, -1);
            EXPECT_EQ(Live.ReadSystemValue(n), c.Expected[n - 1]) << "value " << n << " chip " << c.Chip;
            Live.WriteSystemValue(n, -2);
            EXPECT_EQ(Live.ReadSystemValue(n), -2);
        }
    }
}

TEST_F(SystemValuesTest, ChoiceMarginsNeedGameDataVersion230) {
    for (const auto& [version, expected] : {std::pair{229, -999}, std::pair{230, 7}}) {
        g_BasicGameInfo.Value(ValueGameDataVersion) = static_cast<std::int16_t>(version);
        // A starting value that differs from the written 7, so an ignored write under 229 can be
        // told from an accepted one under 230.
        g_SystemState.ChoiceMarginX = -999;
        g_SystemState.ChoiceMarginY = -999;
        Live.WriteSystemValue(26, 7);
        Live.WriteSystemValue(27, 7);
        EXPECT_EQ(Live.ReadSystemValue(26), expected) << version;
        EXPECT_EQ(Live.ReadSystemValue(27), expected) << version;
    }
}

// The level is held to 0..2, and each level halves the speed factor: 1, 0.5, 0.25. These fractions
// are exact in a float, so they can be compared with EXPECT_EQ. The level also has to arrive in
// g_GameIniSettings.
TEST_F(SystemValuesTest, FrameSkipGoesThroughTheFrameSpeedMode) {
    const struct {
        std::int32_t Written, Level;
        float Factor;
    } cases[] = {{5, 2, 0.25f}, {1, 1, 0.5f}, {-3, 0, 1.0f}, {2, 2, 0.25f}};
    for (const auto& c : cases) {
        // Even a snapshot's store switches the running game's frame speed.
        SnapshotStore.WriteSystemValue(33, c.Written);
        EXPECT_EQ(Live.ReadSystemValue(33), c.Level) << c.Written;
        EXPECT_EQ(g_SystemState.GetSpeedFactor(), c.Factor) << c.Written;
        EXPECT_EQ(g_GameIniSettings.FrameSkip, c.Level) << c.Written;
    }
}

TEST_F(SystemValuesTest, PartyShadowsAndPlayerShadow) {
    for (std::int32_t n = 87; n <= 91; ++n) {
        EXPECT_EQ(SnapshotStore.ReadSystemValue(n), -1) << n;
        // Writes a different number to each position, 261 for 87 and 273 for 91, so two numbers
        // sharing a place would be noticed. Unwritten positions read -1.
        SnapshotStore.WriteSystemValue(n, n * 3);
        EXPECT_EQ(SnapshotStore.ReadSystemValue(n), n * 3);
        EXPECT_EQ(Live.ReadSystemValue(n), -1) << n;
    }
    // A state loaded with a short list still takes every party member's shadow.
    Snapshot.PartyShadows.clear();
    EXPECT_EQ(SnapshotStore.ReadSystemValue(91), -1);
    // Writing the last position makes the emptied list grow. The positions passed over on the way
    // must be filled with -1 and not 0, as the reading of 88 checks.
    SnapshotStore.WriteSystemValue(91, 4);
    EXPECT_EQ(SnapshotStore.ReadSystemValue(91), 4);
    EXPECT_EQ(SnapshotStore.ReadSystemValue(88), -1);
}

TEST_F(SystemValuesTest, KeyConfigurationOfTheStoresSystemState) {
    // Two groups of three slots: 52 to 54 hold keyboard codes and 55 to 57 hold codes from 301 up.
    // A change is checked within its own group.
    const PlainCase defaults[] = {{52, 0, 144}, {53, 0, 145}, {54, 0, 146},
                                  {55, 0, 301}, {56, 0, 302}, {57, 0, 303}};
    for (const PlainCase& c : defaults) EXPECT_EQ(SnapshotStore.ReadSystemValue(c.N), c.Expected) << c.N;
    // Taking a key another slot holds swaps the two.
    SnapshotStore.WriteSystemValue(53, 144);
    // Slot 55 holds 301, so it receives 303, the code slot 57 gives up. In the same way the write
    // before it hands 145 to slot 52. The swap keeps a code from being held twice.
    SnapshotStore.WriteSystemValue(57, 301);
    SnapshotStore.WriteSystemValue(54, 99); // outside the keyboard codes: nothing
    const PlainCase after[] = {{52, 0, 145}, {53, 0, 144}, {54, 0, 146},
                               {55, 0, 303}, {56, 0, 302}, {57, 0, 301}};
    for (const PlainCase& c : after) {
        EXPECT_EQ(SnapshotStore.ReadSystemValue(c.N), c.Expected) << c.N;
        // Slot numbers start at 52, so the subtraction gives the row of the untouched defaults to
        // compare with.
        EXPECT_EQ(Live.ReadSystemValue(c.N), defaults[c.N - 52].Expected)
            << c.N << " leaked into the live state";
    }
    // The names always describe the running game's configuration.
    const struct {
        std::int32_t N;
        std::string Name;
    } names[] = {{1, "Z"},
                 {2, "X"},
                 {3, "C"},
                 {4, TranslateUiText(u"ボタン1")},
                 {5, TranslateUiText(u"ボタン2")},
                 {6, TranslateUiText(u"ボタン3")}};
    for (const auto& c : names) {
        // Read through the snapshot's store after its first two keys were swapped: the name is
        // still Z, because the live configuration was not changed. Writing a name has no effect.
        EXPECT_EQ(SnapshotStore.ReadSystemString(c.N), c.Name) << c.N;
        Live.WriteSystemString(c.N, "x");
        EXPECT_EQ(Live.ReadSystemString(c.N), c.Name) << c.N;
    }
}

// Positions are kept in game pixels and multiplied by the window scale only for the system cursor.
// Writing x = 50 at scale 2 moves to (100, 40), with y taken from the stored 20; writing y = 7
// then moves to (100, 14), with the x just stored.
TEST_F(SystemValuesTest, MousePositionWritesMoveTheSystemCursorByTheWindowScale) {
    g_WindowScale = 2;
    g_InputState.MouseX = 10;
    g_InputState.MouseY = 20;
    EXPECT_EQ(Live.ReadSystemValue(71), 10);
    EXPECT_EQ(Live.ReadSystemValue(72), 20);
    Live.WriteSystemValue(71, 50);
    EXPECT_EQ(g_InputState.MouseX, 50);
    // The previous position is set along with the current one, so the jump does not leave a
    // difference that could pass for a movement by the player.
    EXPECT_EQ(g_InputState.PrevMouseX, 50);
    SnapshotStore.WriteSystemValue(72, 7);
    EXPECT_EQ(g_InputState.MouseY, 7);
    EXPECT_EQ(g_InputState.PrevMouseY, 7);
    EXPECT_EQ((std::vector<std::string>{"MoveMouseCursorTo(100,40)", "MoveMouseCursorTo(100,14)"}), g_Calls);
    EXPECT_EQ(Live.ReadSystemValue(72), 7);
}

TEST_F(SystemValuesTest, MousePointerSettingShowsThePointerAboveTheScreenAndWhenInactive) {
    // The stored setting and the pointer actually shown can differ. With 0 stored, the pointer
    // still appears when RawMouseY is negative or the window is inactive; a RawMouseY of 0 counts
    // as inside. The written 5 is stored as 1. The last row relies on the rows before it, which
    // leave the live setting at 0.
    const struct {
        bool Snapshot;
        std::int32_t Written, RawMouseY, Active, Stored;
        std::string Call;
    } cases[] = {
        {false, 5, 10, 1, 1, "SetMouseCursorVisible(1)"}, {false, 0, 10, 1, 0, "SetMouseCursorVisible(0)"},
        {false, 0, -3, 1, 0, "SetMouseCursorVisible(1)"}, {false, 0, 10, 0, 0, "SetMouseCursorVisible(1)"},
        {false, 0, 0, 1, 0, "SetMouseCursorVisible(0)"},  {true, 0, 10, 1, 0, "SetMouseCursorVisible(0)"},
    };
    for (const auto& c : cases) {
        g_Calls.clear();
        // The pointer position and window activity are consulted during the write, so both have to
        // be in place beforehand.
        g_InputState.RawMouseY = c.RawMouseY;
        g_WindowActive = c.Active;
        Game_VariableStore& store = c.Snapshot ? SnapshotStore : Live;
        store.WriteSystemValue(74, c.Written);
        EXPECT_EQ(store.ReadSystemValue(74), c.Stored);
        EXPECT_EQ(g_Calls, std::vector<std::string>{c.Call})
            << c.Written << " " << c.RawMouseY << " " << c.Active;
    }
    // A snapshot's write shows or hides the pointer by the live setting.
    g_SystemState.MouseCursorShown = 1;
    g_Calls.clear();
    SnapshotStore.WriteSystemValue(74, 0);
    EXPECT_EQ(g_Calls, std::vector<std::string>{"SetMouseCursorVisible(1)"});
}

// ---- Values of the running game ----

TEST_F(SystemValuesTest, RunningGameReadings) {
    // Sources are filled directly and then read through the snapshot's store, which must still
    // report the running game. The six fields of DownloadProgress appear in order as values 43 to
    // 48.
    g_RuntimeState.MessageShowing = 1;
    g_RuntimeState.ChoiceCursor = 2;
    g_RuntimeState.DownloadStatusCode = 404;
    g_DownloadProgress = DownloadProgress{100, 2000, 30, 4, 5, 1};
    // Value 30 stops at 1999, so 2500 ms reads 1999 while the 640 ms set further down comes back
    // unchanged.
    g_SystemState.PlayTimeMs = 2500;
    g_CommandStepCount = 17;
    const PlainCase reads[] = {{12, 0, 1},    {13, 0, 0},   {20, 0, 2}, {30, 0, 1999}, {43, 0, 100},
                               {44, 0, 2000}, {45, 0, 30},  {46, 0, 4}, {47, 0, 5},    {48, 0, 1},
                               {51, 0, 404},  {108, 0, 17}, {111, 0, 1}};
    for (const PlainCase& c : reads) {
        EXPECT_EQ(SnapshotStore.ReadSystemValue(c.N), c.Expected) << "value " << c.N;
        // 3 is not among the expected readings. For 48 it is also not the special -1, so the
        // download wait must not be recorded.
        SnapshotStore.WriteSystemValue(c.N, 3);
        EXPECT_EQ(SnapshotStore.ReadSystemValue(c.N), c.Expected) << "value " << c.N << " after a write";
    }
    g_SystemState.PlayTimeMs = 640;
    EXPECT_EQ(Live.ReadSystemValue(30), 640);
    g_WindowActive = 0;
    EXPECT_EQ(Live.ReadSystemValue(111), 0);
    EXPECT_TRUE(g_Calls.empty());
}

TEST_F(SystemValuesTest, ResetHistoryIsClamped) {
    // The fixture does not cover this global, so the test restores it by itself.
    Restore<std::int32_t> cause{g_TitleReturnCause};
    g_TitleReturnCause = 1;
    EXPECT_EQ(Live.ReadSystemValue(120), 1);
    // The accepted range is 0..2: 7 is stored as 2 and -1 as 0. The cause lies outside both system
    // states, so a write through the snapshot's store is visible to the live one.
    for (const auto& [written, stored] :
         {std::pair{2, 2}, std::pair{7, 2}, std::pair{-1, 0}, std::pair{1, 1}}) {
        SnapshotStore.WriteSystemValue(120, written);
        EXPECT_EQ(g_TitleReturnCause, stored) << written;
        EXPECT_EQ(Live.ReadSystemValue(120), stored) << written;
    }
}

TEST_F(SystemValuesTest, DownloadStateMinusOneWaitsForTheDownloadThread) {
    // The numbers 0 and 1 are legal readings of this value but do nothing when written; -1 is a
    // command and is not kept as a state.
    Live.WriteSystemValue(48, 0);
    Live.WriteSystemValue(48, 1);
    EXPECT_TRUE(g_Calls.empty());
    Live.WriteSystemValue(48, -1);
    EXPECT_EQ(g_Calls, std::vector<std::string>{"WaitForDownloadThread"});
}

TEST_F(SystemValuesTest, PlayerBetweenTilesRefreshesTheMovingFlag) {
    g_Player.SnapPreciseToCell();
    // A stale flag on purpose. Reading value 35 works out from the precise position whether the
    // player stands between tiles, stores that in Moving and returns it, so the read itself
    // changes the player.
    g_Player.Moving = 1;
    EXPECT_EQ(Live.ReadSystemValue(35), 0);
    EXPECT_EQ(g_Player.Moving, 0);
    g_Player.PreciseX += 4;
    EXPECT_EQ(Live.ReadSystemValue(35), 1);
}

TEST_F(SystemValuesTest, EngineRandomSeed) {
    // The random engine is shared, so a seed set through the snapshot's store is read back by the
    // live one. 2000000000 checks that a seed near the top of the 32-bit range is kept whole.
    for (std::int32_t seed : {12345, 1, 2000000000}) {
        SnapshotStore.WriteSystemValue(110, seed);
        EXPECT_EQ(Live.ReadSystemValue(110), seed);
    }
}

TEST_F(SystemValuesTest, FogAndPanoramaReloadOnlyWhileTheirLayerExists) {
    // Without a layer the number is stored and no service is called, since there is nothing to set
    // up.
    Live.WriteSystemValue(61, 3);
    Live.WriteSystemValue(66, 4);
    EXPECT_TRUE(g_Calls.empty());
    EXPECT_EQ(Live.ReadSystemValue(61), 3);
    EXPECT_EQ(Live.ReadSystemValue(66), 4);
    Game_FogLayer fog;
    Game_PanoramaLayer panorama;
    // Points at locals of this test; the fixture's Restore members replace the pointers
    // afterwards, so no later test finds them.
    g_FogLayer = &fog;
    g_PanoramaLayer = &panorama;
    // Which number is stored depends on the store, but the layer set up is the running one: the
    // snapshot receives 5 and the live state keeps 3, although SetupFog was called with 5. A
    // number of -1 is passed on as well.
    SnapshotStore.WriteSystemValue(61, 5);
    SnapshotStore.WriteSystemValue(66, -1);
    EXPECT_EQ((std::vector<std::string>{"SetupFog(5)", "SetupPanorama(-1)"}), g_Calls);
    EXPECT_EQ(Snapshot.FogNumber, 5);
    EXPECT_EQ(Snapshot.PanoramaNumber, -1);
    EXPECT_EQ(g_SystemState.FogNumber, 3);
}

TEST_F(SystemValuesTest, CursorLockValuesApplyTheClipAndRefreshTheTitleBar) {
    // The mode is set before each write because the refresh request is derived from it: 0 becomes
    // -10 and 1 becomes -11, which keeps the kind of title to be rebuilt.
    g_TitleInfoMode = 0;
    Live.WriteSystemValue(69, 1);
    EXPECT_EQ(Live.ReadSystemValue(69), 1);
    EXPECT_EQ(g_TitleInfoMode, -10);
    g_TitleInfoMode = 1;
    Live.WriteSystemValue(70, 0);
    EXPECT_EQ(Live.ReadSystemValue(70), 0);
    // The frame-rate title is rewritten as such.
    EXPECT_EQ(g_TitleInfoMode, -11);
    g_TitleInfoMode = 0;
    Live.WriteSystemValue(70, 1);
    EXPECT_EQ(Live.ReadSystemValue(70), 1);
}

TEST_F(SystemValuesTest, FontThicknessClampsAndClearsTheFontCacheOnlyOnChange) {
    // Rows build on each other, because the cache is cleared only when the clamped number differs
    // from the stored one. The range is 1..10: 11 becomes 10 and clears, the following 10 does
    // not; 0 becomes 1 and clears, and -4, also 1, does not. The first row needs a starting
    // thickness of 5.
    const struct {
        std::int32_t Written, Stored;
        bool Clears;
    } cases[] = {{5, 5, false}, {11, 10, true}, {10, 10, false}, {0, 1, true}, {-4, 1, false}, {7, 7, true}};
    for (const auto& c : cases) {
        g_Calls.clear();
        Live.WriteSystemValue(125, c.Written);
        EXPECT_EQ(Live.ReadSystemValue(125), c.Stored) << c.Written;
        EXPECT_EQ(g_Calls.size(), c.Clears ? 1u : 0u) << c.Written;
    }
}

TEST_F(SystemValuesTest, MessageLanguage) {
    // Positive numbers above 1 become 1 and negative ones other than -1 become 0, so -7 is a
    // clamped choice and not a request for the default. The choice is recorded in the live state;
    // the snapshot keeps its -1.
    const struct {
        std::int32_t Written, Language, Choice;
    } cases[] = {{1, 1, 1}, {5, 1, 1}, {0, 0, 0}, {-7, 0, 0}};
    for (const auto& c : cases) {
        SnapshotStore.WriteSystemValue(141, c.Written);
        EXPECT_EQ(g_UiLanguage.load(), c.Language) << c.Written;
        EXPECT_EQ(Live.ReadSystemValue(141), c.Language) << c.Written;
        EXPECT_EQ(g_SystemState.UiLanguageChoice, c.Choice) << c.Written;
        EXPECT_EQ(Snapshot.UiLanguageChoice, -1) << c.Written;
    }
    // -1 takes the language of the basic settings again.
    const struct {
        std::uint8_t DataLanguage, UiLanguage;
        std::int32_t Expected;
    } settings[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 0}, {5, 0, 1}};
    for (const auto& s : settings) {
        g_BasicGameInfo.Setting(SettingDataLanguage) = s.DataLanguage;
        g_BasicGameInfo.Setting(SettingUiLanguage) = s.UiLanguage;
        // Makes an explicit choice first so that -1 has something to undo. For data language 5 the
        // choice is 0, because the expected default is 1 and choosing 1 would hide a failure.
        Live.WriteSystemValue(141, s.DataLanguage == 5 ? 0 : 1);
        Live.WriteSystemValue(141, -1);
        EXPECT_EQ(g_UiLanguage.load(), s.Expected);
        EXPECT_EQ(g_SystemState.UiLanguageChoice, -1);
    }
}

TEST_F(SystemValuesTest, ClockFollowsTimeZoneAndOffset) {
    // The offset moves "now" to 2000-01-01 00:00:00 UTC.
    const std::time_t now = std::time(nullptr);
    // Value 75 selects the zone, 1 for UTC and 0 for local time, and has to be set before the UTC
    // date is checked.
    Live.WriteSystemValue(75, 1);
    // 946684800 is 2000-01-01 00:00:00 UTC in Unix seconds. The offset is added to the current
    // time, so it is negative here, and it must fit in 32 bits.
    Live.WriteSystemValue(83, static_cast<std::int32_t>(946684800 - now));
    EXPECT_EQ(Live.ReadSystemValue(75), 1);
    EXPECT_EQ(Live.ReadSystemValue(77), 2000);
    EXPECT_EQ(Live.ReadSystemValue(78), 1);
    EXPECT_EQ(Live.ReadSystemValue(79), 1);
    EXPECT_EQ(Live.ReadSystemValue(80), 0);
    EXPECT_EQ(Live.ReadSystemValue(81), 0);
    // The clock goes on running between taking the time above and this reading, so up to two
    // seconds are allowed instead of exactly 0.
    EXPECT_LE(Live.ReadSystemValue(82), 2);
    // Local time: the hour agrees with the platform's local split of the same moment.
    Live.WriteSystemValue(75, 0);
    // Uses the same starting time and the offset as stored, so both sides split the same moment
    // apart from the seconds that have passed since.
    std::time_t moment = now + Live.ReadSystemValue(83);
    std::tm local{};
    localtime_r(&moment, &local);
    // The tm structure counts years from 1900, while the system value gives the full year.
    EXPECT_EQ(Live.ReadSystemValue(77), local.tm_year + 1900);
    EXPECT_EQ(Live.ReadSystemValue(80), local.tm_hour);
    const std::int32_t dst = Live.ReadSystemValue(76);
    EXPECT_TRUE(dst == 0 || dst == 1);
}

// ---- Sound ----

TEST_F(SystemValuesTest, BgmVolumeStartsAThreeFrameFadeTowardTheCorrectedVolume) {
    g_SystemState.BgmVolumeCorrection = 50;
    // FramesLeft of -1 means no fade is running; the last field, 70, is the volume the previous
    // fade ended at and so the point where the next one starts.
    g_SoundManager.Fades[0] = SoundFade{-1, 0, 0, 70};
    Live.WriteSystemValue(95, 80);
    // A reference into the array, so the later checks see the same fade after further writes.
    const SoundFade& fade = g_SoundManager.Fades[0];
    EXPECT_EQ(fade.FramesLeft, 3);
    EXPECT_EQ(fade.TotalFrames, 3);
    EXPECT_EQ(fade.StartVolume, 70);
    // The target is the written volume times the correction in percent: 80 * 50 / 100 = 40. The
    // uncorrected 80 is what the value reads back and what the runtime state keeps.
    EXPECT_EQ(fade.TargetVolume, 40);
    EXPECT_EQ(Live.ReadSystemValue(95), 80);
    EXPECT_EQ(g_RuntimeState.BgmVolume, 80);
    // A running fade keeps its timing; it starts again from its old target.
    g_SoundManager.Fades[0].FramesLeft = 1;
    SnapshotStore.WriteSystemValue(95, 100);
    // The remaining frame is kept instead of being set back to 3. The start moves to the old
    // target 40 and the new target is 100 * 50 / 100 = 50, with the write coming from the
    // snapshot's store and still acting on the running sound.
    EXPECT_EQ(fade.FramesLeft, 1);
    EXPECT_EQ(fade.StartVolume, 40);
    EXPECT_EQ(fade.TargetVolume, 50);
    // The BGS uses its own fade and correction.
    g_SystemState.BgsVolumeCorrection = 200;
    Live.WriteSystemValue(97, 30);
    // A correction above 100 amplifies: 30 * 200 / 100 = 60. The BGM fade checked at the end must
    // still aim at 50.
    EXPECT_EQ(g_SoundManager.Fades[1].TargetVolume, 60);
    EXPECT_EQ(g_SoundManager.Fades[1].FramesLeft, 3);
    EXPECT_EQ(Live.ReadSystemValue(97), 30);
    EXPECT_EQ(g_RuntimeState.BgsVolume, 30);
    EXPECT_EQ(g_SoundManager.Fades[0].TargetVolume, 50);
}

TEST_F(SystemValuesTest, VolumeCorrectionFadesOnlyOnTheLiveStore) {
    g_SystemState.BgmVolume = 80;
    g_SoundManager.Fades[0] = SoundFade{-1, 0, 0, 80};
    // The correction belongs to the store's own state, unlike the volume itself. The snapshot
    // records 25, while the running fade and the live correction of 100 stay as they were.
    SnapshotStore.WriteSystemValue(100, 25);
    EXPECT_EQ(Snapshot.BgmVolumeCorrection, 25);
    EXPECT_EQ(g_SoundManager.Fades[0].FramesLeft, -1);
    EXPECT_EQ(g_SystemState.BgmVolumeCorrection, 100);

    Live.WriteSystemValue(100, 25);
    EXPECT_EQ(Live.ReadSystemValue(100), 25);
    // With 0 frames left out of 1, the change is due at once and not spread over three frames. It
    // leads from the old target 80 to 80 * 25 / 100 = 20.
    EXPECT_EQ(g_SoundManager.Fades[0].FramesLeft, 0);
    EXPECT_EQ(g_SoundManager.Fades[0].TotalFrames, 1);
    EXPECT_EQ(g_SoundManager.Fades[0].StartVolume, 80);
    EXPECT_EQ(g_SoundManager.Fades[0].TargetVolume, 20);
    // A negative correction is silence, never a negative volume.
    Live.WriteSystemValue(101, -30);
    EXPECT_EQ(Live.ReadSystemValue(101), 0);
    EXPECT_EQ(g_SoundManager.Fades[1].TargetVolume, 0);
    // The lower limit of 0 also applies to a snapshot, where no fade would reveal a negative
    // number.
    SnapshotStore.WriteSystemValue(101, -30);
    EXPECT_EQ(Snapshot.BgsVolumeCorrection, 0);
}

TEST_F(SystemValuesTest, TempoSetsTheMidiTempoOrThePlaybackFrequency) {
    // Index 0 is the BGM and index 1 the BGS. The base frequencies are looked up by handle, so the
    // new frequency starts from the sound's own rate: 44100 * 50% = 22050 for handle 7 and 22050 *
    // 200% = 44100 for handle 9.
    g_SoundManager.PlayingHandle = {7, 9};
    g_SoundManager.BaseFrequencies = {{7, 44100}, {9, 22050}};
    Live.WriteSystemValue(96, 50);
    Live.WriteSystemValue(98, 200);
    // Set between the writes on purpose: from here on a BGM tempo goes to the MIDI player as a
    // rate, 150 becoming 1.50, and handle 7 is left alone.
    g_SoundManager.BgmMidiFlag = 1;
    Live.WriteSystemValue(96, 150);
    EXPECT_EQ((std::vector<std::string>{"SetSoundPlaybackFrequency(22050,7)",
                                        "SetSoundPlaybackFrequency(44100,9)", "MidiSetMasterTempo(1.50)"}),
              g_Calls);
    EXPECT_EQ(Live.ReadSystemValue(96), 150);
    EXPECT_EQ(Live.ReadSystemValue(98), 200);
    EXPECT_EQ(g_SoundManager.TempoPercent[1], 200);
    // Nothing playing: the tempo is kept and no sound is touched.
    g_Calls.clear();
    // A handle of -1 means no sound is loaded there, so the tempo is stored without a frequency
    // call.
    g_SoundManager.PlayingHandle = {-1, -1};
    g_SoundManager.BgmMidiFlag = 0;
    Live.WriteSystemValue(96, 80);
    Live.WriteSystemValue(98, 80);
    EXPECT_TRUE(g_Calls.empty());
    EXPECT_EQ(Live.ReadSystemValue(96), 80);
}

// ---- Map scroll ----

TEST_F(SystemValuesTest, MapScrollIsLimitedOnWriteAndWrappedOnRead) {
    // 40 by 30 tiles of 32 pixels make 1280 by 960, against a view of 640 by 480. Scroll is stored
    // in quarter pixels. Without looping, x stops at 1280 - 640 = 640, stored as 2560, and y at
    // 481. With looping, x may run from -319 to 960 and y from -241 to 721.
    g_CurrentMap.Map.Width = 40;
    g_CurrentMap.Map.Height = 30;
    const struct {
        std::int32_t N;
        bool Loops;
        std::int32_t Written, Scroll, Read;
    } cases[] = {
        {104, false, 5000, 4 * 640, 640}, {104, false, -50, 0, 0},
        {104, false, 300, 1200, 300},     {104, true, -400, 4 * -319, -319},
        {104, true, 5000, 4 * 960, 960},  {105, false, 5000, 4 * 481, 481},
        {105, false, -1, 0, 0},           {105, true, -1000, 4 * -241, -241},
        {105, true, 5000, 4 * 721, -239},
    };
    for (const auto& c : cases) {
        // The limit is chosen at the time of writing, so the loop flags must be set first.
        g_CurrentMap.LoopHorizontal = c.Loops;
        g_CurrentMap.LoopVertical = c.Loops;
        Live.WriteSystemValue(c.N, c.Written);
        // Checks the stored scroll apart from the reading, because the two can differ: y = 721 is
        // stored as 2884 but reads 721 - 960 = -239, having passed 960 - 240 = 720.
        EXPECT_EQ(c.N == 104 ? g_CurrentMap.ScrollX : g_CurrentMap.ScrollY, c.Scroll)
            << c.N << " " << c.Written;
        EXPECT_EQ(Live.ReadSystemValue(c.N), c.Read) << c.N << " " << c.Written;
    }
    // A damaged map size cannot push the scroll past the integer range.
    g_CurrentMap.Map.Width = 2147483647;
    g_CurrentMap.LoopHorizontal = 0;
    Live.WriteSystemValue(104, 2147483647);
    EXPECT_EQ(g_CurrentMap.ScrollX, 2147483647);
    // 2147483647 quarter pixels divided by 4, with the fraction dropped.
    EXPECT_EQ(Live.ReadSystemValue(104), 536870911);
    // A snapshot's store leaves the live map alone.
    SnapshotStore.WriteSystemValue(104, 0);
    SnapshotStore.WriteSystemValue(105, 0);
    // The rows above left both scrolls different from 0, so a snapshot write that reached the live
    // map would show here.
    EXPECT_NE(g_CurrentMap.ScrollX, 0);
    EXPECT_NE(g_CurrentMap.ScrollY, 0);
}

TEST_F(SystemValuesTest, MapScrollReadWrapsBySignAndNeverLoopsOnAnEmptyMap) {
    // A positive scroll loses a map length for as long as it lies beyond the map less half the
    // view: 1200 > 1280 - 320, so it reads -80. A 5-tile map takes this below zero: 500, 340, 180,
    // 20, -140, -300, stopping once it is no longer above 160 - 320 = -160. A negative scroll
    // gains map lengths, -1300 to -20. A map of 0 tiles is not wrapped, since subtracting nothing
    // would never end.
    const struct {
        std::int32_t Scroll, Tiles, TileSize;
        double View;
        std::int32_t Expected;
    } cases[] = {
        {4 * 1200, 40, 32, 10.0, -80}, {4 * -1300, 40, 32, 10.0, -20}, {-3, 40, 32, 10.0, 0},
        {4 * 700, 30, 32, 7.5, 700},   {4 * 721, 30, 32, 7.5, -239},   {4 * 500, 0, 32, 10.0, 500},
        {4 * 500, 5, 32, 10.0, -300},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadMapScrollPixels(c.Scroll, c.Tiles, c.TileSize, c.View), c.Expected) << c.Scroll;
    }
    // The map is 320 pixels and the view 640, so the largest scroll would be negative; the result
    // is 0.
    EXPECT_EQ(LimitMapScrollX(500, 10, 32, false), 0); // a map narrower than the view
    EXPECT_EQ(LimitMapScrollY(500, 10, 32, false), 0);
}

// ---- Window ----

TEST_F(SystemValuesTest, WindowScaleReadsAndFitsTheDisplay) {
    // 0.29 * 100 is slightly below 29 in binary floating point, so plain truncation would give 28.
    // Rates too large for 32 bits stop at the ends of the integer range.
    for (const auto& [rate, percent] : {std::pair{2.25, 225}, std::pair{1.5, 150}, std::pair{0.29, 29},
                                        std::pair{1e12, 2147483647}, std::pair{-1e12, -2147483647 - 1}}) {
        g_ExtendRate = rate;
        EXPECT_EQ(Live.ReadSystemValue(137), percent) << rate;
    }
    g_WindowMaximised = 1;
    Live.WriteSystemValue(137, 1000);
    // A maximised window is restored before it is resized. The rate is then set twice, first 0.01
    // too large and then exact, with the window style selected before each. 1000 percent is cut to
    // 225, because 1080 / 480 = 2.25 is smaller than 1920 / 640 = 3.
    EXPECT_EQ((std::vector<std::string>{"Restore", "SelectWindowStyle(7)", "SetWindowScaleRates(2.26,2.26)",
                                        "SelectWindowStyle(7)", "SetWindowScaleRates(2.25,2.25)"}),
              g_Calls);
    EXPECT_EQ(g_WindowMaximised, 0);
    g_Calls.clear();
    Live.WriteSystemValue(137, 10);
    EXPECT_EQ(g_Calls.back(), "SetWindowScaleRates(0.25,0.25)");

    // The largest scale is set by the tighter side: 800 / 640 = 1.25 beats 1200 / 480 = 2.5,
    // giving 125. The smallest is 25. When a display or screen size is 0 or negative no ratio can
    // be formed, and the request of 300 passes unchanged.
    const struct {
        std::int32_t Percent, DisplayW, DisplayH, ScreenW, ScreenH, Expected;
    } limits[] = {{1000, 1920, 1080, 640, 480, 225}, {10, 1920, 1080, 640, 480, 25},
                  {150, 1920, 1080, 640, 480, 150},  {1000, 1920, 1080, 320, 240, 450},
                  {1000, 800, 1200, 640, 480, 125},  {300, 1920, 1080, 0, 0, 300},
                  {300, 0, 0, 640, 480, 300},        {300, 1920, -1, 640, 480, 300}};
    for (const auto& l : limits) {
        EXPECT_EQ(LimitWindowScalePercent(l.Percent, l.DisplayW, l.DisplayH, l.ScreenW, l.ScreenH),
                  l.Expected);
    }
}

TEST_F(SystemValuesTest, ScreenModeReadsTheSettingAndTheMaximisedFlag) {
    // Full screen, 2, is decided by the mode flag alone, so a maximised flag left over beside it
    // does not count. In a window the flag separates 1, maximised, from 0, normal.
    const struct {
        int WindowModeFlag, Maximised, Expected;
    } cases[] = {{0, 0, 2}, {0, 1, 2}, {1, 1, 1}, {1, 0, 0}};
    for (const auto& c : cases) {
        g_GameIniSettings.WindowModeFlag = c.WindowModeFlag;
        g_WindowMaximised = c.Maximised;
        EXPECT_EQ(Live.ReadSystemValue(138), c.Expected);
    }
}

TEST_F(SystemValuesTest, ScreenModeWritesSwitchTheWindowInOrder) {
    g_SystemState.MouseCursorShown = 0;
    const struct {
        // The state before the write decides the extra steps. Coming from full screen, flag 0,
        // adds ReloadEngineGraphics. Coming from a maximised window or full screen makes a normal
        // window start at 1.00 instead of the current rate.
        int WindowModeFlag, Maximised;
        // Kept when switching between normal window states, 1.5 giving 1.51 and then 1.50; 0.005,
        // far too small to use, falls back to 1.00.
        double Rate;
        // A window whose top lies above the display, here -8, is moved to y = 0 as the last step,
        // keeping its x of 10.
        int WindowY;
        std::int32_t Written;
        // Compared as a whole list, so the order counts as well: the window mode changes first and
        // the draw target is selected directly after it. An unknown mode such as 3 gives an empty
        // list.
        std::vector<std::string> Calls;
        int ModeAfter;
    } cases[] = {
        {1,
         0,
         1.0,
         20,
         2,
         {"ChangeWindowMode(0)", "SelectDrawTarget(-2)", "ReloadEngineGraphics", "SetMouseCursorVisible(0)"},
         2},
        {1,
         0,
         1.0,
         20,
         1,
         {"ChangeWindowMode(1)", "SelectDrawTarget(-2)", "SelectWindowStyle(2)", "Maximise",
          "SetMouseCursorVisible(0)"},
         1},
        {0,
         0,
         1.0,
         20,
         1,
         {"ChangeWindowMode(1)", "SelectDrawTarget(-2)", "SelectWindowStyle(2)", "Maximise",
          "SetMouseCursorVisible(0)", "ReloadEngineGraphics"},
         1},
        {1,
         0,
         1.5,
         20,
         0,
         {"ChangeWindowMode(1)", "SelectDrawTarget(-2)", "Restore", "SetMouseCursorVisible(0)",
          "SelectWindowStyle(7)", "SetWindowScaleRates(1.51,1.51)", "SelectWindowStyle(7)",
          "SetWindowScaleRates(1.50,1.50)"},
         0},
        {1,
         1,
         1.5,
         -8,
         0,
         {"ChangeWindowMode(1)", "SelectDrawTarget(-2)", "Restore", "SetMouseCursorVisible(0)",
          "SelectWindowStyle(7)", "SetWindowScaleRates(1.01,1.01)", "SelectWindowStyle(7)",
          "SetWindowScaleRates(1.00,1.00)", "SetMainWindowPosition(10,0)"},
         0},
        {0,
         0,
         2.0,
         20,
         0,
         {"ChangeWindowMode(1)", "SelectDrawTarget(-2)", "Restore", "SetMouseCursorVisible(0)",
          "ReloadEngineGraphics", "SelectWindowStyle(7)", "SetWindowScaleRates(1.01,1.01)",
          "SelectWindowStyle(7)", "SetWindowScaleRates(1.00,1.00)"},
         0},
        {1,
         0,
         0.005,
         20,
         0,
         {"ChangeWindowMode(1)", "SelectDrawTarget(-2)", "Restore", "SetMouseCursorVisible(0)",
          "SelectWindowStyle(7)", "SetWindowScaleRates(1.01,1.01)", "SelectWindowStyle(7)",
          "SetWindowScaleRates(1.00,1.00)"},
         0},
        {1, 0, 1.0, 20, 3, {}, 0},
    };
    for (const auto& c : cases) {
        g_Calls.clear();
        g_GameIniSettings.WindowModeFlag = c.WindowModeFlag;
        g_WindowMaximised = c.Maximised;
        g_ExtendRate = c.Rate;
        g_WindowY = c.WindowY;
        Live.WriteSystemValue(138, c.Written);
        EXPECT_EQ(g_Calls, c.Calls) << "from mode flag " << c.WindowModeFlag << " writing " << c.Written;
        // The recording services do not touch the window flags, so this reading shows that the
        // write itself updated the mode flag and the maximised flag.
        EXPECT_EQ(Live.ReadSystemValue(138), c.ModeAfter) << "writing " << c.Written;
    }
}

// ---- System strings ----

TEST_F(SystemValuesTest, SystemStringsReadAndWriteWhereTheyLive) {
    // The ten choice texts appear as strings 40 to 49, so the first and the last mark both ends of
    // the range. String 45, read at the end, was not filled and is empty.
    g_RuntimeState.ChoiceTexts[0] = "first";
    g_RuntimeState.ChoiceTexts[9] = "tenth";
    g_RuntimeState.LastMessageText = "hello";
    g_RuntimeState.LastErrorText = "broken";
    g_SystemState.BgmFile = "Field.ogg";
    g_SystemState.BgsFile = "Rain.ogg";
    // Keeps string 57 away from the system clipboard, so its row can be written and read like a
    // stored text without a question to the player.
    g_GameIniSettings.ClipBoard_Use = 0;
    const struct {
        // Before is read and Written is stored through the snapshot's store, while After is read
        // through the live one, so agreement shows that the strings are shared. Rows written with
        // "x" that do not return it are read-only or have no string behind them.
        std::int32_t N;
        std::string Before, Written, After;
    } cases[] = {
        {20, g_GameIniSettings.Proxy, "proxy.example", "proxy.example"},
        {21, g_GameIniSettings.ProxyPort, "8080", "8080"},
        {25, "hello", "x", "hello"},
        {26, "", "<<", "<<"},
        {27, "", ">>", ">>"},
        {33, "Field.ogg", "x", "Field.ogg"},
        {34, "Rain.ogg", "x", "Rain.ogg"},
        {40, "first", "x", "first"},
        {49, "tenth", "x", "tenth"},
        {51, "", "kept", "kept"},
        {52, g_DataFolder, "x", g_DataFolder},
        {54, "broken", "x", "broken"},
        {57, "", "copied", "copied"},
        {60, "", "My Title", "My Title"},
        {0, "", "x", ""},
        {7, "", "x", ""},
        {22, "", "x", ""},
        {50, "", "x", ""},
        {56, "", "x", ""},
        {61, "", "x", ""},
        {66, "", "x", ""},
        {68, "", "x", ""},
        {100, "", "x", ""},
        {-1, "", "x", ""},
        {100000, "", "x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SnapshotStore.ReadSystemString(c.N), c.Before) << "string " << c.N;
        SnapshotStore.WriteSystemString(c.N, c.Written);
        EXPECT_EQ(Live.ReadSystemString(c.N), c.After) << "string " << c.N;
    }
    EXPECT_EQ(g_TitleInfoMode, -10);
    EXPECT_EQ(Live.ReadSystemString(45), "");
}

TEST_F(SystemValuesTest, RunningEventChainNamesTheActiveRunner) {
    // The dispatching runner is outside the fixture's list, so it is restored here after the local
    // runner is gone.
    Restore<Game_EventRunner*> active{g_DispatchingRunner};
    g_DispatchingRunner = nullptr;
    EXPECT_EQ(Live.ReadSystemString(55), "");
    Game_EventRunner runner;
    runner.CommonEventId = 12;
    runner.Line = 3;
    g_DispatchingRunner = &runner;
    // The string is the runner chain formatted at the time of reading, so it follows the active
    // runner and a write cannot replace it. With no active runner it is empty.
    EXPECT_EQ(Live.ReadSystemString(55), FormatRunnerChain(&runner, 0));
    EXPECT_NE(Live.ReadSystemString(55).find("Common12"), std::string::npos);
    Live.WriteSystemString(55, "x");
    EXPECT_EQ(Live.ReadSystemString(55), FormatRunnerChain(&runner, 0));
}

TEST_F(SystemValuesTest, PanoramaAndFogNamesMarkTheirLayerForReloading) {
    // A new name only raises the reload mark of its own layer in the runtime state; no service is
    // called by the name itself in what is checked here, and the fog mark must stay 0.
    Live.WriteSystemString(30, "Sky.png");
    EXPECT_EQ(g_RuntimeState.PanoramaReload, 1);
    EXPECT_EQ(g_RuntimeState.FogReload, 0);
    SnapshotStore.WriteSystemString(31, "Mist.png");
    EXPECT_EQ(g_RuntimeState.FogReload, 1);
    EXPECT_EQ(Live.ReadSystemString(30), "Sky.png");
    EXPECT_EQ(Live.ReadSystemString(31), "Mist.png");
    // The fog name was written through the snapshot's store but went to the live state, unlike the
    // fog number, which the snapshot keeps for itself.
    EXPECT_EQ(Snapshot.FogFile, "");
}

TEST_F(SystemValuesTest, GraphicFileNamesTurnBackslashMarkersIntoSlashes) {
    // The marker becomes a slash first and runs of slashes then shrink to one, so two markers in a
    // row give a single slash. A real backslash in the name is left as it is.
    const std::string marker(BackslashMarker);
    const struct {
        std::string Written, Stored;
    } cases[] = {
        {"CharaChip" + marker + "hero.png", "CharaChip/hero.png"},
        {"a//b.png", "a/b.png"},
        {"a///b.png", "a/b.png"},
        {"a" + marker + marker + "b", "a/b"},
        {"a\\b.png", "a\\b.png"},
        {"plain.png", "plain.png"},
    };
    // Strings 11 to 15 name the members at index 0 to 4, so all five must exist before they can
    // take a name.
    g_Player.PartyMembers.resize(5);
    for (const auto& c : cases) {
        EXPECT_EQ(NormaliseGraphicPath(c.Written), c.Stored);
        Live.WriteSystemString(10, c.Written);
        EXPECT_EQ(g_Player.GraphicFile, c.Stored);
        EXPECT_EQ(Live.ReadSystemString(10), c.Stored);
    }
    for (std::int32_t n = 11; n <= 15; ++n) {
        Live.WriteSystemString(n, "m" + marker + std::to_string(n));
        EXPECT_EQ(Live.ReadSystemString(n), "m/" + std::to_string(n));
        EXPECT_EQ(g_Player.PartyMembers[static_cast<std::size_t>(n - 11)].GraphicFile,
                  "m/" + std::to_string(n));
    }
    // Party positions beyond the list read empty and take no name.
    g_Player.PartyMembers.resize(2);
    // String 14 means index 3, which no longer exists in a list of two. The write must not make
    // the list grow, and the reading is empty.
    Live.WriteSystemString(14, "x");
    EXPECT_EQ(Live.ReadSystemString(14), "");
}

TEST_F(SystemValuesTest, FontSlots) {
    // The face lookup reads names in the library's text encodings, which its start sets: unset,
    // every name would read as empty, which lists every face.
    VaVor::GetNarrowCharFormat();
    // The numbers are not consecutive: slots 0 to 3 are strings 62 to 65 and slot 4 is string 67.
    // The checks after the loop make sure that 66 neither reads nor changes a slot.
    const std::int32_t strings[] = {62, 63, 64, 65, 67};
    for (std::size_t slot = 0; slot < 5; ++slot) {
        SnapshotStore.WriteSystemString(strings[slot], "Font" + std::to_string(slot));
        EXPECT_EQ(g_SystemState.FontNames[slot], "Font" + std::to_string(slot));
        // No face of that name is installed: the slot reads as not found until it is.
        EXPECT_EQ(Live.ReadSystemString(strings[slot]), "<<NotFound>>");
        // The reading depends on the slot's recorded state as well as its name. State 1 gives the
        // name and FontSlotMissing gives the marker text, while the name itself stays stored.
        g_SystemState.FontStates[slot] = 1;
        EXPECT_EQ(Live.ReadSystemString(strings[slot]), "Font" + std::to_string(slot));
        g_SystemState.FontStates[slot] = FontSlotMissing;
        EXPECT_EQ(Live.ReadSystemString(strings[slot]), "<<NotFound>>");
    }
    EXPECT_EQ(Live.ReadSystemString(66), "");
    Live.WriteSystemString(66, "x");
    EXPECT_EQ(g_SystemState.FontNames[4], "Font4");
}

TEST_F(SystemValuesTest, ClipboardUnusedGivesBackTheWrittenTextWithoutTouchingTheClipboard) {
    SetClipboardText("outside");
    // With 0 the written text is kept inside the engine, so the game reads back its own text and
    // neither sees nor replaces what another program put on the clipboard.
    g_GameIniSettings.ClipBoard_Use = 0;
    Live.WriteSystemString(57, "inside");
    EXPECT_EQ(Live.ReadSystemString(57), "inside");
    EXPECT_EQ(WideToUtf8String(GetClipboardTextW()), "outside");
    EXPECT_TRUE(g_Calls.empty());
}

TEST_F(SystemValuesTest, ClipboardIsAskedOnceAndDeniedForTheRun) {
    SetClipboardText("outside");
    g_GameIniSettings.ClipBoard_Use = 1;
    g_ClipboardAnswer = Win32::IDNO;
    EXPECT_EQ(Live.ReadSystemString(57), "<<AccessDenied>>");
    // The second reading has to be refused from the remembered answer; the single recorded call
    // below shows that the player was not asked again.
    EXPECT_EQ(Live.ReadSystemString(57), "<<AccessDenied>>");
    EXPECT_EQ(g_Calls, std::vector<std::string>{"AskClipboardAccess"});
    // A write still reaches the clipboard.
    Live.WriteSystemString(57, "from the game");
    EXPECT_EQ(WideToUtf8String(GetClipboardTextW()), "from the game");
}

TEST_F(SystemValuesTest, ClipboardHidesTheTextFoundAtStartUntilTheGameWritesOne) {
    SetClipboardText("start text");
    g_StartupClipboardText = "start text";
    g_GameIniSettings.ClipBoard_Use = 1;
    g_ClipboardAnswer = Win32::IDNO;
    // The start marker is returned although the prepared answer is no: text equal to the start
    // text is recognised ahead of a refusal.
    EXPECT_EQ(Live.ReadSystemString(57), "<<StartClipBoard>>");

    // Allowed: once the clipboard holds something else, its text is given and the start text forgotten.
    g_SystemClipboard = SystemClipboardState();
    g_ClipboardAnswer = Win32::IDYES;
    // Differs from the start text, which is what lets the reading through and empties
    // g_StartupClipboardText.
    SetClipboardText("new text");
    EXPECT_EQ(Live.ReadSystemString(57), "new text");
    EXPECT_TRUE(g_StartupClipboardText.empty());
    // The same words as at the start are ordinary text by now, because the remembered start text
    // is gone.
    SetClipboardText("start text");
    EXPECT_EQ(Live.ReadSystemString(57), "start text");
}

TEST_F(SystemValuesTest, ClipboardQuestionBoxAsksOverTheMainWindowWithYesAndNo) {
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // A real video driver would open the box and block the run until somebody clicked, so the test
    // goes on only under SDL's two drivers without a display. GTEST_SKIP returns from the test at
    // once.
    if (!driver || (std::string(driver) != "dummy" && std::string(driver) != "offscreen")) {
        GTEST_SKIP() << "the box would wait for a player";
    }
    // Without a display the box prints its caption and text and answers with its first button.
    g_UiLanguage = 0;
    ::testing::internal::CaptureStderr();
    // Calls the default service directly instead of the recorder from SetUp, so this test covers
    // the real question box.
    const int answer = DefaultSystemValueServices().AskClipboardAccess();
    const std::string shown = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, Win32::IDYES);
    // Language 0 selects the Japanese text. The line breaks inside the message are carriage return
    // plus line feed, while the printout ends in a single line feed.
    EXPECT_EQ(shown,
              "[確認] "
              "ゲーム側がクリップボード情報を要求しています。\r\n\r\nクリップボード情報を送信しても問題ありま"
              "せんか？\r\n「いいえ」にするとこのプレイ中はクリップボード情報を渡しません。\n");
}

TEST_F(SystemValuesTest, ClipboardIsNotAskedInTestPlay) {
    g_TestPlay = 1;
    // With 0 the written text would be returned instead of the clipboard's, so a nonzero setting
    // is needed to show that test play skips the question itself.
    g_GameIniSettings.ClipBoard_Use = 2;
    SetClipboardText("text");
    EXPECT_EQ(Live.ReadSystemString(57), "text");
    EXPECT_TRUE(g_Calls.empty());
}

} // namespace
