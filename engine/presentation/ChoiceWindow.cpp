// The choice window (see ChoiceWindow.h).
#include "presentation/ChoiceWindow.h"

#include "core/ErrorReports.h"
#include "core/InputState.h"
#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/GameDatabase.h"
#include "presentation/SoundManager.h"
#include "translation/MessageTranslation.h"
#include "world/ImageGrids.h"
#include "world/VariableStore.h"
#include "world/WorldServices.h"

#include "VaGraphics.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Game data below this version lays the window out the old way.
constexpr int NewLayoutVersion = 230;
// Frames a choice waits before it takes input when no message accompanies it.
constexpr std::int32_t OpeningDelay = 4;
// Special results: the left key, the right key, a close through the choice flag.
constexpr std::int32_t LeftKeyResult = 98;
// These results take the place of a selection and go through the same raise by 2 in Close, so the
// waiter receives 100 for the left key, 101 for the right key and 102 for the choice flag.
constexpr std::int32_t RightKeyResult = 99;
constexpr std::int32_t ChoiceFlagResult = 100;
// A cursor image is cut into 3 × (3 × frames) pieces; frame counts beyond this cannot cut any
// image into pieces of a pixel.
constexpr std::int32_t CursorFrameLimit = 1 << 20;

bool OldLayout() {
    return g_BasicGameInfo.GameDataVersion() < NewLayoutVersion;
}

std::int32_t SystemValue(std::int32_t n) {
    return g_VariableStore.ReadSystemValue(n);
}

// The scale also serves as a divisor in the placing code, so a value of 0 or less is replaced by
// 1.
std::int32_t WindowScale() {
    return g_WindowScale > 0 ? g_WindowScale : 1;
}

// The chip-size class of the old layout: 3 for 48, 2 for 40, 1 for 32, 0 otherwise.
std::int32_t ChipClass() {
    switch (g_ChipSize) {
    case 48:
        return 3;
    case 40:
        return 2;
    case 32:
        return 1;
    default:
        return 0;
    }
}

// Graph k of a piece list, -1 when the list does not hold it.
std::int32_t PieceAt(const std::vector<std::int32_t>& cells, std::int32_t k) {
    // Callers treat -1 as nothing to draw, so an image that could not be cut into enough pieces
    // loses those parts without an invalid index.
    return k >= 0 && k < static_cast<std::int32_t>(cells.size()) ? cells[static_cast<std::size_t>(k)] : -1;
}

// Nine pieces (first + 0 to first + 8, row by row) filling the rectangle (game pixels): the
// corners at piece size, the edges along the sides, the centre over the inside; drawn stretched
// with transparency at the window scale.
void DrawNinePieces(const std::vector<std::int32_t>& cells, std::int32_t first, const std::int32_t rect[4],
                    std::int32_t pieceWidth, std::int32_t pieceHeight) {
    const std::int32_t s = WindowScale();
    // The rectangle is given as left, top, right and bottom. For one from 0 to 100 with pieces 8
    // wide, the column borders are 0, 8, 92 and 100. Scaling the shared borders, not the sizes,
    // keeps neighbouring pieces joined.
    const std::int32_t xs[4] = {rect[0], rect[0] + pieceWidth, rect[2] - pieceWidth, rect[2]};
    const std::int32_t ys[4] = {rect[1], rect[1] + pieceHeight, rect[3] - pieceHeight, rect[3]};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) {
            const std::int32_t graph = PieceAt(cells, first + row * 3 + column);
            if (graph == -1) continue;
            VaVor::PaintGraphStretched(xs[column] * s, ys[row] * s, xs[column + 1] * s, ys[row + 1] * s,
                                       graph, 1);
        }
}

} // namespace

Game_ChoiceWindow::Game_ChoiceWindow() {
    text.choiceMode = true;
    LoadSkin();
}

Game_ChoiceWindow::~Game_ChoiceWindow() {
    ReleaseSkin();
}

void Game_ChoiceWindow::ReleaseSkin() {
    // A graph must be discarded once. The whole cursor image is released here when the list below
    // does not already hold it, and the fields are then reset so that a second call finds nothing
    // to release.
    if (cursorLoaded) {
        // The whole cursor image is also the first entry of its piece list.
        if (std::find(cursorCells.begin(), cursorCells.end(), cursorGraph) == cursorCells.end())
            VaVor::DiscardGraph(cursorGraph);
        cursorLoaded = false;
    }
    for (std::int32_t graph : skinCells) VaVor::DiscardGraph(graph);
    for (std::int32_t graph : cursorCells) VaVor::DiscardGraph(graph);
    skinCells.clear();
    cursorCells.clear();
    cursorGraph = -1;
    skinLoaded = false;
}

void Game_ChoiceWindow::LoadSkin() {
    // Releasing first lets the skin be loaded again at any time without leaking the graphs of the
    // former one.
    ReleaseSkin();
    // System database type 10: data 1 the frame image, data 2 the cursor image and its frames.
    std::string frameName, cursorName;
    std::int32_t frames = 1;
    const std::int32_t rows = g_SystemDatabase.GetDbDataCount(10);
    if (rows > 1) frameName = g_SystemDatabase.ReadDbString(10, 1, 0);
    if (rows > 2) {
        cursorName = g_SystemDatabase.ReadDbString(10, 2, 0);
        frames = g_SystemDatabase.ReadDbInt(10, 2, 1);
    }
    // At least one frame keeps the divisions by the frame count valid, both for the piece height
    // and for the blink counter. The upper limit also keeps the products with 3 and 5 inside 32
    // bits.
    cursorFrameCount = std::clamp(frames, 1, CursorFrameLimit);
    blinkCounter = 0;

    const std::int32_t frameGraph = LoadSystemImage(&skinCells, false, frameName, 3, 3);
    skinLoaded = frameGraph != -1;
    skinPieceWidth = skinPieceHeight = 0;
    if (skinLoaded) {
        // An image too small to cut keeps only its whole graph in the list.
        if (skinCells.empty()) skinCells.push_back(frameGraph);
        int width = 0, height = 0;
        VaVor::MeasureGraph(skinCells[0], &width, &height);
        // The first entry is the whole image, so a third of it is the piece size. This is also why
        // drawing starts at entry 1.
        skinPieceWidth = width / 3;
        skinPieceHeight = height / 3;
    }

    cursorGraph = LoadSystemImage(&cursorCells, false, cursorName, 3, 3 * cursorFrameCount);
    cursorLoaded = cursorGraph != -1;
    cursorPieceWidth = cursorPieceHeight = 0;
    if (cursorLoaded) {
        int width = 0, height = 0;
        VaVor::MeasureGraph(cursorGraph, &width, &height);
        cursorPieceWidth = width / 3;
        // A cursor image 96 pixels high with 4 frames is cut into 12 rows of 8 pixels. A height of
        // 0 is reported below, but loading carries on.
        cursorPieceHeight = height / (3 * cursorFrameCount);
        if (cursorPieceHeight == 0) {
            ReportEngineError(
                1, TranslateUiText(u"システムデータベース タイプ10「ウィンドウ画像」、データ2の"),
                TranslateUiText(u"選択肢カーソル指定の「縦分割数」が[画像サイズ/3]を超えています！"),
                TranslateUiText(
                    u"「縦分割数」を減らしてください。一部環境でゲームが強制終了する可能性があります。"));
        }
    }
}

std::int32_t Game_ChoiceWindow::LineHeight(std::int32_t line) const {
    // A line outside the layout has height 0, which SkipEmptyLines treats as an empty choice.
    if (line < 0 || line >= static_cast<std::int32_t>(text.lineHeights.size())) return 0;
    return text.lineHeights[static_cast<std::size_t>(line)];
}

std::int32_t Game_ChoiceWindow::LineTop(std::int32_t line) const {
    if (line < 0 || line >= static_cast<std::int32_t>(text.lineTops.size())) return 0;
    return text.lineTops[static_cast<std::size_t>(line)];
}

void Game_ChoiceWindow::SkipEmptyLines(std::int32_t delta) {
    const std::int32_t n = g_RuntimeState.ChoiceCount;
    if (n < 1) return;
    // The remainder is made non-negative, so stepping up from choice 0 of 3 lands on 2. At most
    // one full round is made, which ends the search when all lines are empty.
    for (std::int32_t step = 0; step < n && LineHeight(selection) == 0; ++step)
        selection = ((selection + delta) % n + n) % n;
}

void Game_ChoiceWindow::BeginChoice() {
    const std::int32_t n = g_RuntimeState.ChoiceCount;
    // System value 7 presets the starting choice and is cleared at once, so it applies to this
    // choice alone. Too large a value falls back to the last choice, and with no choices the range
    // still stays valid as 0 to 0.
    selection = SystemValue(7);
    g_VariableStore.WriteSystemValue(7, 0);
    selection = std::clamp(selection, 0, std::max(n - 1, 0));
    if (g_RuntimeState.MessageWithChoice) delayFrames = SystemValue(10);
    if (!g_RuntimeState.ChoiceText.empty()) {
        text.lastSourceText.clear();
        text.sourceText = g_RuntimeState.ChoiceText;
    }
    // Laid out with every character shown.
    const bool instant = text.instant;
    text.instant = true;
    // This pass with false lays the text out and fills the line tops, heights and width used
    // below; Draw passes true. The instant setting is borrowed for it and has to be put back on
    // both ways out.
    DrawMarkedText(text, false, 1.0, 1.0, 0.0);
    if (text.lineHeights.empty()) {
        text.instant = instant;
        // With nothing laid out the choice ends as if cancelled: the waiter gets the cancel result
        // plus 2, and the cleared shown flag tells UpdateFrame not to place the window.
        selection = g_RuntimeState.ChoiceCancelResult;
        CloseUndecided();
        g_RuntimeState.ChoiceCursor = selection;
        return;
    }
    text.instant = instant;
    // Empty lines are known from the heights just laid out, so this cannot be moved before the
    // layout.
    SkipEmptyLines(1);
    contentWidth = text.maxWidth;
    const std::int32_t last = static_cast<std::int32_t>(text.lineTops.size()) - 1;
    contentHeight = LineTop(last) + LineHeight(last);
    if (OldLayout()) contentWidth += 26, contentHeight += 26;
}

void Game_ChoiceWindow::PlaceChoice() {
    const std::int32_t display = SystemValue(14);
    // Value 0 hides the frame and 1 shows it; any other value keeps the state of the choice
    // before.
    if (display == 0) frameShown = 0, opacity = 0;
    if (display == 1) frameShown = 1;
    const std::int32_t s = WindowScale();
    const std::int32_t x = SystemValue(3), y = SystemValue(4);
    // The horizontal value is the centre of the text, but the vertical one is its top unless it is
    // -1. With a content width of 80, x 100 gives left 60. The content size must therefore be
    // known, so BeginChoice has to run first.
    left = (x == -1 ? g_ChipSize * 10 : x) - contentWidth / 2;
    top = y == -1 ? 170 / s - contentHeight / 2 : y;
    if (OldLayout()) {
        // Integer division applies at each step: a chip size of 32 gives 128 / 10 = 12, plus 2, so
        // the text starts 14 game pixels inside.
        const std::int32_t m = g_ChipSize * 4 / 10 + 2;
        text.originX = static_cast<float>((left + m) * s);
        text.originY = static_cast<float>((top + m) * s);
    } else {
        text.originX = static_cast<float>(left * s);
        text.originY = static_cast<float>((top + SystemValue(27)) * s);
    }
    placed = 1;
}

void Game_ChoiceWindow::CursorRect(std::int32_t line, std::int32_t rect[4]) const {
    // The same rectangle is used for drawing the cursor and for the mouse test, so a change here
    // moves both.
    const std::int32_t yv = LineTop(line), hv = LineHeight(line);
    if (OldLayout()) {
        const std::int32_t k = ChipClass(), q = g_ChipSize * 4 / 10;
        // The corrections add up for smaller chip classes. At chip size 32 (class 1) the left edge
        // is left - 13 + 6 + 12 + 5, or left + 10, and the right edge ends 9 before the content
        // width.
        rect[0] = left - 13 + g_ChipSize * 2 / 10 + q + (k < 3 ? 5 : 0) + (k == 0 ? 5 : 0);
        rect[2] = left + contentWidth + 21 - q - (k == 0 ? 12 : 0) - (k < 2 ? 10 : 0) - (k < 3 ? 8 : 0);
        rect[1] = top + q + yv + (line == 0 ? 1 : 0);
        rect[3] = top + q + 3 + yv + hv;
        return;
    }
    const std::int32_t s = WindowScale(), margin = std::min(4, SystemValue(26)), v27 = SystemValue(27);
    // The margins are divided by the scale in whole numbers. At scale 2 a margin of 4 becomes 2
    // and the 3 above and below becomes 1; at scale 4 the latter vanishes.
    rect[0] = left - margin / s;
    rect[2] = left + contentWidth + margin / s;
    rect[1] = top - 3 / s + v27 + yv;
    rect[3] = top + 3 / s + v27 + yv + hv;
}

void Game_ChoiceWindow::FrameRect(std::int32_t rect[4]) const {
    if (!OldLayout()) {
        const std::int32_t v26 = SystemValue(26), v27 = SystemValue(27);
        rect[0] = left - v26;
        rect[1] = top;
        rect[2] = left + contentWidth + v26;
        // System value 27 pads the text above and below: with 10 and a content height of 72 the
        // frame is 92 high.
        rect[3] = top + 2 * v27 + contentHeight;
        return;
    }
    const std::int32_t k = ChipClass(), version = g_BasicGameInfo.GameDataVersion();
    rect[0] = left - (k == 0 ? 1 : 0);
    rect[1] = top;
    rect[2] = left + contentWidth + 16 - (k < 3 ? 3 : 0) - (k < 2 ? 10 : 0) - (k == 0 ? 11 : 0);
    rect[3] = top + contentHeight + 12 - (k < 3 ? 10 : 0) - (k == 0 ? 12 : 0);
    // This applies to versions 228 and 229 at chip size 40, where the bottom then ends 8 below the
    // content height in place of 2.
    if (version >= 228 && k == 2) rect[3] += 6;
}

void Game_ChoiceWindow::UpdateFrame() {
    pulsePhase = (pulsePhase + 3) % 140;
    // The phase runs from 0 to 139, so the alpha swings between 255 at phase 0 and 185 at phase
    // 70.
    cursorAlpha = std::abs(pulsePhase - 70) + 185;
    // A cursor frame lasts 5 updates: with 4 frames the counter runs from 0 to 19, and Draw
    // divides it by 5.
    blinkCounter = (blinkCounter + 1) % (5 * cursorFrameCount);
    // A message shown with the choices is still typing.
    if (g_RuntimeState.MessageWithChoice != g_RuntimeState.MessageAllShown) {
        g_RuntimeState.ChoiceCursor = -1;
        return;
    }
    if (delayFrames > 0) {
        // An opaque window waits a third as long. The count may fall below 0, which is why the
        // delay is tested with comparisons and not for being exactly 0.
        delayFrames -= opacity == 255 ? 3 : 1;
        return;
    }
    text.AdvanceReveal();
    // Fading in takes four updates: 64, 128, 192, 255. With the frame hidden the opacity stays at
    // 0.
    opacity = placed && frameShown ? std::min(255, opacity + 64) : std::max(0, opacity - 60);
    if (!shown) {
        if (g_RuntimeState.ChoiceText.empty()) {
            if (placed) placed = 0, g_RuntimeState.WindowOpen = 0;
            g_RuntimeState.ChoiceCursor = -1;
            return;
        }
        // The flag is set before BeginChoice because that call may close the window again and
        // clear it.
        shown = true;
        g_RuntimeState.WindowOpen = 1;
        placed = 1;
        // The default delay comes first, so that BeginChoice can replace it with system value 10
        // when a message goes with the choice.
        delayFrames = OpeningDelay;
        BeginChoice();
        // A choice text that laid out no line has closed again at once.
        if (shown) PlaceChoice();
        return;
    }
    if (!text.IsFullyRevealed()) return;
    const std::int32_t flags = g_RuntimeState.ChoiceKeyFlags;
    if (g_RuntimeState.ChoiceFlag) {
        // Without this key flag the present selection is delivered instead, still without being
        // recorded as decided.
        if (flags & 4) selection = ChoiceFlagResult;
        CloseUndecided();
        return;
    }
    // Each test runs even after an earlier one closed the window; only the first close delivers.
    const std::int32_t n = g_RuntimeState.ChoiceCount;
    const std::int32_t cancelResult = g_RuntimeState.ChoiceCancelResult;
    const Game_InputState& in = g_InputState;
    // The count is tested because the wrap divides by it. The selection steps once and then on in
    // the same direction over empty lines.
    if (in.Direction8Repeat == 8 && n >= 1) {
        selection = ((selection - 1) % n + n) % n;
        SkipEmptyLines(-1);
        PlaySeById(SystemValue(18));
    }
    if (in.Direction8Repeat == 2 && n >= 1) {
        selection = ((selection + 1) % n + n) % n;
        SkipEmptyLines(1);
        PlaySeById(SystemValue(18));
    }
    if (in.DecidePressed) {
        Decide();
        PlaySeById(SystemValue(17));
    }
    if (cancelResult != -1 && in.CancelPressed) {
        selection = cancelResult;
        CloseUndecided();
        PlaySeById(SystemValue(19));
    }
    if ((flags & 1) && in.DirectionPressed == 4) {
        selection = LeftKeyResult;
        CloseUndecided();
        PlaySeById(SystemValue(19));
    }
    if ((flags & 2) && in.DirectionPressed == 6) {
        selection = RightKeyResult;
        CloseUndecided();
        PlaySeById(SystemValue(19));
    }
    if (SystemValue(73) == 1) {
        // The mouse line is found before the click is handled, so a click decides the line just
        // pointed at; a click beside all lines decides the present selection.
        for (std::int32_t line = 0; line < n; ++line) {
            std::int32_t rect[4];
            CursorRect(line, rect);
            if (rect[0] < in.MouseX && in.MouseX < rect[2] && rect[1] < in.MouseY && in.MouseY < rect[3]) {
                selection = line;
                break;
            }
        }
        if (in.MouseLeftPressed) {
            Decide();
            PlaySeById(SystemValue(17));
        }
        if (cancelResult != -1 && in.MouseRightPressed) {
            selection = cancelResult;
            CloseUndecided();
            PlaySeById(SystemValue(19));
        }
    }
    g_RuntimeState.ChoiceCursor = selection;
}

void Game_ChoiceWindow::Draw() {
    if (!placed) return;
    if (opacity != 0 && skinLoaded) {
        VaVor::ChooseBlendMode(opacity == 255 ? 0 : 1, opacity);
        std::int32_t rect[4];
        FrameRect(rect);
        DrawNinePieces(skinCells, 1, rect, skinPieceWidth, skinPieceHeight);
    }
    // The cursor waits until the frame is fully opaque, or appears at once when the frame is
    // hidden. A negative selection draws no cursor.
    if ((frameShown == 0 || opacity == 255) && selection >= 0 && cursorLoaded) {
        VaVor::ChooseBlendMode(1 + SystemValue(22), cursorAlpha);
        std::int32_t rect[4];
        CursorRect(selection, rect);
        // Entry 0 is the whole image and a frame has 9 pieces, so a blink counter of 12 means
        // frame 2, whose pieces are 19 to 27.
        DrawNinePieces(cursorCells, 9 * (blinkCounter / 5) + 1, rect, cursorPieceWidth, cursorPieceHeight);
    }
    // The blend mode is shared drawing state, so it is reset here before the text is drawn.
    VaVor::ChooseBlendMode(0, 255);
    if (delayFrames < 1) DrawMarkedText(text, true, 1.0, 1.0, 0.0);
}

void Game_ChoiceWindow::Decide() {
    // The index is recorded before Close, which drops the waiter this test depends on. Results
    // beyond the choice texts, such as 98, are stored as -1.
    if (g_RuntimeState.ChoiceWaiter != nullptr)
        LastDecidedIndex = selection >= 0 && selection < ChoiceTextCount ? selection : -1;
    Close();
}

void Game_ChoiceWindow::CloseUndecided() {
    if (g_RuntimeState.ChoiceWaiter != nullptr) LastDecidedIndex = -1;
    Close();
}

void Game_ChoiceWindow::Close() {
    text.sourceText.clear();
    shown = false;
    placed = 0;
    // The first choice is delivered as 2, the second as 3. Delivery has to come before the waiter
    // is cleared below, and that clearing keeps a second close in the same update from delivering
    // again.
    if (g_RuntimeState.ChoiceWaiter != nullptr) g_RuntimeState.DeliverChoiceResult(selection + 2);
    // An empty choice text keeps UpdateFrame from opening the window again on its next call.
    g_RuntimeState.ChoiceText.clear();
    g_RuntimeState.SetChoiceWaiter(-1, nullptr);
    g_RuntimeState.WindowOpen = 0;
    g_RuntimeState.ChoiceFlag = 0;
    g_RuntimeState.MessageCloseRequest = 0;
    opacity = 0;
    g_RuntimeState.CloseWithChoice = g_RuntimeState.MessageWithChoice;
}
