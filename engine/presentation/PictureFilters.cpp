// Image filters of pictures: each picture with filters draws a private copy of its image, which
// the library's graph filters (hue, saturation and brightness, gaussian blur, invert, level)
// change in place; removing the filters returns the picture to its shared image and cells. Also
// the screenshot picture taking the current capture again after a graphics reload.

#include "presentation/Pictures.h"

#include "data/GameIni.h"
#include "world/SystemState.h"

#include "VaGraphics.h"
#include "images/filters/GraphFilter.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// Filter numbers (the first element of a filters entry).
enum : std::int32_t {
    FilterHueOffset = 0,
    FilterHueAbsolute = 1,
    FilterBlur = 2,
    FilterInvert = 3,
    FilterLevel = 5,
};
// Blend modes of the copy: copy, and copy with blending on (the texels written as they are, alpha
// included, which only a device draws).
constexpr int DrawBlendCopy = 0;
constexpr int DrawBlendCopyBlendingOn = 14;
constexpr std::int32_t FullTurn = 360;
constexpr int WindowDivisions = 3;
// Divisions beyond this many cells (only a damaged save brings them) are cut as one cell.
constexpr std::int64_t CellCountLimit = 10000;

std::int32_t ArgumentAt(const std::vector<std::int32_t>& arguments, std::size_t k) {
    return k < arguments.size() ? arguments[k] : 0;
}

// The cells of a picture cut from its image: the divisions' grid (3 x 3 for a window picture) of
// the picture's cell size, or with wholeForCut one cell covering the whole image for a cut picture.
std::vector<std::int32_t> CutPictureCells(const Game_PictureEntry& picture, std::int32_t image,
                                          bool wholeForCut) {
    int width = 0, height = 0;
    VaVor::MeasureGraph(image, &width, &height);
    const bool window = picture.IsWindowPicture != 0;
    const std::int32_t dx = window ? WindowDivisions : picture.DivisionsX;
    const std::int32_t dy = window ? WindowDivisions : picture.DivisionsY;
    const bool fits = dx >= 1 && dy >= 1 && static_cast<std::int64_t>(dx) * dy < CellCountLimit &&
                      picture.CellWidth >= 1 && picture.CellHeight >= 1;
    if ((wholeForCut && picture.Cut) || !fits) return CutCells(image, 1, 1, width, height);
    return CutCells(image, dx, dy, picture.CellWidth, picture.CellHeight);
}

// Software drawing: asked for by "SoftModeFlag", or the only drawing there is when the graphics
// hardware is not ready (a render target with alpha cannot be made then).
bool SoftwareDrawing() {
    return g_GameIniSettings.SoftModeFlag != 0 || VaVor::IsGraphicsHardwareReady() == 0;
}

// Runs filter arguments[0] with its arguments on the image (a number not in the table does nothing).
void RunPictureFilter(std::int32_t image, const std::vector<std::int32_t>& arguments) {
    const std::int32_t p1 = ArgumentAt(arguments, 1), p2 = ArgumentAt(arguments, 2),
                       p3 = ArgumentAt(arguments, 3), f = ArgumentAt(arguments, 4);
    switch (arguments[0]) {
    case FilterHueOffset:
        VaVor::ApplyGraphFilter(image, VaVor::GraphFilterHsb, 0, (p1 % FullTurn + 180) % FullTurn - 180, p2,
                                p3);
        break;
    case FilterHueAbsolute:
        VaVor::ApplyGraphFilter(image, VaVor::GraphFilterHsb, 1, p1, p2, p3);
        break;
    case FilterBlur: {
        const int width = p1 <= 7 ? 8 : (p1 <= 11 ? 16 : 32);
        const std::int64_t strength = std::int64_t{std::clamp(p1, 0, 16)} * (std::int64_t{p1} + 1) * 10;
        VaVor::ApplyGraphFilter(
            image, VaVor::GraphFilterGauss, width,
            static_cast<int>(std::min<std::int64_t>(strength, std::numeric_limits<int>::max())));
        break;
    }
    case FilterInvert:
        VaVor::ApplyGraphFilter(image, VaVor::GraphFilterInvert);
        break;
    case FilterLevel: {
        auto level = [](std::int32_t value) { return std::clamp(value, 0, 255); };
        VaVor::ApplyGraphFilter(image, VaVor::GraphFilterLevel, level(p1), level(p2), 100, level(p3),
                                level(f));
        break;
    }
    default:
        break;
    }
}

// Draws the image into the copy at (0, 0), white. A device draws an image with alpha in the copy
// blend by its alpha, which would put the alpha in twice (a half-transparent texel would arrive with
// its colour darkened and its alpha squared): there the copy is drawn with blending that writes the
// texels as they are. The software renderer copies with the copy blend.
void DrawIntoFilterCopy(std::int32_t copy, std::int32_t image, bool soft) {
    const int target = VaVor::ReadDrawTarget();
    VaVor::SelectDrawTarget(copy);
    VaVor::ChooseBlendMode(soft ? DrawBlendCopy : DrawBlendCopyBlendingOn, 255);
    VaVor::SetDrawTint(255, 255, 255);
    VaVor::PaintGraph(0, 0, image, 1);
    VaVor::ChooseBlendMode(DrawBlendCopy, 255);
    VaVor::SelectDrawTarget(target);
}

} // namespace

std::int32_t Game_PictureEntry::ApplyImageFilter(const std::vector<std::int32_t>& arguments) {
    // Shapes and texts have no image to filter.
    if (ShapeKind >= 0 || IsStringPicture || arguments.empty()) return 0;
    // Filters change only the private copy: without one (nothing shown, or no graph could be
    // made) the shared image stays as it is.
    if (!MakeFilterCopy()) return 0;
    RunPictureFilter(Image, arguments);
    return 0;
}

bool Game_PictureEntry::MakeFilterCopy() {
    if (FilteredImage != -1) return true;
    if (Image <= 0) return false;
    const bool window = IsWindowPicture != 0;
    const bool soft = SoftwareDrawing();
    // Software drawing reloads the file privately.
    if (soft && ScreenshotKind <= 0 && ShapeKind < 0) {
        const std::int32_t image = Image;
        std::vector<std::int32_t> cells = Cells, previous = PreviousCells;
        const std::int32_t width = DivisionsX, height = DivisionsY;
        const std::int32_t previousCellWidth = PreviousCellWidth, previousCellHeight = PreviousCellHeight;
        if (!LoadPictureImageUncached(*this, window ? WindowDivisions : DivisionsX,
                                      window ? WindowDivisions : DivisionsY, SourceName))
            return false;
        UnfilteredImage = image;
        UnfilteredCells = std::move(cells);
        FilteredImage = Image;
        // The reload is the same image: what it replaced of the picture's shape stays.
        PreviousCells = std::move(previous);
        PreviousCellWidth = previousCellWidth;
        PreviousCellHeight = previousCellHeight;
        if (window) {
            DivisionsX = width;
            DivisionsY = height;
        }
        return true;
    }
    // Otherwise the image is drawn into a graph of its own size.
    int width = 0, height = 0;
    if (VaVor::MeasureGraph(Image, &width, &height) < 0 || width < 1 || height < 1) return false;
    const std::int32_t copy = VaVor::CreateRenderTargetGraph(width, height, soft ? 0 : 1);
    if (copy < 0) return false;
    DrawIntoFilterCopy(copy, Image, soft);
    FilteredImage = copy;
    UnfilteredImage = Image;
    Image = copy;
    // The replaced cells stay for the return (they belong to the image cache, which other pictures
    // showing the same image draw from).
    UnfilteredCells = std::move(Cells);
    Cells.clear();
    // Cells of the copy.
    Cells = CutPictureCells(*this, copy, true);
    return true;
}

void Game_PictureEntry::RemoveFilterCopy() {
    if (FilteredImage == -1) return;
    for (std::int32_t cell : Cells) VaVor::DiscardGraph(cell);
    VaVor::DiscardGraph(FilteredImage);
    Image = UnfilteredImage;
    Cells = UnfilteredCells;
    UnfilteredCells.clear();
    FilteredImage = UnfilteredImage = -1;
    Filters.clear();
}

void Game_PictureEntry::RestoreFilterCopy() {
    // A copy drawn on a device is a render target, which keeps no source the library could reload it
    // from: after a device loss it comes back empty. (Software drawing, whose copy is a private
    // reload, loses no device.)
    if (FilteredImage == -1 || SoftwareDrawing()) return;
    DrawIntoFilterCopy(FilteredImage, UnfilteredImage, false);
    for (const std::vector<std::int32_t>& filter : Filters)
        if (!filter.empty()) RunPictureFilter(FilteredImage, filter);
}

void Game_PictureEntry::RecutCellsWhenNone() {
    if (Cells.empty() && Image > 0) Cells = CutPictureCells(*this, Image, false);
}

void Game_PictureEntry::RestoreScreenshotImage() {
    if (ScreenshotKind != 2) return;
    const std::int32_t graph = ReadPictureCaptureGraph(2);
    if (graph < 0) return;
    Image = graph;
    Cells = CutPictureCells(*this, graph, false);
}

bool RefreshPictureImageByFile(const std::string& fileName) {
    DropCachedPictureImages(fileName);
    for (Game_PictureEntry& picture : g_PictureList.Entries) {
        if (!SamePictureFileName(picture.SourceName, fileName)) continue;
        const bool filtered = picture.FilteredImage != -1;
        if (filtered) {
            for (std::int32_t cell : picture.Cells) VaVor::DiscardGraph(cell);
            picture.Cells.clear();
            VaVor::DiscardGraph(picture.FilteredImage);
        }
        LoadPictureSourceAgain(picture);
        if (filtered) {
            picture.FilteredImage = -1;
            for (const auto& filter : std::vector<std::vector<std::int32_t>>(picture.Filters))
                picture.ApplyImageFilter(filter);
        }
    }
    return true;
}
