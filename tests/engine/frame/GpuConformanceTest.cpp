// The GPU conformance test. A small game of our own, built at test time with images the test draws,
// shows one drawing feature per screen box (every picture blend kind at two opacities, rotations,
// zooms, tints, image filters on opaque images and on images with partial alpha, string, window,
// tiled-window and shape pictures) and then runs the screen effects one after another (tone, map
// and screen filters, a flash, a plain fade, a transition through an image, mask screens, pictures of
// screen captures, a message window), and last edged text (string pictures and a message window with
// outlined characters). The same game runs on the software renderer, on the Direct3D 11
// back end over OpenGL, on the Direct3D 9 back end over OpenGL, and once more on Direct3D 9 with its
// device lost at chosen moments (before and after the image filters are applied, during the
// transition, with masks, after screen captures). One run writes the frames of all its moments
// (ZOLK_SCREENSHOT_FRAMES). Every feature is a row of one table with its box and moment, compared
// with the software frame (the run with losses with the run without). Each row prints its share of
// passing pixels on each back end, so that the figures can be quoted, and asserts it. Pages of turned
// and free-corner pictures, zoomed text and squeezed window pictures come before the features in the
// same game (and the turned pictures once more in a game of older games' drawing); games of pictures
// at absurd values follow. All are held to software the same way.
#include "../../Library/Main/VaGraphicsTestSupport.h"
#include "gamejson/GameJson.h"
#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include "tests/engine/world/GameRunSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#if defined(ZOLK_PLAYER)
namespace {
// Names of their own: the files of a folder are compiled together.
namespace Conformance {

namespace fs = std::filesystem;
using GameJson::Json;
using VaGraphicsTest::Picture;

// ---- The images the game shows ----

using PixelRule = std::function<std::uint32_t(int, int)>; // 0xAARRGGBB of (x, y)

int Clamp255(int v) {
    return std::clamp(v, 0, 255);
}
std::uint32_t Argb(int a, int r, int g, int b) {
    return static_cast<std::uint32_t>(Clamp255(a)) << 24 | static_cast<std::uint32_t>(Clamp255(r)) << 16 |
           static_cast<std::uint32_t>(Clamp255(g)) << 8 | static_cast<std::uint32_t>(Clamp255(b));
}

// A 1-pixel black and white checker of n x n, its border coloured by side (top red, bottom green, left
// blue, right yellow) so that a flipped or shifted edge shows.
PixelRule Checker(int n) {
    return [n](int x, int y) {
        if (y == 0) return 0xFFFF0000u;
        if (y == n - 1) return 0xFF00FF00u;
        if (x == 0) return 0xFF0000FFu;
        if (x == n - 1) return 0xFFFFFF00u;
        return (x + y) % 2 != 0 ? 0xFFFFFFFFu : 0xFF000000u;
    };
}

// 48 x 48 of colour gradients with partial alpha: opaque at the centre, every level from 254 down to
// 0 towards the corners.
std::uint32_t AlphaImage(int x, int y) {
    const int distance = std::abs(x - 24) + std::abs(y - 24);
    return Argb(300 - 9 * distance, x * 5, y * 5, 255 - 2 * (x + y));
}

// 48 x 48 opaque: gradients with a dark grid line every sixth pixel.
std::uint32_t OpaqueImage(int x, int y) {
    if (x % 6 == 0 || y % 6 == 0) return Argb(255, 40, 20, 60);
    return Argb(255, x * 5, 128 + y * 2, ((x ^ y) * 5) & 255);
}

// A 3 x 3 window image of 48 x 48 (parts of 16 x 16): each part its own colour, with gradients across
// and down so that a part drawn at another place or tiled from another start shows.
std::uint32_t WindowImage(int x, int y) {
    static const std::array<std::uint32_t, 9> base = {0x802020, 0x208020, 0x202080, 0x808020, 0x406060,
                                                      0x802080, 0x208080, 0x604020, 0x404040};
    const std::uint32_t c = base[static_cast<std::size_t>(y / 16 * 3 + x / 16)];
    return Argb(255, static_cast<int>(c >> 16 & 255) + (x % 16) * 8,
                static_cast<int>(c >> 8 & 255) + (y % 16) * 8,
                static_cast<int>(c & 255) + ((x + y) % 4) * 30);
}

// The transition pattern (grey, 640 x 480): a diagonal ramp over blocks of 16 that alternate by half the
// range, so that the old screen dissolves in a real pattern, not as one cross-fade.
std::uint32_t TransitionImage(int x, int y) {
    const int v = (x + y) * 127 / 1118 + ((x / 16 + y / 16) % 2 != 0 ? 128 : 0);
    return Argb(255, v, v, v);
}

// The backdrop (640 x 480, opaque) that a fade and the transition start from: ramps across and down over
// blocks of 8 in two blues.
std::uint32_t BackdropImage(int x, int y) {
    return Argb(255, x * 255 / 639, y * 255 / 479, (x / 8 + y / 8) % 2 != 0 ? 200 : 60);
}

// The mask (blue 255: masked): vertical stripes of 32 and a square hole.
std::uint32_t MaskImage(int x, int y) {
    const bool hole = x >= 400 && x < 520 && y >= 120 && y < 240;
    return (x / 32) % 2 == 0 && !hole ? 0xFFFFFFFFu : 0xFF000000u;
}

// The tileset: 8 tiles of 32 x 32, each its own colour with gradients and a dot every 8 pixels.
std::uint32_t TileImage(int x, int y) {
    static const std::array<std::uint32_t, 8> base = {0x305070, 0x706030, 0x407040, 0x604060,
                                                      0x507080, 0x805040, 0x606060, 0x384858};
    if (x % 8 == 3 && y % 8 == 3) return 0xFFF0F0F0u;
    const std::uint32_t c = base[static_cast<std::size_t>(x / 32)];
    return Argb(255, static_cast<int>(c >> 16 & 255) + (x % 32) * 3,
                static_cast<int>(c >> 8 & 255) + (y % 32) * 3,
                static_cast<int>(c & 255) + ((x + y) % 32) * 2);
}

struct ImageFile {
    const char* Name; // below the data folder
    int Width, Height;
    PixelRule Pixels;
};
const std::vector<ImageFile>& GameImages() {
    static const std::vector<ImageFile> images = {{"Picture/checker16.png", 16, 16, Checker(16)},
                                                  {"Picture/checker32.png", 32, 32, Checker(32)},
                                                  {"Picture/checker40.png", 40, 40, Checker(40)},
                                                  {"Picture/alpha.png", 48, 48, AlphaImage},
                                                  {"Picture/opaque.png", 48, 48, OpaqueImage},
                                                  {"Picture/frame.png", 48, 48, WindowImage},
                                                  {"Picture/transition.png", 640, 480, TransitionImage},
                                                  {"Picture/backdrop.png", 640, 480, BackdropImage},
                                                  {"Picture/mask.png", 640, 480, MaskImage},
                                                  {"MapChip/tiles.png", 256, 32, TileImage}};
    return images;
}

// ---- What is compared ----

struct Box {
    int X, Y, Width, Height;
};
constexpr Box Screen{0, 0, 640, 480};
// Cell (column, row) of the grid of 80 x 80 boxes of the picture page.
constexpr Box Cell(int column, int row) {
    return {column * 80, row * 80, 80, 80};
}

// The moments whose frames are written, in the order they come.
enum Moment {
    Background, // the map alone
    Pictures,   // the picture page, its image filters applied
    Tone,       // a screen tone over the map and a few plain pictures
    MapHsb,     // map filters
    MapBlur,
    ScreenHsb, // screen filters
    ScreenBlur,
    Flash,       // halfway through a flash
    Fade,        // halfway through a plain fade
    Transition1, // a quarter, a half and three quarters through a transition through an image
    Transition2,
    Transition3,
    Masks,    // a mask screen over the map and over pictures that use it
    Captures, // the screen and the map taken into pictures, seen after a loss
    Windows,  // window and tiled-window pictures, with a message window
    // Edged text: string pictures and a message window drawn with outlined characters (after a key
    // has closed the message of the windows page).
    EdgedText,
    MomentCount
};

// The back ends a row is measured on (the runs with a loss are compared with the run without one).
enum Column { Direct3D11, Direct3D9, Direct3D9Lost, ColumnCount };
constexpr const char* ColumnNames[ColumnCount] = {"Direct3D 11", "Direct3D 9", "Direct3D 9 lost"};

// How a box is compared: Pixels: every channel within 2. Text: white text whose glyphs the GPU takes
// from a cache of finer grey levels, so that its anti-aliased pixels lie nearer the text's white by at
// most 24 levels (a tenth of the range); a pixel passes when every channel of the GPU's lies from 2
// below the software's to 2 + 24 above it. EdgedText: text with outlined characters (below).
enum class Rule { Pixels, Text, EdgedText };

// How a picture of the picture page is shown (command 150): show kind 0 image, 2 string, 3 window or
// shape; the window's size; blend kind, opacity, zoom, angle in tenths of a degree; the colour
// argument (percentages packed as red × 65536 + green × 256 + blue) and the tiled flag; an image
// filter applied by the effect command (its effect kind, p1, p2, p3 and frames; kind 0: none).
constexpr int NeutralColour = 100 * 65536 + 100 * 256 + 100;
struct Look {
    int Kind = 0;
    const char* Source = "";
    int Width = 1, Height = 1;
    int Blend = 0, Opacity = 255, Zoom = 100, Angle = 0;
    int ZoomY = 0; // a zoom of its own for y (zoom mode 3); 0: the zoom for both
    // Free corners: top-left, top-right, bottom-left and bottom-right as x, y from the box's centre.
    std::optional<std::array<int, 8>> Corners{};
    int Colour = NeutralColour;
    bool Tiled = false;
    std::array<int, 5> Filter{};
};
constexpr int Rgb(int r, int g, int b) {
    return r * 65536 + g * 256 + b;
}

struct Row {
    std::string Name;
    int When; // the moment whose frame shows it
    Box Area;
    Rule Compare = Rule::Pixels;
    std::optional<Look> Shows{};  // the picture shown, centred in the box (picture page and windows page)
    std::uint32_t EdgeColour = 0; // edged text: the colour of its outline (0xRRGGBB)
};

Look Image(const char* source) {
    Look look;
    look.Source = source;
    return look;
}
Look Blended(int blend, int opacity) {
    Look look = Image("Picture/alpha.png");
    look.Blend = blend;
    look.Opacity = opacity;
    return look;
}
Look Turned(int angle) {
    Look look = Image("Picture/checker40.png");
    look.Angle = angle;
    return look;
}
Look Zoomed(const char* source, int zoom) {
    Look look = Image(source);
    look.Zoom = zoom;
    return look;
}
Look Tinted(const char* source, int colour) {
    Look look = Image(source);
    look.Colour = colour;
    return look;
}
Look Filtered(const char* source, std::array<int, 5> filter) {
    Look look = Image(source);
    look.Filter = filter;
    return look;
}
Look StringPicture(const char* text, int angle) {
    Look look;
    look.Kind = 2;
    look.Source = text;
    look.Angle = angle;
    return look;
}
Look Shape(const char* source, int width, int height, int colour, int blend = 0) {
    Look look;
    look.Kind = 3;
    look.Source = source;
    look.Width = width;
    look.Height = height;
    look.Colour = colour;
    look.Blend = blend;
    return look;
}
Look Window(bool tiled) {
    Look look = Shape("Picture/frame.png", 200, 100, NeutralColour);
    look.Tiled = tiled;
    return look;
}

// The text colours of the game (system database type 12, 0xRRGGBB): the text's white and an edge colour
// (row 1).
constexpr std::uint32_t TextWhite = 0xFFFFFF, EdgeColour = 0x1E2896;
constexpr std::array<std::uint32_t, 2> TextColours = {TextWhite, EdgeColour};

// The image filters of the effect command: hue, saturation, brightness; gaussian blur; invert; level.
constexpr std::array<int, 5> Hsb{21, 90, 40, -15, 0}, Gauss{23, 6, 0, 0, 0}, Invert{24, 0, 0, 0, 0},
    Level{26, 40, 210, 20, 235};

const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = {
        // Every blend kind (alpha, add, subtract, multiply, alpha of the inverted source) on an image
        // with partial alpha, opaque and at half opacity.
        {"blend alpha 255", Pictures, Cell(0, 0), Rule::Pixels, Blended(0, 255)},
        {"blend add 255", Pictures, Cell(1, 0), Rule::Pixels, Blended(1, 255)},
        {"blend subtract 255", Pictures, Cell(2, 0), Rule::Pixels, Blended(2, 255)},
        {"blend multiply 255", Pictures, Cell(3, 0), Rule::Pixels, Blended(3, 255)},
        {"blend inverted 255", Pictures, Cell(4, 0), Rule::Pixels, Blended(4, 255)},
        {"blend alpha 128", Pictures, Cell(0, 1), Rule::Pixels, Blended(0, 128)},
        {"blend add 128", Pictures, Cell(1, 1), Rule::Pixels, Blended(1, 128)},
        {"blend subtract 128", Pictures, Cell(2, 1), Rule::Pixels, Blended(2, 128)},
        {"blend multiply 128", Pictures, Cell(3, 1), Rule::Pixels, Blended(3, 128)},
        {"blend inverted 128", Pictures, Cell(4, 1), Rule::Pixels, Blended(4, 128)},
        // Tints: channels below 100 % darken in the first pass, above it add in a second one; on the
        // image with partial alpha and on the opaque one.
        {"tint 50/100/150 alpha", Pictures, Cell(5, 0), Rule::Pixels,
         Tinted("Picture/alpha.png", Rgb(50, 100, 150))},
        // A raised channel on partial alpha is drawn in two passes, each weighing the texel's alpha as
        // software does, so that their sum stays within 2.
        {"tint 200/60/100 alpha", Pictures, Cell(6, 0), Rule::Pixels,
         Tinted("Picture/alpha.png", Rgb(200, 60, 100))},
        {"tint 150/150/150 alpha", Pictures, Cell(7, 0), Rule::Pixels,
         Tinted("Picture/alpha.png", Rgb(150, 150, 150))},
        {"tint 0/200/50 alpha", Pictures, Cell(5, 1), Rule::Pixels,
         Tinted("Picture/alpha.png", Rgb(0, 200, 50))},
        {"tint 50/100/150 opaque", Pictures, Cell(0, 5), Rule::Pixels,
         Tinted("Picture/opaque.png", Rgb(50, 100, 150))},
        {"tint 200/60/100 opaque", Pictures, Cell(1, 5), Rule::Pixels,
         Tinted("Picture/opaque.png", Rgb(200, 60, 100))},
        {"tint 150/150/150 opaque", Pictures, Cell(2, 5), Rule::Pixels,
         Tinted("Picture/opaque.png", Rgb(150, 150, 150))},
        {"tint 0/200/50 opaque", Pictures, Cell(3, 5), Rule::Pixels,
         Tinted("Picture/opaque.png", Rgb(0, 200, 50))},
        // Shapes take their colour from the tint.
        {"shape square", Pictures, Cell(6, 1), Rule::Pixels, Shape("<SQUARE>", 50, 40, Rgb(150, 60, 20))},
        {"shape circle", Pictures, Cell(7, 1), Rule::Pixels, Shape("<CIRCLE>", 60, 44, Rgb(40, 160, 90))},
        // Rotations and zooms of 1-pixel checkers: every pixel takes the software renderer's texel (at 50 %
        // every pixel's texel coordinate lies on a texel edge).
        {"rotation 20", Pictures, Cell(0, 2), Rule::Pixels, Turned(200)},
        {"rotation 45", Pictures, Cell(1, 2), Rule::Pixels, Turned(450)},
        {"rotation 90", Pictures, Cell(2, 2), Rule::Pixels, Turned(900)},
        {"rotation 120", Pictures, Cell(3, 2), Rule::Pixels, Turned(1200)},
        {"zoom 50", Pictures, Cell(4, 2), Rule::Pixels, Zoomed("Picture/checker32.png", 50)},
        {"zoom 120", Pictures, Cell(5, 2), Rule::Pixels, Zoomed("Picture/checker32.png", 120)},
        {"zoom 150", Pictures, Cell(6, 2), Rule::Pixels, Zoomed("Picture/checker32.png", 150)},
        {"zoom 200", Pictures, Cell(7, 2), Rule::Pixels, Zoomed("Picture/checker32.png", 200)},
        {"zoom 400", Pictures, Cell(0, 3), Rule::Pixels, Zoomed("Picture/checker16.png", 400)},
        // String pictures, plain and turned.
        {"string", Pictures, Cell(1, 3), Rule::Text, StringPicture("\\f[28]Ag8", 0)},
        {"string rotated 30", Pictures, Cell(2, 3), Rule::Text, StringPicture("\\f[28]Ag8", 300)},
        // The edges of an additive triangle.
        {"shape additive triangle", Pictures, Cell(3, 3), Rule::Pixels,
         Shape("<TRI-UP>", 60, 50, Rgb(180, 120, 60), 1)},
        {"shape frame square", Pictures, Cell(4, 3), Rule::Pixels,
         Shape("<SQUARE>FRAME", 56, 40, Rgb(200, 200, 60))},
        {"shape line", Pictures, Cell(5, 3), Rule::Pixels, Shape("<LINE>", 60, 40, Rgb(60, 200, 200))},
        {"shape gradient", Pictures, Cell(6, 3), Rule::Pixels,
         Shape("<GRADX-925-159>", 64, 40, NeutralColour)},
        {"shape frame circle", Pictures, Cell(7, 3), Rule::Pixels,
         Shape("<CIRCLE>FRAME", 60, 60, Rgb(200, 100, 200))},
        // Image filters on an opaque image and on one with partial alpha, kept after a device loss.
        {"filter HSB opaque", Pictures, Cell(0, 4), Rule::Pixels, Filtered("Picture/opaque.png", Hsb)},
        {"filter Gauss opaque", Pictures, Cell(1, 4), Rule::Pixels, Filtered("Picture/opaque.png", Gauss)},
        {"filter invert opaque", Pictures, Cell(2, 4), Rule::Pixels, Filtered("Picture/opaque.png", Invert)},
        {"filter level opaque", Pictures, Cell(3, 4), Rule::Pixels, Filtered("Picture/opaque.png", Level)},
        {"filter HSB alpha", Pictures, Cell(4, 4), Rule::Pixels, Filtered("Picture/alpha.png", Hsb)},
        {"filter Gauss alpha", Pictures, Cell(5, 4), Rule::Pixels, Filtered("Picture/alpha.png", Gauss)},
        {"filter invert alpha", Pictures, Cell(6, 4), Rule::Pixels, Filtered("Picture/alpha.png", Invert)},
        {"filter level alpha", Pictures, Cell(7, 4), Rule::Pixels, Filtered("Picture/alpha.png", Level)},
        // The map alone, and the whole screen through each screen effect.
        {"map", Background, Screen},
        {"screen tone", Tone, Screen},
        {"map filter HSB", MapHsb, Screen},
        {"map filter blur", MapBlur, Screen},
        {"screen filter HSB", ScreenHsb, Screen},
        {"screen filter blur", ScreenBlur, Screen},
        {"flash", Flash, Screen},
        {"plain fade", Fade, Screen},
        // The transition through an image, also after a loss during it.
        {"transition 1/4", Transition1, Screen},
        {"transition 1/2", Transition2, Screen},
        {"transition 3/4", Transition3, Screen},
        {"mask screen", Masks, Screen},
        // Pictures of screen captures (whose pixels were read from the device), kept after a loss: the
        // screen's capture in the left half, the map's in the right.
        {"screen capture", Captures, {0, 0, 320, 480}},
        {"map capture", Captures, {320, 0, 320, 480}},
        // Window pictures of 200 x 100 from the 3 x 3 window image, stretched (its parts stretched by
        // factors that are not whole) and tiled, and the message window's text.
        {"window picture", Windows, {10, 10, 220, 120}, Rule::Pixels, Window(false)},
        {"tiled window picture", Windows, {330, 10, 220, 120}, Rule::Pixels, Window(true)},
        {"message window", Windows, {0, 290, 640, 60}, Rule::Text},

        // ---- Edged text ----
        // String pictures with outlined characters in the edge colour of the text colours' row 1: the
        // edge of width 1, a wide edge, and the edge with a shadow of that colour turned by 30 degrees;
        // and a message window with one word edged in the default black.
        {"edged string",
         EdgedText,
         {0, 20, 160, 100},
         Rule::EdgedText,
         StringPicture("\\f[28]\\cE[1]\\EAg8", 0),
         EdgeColour},
        {"wide-edged string",
         EdgedText,
         {160, 20, 160, 100},
         Rule::EdgedText,
         StringPicture("\\f[28]\\cE[1]\\wE[3]Ag8", 0),
         EdgeColour},
        {"edged shadowed turned",
         EdgedText,
         {320, 20, 160, 100},
         Rule::EdgedText,
         StringPicture("\\f[28]\\cE[1]\\cS[1]\\sh+\\EAg8", 300),
         EdgeColour},
        {"edged message window", EdgedText, {0, 290, 640, 60}, Rule::EdgedText, std::nullopt, 0x000000},
    };
    return rows;
}

// ---- The game ----

// The event commands of the game's one auto-start common event, with the frame count their waits add
// up to, so that the moments are known in frames from its start.
class Script {
public:
    void Add(const std::vector<int>& ints, std::vector<std::string> texts = {}) {
        Json command = {{"Ints", ints}};
        if (!texts.empty()) command["Texts"] = texts;
        Commands.push_back(std::move(command));
    }
    void Wait(int frames) {
        Add({180, frames});
        Frame += frames;
    }
    // Picture command 150: shows a picture centred on (x, y).
    void Show(int number, const Look& look, int x, int y) { Place(0, number, 0, look, x, y); }
    // Operation 0 shows, 1 moves to the look within `frames`.
    void Place(int operation, int number, int frames, const Look& look, int x, int y) {
        const int flags = operation | look.Kind << 4 | look.Blend << 8 | 1 << 12 |
                          (look.ZoomY != 0 ? 3 << 20 : 0) | (look.Corners ? 1 << 26 : 0) |
                          (look.Tiled ? 1 << 27 : 0);
        std::vector<int> ints = {150, flags, number,    frames,     look.Width, look.Height, 1, look.Opacity,
                                 x,   y,     look.Zoom, look.Angle, 0,          look.Colour};
        if (look.ZoomY != 0 || look.Corners) {
            // Delay, range end and the colour channels (unread), zoom y, corners 1 to 3.
            ints.insert(ints.end(), {0, 0, 100, 100, 100, look.ZoomY != 0 ? look.ZoomY : 100});
            if (const auto& c = look.Corners) {
                ints[8] = x + (*c)[0], ints[9] = y + (*c)[1];
                for (int k = 2; k < 8; k += 2) ints.insert(ints.end(), {x + (*c)[k], y + (*c)[k + 1]});
            }
        }
        Add(ints, {look.Source});
    }
    void EraseAllPictures() { Add({150, 2 | 1 << 24, 1, 0, 0, 0, 999}); }
    // Effect command 290: target, code, frames, two numbers and three parameters.
    void Effect(int target, int code, int frames, int first, int last, int a, int b, int c,
                std::vector<std::string> texts = {}) {
        Add({290, target | code << 4, frames, first, last, a, b, c}, std::move(texts));
    }
    Json Commands = Json::array();
    int Frame = 0;
};

// The plain pictures the screen effects are seen over: opaque and unrotated, drawn alike by all.
void ShowPlainPage(Script& s, int shift) {
    s.Show(200, Image("Picture/opaque.png"), 120 + shift, 120);
    s.Show(201, Zoomed("Picture/opaque.png", 200), 320, 240 + shift);
    s.Show(202, Image("Picture/checker32.png"), 520 - shift, 360);
    s.Show(203, Blended(0, 255), 200, 380 - shift);
}

// What the game draws in a frame of its event's script is written two frames later by
// ZOLK_SCREENSHOT_FRAMES: the event's frame 0 is the player's frame 0 (the present of each frame shows
// the frame before, and the hook writes before the present), and its frame N is written as frame N + 2.
constexpr int WrittenAfter = 2;

// The frames of the game's moments and of the device losses, as the game frames of the event's
// script: its first commands run in frame 0, and the commands after a wait of w frames w frames later.
struct Timeline {
    std::array<int, MomentCount> Frames{}; // the last frame of each moment (before the next commands)
    std::vector<int> Losses;               // frames in whose first present the device is lost
    int Key = 0;                           // the frame in which the decision key is pressed
    int LastFrame = 0;
};

// The features' script, added to a script of pages (its moments' frames count on from theirs).
void GameCommands(Script& s, Timeline* timeline) {
    // A moment is the state the commands so far leave, held for `frames` frames; its last frame is
    // written. A loss comes `frames` frames after the commands so far, and as long before the next.
    const auto hold = [&](Moment moment, int frames) {
        s.Wait(frames);
        timeline->Frames[moment] = s.Frame - 1;
    };
    const auto lose = [&](int frames) {
        s.Wait(frames);
        timeline->Losses.push_back(s.Frame);
        s.Wait(frames);
    };
    hold(Background, 2);
    // The picture page: pictures numbered from 10, each centred in its box; the image filters after a
    // loss, and a loss after them.
    const std::vector<Row>& rows = Rows();
    const auto showPage = [&](Moment page, int first) {
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i].When == page && rows[i].Shows)
                s.Show(first + static_cast<int>(i), *rows[i].Shows, rows[i].Area.X + rows[i].Area.Width / 2,
                       rows[i].Area.Y + rows[i].Area.Height / 2);
    };
    showPage(Pictures, 10);
    lose(2);
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (const auto& look = rows[i].Shows; rows[i].When == Pictures && look && look->Filter[0] != 0) {
            const int n = 10 + static_cast<int>(i);
            s.Effect(0, look->Filter[0], look->Filter[4], n, n, look->Filter[1], look->Filter[2],
                     look->Filter[3]);
        }
    lose(2);
    hold(Pictures, 2);

    // The screen effects over the map and the plain pictures.
    s.EraseAllPictures();
    ShowPlainPage(s, 0);
    // Tone: red 60 %, green 130 % (screen colour command 151, percentages packed in its bytes); it is
    // reached in the second frame.
    s.Add({151, 60 | 130 << 8 | 100 << 16, 0});
    hold(Tone, 3);
    s.Add({151, 100 | 100 << 8 | 100 << 16, 0});
    // Map HSB and blur, screen HSB and blur (effect command 290, screen codes 11, 13, 16, 18), each
    // alone: code 10 turns the filters off before the next.
    const std::array<std::pair<Moment, std::array<int, 4>>, 4> filters = {{{MapHsb, {11, 60, -40, 10}},
                                                                           {MapBlur, {13, 6, 0, 0}},
                                                                           {ScreenHsb, {16, -90, 30, -10}},
                                                                           {ScreenBlur, {18, 5, 0, 0}}}};
    for (const auto& [moment, f] : filters) {
        s.Effect(2, f[0], 0, 0, 0, f[1], f[2], f[3]);
        hold(moment, 2);
        s.Effect(2, 10, 0, 0, 0, 0, 0, 0);
    }
    // A flash of 10 frames (bit 24), seen in its fifth.
    s.Add({151, 1 << 24 | 180 | 100 << 8 | 40 << 16, 10});
    hold(Flash, 5);
    s.Wait(6);
    // A plain fade of 12 frames and a transition of 16 frames through the transition image, each from
    // a screen covered by the backdrop picture to the map with the plain pictures.
    const auto transition = [&](int number, int frames) {
        s.Show(150, Image("Picture/backdrop.png"), 320, 240);
        s.Wait(2);
        s.Add({160, number, frames});
        s.Add({161});
        s.EraseAllPictures();
        ShowPlainPage(s, 40);
        s.Add({162});
    };
    transition(-1, 12);
    hold(Fade, 6);
    s.Wait(7);
    transition(0, 16);
    lose(2);
    hold(Transition1, 1);
    hold(Transition2, 4);
    hold(Transition3, 4);
    s.Wait(5);
    // Mask screens: cleared, stamped with the mask image (code 6, mode 1: or), used by the map and by
    // the pictures 200 and 201; a loss while they are in use.
    s.Effect(3, 3, 0, 0, 0, 0, 0, 0);
    s.Effect(3, 6, 0, 0, 0, 0, 0, 0, {"Data/Picture/mask.png"});
    s.Effect(3, 1, 0, 200, 201, 0, 0, 0);
    s.Effect(3, 9, 0, 0, 0, 0, 0, 0);
    lose(2);
    hold(Masks, 1);
    s.Effect(3, 0, 0, 0, 0, 0, 0, 0);
    s.Effect(3, 10, 0, 0, 0, 0, 0, 0);
    // Screen captures shown as pictures: the screen taken over the plain page, which is then erased so
    // that only the capture shows it, and the map as its first frame left it; a loss after both.
    s.EraseAllPictures();
    ShowPlainPage(s, 20);
    s.Wait(2);
    s.Show(250, Image("<SCREENSHOT>"), 0, 240);
    s.Show(251, Image("<MAP_SCREENSHOT>"), 640, 240);
    s.Wait(2);
    s.Add({150, 2 | 1 << 24, 200, 0, 0, 0, 203});
    lose(2);
    hold(Captures, 1);
    // The windows page and a message, typed out within 12 frames and then waiting for a key until the
    // run ends.
    s.EraseAllPictures();
    showPage(Windows, 300);
    s.Add({101}, {"Conformance: the message window 0123456789"});
    timeline->Frames[Windows] = s.Frame + 12;

    // ---- Edged text ----
    // A decision key closes the windows page's message once its frame is written; the event goes on a
    // frame or two later (the frames below count from there with that margin). The edged text page
    // and a message with an edged word, typed out within 12 frames and then waiting until the run ends;
    // a loss while they show (the glyph caches' textures are made again, and the message window, whose
    // skin is loaded again, types its text anew).
    timeline->Key = timeline->Frames[Windows] + WrittenAfter + 2;
    s.Frame = timeline->Key + 2;
    s.EraseAllPictures();
    showPage(EdgedText, 400);
    s.Add({101}, {"Conformance: an \\Eedged\\N word and plain ones"});
    timeline->Losses.push_back(s.Frame + 16);
    timeline->Frames[EdgedText] = s.Frame + 40;
    timeline->LastFrame = timeline->Frames[EdgedText];
}

// A game: one 20 x 15 map of the test's tiles, no player graphic, the transition image as system
// database type 11 row 0, and one common event of the given commands, started once by itself. The
// game-data version chooses how turned pictures are drawn (from 230 on, newer games' way).
Json GameDescription(Json commands, int version) {
    // Its last commands set normal variable 1, so that it starts once.
    commands.insert(commands.end() - 1, Json{{"Ints", {121, 2000001, 1, 0, 0}}});
    Json description =
        GameRunSupport::MinimalGameDescription({.Title = "Conformance",
                                                .Maps = {{.Name = "Boxes"}},
                                                .CommonEvents = {Json{{"Number", 0},
                                                                      {"Name", "Conformance"},
                                                                      {"Trigger", 33},
                                                                      {"ConditionVariable", 2000001},
                                                                      {"ConditionValue", 0},
                                                                      {"Commands", commands}}},
                                                .StartX = 0,
                                                .StartY = 0,
                                                .Messages = true});
    GameRunSupport::GameFileData(description, "BasicData/Game.dat")["Values"]["GameDataVersion"] = version;
    GameRunSupport::GameFileData(description, "BasicData/TileSetData.dat") =
        Json::parse(R"([{"Name": "Tiles", "ImageNames": ["MapChip/tiles.png"]}])");
    Json& system = GameRunSupport::GameFileData(description, "BasicData/SysDataBase.dat");
    system["Types"][11]["Rows"] = Json::parse(R"([{"Strings": ["Picture/transition.png"]}])");
    system["Defs"][11]["Name"] = "Transitions";
    Json& colours = system["Types"][12]["Rows"] = Json::array();
    for (const std::uint32_t colour : TextColours)
        colours.push_back({{"Ints",
                            {static_cast<int>(colour >> 16), static_cast<int>(colour >> 8 & 255),
                             static_cast<int>(colour & 255)}}});
    Json layers = Json::array();
    for (int layer = 0; layer < 3; ++layer) {
        Json columns = Json::array();
        for (int x = 0; x < 20; ++x) {
            Json column = Json::array();
            for (int y = 0; y < 15; ++y) column.push_back(layer == 0 ? (x + 2 * y) % 8 : 100000);
            columns.push_back(column);
        }
        layers.push_back(columns);
    }
    Json& map = GameRunSupport::GameFileData(description, "MapData/Map000.mps");
    map["TilesetNumber"] = 0;
    map["Layers"] = layers;
    return description;
}

// ---- The runs ----

// The frames a game's run writes (the last frame of each moment, in the event's frames), the frame
// after which it ends, and the frames in whose first present the device is lost in the run with
// losses.
struct Schedule {
    std::vector<int> Frames;
    int LastFrame = 0;
    std::vector<int> Losses;
    int Key = -1; // the frame in which the decision key is pressed (-1: none)
};

struct ConformanceRun {
    fs::path Folder;
    int Status = -1;
    std::string Log, Output, Errors;
    std::vector<Picture> Frames; // one per frame of the schedule
    bool Complete = false;       // every moment's frame was written
};

// Runs the player on a copy of the built game with the given environment and "Game.ini".
std::unique_ptr<ConformanceRun> RunGame(const fs::path& game, const fs::path& folder,
                                        const std::string& environment, const std::string& gameIni,
                                        const Schedule& schedule) {
    auto run = std::make_unique<ConformanceRun>();
    run->Folder = folder;
    fs::copy(game, folder, fs::copy_options::recursive);
    GameRunSupport::LinkPlayer(folder);
    if (!gameIni.empty()) std::ofstream(folder / "Game.ini", std::ios::binary) << gameIni;
    // The decision key (frames of the input script are the player's frames).
    std::string input;
    if (schedule.Key >= 0) {
        std::ofstream(folder / "input.txt") << schedule.Key << " key Z down\n"
                                            << schedule.Key + 1 << " key Z up\n";
        input = " ZOLK_INPUT_SCRIPT='" + (folder / "input.txt").string() + "'";
    }
    std::string frames;
    for (const int frame : schedule.Frames)
        frames += (frames.empty() ? "" : ",") + std::to_string(frame + WrittenAfter);
    run->Status = TestSupport::RunCommand(
        "cd '" + folder.string() + "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy ZOLK_UNPACED=1 " +
        "ZOLK_EXIT_AFTER_FRAMES=" + std::to_string(schedule.LastFrame + WrittenAfter) +
        " ZOLK_SCREENSHOT_FRAMES=" + frames + " " + environment + input + " " +
        TestSupport::TimeLimited(300) + "./zolk Test_Of_Main >output.txt 2>errors.txt");
    run->Log = TestSupport::ReadText(folder / "Log.txt");
    run->Output = TestSupport::ReadText(folder / "output.txt");
    run->Errors = TestSupport::ReadText(folder / "errors.txt");
    run->Complete = true;
    run->Frames.resize(schedule.Frames.size());
    for (std::size_t m = 0; m < schedule.Frames.size(); ++m)
        run->Complete =
            VaGraphicsTest::ReadPng(
                (folder / ("frame-" + std::to_string(schedule.Frames[m] + WrittenAfter) + ".png")).string(),
                &run->Frames[m]) &&
            run->Complete;
    return run;
}

// Whether the GPU's pixel g (0xRRGGBB) passes the rule against the software's s: the largest and
// smallest difference of a channel of g from s's within the rule's bounds.
bool PixelPasses(Rule rule, std::uint32_t g, std::uint32_t s) {
    const int low = rule == Rule::EdgedText ? -16 : -2;
    const int high = rule == Rule::EdgedText ? 16 : rule == Rule::Text ? 2 + 24 : 2;
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = static_cast<int>(g >> shift & 255) - static_cast<int>(s >> shift & 255);
        if (d < low || d > high) return false;
    }
    return true;
}
bool Passes(Rule rule, const Picture& g, const Picture& s, int x, int y) {
    return PixelPasses(rule, g.At(x, y), s.At(x, y));
}

// Edged text. The GPU's glyph cache keeps an outline otherwise than software's: at edge width 1 it
// covers the 3 x 3 square around each glyph pixel where software's covers the four direct neighbours,
// so that it reaches the diagonal pixels of the outer ring; a pixel's outline share sums the shares of
// the glyph pixels around it (each raising it by its part of what is left) where software's takes the
// largest; and body and outline keep 65 levels where software's keep 16, so that the body's share lies
// up to 0.11 above software's. Each pixel of edged text is the map's pixel m with shares a of the
// text's colour t and b of the edge colour e laid over it: m + a (t - m) + b (e - m). A pixel passes
// when every channel lies within 16 of software's; or when software drew text on it or on one of its
// eight neighbours (they differ from the map alone), both pixels are such mixes (within 16 per
// channel), and the GPU's shows no less ink (a + b at least software's) and the text colour's finer
// levels (a from software's to 0.11 above it); each bound is widened by 0.05 for the rounding of
// shares found from 8-bit pixels. Zoomed text widens the neighbours by its zoom: a glyph texel, and
// so the outline's reach beyond software's, spans that many pixels.
struct InkShares {
    double Text, Edge;
    bool Mix; // the pixel is such a mix within 16 per channel
};
InkShares SharesOf(std::uint32_t pixel, std::uint32_t map, std::uint32_t edge) {
    // Least squares for a and b, per channel c: m + a (t - m) + b (e - m) = p.
    double tt = 0.0, te = 0.0, ee = 0.0, tp = 0.0, ep = 0.0;
    std::array<double, 3> u{}, v{}, d{};
    for (int c = 0; c < 3; ++c) {
        const int shift = 16 - 8 * c;
        const double m = map >> shift & 255;
        u[c] = (TextWhite >> shift & 255) - m, v[c] = (edge >> shift & 255) - m,
        d[c] = (pixel >> shift & 255) - m;
        tt += u[c] * u[c], te += u[c] * v[c], ee += v[c] * v[c], tp += u[c] * d[c], ep += v[c] * d[c];
    }
    const double det = tt * ee - te * te;
    if (det <= 1e-3 * tt * ee) return {0.0, 0.0, false}; // the map's pixel on the line of both colours
    const double a = (tp * ee - ep * te) / det, b = (ep * tt - tp * te) / det;
    double off = 0.0;
    for (int c = 0; c < 3; ++c) off = std::max(off, std::abs(a * u[c] + b * v[c] - d[c]));
    return {a, b, off <= 16.0};
}
bool SoftwareDrewText(const Picture& s, const Picture& map, int x, int y) {
    return s.At(x, y) != map.At(x, y);
}
// The pixels across and down that one texel of a row's text spans (1 unzoomed).
std::pair<int, int> TexelSpan(const Row& row) {
    if (!row.Shows) return {1, 1};
    const int zoomY = row.Shows->ZoomY != 0 ? row.Shows->ZoomY : row.Shows->Zoom;
    return {std::max(1, (row.Shows->Zoom + 99) / 100), std::max(1, (zoomY + 99) / 100)};
}
bool PassesEdgedText(const Picture& g, const Picture& s, const Picture& map, std::uint32_t edge, int x, int y,
                     std::pair<int, int> span) {
    if (Passes(Rule::EdgedText, g, s, x, y)) return true;
    bool nearText = false;
    for (int dy = -span.second; dy <= span.second; ++dy)
        for (int dx = -span.first; dx <= span.first; ++dx)
            nearText = nearText || SoftwareDrewText(s, map, std::clamp(x + dx, 0, s.Width - 1),
                                                    std::clamp(y + dy, 0, s.Height - 1));
    if (!nearText) return false;
    const InkShares gpu = SharesOf(g.At(x, y), map.At(x, y), edge),
                    soft = SharesOf(s.At(x, y), map.At(x, y), edge);
    constexpr double Rounding = 0.05;
    return gpu.Mix && soft.Mix && gpu.Text + gpu.Edge >= soft.Text + soft.Edge - Rounding &&
           gpu.Text >= soft.Text - Rounding && gpu.Text <= soft.Text + 0.11 + Rounding;
}

// The share of the box's pixels (those for which counted(x, y) holds, when given) for which pass(x, y)
// holds.
double Share(const Box& box, const std::function<bool(int, int)>& pass,
             const std::function<bool(int, int)>& counted = nullptr) {
    int passing = 0, all = 0;
    for (int y = box.Y; y < box.Y + box.Height; ++y)
        for (int x = box.X; x < box.X + box.Width; ++x)
            if (!counted || counted(x, y)) {
                passing += pass(x, y) ? 1 : 0;
                ++all;
            }
    return all > 0 ? static_cast<double>(passing) / all : 0.0;
}

// The lines of the player's error output from the GL executor ("GL error: …", "GL: …", such as a
// program it has no template for) or from the driver (Mesa's and EGL's warnings).
std::string GlComplaints(const std::string& errors) {
    std::istringstream lines(errors);
    std::string line, found;
    while (std::getline(lines, line))
        for (const char* sign : {"GL error", "GL: ", "GL_INVALID", "Mesa", "MESA", "libEGL", "warning"})
            if (line.find(sign) != std::string::npos) {
                found += line + "\n";
                break;
            }
    return found;
}

// Whether two frames are equal within the box.
bool SameBox(const Picture& a, const Picture& b, const Box& box) {
    for (int y = box.Y; y < box.Y + box.Height; ++y) {
        const std::uint32_t* p = &a.Pixels[static_cast<std::size_t>(y) * a.Width + box.X];
        const std::uint32_t* q = &b.Pixels[static_cast<std::size_t>(y) * b.Width + box.X];
        if (std::memcmp(p, q, static_cast<std::size_t>(box.Width) * sizeof *p) == 0) continue;
        for (int x = 0; x < box.Width; ++x)
            if ((p[x] ^ q[x]) & 0xFFFFFF) return false;
    }
    return true;
}

// The share of the box's pixels of the GPU's frame g that pass a rule other than edged text's against
// the software's frame s, or are equal to those of `kept` when given (the frame of the device never
// lost). Whole frames are compared this way: the pixels are walked row by row.
double PixelShare(const Box& box, Rule rule, const Picture& g, const Picture& s, const Picture* kept) {
    int passing = 0;
    for (int y = box.Y; y < box.Y + box.Height; ++y) {
        const std::size_t row = static_cast<std::size_t>(y) * s.Width + box.X;
        const std::uint32_t *gpu = &g.Pixels[row], *soft = &s.Pixels[row];
        const std::uint32_t* same = kept != nullptr ? &kept->Pixels[row] : nullptr;
        for (int x = 0; x < box.Width; ++x)
            passing += (same != nullptr && ((gpu[x] ^ same[x]) & 0xFFFFFF) == 0) ||
                               PixelPasses(rule, gpu[x] & 0xFFFFFF, soft[x] & 0xFFFFFF)
                           ? 1
                           : 0;
    }
    return box.Width > 0 && box.Height > 0 ? static_cast<double>(passing) / (box.Width * box.Height) : 0.0;
}

// The share of a box's pixels that must pass.
double Required(Rule rule) {
    return rule == Rule::EdgedText ? 0.99 : 0.995;
}

// Whether the pixel at (x, y) of the GPU's frame passes the row's rule against the software run.
// `map` is the software frame of the map alone.
bool RowPasses(const Row& row, const Picture& gpu, const Picture& softFrame, const Picture& map, int x,
               int y) {
    return row.Compare == Rule::EdgedText
               ? PassesEdgedText(gpu, softFrame, map, row.EdgeColour, x, y, TexelSpan(row))
               : Passes(row.Compare, gpu, softFrame, x, y);
}

// The pixels of a row's box that are compared: all of them, or for edged text those within two texels
// (two pixels unzoomed) of the text software drew (its boxes leave room for the turned text).
bool Compared(const Row& row, const Picture& softFrame, const Picture& map, int x, int y) {
    if (row.Compare != Rule::EdgedText) return true;
    const auto [spanX, spanY] = TexelSpan(row);
    for (int dy = -2 * spanY; dy <= 2 * spanY; ++dy)
        for (int dx = -2 * spanX; dx <= 2 * spanX; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx >= 0 && ny >= 0 && nx < softFrame.Width && ny < softFrame.Height &&
                SoftwareDrewText(softFrame, map, nx, ny))
                return true;
        }
    return false;
}

// The runs of one game on every back end: software, Direct3D 11, Direct3D 9 and Direct3D 9 with its
// device lost at the schedule's losses; only the software run when the machine has no GL executor
// (the reason in skip); empty when a run failed. Each run ended by itself, on the back end it asked
// for, with every frame written, nothing from GL or the driver on its error output, and a device made
// again after each loss.
std::vector<std::unique_ptr<ConformanceRun>> RunOnEveryBackEnd(const fs::path& root, const Json& description,
                                                               const std::vector<ImageFile>& images,
                                                               const Schedule& schedule, std::string* skip) {
    GameJson::BuildGameFolder(description, root, root / "game");
    for (const ImageFile& image : images) {
        const fs::path path = root / "game/Data" / image.Name;
        fs::create_directories(path.parent_path());
        EXPECT_TRUE(VaGraphicsTest::WriteArgbPng(path.string(), image.Width, image.Height, image.Pixels))
            << image.Name;
    }
    std::string losses;
    for (const int frame : schedule.Losses) losses += (losses.empty() ? "" : ",") + std::to_string(frame);
    const std::string oldDirectX = "Old_DirectX_Use=1\r\n";
    struct Spec {
        const char* Name;
        std::string Environment, GameIni;
    };
    // The runs go in parallel; llvmpipe draws in each player's own thread, so that they do not crowd
    // each other and no thread of its own waits on the player's (its pixels do not depend on its
    // threads).
    const std::string gl = "ZOLK_GPU=gl LP_NUM_THREADS=0";
    const std::vector<Spec> specs = {
        {"software", "ZOLK_GPU=off", ""},
        {"d3d11", gl, ""},
        {"d3d9", gl, oldDirectX},
        {"d3d9-lost", gl + " ZOLK_D3D9_LOSE_AT_GAME_FRAMES=" + losses, oldDirectX}};
    std::vector<std::future<std::unique_ptr<ConformanceRun>>> started;
    for (const Spec& spec : specs)
        started.push_back(std::async(std::launch::async, [&, spec] {
            return RunGame(root / "game", root / spec.Name, spec.Environment, spec.GameIni, schedule);
        }));
    std::vector<std::unique_ptr<ConformanceRun>> runs;
    for (auto& run : started) runs.push_back(run.get());
    if (const auto at = runs[1]->Errors.find("GL: no OpenGL executor:"); at != std::string::npos) {
        *skip = runs[1]->Errors.substr(at, runs[1]->Errors.find('\n', at) - at);
        runs.resize(1);
    }
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const ConformanceRun& run = *runs[i];
        SCOPED_TRACE(specs[i].Name);
        EXPECT_EQ(run.Status, 0) << run.Output << run.Errors;
        EXPECT_TRUE(run.Complete) << "not every moment's frame was written";
        const bool d3d11Asked = i == 1, d3d9Asked = i >= 2;
        EXPECT_EQ(run.Log.find("ID3D11Device オブジェクトを取得します.... 成功") != std::string::npos,
                  d3d11Asked)
            << run.Log;
        EXPECT_EQ(run.Log.find("IDirect3DDevice9 オブジェクトを取得します") != std::string::npos, d3d9Asked)
            << run.Log;
        if (i > 0) {
            EXPECT_EQ(run.Log.find("ソフトウエアレンダリング"), std::string::npos) << run.Log;
        }
        EXPECT_EQ(GlComplaints(run.Errors), "");
    }
    if (!skip->empty()) return runs[0]->Status == 0 && runs[0]->Complete ? std::move(runs) : decltype(runs){};
    const ConformanceRun& lost = *runs[3];
    int devices = 0;
    for (auto at = lost.Log.find("IDirect3DDevice9 オブジェクトを取得します"); at != std::string::npos;
         at = lost.Log.find("IDirect3DDevice9 オブジェクトを取得します", at + 1))
        ++devices;
    EXPECT_EQ(devices, static_cast<int>(schedule.Losses.size()) + 1) << lost.Log;
    for (const auto& run : runs)
        if (run->Status != 0 || !run->Complete) return {};
    return runs;
}

// The shares of a row's box on one back end: of the pixels that pass its rule, and for edged text of
// those within 16 per channel of software (-1 otherwise).
struct Shares {
    double Passing = 0.0, Near = -1.0;
};

// Measures a row's box on every back end (the run with losses against the run without, or against
// software). `map` is the software frame of the map alone.
std::array<Shares, ColumnCount>
Measure(const Row& row, const std::vector<std::unique_ptr<ConformanceRun>>& runs, const Picture& map) {
    const ConformanceRun &soft = *runs[0], &d3d11 = *runs[1], &d3d9 = *runs[2], &lost = *runs[3];
    const auto when = static_cast<std::size_t>(row.When);
    const Picture& softFrame = soft.Frames[when];
    // The run with losses is held to the run without, each GPU run to software.
    const std::array<const ConformanceRun*, ColumnCount> drawnBy = {&d3d11, &d3d9, &lost};
    std::array<Shares, ColumnCount> shares;
    for (int column = 0; column < ColumnCount; ++column) {
        const Picture& drawn = drawnBy[static_cast<std::size_t>(column)]->Frames[when];
        const Picture* kept = column == Direct3D9Lost ? &d3d9.Frames[when] : nullptr;
        Shares& share = shares[static_cast<std::size_t>(column)];
        if (row.Compare != Rule::EdgedText) {
            // A box equal to the frame it is held to passes whole.
            share.Passing = SameBox(drawn, kept != nullptr ? *kept : softFrame, row.Area)
                                ? 1.0
                                : PixelShare(row.Area, row.Compare, drawn, softFrame, kept);
            continue;
        }
        // Edged text: the pixels near the text software drew; after a loss a pixel is that of the device
        // never lost, or passes against software.
        const auto counted = [&](int x, int y) { return Compared(row, softFrame, map, x, y); };
        share.Passing = Share(
            row.Area,
            [&](int x, int y) {
                return (kept != nullptr && drawn.At(x, y) == kept->At(x, y)) ||
                       RowPasses(row, drawn, softFrame, map, x, y);
            },
            counted);
        if (kept == nullptr) {
            const auto near = [&](int x, int y) { return Passes(Rule::EdgedText, drawn, softFrame, x, y); };
            share.Near = Share(row.Area, near, counted);
        }
    }
    return shares;
}

// Compares each row's box with the software frame of its moment on every back end, prints its shares
// and asserts them. The row's Moment indexes the schedule's frames; `background` is the moment of the
// map alone, from which every other row's box differs unless `somethingShows` is false. Rows of one
// frame, box and rule (cases shown together) are measured once; a failure of one names the others.
void CompareRows(const std::vector<Row>& rows, const std::vector<std::unique_ptr<ConformanceRun>>& runs,
                 int background, bool somethingShows = true) {
    const Picture& map = runs[0]->Frames[static_cast<std::size_t>(background)];
    using Key = std::tuple<int, int, int, int, int, Rule, std::uint32_t, std::pair<int, int>>;
    const auto keyOf = [](const Row& row) {
        return Key{row.When,        row.Area.X,  row.Area.Y,     row.Area.Width,
                   row.Area.Height, row.Compare, row.EdgeColour, TexelSpan(row)};
    };
    std::map<Key, std::string> together;
    for (const Row& row : rows) {
        std::string& names = together[keyOf(row)];
        names += (names.empty() ? "" : ", ") + row.Name;
    }
    std::map<Key, std::array<Shares, ColumnCount>> measured;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        const Picture& softFrame = runs[0]->Frames[static_cast<std::size_t>(row.When)];
        // What the row shows is on the software frame: over 0.5 % of its box differs from the map alone.
        if (row.When != background && somethingShows) {
            EXPECT_GT(Share(row.Area, [&](int x, int y) { return softFrame.At(x, y) != map.At(x, y); }),
                      0.005)
                << "nothing drawn in the box";
        }
        const Key key = keyOf(row);
        auto found = measured.find(key);
        if (found == measured.end()) found = measured.emplace(key, Measure(row, runs, map)).first;
        for (int column = 0; column < ColumnCount; ++column) {
            const Shares& share = found->second[static_cast<std::size_t>(column)];
            std::printf("[conformance] %-26s %-24s %7.2f %%", row.Name.c_str(), ColumnNames[column],
                        share.Passing * 100.0);
            if (share.Near >= 0.0) std::printf("  (within 16: %.2f %%)", 100.0 * share.Near);
            std::printf("\n");
            EXPECT_GE(share.Passing, Required(row.Compare))
                << ColumnNames[column]
                << (together[key] != row.Name ? "; the share of the frame of " + together[key] : "");
        }
    }
    std::fflush(stdout);
}

// Builds the game of description with images, runs it on every back end and compares rows against
// software; skipped where the machine has no back end to run.
void RunAndCompareRows(const std::vector<Row>& rows, const Json& description,
                       const std::vector<ImageFile>& images, const Schedule& schedule, int background) {
    TestSupport::TempFolder temp;
    std::string skip;
    const auto runs = RunOnEveryBackEnd(temp.Path(), description, images, schedule, &skip);
    if (!skip.empty()) GTEST_SKIP() << skip;
    if (runs.empty()) return;
    CompareRows(rows, runs, background);
}

// ---- Pages ----
//
// The games below show pages of boxes, each page after the pictures of the one before are erased
// and seen in a moment of its own after the map alone.

// Starts a script of pages with the map alone (moment 0).
Script StartPages(Schedule* schedule) {
    Script s;
    s.Wait(2);
    schedule->Frames.assign(1, s.Frame - 1);
    return s;
}

// Ends a script of pages after its last moment.
Json EndPages(Script& s, Schedule* schedule) {
    schedule->LastFrame = s.Frame - 1;
    s.Add({-1});
    return s.Commands;
}

// The rows of a page seen in the given moment.
std::vector<Row> SeenIn(std::vector<Row> rows, int moment) {
    for (Row& row : rows) row.When = moment;
    return rows;
}

// ---- Turned and zoomed pictures, free corners, and blends that change ----
//
// Two games, one drawing turned pictures as newer games do (game-data version 230 on: a
// quadrilateral of the turned corners where a zoom is not 100 %; the newer games' game below) and one
// as older games do (the rotated draw with one scale, zoom x unless it is 100 %; a game of its own),
// each showing one page of 64 x 64 boxes: 1-pixel checkers and images with partial alpha turned
// every 15 degrees, each at its own zooms between 50 and 200 % (x and y apart), checker diamonds
// placed by their corners, subtract blend in the middle of an opacity tween on partial alpha, a
// checker mirrored on both axes by negative zooms and turned, and a blinking picture in multiply
// blend; the device is lost before the page and during the tween.
namespace Turns {

// 20 x 20 with partial alpha: opaque at the centre, every level down to 0 towards the corners.
std::uint32_t SmallAlphaImage(int x, int y) {
    const int distance = std::abs(x - 10) + std::abs(y - 10);
    return Argb(300 - 22 * distance, x * 12, y * 12, 255 - 6 * (x + y));
}

const std::vector<ImageFile>& Images() {
    static const std::vector<ImageFile> images = [] {
        std::vector<ImageFile> all = GameImages();
        all.push_back({"Picture/checker20.png", 20, 20, Checker(20)});
        all.push_back({"Picture/alpha20.png", 20, 20, SmallAlphaImage});
        return all;
    }();
    return images;
}

constexpr Box Cell64(int index) {
    return {index % 10 * 64, index / 10 * 64, 64, 64};
}
enum Moment { Map, Page };

// Zoom x and y of the sweep's cases, taken in turn (45 degrees at 75 %, 90 degrees at 150 % and
// 135 degrees at 60 % by 130 % among them).
constexpr int ZoomPairs[12][2] = {{120, 80},  {50, 50},  {200, 200}, {75, 75},  {130, 60}, {50, 200},
                                  {150, 150}, {175, 90}, {110, 180}, {60, 130}, {200, 55}, {90, 115}};

// The rows of the page; `name` starts every row's name. Picture 10 + i is shown in box i.
std::vector<Row> PageRows(const std::string& name) {
    std::vector<Row> rows;
    const auto add = [&](const std::string& what, const Look& look) {
        rows.push_back({name + " " + what, Page, Cell64(static_cast<int>(rows.size())), Rule::Pixels, look});
    };
    for (const bool checker : {true, false})
        for (int step = 0; step < 24; ++step) {
            const int* zoom = ZoomPairs[(step + (checker ? 0 : 4)) % 12];
            Look look = Image(checker ? "Picture/checker20.png" : "Picture/alpha20.png");
            look.Angle = step * 150;
            look.Zoom = zoom[0];
            look.ZoomY = zoom[1];
            add(std::string(checker ? "checker " : "alpha ") + std::to_string(step * 15) + " " +
                    std::to_string(zoom[0]) + "/" + std::to_string(zoom[1]),
                look);
        }
    // Diamonds on a checker: square, wide and lopsided.
    const std::array<std::array<int, 8>, 3> diamonds = {
        {{0, -24, 24, 0, -24, 0, 0, 24}, {-3, -18, 29, 2, -29, -2, 3, 18}, {2, -27, 21, -4, -17, 6, -3, 25}}};
    for (std::size_t d = 0; d < diamonds.size(); ++d) {
        Look look = Image("Picture/checker20.png");
        look.Corners = diamonds[d];
        add("diamond " + std::to_string(d), look);
    }
    // Subtract blend on partial alpha, its opacity tweened from the shown one to another (the tweens
    // start after the page).
    for (const int opacity : {255, 40, 160, 230})
        add("subtract tween " + std::to_string(opacity), Blended(2, opacity));
    // The same on the small image (opaque at its centre), turned and zoomed, plain and tinted (a raised
    // channel takes a second pass): drawn run by run, and subtracted exactly per channel as the
    // software renderer's turned draws do, so that the device must take its amounts exactly.
    for (const auto& [opacity, angle, zoomX, zoomY, colour] :
         {std::tuple{200, 300, 150, 150, NeutralColour}, std::tuple{120, 750, 100, 100, NeutralColour},
          std::tuple{90, 2000, 120, 80, NeutralColour}, std::tuple{255, 3150, 175, 175, NeutralColour},
          std::tuple{160, 1200, 130, 130, Rgb(50, 100, 150)},
          std::tuple{210, 600, 90, 140, Rgb(200, 60, 100)}}) {
        Look turned = Blended(2, opacity);
        turned.Source = "Picture/alpha20.png";
        turned.Angle = angle;
        turned.Zoom = zoomX;
        turned.ZoomY = zoomY;
        turned.Colour = colour;
        add("subtract tween turned " + std::to_string(opacity) + " " + std::to_string(angle / 10) +
                (colour != NeutralColour ? " tint" + std::to_string(colour % 256) : ""),
            turned);
    }
    // Mirrored on both axes by negative zooms and turned.
    for (const auto& [source, zoomX, zoomY, angle] :
         {std::tuple{"Picture/checker40.png", -100, -100, 300},
          std::tuple{"Picture/checker40.png", -120, -90, 300},
          std::tuple{"Picture/alpha.png", -100, -100, 300},
          std::tuple{"Picture/checker20.png", -150, -200, 1350}}) {
        Look mirrored = Image(source);
        mirrored.Zoom = zoomX;
        mirrored.ZoomY = zoomY;
        mirrored.Angle = angle;
        add("mirrored " + std::to_string(zoomX) + "/" + std::to_string(zoomY) + " " +
                std::to_string(angle / 10),
            mirrored);
    }
    // Blinking (its colour blinks) in multiply blend.
    for (const int colour : {0, 1, 2}) add("blink multiply " + std::to_string(colour), Blended(3, 255));
    return rows;
}

// A page's script, its pictures numbered from `first`: the page, a loss, the tween and the blink
// started, a loss in the middle of the tween, the page seen 9 frames into its 20. Its moment.
int AddPage(Script& s, const std::vector<Row>& rows, int first, Schedule* schedule) {
    const auto centre = [&](const Row& row) {
        return std::pair{row.Area.X + row.Area.Width / 2, row.Area.Y + row.Area.Height / 2};
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto [x, y] = centre(rows[i]);
        s.Show(first + static_cast<int>(i), *rows[i].Shows, x, y);
    }
    const auto lose = [&](int frames) {
        s.Wait(frames);
        schedule->Losses.push_back(s.Frame);
        s.Wait(frames);
    };
    lose(2);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int number = first + static_cast<int>(i);
        const auto [x, y] = centre(rows[i]);
        const std::string& what = rows[i].Name;
        if (what.find("subtract tween") != std::string::npos) {
            Look faded = *rows[i].Shows;
            faded.Opacity = faded.Opacity == 255 ? 30 : 255 - faded.Opacity / 2;
            s.Place(1, number, 20, faded, x, y);
        } else if (what.find("blink multiply") != std::string::npos) {
            static constexpr int Colours[3][3] = {{180, 40, 120}, {200, 200, 200}, {30, 150, 70}};
            const int* c = Colours[what.back() - '0'];
            s.Effect(0, 5, 16 + 7 * (what.back() - '0'), number, number, c[0], c[1], c[2]);
        }
    }
    lose(3);
    s.Wait(3);
    schedule->Frames.push_back(s.Frame - 1);
    return static_cast<int>(schedule->Frames.size()) - 1;
}

} // namespace Turns

// ---- Zoomed string pictures ----
//
// A page of the newer games' game shows string pictures unturned at zooms of 100, 133 and 250 %,
// and at x and y zooms apart (133 by 100, 100 by 250): plain, outlined in the edge colour, with a
// shadow of that colour, and with both. Unturned zoomed text is drawn glyph by glyph stretched from
// the font's glyph cache on the GPU and as one stretched image of the text in software; the outline
// and the shadow must be there on both. The device is lost while the page shows.
namespace ZoomedText {

constexpr Box Cell128(int index) {
    return {index % 5 * 128, index / 5 * 96, 128, 96};
}
enum Moment { Map, Page };

std::vector<Row> PageRows() {
    std::vector<Row> rows;
    static constexpr int Zooms[5][2] = {{100, 100}, {133, 133}, {250, 250}, {133, 100}, {100, 250}};
    struct Kind {
        const char* Name;
        const char* Text;
        Rule Compare;
    };
    static constexpr Kind Kinds[4] = {
        {"plain", "\\f[24]Ag8", Rule::Text},
        {"edged", "\\f[24]\\cE[1]\\EAg8", Rule::EdgedText},
        {"shadowed", "\\f[24]\\cS[1]\\sh+Ag8", Rule::EdgedText},
        {"edged shadowed", "\\f[24]\\cE[1]\\cS[1]\\sh+\\EAg8", Rule::EdgedText}};
    for (const Kind& kind : Kinds)
        for (const auto& zoom : Zooms) {
            // Plain text at 100 % is the picture page's own row.
            if (kind.Compare == Rule::Text && zoom[0] == 100 && zoom[1] == 100) continue;
            Look look = StringPicture(kind.Text, 0);
            look.Zoom = zoom[0];
            look.ZoomY = zoom[1] != zoom[0] ? zoom[1] : 0;
            const std::string name = std::string("string ") + kind.Name + " " + std::to_string(zoom[0]) +
                                     (zoom[1] != zoom[0] ? "x" + std::to_string(zoom[1]) : "");
            rows.push_back(
                {name, Page, Cell128(static_cast<int>(rows.size())), kind.Compare, look, EdgeColour});
        }
    return rows;
}

// A page's script, its pictures numbered from `first`: the page, a loss while it shows, the page seen
// after it. Its moment.
int AddPage(Script& s, const std::vector<Row>& rows, int first, Schedule* schedule) {
    for (std::size_t i = 0; i < rows.size(); ++i)
        s.Show(first + static_cast<int>(i), *rows[i].Shows, rows[i].Area.X + rows[i].Area.Width / 2,
               rows[i].Area.Y + rows[i].Area.Height / 2);
    s.Wait(2);
    schedule->Losses.push_back(s.Frame);
    s.Wait(4);
    schedule->Frames.push_back(s.Frame - 1);
    return static_cast<int>(schedule->Frames.size()) - 1;
}

} // namespace ZoomedText

// ---- Window pictures squeezed below their corners ----
//
// A window picture whose zoomed height or width is less than its two corners' draws its middle band
// (edges and centre) between the corners' inner edges, so flipped and squeezed: a 90 x 40 window at
// zoom 100/70 and 310/70, and a 40 x 40 one at 67 %, from the 3 x 3 window image, stretched and tiled,
// on a page of the newer games' game scripted as the turned pictures' page (shown, a loss, another
// loss, seen). The stretched ones lie where a band's first row and column fall on pixels 196 to 212,
// far enough from the origin that interpolating the texel coordinates in single precision errs by
// more than a 1/16384 texel (and so took the next part's row there).
namespace Squeezed {

Look SqueezedWindow(int width, int height, int zoomX, int zoomY, bool tiled) {
    Look look = Window(tiled);
    look.Width = width;
    look.Height = height;
    look.Zoom = zoomX;
    look.ZoomY = zoomY;
    return look;
}

std::vector<Row> PageRows() {
    std::vector<Row> rows;
    for (const bool tiled : {false, true}) {
        const std::string kind = tiled ? "tiled " : "";
        const int top = tiled ? 260 : 180;
        rows.push_back({kind + "window 90x40 at 100/70",
                        Turns::Page,
                        {0, top, 120, 60},
                        Rule::Pixels,
                        SqueezedWindow(90, 40, 100, 70, tiled)});
        rows.push_back({kind + "window 40x40 at 67",
                        Turns::Page,
                        {180, top, 60, 60},
                        Rule::Pixels,
                        SqueezedWindow(40, 40, 67, 67, tiled)});
        rows.push_back({kind + "window 90x40 at 310/70",
                        Turns::Page,
                        {320, top, 320, 60},
                        Rule::Pixels,
                        SqueezedWindow(90, 40, 310, 70, tiled)});
    }
    return rows;
}

} // namespace Squeezed

// ---- The newer games' game ----
//
// What is drawn as newer games draw (game-data version 300) on the screen of 640 x 480 shares one
// game, which a process runs once on every back end: the pages of turned and zoomed pictures, of
// zoomed string pictures and of squeezed window pictures, their pictures numbered from 10, 100 and
// 200 so that no page's picture takes an effect of the one before, and then the features' moments
// from the map alone on (their picture page numbered from 10 again, clear of the turned page's
// effects on its last numbers). Each test compares its rows.
struct PageRuns {
    std::vector<Row> Turned, Text, Squeezed, Features;
    int FeaturesBackground = 0;                        // the moment of the features' map alone
    std::vector<std::unique_ptr<ConformanceRun>> Runs; // empty when a run failed
    std::string Skip;                                  // why only software ran
};

const PageRuns& NewerPages() {
    static const PageRuns pages = [] {
        PageRuns p;
        Schedule schedule;
        Script s = StartPages(&schedule);
        p.Turned = Turns::PageRows("new");
        p.Turned = SeenIn(p.Turned, Turns::AddPage(s, p.Turned, 10, &schedule));
        s.EraseAllPictures();
        p.Text = ZoomedText::PageRows();
        p.Text = SeenIn(p.Text, ZoomedText::AddPage(s, p.Text, 100, &schedule));
        s.EraseAllPictures();
        p.Squeezed = Squeezed::PageRows();
        p.Squeezed = SeenIn(p.Squeezed, Turns::AddPage(s, p.Squeezed, 200, &schedule));
        s.EraseAllPictures();
        const int first = static_cast<int>(schedule.Frames.size());
        Timeline timeline;
        GameCommands(s, &timeline);
        schedule.Frames.insert(schedule.Frames.end(), timeline.Frames.begin(), timeline.Frames.end());
        schedule.Losses.insert(schedule.Losses.end(), timeline.Losses.begin(), timeline.Losses.end());
        schedule.Key = timeline.Key;
        schedule.LastFrame = timeline.LastFrame;
        p.Features = Rows();
        for (Row& row : p.Features) row.When += first;
        p.FeaturesBackground = first + Background;
        s.Add({-1});
        const Json description = GameDescription(s.Commands, 300);
        TestSupport::TempFolder temp;
        p.Runs = RunOnEveryBackEnd(temp.Path(), description, Turns::Images(), schedule, &p.Skip);
        return p;
    }();
    return pages;
}

// Compares rows of the newer games' game against the moment of the map alone; skipped where the
// machine has no back end to run.
void CompareNewerPage(const std::vector<Row>& (*rows)(const PageRuns&), int background = Turns::Map) {
    const PageRuns& pages = NewerPages();
    if (!pages.Skip.empty()) GTEST_SKIP() << pages.Skip;
    ASSERT_FALSE(pages.Runs.empty()) << "the newer games' game did not run on every back end";
    CompareRows(rows(pages), pages.Runs, background);
}

TEST(GpuConformance, EveryFeatureDrawsOnBothBackEndsAsInSoftware) {
    CompareNewerPage([](const PageRuns& pages) -> const std::vector<Row>& { return pages.Features; },
                     NewerPages().FeaturesBackground);
}

TEST(GpuConformance, TurnedZoomedAndFreeCornerPicturesDrawOnBothBackEndsAsInSoftware) {
    // Newer games' draw in the newer games' game, and older games' draw in a game of its own.
    {
        SCOPED_TRACE("new");
        CompareNewerPage([](const PageRuns& pages) -> const std::vector<Row>& { return pages.Turned; });
    }
    SCOPED_TRACE("old");
    const std::vector<Row> rows = Turns::PageRows("old");
    Schedule schedule;
    Script s = StartPages(&schedule);
    Turns::AddPage(s, rows, 10, &schedule);
    RunAndCompareRows(rows, GameDescription(EndPages(s, &schedule), 220), Turns::Images(), schedule,
                      Turns::Map);
}

TEST(GpuConformance, ZoomedStringPicturesKeepOutlineAndShadowOnBothBackEnds) {
    CompareNewerPage([](const PageRuns& pages) -> const std::vector<Row>& { return pages.Text; });
}

TEST(GpuConformance, SqueezedWindowPicturesDrawOnBothBackEndsAsInSoftware) {
    CompareNewerPage([](const PageRuns& pages) -> const std::vector<Row>& { return pages.Squeezed; });
}

// ---- Pictures at absurd values ----
//
// Games take a picture's zoom, position, angle, size, corners and effects from variables, so any
// 32-bit value reaches the drawing: zooms of 0, 1 %, mirrored and at the ends of the range, positions
// at the ends of the range and beyond the software renderer's reach, huge angles, corners far off the
// screen, effects at the ends of the range, pictures fixed to a looping map, window pictures (stretched
// and tiled) and shapes of huge sizes, string pictures and a movie zoomed without bound. A game of its
// own shows them frame by frame, each frame held for two frames; one game turns pictures as newer
// games do, the other as older games do, on a screen drawn at a window scale of 2. Every run must end
// by itself at its frame limit with status 0, without a sanitizer report, within its time limit (a
// draw over a huge rectangle must be clipped to the screen before it walks its pixels). A picture of
// zoom 0 or wholly off the screen leaves the software renderer's frame as the map alone; each frame
// (the part of the pictures that covers the screen, often nothing) is held to software on both back
// ends as the rows of the pages above are, the movie's excepted (its frames follow the clock).
// A case that draws something has a frame of its own. The cases that the software renderer draws
// nothing of (hidden, or beyond its reach) share frames, up to ten of one kind: their frame must show
// the map alone on software, so that whatever a back end draws of any of them is on the frame, laid
// over nothing of the others but their own faults; and a frame within a row's threshold holds each of
// its cases within it. Each case's row prints and asserts the share of its frame.
namespace Absurd {

constexpr std::int32_t Max = INT32_MAX, Min = INT32_MIN;

struct Case {
    std::string Name;
    int Kind = 0; // show kind: 0 image, 2 string, 3 window or shape
    const char* Source = "Picture/alpha.png";
    std::int32_t Width = 1, Height = 1; // a window picture's or shape's size
    std::int32_t X = 320, Y = 240, ZoomX = 100, ZoomY = 100, Angle = 0;
    std::optional<std::array<std::int32_t, 8>> Corners{}; // free corners, on the screen
    bool Tiled = false;
    // A picture effect started with the show: its kind, frames and three parameters.
    std::optional<std::array<std::int32_t, 5>> Effect{};
    bool MapFixed = false; // scrolled with the map (which loops both ways)
    Rule Compare = Rule::Pixels;
    bool Compared = true; // against software on the back ends
    bool Hidden = false;  // nothing of it shows: zoom 0, or wholly off the screen
    bool Blank = false;   // the software renderer draws nothing of it: hidden, or beyond its reach
};

Case Zoomed(std::string name, int kind, const char* source, std::int32_t zoomX, std::int32_t zoomY,
            std::int32_t angle = 0) {
    Case c{std::move(name), kind, source};
    c.ZoomX = zoomX, c.ZoomY = zoomY, c.Angle = angle;
    if (kind == 2) c.Compare = Rule::Text;
    return c;
}
Case Placed(std::string name, int kind, const char* source, std::int32_t x, std::int32_t y, std::int32_t zoom,
            std::int32_t angle = 0) {
    Case c = Zoomed(std::move(name), kind, source, zoom, zoom, angle);
    c.X = x, c.Y = y;
    return c;
}
Case Sized(std::string name, const char* source, std::int32_t width, std::int32_t height,
           std::int32_t zoom = 100, bool tiled = false) {
    Case c = Zoomed(std::move(name), 3, source, zoom, zoom);
    c.Width = width, c.Height = height, c.Tiled = tiled;
    return c;
}
// Free corners with one of them far off the screen are beyond the software renderer's reach, and
// corners on one point have no area: it draws nothing of them.
Case Cornered(std::string name, std::array<std::int32_t, 8> corners) {
    Case c{std::move(name)};
    c.Corners = corners;
    c.Blank = true;
    return c;
}

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = [] {
        std::vector<Case> all;
        const char* image = "Picture/alpha.png";
        const char* text = "\\f[28]Ag8";
        const char* window = "Picture/frame.png";
        // Image pictures, unturned and turned, and string pictures, at absurd zooms.
        for (const auto& [kind, source] : {std::pair{0, image}, std::pair{2, text}})
            for (const std::int32_t angle : {0, 450}) {
                const std::string name =
                    std::string(kind == 0 ? "image" : "string") + (angle != 0 ? " turned" : "") + " zoom ";
                for (const auto& [zoomX, zoomY] :
                     {std::pair{0, 0}, std::pair{1, 1}, std::pair{-1, 1}, std::pair{Max, Max},
                      std::pair{Min, Min}, std::pair{Max, 100}, std::pair{100, Min},
                      std::pair{100000, 100000}, std::pair{Max, 1}}) {
                    all.push_back(Zoomed(name + std::to_string(zoomX) + "/" + std::to_string(zoomY), kind,
                                         source, zoomX, zoomY, angle));
                    all.back().Hidden = zoomX == 0 && zoomY == 0;
                    // A zoom of 1 % may leave a pixel; the others are 0 or beyond the reach.
                    all.back().Blank = all.back().Hidden || (zoomX != 1 && zoomX != -1);
                }
            }
        // At absurd positions and angles; and at positions a whole turn of a 14-bit pixel count away
        // (16,384 pixels), beyond the reach of the software renderer's turns.
        constexpr std::int32_t Turn14 = 16384;
        for (const auto& [kind, source] : {std::pair{0, image}, std::pair{2, text}, std::pair{3, window}})
            for (const auto& [x, y, zoom, angle] :
                 {std::tuple{Max, Max, 100, 0}, std::tuple{Min, Min, 100, 0}, std::tuple{Max, Min, Max, 0},
                  std::tuple{Min, Max, Min, 0}, std::tuple{Min, Min, Max, 300},
                  std::tuple{Max, Max, 100, 300}, std::tuple{320, 240, 100, Max},
                  std::tuple{320, 240, 100, Min}, std::tuple{320, 240, Max, Max},
                  std::tuple{320 + Turn14, 240, 100, 300}, std::tuple{320, 240 - Turn14, 100, 450},
                  std::tuple{320 + Turn14, 240 + Turn14, 100, 0}}) {
                Case c = Placed(std::string(kind == 0   ? "image"
                                            : kind == 2 ? "string"
                                                        : "window") +
                                    " at " + std::to_string(x) + "," + std::to_string(y) + " zoom " +
                                    std::to_string(zoom) + " angle " + std::to_string(angle),
                                kind, source, x, y, zoom, angle);
                if (kind == 3) c.Width = 200, c.Height = 100;
                c.Hidden = (zoom == 100 && ((x == Max && y == Max) || (x == Min && y == Min))) ||
                           x == 320 + Turn14 || y == 240 - Turn14;
                // Only the pictures turned in the middle of the screen at zoom 100 show.
                c.Blank = c.Hidden || zoom != 100;
                all.push_back(c);
            }
        // Picture effects at absurd values: extra angle on the largest angle, extra opacity, zoom factor,
        // point zoom, zoom pulse, rotation point, offset and shake.
        for (const auto& [kind, source] : {std::pair{0, image}, std::pair{2, text}, std::pair{3, window}})
            for (const auto& [what, effect] : {std::pair{"extra angle", std::array{13, 0, Max, 0, 0}},
                                               std::pair{"extra opacity", std::array{14, 0, Max, 0, 0}},
                                               std::pair{"zoom factor", std::array{12, 0, Max, Max, 0}},
                                               std::pair{"point zoom", std::array{4, 0, Max, Min, Max}},
                                               std::pair{"zoom pulse", std::array{7, 10, Max, Max, 0}},
                                               std::pair{"rotation point", std::array{11, 0, Max, Min, 0}},
                                               std::pair{"offset", std::array{2, 0, Min, Max, 0}},
                                               std::pair{"shake", std::array{3, 10, Max, Max, 5}}}) {
                Case c = Placed(std::string(kind == 0   ? "image"
                                            : kind == 2 ? "string"
                                                        : "window") +
                                    " effect " + what,
                                kind, source, 320, 240, 100, Max);
                if (kind == 3) c.Width = 200, c.Height = 100;
                c.Effect = effect;
                // Offset to the ends of the range, or zoomed about a point there: wholly off the screen.
                c.Hidden = effect[0] == 2 || effect[0] == 4;
                // Extra angle and opacity leave it in the middle of the screen; the others move it
                // off the screen or zoom it beyond the reach.
                c.Blank = c.Hidden || (effect[0] != 13 && effect[0] != 14);
                all.push_back(c);
            }
        // Free corners far off the screen, across it, and all on one point.
        all.push_back(Cornered("corners at the largest", {Max, Max, Max, Max, Max, Max, Max, Max}));
        all.push_back(Cornered("corners at the smallest", {Min, Min, Min, Min, Min, Min, Min, Min}));
        all.push_back(Cornered("corners across the range", {Min, Min, Max, Min, Min, Max, Max, Max}));
        all.push_back(Cornered("corners crossed", {Max, Max, Min, Min, Min, Max, Max, Min}));
        all.push_back(Cornered("corners on one point", {320, 240, 320, 240, 320, 240, 320, 240}));
        all.push_back(Cornered("corners one far", {300, 200, 340, 200, 300, 280, Max, Max}));
        // Fixed to the looping map, which moves and wraps them.
        for (Case c : {Cornered("corners at the largest", {Max, Max, Max, Max, Max, Max, Max, Max}),
                       Cornered("corners across the range", {Min, Min, Max, Min, Min, Max, Max, Max}),
                       Placed("image at the largest", 0, image, Max, Max, 100),
                       Placed("image at the smallest", 0, image, Min, Min, Max, 300)}) {
            c.Name = "map-fixed " + c.Name;
            c.MapFixed = true;
            c.Blank = true;
            all.push_back(c);
        }
        // Window pictures, stretched and tiled, and shapes of absurd sizes and zooms. Tiled windows
        // fill the screen; of the stretched ones the software renderer draws only the one of the
        // largest width at zoom 0.
        for (const bool tiled : {false, true}) {
            const std::string name = tiled ? "tiled window " : "window ";
            for (const auto& [width, height, zoom] :
                 {std::tuple{Max, Max, 100}, std::tuple{Min, Min, 100}, std::tuple{200, 100, Max},
                  std::tuple{200, 100, Min}, std::tuple{Max, 100, 0}, std::tuple{200, 100, 100000}}) {
                all.push_back(Sized(name + std::to_string(width) + "x" + std::to_string(height) + " zoom " +
                                        std::to_string(zoom),
                                    window, width, height, zoom, tiled));
                all.back().Blank = !tiled && !(width == Max && zoom == 0);
            }
        }
        // Squares, lines, gradients and the left triangle's frame (an edge along the screen's side)
        // show at every size; a circle only zoomed within the software renderer's reach; the frames
        // of squares and circles (off the screen) and the upward triangle (beyond the reach) not at all.
        for (const auto& [shape, shows] :
             {std::pair{"<SQUARE>", true}, std::pair{"<SQUARE>FRAME", false}, std::pair{"<LINE>", true},
              std::pair{"<CIRCLE>", false}, std::pair{"<CIRCLE>FRAME", false}, std::pair{"<TRI-UP>", false},
              std::pair{"<TRI-LEFT>FRAME", true}, std::pair{"<GRADX-925-159>", true},
              std::pair{"<GRADY-925-159>", true}})
            for (const auto& [width, height, zoom] :
                 {std::tuple{Max, Max, 100}, std::tuple{Min, Min, 100}, std::tuple{60, 40, Max},
                  std::tuple{60, 40, Min}, std::tuple{60, 40, 100000}}) {
                all.push_back(Sized(std::string(shape) + " " + std::to_string(width) + "x" +
                                        std::to_string(height) + " zoom " + std::to_string(zoom),
                                    shape, width, height, zoom));
                all.back().Blank = !shows && !(std::string_view(shape) == "<CIRCLE>" && zoom == 100000);
            }
        // A movie picture.
        for (const auto& [zoom, angle] : {std::pair{Max, 0}, std::pair{Min, 0}, std::pair{Max, 450}}) {
            Case c = Zoomed("movie zoom " + std::to_string(zoom) + " angle " + std::to_string(angle), 0,
                            "Movie/waves_loop.ogv", zoom, zoom, angle);
            c.Compared = false;
            all.push_back(c);
        }
        return all;
    }();
    return cases;
}

// The values of 1,000,000 and more, which an operand cannot hold (it would name a variable), are held
// in normal variables from 2 on.
class Operands {
public:
    explicit Operands(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            for (const std::int32_t v : {c.Width, c.Height, c.X, c.Y, c.ZoomX, c.ZoomY, c.Angle}) Note(v);
            if (c.Corners)
                for (const std::int32_t v : *c.Corners) Note(v);
            if (c.Effect)
                for (const std::int32_t v : *c.Effect) Note(v);
        }
    }
    // Sets the variables: A & B of the plain operands, which stores any value.
    void Set(Script& s) const {
        EXPECT_LE(big_.size(), 8u) << "more large values than the game's variables";
        for (std::size_t i = 0; i < big_.size(); ++i)
            s.Add({121, Variable(i), big_[i], big_[i], 4 | 8 | 5 << 12});
    }
    std::int32_t operator()(std::int32_t value) const {
        if (value < 1000000) return value;
        return Variable(static_cast<std::size_t>(std::find(big_.begin(), big_.end(), value) - big_.begin()));
    }

private:
    static std::int32_t Variable(std::size_t i) { return 2000002 + static_cast<std::int32_t>(i); }
    void Note(std::int32_t value) {
        if (value >= 1000000 && std::find(big_.begin(), big_.end(), value) == big_.end())
            big_.push_back(value);
    }
    std::vector<std::int32_t> big_;
};

enum Moment { Map };

// The cases of each frame, as indexes into the cases: the blank cases of one kind together, up to ten
// to a frame, and every other case alone; the frames in the order of their first cases.
std::vector<std::vector<std::size_t>> Frames(const std::vector<Case>& cases) {
    constexpr std::size_t PerFrame = 10;
    std::vector<std::vector<std::size_t>> frames;
    std::vector<std::size_t> open(4, SIZE_MAX); // per kind: its frame still taking blank cases
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::size_t& shared = open[static_cast<std::size_t>(cases[i].Kind)];
        if (cases[i].Blank && shared != SIZE_MAX && frames[shared].size() < PerFrame) {
            frames[shared].push_back(i);
            continue;
        }
        frames.push_back({i});
        if (cases[i].Blank) shared = frames.size() - 1;
    }
    return frames;
}

// The map alone, then each frame's cases shown together (picture 10 and on) for two frames, with
// three device losses.
// Positions on the screen are given for a game of 640 x 480; a game drawn at a window scale of 2
// takes half of them.
Json PageCommands(const std::vector<Case>& cases, const std::vector<std::vector<std::size_t>>& frames,
                  int scale, Schedule* schedule) {
    Script s;
    const Operands operand(cases);
    operand.Set(s);
    s.Wait(2);
    schedule->Frames.push_back(s.Frame - 1);
    const auto place = [&](std::int32_t v) { return operand(v == Max || v == Min ? v : v / scale); };
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const std::vector<std::size_t>& frame = frames[f];
        s.EraseAllPictures();
        for (std::size_t k = 0; k < frame.size(); ++k) {
            const Case& c = cases[frame[k]];
            const int number = 10 + static_cast<int>(k);
            const int flags = c.Kind << 4 | 1 << 12 | 3 << 20 | (c.MapFixed ? 1 << 25 : 0) |
                              (c.Corners ? 1 << 26 : 0) | (c.Tiled ? 1 << 27 : 0);
            std::vector<int> ints = {150,
                                     flags,
                                     number,
                                     0,
                                     operand(c.Width),
                                     operand(c.Height),
                                     1,
                                     255,
                                     place(c.X),
                                     place(c.Y),
                                     operand(c.ZoomX),
                                     operand(c.Angle),
                                     0,
                                     NeutralColour,
                                     0,
                                     0,
                                     100,
                                     100,
                                     100,
                                     operand(c.ZoomY)};
            if (const auto& corners = c.Corners) {
                ints[8] = place((*corners)[0]), ints[9] = place((*corners)[1]);
                for (std::size_t j = 2; j < 8; ++j) ints.push_back(place((*corners)[j]));
            }
            s.Add(ints, {c.Source});
            if (const auto& e = c.Effect)
                s.Effect(0, (*e)[0], operand((*e)[1]), number, number, operand((*e)[2]), operand((*e)[3]),
                         operand((*e)[4]));
        }
        // The device is lost while the first, the middle and the last frame's cases show: the run
        // with losses makes them again at these values, and is seen a few frames later.
        if (f == 0 || f == frames.size() / 2 || f + 1 == frames.size()) {
            s.Wait(2);
            schedule->Losses.push_back(s.Frame);
            s.Wait(4);
        } else {
            s.Wait(2);
        }
        schedule->Frames.push_back(s.Frame - 1);
        // Effects stay with the picture's number: reset (effect 25) for the next frame.
        for (std::size_t k = 0; k < frame.size(); ++k)
            if (cases[frame[k]].Effect) {
                const int number = 10 + static_cast<int>(k);
                s.Effect(0, 25, 0, number, number, 0, 0, 0);
            }
    }
    schedule->LastFrame = s.Frame - 1;
    s.Add({-1});
    return s.Commands;
}

// The compared cases as rows, in the order of the cases: the whole screen of their frames.
std::vector<Row> PageRows(const std::vector<Case>& cases,
                          const std::vector<std::vector<std::size_t>>& frames) {
    std::vector<int> moment(cases.size());
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (const std::size_t i : frames[f]) moment[i] = static_cast<int>(f) + 1;
    std::vector<Row> rows;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].Compared) rows.push_back({cases[i].Name, moment[i], Screen, cases[i].Compare});
    return rows;
}

// The frames of blank cases (the hidden ones among them) leave the software renderer's frame as the
// map alone.
void ExpectBlank(const std::vector<Case>& cases, const std::vector<std::vector<std::size_t>>& frames,
                 const ConformanceRun& software) {
    for (std::size_t f = 0; f < frames.size(); ++f) {
        if (!cases[frames[f].front()].Blank) continue;
        std::string names;
        for (const std::size_t i : frames[f]) names += (names.empty() ? "" : ", ") + cases[i].Name;
        EXPECT_TRUE(SameBox(software.Frames[f + 1], software.Frames[Map], Screen))
            << names << ": drawn (cases shown together must draw nothing on software)";
    }
}

} // namespace Absurd

TEST(GpuConformance, PicturesAtAbsurdValuesDrawWithinTheScreenOnEveryBackEnd) {
    const std::vector<Absurd::Case>& cases = Absurd::Cases();
    const std::vector<std::vector<std::size_t>> frames = Absurd::Frames(cases);
    const std::vector<Row> rows = Absurd::PageRows(cases, frames);
    // Newer games' way of turning; older games' way, drawn at a window scale of 2.
    for (const auto& [name, version, scale] : {std::tuple{"new", 300, 1}, std::tuple{"old", 220, 2}}) {
        SCOPED_TRACE(name);
        Schedule schedule;
        Json description = GameDescription(Absurd::PageCommands(cases, frames, scale, &schedule), version);
        // A screen of its own size (setting 21): 320 x 240 is drawn at a window scale of 2.
        Json& game = GameRunSupport::GameFileData(description, "BasicData/Game.dat");
        game["Settings"]["21"] = 1;
        game["Values"]["ScreenWidth"] = 640 / scale;
        game["Values"]["ScreenHeight"] = 480 / scale;
        // The map loops both ways (system database type 0, item 3).
        Json& maps = GameRunSupport::GameFileData(description, "BasicData/SysDataBase.dat")["Types"][0];
        maps["ItemIds"].push_back(1002);
        maps["Rows"][0]["Ints"].push_back(3);
        description["Copy"] =
            Json::array({{{"From", "waves_loop.ogv"}, {"To", "Data/Movie/waves_loop.ogv"}}});
        TestSupport::TempFolder temp;
        fs::copy_file(fs::path(ZOLK_SAMPLE_GAME).parent_path() / "movie/waves_loop.ogv",
                      temp.Path() / "waves_loop.ogv");
        std::string skip;
        const auto runs = RunOnEveryBackEnd(temp.Path(), description, GameImages(), schedule, &skip);
        if (runs.empty()) return;
        Absurd::ExpectBlank(cases, frames, *runs[0]);
        if (!skip.empty()) GTEST_SKIP() << skip;
        CompareRows(rows, runs, Absurd::Map, false);
    }
}

} // namespace Conformance
} // namespace
#endif
