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

// Stands for the default font size's return: no font is set yet.
void RestoreDefaultFontSize() {}
