// The character input buffer and the key-input handles with their editing.
#include "VaTextInput.h"

#include "VaChar.h"
#include "VaHandle.h"
#include "VaInput.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

#include <algorithm>
#include <cstring>

namespace VaVor {

// Collects typed UTF-16 units in a ring and applies them as edits to the active text field.
// PushInputChar fills the ring; ProcessActiveKeyInput takes whole characters out with PopInputChar
// and hands them to ApplyUnit, which either inserts the character or treats a control value as an
// editing command. The fields sit in a fixed table inside CharInputState, which also holds the
// ring and the input-method state, and callers reach them through handles that are checked on
// every lookup. StartCharInputBuffer must run before fields are created, because it clears the
// whole state, open fields included.
CHAR_INPUT_STATE CharInputState;

namespace {

// The text services' thread manager with the candidate sink advised on it (Windows 7 and later);
// on any failure nothing is kept and the IMM path serves alone.
void StartTextServices(CHAR_INPUT_STATE& s) {
    auto create = VA_WINAPI(CoCreateInstance);
    if (create == nullptr) return;
    void* object = nullptr;
    if (Win32::FAILED(create(Win32::CLSID_TF_ThreadMgr, nullptr, Win32::CLSCTX_INPROC_SERVER,
                             Win32::IID_ITfThreadMgrEx, &object)) ||
        object == nullptr)
        return;
    s.ThreadManager = static_cast<Win32::ITfThreadMgrEx*>(object);
    Win32::TfClientId client = 0;
    bool ok = Win32::SUCCEEDED(s.ThreadManager->ActivateEx(&client, Win32::TF_TMAE_UIELEMENTENABLEDONLY));
    // From here ok carries the result along: a step runs only if the one before succeeded, and a
    // failure falls through to the releases at the end.
    if (ok) {
        s.UIElementSink = CreateUIElementSink();
        ok = s.UIElementSink != nullptr;
    }
    if (ok) {
        void* source = nullptr;
        ok = Win32::SUCCEEDED(s.ThreadManager->QueryInterface(Win32::IID_ITfSource, &source)) &&
             source != nullptr;
        if (ok) {
            ok = Win32::SUCCEEDED(static_cast<Win32::ITfSource*>(source)->AdviseSink(
                Win32::IID_ITfUIElementSink, s.UIElementSink, &s.SinkCookie));
            // The source interface was needed only for advising, so its reference is given back
            // whether or not AdviseSink succeeded.
            static_cast<Win32::ITfSource*>(source)->Release();
        }
    }
    if (ok) return;
    // Both pointers end as null after a failure, which is how StopCharInputBuffer knows there is
    // nothing to shut down.
    if (s.UIElementSink != nullptr) s.UIElementSink->Release();
    s.UIElementSink = nullptr;
    s.ThreadManager->Release();
    s.ThreadManager = nullptr;
}

// The array has 1025 slots for 1024 units. One slot stays empty so that equal positions can mean
// an empty ring and nothing else.
constexpr int RingLast = InputCharBufferUnits; // positions run 0..1024

int NextRingPosition(int position) {
    return position == RingLast ? 0 : position + 1;
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit < 0xE000;
}

// Editing units that the character buffer carries.
constexpr char16_t UnitCopy = 3;
// These values travel in the same ring as ordinary text, and ApplyUnit tells them apart by value
// alone, so a new command must not use a value that should be insertable as text.
constexpr char16_t UnitBackspace = 8;
constexpr char16_t UnitTab = 9;
constexpr char16_t UnitLineFeed = 10;
constexpr char16_t UnitReturn = 13;
constexpr char16_t UnitDelete = 16;
constexpr char16_t UnitPageDown = 0x15;
constexpr char16_t UnitPaste = 22;
constexpr char16_t UnitPageUp = 0x17;
constexpr char16_t UnitCut = 24;
constexpr char16_t UnitEnd = 25;
constexpr char16_t UnitHome = 26;
constexpr char16_t UnitEscape = 27;
constexpr char16_t UnitRight = 28;
constexpr char16_t UnitLeft = 29;
constexpr char16_t UnitUp = 30;
constexpr char16_t UnitDown = 31;

// Turns a handle into a table index, or -1. The check number stored in the record must match the
// one in the handle, so a handle kept after its field was deleted is refused even when the slot is
// in use again.
int KeyInputIndex(int handle) {
    if (handle < 0 || ResHandleKind(handle) != RESHANDLE_KIND_KEYINPUT) return -1;
    const int index = ResHandleIndex(handle);
    if (index >= KeyInputMax) return -1;
    const KEYINPUT_RECORD& record = CharInputState.KeyInputs[index];
    if (!record.InUse || record.CheckNumber != ResHandleCheck(handle)) return -1;
    return index;
}

bool ShiftDown() {
    return TestKeyPressed(0x2A) == 1 || TestKeyPressed(0x36) == 1;
}
bool CtrlDown() {
    return TestKeyPressed(0x1D) == 1 || TestKeyPressed(0x9D) == 1;
}

// SelectStart is the fixed end and SelectEnd the one that follows the cursor, so SelectEnd may be
// the smaller; code that needs a range has to order them first.
bool HasSelection(const KEYINPUT_RECORD& r) {
    return r.SelectStart != -1 && r.SelectEnd != -1;
}

void ClearSelection(KEYINPUT_RECORD& r) {
    r.SelectStart = r.SelectEnd = -1;
}

// Bytes of units text units in the narrow format, without the terminator.
int NarrowBytes(const char16_t* text, int units) {
    if (units <= 0) return 0;
    const CHAR_FORMAT narrow = GetNarrowCharFormat();
    // A null destination of size 0 asks only for the number of bytes needed. That number includes
    // the terminator, which is taken off below.
    const int total = ConvertTextEncoding(text, units, CHAR_FORMAT_UTF16LE, nullptr, 0, narrow);
    const int terminator = GetEncodingUnitSize(narrow);
    return total > terminator ? total - terminator : 0;
}

// Walks back to the unit just after the previous line feed, or to 0. In "ab\ncd" position 4 gives
// 3, because the unit at 2 is the line feed.
int LineStart(const KEYINPUT_RECORD& r, int position) {
    while (position > 0 && r.Text[position - 1] != UnitLineFeed) --position;
    return position;
}

// The result is the index of the line feed itself, or Length on the last line, so it is also the
// last cursor position on that line.
int LineEnd(const KEYINPUT_RECORD& r, int position) {
    while (position < r.Length && r.Text[position] != UnitLineFeed) ++position;
    return position;
}

// Units of the character that ends at position (1, or 2 for a surrogate pair).
int UnitsBefore(const KEYINPUT_RECORD& r, int position) {
    // Class 2 is the second half of a pair, so the character ending here began one unit earlier.
    // Cursor moves and deletions go through this and UnitsAt so that they do not split a pair.
    return position >= 2 && ClassifySurrogateUnit(r.Text, position - 1) == 2 ? 2 : 1;
}
// Units of the character that starts at position.
int UnitsAt(const KEYINPUT_RECORD& r, int position) {
    return ClassifySurrogateUnit(r.Text, position) == 1 ? 2 : 1;
}

// The position count characters after from, not beyond limit.
int AdvanceChars(const KEYINPUT_RECORD& r, int from, int count, int limit) {
    while (count-- > 0 && from < limit) from += UnitsAt(r, from);
    return from > limit ? limit : from;
}

// Closes the gap left by count units; at + count must not exceed Length. The extra unit in the
// move is the terminator: removing 2 units at 1 from "abcde" moves 5 - 1 - 2 + 1 = 3 units, "de"
// and the zero, and leaves "ade". The cursor and scroll position are left to the caller.
void RemoveUnits(KEYINPUT_RECORD& r, int at, int count) {
    std::memmove(r.Text + at, r.Text + at + count,
                 static_cast<std::size_t>(r.Length - at - count + 1) * sizeof(char16_t));
    r.Length -= count;
}

// Needed after text has been removed, since the scroll position could otherwise point past the
// terminator.
void LowerFirstDrawnToLength(KEYINPUT_RECORD& r) {
    if (r.FirstDrawn > r.Length) r.FirstDrawn = r.Length;
}

// Shift extends the selection from the old cursor to the new one; no Shift clears it.
void ApplyShiftRule(KEYINPUT_RECORD& r, int oldCursor, bool shift) {
    if (shift) {
        // The anchor is set only by the first shifted move. From cursor 2, two moves right with
        // Shift give start 2 with end 3, then start 2 with end 4. The caller must already have
        // moved the cursor.
        if (!HasSelection(r)) r.SelectStart = oldCursor;
        r.SelectEnd = r.Cursor;
    } else {
        ClearSelection(r);
    }
}

void CopySelection(const KEYINPUT_RECORD& r) {
    if (!HasSelection(r)) return;
    // A selection made towards the left has its end before its start, so the two are ordered
    // before copying.
    const int from = std::min(r.SelectStart, r.SelectEnd), to = std::max(r.SelectStart, r.SelectEnd);
    auto* copy =
        static_cast<char16_t*>(VA_MEMALLOC(static_cast<std::size_t>(to - from + 1) * sizeof(char16_t)));
    if (copy == nullptr) return;
    std::memcpy(copy, r.Text + from, static_cast<std::size_t>(to - from) * sizeof(char16_t));
    copy[to - from] = 0;
    ClipboardSetText(copy);
    MemFree(copy);
}

// Puts the clipboard text into the ring instead of the field. The pasted characters are then taken
// by the loop in ProcessActiveKeyInput and pass the same checks as typed ones, after whatever is
// already waiting.
void PasteClipboard(const KEYINPUT_RECORD& r) {
    const int size = ClipboardGetText(nullptr);
    if (size <= 0) return;
    // The size is halved as a byte count, and the spare units in the zeroed block keep the text
    // terminated for the loop below.
    const std::size_t units = static_cast<std::size_t>(size) / 2 + 2;
    auto* text = static_cast<char16_t*>(VA_MEMALLOC_ZERO(units * sizeof(char16_t)));
    if (text == nullptr) return;
    if (ClipboardGetText(text) == 0) {
        for (std::size_t i = 0; i < units && text[i] != 0; ++i) {
            // In a single-line field a Return unit would end the input in the middle of the paste,
            // so line breaks are left out.
            if (!r.MultiLine && (text[i] == UnitReturn || text[i] == UnitLineFeed)) continue;
            PushInputChar(text[i]);
        }
    }
    MemFree(text);
}

// Inserts one character of 1 or 2 units at the cursor, replacing any selection. The selection goes
// first, so it is removed even if the character is then refused by one of the checks below.
void InsertCharacter(KEYINPUT_RECORD& r, const char16_t* unit, int units) {
    DeleteKeyInputSelection(&r);
    if (r.DigitsOnly) {
        const char16_t c = unit[0];
        bool accepted = units == 1 && c >= u'0' && c <= u'9';
        // A minus is accepted only at the very start of the text, and a point only while the text
        // has none.
        accepted |= units == 1 && c == u'-' && r.Cursor == 0;
        if (units == 1 && c == u'.') {
            accepted = true;
            for (int i = 0; i < r.Length; ++i)
                if (r.Text[i] == u'.') accepted = false;
        }
        if (!accepted) return;
    }
    // MaxLength limits two things: the bytes of the text in the narrow format, and the units up to
    // the cursor. Here c is the byte size of the new character and t that of the present text.
    const int c = NarrowBytes(unit, units);
    int t = NarrowBytes(r.Text, r.Length);
    if (r.SingleByteOnly && c > 1) return;
    if (r.DoubleByteOnly && c == 1) return;
    // A character that cannot fit even into an empty text is dropped before any of the text goes.
    if (c > r.MaxLength || units > r.MaxLength) return;
    // Makes room by dropping whole characters from the end of the text, not by refusing the new
    // one. With MaxLength 4, text "abcd" in one-byte characters and the cursor at 1, inserting "x"
    // gives 4 + 1 > 4, so "d" goes and the result is "axbc".
    while (t + c > r.MaxLength || r.Cursor + units > r.MaxLength) {
        const int last = UnitsBefore(r, r.Length);
        t -= NarrowBytes(r.Text + r.Length - last, last);
        // Must be read before the removal changes Length. A cursor at the end moves back with the
        // text, so "abcd" with the cursor at 4 becomes "abcx" in the same example.
        const bool cursorAtEnd = r.Cursor == r.Length;
        RemoveUnits(r, r.Length - last, last);
        if (cursorAtEnd) r.Cursor = r.Length;
    }
    // Moves the tail together with its terminator, so the text stays terminated once the gap is
    // filled.
    std::memmove(r.Text + r.Cursor + units, r.Text + r.Cursor,
                 static_cast<std::size_t>(r.Length - r.Cursor + 1) * sizeof(char16_t));
    std::memcpy(r.Text + r.Cursor, unit, static_cast<std::size_t>(units) * sizeof(char16_t));
    r.Cursor += units;
    r.Length += units;
}

// Applies one character of the buffer to the active input.
void ApplyUnit(KEYINPUT_RECORD& r, const char16_t* unit, int units) {
    const char16_t c = unit[0];
    // The editing commands are all single units, so a surrogate pair can only be text.
    if (units == 2) {
        InsertCharacter(r, unit, 2);
        return;
    }
    switch (c) {
    case UnitCopy:
        CopySelection(r);
        return;
    case UnitCut:
        CopySelection(r);
        DeleteKeyInputSelection(&r);
        return;
    case UnitPaste:
        PasteClipboard(r);
        return;
    case UnitBackspace:
        if (HasSelection(r)) {
            DeleteKeyInputSelection(&r);
        } else if (r.Cursor > 0) {
            const int count = UnitsBefore(r, r.Cursor);
            // Has to be read before RemoveUnits, which overwrites the deleted unit.
            const bool lineFeed = r.Text[r.Cursor - 1] == UnitLineFeed;
            r.Cursor -= count;
            RemoveUnits(r, r.Cursor, count);
            // Deleting a line feed joins two lines, and a scroll position in the second would then
            // lie in mid-line. For "ab\ncd" with cursor and FirstDrawn at 3, the text becomes
            // "abcd" and FirstDrawn goes back to 0.
            if (lineFeed && r.FirstDrawn >= r.Cursor) {
                LowerFirstDrawnToLength(r);
                r.FirstDrawn = LineStart(r, r.FirstDrawn);
            }
        }
        return;
    case UnitDelete:
        // Shift with Delete works as a cut when something is selected; without a selection Shift
        // makes no difference.
        if (HasSelection(r) && ShiftDown()) {
            CopySelection(r);
            DeleteKeyInputSelection(&r);
        } else if (HasSelection(r)) {
            DeleteKeyInputSelection(&r);
        } else if (r.Cursor < r.Length) {
            RemoveUnits(r, r.Cursor, UnitsAt(r, r.Cursor));
            LowerFirstDrawnToLength(r);
        }
        return;
    case UnitTab:
    case UnitPageUp:
    case UnitPageDown:
        // Page Up and Page Down have nothing to scroll in a key input: ignored like Tab.
        return;
    case UnitEscape:
        // Sets both flags, so QueryKeyInputStatus can tell a cancel from a normal end. If
        // cancelling is not allowed, the unit is used up without effect.
        if (r.CancelAllowed) {
            r.Cancelled = r.Ended = 1;
            CharInputState.ActiveKeyInput = -1;
        }
        return;
    case UnitReturn:
        if (!r.MultiLine) {
            r.Ended = 1;
            CharInputState.ActiveKeyInput = -1;
        } else {
            // Return is stored as a line feed, the only line separator the line functions look
            // for, and it counts against the length limits like any character.
            const char16_t lineFeed = UnitLineFeed;
            InsertCharacter(r, &lineFeed, 1);
        }
        return;
    case UnitRight:
    case UnitLeft: {
        const int old = r.Cursor;
        if (c == UnitLeft) {
            if (r.Cursor == 0) return;
            r.Cursor -= UnitsBefore(r, r.Cursor);
            // The cursor has just stepped back over a line feed onto the line above. If that line
            // is scrolled out of view, drawing is moved to its start.
            if (r.Text[r.Cursor] == UnitLineFeed && r.FirstDrawn >= r.Cursor) {
                r.FirstDrawn = r.Cursor;
                r.FirstDrawn = LineStart(r, r.FirstDrawn);
            }
        } else {
            if (r.Cursor >= r.Length) return;
            r.Cursor += UnitsAt(r, r.Cursor);
        }
        ApplyShiftRule(r, old, ShiftDown());
        return;
    }
    case UnitHome:
    case UnitEnd: {
        const int old = r.Cursor;
        const bool shift = ShiftDown();
        // With Ctrl the move covers the whole text, without it only the current line.
        if (CtrlDown()) {
            r.Cursor = c == UnitHome ? 0 : r.Length;
        } else {
            r.Cursor = c == UnitHome ? LineStart(r, r.Cursor) : LineEnd(r, r.Cursor);
        }
        ApplyShiftRule(r, old, shift);
        return;
    }
    case UnitUp:
    case UnitDown: {
        const int old = r.Cursor;
        const int start = LineStart(r, r.Cursor);
        // The column is counted in characters, not units, so a surrogate pair on one line does not
        // shift the cursor on the other.
        const int column = CountCharsInUnits(r.Text + start, r.Cursor - start);
        if (c == UnitUp) {
            if (start > 0) {
                // Position start - 1 is the line feed that ends the line above. It serves both to
                // find that line's start and as the furthest the cursor may go there.
                const int previous = LineStart(r, start - 1);
                r.Cursor = AdvanceChars(r, previous, column, start - 1);
                if (r.FirstDrawn > r.Cursor) r.FirstDrawn = r.Cursor;
            }
        } else {
            const int end = LineEnd(r, r.Cursor);
            // A shorter line stops the cursor at its end: in "abcd\ne" from cursor 3 the column is
            // 3, the next line starts at 5 and its limit is 6, so the cursor lands on 6. On the
            // last line the cursor stays where it is.
            if (end < r.Length) r.Cursor = AdvanceChars(r, end + 1, column, LineEnd(r, end + 1));
        }
        ApplyShiftRule(r, old, ShiftDown());
        return;
    }
    default:
        InsertCharacter(r, unit, 1);
        return;
    }
}

} // namespace

// ---- The character buffer ----

int IsInputCharBufferFull() {
    const CHAR_INPUT_STATE& s = CharInputState;
    // The ring is full when one more step of the write position would meet the read position;
    // allowing that step would make it look empty.
    return NextRingPosition(s.WritePosition) == s.ReadPosition ? 1 : 0;
}

// Returns -1 and drops the unit when the ring is full; units already waiting are not overwritten.
int PushInputChar(char16_t unit) {
    CHAR_INPUT_STATE& s = CharInputState;
    if (IsInputCharBufferFull()) return -1;
    s.InputCharBuffer[s.WritePosition] = unit;
    s.WritePosition = NextRingPosition(s.WritePosition);
    return 0;
}

int PopInputChar(char16_t* out, int remove) {
    CHAR_INPUT_STATE& s = CharInputState;
    // Both units are cleared first, so out[1] is 0 for a one-unit character and both are 0 when
    // nothing is returned.
    out[0] = out[1] = 0;
    if (s.ReadPosition == s.WritePosition) return 0;
    const int start = s.ReadPosition;
    int position = start;
    out[0] = s.InputCharBuffer[position];
    position = NextRingPosition(position);
    int units = 1;
    if (IsHighSurrogate(out[0])) {
        if (position == s.WritePosition) {
            // Its partner has not arrived yet.
            out[0] = 0;
            return 0;
        }
        // A high surrogate whose next unit is not its partner goes alone.
        if (IsLowSurrogate(s.InputCharBuffer[position])) {
            out[1] = s.InputCharBuffer[position];
            position = NextRingPosition(position);
            units = 2;
        }
    }
    // With remove at 0 this is a peek: the read position stays, and the next call returns the same
    // character.
    s.ReadPosition = remove ? position : start;
    return units;
}

// Stops at the terminator or after units, whichever comes first. A letter, a pair and another
// letter are 4 units but count as 3; an unpaired half counts as one.
int CountCharsInUnits(const char16_t* text, int units) {
    int count = 0;
    for (int i = 0; i < units && text[i] != 0; ++i, ++count)
        if (IsHighSurrogate(text[i]) && i + 1 < units && IsLowSurrogate(text[i + 1])) ++i;
    return count;
}

int IsImeComposing() {
    return CharInputState.Composing;
}

int QueryImeOpenStatus() {
    return CharInputState.ImeOpenStatus;
}

int QueryImeEnabledRequest() {
    return CharInputState.ImeRequest;
}

int SetImeEnabled(int flag) {
    CharInputState.ImeRequest = flag;
    UpdateImeAttachment(0);
    return 0;
}

// Resetting the pointer makes a second call harmless, and the size must fall to 0 with it so that
// the two agree.
void FreeCandidateList() {
    if (CharInputState.CandidateList != nullptr) MemFree(CharInputState.CandidateList);
    CharInputState.CandidateList = nullptr;
    CharInputState.CandidateListSize = 0;
}

int StartCharInputBuffer() {
    CHAR_INPUT_STATE& s = CharInputState;
    LogWriteUTF16(u"文字コードバッファの初期化を行います... ");
    // These three describe the window's link to its input context, which outlasts the buffer. They
    // are kept across the clearing below; otherwise the context could not be given back to the
    // window.
    const int attached = s.ImeAttached, request = s.ImeRequest;
    Win32::HIMC saved = s.SavedContext;
    // Text services still running from an earlier start are ended before the state is cleared.
    StopCharInputBuffer();
    // Inputs still open from an earlier start give their buffers back before the table is cleared.
    for (KEYINPUT_RECORD& record : s.KeyInputs)
        if (record.InUse && record.Text != nullptr) MemFree(record.Text);
    // Also empties the ring, since both positions become 0, and restarts the check numbers.
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.ImeAttached = attached;
    s.ImeRequest = request;
    s.SavedContext = saved;
    if (!s.ImeAttached && WindowState.MainWindow != nullptr) {
        if (auto associate = VA_WINAPI(ImmAssociateContext)) {
            Win32::HIMC context = associate(WindowState.MainWindow, nullptr);
            // ImmAssociateContext returns the context that was linked before. It is null if the
            // window had none, and then the context saved earlier must not be overwritten.
            if (context != nullptr) s.SavedContext = context;
        }
    }
    SetDefaultKeyInputColors();
    if (WindowState.WindowsVersionCode > WINDOWS_VERSION_VISTA) StartTextServices(s);
    // The cleared value 0 does not mean "none" for these two fields, so they are set to -1 after
    // the memset.
    s.FontHandle = -1;
    s.ActiveKeyInput = -1;
    s.CaretBlinkEnabled = 0;
    s.CaretBlinkInterval = CaretBlinkIntervalMs;
    s.CaretVisible = 1;
    LogWriteUTF16(u"完了しました\n");
    return 0;
}

// Can be called when nothing is running, as StartCharInputBuffer does on a first start. It ends
// the text services and frees the candidate list but leaves the key-input fields alone.
int StopCharInputBuffer() {
    CHAR_INPUT_STATE& s = CharInputState;
    if (s.ThreadManager != nullptr) {
        if (s.UIElementSink != nullptr) {
            void* source = nullptr;
            if (Win32::SUCCEEDED(s.ThreadManager->QueryInterface(Win32::IID_ITfSource, &source)) &&
                source != nullptr) {
                // The sink is taken off while the thread manager is still active; only then is the
                // manager deactivated and the last references released.
                static_cast<Win32::ITfSource*>(source)->UnadviseSink(s.SinkCookie);
                static_cast<Win32::ITfSource*>(source)->Release();
            }
        }
        s.ThreadManager->Deactivate();
        s.ThreadManager->Release();
        s.ThreadManager = nullptr;
        if (s.UIElementSink != nullptr) s.UIElementSink->Release();
        s.UIElementSink = nullptr;
    }
    s.OpenCandidateElements = 0;
    FreeCandidateList();
    return 0;
}

// ---- Key-input handles ----

KEYINPUT_RECORD* LookupKeyInput(int handle) {
    const int index = KeyInputIndex(handle);
    return index < 0 ? nullptr : &CharInputState.KeyInputs[index];
}

// Shows the caret at once and starts a fresh blink period; called for each character applied, so
// the caret stays visible during typing.
void ResetCaretBlink() {
    CharInputState.CaretBlinkTick = GetMsTick();
    CharInputState.CaretVisible = 1;
}

// Gives 1 for the first half of a pair, 2 for the second, 0 for any other unit including an
// unpaired half, and -1 at the terminator or a negative index. Reading index + 1 stays inside the
// text because the unit at index is not the terminator.
int ClassifySurrogateUnit(const char16_t* text, int index) {
    if (index < 0 || text[index] == 0) return -1;
    if (IsHighSurrogate(text[index]) && IsLowSurrogate(text[index + 1])) return 1;
    if (IsLowSurrogate(text[index]) && index > 0 && IsHighSurrogate(text[index - 1])) return 2;
    return 0;
}

// Does nothing without a selection, so callers need not test first. Otherwise the cursor ends
// where the removed text began.
void DeleteKeyInputSelection(KEYINPUT_RECORD* record) {
    KEYINPUT_RECORD& r = *record;
    if (!HasSelection(r)) return;
    const int from = std::clamp(std::min(r.SelectStart, r.SelectEnd), 0, r.Length);
    const int to = std::clamp(std::max(r.SelectStart, r.SelectEnd), 0, r.Length);
    RemoveUnits(r, from, to - from);
    r.Cursor = from;
    ClearSelection(r);
    LowerFirstDrawnToLength(r);
}

int CreateKeyInputHandle(int maxLength, int cancelAllowed, int singleByteOnly, int digitsOnly,
                         int doubleByteOnly, int multiLine) {
    CHAR_INPUT_STATE& s = CharInputState;
    // Sizes beyond what the buffers' 32-bit byte counts hold are refused as well.
    if (maxLength <= 0 || maxLength > (0x7FFFFFFF - 4) / 4) return -1;
    int index = 0;
    while (index < KeyInputMax && s.KeyInputs[index].InUse) ++index;
    if (index == KeyInputMax) return -1;
    // One block holds both buffers: maxLength + 1 units of text, then as many bytes again for
    // WorkBuffer. For maxLength 10 that is 22 + 22 = 44 bytes.
    const std::size_t bytes = static_cast<std::size_t>(maxLength) * 4 + 4;
    void* block = MemAllocZero(bytes, "VaTextInput", __LINE__);
    if (block == nullptr) return -1;
    KEYINPUT_RECORD& r = s.KeyInputs[index];
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    r.Text = static_cast<char16_t*>(block);
    r.WorkBuffer = reinterpret_cast<char*>(r.Text + maxLength + 1);
    r.WorkBufferBytes = maxLength * 2 + 2;
    r.MaxLength = maxLength;
    r.CancelAllowed = cancelAllowed;
    r.SingleByteOnly = singleByteOnly;
    r.DigitsOnly = digitsOnly;
    r.DoubleByteOnly = doubleByteOnly;
    r.MultiLine = multiLine;
    ClearSelection(r);
    r.InUse = 1;
    r.CheckNumber = s.NextCheckNumber;
    // Check numbers run from 0 to 254 and then start again, so a reused slot normally gets a
    // different number from the one in an old handle.
    s.NextCheckNumber = s.NextCheckNumber >= 254 ? 0 : s.NextCheckNumber + 1;
    // A field for single-byte characters has no use for the input method, so it asks for it to be
    // off.
    s.KeyInputImeWish = singleByteOnly ? 0 : 1;
    UpdateImeAttachment(0);
    DrainInputChars();
    return MakeResHandle(RESHANDLE_KIND_KEYINPUT, r.CheckNumber, index);
}

namespace {
void FreeKeyInput(int index) {
    CHAR_INPUT_STATE& s = CharInputState;
    KEYINPUT_RECORD& r = s.KeyInputs[index];
    // Text is the start of the shared block, so this frees WorkBuffer too; WorkBuffer must never
    // be freed by itself.
    if (r.Text != nullptr) MemFree(r.Text);
    std::memset(static_cast<void*>(&r), 0, sizeof r);
    if (s.ActiveKeyInput >= 0 && ResHandleIndex(s.ActiveKeyInput) == index) s.ActiveKeyInput = -1;
}
} // namespace

int DeleteKeyInputHandle(int handle) {
    CHAR_INPUT_STATE& s = CharInputState;
    const int index = KeyInputIndex(handle);
    if (index < 0) return -1;
    FreeKeyInput(index);
    // While another field is still open the input-method wish stays as it is; only deleting the
    // last one withdraws it.
    for (const KEYINPUT_RECORD& r : s.KeyInputs)
        if (r.InUse) return 0;
    s.KeyInputImeWish = 0;
    UpdateImeAttachment(0);
    return 0;
}

int ReleaseAllKeyInputs() {
    CHAR_INPUT_STATE& s = CharInputState;
    for (int i = 0; i < KeyInputMax; ++i)
        if (s.KeyInputs[i].InUse)
            DeleteKeyInputHandle(MakeResHandle(RESHANDLE_KIND_KEYINPUT, s.KeyInputs[i].CheckNumber, i));
    s.ActiveKeyInput = -1;
    return 0;
}

// Makes a field the one that receives characters; a handle of 0 or below leaves none active. An
// unknown positive handle returns -1 before anything is changed.
int ActivateKeyInput(int handle) {
    CHAR_INPUT_STATE& s = CharInputState;
    KEYINPUT_RECORD* record = nullptr;
    if (handle > 0) {
        record = LookupKeyInput(handle);
        if (record == nullptr) return -1;
    }
    ResetCaretBlink();
    // Activating the field that is already being edited only restarts the caret, so a repeated
    // call does not lose its selection.
    if (record != nullptr && s.ActiveKeyInput == handle && !record->Ended) return 0;
    if (KEYINPUT_RECORD* previous = LookupKeyInput(s.ActiveKeyInput)) ClearSelection(*previous);
    if (record == nullptr) {
        s.ActiveKeyInput = -1;
        s.KeyInputImeWish = 0;
    } else {
        DrainInputChars();
        s.ActiveKeyInput = handle;
        // Clearing the flags lets a finished field be edited again, with its text and cursor as
        // they were.
        record->Ended = record->Cancelled = 0;
        s.KeyInputImeWish = record->SingleByteOnly ? 0 : 1;
    }
    UpdateImeAttachment(0);
    return 0;
}

int QueryKeyInputStatus(int handle) {
    const KEYINPUT_RECORD* r = LookupKeyInput(handle);
    if (r == nullptr) return -1;
    // Tested first because Escape sets Ended as well, and a cancelled field would otherwise report
    // 1.
    if (r->Cancelled) return 2;
    return r->Ended ? 1 : 0;
}

int CopyKeyInputText(char* buffer, int handle) {
    const KEYINPUT_RECORD* r = LookupKeyInput(handle);
    if (r == nullptr || buffer == nullptr) return -1;
    // The caller's buffer is large enough for the text: the size needed is what may be written.
    const CHAR_FORMAT narrow = GetNarrowCharFormat();
    const int needed = ConvertTextEncoding(r->Text, r->Length, CHAR_FORMAT_UTF16LE, nullptr, 0, narrow);
    if (needed <= 0) return -1;
    return ConvertTextEncoding(r->Text, r->Length, CHAR_FORMAT_UTF16LE, buffer, needed, narrow) > 0 ? 0 : -1;
}

int SetKeyInputText(const char* text, int handle) {
    if (text == nullptr) return -1;
    const CHAR_FORMAT narrow = GetNarrowCharFormat();
    const int bytes = static_cast<int>(std::strlen(text));
    char16_t local[497];
    char16_t* wide = local;
    // Every narrow byte gives at most one UTF-16 unit, plus the terminator.
    const int size = (bytes + 1) * static_cast<int>(sizeof(char16_t));
    // Up to 496 bytes fit the local array with the terminator in its 497th unit; longer text uses
    // the heap.
    if (bytes > 496) {
        wide = static_cast<char16_t*>(VA_MEMALLOC(static_cast<std::size_t>(size)));
        if (wide == nullptr) return -1;
    }
    const int converted = ConvertTextEncoding(text, -1, narrow, wide, size, CHAR_FORMAT_UTF16LE);
    // A failed conversion leaves an empty string, so the field is emptied, not filled with
    // undefined units.
    if (converted <= 0) wide[0] = 0;
    const int result = SetKeyInputTextWide(wide, handle);
    if (wide != local) MemFree(wide);
    return result;
}

int SetKeyInputTextWide(const char16_t* text, int handle) {
    KEYINPUT_RECORD* r = LookupKeyInput(handle);
    if (r == nullptr || text == nullptr) return -1;
    int units = 0;
    while (units < r->MaxLength && text[units] != 0) ++units;
    // A pair cut in half at the limit is left out whole.
    if (units > 0 && units == r->MaxLength && IsHighSurrogate(text[units - 1]) && IsLowSurrogate(text[units]))
        --units;
    std::memcpy(r->Text, text, static_cast<std::size_t>(units) * sizeof(char16_t));
    r->Text[units] = 0;
    // The cursor goes to the end of the new text, and the old selection is dropped because its
    // positions belonged to the old text.
    r->Length = r->Cursor = units;
    ClearSelection(*r);
    LowerFirstDrawnToLength(*r);
    ResetCaretBlink();
    return 0;
}

int ProcessActiveKeyInput() {
    CHAR_INPUT_STATE& s = CharInputState;
    // Runs before the check for an active field, so a restore in progress advances even when no
    // field is being edited.
    RunImeRestoreSequence();
    if (s.ActiveKeyInput == -1) return 0;
    KEYINPUT_RECORD* r = LookupKeyInput(s.ActiveKeyInput);
    if (r == nullptr) return -1;
    // Reading Shift and Ctrl may pump messages; the pump must not run the editor again inside
    // itself, which would take later characters before the current one is applied.
    const int guard = PumpKeyInputGuard;
    PumpKeyInputGuard = 1;
    // Return or Escape sets Ended and stops the loop at once; characters typed after it stay in
    // the ring.
    while (!r->Ended) {
        char16_t unit[2];
        const int units = PopInputChar(unit, 1);
        if (units == 0) break;
        ResetCaretBlink();
        ApplyUnit(*r, unit, units);
    }
    PumpKeyInputGuard = guard;
    return 0;
}

} // namespace VaVor
