// The marked-text renderer: one walk over a context's marked text that applies every marker to
// the layout state, breaks lines, and measures the text or draws it character by character (with
// shadow, edge colour, scale and rotation) up to the typing progress; icons, images and ruby
// included.
#include "presentation/TextDrawContext.h"

#include "core/ErrorReports.h"
#include "core/FrameValues.h"
#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/FileUtilities.h"
#include "data/GameDatabase.h"
#include "data/TextEncoding.h"
#include "presentation/FontCache.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/ImageGrids.h"
#include "world/RuntimeState.h"
#include "world/VariableStore.h"

#include "VaBase.h"
#include "VaChar.h"
#include "VaFont.h"
#include "VaGraphics.h"
#include "VaImage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Marked text is walked from its first byte on every call, and the markers rebuild pen, font,
// colour and alignment on the way. The same walk serves two purposes: with typing off it measures
// and updates the line metrics in the context, with typing on it draws up to the revealed
// position. DrawMarkedText creates a MarkedTextWalk, whose Run prepares the state and hands each
// piece to the character, line break or marker code. Line breaks and alignment read line sizes
// kept in the context, so a text should be measured before it is drawn. Progress, waits and pauses
// also stay in the context, which lets the next walk continue where the last one stopped.
constexpr std::int32_t LineSpaceUnset = -1000000;
// Matches the number of width and height entries that LoadIconImages reserves.
constexpr std::int32_t IconLimit = 10000;
// Ruby text is drawn with this colour index whatever colour its base has.
constexpr std::int32_t RubyColourRow = 13;

// The value of a marker's argument bytes: base-64 digits stored as 14 + digit; a closing lead
// byte is not a digit.
std::int32_t DecodeMarkerValue(std::string_view arguments) {
    std::int32_t value = 0;
    for (char c : arguments) {
        const auto b = static_cast<std::uint8_t>(c);
        if (b == static_cast<std::uint8_t>(TextMarkerLead)) continue;
        // The highest digit comes first: bytes 15 and 16 are the digits 1 and 2, giving 1 * 64 + 2
        // = 66. Without arguments the value stays 0.
        value = value * 64 + (static_cast<std::int32_t>(b) - TextMarkerDigitBase);
    }
    return value;
}

// The decimal number at the start of text (sign and leading digits, 0 without digits).
std::int32_t LeadingNumber(std::string_view text) {
    // strtol needs a terminated string, which a view into a longer text does not provide, hence
    // the copy.
    const std::string digits(text);
    const long value = std::strtol(digits.c_str(), nullptr, 10);
    return static_cast<std::int32_t>(std::clamp<long>(value, -2000000000L, 2000000000L));
}

// What an image item shows: the file, and the rectangle of a "<CUT/X" name or the frame grid of an
// "<ANIME/X" name.
struct TextImagePart {
    std::string File;
    bool Whole = true;
    bool Anime = false;
    std::int32_t X = 0, Y = 0, Width = 0, Height = 0;
    std::int32_t Columns = 1, Rows = 1, Frame = 0;

    // The rectangle in an image of width × height; false when it holds no pixel.
    bool Resolve(std::int32_t imageWidth, std::int32_t imageHeight) {
        if (Whole) {
            X = Y = 0, Width = imageWidth, Height = imageHeight;
        } else if (Anime) {
            // The parser keeps Columns and Rows at 1 or more, so the divisions are defined. A 128
            // × 64 image in 4 columns and 2 rows has cells of 32 × 32, and frame 5 lies at X = 5 %
            // 4 * 32 = 32, Y = 5 / 4 * 32 = 32.
            Width = imageWidth / Columns;
            Height = imageHeight / Rows;
            X = Frame % Columns * Width;
            Y = Frame / Columns * Height;
        } else {
            // The cut is limited to the image.
            X = std::clamp(X, 0, imageWidth);
            Y = std::clamp(Y, 0, imageHeight);
            // X is already within the image here, so the remainder is not negative: a cut at 100
            // of width 50 in an image 120 wide keeps 20 pixels, and one starting past the edge
            // keeps 0 and is refused.
            Width = std::min(Width, imageWidth - X);
            Height = std::min(Height, imageHeight - Y);
        }
        return Width > 0 && Height > 0;
    }
};

// Splits an image item's name: "<CUT/X" x1 "-" x2 "/Y" y1 "-" y2 ">" file, "<ANIME/X" columns "/Y"
// rows "/" ticks ">" file (numbers of at most four characters, at least 1; the frame shown is
// (clock / ticks) mod frames), or a plain file name. False for a name that names no file.
bool ParseTextImageName(const std::string& name, std::int32_t clock, TextImagePart& part) {
    constexpr std::string_view Cut = "<CUT/X", Anime = "<ANIME/X";
    // A shorter name is treated as a plain file name even if it begins with one of the prefixes.
    constexpr std::size_t ShortestForm = 14;
    const auto starts = [&](std::string_view prefix) {
        return name.size() >= ShortestForm && name.compare(0, prefix.size(), prefix) == 0;
    };
    const std::size_t close = name.find('>');
    if (starts(Cut)) {
        if (close == std::string::npos) return false;
        const std::string_view body = std::string_view(name).substr(Cut.size(), close - Cut.size());
        // "<CUT/X16-48/Y0-32>face.png" gives X 16, width 48 - 16 = 32, Y 0, height 32 and the file
        // "face.png"; the second number of each pair is exclusive. The dash must precede "/Y", or
        // the length passed to substr below would wrap around.
        const std::size_t dashX = body.find('-'), y = body.find("/Y");
        const std::size_t dashY = y == std::string_view::npos ? y : body.find('-', y);
        if (dashX == std::string_view::npos || y == std::string_view::npos ||
            dashY == std::string_view::npos || dashX > y)
            return false;
        const std::int32_t x1 = LeadingNumber(body.substr(0, dashX));
        const std::int32_t x2 = LeadingNumber(body.substr(dashX + 1, y - dashX - 1));
        const std::int32_t y1 = LeadingNumber(body.substr(y + 2, dashY - y - 2));
        const std::int32_t y2 = LeadingNumber(body.substr(dashY + 1));
        part.Whole = false;
        part.X = x1, part.Y = y1;
        // The subtraction is done in 64 bits so that extreme numbers cannot overflow. A reversed
        // pair gives 0, which Resolve later rejects.
        part.Width = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{x2} - x1, 0, 1 << 30));
        part.Height = static_cast<std::int32_t>(std::clamp<std::int64_t>(std::int64_t{y2} - y1, 0, 1 << 30));
    } else if (starts(Anime)) {
        if (close == std::string::npos) return false;
        const std::string_view body = std::string_view(name).substr(Anime.size(), close - Anime.size());
        const std::size_t y = body.find("/Y");
        const std::size_t slash = y == std::string_view::npos ? y : body.find('/', y + 2);
        if (y == std::string_view::npos || slash == std::string_view::npos) return false;
        const auto number = [](std::string_view digits) {
            // The minimum of 1 matters because ticks, columns and rows are all used as divisors.
            return std::max(LeadingNumber(digits.substr(0, 4)), 1);
        };
        const std::int32_t ticks = number(body.substr(slash + 1));
        part.Whole = false;
        part.Anime = true;
        part.Columns = number(body.substr(0, y));
        part.Rows = number(body.substr(y + 2, slash - y - 2));
        const std::int64_t frames = std::int64_t{part.Columns} * part.Rows;
        // Clock 130 with 10 ticks and 4 frames shows frame 13 % 4 = 1. Adding frames and reducing
        // again keeps the result in range for a negative clock: -3 % 4 is -3, which becomes 1.
        part.Frame = static_cast<std::int32_t>(((clock / ticks) % frames + frames) % frames);
    } else {
        part.File = name;
        return !name.empty();
    }
    part.File = name.substr(close + 1);
    return !part.File.empty();
}

// State of a single walk. The members start afresh with each object, while whatever must survive
// until the next walk, such as the revealed amount, waits and line metrics, is written to the
// context.
class MarkedTextWalk {
public:
    // Games of a data version below 230 ignore the angle. At a render scale of 200 the drawing
    // factors are doubled, which balances the halved text scale set in Prepare; the two have to
    // change together.
    MarkedTextWalk(Game_TextDrawContext& context, bool typing, double scaleX, double scaleY, double angle)
        : c_(context), typing_(typing), xs_(scaleX), ys_(scaleY) {
        version_ = g_BasicGameInfo.GameDataVersion();
        angle_ = version_ >= 230 ? angle : 0.0;
        // The scale is used as a divisor later, so 0 must not get through.
        windowScale_ = g_WindowScale > 0 ? g_WindowScale : 1;
        renderScale_ = g_FontCache.renderScalePercent == 200 ? 200 : 100;
        xs_ *= renderScale_ / 100.0;
        ys_ *= renderScale_ / 100.0;
        spacingSetting_ = static_cast<std::int8_t>(g_BasicGameInfo.Setting(SettingCharacterSpacing));
    }

    // Handles one character or marker per turn and stops at the end of the text, at a wait, at a
    // pause or at the typing limit.
    void Run() {
        Prepare();
        while (c_.byteIndex < static_cast<std::int32_t>(c_.shownText.size())) {
            // waitPosition is one more than the byte after the wait marker, so the walk stops
            // directly behind that marker while the counter is at least 1.
            if (c_.waitCounter >= 1 && c_.byteIndex >= c_.waitPosition - 1) return;
            const std::int32_t start = c_.byteIndex;
            const int n = CharLengthAt(start);
            c_.byteIndex += n;
            // Progress is counted in byteIndex - skippedUnits. A one-byte character adds 1 unit,
            // and one of three or four bytes adds 2 because the rest is skipped.
            c_.skippedUnits += std::max(n - 2, 0);
            // With revealed at 4.6, "ab" and one three-byte character reach byte 5 with 1 skipped,
            // thus 4 units, and are shown; the next letter would need 5 and ends the walk.
            if (typing_) {
                // An instant run lifts the revealed amount along with the walk, so the text after
                // it continues from there.
                if (instantRun_)
                    c_.revealed = std::max(c_.revealed, static_cast<double>(c_.byteIndex - c_.skippedUnits));
                else if (c_.byteIndex > std::floor(c_.revealed) + c_.skippedUnits)
                    return;
            }
            // pausePosition is the byte behind the pause marker, so everything before it is still
            // drawn and the first item after it is held back.
            if (c_.paused && c_.pausePosition < c_.byteIndex) return;
            const char first = c_.shownText[static_cast<std::size_t>(start)];
            if (first == TextMarkerLead) {
                if (!ApplyMarker()) return;
            } else if (first == '\n') {
                BreakLine();
            } else if (first != '\r') {
                OrdinaryCharacter(
                    c_.shownText.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(n)));
            }
        }
    }

private:
    void Prepare() {
        if (c_.sourceText != c_.lastSourceText || c_.shownText.empty()) c_.Reset();
        // The colour table is rebuilt only on request, from rows of system database table 12 whose
        // first three items are red, green and blue; negative parts count as 0.
        if (c_.coloursDirty) {
            c_.coloursDirty = false;
            for (int list = 0; list < 4; ++list)
                g_FontCache.fontLists[static_cast<std::size_t>(list)].resize(80, 0);
            c_.colours.clear();
            const std::int32_t rows = g_SystemDatabase.GetDbDataCount(12);
            for (std::int32_t row = 0; row < rows; ++row) {
                int rgb[3];
                for (int item = 0; item < 3; ++item)
                    rgb[item] = std::max(0, g_SystemDatabase.ReadDbInt(12, row, item));
                c_.colours.push_back(VaVor::PackScreenColor(rgb[0], rgb[1], rgb[2]));
            }
        }
        // Layout state returns to the start of the text, but the revealed amount, wait and pause
        // are left alone, since resetting them would restart the typing on every walk.
        c_.byteIndex = c_.colourIndex = c_.fontSlot = c_.edgeWidth = 0;
        c_.penX = c_.penY = c_.lineIndex = c_.skippedUnits = 0;
        align_ = 0;
        c_.fontSize = c_.AdjustFontSize(g_VariableStore.ReadSystemValue(8));
        // Colour markers store their value minus 1, so a marker value of 0 brings back this
        // initial state.
        c_.edgeColourIndex = c_.shadowColourIndex = -1;
        antiAlias_ = g_FontCache.antiAliasDefault;
        shadow_ = g_VariableStore.ReadSystemValue(21);
        // The scale counts half pixels per unit of font size, which is why uses of it divide by 2:
        // at window scale 1, size 20 becomes 2 * 20 / 2 = 20 pixels.
        c_.scale = 2 * windowScale_;
        // Games of data version below 203 keep the baseline of a two-pixel scale.
        baselineFactor_ = version_ < 203 ? 2 : c_.scale;
        // Size 20 then becomes a 10-pixel font, which the doubled drawing factors stretch back to
        // 20.
        if (renderScale_ == 200) c_.scale /= 2, baselineFactor_ /= 2;
        thickness_ = c_.GetTextThickness();
        CurrentFont();
    }

    // The clamp to at least 1 keeps the walk moving on malformed bytes, and the upper bound keeps
    // a cut-off last character from reaching past the end of the text.
    int CharLengthAt(std::int32_t at) const {
        const std::int32_t left = static_cast<std::int32_t>(c_.shownText.size()) - at;
        const int n = VaVor::CharByteLength(VaVor::CHAR_FORMAT_UTF8, c_.shownText.c_str() + at);
        return std::clamp(n, 1, std::max(left, 1));
    }

    // ---- Fonts and drawing ----

    // The font of the current slot, size, edge and anti-alias mode (made on first use), or 0.
    std::int32_t FontFor(std::int32_t size) {
        const std::int32_t pixels = c_.scale * size / 2;
        // This call may empty the font cache, so a handle obtained from an earlier FontFor must
        // not be used after it.
        g_FontCache.CreateTextFont(c_.fontSlot, pixels, thickness_, c_.edgeWidth, antiAlias_);
        const int list = Game_FontCache::ListIndex(c_.fontSlot, c_.edgeWidth, antiAlias_);
        // CreateTextFont returns silently for arguments it does not accept, so the index is
        // checked here before reading.
        if (list < 0 || list >= static_cast<int>(g_FontCache.fontLists.size()) || pixels < 0) return 0;
        const std::vector<std::int32_t>& handles = g_FontCache.fontLists[static_cast<std::size_t>(list)];
        return static_cast<std::size_t>(pixels) < handles.size() ? handles[static_cast<std::size_t>(pixels)]
                                                                 : 0;
    }
    std::int32_t CurrentFont() { return FontFor(c_.fontSize); }

    std::int32_t Width(const std::string& text, std::int32_t font) const {
        // Without a font the text has no width, so the pen moves by the spacing terms alone.
        if (font <= 0) return 0;
        return std::max(0, VaVor::MeasureTextWidth(text.c_str(), static_cast<int>(text.size()), font, 0));
    }

    // The free space of the line is multiplied by half of align_: with a widest line of 200 and
    // this one at 140, alignment 1 shifts by 30 and alignment 2 by 60, before scaling.
    double AlignShift() const {
        const auto line = static_cast<std::size_t>(std::max(c_.lineIndex, 0));
        const std::int32_t raw = line < c_.lineRawWidths.size() ? c_.lineRawWidths[line] : 0;
        return std::floor(xs_ * (c_.maxRawWidth - raw) * align_ * 0.5);
    }
    double ScreenX(std::int32_t penX) const { return c_.originX + AlignShift() + std::floor(xs_ * penX); }

    // True when an item of this size at (x, yTop) lies outside the screen (without rotation).
    bool OffScreen(double x, double yTop, std::int32_t width, std::int32_t height) const {
        // Rotation moves items away from the tested position, so nothing is skipped when an angle
        // is set.
        if (angle_ != 0.0) return false;
        // The margin of two chips beyond the scaled item keeps partly visible items from being
        // dropped.
        const double limitY = -(std::floor(ys_ * height) + 2 * g_ChipSize) * windowScale_;
        const double limitX = -(std::floor(xs_ * width) + 2 * g_ChipSize) * windowScale_;
        return yTop >= g_ScreenHeight || yTop <= limitY || x <= limitX || x >= g_ScreenWidth;
    }

    // One text at (x, y): its shadow first, then the text with the edge colour.
    void DrawText(const std::string& text, double x, double y, std::uint32_t colour, std::int32_t font) {
        // For rotated text the pen position is turned about the context's origin and the glyph
        // itself by the same angle, so the whole block turns as one. At a quarter turn an offset
        // of (10, 0) becomes (0, 10).
        const auto draw = [&](double px, double py, std::uint32_t textColour, std::uint32_t edgeColour) {
            int result;
            if (angle_ != 0.0) {
                const double dx = px - c_.originX, dy = py - c_.originY;
                const double s = std::sin(angle_), co = std::cos(angle_);
                result =
                    VaVor::PrintTextRotated(VaVor::SaturateToInt(c_.originX + dx * co - dy * s),
                                            VaVor::SaturateToInt(c_.originY + dx * s + dy * co), xs_, ys_, 0,
                                            0, angle_, textColour, font, edgeColour, 0, text.c_str());
            } else if (xs_ != 1.0 || ys_ != 1.0) {
                result = VaVor::PrintTextScaled(static_cast<float>(px), static_cast<float>(py), xs_, ys_,
                                                text.c_str(), textColour, font, edgeColour, 0);
            } else {
                result = VaVor::PrintTextWithFont(VaVor::SaturateToInt(px), VaVor::SaturateToInt(py),
                                                  text.c_str(), textColour, font, edgeColour, 0);
            }
            // A failed draw is reported, but the walk goes on and the pen still advances.
            if (result < 0) ReportEngineError(0, "Can't Draw Message.", c_.sourceText, text);
        };
        if (shadow_ != 0) {
            // The shadow is offset equally to the right and down and uses its own colour for the
            // edge too; it must be drawn first so that the text covers it.
            const std::uint32_t shade = c_.GetColour(c_.shadowColourIndex);
            draw(x + shadow_, y + shadow_, shade, shade);
        }
        draw(x, y, colour, c_.GetColour(c_.edgeColourIndex));
    }

    // True when drawing through the hardware and the font keeps no glyph texture: the character
    // is reported and neither drawn nor advanced.
    bool FontNotReady(const std::string& text, std::int32_t font) const {
        // Software rendering needs no glyph texture, so the check applies to hardware drawing
        // alone.
        if (!VaVor::IsHardwareRendering()) return false;
        if (VaVor::IsFontHandleValid(font) == 1 && VaVor::FontUsesTextureCache(font) == 1) return false;
        ReportEngineError(
            0,
            FormatText(TranslateUiText(u"次の文字がキャッシュできませんでした。サイズを小さくしてく"
                                       u"ださい =>　文字「%s」 フォントサイズ %d"),
                       text.c_str(), c_.fontSize),
            "", "");
        return true;
    }

    // ---- Items ----

    void OrdinaryCharacter(const std::string& text) {
        // The line maximum has to be raised before RowY is called, or a larger character would be
        // placed with the old line height.
        lineMax_ = std::max(lineMax_, c_.fontSize);
        const std::int32_t font = CurrentFont();
        ++itemsSeen_;
        if (typing_ && !DrawCharacterAt(text, font, c_.penX, RowY())) return;
        Advance(text, font);
        // Measuring is the one mode that changes the line metrics, so drawing cannot disturb the
        // values it relies on.
        if (!typing_) c_.UpdateLineMetrics(lineMax_);
        // A choice text keeps one line entry per choice.
        if (c_.choiceMode)
            c_.lineHeights.resize(static_cast<std::size_t>(std::max(g_RuntimeState.ChoiceCount, 0)), 0);
    }

    // The top of a character on the current line: characters sit on the line's bottom.
    double RowY() const {
        // With a line maximum of 32, size 20 and factor 2, the character starts (32 - 20) * 2 / 2
        // = 12 pixels lower than a full-height one.
        return c_.originY + std::floor(ys_ * (c_.penY + (lineMax_ - c_.fontSize) * baselineFactor_ / 2));
    }

    // Draws a character at the pen x; false when it is neither drawn nor advanced.
    bool DrawCharacterAt(const std::string& text, std::int32_t font, std::int32_t penX, double y) {
        // The caller then skips the advance as well, so the following characters close up.
        if (FontNotReady(text, font)) return false;
        const double x = ScreenX(penX);
        const double testY = c_.originY + std::floor(ys_ * (c_.penY + lineMax_ - c_.fontSize));
        if (!OffScreen(x, testY, c_.fontSize, c_.fontSize))
            DrawText(text, x, y, c_.GetColour(c_.colourIndex), font);
        return true;
    }

    void Advance(const std::string& text, std::int32_t font) {
        const std::int32_t n = static_cast<std::int32_t>(text.size());
        // Positive letter spacing draws characters closer together. At scale 2, a width of 20 with
        // letter spacing 4 and a game setting of 1 gives 20 - 4 - 1 = 15 for a multi-byte
        // character; for a one-byte character the last term is 2 * 1 * 1 / 4, which integer
        // division makes 0.
        c_.penX += Width(text, font) - c_.scale * letterSpacing_ / 2 -
                   c_.scale * std::min(n, 2) * spacingSetting_ / 4;
        if (text == " " && c_.edgeWidth != 0) c_.penX += 2;
    }

    // Moves the pen by the height of the finished line plus line spacing, then prepares the next
    // line. The spacing must be looked up before lineIndex advances, since it depends on the line
    // just ended.
    void BreakLine() {
        c_.penX = lineStartX_;
        // Up to data version 202, breaks ahead of the first item do not move the pen down.
        if (version_ > 202 || itemsSeen_ != 0) {
            // An empty message line has collected no height, so later versions give it the current
            // font size.
            if (lineMax_ == 0 && !c_.choiceMode && version_ > 202) lineMax_ = c_.fontSize;
            c_.penY += c_.scale * lineMax_ / 2;
        }
        const auto line = static_cast<std::size_t>(std::max(c_.lineIndex, 0));
        // Spacing is added only behind a line with a recorded height, which is one reason why
        // drawing depends on a previous measurement.
        if (line < c_.lineHeights.size() && c_.lineHeights[line] != 0) {
            const std::int32_t chip = std::min(g_ChipSize, 32);
            const std::int32_t spacing =
                g_BasicGameInfo.Setting(c_.choiceMode ? SettingChoiceLineSpacing : SettingMessageLineSpacing);
            // The spacing is scaled by the chip size, limited to 32: 8 with chips of 16 at scale 2
            // becomes 8 * 16 / 32 * 2 / 2 = 4 pixels. A line spacing marker replaces the game's
            // setting.
            if (lineSpace_ == LineSpaceUnset)
                c_.penY += spacing * chip / 32 * c_.scale / 2;
            else
                c_.penY += (c_.scale * lineSpace_ / 2) * chip / 32;
        }
        ++c_.lineIndex;
        if (!c_.choiceMode) {
            // A message line starts with the current font size as its minimum, whereas a choice
            // line starts at 0 and takes its height from its own content.
            lineMax_ = c_.fontSize;
            if (!typing_) {
                const auto next = static_cast<std::size_t>(c_.lineIndex);
                if (c_.lineHeights.size() <= next) c_.lineHeights.resize(next + 1, 0);
                // The new line receives a height in advance, so a line that stays empty still gets
                // line spacing at its end.
                c_.lineHeights[next] = c_.scale * c_.fontSize / 2;
            }
        } else {
            lineMax_ = 0;
        }
    }

    // The text from the walk position up to the closing character (consumed with it).
    std::string TakeUntil(char closing) {
        const std::string& t = c_.shownText;
        const std::size_t from = static_cast<std::size_t>(c_.byteIndex);
        std::size_t end = t.find(closing, from);
        // Without a closing character the rest of the text is taken, and the position stops at the
        // end instead of one past it.
        if (end == std::string::npos) end = t.size();
        c_.byteIndex = static_cast<std::int32_t>(std::min(end + 1, t.size()));
        return t.substr(from, end - from);
    }

    // An icon of the icon list, or (not loaded here) an image; drawn stretched at the pen.
    void Picture(std::int32_t graph, std::int32_t width, std::int32_t height, bool pointSampling) {
        if (graph <= 0) return;
        // The size percentage applies before layout, so a 32-pixel icon at 150 percent also claims
        // 48 in the line height and the pen advance.
        width = width * iconPercent_ / 100;
        height = height * iconPercent_ / 100;
        lineMax_ = std::max(lineMax_, height);
        if (typing_) {
            if (pointSampling) VaVor::SetSamplingMode(0);
            const double left = ScreenX(c_.penX);
            const double testY = c_.originY + std::floor(ys_ * (c_.penY + lineMax_ - height));
            if (!OffScreen(c_.originX + std::floor(xs_ * c_.penX), testY, width, height)) {
                double right, top, bottom;
                if (renderScale_ == 100) {
                    // The picture stands on the line's bottom at window scale 1. At scale 2
                    // c_.scale is 4, so with height and line maximum both 32 and no offset, top is
                    // 0 and bottom is 32 + 32 * 2 / 2 = 64, twice the height.
                    right = c_.originX + AlignShift() + std::floor(xs_ * (c_.penX + width * c_.scale / 2));
                    top = c_.originY + std::floor(ys_ * (c_.penY + lineMax_ - height + c_.iconOffsetY));
                    bottom =
                        c_.originY +
                        std::floor(ys_ * (c_.penY + lineMax_ + c_.iconOffsetY + height * (c_.scale - 2) / 2));
                } else {
                    bottom = c_.originY + std::floor(ys_ * (c_.penY + baselineFactor_ * lineMax_ / 2));
                    top = bottom - 2 * height;
                    right = left + width * baselineFactor_ / windowScale_;
                }
                if (angle_ != 0.0) {
                    // The upper left corner turns about the text origin just as characters do in
                    // DrawText, which keeps pictures in line with rotated text.
                    const double dx = left - c_.originX, dy = top - c_.originY;
                    const double s = std::sin(angle_), co = std::cos(angle_);
                    const double factor = windowScale_ * iconPercent_ / 100.0;
                    VaVor::PaintGraphRotatedEx(VaVor::SaturateToInt(c_.originX + dx * co - dy * s),
                                               VaVor::SaturateToInt(c_.originY + dx * s + dy * co), 0, 0,
                                               xs_ * factor, ys_ * factor, angle_, graph, 1, 0, 0);
                } else {
                    VaVor::PaintGraphStretched(VaVor::SaturateToInt(left), VaVor::SaturateToInt(top),
                                               VaVor::SaturateToInt(right), VaVor::SaturateToInt(bottom),
                                               graph, 1);
                }
            }
            // The sampling mode is library-wide state, so it is set again after the picture;
            // otherwise later drawing would inherit the picture's mode.
            if (pointSampling)
                VaVor::SetSamplingMode(c_.pointSamplingAfterIcons == 1 ? 0 : g_PictureSamplingMode);
        }
        if (renderScale_ == 200) width = width * 2 / windowScale_;
        // Marker letter spacing applies to pictures as it does to characters, but the game-wide
        // character spacing does not.
        c_.penX += c_.scale * width / 2 - c_.scale * letterSpacing_ / 2;
        if (!typing_) c_.UpdateLineMetrics(lineMax_);
    }

    // A number out of range or without a loaded image draws nothing and leaves the pen where it
    // is.
    void Icon(std::int32_t number, bool pointSampling) {
        if (number < 0 || number >= IconLimit) return;
        const auto at = static_cast<std::size_t>(number);
        const std::vector<std::int32_t>& handles = g_FontCache.iconHandles;
        if (at >= handles.size() || handles[at] < 1) return;
        const std::int32_t width = at < g_FontCache.iconWidths.size() ? g_FontCache.iconWidths[at] : 0;
        const std::int32_t height = at < g_FontCache.iconHeights.size() ? g_FontCache.iconHeights[at] : 0;
        Picture(handles[at], width, height, pointSampling);
    }

    // "\img[file]" and "\imgS[file]": the name (counted nothing for the typing progress) names an
    // image file loaded through the image grids; "<CUT/X..>" shows a rectangle of it and
    // "<ANIME/X..>" one frame of an animation strip. An image that cannot be loaded draws and
    // advances nothing.
    void Image(bool pointSampling) {
        const std::int32_t before = c_.byteIndex;
        // The name is consumed before any check can return, so a bad name does not appear as
        // ordinary text.
        const std::string name = FileNameOfText(TakeUntil(']'));
        c_.skippedUnits += c_.byteIndex - before;
        TextImagePart part;
        // System value 28 serves as the clock that selects the animation frame.
        if (!ParseTextImageName(name, g_VariableStore.ReadSystemValue(28), part)) return;
        const std::int32_t graph = LoadTextImage(part.File);
        if (graph <= 0) return;
        int width = 0, height = 0;
        VaVor::MeasureGraph(graph, &width, &height);
        if (!part.Resolve(width, height)) return;
        // Measuring needs only the size, so the temporary piece is cut while drawing alone. It is
        // discarded right after use, unlike the whole image, which stays with the grid registry.
        if (!part.Whole && typing_) {
            const int piece = VaVor::CutSubGraph(part.X, part.Y, part.Width, part.Height, graph);
            Picture(piece, part.Width, part.Height, pointSampling);
            if (piece != -1) VaVor::DiscardGraph(piece);
            return;
        }
        Picture(graph, part.Width, part.Height, pointSampling);
    }

    // The whole-image graph of an image file, registered as a grid of one cell; 0 when it cannot
    // be loaded (reported once per text).
    std::int32_t LoadTextImage(const std::string& file) {
        std::vector<std::string>& failed = c_.failedImages;
        // A file that failed before is not tried again by later walks of this context, which also
        // avoids repeating the load on every frame.
        if (file.empty() || std::find(failed.begin(), failed.end(), file) != failed.end()) return 0;
        if (!LoadImageGrid(0, file, 1, 1)) {
            failed.push_back(file);
            return 0;
        }
        return std::max(g_ImageGridRegistry.GraphAt(g_ImageGridRegistry.Find(file), 0), 0);
    }

    // "\r[base,ruby]": the base laid out as characters, the ruby above it in its own size.
    bool Ruby() {
        // From data version 230 the base counts for the typing progress character by character;
        // before, the whole group appears at once when the marker is reached.
        const bool counted = version_ >= 230;
        lineMax_ = std::max(lineMax_, c_.fontSize);
        if (!typing_) c_.UpdateLineMetrics(lineMax_);
        const std::int32_t baseFont = CurrentFont();
        const std::int32_t baseStart = c_.penX, baseSize = c_.fontSize, colourBefore = c_.colourIndex;
        if (counted) c_.skippedUnits += 3;
        const double baseY = c_.originY + std::floor(ys_ * (c_.penY + lineMax_ - c_.fontSize));
        const std::string& t = c_.shownText;
        bool baseDone = false;
        // The base is drawn and advanced like normal text until the first ",", so a base cannot
        // itself contain a comma.
        while (c_.byteIndex < static_cast<std::int32_t>(t.size())) {
            const std::int32_t start = c_.byteIndex;
            const int n = CharLengthAt(start);
            c_.byteIndex += n;
            if (!counted) c_.skippedUnits += n;
            const std::string ch = t.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(n));
            if (ch == ",") baseDone = true;
            if (!baseDone) {
                if (typing_) DrawCharacterAt(ch, baseFont, c_.penX, baseY);
                Advance(ch, baseFont);
            }
            // The "," counts like a base character: the ruby shows once it is reached.
            if (typing_ && counted && c_.byteIndex >= std::floor(c_.revealed) + c_.skippedUnits) return false;
            if (baseDone) break;
        }
        // The text ended without a ",": the base stands as plain text and there is no ruby to
        // place.
        if (!baseDone) return true;
        // The ruby text and its "]" count nothing for the typing progress.
        const std::int32_t before = c_.byteIndex;
        const std::string ruby = TakeUntil(']');
        c_.skippedUnits += c_.byteIndex - before;
        const std::int32_t rubySize = g_VariableStore.ReadSystemValue(23);
        // Fetching the ruby font may invalidate baseFont, which is why the base has to be finished
        // by now.
        const std::int32_t rubyFont = FontFor(rubySize);
        if (typing_ && rubyFont > 0) {
            c_.colourIndex = RubyColourRow;
            // The width of the base as laid out, letter spacing included, decides between
            // spreading the ruby and centring it.
            const std::int32_t base = c_.penX - baseStart, whole = Width(ruby, rubyFont);
            const double y =
                c_.originY + std::floor(ys_ * (c_.penY + lineMax_ - baseSize - c_.scale * rubySize / 2));
            std::vector<std::string> chars;
            for (std::size_t i = 0; i < ruby.size();) {
                const int n = std::max(1, VaVor::CharByteLength(VaVor::CHAR_FORMAT_UTF8, ruby.c_str() + i));
                chars.push_back(ruby.substr(i, static_cast<std::size_t>(n)));
                i += static_cast<std::size_t>(n);
            }
            const auto k = static_cast<std::int32_t>(chars.size());
            if (k > 0 && base >= whole) {
                for (std::int32_t i = 0; i < k; ++i) {
                    // Each ruby character is centred in an equal share of the base: for a base of
                    // 60 and three characters of width 10 the shares start at 0, 20 and 40, and
                    // the characters at 5, 25 and 45.
                    const std::int32_t x =
                        baseStart + static_cast<std::int32_t>(std::floor(static_cast<double>(i) / k * base)) +
                        (base / k - Width(chars[static_cast<std::size_t>(i)], rubyFont)) / 2;
                    DrawText(chars[static_cast<std::size_t>(i)], ScreenX(x), y, c_.GetColour(c_.colourIndex),
                             rubyFont);
                }
            } else if (k > 0) {
                // A ruby wider than its base is drawn in one piece around the base's middle: a
                // base from 0 to 40 with a ruby of 60 starts at 20 - 30 = -10.
                DrawText(ruby, ScreenX((baseStart + c_.penX) / 2 - whole / 2), y,
                         c_.GetColour(c_.colourIndex), rubyFont);
            }
        }
        // The base colour is restored so that the ruby colour does not carry over to the following
        // text.
        c_.colourIndex = colourBefore;
        c_.fontSize = baseSize;
        ++itemsSeen_;
        if (!typing_) c_.UpdateLineMetrics(lineMax_);
        return true;
    }

    // ---- Markers ----

    // Applies the marker whose lead byte was just read; false ends the walk.
    bool ApplyMarker() {
        const std::string& t = c_.shownText;
        const auto at = static_cast<std::size_t>(c_.byteIndex);
        if (at + 1 >= t.size()) return false;
        // After the lead byte come a size byte, a code byte and the arguments. The size counts
        // itself and the code, hence size - 2 argument bytes.
        const auto size = static_cast<std::uint8_t>(t[at]);
        const auto code = static_cast<std::uint8_t>(t[at + 1]);
        if (size < 2 || at + size > t.size()) return false; // a damaged marker ends the text
        c_.byteIndex += 2;
        // Together with the lead byte a marker takes size + 1 bytes, and size + 1 units are
        // skipped in total, so it costs no typing progress: size 4 means 5 bytes and 5 skipped
        // units.
        c_.skippedUnits += 3;
        const std::string_view arguments(t.data() + at + 2, static_cast<std::size_t>(size - 2));
        c_.byteIndex += size - 2;
        c_.skippedUnits += size - 2;
        // Letter spacing is stored as one raw byte instead of base-64 digits.
        const std::int32_t v = code == TEXT_MARKER_LETTER_SPACING && !arguments.empty()
                                   ? static_cast<std::uint8_t>(arguments[0])
                                   : DecodeMarkerValue(arguments);
        const std::int32_t render = renderScale_;
        switch (code) {
        case TEXT_MARKER_BACKSLASH:
            OrdinaryCharacter("\\");
            break;
        case TEXT_MARKER_COLOUR:
            // An index past the table falls back to the last colour; with an empty table the value
            // is kept as it is.
            c_.colourIndex = c_.colours.empty() || v < static_cast<std::int32_t>(c_.colours.size())
                                 ? v
                                 : static_cast<std::int32_t>(c_.colours.size()) - 1;
            break;
        case TEXT_MARKER_FONT_SIZE:
            c_.fontSize = c_.AdjustFontSize(v);
            lineMax_ = std::max(lineMax_, c_.fontSize);
            break;
        case TEXT_MARKER_LINE_HEIGHT:
            // This sets the maximum instead of raising it, so a value given ahead of a line's
            // characters makes smaller ones sit on the bottom of that height.
            lineMax_ = v;
            break;
        case TEXT_MARKER_EDGE_ON:
            c_.edgeWidth = 1;
            break;
        case TEXT_MARKER_EDGE_OFF:
            c_.edgeWidth = 0;
            break;
        case TEXT_MARKER_LETTER_SPACING:
            // 120 stands for no change: 124 pulls characters together by 4 units and 118 spreads
            // them by 2.
            letterSpacing_ = v - 120;
            break;
        case TEXT_MARKER_RUBY:
            // Ruby returns false when the typing has not got past the base yet, and that ends the
            // whole walk.
            return Ruby();
        case TEXT_MARKER_INSTANT_END:
            instantRun_ = false;
            break;
        case TEXT_MARKER_INSTANT_BEGIN:
            instantRun_ = true;
            break;
        case TEXT_MARKER_SPEED:
            // Speed, waits and pauses change the typing state, so a measuring walk must leave them
            // alone. Values 0 and 65535 select the game's own speed, and the result is at least 1.
            if (typing_)
                c_.speed = std::max(v == 0 || v == 65535 ? g_VariableStore.ReadSystemValue(11) : v, 1);
            break;
        case TEXT_MARKER_SHORT_WAIT:
            // The position makes the wait start once, although each later walk meets the marker
            // again: ending at byte 10 it stores 11, and 10 > 11 is false from then on.
            if (typing_ && c_.byteIndex > c_.waitPosition)
                c_.waitCounter = 16, c_.waitPosition = c_.byteIndex + 1;
            break;
        case TEXT_MARKER_PAUSE:
            // Moving pausePosition up to this marker keeps later walks from pausing here again;
            // choice texts do not pause at all.
            if (typing_ && c_.byteIndex > c_.pausePosition && !c_.choiceMode)
                c_.pausePosition = c_.byteIndex, c_.paused = true;
            break;
        case TEXT_MARKER_NO_WAIT_END:
            if (typing_) c_.endWithoutWait = true;
            break;
        case TEXT_MARKER_FONT_SLOT:
            // Slot 4 cannot be selected from a text.
            c_.fontSlot = std::clamp(v, 0, 3);
            break;
        case TEXT_MARKER_LINE_SPACING:
            // 1000 stands for 0, so 1012 means a spacing of 12, in effect from the next line break
            // on.
            lineSpace_ = v - 1000;
            break;
        case TEXT_MARKER_ALIGN_L:
        case TEXT_MARKER_ALIGN_C:
        case TEXT_MARKER_ALIGN_R:
            // Relies on the three alignment codes being consecutive, giving 0, 1 and 2 for
            // AlignShift.
            align_ = code - TEXT_MARKER_ALIGN_L;
            break;
        case TEXT_MARKER_ICON:
        case TEXT_MARKER_ICON_POINT:
            Icon(v, code == TEXT_MARKER_ICON_POINT);
            break;
        case TEXT_MARKER_IMAGE:
        case TEXT_MARKER_IMAGE_POINT:
            Image(code == TEXT_MARKER_IMAGE_POINT);
            break;
        case TEXT_MARKER_MOVE_X:
        case TEXT_MARKER_MOVE_Y:
        case TEXT_MARKER_PEN_X:
        case TEXT_MARKER_PEN_Y: {
            // 5000 stands for 0, so 5040 means 40 pixels. At render scale 200 it becomes 20, which
            // the doubled drawing factor turns back into 40.
            const std::int32_t amount = (v - 5000) * 100 / render;
            if (code == TEXT_MARKER_MOVE_X) c_.penX += amount;
            if (code == TEXT_MARKER_MOVE_Y) c_.penY += amount;
            if (code == TEXT_MARKER_PEN_X) c_.penX = amount;
            if (code == TEXT_MARKER_PEN_Y) {
                c_.penY = amount;
                // A new vertical position begins a new line height, so earlier tall items do not
                // push the following characters down.
                if (version_ >= 220) lineMax_ = 0;
            }
            // Counting the move as an item lets a following line break advance the pen in these
            // older versions.
            if (version_ <= 202) ++itemsSeen_;
            if (!typing_) c_.UpdateLineMetrics(lineMax_);
            break;
        }
        case TEXT_MARKER_ANTIALIAS_ON:
            antiAlias_ = 1;
            break;
        case TEXT_MARKER_ANTIALIAS_OFF:
            antiAlias_ = 0;
            break;
        case TEXT_MARKER_EDGE_COLOUR:
            c_.edgeColourIndex = v - 1;
            break;
        case TEXT_MARKER_SHADOW_COLOUR:
            c_.shadowColourIndex = v - 1;
            break;
        case TEXT_MARKER_EDGE_WIDTH:
            // CreateTextFont refuses edge widths above 9, which would leave the text without a
            // font.
            c_.edgeWidth = std::min(v, 9);
            break;
        case TEXT_MARKER_ICON_SIZE:
            iconPercent_ = v;
            break;
        case TEXT_MARKER_LINE_START_X:
            // Takes effect at the next line break; the pen does not move now.
            lineStartX_ = (v - 5000) * 100 / render;
            break;
        case TEXT_MARKER_FONT_SIZE_DELTA:
            // 5000 stands for no change, so 4998 makes the font 2 smaller before the usual
            // adjustment.
            c_.fontSize = c_.AdjustFontSize(c_.fontSize + v - 5000);
            lineMax_ = std::max(lineMax_, c_.fontSize);
            break;
        case TEXT_MARKER_SHADOW_ON:
            // At least 1, so the marker shows a shadow even when the game's default offset is 0.
            shadow_ = std::max(1, g_VariableStore.ReadSystemValue(21));
            break;
        case TEXT_MARKER_SHADOW_OFF:
            shadow_ = 0;
            break;
        // The position has already moved past the marker, so an unknown code is skipped without
        // effect.
        default:
            break;
        }
        return true;
    }

    Game_TextDrawContext& c_;
    // True draws and drives the typing state; false only measures.
    bool typing_;
    double xs_, ys_, angle_ = 0.0;
    int version_ = 0, windowScale_ = 1, renderScale_ = 100;
    // lineMax_ is the largest item height on the current line, in font size units before c_.scale
    // is applied.
    std::int32_t lineMax_ = 0, letterSpacing_ = 0, lineSpace_ = LineSpaceUnset, align_ = 0, antiAlias_ = 1;
    std::int32_t shadow_ = 0, iconPercent_ = 100, lineStartX_ = 0, itemsSeen_ = 0;
    bool instantRun_ = false;
    std::int32_t spacingSetting_ = 0, baselineFactor_ = 2, thickness_ = 5;
};

} // namespace

// Scale and angle apply about the context's origin. With an empty source text the context is left
// untouched, including the results of an earlier walk.
void DrawMarkedText(Game_TextDrawContext& context, bool typing, double scaleX, double scaleY, double angle) {
    if (context.sourceText.empty()) return;
    MarkedTextWalk(context, typing, scaleX, scaleY, angle).Run();
}
