#pragma once

// A small game for the sound tests: the media library's sound layer on the audio device's virtual
// clock, a data folder with sound files made in the test, and a system database whose types 1 to
// 3 (BGM, BGS, SE) hold the listed rows followed by ten reserved rows. The engine's globals that
// the sound control reads are set and restored; error reports are recorded.

#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "data/DataPaths.h"
#include "data/GameDatabase.h"
#include "data/GameIni.h"
#include "frame/PlayerStartup.h"
#include "presentation/MidiPlayer.h"
#include "presentation/SoundManager.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"
#include "world/WorldServices.h"

#include "../../Library/Main/SoundOutputTestSupport.h"
#include "../../platform/midi/MidiTestSupport.h"
#include "../data/ReportRecorder.h"
#include "SoundRows.h"

#include "tests/TestSupport/FileContents.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace SoundTest {

using DataTestReports::g_Reports;
using VaVorTest::Bytes;

// A stereo 16-bit tone at 44,100 Hz of the given length. Each is made once in a process: the
// scenes of every test write the same files, and making them in the tests' unoptimised code cost
// most of each test's time.
inline const Bytes& ToneWave(int frames, double frequency = 440.0) {
    static std::map<std::pair<int, double>, Bytes> made;
    auto [wave, fresh] = made.try_emplace({frames, frequency});
    if (fresh) wave->second = VaVorTest::PcmWave(2, 44100, 16, VaVorTest::Tone(frames, 2, frequency, 12000));
    return wave->second;
}

// The sound layer, the data folder and the game state of one test.
class SoundScene {
public:
    SoundScene() {
        savedDataFolder_ = g_DataFolder;
        savedDataPath_ = g_DataPath;
        savedIni_ = g_GameIniSettings;
        savedInfo_ = g_BasicGameInfo;
        savedTicks_ = g_FrameTicks;
        savedMidi_ = g_MidiAvailable;
        savedSystemDb_ = g_SystemDatabase;
        savedReporter_ = g_DataReports.Report;
        savedLanguage_ = g_UiLanguage;
        savedState_ = g_SystemState;

        layer_ = std::make_unique<VaVorTest::ScopedSoundLayer>(VaVorTest::SoundRoute::XAudio2);
        EXPECT_EQ(layer_->Started(), 0);
        g_DataFolder = (dir_.Path() / "Data").string() + "/";
        g_DataPath = g_DataFolder;
        g_GameIniSettings.SEandBGM = 3;
        if (g_BasicGameInfo.Values.size() <= ValueGameDataVersion)
            g_BasicGameInfo.Values.resize(ValueGameDataVersion + 1);
        g_BasicGameInfo.Value(ValueGameDataVersion) = 300;
        g_FrameTicks = 1;
        g_MidiAvailable = 0;
        g_DataReports.Report = DataTestReports::RecordReport;
        g_Reports.clear();
        g_UiLanguage = 0;
        g_SystemState = Game_SystemState();
        g_RuntimeState.MidiPaused = 0;
        g_RuntimeState.FileSoundCursor = {0, 0, 0};
        g_SoundManager = Game_SoundManager();
    }
    ~SoundScene() {
        g_SoundManager = Game_SoundManager();
        layer_.reset();
        g_DataFolder = savedDataFolder_;
        g_DataPath = savedDataPath_;
        g_GameIniSettings = savedIni_;
        g_BasicGameInfo = savedInfo_;
        g_FrameTicks = savedTicks_;
        g_MidiAvailable = savedMidi_;
        g_SystemDatabase = savedSystemDb_;
        g_DataReports.Report = savedReporter_;
        g_UiLanguage = savedLanguage_;
        g_SystemState = savedState_;
    }
    SoundScene(const SoundScene&) = delete;
    SoundScene& operator=(const SoundScene&) = delete;

    // The system database with the sound rows of the three kinds; the reserved rows follow them.
    void SetRows(const std::vector<Row>& bgm, const std::vector<Row>& bgs, const std::vector<Row>& se) {
        SetSoundRows(bgm, bgs, se);
    }

    // Writes a file under the data folder.
    void WriteFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        TestSupport::WriteBytes(std::filesystem::path(g_DataFolder) / name, bytes,
                                TestSupport::Folders::Made);
    }

    // The level a handle was last given (0 to 255); -1 for a handle that is not alive.
    static int LevelOf(std::int32_t handle) {
        auto* sound = reinterpret_cast<VaVor::SOUND_RECORD*>(VaVor::GetResRecord(handle));
        return sound != nullptr ? sound->ChannelLevels[0] : -1;
    }
    static int Playing(std::int32_t handle) { return VaVor::CheckSoundPlaying(handle); }
    static std::int32_t Loaded(std::int32_t kind, std::int32_t row) {
        const auto& slots = g_SoundManager.LoadedSlots[static_cast<std::size_t>(kind)];
        const auto found = slots.find(row);
        return found != slots.end() ? found->second : 0;
    }
    // Plays frames device frames with the sound service after each 10 ms.
    void Advance(int frames) { layer_->AdvanceServiced(frames); }
    // Shuts the sound layer down: no sound output is open, as where no audio device could be opened.
    void CloseSoundOutput() { layer_.reset(); }

    const std::filesystem::path& Folder() const { return dir_.Path(); }

private:
    VaVorTest::ScopedLogDirectory dir_;
    std::unique_ptr<VaVorTest::ScopedSoundLayer> layer_;
    std::string savedDataFolder_, savedDataPath_;
    GameIniSettings savedIni_;
    BasicGameInfo savedInfo_;
    int savedTicks_ = 1;
    int savedMidi_ = 0;
    Game_Database savedSystemDb_;
    decltype(DataReportTable::Report) savedReporter_ = nullptr;
    std::int32_t savedLanguage_ = 0;
    Game_SystemState savedState_;
};

} // namespace SoundTest
