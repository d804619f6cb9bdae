// The MIDI output of "Music" handles over the platform's MCI sequencer: the
// notify handler that the window procedure calls, the stop routine and the
// playing query. No Music handle is made in this system (the engine plays MIDI
// through its own player), so the device is never open in practice.
#include "VaSoundWin.h"

#include "VaSound.h"
#include "VaSystemWin.h"
#include "VaWinAPI.h"
#include "VaWindow.h"
#include "platform/midi/Mci.h"

namespace VaVor {

MCI_MIDI_STATE MciMidiState;

namespace {

// Message passes after a close, so that the device's last notification is handled.
constexpr int CloseMessagePasses = 5;

Win32::MCIERROR SendMciCommand(Win32::UINT message, Win32::DWORD_PTR flags, void* parameters) {
    auto send = VA_WINAPI(mciSendCommandW);
    if (send == nullptr) return Win32::MCIERR_UNRECOGNIZED_COMMAND;
    return send(MciMidiState.deviceId, message, flags, reinterpret_cast<Win32::DWORD_PTR>(parameters));
}

} // namespace

int HandleMidiNotify() {
    WinApiPreamble();
    if (MciMidiState.looping) {
        Win32::MCI_PLAY_PARMS play{};
        play.dwCallback = reinterpret_cast<Win32::DWORD_PTR>(QueryMainWindow());
        play.dwFrom = 0;
        SendMciCommand(Win32::MCI_PLAY, Win32::MCI_NOTIFY | Win32::MCI_FROM, &play);
        MciMidiState.playing = 1;
    } else if (MciMidiState.playing == 1) {
        SendMciCommand(Win32::MCI_CLOSE, 0, nullptr);
        MciMidiState.playing = 0;
    }
    return 0;
}

int MusicPlatformIsPlaying(MUSIC_RECORD* music) {
    return MciMidiState.playing;
}

int DeleteMidiFile() {
    if (MciMidiState.filePath[0] == 0) return 0;
    CallDeleteFile(MciMidiState.filePath);
    MciMidiState.filePresent = 0;
    MciMidiState.filePath[0] = 0;
    return 0;
}

int StopMusicPlatform(MUSIC_RECORD* music) {
    HandleMidiNotify();
    for (int i = 0; i < CloseMessagePasses; ++i) PumpMessagesCore();
    if (MciMidiState.filePresent) {
        CallDeleteFile(MciMidiState.filePath);
        MciMidiState.filePresent = 0;
    }
    return 0;
}

int PollDirectMusicSegment(MUSIC_RECORD* music) {
    return 0;
}

int ReleaseDirectMusicSegment(MUSIC_RECORD* music) {
    return 0;
}

} // namespace VaVor
