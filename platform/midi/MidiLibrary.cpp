// The MIDI library stand-in (see the header).
#include "platform/midi/MidiLibrary.h"

#include "platform/midi/MidiSequencer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Win32 {

namespace {

// Keeps prepared songs in a numbered table and passes playback calls on to one sequencer shared by
// the whole process. Songs can be registered, deleted and queried before the device is opened,
// because the table does not depend on the sequencer; playing needs both. Every operation on the
// shared state holds its mutex, so calls from several threads run one after another. The number of
// the current song ties the sequencer's position to a table entry, so playing, stopping, deleting
// and clearing must keep the two in step.
struct ListedSong {
    // The song prepared for playing, and the size of the file registered.
    std::shared_ptr<const Midi::Song> Song;
    std::size_t FileBytes = 0;
};

struct MidiLibraryState {
    std::mutex Mutex;
    std::unique_ptr<Midi::Sequencer> Sequencer;
    std::map<int, ListedSong> List;
    // The list number of the song last played; 0 none.
    int Current = 0;
};

MidiLibraryState& LibraryState() {
    // Allocated once and never deleted, so no static destructor tears down the mutex or the
    // sequencer while exit handlers or other threads may still use them.
    static MidiLibraryState& state = *new MidiLibraryState;
    return state;
}

// The caller already holds the mutex, which is not recursive, so this must not lock it again.
void StopCurrent(MidiLibraryState& state) {
    if (state.Sequencer != nullptr) state.Sequencer->Stop();
    state.Current = 0;
}

} // namespace

bool MidiLibraryPresent() {
    return !Midi::FindSoundFont().empty();
}

int GGS4OpenDevice(int deviceId, HWND window) {
    MidiLibraryState& state = LibraryState();
    std::lock_guard guard(state.Mutex);
    // Opening again is harmless: the existing sequencer stays, with its song, tempo and volume.
    if (state.Sequencer != nullptr) return GGS4_OK;
    state.Sequencer = Midi::Sequencer::Create(Midi::FindSoundFont());
    // Create gives null for an empty path, so this means no font was found, and a later call
    // searches again. A font that fails while loading shows up as an error from GGS4Play instead.
    if (state.Sequencer == nullptr) return GGS4_ERROR_DEVICE;
    // The sound font is read beside the caller (the game opens the device at its start): a song
    // played before it is ready starts once it is.
    state.Sequencer->LoadInBackground();
    return GGS4_OK;
}

int GGS4Play(int option, int listNumber, int startTime, int reserved, int keyShift) {
    MidiLibraryState& state = LibraryState();
    std::lock_guard guard(state.Mutex);
    if (state.Sequencer == nullptr) return GGS4_ERROR_DEVICE;
    const auto found = state.List.find(listNumber);
    if (found == state.List.end()) return GGS4_ERROR_NO_ITEM;
    if (keyShift < -127 || keyShift > 127) return GGS4_ERROR_ARGUMENT;
    // A negative start becomes 0 here; the sequencer limits a start past the end to the song's
    // last tick.
    if (!state.Sequencer->Play(found->second.Song, std::max(startTime, 0), (option & GGS4_PLAY_LOOP) != 0,
                               keyShift)) {
        // The sequencer drops its previous song before it reports failure, so the old number no
        // longer stands for anything playing.
        state.Current = 0;
        return GGS4_ERROR_DEVICE;
    }
    state.Current = listNumber;
    return GGS4_OK;
}

void GGS4Stop(int reserved) {
    MidiLibraryState& state = LibraryState();
    std::lock_guard guard(state.Mutex);
    StopCurrent(state);
}

void GGS4Pause() {
    MidiLibraryState& state = LibraryState();
    std::lock_guard guard(state.Mutex);
    if (state.Sequencer != nullptr) state.Sequencer->Pause();
}

void GGS4Restart() {
    MidiLibraryState& state = LibraryState();
    std::lock_guard guard(state.Mutex);
    if (state.Sequencer != nullptr) state.Sequencer->Resume();
}

void GGS4SetMasterTempo(float tempo) {
    MidiLibraryState& state = LibraryState();
    std::lock_guard guard(state.Mutex);
    if (state.Sequencer != nullptr) state.Sequencer->SetTempo(tempo);
}

void GGS4SetMasterVolume(int volume) {
    MidiLibraryState& state = LibraryState();
    std::lock_guard guard(state.Mutex);
    if (state.Sequencer != nullptr) state.Sequencer->SetVolume(volume);
}

int GGS4GetPlayerStatus(GGS4_PLAYER_STATUS* status, int size) {
    if (status == nullptr || size < static_cast<int>(sizeof(GGS4_PLAYER_STATUS))) return GGS4_ERROR_ARGUMENT;
    MidiLibraryState& state = LibraryState();
    std::lock_guard guard(state.Mutex);
    GGS4_PLAYER_STATUS out{};
    if (state.Sequencer != nullptr && state.Current != 0) {
        const Midi::Sequencer::State played = state.Sequencer->GetState();
        // A song that has run out stays Playing in the sequencer until stopped or replaced, so
        // Finished is what turns it into stopped here. A paused song is reported as paused either
        // way.
        if (played == Midi::Sequencer::State::Paused)
            out.State = GGS4_STATE_PAUSED;
        else if (played == Midi::Sequencer::State::Playing && !state.Sequencer->Finished())
            out.State = GGS4_STATE_PLAYING;
        if (out.State != GGS4_STATE_STOPPED) {
            const std::int64_t ms = state.Sequencer->PositionMs();
            // The subscript would insert an entry with a null song for an unknown number. Current
            // is set only to a number just found, and deleting or clearing that entry resets it.
            const Midi::SongInfo& info = state.List[state.Current].Song->Info;
            out.Tick = static_cast<std::int32_t>(std::min(Midi::MsToTicks(info, ms), info.TotalTicks));
            out.Time = static_cast<std::int32_t>(std::min<std::int64_t>(ms, 0x7FFFFFFF));
            out.ListNumber = state.Current;
        }
    }
    // Reported for a stopped player too; without a sequencer it stays 0, which is also the value
    // for full volume.
    if (state.Sequencer != nullptr) out.MasterVolume = state.Sequencer->Volume();
    std::memcpy(status, &out, sizeof out);
    return GGS4_OK;
}

int GGS4AddListFromMemory(const void* image, int size, int option, int listNumber) {
    if (image == nullptr || size <= 0) return GGS4_ERROR_ARGUMENT;
    // Prepared on the caller's thread: the audio device's thread only plays it.
    ListedSong song;
    song.Song = Midi::PrepareSong(static_cast<const std::uint8_t*>(image), static_cast<std::size_t>(size));
    if (song.Song == nullptr) return GGS4_ERROR_SONG;
    song.FileBytes = static_cast<std::size_t>(size);
    // Locked only after parsing, so a long file holds up no other call, and a bad one leaves the
    // entry already under the number as it was.
    MidiLibraryState& state = LibraryState();
    std::lock_guard guard(state.Mutex);
    // A song replaced while it plays keeps playing its old data until it is played again.
    state.List[listNumber] = std::move(song);
    return GGS4_OK;
}

void GGS4DeleteListItem(int listNumber) {
    MidiLibraryState& state = LibraryState();
    std::lock_guard guard(state.Mutex);
    if (state.List.erase(listNumber) != 0 && state.Current == listNumber) StopCurrent(state);
}

void GGS4ClearList() {
    MidiLibraryState& state = LibraryState();
    std::lock_guard guard(state.Mutex);
    // Stopped first, so that Current never names an entry that is gone.
    StopCurrent(state);
    state.List.clear();
}

int GGS4GetSmfInformation(GGS4_SMF_INFORMATION* information, int size, int listNumber) {
    if (information == nullptr || size < static_cast<int>(sizeof(GGS4_SMF_INFORMATION)))
        return GGS4_ERROR_ARGUMENT;
    MidiLibraryState& state = LibraryState();
    std::lock_guard guard(state.Mutex);
    const auto found = state.List.find(listNumber);
    if (found == state.List.end()) return GGS4_ERROR_NO_ITEM;
    const Midi::SongInfo& info = found->second.Song->Info;
    GGS4_SMF_INFORMATION out{};
    out.TotalTick = static_cast<std::int32_t>(info.TotalTicks);
    out.TotalTime =
        static_cast<std::int32_t>(std::min<std::int64_t>(Midi::TicksToMs(info, info.TotalTicks), 0x7FFFFFFF));
    out.Format = info.Format;
    out.TrackCount = info.TrackCount;
    out.TicksPerQuarter = info.TicksPerQuarter;
    // Rounded to the nearest whole number: 1198.8 gives 1199, where a plain cast would give 1198.
    out.SmpteTicksPerSecond = static_cast<std::int32_t>(std::lround(info.SmpteTicksPerSecond));
    out.TempoCount = static_cast<std::int32_t>(std::min<std::size_t>(info.Tempos.size(), 0x7FFFFFFF));
    // Only a tempo set at tick 0 counts. If the first one comes at tick 480, the song begins at
    // the MIDI default of 500000 microseconds per quarter note, or 120 beats a minute.
    out.FirstTempo = !info.Tempos.empty() && info.Tempos.front().Tick == 0
                         ? info.Tempos.front().MicrosecondsPerQuarter
                         : 500000;
    out.DataBytes = static_cast<std::int32_t>(found->second.FileBytes);
    std::memcpy(information, &out, sizeof out);
    return GGS4_OK;
}

} // namespace Win32
