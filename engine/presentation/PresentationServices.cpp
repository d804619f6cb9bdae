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

void Game_PictureList::FreeImageCache(int flag) {
    Entries.clear();
    BucketThresholds.fill(0);
}

std::string GetPictureSourceText(std::int32_t n) {
    // Stand-in until the picture subsystem exists: a plain search of the list.
    for (const Game_PictureEntry& entry : g_PictureList.Entries)
        if (entry.Number == n) return entry.StringPicture ? entry.Text : entry.FileName;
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

bool WritePicturesToSave() {
    // Stand-in until the picture subsystem exists: the section is empty.
    return true;
}

bool ReadPicturesFromSave(int liveFlag) {
    // Stand-in until the picture subsystem exists: the section is empty.
    return true;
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

// Stands for the default font size's return: no font is set yet.
void RestoreDefaultFontSize() {}
