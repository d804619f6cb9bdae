/*
 * Draws one map character per call of Draw, reloading its images first when the character asks for
 * others. Each sprite caches the graphic, layout and overlay names it last loaded, and LoadChip
 * compares them with the Game_Character. Loading runs chip, then shadow, then overlays, because
 * overlays are cut and size-checked with the chip's frame counts. Draw then picks the frame, works
 * out blend, zoom and position, and paints the shadow, the chip with its overlays, and a second
 * additive pass when a tint is active. Constructors and the destructor keep a shared list of live
 * sprites that FindCharacterSprite searches.
 */
#include "world/CharacterSprite.h"

#include "core/ErrorReports.h"
#include "core/RunValues.h"
#include "data/GameDatabase.h"
#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"
#include "world/Characters.h"
#include "world/ImageGrids.h"
#include "world/MapState.h"
#include "world/MaskScreens.h"
#include "world/SystemState.h"
#include "world/TilemapRenderer.h"

#include "VaGraphics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>

namespace {

// Settings byte of the basic settings that switches shadows on (1).
constexpr int SettingShadows = 5;
// System database type of the shadow images (item 0 the file).
constexpr std::int32_t ShadowImageType = 9;
// Info byte 0 of this value: no shadow.
constexpr std::int32_t NoShadowNumber = 255;

bool ShadowsOn() {
    return WorldSettingByte(SettingShadows) == 1;
}

// The tint of the screen tone for the drawing that follows (white where a channel is positive).
void ToneTint(int tint[3]) {
    // A channel at -55 gives 200, and one at +40 stays at 255, so only darkening channels act
    // here.
    for (int i = 0; i < 3; ++i)
        tint[i] = 255 + std::min<int>(g_SystemState.ToneCurrent[static_cast<std::size_t>(i)], 0);
}

// One image drawn with the frame: the chip or an overlay.
struct SpriteImage {
    // Index into g_ImageGridRegistry. Entry 0 of a grid is the whole image and the cells count
    // from 1, row by row.
    std::int32_t Grid;
    std::int32_t HalfWidth, Height, CellWidth, CellHeight;
};

// Where and how big the sprite is drawn this frame.
struct SpritePlacement {
    std::int32_t X, Y;   // feet, game pixels, unzoomed (y with the character offset)
    std::int32_t Zx, Zy; // feet after the zoom (y with the character offset)
    // Zoom is a percentage, Scale the whole-number window factor (at least 1) and Chip the
    // unzoomed tile size in pixels.
    std::int32_t Zoom, Scale, Chip;
    bool Plain() const { return Scale == 1 && Zoom == 100; }
    // Applied last, to finished coordinates: everything before it is in unscaled game pixels.
    std::int32_t Scaled(std::int32_t v) const { return Scale > 1 ? v * Scale : v; }
};

// Anchors the frame at the feet: centred on x, with its bottom edge on y. At zoom 200 and scale 1,
// a half width of 16 and height of 32 with feet at (100, 100) fill (68, 36) to (132, 100).
void DrawWholeFrame(const SpriteImage& image, std::int32_t frame, const SpritePlacement& at) {
    const std::int32_t graph = g_ImageGridRegistry.GraphAt(image.Grid, frame);
    if (graph < 0) return;
    if (at.Plain()) {
        VaVor::PaintGraph(at.X - image.HalfWidth, at.Y - image.Height, graph, 1);
        return;
    }
    const std::int32_t hw = image.HalfWidth * at.Zoom / 100, h = image.Height * at.Zoom / 100;
    VaVor::PaintGraphStretched(at.Scaled(at.Zx - hw), at.Scaled(at.Zy - h), at.Scaled(at.Zx + hw),
                               at.Scaled(at.Zy), graph, 1);
}

// The lower (last chip / 2 rows) or upper part of the frame's cell, cut from the whole image.
void DrawBushPart(const SpriteImage& image, std::int32_t frame, std::int32_t framesPerRow, bool lower,
                  const SpritePlacement& at) {
    const std::int32_t whole = g_ImageGridRegistry.GraphAt(image.Grid, 0);
    // Frame 0 is the whole image and has no cell to cut. The row count is checked because it
    // divides below.
    if (whole < 0 || framesPerRow < 1 || frame < 1) return;
    const std::int32_t half = at.Chip / 2;
    // With 6 frames per row and cells of 32 x 48, frame 9 is column 2 of row 1, so its cell starts
    // at (64, 48).
    const std::int32_t sourceX = ((frame - 1) % framesPerRow) * image.CellWidth;
    const std::int32_t cellY = ((frame - 1) / framesPerRow) * image.CellHeight;
    // A cell shorter than half a tile belongs wholly to the lower part. The upper part then has 0
    // rows and is skipped below.
    const std::int32_t lowerRows = std::min(half, image.CellHeight);
    const std::int32_t sourceY = lower ? cellY + image.CellHeight - lowerRows : cellY;
    const std::int32_t rows = lower ? lowerRows : image.CellHeight - lowerRows;
    if (rows <= 0 || image.CellWidth <= 0) return;
    if (at.Plain()) {
        const std::int32_t y =
            lower ? at.Y - image.Height + image.CellHeight - lowerRows : at.Y - image.Height;
        VaVor::PaintGraphPart(at.X - image.HalfWidth, y, sourceX, sourceY, image.CellWidth, rows, whole, 1, 0,
                              0);
        return;
    }
    // The stretched paint takes a graph without a source rectangle, so the rows are cut into a
    // temporary graph. It must be discarded after painting, or every zoomed or scaled bush frame
    // would leave graphs behind.
    const std::int32_t part = VaVor::CutSubGraph(sourceX, sourceY, image.CellWidth, rows, whole);
    if (part < 0) return;
    const std::int32_t hw = image.HalfWidth * at.Zoom / 100, h = image.Height * at.Zoom / 100;
    // Half a tile after the zoom: a tile of 32 at zoom 150 gives 24. Both parts use this same line
    // as their border, so they meet without a gap.
    const std::int32_t share = at.Chip * at.Zoom / 200;
    const std::int32_t top = lower ? at.Zy - share : at.Zy - h;
    const std::int32_t bottom = lower ? at.Zy : at.Zy - share;
    VaVor::PaintGraphStretched(at.Scaled(at.Zx - hw), at.Scaled(top), at.Scaled(at.Zx + hw),
                               at.Scaled(bottom), part, 1);
    VaVor::DiscardGraph(part);
}

// One pass over the chip and its overlays: whole frames, or a bush frame's lower parts at the
// lower blend and then its upper parts at the upper blend.
void DrawFramePass(const std::vector<SpriteImage>& images, std::int32_t frame, std::int32_t framesPerRow,
                   bool bush, SpriteBlend whole, SpriteBlend lowerBlend, SpriteBlend upperBlend,
                   const SpritePlacement& at) {
    if (!bush) {
        VaVor::ChooseBlendMode(whole.Id, whole.Param);
        for (const SpriteImage& image : images) DrawWholeFrame(image, frame, at);
        return;
    }
    // The blend mode stays set until the next choice, so all lower parts are painted before the
    // switch. Within each half the chip still comes before its overlays.
    VaVor::ChooseBlendMode(lowerBlend.Id, lowerBlend.Param);
    for (const SpriteImage& image : images) DrawBushPart(image, frame, framesPerRow, true, at);
    VaVor::ChooseBlendMode(upperBlend.Id, upperBlend.Param);
    for (const SpriteImage& image : images) DrawBushPart(image, frame, framesPerRow, false, at);
}

int BlendIdOfMode(int blendMode) {
    switch (blendMode) {
    case 1:
        return SpriteBlendAdd;
    case 2:
        return SpriteBlendSubtract;
    case 3:
        return SpriteBlendMultiplyMean;
    default:
        return SpriteBlendAlpha;
    }
}

} // namespace

// An opaque, unblended frame outside a bush uses plain copy, the one case that needs no mixing. In
// a bush the parameter drops to a third, so opacity 255 gives alpha at 85; the upper part's blend
// is built separately in Draw.
SpriteBlend ChooseSpriteBlend(int blendMode, int opacity, bool bush) {
    const int k = bush ? 3 : 1;
    SpriteBlend blend{BlendIdOfMode(blendMode), opacity / k};
    if (blend.Id == SpriteBlendAlpha && opacity == 255 && !bush) blend = {SpriteBlendCopy, 255};
    return blend;
}

// Adds two tints per channel, each scaled by a share in thousandths. A colour byte of 100 is
// neutral, lower bytes darken and higher ones brighten. The result is inactive only when the timed
// effect has run out and the pulse has no period.
SpriteTintOffsets ComputeSpriteTint(const Game_Character& c) {
    SpriteTintOffsets tint;
    const std::int64_t period = c.ColourPulse[1];
    if (c.TimedEffectTimeLeft < 1 && period < 1) return tint;
    tint.Active = true;
    // Falls from 1000 to 0 as the time runs out. The lower bound of 1 prevents a division by zero.
    const std::int64_t timed =
        std::int64_t{c.TimedEffectTimeLeft} * 1000 / std::max(c.TimedEffectDuration, 1);
    const std::int64_t counter = c.ColourPulse[2];
    const std::int64_t divisor = std::max<std::int64_t>(period, 1);
    // Mode 0 falls from 1000 at counter 0 to 0 at one period and rises again to 1000 at two. Mode
    // 1 only falls over the period. In other modes the pulse colour follows the timed effect's
    // share.
    std::int64_t pulse = timed;
    if (c.ColourPulse[3] == 0)
        pulse = std::llabs(counter - period) * 1000 / divisor;
    else if (c.ColourPulse[3] == 1)
        pulse = (period - counter) * 1000 / divisor;
    for (int i = 0; i < 3; ++i) {
        // Shifts of 16, 8 and 0 take red from the highest of the three bytes, then green, then
        // blue.
        const int shift = 16 - 8 * i;
        const std::int64_t timedByte = (c.TimedEffectColour >> shift) & 0xFF;
        const std::int64_t pulseByte = (c.ColourPulse[0] >> shift) & 0xFF;
        // Maps the -100 to 100 scale roughly onto -255 to 255. A byte of 200 with half the time
        // left gives 100 * 500 / 1000 = 50, then 127 after truncation.
        const double t = std::trunc(static_cast<double>((timedByte - 100) * timed / 1000) * 2.55);
        tint.Offset[i] =
            static_cast<int>(std::trunc(static_cast<double>((pulseByte - 100) * pulse / 1000) * 2.55 + t));
    }
    return tint;
}

namespace {

// Every sprite in existence (main thread only).
std::vector<Game_CharacterSprite*>& LiveSprites() {
    // Created on first use, so it exists even for a sprite built during static initialisation.
    static std::vector<Game_CharacterSprite*> sprites;
    return sprites;
}

} // namespace

// The other constructors delegate here, so each sprite enters the list exactly once, however it
// was made.
Game_CharacterSprite::Game_CharacterSprite() {
    LiveSprites().push_back(this);
}

// Written out because a default copy would not register the new sprite. Assignment copies the
// fields only and leaves the list alone.
Game_CharacterSprite::Game_CharacterSprite(const Game_CharacterSprite& other) : Game_CharacterSprite() {
    *this = other;
}

Game_CharacterSprite::Game_CharacterSprite(Game_Character* character) : Game_CharacterSprite() {
    Bind(character);
}

Game_CharacterSprite::~Game_CharacterSprite() {
    auto& sprites = LiveSprites();
    // Searches from the back, where recent sprites such as the temporary in Bind are found at
    // once. The reverse iterator is stepped once before base() because base() points one past the
    // element found.
    const auto found = std::find(sprites.rbegin(), sprites.rend(), this);
    if (found != sprites.rend()) sprites.erase(std::next(found).base());
}

Game_CharacterSprite* FindCharacterSprite(const Game_Character* character) {
    // Unbound sprites hold a null character, so without this test a null argument could match one
    // of them.
    if (character == nullptr) return nullptr;
    for (Game_CharacterSprite* sprite : LiveSprites())
        if (sprite->Character == character) return sprite;
    return nullptr;
}

// Assigning a fresh sprite resets every field, including Hidden after a failed load. The temporary
// registers and unregisters itself, while this sprite keeps its place in the list. Binding null
// leaves an empty sprite that draws nothing.
void Game_CharacterSprite::Bind(Game_Character* character) {
    *this = Game_CharacterSprite();
    Character = character;
    // The first draw loads the chip; nothing is painted while the view is being built.
    LoadChip();
}

std::int32_t Game_CharacterSprite::QueryInfo(std::int32_t kind) const {
    // Tile number 0 is a valid graphic; only negative numbers mean a chip file.
    const bool tile = TileGraphic >= 0;
    switch (kind) {
    case 0:
        return tile ? 1 : FramesPerRow;
    case 1:
        return tile ? 1 : 4;
    case 2:
        return Frame;
    default:
        return -1;
    }
}

// Runs at every Draw, so it must stay cheap when nothing changed: a few comparisons and no
// loading. A failed chip load ends it before the shadow and overlays, which depend on the chip's
// values.
void Game_CharacterSprite::LoadChip() {
    Game_Character* c = Character;
    if (c == nullptr) return;
    const bool tilesetChanged = g_CurrentMap.ChipReload != 0;
    bool chipReloaded = false;
    if (tilesetChanged || c->TileGraphic != TileGraphic || c->GraphicFile != GraphicFile ||
        c->ChipVariant != Layout) {
        chipReloaded = c->TileGraphic < 0;
        if (!LoadChipImage(tilesetChanged)) return;
    }
    // The second condition catches a shadow number that changed while the chip stayed the same.
    if (chipReloaded || (c->AppliedShadowNumber != c->ShadowNumber() && !c->GraphicFile.empty()))
        LoadShadow();
    // Overlays follow the character's flag instead of a comparison here; LoadOverlays clears it.
    if (c->OverlaysChanged) LoadOverlays(tilesetChanged);
}

// Handles four cases: a tile of the tileset, no graphic, a single image (layout -1) and a sheet
// with four rows. False means the sheet failed to load and the sprite is now hidden.
bool Game_CharacterSprite::LoadChipImage(bool) {
    Game_Character* c = Character;
    const std::int32_t chip = g_ChipSize;
    // The loaded graphic is recorded first, so that a file that fails is not tried every frame.
    TileGraphic = c->TileGraphic;
    GraphicFile = c->GraphicFile;
    if (c->TileGraphic >= 0) {
        const std::string& tileset = g_CurrentMap.TilesetBaseImage;
        LoadImageGrid(1, tileset, chip, chip);
        ChipGrid = g_ImageGridRegistry.Find(tileset);
        // One is added because entry 0 of the grid is the whole tileset: tile 0 is entry 1.
        Frame = c->TileGraphic + 1;
        CellWidth = CellHeight = chip;
        HalfWidth = chip / 2;
        Height = chip;
        // DrawBushPart needs the tileset's row length to find the tile's column and row: tile 10
        // is frame 11, at column 2 of row 1.
        FramesPerRow = 8;
        Layout = c->ChipVariant;
    } else {
        const std::int32_t s = CharacterPatternCount();
        const bool eight = c->EightDirectionChip != 0;
        FramesPerRow = 2 * s;
        if (c->GraphicFile.empty()) {
            Layout = c->ChipVariant;
            // Draw stops at a chip grid of -1, which makes a character without a graphic
            // invisible.
            ChipGrid = -1;
            ShadowGrid = -1;
        } else {
            Layout = c->ChipVariant;
            if (Layout == 1)
                FramesPerRow = 2 * s + 2;
            else if (Layout == 2)
                FramesPerRow = 4 * s;
            // The counts so far cover cardinal and diagonal halves of a row; a four-direction
            // sheet has only the first. With 3 patterns, layouts 0, 1 and 2 have 6, 8 and 12
            // frames per row with eight directions, and 3, 4 and 6 with four.
            if (!eight) FramesPerRow /= 2;
            int width = 0, height = 0;
            if (Layout == -1) {
                FramesPerRow = 1;
                LoadImageGrid(0, c->GraphicFile, 1, 1);
                ChipGrid = g_ImageGridRegistry.Find(c->GraphicFile);
                VaVor::MeasureGraph(g_ImageGridRegistry.GraphAt(ChipGrid, 0), &width, &height);
                CellWidth = width;
                CellHeight = height;
            } else {
                if (!LoadImageGrid(0, c->GraphicFile, FramesPerRow, 4)) {
                    Hidden = 1;
                    return false;
                }
                ChipGrid = g_ImageGridRegistry.Find(c->GraphicFile);
                VaVor::MeasureGraph(g_ImageGridRegistry.GraphAt(ChipGrid, 0), &width, &height);
                // The size comes from the whole image: a 192 x 192 sheet with 6 frames per row has
                // cells of 32 x 48.
                CellWidth = width / FramesPerRow;
                CellHeight = height / 4;
            }
            HalfWidth = CellWidth / 2;
            Height = CellHeight;
        }
    }
    c->FrameWidth = CellWidth;
    c->FrameHeight = CellHeight;
    return true;
}

void Game_CharacterSprite::LoadShadow() {
    Game_Character* c = Character;
    const std::int32_t number = c->ShadowNumber();
    // Recorded before the early returns, so that a character without a shadow does not come back
    // here at every draw.
    c->AppliedShadowNumber = static_cast<std::int16_t>(number);
    // Shadow sheets have no layout variants; their rows hold just the patterns, doubled for
    // diagonals.
    ShadowFramesPerRow = 2 * CharacterPatternCount();
    if (!c->EightDirectionChip) ShadowFramesPerRow /= 2;
    ShadowGrid = -1;
    if (number == NoShadowNumber || !ShadowsOn()) return;
    const std::string file = g_SystemDatabase.ReadDbString(ShadowImageType, number, 0);
    if (file.empty()) return;
    LoadImageGrid(0, file, ShadowFramesPerRow, 4);
    ShadowGrid = g_ImageGridRegistry.Find(file);
    int width = 0, height = 0;
    VaVor::MeasureGraph(g_ImageGridRegistry.GraphAt(ShadowGrid, 0), &width, &height);
    ShadowHalfWidth = width / ShadowFramesPerRow / 2;
    ShadowHeight = height / 4;
}

// Loads the overlays whose names changed, or all of them after a tileset change or a change in
// their number. The lists run in parallel, and a grid of -1 marks an entry that is not drawn.
bool Game_CharacterSprite::LoadOverlays(bool tilesetChanged) {
    Game_Character* c = Character;
    const std::size_t count = c->OverlayFiles.size();
    const bool all = Layout != c->ChipVariant || tilesetChanged || count != OverlayFiles.size();
    OverlayGrids.resize(count, -1);
    OverlayFiles.resize(count);
    OverlayHalfWidths.resize(count, 0);
    OverlayHeights.resize(count, 0);
    OverlayCellWidths.resize(count, 0);
    OverlayCellHeights.resize(count, 0);
    int baseWidth = CellWidth * FramesPerRow, baseHeight = CellHeight * 4;
    // A single image is compared by its measured size, since it has no four rows to multiply.
    if (Layout == -1) VaVor::MeasureGraph(g_ImageGridRegistry.GraphAt(ChipGrid, 0), &baseWidth, &baseHeight);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = c->OverlayFiles[i];
        if (!all && name == OverlayFiles[i]) continue;
        OverlayFiles[i] = name;
        OverlayGrids[i] = -1;
        if (name.empty()) continue;
        int width = 0, height = 0;
        if (Layout == -1) {
            LoadImageGrid(0, name, 1, 1);
            const std::int32_t grid = g_ImageGridRegistry.Find(name);
            // A missing single-image overlay is just left out, whereas a failed sheet overlay
            // below hides the whole sprite.
            if (grid == -1) continue;
            VaVor::MeasureGraph(g_ImageGridRegistry.GraphAt(grid, 0), &width, &height);
            OverlayGrids[i] = grid;
            OverlayHalfWidths[i] = width / 2;
            OverlayHeights[i] = OverlayCellHeights[i] = height;
            OverlayCellWidths[i] = width;
        } else {
            if (!LoadImageGrid(0, name, FramesPerRow, 4)) {
                // Hidden until bound again; the file is not tried again every frame.
                Hidden = 1;
                c->OverlaysChanged = 0;
                return false;
            }
            const std::int32_t grid = g_ImageGridRegistry.Find(name);
            VaVor::MeasureGraph(g_ImageGridRegistry.GraphAt(grid, 0), &width, &height);
            OverlayGrids[i] = grid;
            OverlayCellWidths[i] = width / FramesPerRow;
            OverlayCellHeights[i] = height / 4;
            OverlayHalfWidths[i] = OverlayCellWidths[i] / 2;
            OverlayHeights[i] = OverlayCellHeights[i];
        }
        if (width != baseWidth || height != baseHeight) {
            // Drawn with the chip's frames, an overlay of another size would show the wrong parts
            // of its image: it is reported and dropped.
            ReportEngineError(
                0,
                FormatText(
                    TranslateUiText(
                        u"重ねキャラチップのサイズがベースと異なります！ > 横%d 縦%d (ベース %d x %d)"),
                    width, height, baseWidth, baseHeight),
                name, FormatEventLocation());
            // The name is cleared in the character as well. Otherwise it would differ from the
            // sprite's copy at the next reload, and the error would be reported again.
            c->OverlayFiles[i].clear();
            OverlayFiles[i].clear();
            OverlayGrids[i] = -1;
        }
    }
    c->OverlaysChanged = 0;
    return true;
}

// Turns direction and pattern into an entry number counted from 1. Rows go down, left, right, up;
// on eight-direction sheets the right half of each row holds a diagonal. Layout 1 puts one
// standing frame before the patterns, and layout 2 puts a standing set before a moving set.
void Game_CharacterSprite::ComputeFrame(bool animating) {
    const Game_Character& c = *Character;
    if (TileGraphic >= 0) {
        Frame = TileGraphic + 1;
        return;
    }
    if (Layout == -1) {
        Frame = 1;
        return;
    }
    const std::int32_t d = c.Direction, p = c.Pattern, f = FramesPerRow, sf = ShadowFramesPerRow;
    const std::int32_t s = CharacterPatternCount();
    const bool eight = c.EightDirectionChip != 0;
    if (!eight || d % 2 == 0) {
        // Directions 2, 4, 6 and 8 give rows 0 to 3: direction 6 with 6 frames per row and pattern
        // 1 is frame 14. On a four-direction sheet diagonals also come here, and the division puts
        // 1 and 3 on row 0, 7 on row 2 and 9 on row 3.
        const std::int32_t r = (d - 2) / 2;
        if (Layout == 1)
            Frame = r * f + (animating ? p + 2 : 1);
        else if (Layout == 2)
            Frame = r * f + (animating ? (eight ? s : f / 2) : 0) + p + 1;
        else
            Frame = r * f + p + 1;
        ShadowFrame = r * sf + p + 1;
    } else {
        // Directions 1, 3, 7 and 9 give rows 0 to 3. Direction 7 with 6 frames per row and pattern
        // 0 is 2 * 6 + 3 + 1 = 16.
        const std::int32_t q = d < 5 ? (d - 1) / 2 : (d - 3) / 2;
        if (Layout == 1)
            Frame = q * f + f / 2 + (animating ? p + 2 : 1);
        else if (Layout == 2)
            Frame = q * f + f / 2 + (animating ? f / 4 : 0) + p + 1;
        else
            Frame = q * f + f / 2 + p + 1;
        ShadowFrame = q * sf + sf / 2 + p + 1;
    }
    // An override outside the grid is ignored. The shadow keeps the frame of the direction, and
    // tiles and single images have already returned above.
    const std::int32_t n = c.EffectValues[0];
    if (n > 0 && n < g_ImageGridRegistry.EntryCount(ChipGrid)) Frame = n;
}

// Early returns leave the tint and blend mode untouched. After painting, the tint is the screen
// tone's, or the same white or darkened value, but the blend mode remains that of the last pass.
void Game_CharacterSprite::Draw() {
    Game_Character* c = Character;
    if (c == nullptr) return;
    LoadChip();
    if (Hidden || ChipGrid == -1) return;
    // Set for each sprite before it paints, so that the previous character's flag does not carry
    // over.
    SetMaskEnabled(c->EffectFlag);
    ComputeFrame(c->IsMovingOrJustMoved() || c->EffectValues[1] == 1);
    if (Frame < 0 || Frame >= g_ImageGridRegistry.EntryCount(ChipGrid)) return;

    const Game_MapState& map = g_CurrentMap;
    ScreenX = c->ScreenX(true) + map.ShakeOffsetX;
    ScreenY = c->ScreenY(true) + map.ShakeOffsetY;
    GroundY = c->ScreenBaseY() + map.ShakeOffsetY;
    DrawPriority = c->DrawPriority();
    BlendMode = c->BlendMode;
    // With a soft mode flag of 1 the cap is 254, which keeps ChooseSpriteBlend on alpha instead of
    // copy unless the tween raises the value.
    Opacity = std::min<std::int32_t>(c->Opacity, 255 - g_GameIniSettings.SoftModeFlag) + c->TweenValue();
    if (Opacity <= 0) return;
    // A character that jumps or is raised above the ground is drawn whole, even over a bush cell.
    const bool bush = map.BushUnder(c->CellX, c->CellY) && c->JumpTimeLeft == 0 && c->HeightOffset <= 0;
    const SpriteBlend blend = ChooseSpriteBlend(BlendMode, Opacity, bush);

    SpritePlacement at{};
    at.Chip = g_ChipSize;
    at.Scale = std::max(1, g_WindowScale);
    at.Zoom = MapViewZoom();
    const std::int64_t zoom = at.Zoom, cx = MapViewCentreX(), cy = MapViewCentreY();
    auto zoomed = [zoom](std::int64_t v, std::int64_t centre) {
        // Moves a point away from the view centre: at zoom 200 with centre 160, 200 becomes 240.
        // At zoom 100 it is unchanged.
        return static_cast<std::int32_t>(v + (v - centre) * (zoom - 100) / 100);
    };
    std::int32_t zx = zoomed(ScreenX, cx), zy = zoomed(ScreenY, cy), zground = zoomed(GroundY, cy);
    const std::int32_t cellW = static_cast<std::int32_t>(CellWidth * zoom / 100);
    const std::int32_t cellH = static_cast<std::int32_t>(CellHeight * zoom / 100);
    const std::int32_t w = g_ScreenWidth / at.Scale, h = g_ScreenHeight / at.Scale;
    // Skips sprites out of view, with a margin of one tile at the sides and bottom. The top is
    // tested by the ground position with four tiles to spare: with 32-pixel tiles, ground at -128
    // still draws and -129 does not.
    if (!(-at.Chip <= zx + cellW && zx - cellW <= w + at.Chip && -4 * at.Chip <= zground &&
          zy - cellH <= h + at.Chip))
        return;
    // Added after the zoom and the visibility test, so the offset itself is not zoomed.
    const std::int32_t offsetY = g_SystemState.CharacterOffsetY;
    zy += offsetY;
    zground += offsetY;
    at.X = ScreenX;
    at.Y = ScreenY + offsetY;
    at.Zx = zx;
    at.Zy = zy;

    int toneTint[3];
    ToneTint(toneTint);

    // The shadow, under the chip, without tint; it shrinks and flattens as the character rises.
    if (ShadowGrid != -1 && ShadowsOn()) {
        const std::int32_t entries = g_ImageGridRegistry.EntryCount(ShadowGrid);
        // Entry 0 is the whole image, so a drawable shadow needs at least two entries. This also
        // keeps the clamp's upper bound from falling below its lower one.
        if (entries > 1) {
            ShadowFrame = std::clamp(ShadowFrame, 1, entries - 1);
            const std::int32_t sw = static_cast<std::int32_t>(ShadowHalfWidth * zoom / 100);
            const std::int32_t sh = static_cast<std::int32_t>(ShadowHeight * zoom / 100);
            const std::int32_t raise = std::max(0, c->HeightOffset);
            // With a shadow half width of 16, a height of 16 gives a = 2 and b = 4, so the shadow
            // is 24 wide instead of 32. The limit on b keeps about a fifth of the width at any
            // height.
            const std::int32_t a = std::min(sw / 2, raise / 8), b = std::min(sw * 4 / 5, raise / 4);
            VaVor::SetDrawTint(255, 255, 255);
            VaVor::ChooseBlendMode(blend.Id, blend.Param);
            VaVor::PaintGraphStretched(at.Scaled(zx - sw + b), at.Scaled(zground - sh + a),
                                       at.Scaled(zx + sw - b), at.Scaled(zground - a),
                                       g_ImageGridRegistry.GraphAt(ShadowGrid, ShadowFrame), 1);
        }
    }

    std::vector<SpriteImage> images;
    // The chip goes first because the images are painted in list order, with overlays on top.
    images.push_back({ChipGrid, HalfWidth, Height, CellWidth, CellHeight});
    for (std::size_t i = 0; i < OverlayGrids.size(); ++i)
        if (OverlayGrids[i] != -1)
            images.push_back({OverlayGrids[i], OverlayHalfWidths[i], OverlayHeights[i], OverlayCellWidths[i],
                              OverlayCellHeights[i]});

    const SpriteTintOffsets tint = ComputeSpriteTint(*c);
    // An active tint replaces the screen tone for this sprite. Offsets of 60, -40 and 0 paint this
    // pass with 255, 215, 255 and the additive pass with 60, 0, 0.
    if (tint.Active)
        VaVor::SetDrawTint(std::clamp(255 + std::min(tint.Offset[0], 0), 0, 255),
                           std::clamp(255 + std::min(tint.Offset[1], 0), 0, 255),
                           std::clamp(255 + std::min(tint.Offset[2], 0), 0, 255));
    else
        VaVor::SetDrawTint(toneTint[0], toneTint[1], toneTint[2]);
    // The upper part in a bush keeps the full opacity; the blend from ChooseSpriteBlend is already
    // reduced to a third there and serves the lower part.
    const SpriteBlend upper{BlendIdOfMode(BlendMode), Opacity};
    DrawFramePass(images, Frame, FramesPerRow, bush, blend, blend, upper, at);

    if (tint.Active) {
        // The positive offsets are added in a second pass over the same frame.
        VaVor::SetDrawTint(std::clamp(tint.Offset[0], 0, 255), std::clamp(tint.Offset[1], 0, 255),
                           std::clamp(tint.Offset[2], 0, 255));
        DrawFramePass(images, Frame, FramesPerRow, bush, {SpriteBlendAdd, 255}, {SpriteBlendAdd, Opacity / 3},
                      {SpriteBlendAdd, Opacity}, at);
        // The tint of the screen tone comes back for whatever is drawn next, also when the tone
        // has no darkening channel (then white).
        VaVor::SetDrawTint(toneTint[0], toneTint[1], toneTint[2]);
    }
}
