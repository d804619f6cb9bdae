// Games with one damaged file, run by the real player headless under the sanitizers. Each ends by
// itself with the status its damage calls for (1 when the damage ends the program, 0 when the game
// goes on after saying what it met), says why it ended, and ends with no signal and no sanitizer
// report. The fixed set damages each kind of file in each way (cut short, bytes flipped, a file of
// another kind in its place, empty). ZOLK_DAMAGED_GAMES=N runs N more games, each with one file
// damaged at random (ZOLK_DAMAGED_GAMES_SEED=S repeats a set; the seed is printed).

#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"
#include "tests/engine/frame/MusicGameSupport.h"
#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

#if defined(ZOLK_PLAYER) && defined(ZOLK_SAMPLE_GAME)

// The game's common event plays the music, moves the player to map 1, loads the save of slot 1
// (or, in the game that makes that save, saves there) and ends the game. The music is given 30
// frames before the move: the capture takes what the device pulled in real time, and unpaced frames
// of the player go by in a few milliseconds each.
std::string GameCommands(int saveOrLoad) {
    return R"([{"Ints": [140, 0, 0]}, {"Ints": [180, 30]}, {"Ints": [121, 2000001, 1, 0, 0]},
               {"Ints": [130, -1, 3, 2, 1]}, {"Ints": [180, 3]}, {"Ints": [220, )" +
           std::to_string(saveOrLoad) + R"(, 1]}, {"Ints": [180, 3]}, {"Ints": [175]}])";
}
constexpr int kSaveAction = 0;
constexpr int kLoadAction = 1;

constexpr const char* kSavePath = "Save/SaveData01.sav";
constexpr std::size_t kSaveHeaderSize = 20;

// The files of the game, by the game folder.
const std::vector<std::string>& GameFiles() {
    static const std::vector<std::string> files = {"Data/BasicData/Game.dat",
                                                   "Data/BasicData/CommonEvent.dat",
                                                   "Data/BasicData/TileSetData.dat",
                                                   "Data/MapData/Map000.mps",
                                                   "Data/MapData/Map001.mps",
                                                   "Data/BasicData/DataBase.dat",
                                                   "Data/BasicData/DataBase.project",
                                                   "Data/BasicData/CDataBase.dat",
                                                   "Data/BasicData/CDataBase.project",
                                                   "Data/BasicData/SysDataBase.dat",
                                                   "Data/BasicData/SysDataBase.project",
                                                   kSavePath};
    return files;
}

enum class Damage { CutShort, Flipped, OtherKind, Empty };

// One damaged file: how it is damaged; for a cut, the length kept; for flips, offset and XOR
// value pairs; for another kind, the file put in its place.
struct FileDamage {
    std::string Path;
    Damage How = Damage::Empty;
    std::size_t Length = 0;
    std::vector<std::pair<std::size_t, std::uint8_t>> Flips;
    std::string OtherPath;

    std::string Describe() const {
        std::ostringstream text;
        text << Path << ": ";
        switch (How) {
        case Damage::CutShort:
            text << "cut to " << Length << " bytes";
            break;
        case Damage::Flipped:
            text << "flipped";
            for (const auto& [at, mask] : Flips) text << " [" << at << "]^" << int(mask);
            break;
        case Damage::OtherKind:
            text << "replaced by " << OtherPath;
            break;
        case Damage::Empty:
            text << "empty";
            break;
        }
        return text.str();
    }
};

void Apply(const FileDamage& damage, const fs::path& game) {
    const std::string path = (game / damage.Path).string();
    std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(path);
    switch (damage.How) {
    case Damage::CutShort:
        bytes.resize(std::min(damage.Length, bytes.size()));
        break;
    case Damage::Flipped:
        for (const auto& [at, mask] : damage.Flips)
            if (at < bytes.size()) bytes[at] ^= mask;
        break;
    case Damage::OtherKind:
        bytes = TestSupport::ReadBytes((game / damage.OtherPath).string());
        break;
    case Damage::Empty:
        bytes.clear();
        break;
    }
    TestSupport::WriteBytes(path, bytes);
}

struct GameRun {
    int ExitCode = -1; // -1 when the player did not exit by itself
    int Signal = 0;
    std::string Output; // message boxes go to the error output without a display
    std::string ErrorLog;
};

// Runs the player in the game folder, headless, with the decide key pressed every few frames (so
// that an error box is confirmed at once) and a frame limit in case the game does not end by itself;
// what it played is captured. Paced, the game's frames take their time, so that music it plays
// reaches the capture however fast the build runs them (unpaced, an optimised build ends the game
// before its music's first block); unpaced where the sound is not checked.
enum class Pacing { Paced, Unpaced };
GameRun RunGame(const fs::path& game, Pacing pacing) {
    GameRunSupport::LinkPlayer(game);
    {
        std::ofstream input(game / "input.txt");
        for (int frame = 1; frame < 600; frame += 4)
            input << frame << " key Return down\n" << frame + 1 << " key Return up\n";
    }
    const std::string command = "cd " + TestSupport::Quote(game.string()) + " && exec " +
                                TestSupport::TimeLimited(120) +
                                "env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy " +
                                (pacing == Pacing::Unpaced ? "ZOLK_UNPACED=1 " : "") +
                                "ZOLK_EXIT_AFTER_FRAMES=600 ZOLK_INPUT_SCRIPT=input.txt "
                                "ZOLK_AUDIO_CAPTURE=capture.wav LANG=ja_JP.UTF-8 LC_ALL= LC_MESSAGES= "
                                "./zolk >output.txt 2>&1";
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    GameRun run;
    pid_t pid = -1;
    int status = 0;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char* const*>(argv), environ) == 0 &&
        waitpid(pid, &status, 0) == pid) {
        if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.Signal = WTERMSIG(status);
    }
    run.Output = TestSupport::ReadText(game / "output.txt");
    run.ErrorLog = TestSupport::ReadText(game / "Game_ErrorLog.txt");
    return run;
}

// Why the run did not end cleanly: a signal, a status other than 0 and 1 (a time-out is 124), a
// sanitizer's report, or an end with status 1 that says nothing. Empty when it ended cleanly.
std::string UncleanEnd(const GameRun& run) {
    if (run.Signal != 0) return "ended by signal " + std::to_string(run.Signal);
    if (run.ExitCode != 0 && run.ExitCode != 1) return "ended with status " + std::to_string(run.ExitCode);
    if (run.Output.find("Sanitizer") != std::string::npos ||
        run.Output.find("runtime error") != std::string::npos)
        return "a sanitizer reported";
    if (run.ExitCode == 1 && run.Output.empty() && run.ErrorLog.empty())
        return "ended with status 1 unexplained";
    return {};
}

// Whether the captured sound holds a sample that is not silent (16-bit samples in the data chunk).
bool CapturedSound(const fs::path& wav) {
    const std::vector<std::uint8_t> bytes = TestSupport::ReadBytes(wav.string());
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint32_t size = bytes[at + 4] | bytes[at + 5] << 8 | bytes[at + 6] << 16 |
                                   static_cast<std::uint32_t>(bytes[at + 7]) << 24;
        if (std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                        bytes.begin() + static_cast<std::ptrdiff_t>(at) + 4) == "data") {
            const std::size_t end = std::min<std::size_t>(bytes.size(), at + 8 + size);
            for (std::size_t i = at + 8; i + 1 < end; i += 2)
                if (bytes[i] != 0 || bytes[i + 1] != 0) return true;
            return false;
        }
        at += 8 + size + (size & 1);
    }
    return false;
}

// The runs of a set, on a few threads at once; what each returned is handed to check on the
// calling thread's side of a lock.
template <class Check> void RunEach(std::size_t count, std::size_t workers, const Check& check) {
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < std::max<std::size_t>(1, workers); ++w)
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) check(i, lock);
        });
    for (std::thread& thread : threads) thread.join();
}

std::size_t Workers() {
    return std::max(1u, std::thread::hardware_concurrency() / 2);
}

class DamagedGames : public testing::Test {
protected:
    // The game, and a good save of it, made once for the suite.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TestSupport::TempFolder>();
        MusicGame::Build(GameCommands(kLoadAction), ZOLK_SAMPLE_GAME, Base());
        const fs::path saving = folder_->Path() / "saving";
        MusicGame::Build(GameCommands(kSaveAction), ZOLK_SAMPLE_GAME, saving);
        savingRun_ = RunGame(saving, Pacing::Unpaced);
        std::error_code error;
        fs::copy_file(saving / kSavePath, Base() / "save.sav", error);
    }
    static void TearDownTestSuite() { folder_.reset(); }

    void SetUp() override {
        ASSERT_EQ(UncleanEnd(savingRun_), "") << savingRun_.Output;
        ASSERT_EQ(savingRun_.ExitCode, 0) << savingRun_.Output;
        ASSERT_EQ(savingRun_.Output + savingRun_.ErrorLog, "");
        ASSERT_TRUE(fs::exists(Base() / "save.sav"));
    }

    static fs::path Base() { return folder_->Path() / "game"; }

    // A copy of the game named name, with the good save in place, and the damage applied. Unless
    // keepGoodSave is set, the save stays only when it is the damaged file.
    static fs::path DamagedCopy(const std::string& name, const FileDamage& damage,
                                bool keepGoodSave = false) {
        const fs::path game = folder_->Path() / name;
        fs::copy(Base(), game, fs::copy_options::recursive);
        fs::create_directories(game / "Save");
        fs::rename(game / "save.sav", game / kSavePath);
        Apply(damage, game);
        // The fixed cases keep a save only when it is the damaged file: the player then meets the
        // damage after the music started.
        if (!keepGoodSave && damage.Path != kSavePath) fs::remove(game / kSavePath);
        return game;
    }

    static std::unique_ptr<TestSupport::TempFolder> folder_;
    static GameRun savingRun_;
};

std::unique_ptr<TestSupport::TempFolder> DamagedGames::folder_;
GameRun DamagedGames::savingRun_;

// Each kind of file damaged each way: the status, what is said (in a message box or the error log),
// whether the file is renamed as damaged. A file of another kind is the next kind's file. Flipping
// the middle byte of a file with a checksum breaks the sum, or a record before it.
TEST_F(DamagedGames, EachKindOfFileDamagedEachWayEndsWithItsStatusAndReason) {
    const std::string gameDat =
        "基本情報データ Game.dat が破損しているか、この実行ファイルが古くて読み込めません";
    const std::string commonEvents =
        "コモンイベントファイル \"Data/BasicData/CommonEvent.dat\"が破損しています。";
    const std::string tileset = "タイルセットデータの読み込みに失敗しました";
    const std::string map = "エラー：マップデータ MapData/Map001.mps が破損しているか、";
    const std::string checksum = "が改竄されたか、破損している可能性があります。";
    const std::string database = "データベースファイル\nBasicData/DataBaseが\n破損しているか";
    const std::string systemDatabase = "データベースファイル\nBasicData/SysDataBaseが\n破損しているか";
    const std::string save = "セーブデータが破損しています、.brokenファイルに置き換えました";
    struct Case {
        const char* Path;
        const char* OtherPath;
        Damage How;
        int ExitCode;
        std::string Said; // empty: nothing is said
        bool Renamed;
    };
    const char* const kGameDat = "Data/BasicData/Game.dat";
    const char* const kCommonEvents = "Data/BasicData/CommonEvent.dat";
    const char* const kTileset = "Data/BasicData/TileSetData.dat";
    const char* const kMap = "Data/MapData/Map001.mps";
    const char* const kDatabase = "Data/BasicData/DataBase.dat";
    const char* const kProject = "Data/BasicData/SysDataBase.project";
    const Case cases[] = {
        {kGameDat, kCommonEvents, Damage::CutShort, 1, gameDat, false},
        {kGameDat, kCommonEvents, Damage::Flipped, 1, gameDat, false},
        {kGameDat, kCommonEvents, Damage::OtherKind, 1, gameDat, false},
        {kGameDat, kCommonEvents, Damage::Empty, 1, gameDat, false},
        {kCommonEvents, kTileset, Damage::CutShort, 1, commonEvents, false},
        {kCommonEvents, kTileset, Damage::Flipped, 1, commonEvents, false},
        {kCommonEvents, kTileset, Damage::OtherKind, 1, commonEvents, false},
        {kCommonEvents, kTileset, Damage::Empty, 1, commonEvents, false},
        // A tileset with a wrong end byte is said to be unreadable and the game goes on; one of
        // another version is left as it was without a word.
        {kTileset, kMap, Damage::CutShort, 0, tileset, false},
        {kTileset, kMap, Damage::Flipped, 0, tileset, false},
        {kTileset, kMap, Damage::OtherKind, 0, "", false},
        {kTileset, kMap, Damage::Empty, 0, tileset, false},
        // A map that cannot be read ends the game, as one whose checksum fails.
        {kMap, kDatabase, Damage::CutShort, 1, map, false},
        {kMap, kDatabase, Damage::Flipped, 1, checksum, true},
        {kMap, kDatabase, Damage::OtherKind, 1, map, false},
        {kMap, kDatabase, Damage::Empty, 1, map, false},
        // A database with a wrong end byte is said to be damaged and the game goes on; one of
        // another version is left empty without a word.
        {kDatabase, kProject, Damage::CutShort, 0, database, false},
        {kDatabase, kProject, Damage::Flipped, 1, checksum, true},
        {kDatabase, kProject, Damage::OtherKind, 0, "", false},
        {kDatabase, kProject, Damage::Empty, 0, database, false},
        // A ".project" file has no checksum of its own: a flipped byte inside a text goes unseen.
        {kProject, kGameDat, Damage::CutShort, 0, systemDatabase, false},
        {kProject, kGameDat, Damage::Flipped, 0, "", false},
        {kProject, kGameDat, Damage::OtherKind, 0, systemDatabase, false},
        {kProject, kGameDat, Damage::Empty, 0, systemDatabase, false},
        // A damaged save is put aside and the game goes on; one whose checksum fails ends the
        // program; an empty one holds no save and is not loaded, without a word.
        {kSavePath, kMap, Damage::CutShort, 0, save, true},
        {kSavePath, kMap, Damage::Flipped, 1, checksum, true},
        {kSavePath, kMap, Damage::OtherKind, 0, save, true},
        {kSavePath, kMap, Damage::Empty, 0, "", false},
    };
    const std::size_t count = std::size(cases);
    RunEach(count, Workers(), [&](std::size_t i, std::mutex& lock) {
        const Case& c = cases[i];
        FileDamage damage;
        damage.Path = c.Path;
        damage.How = c.How;
        damage.OtherPath = c.OtherPath;
        const std::size_t size =
            fs::file_size(Base() / (damage.Path == kSavePath ? "save.sav" : damage.Path));
        damage.Length = size / 2;
        damage.Flips = {{size / 2, 0x5A}};
        const fs::path game = DamagedCopy("case" + std::to_string(i), damage);
        const GameRun run = RunGame(game, Pacing::Paced);
        const std::string said = run.Output + run.ErrorLog;
        const bool renamed = fs::exists(game / (std::string(c.Path) + ".broken"));
        // The music plays from the first frame; the map and the save are met after it started.
        const bool musicExpected = damage.Path == kMap || damage.Path == kSavePath;
        const bool music = CapturedSound(game / "capture.wav");
        std::lock_guard guard(lock);
        SCOPED_TRACE(damage.Describe());
        EXPECT_EQ(UncleanEnd(run), "") << run.Output;
        EXPECT_EQ(run.ExitCode, c.ExitCode) << said;
        if (c.Said.empty())
            EXPECT_EQ(said, "");
        else
            EXPECT_NE(said.find(c.Said), std::string::npos) << said;
        EXPECT_EQ(renamed, c.Renamed);
        if (musicExpected) {
            EXPECT_TRUE(music) << "no music was playing";
        }
    });
}

// ZOLK_DAMAGED_GAMES=N games, each with one of its files (the save included) damaged at random:
// cut to a random length, one to eight bytes flipped at random (in a save, only behind its header:
// the header bytes the player does not read are no damage), another of its files in its place, or
// emptied. The good save stays in place, so that a game whose damage lets it go on loads it and plays
// on. Each must end cleanly; a summary says how they ended.
TEST_F(DamagedGames, RandomlyDamagedGamesEndCleanly) {
    const char* countText = std::getenv("ZOLK_DAMAGED_GAMES");
    const long count = countText != nullptr ? std::strtol(countText, nullptr, 10) : 0;
    if (count <= 0) GTEST_SKIP() << "ZOLK_DAMAGED_GAMES=N runs N randomly damaged games";
    const char* seedText = std::getenv("ZOLK_DAMAGED_GAMES_SEED");
    const std::uint32_t seed = seedText != nullptr
                                   ? static_cast<std::uint32_t>(std::strtoul(seedText, nullptr, 10))
                                   : std::random_device{}();
    std::mt19937 random(seed);
    const std::vector<std::string>& files = GameFiles();
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    std::vector<FileDamage> damages(static_cast<std::size_t>(count));
    for (FileDamage& damage : damages) {
        damage.Path = files[pick(files.size())];
        damage.How = static_cast<Damage>(pick(4));
        const std::size_t size =
            fs::file_size(Base() / (damage.Path == kSavePath ? "save.sav" : damage.Path));
        damage.Length = size > 1 ? 1 + pick(size - 1) : 0;
        const std::size_t first = damage.Path == kSavePath ? kSaveHeaderSize : 0;
        for (std::size_t n = 1 + pick(8); n > 0; --n)
            damage.Flips.emplace_back(first + pick(size - first), static_cast<std::uint8_t>(1 + pick(255)));
        do damage.OtherPath = files[pick(files.size())];
        while (damage.OtherPath == damage.Path);
    }
    std::size_t ended = 0, wentOn = 0;
    std::vector<std::string> unclean;
    RunEach(damages.size(), std::thread::hardware_concurrency(), [&](std::size_t i, std::mutex& lock) {
        const fs::path game = DamagedCopy("random" + std::to_string(i), damages[i], true);
        const GameRun run = RunGame(game, Pacing::Unpaced);
        const std::string why = UncleanEnd(run);
        std::error_code error;
        if (why.empty()) fs::remove_all(game, error);
        std::lock_guard guard(lock);
        if (!why.empty())
            unclean.push_back(damages[i].Describe() + ": " + why + "\n" + run.Output.substr(0, 4000));
        else
            ++(run.ExitCode == 1 ? ended : wentOn);
    });
    std::printf("%ld randomly damaged games (seed %u): %zu ended with status 1 and a report, %zu went on to "
                "their end with status 0, %zu did not end cleanly\n",
                count, seed, ended, wentOn, unclean.size());
    for (const std::string& text : unclean) ADD_FAILURE() << "seed " << seed << ": " << text;
}

#endif

} // namespace
