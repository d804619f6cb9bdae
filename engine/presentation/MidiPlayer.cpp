/*
 * Binds a MIDI playback library at run time and forwards calls to it through function pointers
 * kept in one table. LoadMidiLibrary fills that table and has to succeed before the wrappers have
 * any effect; until then each wrapper finds its pointer null and either returns a fallback or does
 * nothing. ShowMidiLibraryMissing leaves the table alone and only works out which message explains
 * a failed load. The player object passed to every wrapper holds no state, so all callers share
 * the same table.
 */
#include "presentation/MidiPlayer.h"

#include "data/DataMessageBox.h"
#include "data/FileUtilities.h"

#include "platform/midi/MidiSequencer.h"
#include "platform/win32/Win32.h"

#include <string>

namespace {

using OpenDeviceFunction = decltype(&Win32::GGS4OpenDevice);
using PlayFunction = decltype(&Win32::GGS4Play);
using StopFunction = decltype(&Win32::GGS4Stop);
using PauseFunction = decltype(&Win32::GGS4Pause);
using RestartFunction = decltype(&Win32::GGS4Restart);
using SetMasterTempoFunction = decltype(&Win32::GGS4SetMasterTempo);
using SetMasterVolumeFunction = decltype(&Win32::GGS4SetMasterVolume);
using GetPlayerStatusFunction = decltype(&Win32::GGS4GetPlayerStatus);
using AddListFromMemoryFunction = decltype(&Win32::GGS4AddListFromMemory);
using DeleteListItemFunction = decltype(&Win32::GGS4DeleteListItem);
using ClearListFunction = decltype(&Win32::GGS4ClearList);
using GetSmfInformationFunction = decltype(&Win32::GGS4GetSmfInformation);

// The library's module and the twelve entry points the wrappers call (null without it).
struct MidiLibraryEntries {
    // Doubles as the "already loaded" flag: LoadMidiLibrary returns at once when it is not null.
    Win32::HMODULE Module = nullptr;
    OpenDeviceFunction OpenDevice = nullptr;
    PlayFunction Play = nullptr;
    StopFunction Stop = nullptr;
    PauseFunction Pause = nullptr;
    RestartFunction Restart = nullptr;
    SetMasterTempoFunction SetMasterTempo = nullptr;
    SetMasterVolumeFunction SetMasterVolume = nullptr;
    GetPlayerStatusFunction GetPlayerStatus = nullptr;
    AddListFromMemoryFunction AddListFromMemory = nullptr;
    DeleteListItemFunction DeleteListItem = nullptr;
    ClearListFunction ClearList = nullptr;
    GetSmfInformationFunction GetSmfInformation = nullptr;
};

// Every member starts null, so the wrappers can be called before LoadMidiLibrary or after it has
// failed.
MidiLibraryEntries g_MidiLibrary;

// The path of the library: the program's drive and folder followed by its name.
std::u16string MidiLibraryPath() {
    const std::u16string module = GetProgramFileW();
    const std::size_t slash = module.find_last_of(u"\\/");
    // The substring runs to slash + 1 to keep the separator: "D:\Game\Game.exe" yields "D:\Game\"
    // and then the library name.
    return (slash == std::u16string::npos ? std::u16string() : module.substr(0, slash + 1)) +
           u"GuruGuruSMF4.dll";
}

// Module must be set before this is called. The cast is unchecked, so the Function alias has to
// match the export named in the string. An export that is not found gives null, which the wrappers
// test for.
template <class Function> Function Lookup(const char* name) {
    return reinterpret_cast<Function>(Win32::GetProcAddress(g_MidiLibrary.Module, name));
}

} // namespace

Game_MidiPlayer& GetMidiPlayer() {
    static Game_MidiPlayer player;
    return player;
}

int LoadMidiLibrary() {
    // A repeated call does no second load. A failed load leaves Module null, so a later call tries
    // again.
    if (g_MidiLibrary.Module != nullptr) return 0;
    const std::u16string path = MidiLibraryPath();
    g_MidiLibrary.Module = Win32::LoadLibraryW(path.c_str());
    if (g_MidiLibrary.Module == nullptr) return 1;
    MidiLibraryEntries& lib = g_MidiLibrary;
    // Looked up in the library's order; the entries the player never calls are dropped.
    lib.OpenDevice = Lookup<OpenDeviceFunction>("GGS4OpenDevice");
    Win32::GetProcAddress(lib.Module, "GGS4CloseDevice");
    Win32::GetProcAddress(lib.Module, "GGS4AddDlsW");
    Win32::GetProcAddress(lib.Module, "GGS4AddDlsA");
    lib.Play = Lookup<PlayFunction>("GGS4Play");
    lib.Stop = Lookup<StopFunction>("GGS4Stop");
    lib.Pause = Lookup<PauseFunction>("GGS4Pause");
    lib.Restart = Lookup<RestartFunction>("GGS4Restart");
    lib.SetMasterTempo = Lookup<SetMasterTempoFunction>("GGS4SetMasterTempo");
    lib.SetMasterVolume = Lookup<SetMasterVolumeFunction>("GGS4SetMasterVolume");
    Win32::GetProcAddress(lib.Module, "GGS4SetMasterPitch");
    lib.GetPlayerStatus = Lookup<GetPlayerStatusFunction>("GGS4GetPlayerStatus");
    Win32::GetProcAddress(lib.Module, "GGS4AddListFromFileW");
    Win32::GetProcAddress(lib.Module, "GGS4AddListFromFileA");
    lib.AddListFromMemory = Lookup<AddListFromMemoryFunction>("GGS4AddListFromMemory");
    lib.DeleteListItem = Lookup<DeleteListItemFunction>("GGS4DeleteListItem");
    lib.ClearList = Lookup<ClearListFunction>("GGS4ClearList");
    Win32::GetProcAddress(lib.Module, "GGS4EnumList");
    lib.GetSmfInformation = Lookup<GetSmfInformationFunction>("GGS4GetSmfInformation");
    // Success means only that the module loaded. Single entries may still be null, which is why
    // each wrapper tests its own pointer and not Module.
    return 0;
}

void ShowMidiLibraryMissing() {
    const Midi::SoundFontSearch font = Midi::SearchSoundFont();
    // A sound font was found, so the font is not the cause and the message names the library
    // instead.
    if (!font.Found.empty()) {
        ShowDataMessage(u"実行ファイルの場所に「 GuruGuruSMF4.dll "
                        u"」が見つかりませんでした。\r\nMIDI再生なしで起動します。",
                        u"初期化失敗", Win32::MB_OKCANCEL);
        return;
    }
    // Files that were rejected as sound fonts take precedence over the list of places searched,
    // since they tell the user more.
    const bool unreadable = !font.NotSoundFonts.empty();
    std::string paths;
    // Paths go one to a line. The separator ends in a space because the message text has a space
    // before its %s, so all lines align: "a" and "b" become "a\r\n b".
    for (const std::string& path : unreadable ? font.NotSoundFonts : font.Looked)
        paths += (paths.empty() ? "" : "\r\n ") + path;
    ShowDataMessage(
        unreadable ? u"以下のファイルをMIDIサウンドフォントとして読み込めませんでした。\r\nMIDI再生なしで"
                     u"起動します。\r\n\r\n %s"
                   : u"以下のMIDIサウンドフォントが見つかりませんでした。\r\nMIDI再生なしで起動します。"
                     u"\r\n\r\n %s",
        u"初期化失敗", Win32::MB_OKCANCEL, {paths});
}

int MidiOpenDevice(Game_MidiPlayer&, int deviceId) {
    if (g_MidiLibrary.OpenDevice == nullptr) return MidiLibraryMissingResult;
    return g_MidiLibrary.OpenDevice(deviceId, nullptr);
}

int MidiPlay(Game_MidiPlayer&, int listNumber, int startPosition, int keyShift) {
    if (g_MidiLibrary.Play == nullptr) return MidiLibraryMissingResult;
    // The first and fourth arguments are fixed here; callers choose only the item, the start and
    // the key shift.
    return g_MidiLibrary.Play(1, listNumber, startPosition, 0, keyShift);
}

void MidiStop(Game_MidiPlayer&) {
    if (g_MidiLibrary.Stop != nullptr) g_MidiLibrary.Stop(0);
}

void MidiPause(Game_MidiPlayer&) {
    if (g_MidiLibrary.Pause != nullptr) g_MidiLibrary.Pause();
}

void MidiRestart(Game_MidiPlayer&) {
    if (g_MidiLibrary.Restart != nullptr) g_MidiLibrary.Restart();
}

void MidiSetMasterTempo(Game_MidiPlayer&, float tempo) {
    // The factor is passed on unchanged, so the caller does the scaling: 120 percent arrives as
    // 1.2.
    if (g_MidiLibrary.SetMasterTempo != nullptr) g_MidiLibrary.SetMasterTempo(tempo);
}

void MidiSetMasterVolume(Game_MidiPlayer&, int volume) {
    if (g_MidiLibrary.SetMasterVolume != nullptr) g_MidiLibrary.SetMasterVolume(volume);
}

int MidiGetPlayerStatus(Game_MidiPlayer&, Win32::GGS4_PLAYER_STATUS* status) {
    // The record is left untouched in this case, so a caller that reads it regardless must
    // initialise it first.
    if (g_MidiLibrary.GetPlayerStatus == nullptr) return 0;
    // The size comes from the record's type; sizeof does not read through the pointer.
    return g_MidiLibrary.GetPlayerStatus(status, static_cast<int>(sizeof *status));
}

int MidiAddListFromMemory(Game_MidiPlayer&, const void* image, int size, int listNumber) {
    if (g_MidiLibrary.AddListFromMemory == nullptr) return MidiLibraryMissingResult;
    // listNumber is the key by which MidiPlay, MidiGetSmfInformation and MidiDeleteListItem later
    // refer to this item.
    return g_MidiLibrary.AddListFromMemory(image, size, 1, listNumber);
}

void MidiDeleteListItem(Game_MidiPlayer&, int listNumber) {
    if (g_MidiLibrary.DeleteListItem != nullptr) g_MidiLibrary.DeleteListItem(listNumber);
}

void MidiClearList(Game_MidiPlayer&) {
    if (g_MidiLibrary.ClearList != nullptr) g_MidiLibrary.ClearList();
}

int MidiGetSmfInformation(Game_MidiPlayer&, Win32::GGS4_SMF_INFORMATION* information, int listNumber) {
    // Unlike the status query, this gives the missing-library result and not 0; the record is
    // again left unwritten.
    if (g_MidiLibrary.GetSmfInformation == nullptr) return MidiLibraryMissingResult;
    return g_MidiLibrary.GetSmfInformation(information, static_cast<int>(sizeof *information), listNumber);
}
