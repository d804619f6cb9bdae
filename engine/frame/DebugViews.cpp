/*
 * Draws two test-play screens over a darkened copy of the current frame: a paged table of the
 * game's variables, and a paged list of the pictures with their position, movement and origin.
 * Each view blocks in its own ModalInputWait loop until the user leaves it or the program is to
 * end, in which case SceneIndex is set to -1. For the table, CollectWatchSections formats the
 * texts, WalkWatchLayout places them and calls back for headers, entries and finished pages, and
 * the page callback draws the scroll bar and waits. The picture list formats its rows straight
 * from g_PictureList at each redraw. g_WatchOffset and g_PictureViewPage outlive a view, so a
 * later opening can continue where the last one stopped.
 */
#include "frame/DebugViews.h"

#include "data/GameDatabase.h"
#include "data/TextEncoding.h"
#include "frame/InputPolling.h"
#include "frame/ModalWait.h"
#include "frame/PlayerStartup.h"
#include "interpreter/InterpreterServices.h"
#include "presentation/PresentationServices.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "VaFont.h"
#include "VaGraphics.h"
#include "VaImage.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int ColumnWidth = 320;
constexpr int WatchRowHeight = 10;
// Polls in a row with the button held before the page turns by itself: the test is "greater than",
// so the 31st held poll turns it.
constexpr int WatchHeldPollLimit = 30;
// The same limit for the picture list, where the 13th held poll turns the page.
constexpr int PictureHeldPollLimit = 12;
constexpr int ViewDarkness = 190;
// Text limits count UTF-8 bytes, not characters, so Japanese text reaches them after about a third
// as many characters.
constexpr std::size_t WatchTextBytes = 32;
constexpr std::size_t PictureTextBytes = 150;
// The least side of a picture's box in the miniature: its fill shows between the outline's edges.
constexpr int MiniatureMinimumSide = 3;

// A zero or negative window scale counts as 1, because the callers divide by the result or
// multiply sizes with it.
int Scale() {
    return g_WindowScale > 0 ? g_WindowScale : 1;
}

// The screen as it was when the view opened, drawn again under every page.
class CapturedScreen {
public:
    // A negative handle means that no copy could be made. The view still works then: DrawDarkened
    // skips the picture and the destructor has nothing to discard.
    CapturedScreen() {
        graph_ = VaVor::CreateRenderTargetGraph(g_ScreenWidth, g_ScreenHeight, 0);
        if (graph_ >= 0) VaVor::CopyDrawTargetToGraph(0, 0, g_ScreenWidth, g_ScreenHeight, graph_);
    }
    ~CapturedScreen() {
        if (graph_ >= 0) VaVor::DiscardGraph(graph_);
        // The views switch to the debug font after creating this object, so its destructor puts
        // the default size back on each of their return paths.
        RestoreDefaultFontSize();
    }
    // A copy would discard the same graph handle a second time.
    CapturedScreen(const CapturedScreen&) = delete;
    CapturedScreen& operator=(const CapturedScreen&) = delete;

    // The captured screen, darkened.
    void DrawDarkened() const {
        // The blend mode is set before the copy is drawn and put back to 0, 255 at the end, so
        // that text drawn after this call does not inherit the darkening mode.
        VaVor::ChooseBlendMode(0, 255);
        if (graph_ >= 0) VaVor::PaintGraph(0, 0, graph_, 0);
        VaVor::ChooseBlendMode(1, ViewDarkness);
        VaVor::PaintBox(0, 0, g_ScreenWidth, g_ScreenHeight, VaVor::PackScreenColor(0, 0, 0), 1);
        VaVor::ChooseBlendMode(0, 255);
    }

private:
    int graph_ = -1;
};

// ---- Variable watch view ----

int g_WatchOffset = 0;

// The wait of the variable view: false when the program is to end.
bool WaitForWatchPage() {
    VaVor::PresentFrame();
    ModalInputWait wait;
    // When no wait is possible the page counts as confirmed, so the walk through the pages runs on
    // instead of blocking.
    if (!wait.CanWait()) return true;
    int held = 0;
    for (;;) {
        const ModalPoll result = wait.Poll();
        if (result == ModalPoll::End) {
            g_RuntimeState.SceneIndex = -1;
            return false;
        }
        if (result == ModalPoll::Idle) return true;
        const Game_InputState& in = g_InputState;
        // A fresh press turns the page at once. Holding the button turns it after
        // WatchHeldPollLimit polls, and a poll without the button starts that count again. The
        // count is local, so each page needs its own 31 held polls.
        if (in.DecidePressed || in.MouseLeftPressed) return true;
        if (in.Decide || in.MouseLeft) {
            if (++held > WatchHeldPollLimit) return true;
        } else {
            held = 0;
        }
        ModalInputWait::Pause();
    }
}

// A negative count from the database becomes 0, so that the loops over rows simply do nothing.
std::int32_t RowCount(std::int32_t type) {
    return std::max(g_SystemDatabase.GetDbDataCount(type), 0);
}

// The entries of the string variables named by a system-database type: the format with the row,
// the first bytes of the text and the row's name.
void AddStringEntries(std::vector<std::string>& entries, const char16_t* format, std::int32_t type,
                      std::int32_t firstId) {
    // Row i of the database type supplies the name of variable firstId + i, so the row numbers and
    // the variable ids must run in step. With firstId 3000000, row 5 describes variable 3000005.
    for (std::int32_t i = 0; i < RowCount(type); ++i)
        entries.push_back(
            FormatText(TranslateUiText(format), i,
                       CutUtf8Text(g_VariableStore.ReadVariableString(firstId + i), WatchTextBytes).c_str(),
                       g_SystemDatabase.GetDbDataName(type, i, 0).c_str()));
}

// One drawing of the variable view; false when the program is to end.
bool DrawWatchView(int& lastColumnX) {
    const CapturedScreen screen;
    VaVor::SetDrawTint(255, 255, 255);
    SetDebugTextFont();
    const int viewWidth = WatchViewWidth(g_ScreenWidth, Scale());
    screen.DrawDarkened();
    const unsigned int white = VaVor::PackScreenColor(255, 255, 255);
    // The title stands on row 0, which WalkWatchLayout leaves free by starting the first header at
    // y 10. It is drawn once, before the walk, so the later pages of this drawing do not carry it.
    VaVor::PrintText(-g_WatchOffset, 0,
                     FormatText(TranslateUiText(u"Ev%d CommonEv%d %d行"), g_MainEventRunner.MapEventId,
                                g_MainEventRunner.CommonEventId, g_MainEventRunner.Line)
                         .c_str(),
                     white, 0);
    // The texts are gathered once for a whole drawing. All its pages therefore show the values of
    // one moment, and new values appear only with the next call.
    const std::vector<WatchSectionText> sections = CollectWatchSections();
    std::vector<int> sizes;
    int total = 0;
    for (const WatchSectionText& section : sections) {
        sizes.push_back(static_cast<int>(section.Entries.size()));
        total += static_cast<int>(section.Entries.size());
    }
    // WalkWatchLayout cannot be stopped from a callback. Once the program is to end, this flag
    // turns the remaining callbacks into no-ops, so nothing more is drawn or waited for.
    bool ending = false;
    lastColumnX = WalkWatchLayout(
        g_ScreenHeight, viewWidth, sizes,
        [&](int section, int x, int y) {
            if (ending) return;
            // The walk works with unshifted columns and g_WatchOffset is subtracted only when
            // drawing, so the offset never changes where columns and pages break.
            VaVor::PrintText(x - g_WatchOffset, y, sections[static_cast<std::size_t>(section)].Header.c_str(),
                             VaVor::PackScreenColor(255, 255, 111), 0);
        },
        [&](int section, int index, int x, int y) {
            if (ending) return;
            VaVor::PrintText(
                x - g_WatchOffset, y,
                sections[static_cast<std::size_t>(section)].Entries[static_cast<std::size_t>(index)].c_str(),
                white, 0);
        },
        [&](int first, int end) {
            if (ending) return;
            VaVor::ChooseBlendMode(1, ViewDarkness);
            DrawWatchScrollBar(first, end, total);
            VaVor::ChooseBlendMode(0, 255);
            if (!WaitForWatchPage()) {
                ending = true;
                return;
            }
            // Paints over the finished page, since the walk goes on to draw the next one onto the
            // same target.
            screen.DrawDarkened();
        });
    return !ending;
}

// ---- Picture information view ----

int g_PictureViewPage = 0;

// Indexed by the picture's anchor, 0 to 6. DrawPictureRows clamps the value to that range before
// it looks up a name.
const char16_t* const AnchorNames[] = {u"左上", u"中心", u"左下", u"右上", u"右下", u"中央上", u"中央下"};

// A value of a picture's movement as it stands now.
double Tweened(double target, double start, const Game_PictureEntry& entry) {
    // A total of at least 1 avoids a division by zero and gives std::clamp a valid range. The
    // result runs from start, with all frames left, to target, with none left. From 100 to 200
    // over 10 frames with 4 left it is 200 + (100 - 200) * 4 / 10 = 160.
    const std::int32_t total = std::max(entry.TweenTotal, 1);
    const std::int32_t left = std::clamp(entry.TweenRemaining, 0, total);
    return target + (start - target) * left / total;
}

std::int32_t TweenedInt(std::int32_t target, std::int32_t start, const Game_PictureEntry& entry) {
    // Truncation goes toward zero, so -2.7 is shown as -2 and not as -3.
    return static_cast<std::int32_t>(std::trunc(Tweened(target, start, entry)));
}

// The picture's current drawing position: where its move has brought it, less the map scroll
// for a picture that scrolls with the map.
std::array<int, 2> PicturePosition(const Game_PictureEntry& entry) {
    int x = static_cast<int>(Tweened(entry.XTarget, entry.XStart, entry));
    int y = static_cast<int>(Tweened(entry.YTarget, entry.YStart, entry));
    if (entry.MapFixed) {
        x -= g_CurrentMap.ScrollX / 4;
        y -= g_CurrentMap.ScrollY / 4;
    }
    return {x, y};
}

std::string PictureSourceText(const Game_PictureEntry& entry, const char16_t* fileLabel) {
    if (entry.IsStringPicture) {
        // The text is cut after the markers have become escape text, so the limit of 150 bytes
        // applies to what is displayed.
        const std::string text = MarkersToEscapeText(StripTextMarkers(GetPictureSourceText(entry.Number)));
        return std::string(TranslateUiText(u"文字列:")) + CutUtf8Text(text, PictureTextBytes);
    }
    return std::string(TranslateUiText(entry.IsWindowPicture ? u"ウィンドウ:" : fileLabel)) +
           entry.SourceName;
}

void DrawPictureMiniature(const Game_PictureEntry& entry, int y) {
    const int h = g_ScreenHeight > 0 ? g_ScreenHeight : 1;
    // The miniature is 30 pixels high, and this is the number of picture units per miniature
    // pixel. A screen height of 480 at scale 1 gives 16, and 960 at scale 2 gives 16 too, because
    // picture coordinates do not include the window scale.
    const double shrink = (static_cast<double>(h) / 30.0) / Scale();
    if (entry.FreeCorners) {
        // The quadrilateral inside the miniature from x 549 to 591.
        std::array<int, 4> xs{}, ys{};
        for (std::size_t i = 0; i < 4; ++i) {
            xs[i] = 549 +
                    static_cast<int>(Tweened(entry.CornerXTarget[i], entry.CornerXStart[i], entry) / shrink);
            ys[i] =
                y + static_cast<int>(Tweened(entry.CornerYTarget[i], entry.CornerYStart[i], entry) / shrink);
        }
        const unsigned int fill = VaVor::PackScreenColor(105, 55, 55);
        // The corners are stored row by row: 0 top left, 1 top right, 2 bottom left, 3 bottom
        // right. The two triangles share the diagonal from 0 to 3, and the outline below must go
        // 0, 1, 3, 2, as the order 0, 1, 2, 3 would cross itself.
        VaVor::PaintTriangle(xs[0], ys[0], xs[1], ys[1], xs[3], ys[3], fill, 1);
        VaVor::PaintTriangle(xs[0], ys[0], xs[3], ys[3], xs[2], ys[2], fill, 1);
        const unsigned int edge = VaVor::PackScreenColor(255, 105, 105);
        VaVor::PaintLine(xs[0], ys[0], xs[1], ys[1], edge);
        VaVor::PaintLine(xs[1], ys[1], xs[3], ys[3], edge);
        VaVor::PaintLine(xs[3], ys[3], xs[2], ys[2], edge);
        VaVor::PaintLine(xs[2], ys[2], xs[0], ys[0], edge);
        return;
    }
    const int left = g_ScreenWidth > 800 ? 630 : 500;
    // Keeps the proportions of the screen: 640 by 480 gives a frame 40 pixels wide and 30 high.
    const int width = 30 * g_ScreenWidth / h;
    VaVor::PaintBox(left, y, left + width, y + 30, VaVor::PackScreenColor(155, 155, 155), 0);
    const auto [x1, y1, x2, y2] = PictureMiniatureBox(entry.ShownRect, g_ScreenHeight, Scale(), left, y);
    VaVor::ChooseBlendMode(1, 120);
    VaVor::PaintBox(x1, y1, x2, y2, VaVor::PackScreenColor(205, 105, 105), 1);
    VaVor::ChooseBlendMode(0, 255);
    VaVor::PaintBox(x1, y1, x2, y2, VaVor::PackScreenColor(255, 105, 105), 0);
}

// The delay of the picture's next queued operation (an entry holds the delay, the kind and its
// arguments); 0 without one.
std::int32_t QueuedDelay(const Game_PictureEntry& entry) {
    // A front entry with fewer than two numbers has no operation kind after its delay and is
    // treated like an empty queue.
    if (entry.QueuedNumbers.empty() || entry.QueuedNumbers.front().size() < 2) return 0;
    return entry.QueuedNumbers.front().front();
}

// Writes one picture as three text rows, at y, y + rowUnit and y + 2 * rowUnit, with a separator
// under them. A picture takes four row units in all, which PictureViewPageSize and the loop of
// ShowPictureInfoView rely on.
void DrawPictureRows(const Game_PictureEntry& entry, int y, int rowUnit) {
    const unsigned int white = VaVor::PackScreenColor(255, 255, 255);
    const unsigned int grey = VaVor::PackScreenColor(220, 220, 220);
    std::string first;
    if (entry.FreeCorners) {
        std::array<int, 8> c{};
        for (std::size_t i = 0; i < 4; ++i) {
            // Packs the four corners as x, y pairs, so that c[2] and c[3] are corner 1, the top
            // right, as the format text expects.
            c[2 * i] = static_cast<int>(Tweened(entry.CornerXTarget[i], entry.CornerXStart[i], entry));
            c[2 * i + 1] = static_cast<int>(Tweened(entry.CornerYTarget[i], entry.CornerYStart[i], entry));
        }
        const std::string source = PictureSourceText(entry, u"自由変形:");
        first =
            FormatText(TranslateUiText(u"■ID: %d / 左上[%d,%d] 右上[%d,%d] 左下[%d,%d] 右下[%d,%d] / %s%s"),
                       entry.Number, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], "", source.c_str());
    } else {
        const std::array<int, 2> at = PicturePosition(entry);
        const int anchor = std::clamp<int>(entry.Anchor, 0, 6);
        const std::array<int, 2> size = PictureInfoSize(entry);
        const std::string source = PictureSourceText(entry, u"ファイル:");
        first = FormatText(TranslateUiText(u"■ID: %d / X:%d Y:%d [%s] サイズ=X:%d Y:%d / %s%s"), entry.Number,
                           at[0], at[1], TranslateUiText(AnchorNames[anchor]), size[0], size[1], "",
                           source.c_str());
    }
    VaVor::PrintText(0, y, first.c_str(), white, 0);
    DrawPictureMiniature(entry, y);

    const int framesLeft = std::max(entry.TweenRemaining, 0);
    VaVor::PrintText(
        0, y + rowUnit,
        FormatText(TranslateUiText(
                       u"　不透明度:%d / 角度:%d / 拡大率 横%d％ 縦%d％ /動作フレーム:残%d(ディレイ:%d)"),
                   TweenedInt(entry.OpacityTarget, entry.OpacityStart, entry),
                   TweenedInt(entry.AngleTarget, entry.AngleStart, entry),
                   static_cast<int>(Tweened(entry.ZoomXTarget, entry.ZoomXStart, entry)),
                   static_cast<int>(Tweened(entry.ZoomYTarget, entry.ZoomYStart, entry)), framesLeft,
                   QueuedDelay(entry))
            .c_str(),
        grey, 0);
    // The four numbers are map, map event, common event and line, in the order
    // DescribePictureSource takes them.
    const std::string shown =
        DescribePictureSource(entry.ShownBy[0], entry.ShownBy[1], entry.ShownBy[2], entry.ShownBy[3], " Ev");
    const std::string moved = DescribePictureSource(entry.MovedBy[0], entry.MovedBy[1], entry.MovedBy[2],
                                                    entry.MovedBy[3], " MapEv");
    VaVor::PrintText(0, y + 2 * rowUnit,
                     FormatText(TranslateUiText(u"　最後に[表示]したEv 【%s】 /  最後に[移動]したEv 【%s】"),
                                shown.c_str(), moved.c_str())
                         .c_str(),
                     grey, 0);
    // The separator, 4 pixels below the third row.
    const int lineY = y + 3 * rowUnit + 4;
    // The line ends left of the scroll bar: at x 610 on a screen 640 wide, where the bar starts at
    // 620, and at 770 from a width of 800 on, where it starts at 780.
    VaVor::PaintLine(0, lineY, std::min(g_ScreenWidth - 30, 770), lineY,
                     VaVor::PackScreenColor(127, 127, 255));
}

// Draws the vertical bar for the entries from listEnd - listed up to listEnd. With all of 40
// pictures listed, 10 on the page and listEnd 20, the bar on a screen 640 wide runs from 5 + 470 *
// 10 / 40 = 122 to 5 + 470 * 20 / 40 = 240. Widths from 641 to 799 get no bar.
void DrawPictureScrollBar(int listEnd, int listed, int count) {
    // An empty list counts as 1 to keep the divisions below valid.
    const int total = std::max(count, 1);
    const unsigned int outline = VaVor::PackScreenColor(225, 225, 255);
    const unsigned int bar = VaVor::PackScreenColor(125, 125, 255);
    VaVor::ChooseBlendMode(1, ViewDarkness);
    if (g_ScreenWidth <= 640) {
        VaVor::PaintBox(620, 5, 636, 475, outline, 0);
        VaVor::PaintBox(620, 5 + 470 * (listEnd - listed) / total, 636, 5 + 470 * listEnd / total, bar, 1);
    } else if (g_ScreenWidth >= 800) {
        const int span = g_ScreenHeight - 10;
        VaVor::PaintBox(780, 5, 796, g_ScreenHeight - 5, outline, 0);
        VaVor::PaintBox(780, 5 + span * (listEnd - listed) / total, 796, 5 + span * listEnd / total, bar, 1);
    }
    VaVor::ChooseBlendMode(0, 255);
}

} // namespace

// Builds the four sections in display order. A section without rows stays in the list with its
// header, so the result always has four elements.
std::vector<WatchSectionText> CollectWatchSections() {
    std::vector<WatchSectionText> sections(4);
    // Normal variables: every integer group's rows under the one header.
    sections[0].Header = TranslateUiText(u"■通常変数-----");
    const auto groups = static_cast<std::int32_t>(g_VariableStore.IntGroups.size());
    // Integer group g takes its names and its row count from database type 14 + g, and its
    // variables start at 2000000 + 100000 * g. Group 2, row 7 is therefore variable 2200007, is
    // named by type 16 and appears as V2-07.
    for (std::int32_t g = 0; g < groups; ++g)
        for (std::int32_t i = 0; i < RowCount(14 + g); ++i)
            sections[0].Entries.push_back(
                FormatText(TranslateUiText(u"■V%d-%.2i:%5d(%s)"), g, i,
                           g_VariableStore.ReadVariableInt(2000000 + 100000 * g + i),
                           g_SystemDatabase.GetDbDataName(14 + g, i, 0).c_str()));
    sections[1].Header = TranslateUiText(u"■文字列変数---");
    AddStringEntries(sections[1].Entries, u"●S%.2i:%s(%s)", 4, 3000000);
    sections[2].Header = TranslateUiText(u"■ｼｽﾃﾑ変数-----");
    for (std::int32_t i = 0; i < RowCount(6); ++i)
        sections[2].Entries.push_back(FormatText(TranslateUiText(u"★Sys%.2i:%5d(%s)"), i,
                                                 g_VariableStore.ReadVariableInt(9000000 + i),
                                                 g_SystemDatabase.GetDbDataName(6, i, 0).c_str()));
    sections[3].Header = TranslateUiText(u"■ｼｽﾃﾑ文字列(読み取り専用)---");
    AddStringEntries(sections[3].Entries, u"※SysS%.2i:%s(%s)", 5, 9900000);
    return sections;
}

// A window picture's size is its divisions times the current zoom: 200 at 150 percent gives 300.
// The other kinds return their stored size without the zoom.
std::array<int, 2> PictureInfoSize(const Game_PictureEntry& entry) {
    if (entry.IsWindowPicture)
        return {
            static_cast<int>(entry.DivisionsX * Tweened(entry.ZoomXTarget, entry.ZoomXStart, entry) / 100),
            static_cast<int>(entry.DivisionsY * Tweened(entry.ZoomYTarget, entry.ZoomYStart, entry) / 100)};
    // A string picture's image is its text, measured when it was shown or moved.
    if (entry.IsStringPicture) return {entry.CellWidth, entry.CellHeight};
    return {entry.ImageWidth, entry.ImageHeight};
}

std::array<int, 4> PictureMiniatureBox(const std::array<double, 4>& shown, int screenHeight, int scale,
                                       int left, int y) {
    // Both divisors are forced to at least 1, as this function takes its height and scale from the
    // caller and does not go through Scale().
    const double shrink =
        (static_cast<double>(screenHeight > 0 ? screenHeight : 1) / 30.0) / (scale > 0 ? scale : 1);
    // shown is ordered left, right, top, bottom, so the indices are not in the order of the
    // result. With height 480 and scale 1 the divisor is 16, and {160, 480, 120, 240} at left 500
    // and y 20 becomes {510, 27, 530, 35}. Nothing is clipped: a picture beyond the screen's edge
    // lands outside the miniature's frame.
    const int x1 = left + static_cast<int>(shown[0] / shrink);
    const int y1 = y + static_cast<int>(shown[2] / shrink);
    int x2 = left + static_cast<int>(shown[1] / shrink);
    int y2 = y + static_cast<int>(shown[3] / shrink);
    // A picture with an area never shrinks to a line.
    if (shown[1] > shown[0] && shown[3] > shown[2]) {
        // A picture 16 units wide would be one pixel here and is widened to three. An empty
        // rectangle fails the test above and keeps its collapsed size.
        x2 = std::max(x2, x1 + MiniatureMinimumSide);
        y2 = std::max(y2, y1 + MiniatureMinimumSide);
    }
    return {x1, y1, x2, y2};
}

int WatchViewWidth(int screenWidth, int scale) {
    const int s = scale > 0 ? scale : 1;
    // Rounds the width down to a multiple of the scale, then to whole columns of 320. The added 20
    // lets a last column that is up to 20 pixels short still count: 940 gives 960, while 800 gives
    // 640. The result is never less than one column.
    const int width = (screenWidth / s * s + 20) / ColumnWidth * ColumnWidth;
    return std::max(width, ColumnWidth);
}

// Places headers and entries in columns from top to bottom and left to right, and returns the x of
// the last column used. The page callback gets a half-open range of entry numbers counted across
// all sections, without the headers, and is called after the entries of that page. A last call
// always follows, even when there are no entries.
int WalkWatchLayout(int height, int viewWidth, const std::vector<int>& sectionSizes,
                    const std::function<void(int section, int x, int y)>& header,
                    const std::function<void(int section, int index, int x, int y)>& entry,
                    const std::function<void(int first, int end)>& page) {
    int x = 0, y = WatchRowHeight;
    // Heights up to 18 have no room for a header below the title row, so the layout begins at the
    // top of the second column.
    if (height - 8 <= WatchRowHeight) {
        x = ColumnWidth;
        y = 0;
    }
    int count = 0, pageFirst = 0;
    for (std::size_t section = 0; section < sectionSizes.size(); ++section) {
        // A header may stand lower than an entry, by a limit of height - 8 instead of height - 28.
        // At height 480 a header can follow the last entry at 450, and its first entry then opens
        // the next column.
        if (y >= height - 8) {
            x += ColumnWidth;
            y = 0;
        }
        header(static_cast<int>(section), x, y);
        y += WatchRowHeight;
        for (int index = 0; index < sectionSizes[section]; ++index) {
            // At height 480 the last entry of a column stands at y 450. The first column holds a
            // header at 10 and 44 entries from 20 on, while a column filled by entries alone holds
            // 46.
            if (y >= height - 28) {
                x += ColumnWidth;
                y = 0;
                // Only an entry turns the page. The callback runs before this entry is placed and
                // counted, so the entry becomes the first of the new page, in column 0.
                if (x >= viewWidth) {
                    page(pageFirst, count);
                    pageFirst = count;
                    x = 0;
                }
            }
            entry(static_cast<int>(section), index, x, y);
            y += WatchRowHeight;
            ++count;
        }
    }
    page(pageFirst, count);
    return x;
}

int PictureViewPageSize(int height, int rowUnit) {
    // The page always holds at least one picture, which keeps the caller's division by this number
    // valid. Height 480 with a row unit of 10 gives 452 / 40 = 11. rowUnit must not be 0; the
    // caller passes 9 or 10.
    return std::max((height - 28) / (4 * rowUnit), 1);
}

std::string DescribePictureSource(int map, int mapEvent, int commonEvent, int line, const char* eventLabel) {
    const auto part = [](int value, const std::string& label) {
        return value == -1 ? std::string() : label + std::to_string(value);
    };
    std::string text = part(map, " Map");
    text += part(mapEvent, eventLabel);
    text += part(commonEvent, TranslateUiText(u" コモン"));
    if (line != -1) text += " / " + std::to_string(line) + TranslateUiText(u"行 ");
    return text;
}

void DrawWatchScrollBar(int first, int end, int total) {
    const int w = g_ScreenWidth, h = g_ScreenHeight;
    VaVor::PaintBox(5, h - 10, w - 5, h, VaVor::PackScreenColor(225, 225, 255), 0);
    // Without entries just the frame is drawn, as the positions below divide by total.
    if (total <= 0) return;
    // Multiplying before dividing keeps the precision of the integer positions. On a width of 640,
    // entries 50 to 100 of 200 give a bar from 630 * 50 / 200 + 5 = 162 to 320.
    VaVor::PaintBox((w - 10) * first / total + 5, h - 10, (w - 10) * end / total + 5, h,
                    VaVor::PackScreenColor(125, 125, 255), 1);
}

// Runs in test play only. A nonzero resetOffset starts at the left edge; with 0 the offset left by
// the previous opening applies. Each pass draws and waits through all pages, and further passes
// shift the columns left until the offset exceeds lastColumnX - g_ScreenHeight. With a last column
// at 320 and a height of 480, the first pass at offset 0 is the last one.
void ShowVariableWatchView(int resetOffset) {
    if (g_TestPlay == 0) return;
    if (resetOffset) g_WatchOffset = 0;
    for (;;) {
        int lastColumnX = 0;
        if (!DrawWatchView(lastColumnX)) return;
        if (g_WatchOffset > lastColumnX - g_ScreenHeight) return;
        const int viewWidth = WatchViewWidth(g_ScreenWidth, Scale());
        g_WatchOffset = std::min(lastColumnX + 6 * g_ChipSize * Scale(), viewWidth + g_WatchOffset);
    }
}

void ShowPictureInfoView() {
    if (g_TestPlay == 0) return;
    Game_InputState& in = g_InputState;
    // The mouse position and the filter keys are read on entry, before anything is drawn, so the
    // filter refers to the moment the view was opened.
    const int mouseX = in.MouseX, mouseY = in.MouseY;
    const bool filter = in.ShiftHeld || in.MouseMiddle;
    const CapturedScreen screen;
    VaVor::SetDrawTint(255, 255, 255);
    const int u = g_ChipSize == 16 && Scale() == 1 ? 9 : 10;
    SetDebugTextFont();

    // The pictures listed: all, or in filter mode those under the remembered mouse position.
    std::vector<std::int32_t> listed;
    const int currentX = in.MouseX, currentY = in.MouseY;
    // in refers to g_InputState itself, so the remembered position is in force for the queries
    // below. The current position must be put back afterwards, since the input loop uses the same
    // state.
    in.MouseX = mouseX;
    in.MouseY = mouseY;
    for (std::int32_t index = 0; index < g_PictureList.Count(); ++index)
        if (!filter || g_PictureList.Entries[static_cast<std::size_t>(index)].QueryInfo(8) == 1)
            listed.push_back(index);
    in.MouseX = currentX;
    in.MouseY = currentY;
    const int count = static_cast<int>(listed.size());

    const int perPage = PictureViewPageSize(g_ScreenHeight, u);
    // With 11 per page, 22 pictures give last page 21 / 11 = 1 and 23 give 2. An empty list ends
    // at page 0.
    const int lastPage = std::max((count - 1) / perPage, 0);
    // The remembered page may come from a longer list and is limited to the pages that exist now.
    int page = std::min(g_PictureViewPage, lastPage);
    ModalInputWait wait;
    // These counters live across page turns. Once a held key has passed the limit, each further
    // poll turns another page until the key is released.
    int downHeld = 0, upHeld = 0;
    for (;;) {
        screen.DrawDarkened();
        VaVor::PrintText(
            0, 0,
            TranslateUiText(
                u"■ピクチャ詳細一覧 (上下キー・ホイールでページ切り替え / キャンセル･Ctrlで抜ける）"),
            VaVor::PackScreenColor(255, 255, 111), 0);
        int y = 2 * u;
        int position = page * perPage;
        int shown = 0;
        while (position < count && y < g_ScreenHeight - 28) {
            DrawPictureRows(
                g_PictureList.Entries[static_cast<std::size_t>(listed[static_cast<std::size_t>(position)])],
                y, u);
            y += 4 * u;
            ++position;
            ++shown;
        }
        VaVor::PrintText(
            0, y,
            FormatText(TranslateUiText(u"■■■■  %d / %d ■■■■"), std::min((page + 1) * perPage, count), count)
                .c_str(),
            VaVor::PackScreenColor(255, 255, 111), 0);
        const int listEnd =
            position < count ? listed[static_cast<std::size_t>(position)] : g_PictureList.Count();
        DrawPictureScrollBar(listEnd, shown, count);
        VaVor::PresentFrame();

        // Without a possible wait the list is drawn once and the view closes, keeping its page.
        if (!wait.CanWait()) break;
        bool redraw = false;
        while (!redraw) {
            const ModalPoll result = wait.Poll();
            if (result == ModalPoll::End) {
                // The program is to end, so the page is not remembered on this path.
                g_RuntimeState.SceneIndex = -1;
                return;
            }
            if (result == ModalPoll::Idle) {
                g_PictureViewPage = page;
                return;
            }
            const bool forward = in.DecidePressed || in.MouseLeftPressed;
            // Holding decide or the left button counts as holding down, but only a fresh press can
            // close the view on the last page.
            downHeld = (in.Decide || in.MouseLeft || in.Down) ? downHeld + 1 : 0;
            upHeld = in.Up ? upHeld + 1 : 0;
            // Leaving is tested before turning, so a cancel in the same poll as a decide closes
            // the view and keeps the page.
            if (in.CtrlPressed || in.Cancel || in.MouseRight) {
                g_PictureViewPage = page;
                return;
            }
            // Confirming on the last page closes the view and makes the next opening start at the
            // first page.
            if (page == lastPage && forward) {
                g_PictureViewPage = 0;
                return;
            }
            if (page < lastPage &&
                (forward || in.DownPressed || in.Wheel < 0 || downHeld > PictureHeldPollLimit)) {
                ++page;
                redraw = true;
            } else if (page > 0 && (in.UpPressed || in.Wheel > 0 || upHeld > PictureHeldPollLimit)) {
                --page;
                redraw = true;
            } else {
                ModalInputWait::Pause();
            }
        }
    }
    g_PictureViewPage = page;
}
