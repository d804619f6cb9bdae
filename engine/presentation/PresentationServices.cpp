#include "presentation/PresentationServices.h"

#include "frame/InputPolling.h"
#include "frame/PlayerStartup.h"
#include "world/SystemState.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

Game_PictureList g_PictureList;
Game_MessageWindow* g_MessageWindow = nullptr;
Game_ChoiceWindow* g_ChoiceWindow = nullptr;
Game_SoundManager g_SoundManager;

// ---- Pictures ----

std::int32_t Game_PictureEntry::QueryInfo(std::int32_t kind) const {
    // Stand-in until the picture subsystem exists: only the mouse-over test, against the box of
    // the last drawing (edges included); every other kind reads 0.
    if (kind != 8) return 0;
    const std::int32_t x = g_InputState.MouseX;
    const std::int32_t y = g_InputState.MouseY;
    const auto [left, right] = std::minmax(LastRect[0], LastRect[2]);
    const auto [top, bottom] = std::minmax(LastRect[1], LastRect[3]);
    return left <= x && x <= right && top <= y && y <= bottom ? 1 : 0;
}

Game_PictureEntry* Game_PictureList::At(std::int32_t index) {
    if (index < 0 || index >= Count()) return nullptr;
    return &Entries[static_cast<std::size_t>(index)];
}

const Game_PictureEntry* Game_PictureList::At(std::int32_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return &Entries[static_cast<std::size_t>(index)];
}

void Game_PictureEntry::Erase() {
    // Stand-in until the picture subsystem exists: no images or filter copies are held.
    Erased = 1;
    ImageMissing = 1;
}

void Game_PictureList::FreeImageCache(int flag) {
    Entries.clear();
    IndexCount = 0;
    Thresholds.fill(0);
}

void RebuildPictureIndex(Game_PictureList& list) {
    list.IndexCount = list.Count();
    if (list.IndexCount <= 0) return;
    for (int i = 0; i < PictureThresholdCount; ++i)
        list.Thresholds[static_cast<std::size_t>(i)] =
            list.Entries[static_cast<std::size_t>(static_cast<std::int64_t>(list.IndexCount) * (i + 1) / 32)]
                .Number;
}

std::string GetPictureSourceText(std::int32_t n) {
    // Stand-in until the picture subsystem exists: a plain search of the list.
    for (const Game_PictureEntry& entry : g_PictureList.Entries)
        if (entry.Number == n) return entry.IsStringPicture ? entry.TextContext.sourceText : entry.SourceName;
    return "<<NotFound>>";
}

void DrawPictureLayer(int layer) {
    // Stand-in until the picture subsystem exists.
}

void UpdateAllPictures() {
    // Stand-in until the picture subsystem exists.
}

void RefreshPictureImageByFile(const std::string& name) {
    // Stand-in until the picture subsystem exists.
}

void ReloadAllPictureImages(int discardFlag) {
    // Stand-in until the picture subsystem exists.
}

// ---- Message and choice windows ----

void Game_ChoiceWindow::Close() {
    // Stand-in until the choice window exists.
}

void Game_ChoiceWindow::LoadSkin() {
    // Stand-in until the choice window exists.
}

void Game_ChoiceWindow::UpdateFrame() {
    // Stand-in until the choice window exists.
}

void Game_ChoiceWindow::Draw() {
    // Stand-in until the choice window exists.
}

// ---- Sound control ----

void Game_SoundManager::ClearRequestLists() {
    for (auto& list : RequestLists) list.clear();
}

std::int32_t Game_SoundManager::CountLoaded() const {
    std::size_t count = 0;
    for (const auto& slots : LoadedSlots) count += slots.size();
    for (const auto& files : FileSounds) count += files.size();
    return static_cast<std::int32_t>(count);
}

void Game_SoundManager::LoadFile(std::int32_t kind, std::int32_t number) {
    // Stand-in until the sound subsystem exists: nothing is loaded.
}

void Game_SoundManager::PlayById(std::int32_t kind, std::int32_t number, std::int32_t fade, std::int32_t a,
                                 std::int32_t b) {
    // Stand-in until the sound subsystem exists: only the playing numbers are recorded.
    if (kind == 0 || kind == 1) CurrentNumber[static_cast<std::size_t>(kind)] = number;
}

void Game_SoundManager::PlayFile(std::int32_t kind, const std::string& fileName, std::int32_t volume,
                                 std::int32_t tempo, std::int32_t fade) {
    // Stand-in until the sound subsystem exists: nothing is played.
}

void Game_SoundManager::ReleaseHandles(int allFlag) {
    // Stand-in until the sound subsystem exists: no handle is ever loaded.
}

void Game_SoundManager::ReleaseSound(std::int32_t kind, std::int32_t number) {
    // Stand-in until the sound subsystem exists: no handle is ever loaded.
}

void Game_SoundManager::StopSe(std::int32_t n) {
    // Stand-in until the sound subsystem exists: no sound effect plays.
}

void Game_SoundManager::UpdateFrame() {
    // A running fade moves the volume from its start to its target as its frames run out; at 0
    // frames left it ends at the target and the fade is over.
    const std::int32_t step = g_FrameTicks > 0 ? g_FrameTicks : 1;
    for (std::size_t kind = 0; kind < Fades.size(); ++kind) {
        SoundFade& fade = Fades[kind];
        if (fade.FramesLeft < 0) continue;
        const std::int64_t total = fade.TotalFrames > 0 ? fade.TotalFrames : 1;
        const std::int64_t left = fade.FramesLeft < total ? fade.FramesLeft : total;
        CurrentVolume[kind] = static_cast<std::int32_t>((total - left) * fade.TargetVolume / total +
                                                        left * fade.StartVolume / total);
        if (fade.FramesLeft <= 0)
            fade.FramesLeft = -1;
        else
            fade.FramesLeft = fade.FramesLeft > step ? fade.FramesLeft - step : 0;
    }
}

// ---- MIDI ----

Game_MidiPlayer& GetMidiPlayer() {
    static Game_MidiPlayer player;
    return player;
}

int LoadMidiLibrary() {
    // The MIDI library is a closed Windows library with no counterpart here: it is missing.
    return 1;
}

void MidiClearList() {
    // Nothing: the MIDI library is not loaded.
}

int MidiOpenDevice(int device) {
    // The result of a device open while the MIDI library is not loaded.
    return 15;
}

void MidiSetMasterTempo(double rate) {
    GetMidiPlayer().MasterTempo = rate;
}

void MidiStop() {
    // Nothing: the MIDI library is not loaded.
}

// Stands for the default font size's return: no font is set yet.
void RestoreDefaultFontSize() {}
