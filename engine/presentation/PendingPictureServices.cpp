// Stand-ins for the picture effects and filters, until they exist.

#include "presentation/Pictures.h"

#include "VaGraphics.h"

void Game_PictureEntry::EvaluateEffects(PictureEffectValues& values) const {
    // Neutral until the effects are evaluated.
    values = PictureEffectValues();
}

std::int32_t Game_PictureEntry::ApplyImageFilter(const std::vector<std::int32_t>&) {
    // No filter is run yet; the list keeps the filters for saves.
    return 0;
}

void Game_PictureEntry::MakeFilterCopy() {}

void Game_PictureEntry::RemoveFilterCopy() {
    if (FilteredImage == -1) return;
    for (std::int32_t cell : Cells) VaVor::DiscardGraph(cell);
    VaVor::DiscardGraph(FilteredImage);
    Image = UnfilteredImage;
    Cells = UnfilteredCells;
    FilteredImage = UnfilteredImage = -1;
    Filters.clear();
}

void Game_PictureEntry::RestoreScreenshotImage() {}
