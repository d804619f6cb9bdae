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
Game_FontCache g_FontCache;
Game_SoundManager g_SoundManager;

namespace {

// The markers of older data (0x01, code) and the header of their current form (0x01, size,
// code): size and code per old code.
struct MarkerUpgrade {
    std::uint8_t OldCode;
    std::uint8_t Size;
    std::uint8_t Code;
};
constexpr MarkerUpgrade kMarkerUpgrades[] = {
    {0x01, 0x02, 0x01}, {0x02, 0x06, 0x02}, {0x11, 0x04, 0x11}, {0x03, 0x05, 0x03}, {0x04, 0x05, 0x04},
    {0x05, 0x02, 0x05}, {0x06, 0x02, 0x06}, {0x07, 0x03, 0x07}, {0x09, 0x02, 0x09}, {0x20, 0x02, 0x20},
    {0x0B, 0x02, 0x0B}, {0x0C, 0x06, 0x0C}, {0x0E, 0x02, 0x0E}, {0x0F, 0x02, 0x0F}, {0x10, 0x02, 0x10},
    {0x12, 0x04, 0x12}, {0x13, 0x02, 0x13}, {0x14, 0x02, 0x14}, {0x15, 0x02, 0x15}, {0x16, 0x05, 0x16},
    {0x17, 0x02, 0x17}, {0x18, 0x05, 0x18}, {0x19, 0x05, 0x19}, {0x1A, 0x02, 0x1A}, {0x1B, 0x02, 0x1B},
    {0x1D, 0x05, 0x1D}, {0x1E, 0x05, 0x1E}, {0x1F, 0x05, 0x1F},
};

// Escape texts of the markers without arguments (header 0x01 0x02), by code.
struct MarkerEscape {
    std::uint8_t Code;
    const char* Text;
};
constexpr MarkerEscape kMarkerEscapes[] = {
    {1, "\\"},    {5, "\\E"},   {6, "\\N"},  {9, "\\r["},     {11, "\\<"},   {14, "\\."},
    {15, "\\!"},  {16, "\\^"},  {19, "<L>"}, {20, "<C>"},     {21, "<R>"},   {23, "\\img["},
    {26, "\\A+"}, {27, "\\A-"}, {32, "\\>"}, {34, "\\imgS["}, {40, "\\sh+"}, {41, "\\sh-"},
};

const char* EscapeTextOf(std::uint8_t code) {
    for (const auto& escape : kMarkerEscapes)
        if (escape.Code == code) return escape.Text;
    return "";
}

} // namespace

// ---- Text markers ----

std::string UnmarkBackslashes(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, BackslashMarker.size(), BackslashMarker) == 0) {
            result += '\\';
            i += BackslashMarker.size();
        } else {
            result += text[i++];
        }
    }
    return result;
}

std::string UpgradeTextMarkers(std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != TextMarkerLead || i + 1 >= text.size()) continue;
        const auto oldCode = static_cast<std::uint8_t>(text[i + 1]);
        for (const auto& upgrade : kMarkerUpgrades) {
            if (upgrade.OldCode != oldCode) continue;
            const char header[3] = {TextMarkerLead, static_cast<char>(upgrade.Size),
                                    static_cast<char>(upgrade.Code)};
            text.replace(i, 2, header, 3);
            // The old argument bytes follow unchanged: step over the whole marker.
            i += upgrade.Size;
            break;
        }
    }
    return text;
}

std::string MarkersToEscapeText(std::string text) {
    // Argument-free markers become their escape text.
    for (std::size_t at = text.find("\x01\x02"); at != std::string::npos; at = text.find("\x01\x02")) {
        const std::size_t length = at + 2 < text.size() ? 3 : 2;
        const char* escape = length == 3 ? EscapeTextOf(static_cast<std::uint8_t>(text[at + 2])) : "";
        text.replace(at, length, escape);
    }
    // Six-byte markers are removed whatever their code.
    for (std::size_t at = text.find("\x01\x05"); at != std::string::npos; at = text.find("\x01\x05"))
        text.erase(at, 6);
    return text;
}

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

void Game_MessageWindow::Close() {
    // Stand-in until the message subsystem exists.
}

void Game_MessageWindow::LoadSkin() {
    // Stand-in until the message subsystem exists.
}

void Game_MessageWindow::UpdateFrame() {
    // Stand-in until the message subsystem exists.
}

void Game_MessageWindow::Draw() {
    // Stand-in until the message subsystem exists.
}

void Game_ChoiceWindow::Close() {
    // Stand-in until the message subsystem exists.
}

void Game_ChoiceWindow::LoadSkin() {
    // Stand-in until the message subsystem exists.
}

void Game_ChoiceWindow::UpdateFrame() {
    // Stand-in until the message subsystem exists.
}

void Game_ChoiceWindow::Draw() {
    // Stand-in until the message subsystem exists.
}

// ---- Fonts and icons ----

void Game_FontCache::Clear() {
    // Stand-in until the font subsystem exists: no font handles are cached.
}

void Game_FontCache::SelectDefaultFonts() {
    // Stand-in until the font subsystem exists.
}

void SetFontSlot(std::int32_t slot, const std::string& name) {
    if (slot < 0 || slot >= FontSlotCount) return;
    // Stand-in until the font subsystem exists: the name is kept as asked, the font counted
    // as present.
    g_SystemState.FontNames[static_cast<std::size_t>(slot)] = name;
    g_SystemState.FontStates[static_cast<std::size_t>(slot)] = 0;
}

void LoadIconList() {
    // Stand-in until the font subsystem exists.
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
