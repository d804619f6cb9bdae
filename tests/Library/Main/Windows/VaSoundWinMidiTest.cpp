// The MIDI output of "Music" handles: the MCI notify handler (through the window procedure), the
// stop routine that deletes the piece's MIDI file, and the file's deletion at sound shutdown.
#include "../../../platform/midi/MidiTestSupport.h"
#include "../SoundOutputTestSupport.h"
#include "VaSound.h"
#include "Windows/VaSoundWin.h"
#include "Windows/VaWindow.h"
#include "platform/audio/AudioTesting.h"
#include "platform/midi/Mci.h"
#include "platform/midi/MidiLibrary.h"
#include "platform/midi/MidiTesting.h"
#include "platform/win32/Win32Text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

using namespace VaVor;
using VaVorTest::ScopedLogDirectory;
using VaVorTest::ScopedSoundLayer;
using VaVorTest::SoundRoute;

// Drives the MIDI output through the one shared MciMidiState and reads the result back from it,
// from the MCI device or from the file system. Each test starts from a zeroed state on a virtual
// audio clock, fills in only the fields it needs, such as the device id, the looping flag or the
// file path, and then calls the window procedure, the stop routine or a whole sound layer. The
// piece and its file live in a log directory owned by the fixture. The state is zeroed again
// afterwards, because it is global and would otherwise carry over into the next test.
class MusicMidiOutput : public testing::Test {
protected:
    void SetUp() override {
        std::memset(&MciMidiState, 0, sizeof MciMidiState);
        Audio::Testing::SetVirtualClock(true);
    }
    void TearDown() override {
        // The close comes before the memset because the state holds the only copy of the id. A
        // test that stops early on a failed assertion reaches this point with its piece still
        // open.
        if (MciMidiState.deviceId != 0) Win32::mciSendCommandW(MciMidiState.deviceId, Win32::MCI_CLOSE, 0, 0);
        std::memset(&MciMidiState, 0, sizeof MciMidiState);
        Audio::Testing::SetVirtualClock(false);
    }
    // Opens a piece on the MCI sequencer as the MIDI output would find it.
    Win32::UINT OpenPiece() {
        const MidiTest::Bytes song = MidiTest::Melody({60, 67});
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before MCI opens the file.
        std::ofstream(dir_.Path() / "piece.mid", std::ios::binary)
            .write(reinterpret_cast<const char*>(song.data()), static_cast<std::streamsize>(song.size()));
        // The string is kept in a local because the open parameters hold only a pointer into it.
        const std::u16string path = Win32::detail::Utf8ToWide((dir_.Path() / "piece.mid").c_str());
        Win32::MCI_OPEN_PARMSW open{};
        open.lpstrElementName = path.c_str();
        // No device type is passed, only the file's name. A failed open returns 0, the same value
        // that stands for no open piece.
        if (Win32::mciSendCommandW(0, Win32::MCI_OPEN, Win32::MCI_OPEN_ELEMENT,
                                   reinterpret_cast<Win32::DWORD_PTR>(&open)) != 0)
            return 0;
        return open.wDeviceID;
    }
    ScopedLogDirectory dir_;
};

TEST_F(MusicMidiOutput, ANotifyWithNoPieceOpenChangesNothing) {
    MciMidiState.deviceId = 0;
    const MCI_MIDI_STATE before = MciMidiState;
    // The message names device 1 while the state holds 0, so the id in the message alone must not
    // start or close anything.
    EXPECT_EQ(WindowProcedure(nullptr, Win32::MM_MCINOTIFY, Win32::MCI_NOTIFY_SUCCESSFUL, 1), 0);
    EXPECT_EQ(HandleMidiNotify(), 0);
    EXPECT_EQ(std::memcmp(&before, &MciMidiState, sizeof before), 0);
    EXPECT_EQ(MusicPlatformIsPlaying(nullptr), 0);
}

TEST_F(MusicMidiOutput, ALoopingPiecePlaysAgainAndAnEndedOneIsClosed) {
    if (!Win32::MidiLibraryPresent()) GTEST_SKIP() << "no General MIDI sound font installed";
    MciMidiState.deviceId = OpenPiece();
    ASSERT_NE(MciMidiState.deviceId, 0u);
    MciMidiState.looping = 1;
    // OpenPiece only opens the device and nothing here sends a play command, so the 1 expected
    // next can come only from the handler restarting the piece.
    WindowProcedure(nullptr, Win32::MM_MCINOTIFY, Win32::MCI_NOTIFY_SUCCESSFUL, MciMidiState.deviceId);
    EXPECT_EQ(MusicPlatformIsPlaying(nullptr), 1);
    // The piece plays on the device, once the sequencer's own thread has attached it.
    Midi::Testing::Settle();
    EXPECT_EQ(Audio::Testing::ClientCount(), 1);

    MciMidiState.looping = 0;
    WindowProcedure(nullptr, Win32::MM_MCINOTIFY, Win32::MCI_NOTIFY_SUCCESSFUL, MciMidiState.deviceId);
    EXPECT_EQ(MusicPlatformIsPlaying(nullptr), 0);
    EXPECT_EQ(Audio::Testing::ClientCount(), 0);
    // An invalid-device answer shows that the handler closed the device and did not merely stop
    // it.
    EXPECT_EQ(Win32::mciSendCommandW(MciMidiState.deviceId, Win32::MCI_STOP, 0, 0),
              Win32::MCIERR_INVALID_DEVICE_ID);
    // With the id at 0, TearDown does not send a second close for a device that is already gone.
    MciMidiState.deviceId = 0;
}

TEST_F(MusicMidiOutput, StoppingDeletesThePiecesFileAndSoDoesTheSoundShutdown) {
    const std::filesystem::path file = dir_.Path() / "music.mid";
    const std::u16string path = Win32::detail::Utf8ToWide(file.c_str());
    std::ofstream(file) << "MThd";
    // The extra unit copies the terminating null: a path of 20 units copies 21, or 42 bytes.
    std::memcpy(MciMidiState.filePath, path.c_str(), (path.size() + 1) * sizeof(char16_t));
    MciMidiState.filePresent = 1;
    StopMusicPlatform(nullptr);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(MciMidiState.filePresent, 0);

    // At shutdown a file whose path is still set is deleted.
    std::ofstream(file) << "MThd";
    {
        // filePresent is still 0 from the stop above, while the path was left in place.
        ScopedSoundLayer layer(SoundRoute::XAudio2);
        ASSERT_EQ(layer.Started(), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(MciMidiState.filePath[0], 0);
}

} // namespace
