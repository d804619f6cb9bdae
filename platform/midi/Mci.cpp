// The MCI sequencer stand-in (see the header).
#include "platform/midi/Mci.h"

#include "platform/midi/MidiSequencer.h"
#include "platform/win32/Win32Text.h"
#include "platform/win32/Win32Window.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Win32 {

namespace {

// Larger files are refused as absurd for a MIDI piece.
constexpr DWORD MaxMidiFileBytes = 64u << 20;

struct MciDevice {
    MCIDEVICEID Id = 0;
    std::unique_ptr<Midi::Sequencer> Sequencer;
    std::shared_ptr<const Midi::Song> Song;
    // Where the end of a play with MCI_NOTIFY is reported; null for none.
    HWND NotifyWindow = nullptr;
};

struct MciState {
    std::mutex Mutex;
    std::map<MCIDEVICEID, std::unique_ptr<MciDevice>> Devices;
    MCIDEVICEID NextId = 1;
};

MciState& State() {
    static MciState& state = *new MciState;
    return state;
}

// Runs on the audio device's thread when the piece ends.
void ReportEnd(void* context) {
    auto* device = static_cast<MciDevice*>(context);
    if (device->NotifyWindow != nullptr)
        PostMessageW(device->NotifyWindow, MM_MCINOTIFY, MCI_NOTIFY_SUCCESSFUL,
                     static_cast<LPARAM>(device->Id));
}

// The file through the platform's own file functions (separators and letter case as on Windows).
bool ReadMidiFile(LPCWSTR path, std::vector<std::uint8_t>& bytes) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    const DWORD size = GetFileSize(file, &high);
    bool read = false;
    if (high == 0 && size > 0 && size <= MaxMidiFileBytes) {
        bytes.resize(size);
        DWORD got = 0;
        read = ReadFile(file, bytes.data(), size, &got, nullptr) && got == size;
    }
    CloseHandle(file);
    return read;
}

MCIERROR Open(MciState& state, DWORD_PTR flags, MCI_OPEN_PARMSW* open) {
    if (open == nullptr || (flags & MCI_OPEN_ELEMENT) == 0 || open->lpstrElementName == nullptr)
        return MCIERR_MISSING_PARAMETER;
    if ((flags & MCI_OPEN_TYPE) != 0 &&
        (open->lpstrDeviceType == nullptr ||
         !detail::EqualsNoCase(detail::WideToUtf8(open->lpstrDeviceType), "sequencer")))
        return MCIERR_INVALID_DEVICE_NAME;
    std::vector<std::uint8_t> bytes;
    if (!ReadMidiFile(open->lpstrElementName, bytes)) return MCIERR_FILE_NOT_FOUND;
    auto device = std::make_unique<MciDevice>();
    // Prepared on the caller's thread: the audio device's thread only plays it.
    device->Song = Midi::PrepareSong(bytes.data(), bytes.size());
    if (device->Song == nullptr) return MCIERR_INVALID_FILE;
    // A device is opened to be played: its sound font is read now.
    device->Sequencer = Midi::Sequencer::Create(Midi::FindSoundFont());
    if (device->Sequencer == nullptr || !device->Sequencer->Prepare()) return MCIERR_INVALID_DEVICE_NAME;
    device->Id = state.NextId++;
    device->Sequencer->SetEndHandler(ReportEnd, device.get());
    open->wDeviceID = device->Id;
    state.Devices[device->Id] = std::move(device);
    return 0;
}

} // namespace

MCIERROR mciSendCommandW(MCIDEVICEID id, UINT message, DWORD_PTR flags, DWORD_PTR parameters) {
    MciState& state = State();
    std::unique_ptr<MciDevice> closed;
    {
        std::lock_guard guard(state.Mutex);
        if (message == MCI_OPEN) return Open(state, flags, reinterpret_cast<MCI_OPEN_PARMSW*>(parameters));
        const auto found = state.Devices.find(id);
        if (found == state.Devices.end()) return MCIERR_INVALID_DEVICE_ID;
        MciDevice& device = *found->second;
        switch (message) {
        case MCI_PLAY: {
            const auto* play = reinterpret_cast<const MCI_PLAY_PARMS*>(parameters);
            if ((flags & (MCI_FROM | MCI_NOTIFY)) != 0 && play == nullptr) return MCIERR_MISSING_PARAMETER;
            // The end is reported once Stop has ended the previous play, so no report races the change.
            device.Sequencer->Stop();
            device.NotifyWindow =
                (flags & MCI_NOTIFY) != 0 ? reinterpret_cast<HWND>(play->dwCallback) : nullptr;
            const std::int64_t from = (flags & MCI_FROM) != 0 ? play->dwFrom : 0;
            if (!device.Sequencer->Play(device.Song, from, false, 0)) return MCIERR_INVALID_FILE;
            return 0;
        }
        case MCI_STOP:
            device.Sequencer->Stop();
            return 0;
        case MCI_CLOSE:
            closed = std::move(found->second);
            state.Devices.erase(found);
            break;
        default:
            return MCIERR_UNRECOGNIZED_COMMAND;
        }
    }
    // The sequencer lets the audio device go outside the lock.
    closed.reset();
    return 0;
}

} // namespace Win32
