/*
 * Loads, scrolls and draws two image layers, the panorama and the fog, through one shared class
 * that picks its state by kind. Draw compares the requested number and a reload flag with what is
 * loaded and, on a change, sets the layer up from the database or from a text. Scroll turns speed,
 * map position and shake into offsets in eighths of a pixel, which Draw uses to paint the image as
 * four wrapped parts. Numbers, speeds and file texts live in g_SystemState, so a change made there
 * takes effect at the next Scroll or Draw.
 */
#include "world/PanoramaFog.h"

#include "core/ErrorReports.h"
#include "core/RunValues.h"
#include "data/FileUtilities.h"
#include "data/GameDatabase.h"
#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "data/TextMarkers.h"
#include "translation/MessageTranslation.h"
#include "world/ImageGrids.h"
#include "world/MapState.h"
#include "world/RuntimeState.h"
#include "world/SystemState.h"
#include "world/TilemapRenderer.h"

#include "VaGraphics.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

Game_PanoramaLayer* g_PanoramaLayer = nullptr;
Game_FogLayer* g_FogLayer = nullptr;

namespace {

// Brings v into 0 to span - 1. The % operator keeps the sign of v, so -3 with span 16 first gives
// -3 and then 13. span must be above 0.
std::int64_t WrapEighths(std::int64_t v, std::int64_t span) {
    const std::int64_t r = v % span;
    return r < 0 ? r + span : r;
}

// The text's lines split at line feeds, carriage returns removed.
std::vector<std::string> TextLines(std::string text) {
    // There is at least one line in the result, even for an empty text, so callers may use the
    // first without a check.
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

} // namespace

Game_FogLayer::Game_FogLayer() : Game_ScrollLayer(Kind::Fog) {
    // The parallax outlives the layer object in g_SystemState, and a database type with three or
    // fewer items never sets it, so a new fog layer starts from 0, which means no movement with
    // the map.
    g_SystemState.FogParallax = 0;
}

// The number is -1 for no image, -2 for an image named by the text, and otherwise a row of the
// database. Like the accessors below, it hands out a writable reference into the global state,
// even from a const layer.
std::int32_t& Game_ScrollLayer::Number() const {
    return kind_ == Kind::Panorama ? g_SystemState.PanoramaNumber : g_SystemState.FogNumber;
}
std::int32_t& Game_ScrollLayer::SpeedX() const {
    return kind_ == Kind::Panorama ? g_SystemState.PanoramaSpeedX : g_SystemState.FogSpeedX;
}
std::int32_t& Game_ScrollLayer::SpeedY() const {
    return kind_ == Kind::Panorama ? g_SystemState.PanoramaSpeedY : g_SystemState.FogSpeedY;
}
std::int32_t& Game_ScrollLayer::Parallax() const {
    return kind_ == Kind::Panorama ? g_SystemState.PanoramaParallax : g_SystemState.FogParallax;
}
std::string& Game_ScrollLayer::Text() const {
    return kind_ == Kind::Panorama ? g_SystemState.PanoramaFile : g_SystemState.FogFile;
}
std::uint8_t& Game_ScrollLayer::TextChanged() const {
    return kind_ == Kind::Panorama ? g_RuntimeState.PanoramaReload : g_RuntimeState.FogReload;
}

// Loads the file as a grid of one cell and finds it again in the shared registry. A failed load
// can leave Grid at its old value, so callers set it to -1. Width and Height end up at least 1,
// which keeps the divisions in Scroll valid.
bool Game_ScrollLayer::LoadImage(const std::string& file) {
    if (!LoadImageGrid(0, file, 1, 1)) return false;
    Grid = g_ImageGridRegistry.Find(file);
    if (Grid == -1) return false;
    int width = 0, height = 0;
    VaVor::MeasureGraph(g_ImageGridRegistry.GraphAt(Grid, 0), &width, &height);
    Width = std::max(1, width);
    Height = std::max(1, height);
    return true;
}

void Game_ScrollLayer::SetupFromDatabase(std::int32_t n) {
    OffsetX = OffsetY = AccumulatorX = AccumulatorY = 0;
    Grid = -1;
    Width = Height = 2;
    std::string file;
    // For -2 the file comes from the text, while speeds and parallax stay as they are.
    if (n == -2) {
        file = FileNameOfText(Text());
    } else if (n != -1) {
        file = g_SystemDatabase.ReadDbString(ScrollLayerImageType, n, 0);
        SpeedX() = g_SystemDatabase.ReadDbInt(ScrollLayerImageType, n, 1);
        SpeedY() = g_SystemDatabase.ReadDbInt(ScrollLayerImageType, n, 2);
        if (g_SystemDatabase.GetDbItemCount(ScrollLayerImageType) > 3)
            Parallax() = g_SystemDatabase.ReadDbInt(ScrollLayerImageType, n, 3);
    }
    if (!file.empty() && !LoadImage(file)) {
        Grid = -1;
        ReportEngineError(
            0,
            FormatText(kind_ == Kind::Panorama
                           ? TranslateUiText(u"遠景画像%d番に変更されましたが、画像がありません！")
                           : TranslateUiText(u"フォグ画像%d番に変更されましたが、画像がありません！"),
                       n),
            file, "");
        // Recorded on failure too; otherwise Draw would see a difference and repeat the load and
        // its report at each call.
        LoadedNumber = n;
        return;
    }
    LoadedNumber = n;
    // Scrolling at once gives the first draw offsets that fit the current map position.
    Scroll();
}

// Reads a text whose lines are file, speed X, speed Y and parallax; lines left out keep the
// present values. The flag is cleared first, so one request leads to one setup.
void Game_ScrollLayer::SetupFromText() {
    TextChanged() = 0;
    std::string file;
    const std::string text = Text();
    if (text.find('\n') == std::string::npos) {
        file = FileNameOfText(text);
    } else {
        const std::vector<std::string> lines = TextLines(text);
        file = FileNameOfText(lines[0]);
        // Only the file name stays in the state. A later setup from the same text then finds one
        // line and does not put the old speeds back.
        Text() = file;
        if (lines.size() > 1) SpeedX() = std::atoi(lines[1].c_str());
        if (lines.size() > 2) SpeedY() = std::atoi(lines[2].c_str());
        if (lines.size() > 3)
            Parallax() = std::clamp(std::atoi(lines[3].c_str()), -ParallaxDivisorLimit, ParallaxDivisorLimit);
    }
    if (file.empty()) {
        // LoadedNumber is left alone, so unless it is already -1 the next Draw calls
        // SetupFromDatabase(-1), which lets go of the old image.
        Number() = -1;
        return;
    }
    Grid = -1;
    Width = Height = 2;
    const bool panorama = kind_ == Kind::Panorama;
    if (!LoadImage(file)) {
        Grid = -1;
        ReportEngineError(0,
                          panorama
                              ? TranslateUiText(u"遠景画像が変更されましたが、以下の画像はありません！")
                              : TranslateUiText(u"フォグ画像が変更されましたが、以下の画像はありません！"),
                          file, "");
    } else {
        const int scale = std::max(1, g_WindowScale);
        const int screenW = g_ScreenWidth / scale, screenH = g_ScreenHeight / scale;
        // The four parts drawn cover one image size and do not tile further, so a smaller image
        // leaves part of the screen empty. Sizes are compared unscaled: a screen 640 wide at scale
        // 2 needs 320.
        if (Width < screenW || Height < screenH)
            ReportEngineError(
                0,
                FormatText(panorama ? TranslateUiText(u"変更された遠景画像が、１画面以上のサイズになっていま"
                                                      u"せん！ > 横%d 縦%d (必須 %dx%d以上)")
                                    : TranslateUiText(u"変更されたフォグ画像が、１画面以上のサイズになってい"
                                                      u"ません！ > 横%d 縦%d (必須 %dx%d以上)"),
                           Width, Height, screenW, screenH),
                file,
                TranslateUiText(
                    u"このままでは正常に表示されません、画像のサイズを１画面分に増やしてください"));
    }
    OffsetX = OffsetY = AccumulatorX = AccumulatorY = 0;
    // Both numbers are set together, even after a failed load, so the next Draw does not take the
    // change for a new request.
    Number() = -2;
    LoadedNumber = -2;
}

void Game_ScrollLayer::Scroll() {
    if (Number() == -1 || Grid == -1) return;
    // One image span in eighths of a pixel. Adding it to an accumulator does not alter the wrapped
    // offset.
    const std::int64_t w8 = 8 * std::int64_t{Width}, h8 = 8 * std::int64_t{Height};
    const std::int64_t ticks = std::max(1, g_FrameTicks);
    std::int64_t accX = AccumulatorX, accY = AccumulatorY;
    if (kind_ == Kind::Panorama) {
        accX += ticks * SpeedX() + w8;
        accY += ticks * SpeedY() + h8;
    } else {
        accX += SpeedX() / ticks + w8;
        accY += SpeedY() / ticks + h8;
    }
    // The parallax is a divisor: with 2, a ScrollX of 80 shifts the image by -80 eighths, ten
    // pixels to the left. 0 unties the layer from the map, and a negative value turns the
    // direction round. Scroll and shake go into px and py only, so they do not pile up in the
    // accumulators.
    const std::int64_t d = Parallax();
    const std::int64_t px =
        accX + (d != 0 ? -2 * std::int64_t{g_CurrentMap.ScrollX} / d : 0) + g_CurrentMap.ShakeOffsetX;
    const std::int64_t py =
        accY + (d != 0 ? -2 * std::int64_t{g_CurrentMap.ScrollY} / d : 0) + g_CurrentMap.ShakeOffsetY;
    // Only whole spans come off, so the picture does not jump. For Width 100 the span is 800: with
    // accX 808 and no map scroll or shake, 1600 is taken off, leaving -792, and OffsetX becomes 8.
    if (px > 0) accX -= px + w8 - (w8 + px) % w8;
    if (py > h8) accY -= py - py % h8;
    // The accumulators stay within a few image widths; the offsets are kept inside the image even
    // when the view jumps far in one frame.
    AccumulatorX = static_cast<std::int32_t>(accX);
    AccumulatorY = static_cast<std::int32_t>(accY);
    OffsetX = static_cast<std::int32_t>(WrapEighths(w8 + px, w8));
    OffsetY = static_cast<std::int32_t>(WrapEighths(py, h8));
}

void Game_ScrollLayer::Draw() {
    // A pending text goes before a changed number, as SetupFromText sets the number itself.
    if (TextChanged())
        SetupFromText();
    else if (Number() != LoadedNumber)
        SetupFromDatabase(Number());
    if (Number() == -1 || Grid == -1) return;
    const std::int32_t graph = g_ImageGridRegistry.GraphAt(Grid, 0);
    if (graph < 0) return;

    const bool panorama = kind_ == Kind::Panorama;
    const int soft = g_GameIniSettings.SoftModeFlag;
    if (panorama) {
        VaVor::ChooseBlendMode(soft == 1 ? 1 : 0, soft == 1 ? 254 : 255);
    } else {
        const std::int32_t blend = g_SystemState.FogBlend;
        // Fog blend values 0 and below, 1, 2, and 3 and above become modes 1, 2, 3 and 4.
        const int id = blend <= 0 ? 1 : (blend == 1 ? 2 : (blend == 2 ? 3 : 4));
        VaVor::ChooseBlendMode(id, std::clamp(g_SystemState.FogOpacity, 0, 255 - soft));
    }
    const int trans = panorama ? 0 : 1;
    const std::int32_t w = Width, h = Height;
    const std::int64_t zoom = MapViewZoom(), scale = std::max(1, g_WindowScale);

    // The product is the whole enlargement, so a zoom of 50 at scale 2 is painted pixel for pixel
    // as well.
    if (zoom * scale == 100) {
        const std::int32_t ox = OffsetX / 8, oy = OffsetY / 8;
        auto part = [&](int x, int y, int sx, int sy, int sw, int sh) {
            if (sw > 0 && sh > 0) VaVor::PaintGraphPart(x, y, sx, sy, sw, sh, graph, trans, 0, 0);
        };
        // The image is split where it wraps. With a 320 by 240 image and offsets 20 and 10, its
        // top left 300 by 230 goes to (20, 10) and its bottom right 20 by 10 fills the corner at
        // (0, 0); the other two calls fill the strips beside them. With a zero offset the empty
        // parts are skipped.
        part(ox, oy, 0, 0, w - ox, h - oy);
        part(0, 0, w - ox, h - oy, ox, oy);
        part(0, oy, w - ox, 0, ox, h - oy);
        part(ox, 0, 0, h - oy, w - ox, oy);
        return;
    }
    // Under a zoom a fraction of a pixel would leave a seam: offsets of half a pixel or more in the
    // first pixel move to the full pixel.
    if (OffsetX >= 4 && OffsetX <= 7) OffsetX = 8;
    if (OffsetY >= 4 && OffsetY <= 7) OffsetY = 8;
    const std::int32_t ox = OffsetX / 8, oy = OffsetY / 8;
    const std::int64_t cx = MapViewCentreX(), cy = MapViewCentreY();
    // The left edge, the seam and the right edge, enlarged about the view centre. With zoom 150,
    // scale 1, centre 160, width 320 and OffsetX 160, they fall at -80, -50 and 400.
    const std::int64_t x0 = (0 - cx) * (zoom - 100) * scale / 100;
    const std::int64_t x1 = (ox - cx) * (zoom - 100) * scale / 100 + std::int64_t{OffsetX} * scale / 8;
    const std::int64_t x2 = (w - cx) * (zoom - 100) * scale / 100 + w * scale;
    const std::int64_t y0 = (0 - cy) * (zoom - 100) * scale / 100;
    const std::int64_t y1 = (oy - cy) * (zoom - 100) * scale / 100 + std::int64_t{OffsetY} * scale / 8;
    const std::int64_t y2 = (h - cy) * (zoom - 100) * scale / 100 + h * scale;
    auto part = [&](std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom, int sx,
                    int sy, int sw, int sh) {
        if (sw <= 0 || sh <= 0) return;
        const int cut = VaVor::CutSubGraph(sx, sy, sw, sh, graph);
        if (cut < 0) return;
        VaVor::PaintGraphStretched(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right),
                                   static_cast<int>(bottom), cut, trans);
        // A piece is cut anew for each part at each draw, so it has to be released here or the
        // handles would pile up.
        VaVor::DiscardGraph(cut);
    };
    // The same four parts as in the unzoomed case. Neighbours share the edges x1 and y1, so
    // rounding cannot open a gap between them.
    part(x1, y1, x2, y2, 0, 0, w - ox, h - oy);
    part(x0, y0, x1, y1, w - ox, h - oy, ox, oy);
    part(x0, y1, x1, y2, w - ox, 0, ox, h - oy);
    part(x1, y0, x2, y1, 0, h - oy, w - ox, oy);
}
