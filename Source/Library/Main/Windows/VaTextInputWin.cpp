// The input-method side of text input: the IME messages of the main window,
// attaching and detaching the input method, draining the character buffer and
// the restore sequence after activation. The input method is reached through
// the IMM functions of the Windows function table.
#include "VaTextInput.h"

#include "VaChar.h"
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "Windows/VaWindow.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace VaVor {

namespace {

using namespace Win32;

// At most this many pump passes while the open status settles.
constexpr int OpenStatusPumpPassMax = 10000;

// Zeroes the whole buffer, not just its first unit. ImmGetCompositionStringW writes no terminator,
// so the zeros left behind a shorter text are what end it for readers that stop at 0.
void ClearCompositionText() {
    std::memset(CharInputState.CompositionText, 0, sizeof CharInputState.CompositionText);
}

// Reads the composition string (GCS_COMPSTR) into the state, cut to the read limit.
void ReadCompositionText(HIMC context) {
    // The clearing comes first so that a failed or empty read leaves no trace of the previous
    // composition.
    ClearCompositionText();
    if (auto get = VA_WINAPI(ImmGetCompositionStringW))
        get(context, GCS_COMPSTR, CharInputState.CompositionText, CompositionReadBytes);
}

// The record is looked up from the handle on each call; the result is null when the handle names
// no input, and callers must check for that.
KEYINPUT_RECORD* ActiveRecord() {
    return LookupKeyInput(CharInputState.ActiveKeyInput);
}

// WM_IME_REQUEST with IMR_RECONVERTSTRING: offers the selection (or the whole text) of the active input.
LRESULT HandleReconvert(HWND window, LPARAM lParam) {
    KEYINPUT_RECORD* r = ActiveRecord();
    if (r == nullptr) return 0;
    // An end of -1 means that nothing is selected. The two ends can stand in either order and are
    // clamped to the text: start 7, end 3 in a text of 5 units gives from 3, to 5, length 2.
    const bool selection = r->SelectStart != -1 && r->SelectEnd != -1;
    const int from = selection ? std::clamp(std::min(r->SelectStart, r->SelectEnd), 0, r->Length) : 0;
    const int to = selection ? std::clamp(std::max(r->SelectStart, r->SelectEnd), 0, r->Length) : r->Length;
    const int length = to - from;
    // The block holds the structure, the text at 2 bytes a unit and a 2-byte terminator. For 2
    // units that is the 32-byte structure plus 2 plus 4, 38 bytes.
    const std::size_t needed = sizeof(RECONVERTSTRING) + 2 + 2 * static_cast<std::size_t>(length);
    // The input method asks twice: first with no block, to learn the size, then with a block of
    // that size to be filled.
    if (lParam == 0) return static_cast<LRESULT>(needed);
    auto* request = reinterpret_cast<RECONVERTSTRING*>(lParam);
    // The input method's block must hold what was asked for; a smaller one is left untouched.
    if (request->dwSize < needed) return 0;
    // The text lies directly behind the structure, which is the place dwStrOffset names below.
    auto* text =
        reinterpret_cast<char16_t*>(reinterpret_cast<unsigned char*>(request) + sizeof(RECONVERTSTRING));
    std::memcpy(text, r->Text + from, static_cast<std::size_t>(length) * sizeof(char16_t));
    text[length] = 0;
    request->dwStrLen = static_cast<DWORD>(length);
    request->dwStrOffset = sizeof(RECONVERTSTRING);
    request->dwTargetStrLen = 0;
    request->dwTargetStrOffset = 0;
    // Offsets in this structure count bytes while lengths count units, so cursor 3 becomes offset
    // 6. With a selection the copied text starts at the selection itself, hence offset 0.
    request->dwCompStrOffset = selection ? 0 : static_cast<DWORD>(2 * r->Cursor);
    request->dwCompStrLen = static_cast<DWORD>(length);
    auto getContext = VA_WINAPI(ImmGetContext);
    auto release = VA_WINAPI(ImmReleaseContext);
    auto set = VA_WINAPI(ImmSetCompositionStringW);
    if (getContext == nullptr || set == nullptr) return 0;
    HIMC context = getContext(window);
    // The query call below lets the input method adjust the range inside the request; the set call
    // after it then starts the reconversion with the adjusted range.
    const DWORD bytes = request->dwSize;
    set(context, SCS_QUERYRECONVERTSTRING, request, bytes, nullptr, 0);
    if (set(context, SCS_SETRECONVERTSTRING, request, bytes, nullptr, 0)) {
        // Without a selection the range the input method settled on becomes one, so that the
        // deletion below removes exactly that text: byte offset 6 and length 2 select units 3 to
        // 5.
        if (!selection) {
            r->SelectStart = static_cast<int>(request->dwCompStrOffset / 2);
            r->SelectEnd = r->SelectStart + static_cast<int>(request->dwCompStrLen);
            r->Cursor = r->SelectStart;
        }
        // The reconverted text comes back as a composition, so it must leave the input or it would
        // stand there twice. When the set call fails the input's text stays as it was.
        DeleteKeyInputSelection(r);
    }
    if (release) release(window, context);
    return 0;
}

// The candidate list of the IMM path, replaced by the input method's current one.
void ReadImmCandidateList(HWND window) {
    // Used only while no thread manager exists; with one, the candidates arrive through
    // VA_UIElementSink instead.
    auto getContext = VA_WINAPI(ImmGetContext);
    auto release = VA_WINAPI(ImmReleaseContext);
    auto getList = VA_WINAPI(ImmGetCandidateListW);
    if (getContext == nullptr || getList == nullptr) return;
    HIMC context = getContext(window);
    // The call without a buffer returns the size needed. A size of 0 means there is no list to
    // read, and the one already held is kept.
    const DWORD size = getList(context, 0, nullptr, 0);
    if (size != 0) {
        // The old list goes before the new one is read, so a failed read leaves no outdated
        // candidates behind.
        FreeCandidateList();
        auto* list = static_cast<unsigned char*>(VA_MEMALLOC(size));
        if (list == nullptr)
            LibFatalErrorFormat(
                u"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                static_cast<int>(size));
        // A list shorter than its header or whose offsets leave it is not kept.
        if (getList(context, 0, list, size) == 0 || size < CandidateListHeaderBytes) {
            MemFree(list);
            LogPrintfUTF16(u"漢字変換候補の取得に失敗しました  BufSize:%d\n", static_cast<int>(size));
        } else {
            // The state takes over the block here; FreeCandidateList is the way it is given up.
            CharInputState.CandidateList = list;
            CharInputState.CandidateListSize = static_cast<int>(size);
        }
    }
    if (release) release(window, context);
}

// The candidate element of an id, through the thread manager's element manager; null when the
// manager does not know the id or the element holds no candidate list.
ITfCandidateListUIElement* LookUpCandidateElement(DWORD elementId, bool* known) {
    *known = false;
    // No thread manager means that the text services are not in use; the id then counts as
    // unknown.
    ITfThreadMgrEx* manager = CharInputState.ThreadManager;
    if (manager == nullptr) return nullptr;
    void* object = nullptr;
    if (FAILED(manager->QueryInterface(IID_ITfUIElementMgr, &object)) || object == nullptr) return nullptr;
    auto* elements = static_cast<ITfUIElementMgr*>(object);
    ITfUIElement* element = nullptr;
    const HRESULT found = elements->GetUIElement(elementId, &element);
    // The manager's reference is dropped before the result is examined, so both outcomes release
    // it.
    elements->Release();
    if (FAILED(found) || element == nullptr) return nullptr;
    *known = true;
    // By now the id is known, even if the element turns out to be of another kind. Callers tell
    // the two apart: unknown is an error to them, a known element without candidates is not.
    void* candidates = nullptr;
    if (FAILED(element->QueryInterface(IID_ITfCandidateListUIElement, &candidates))) candidates = nullptr;
    // The candidate interface carries its own reference from QueryInterface, so the element's can
    // go. The caller must release the pointer returned.
    element->Release();
    return static_cast<ITfCandidateListUIElement*>(candidates);
}

// Collects the candidate list that the text services announce and keeps their own candidate
// window hidden.
class VA_UIElementSink final : public ITfUIElementSink {
public:
    // Clears the result before the interface check, as COM requires, so a refused caller holds
    // null. A granted interface carries a new reference.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_INVALIDARG;
        *object = nullptr;
        if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_ITfUIElementSink)) return E_NOINTERFACE;
        AddRef();
        *object = static_cast<ITfUIElementSink*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++references_); }
    // The object lives in a block from VA_MEMALLOC, so it is destroyed by hand and returned with
    // MemFree; a delete would give the block to a different allocator. The count is copied to a
    // local first because the member is gone after that.
    ULONG Release() override {
        const int left = --references_;
        if (left == 0) {
            this->~VA_UIElementSink();
            MemFree(this);
        }
        return static_cast<ULONG>(left);
    }
    HRESULT BeginUIElement(DWORD elementId, BOOL* show) override {
        bool known = false;
        ITfCandidateListUIElement* element = LookUpCandidateElement(elementId, &known);
        if (!known) return E_INVALIDARG;
        // FALSE tells the text services not to draw the element themselves. It is set for every
        // known element, including those that hold no candidates.
        if (show != nullptr) *show = FALSE;
        if (element != nullptr) {
            // Counts only elements that have candidates, in step with EndUIElement, which uses the
            // same test before counting down.
            ++CharInputState.OpenCandidateElements;
            ReadCandidatesFromElement(element);
            element->Release();
        }
        return S_OK;
    }
    // An update replaces the whole list; the open count stays as it is.
    HRESULT UpdateUIElement(DWORD elementId) override {
        bool known = false;
        ITfCandidateListUIElement* element = LookUpCandidateElement(elementId, &known);
        if (!known) return E_INVALIDARG;
        if (element != nullptr) {
            ReadCandidatesFromElement(element);
            element->Release();
        }
        return S_OK;
    }
    HRESULT EndUIElement(DWORD elementId) override {
        bool known = false;
        ITfCandidateListUIElement* element = LookUpCandidateElement(elementId, &known);
        if (!known) return E_INVALIDARG;
        if (element != nullptr) {
            // An end without its begin leaves the count at 0.
            if (CharInputState.OpenCandidateElements > 0) --CharInputState.OpenCandidateElements;
            // The list goes only with the last open element: with two open, the first end leaves
            // the count at 1 and the list in place.
            if (CharInputState.OpenCandidateElements == 0) FreeCandidateList();
            element->Release();
        }
        return S_OK;
    }

private:
    // Private, so that the object can end only through Release.
    ~VA_UIElementSink() = default;
    friend ITfUIElementSink* VaVor::CreateUIElementSink();
    VA_UIElementSink() = default;

    // Starts at 1: this first reference belongs to the caller of CreateUIElementSink, who must
    // release it.
    int references_ = 1;
};

} // namespace

// Builds the sink in the library's own memory, matching the MemFree in Release. Returns null when
// the memory cannot be had.
ITfUIElementSink* CreateUIElementSink() {
    void* block = VA_MEMALLOC(sizeof(VA_UIElementSink));
    if (block == nullptr) return nullptr;
    return new (block) VA_UIElementSink();
}

// Packs the element's candidates into one block laid out like the CANDIDATELIST that the IMM path
// stores: header, a table of 4-byte offsets, then the terminated texts. The element stays the
// caller's to release.
void ReadCandidatesFromElement(ITfCandidateListUIElement* element) {
    CHAR_INPUT_STATE& s = CharInputState;
    FreeCandidateList();
    // If either query fails, or there are no candidates, an empty list with count 0 is still
    // stored.
    UINT selection = 0, count = 0;
    if (FAILED(element->GetSelection(&selection)) || FAILED(element->GetCount(&count)) || count == 0)
        count = selection = 0;
    // Each candidate once, as text; one that cannot be read is empty.
    std::vector<std::u16string> texts;
    auto freeString = VA_WINAPI(SysFreeString);
    // Summed in 64 bits so that it cannot wrap before the comparison with INT_MAX. If the loop
    // stops early on that limit, texts holds fewer than count entries, but then no block is
    // allocated and the filling loop below is not reached.
    std::uint64_t size = CandidateListHeaderBytes + 4ull * count;
    for (UINT i = 0; i < count && size <= INT_MAX; ++i) {
        BSTR text = nullptr;
        std::u16string copy;
        if (SUCCEEDED(element->GetString(i, &text)) && text != nullptr) copy = text;
        // GetString hands its string over to the caller, so it is freed once copied.
        if (text != nullptr && freeString != nullptr) freeString(text);
        size += 2 * (copy.size() + 1);
        texts.push_back(std::move(copy));
    }
    // A list past what the size field holds is out of memory as well.
    void* block = size <= INT_MAX ? VA_MEMALLOC_ZERO(static_cast<std::size_t>(size)) : nullptr;
    // Unlike the IMM path, which ends the library when memory runs out, this one logs and goes on
    // without a list.
    if (block == nullptr) {
        LogPrintfUTF16(
            u"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )\n",
            static_cast<int>(std::min<std::uint64_t>(size, INT_MAX)));
        return;
    }
    auto* list = static_cast<unsigned char*>(block);
    auto put = [&](std::size_t at, std::uint32_t value) { std::memcpy(list + at, &value, 4); };
    // In a CANDIDATELIST the count stands at byte 8 and the selected index at byte 12.
    put(8, count);
    put(12, selection);
    // The texts start behind the offset table, and each offset counts from the start of the block.
    // With candidates of 2 and 3 units the offsets are header + 8 and header + 14, and the block
    // ends at header + 22, the size summed above.
    std::size_t at = CandidateListHeaderBytes + 4 * static_cast<std::size_t>(count);
    for (UINT i = 0; i < count; ++i) {
        put(CandidateListHeaderBytes + 4 * static_cast<std::size_t>(i), static_cast<std::uint32_t>(at));
        // One unit more than the text is copied, which brings the terminator along.
        std::memcpy(list + at, texts[i].c_str(), 2 * (texts[i].size() + 1));
        at += 2 * (texts[i].size() + 1);
    }
    s.CandidateList = list;
    s.CandidateListSize = static_cast<int>(size);
}

// Discards input still on its way: pumps and takes characters until a pass finds none, meets a
// zero or the window has quit, then empties the buffers and cancels an open composition.
int DrainInputChars() {
    CHAR_INPUT_STATE& s = CharInputState;
    while (PumpMessagesCore() == 0) {
        // A new character is fetched only when the converted bytes of the previous one are used
        // up. Each pass removes one byte, so a two-byte character takes two passes, each with its
        // own pump.
        if (s.StagingCount == 0) {
            char16_t unit[2];
            const int units = PopInputChar(unit, 1);
            if (units == 0 || unit[0] == 0) break;
            const int bytes = ConvertTextEncoding(unit, units, CHAR_FORMAT_UTF16LE, s.Staging,
                                                  sizeof s.Staging, GetNarrowCharFormat());
            // The character's bytes without the terminator the conversion adds.
            const int terminator = GetEncodingUnitSize(GetNarrowCharFormat());
            // The returned length includes the terminator: a two-byte character with a one-byte
            // terminator gives 3, so 2 are kept. A character that converts to nothing is skipped
            // by the next line.
            s.StagingCount = bytes > terminator ? bytes - terminator : 0;
            if (s.StagingCount == 0) continue;
        }
        const unsigned char byte = s.Staging[0];
        std::memmove(s.Staging, s.Staging + 1, sizeof s.Staging - 1);
        --s.StagingCount;
        if (byte == 0) break;
    }
    // The loop can end with bytes still staged or characters still buffered; from here on both are
    // emptied. Equal read and write positions mean an empty buffer.
    std::memset(s.Staging, 0, sizeof s.Staging);
    s.StagingCount = 0;
    s.ReadPosition = s.WritePosition = 0;
    // An unfinished composition would otherwise deliver its text after the drain, so it is
    // cancelled as well.
    if (WindowState.MainWindow != nullptr && s.ImeAttached && s.ImeOpenStatus) {
        auto getContext = VA_WINAPI(ImmGetContext);
        auto notify = VA_WINAPI(ImmNotifyIME);
        auto release = VA_WINAPI(ImmReleaseContext);
        if (getContext != nullptr) {
            HIMC context = getContext(WindowState.MainWindow);
            ClearCompositionText();
            if (notify) notify(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
            if (release) release(WindowState.MainWindow, context);
        }
    }
    return 0;
}

// Handles the IME messages of the window and returns the result for the window procedure.
// Composition messages are answered here without the default procedure, which would show the
// system's own composition window.
int HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    CHAR_INPUT_STATE& s = CharInputState;
    ResetCaretBlink();
    switch (message) {
    case WM_IME_STARTCOMPOSITION:
        s.CompositionCursor = 0;
        s.Composing = 1;
        return 0;
    case WM_IME_ENDCOMPOSITION:
        ClearCompositionText();
        s.Composing = 0;
        return 0;
    case WM_IME_COMPOSITION: {
        auto getContext = VA_WINAPI(ImmGetContext);
        auto release = VA_WINAPI(ImmReleaseContext);
        auto get = VA_WINAPI(ImmGetCompositionStringW);
        if (getContext == nullptr || get == nullptr) return 0;
        HIMC context = getContext(window);
        const auto flags = static_cast<DWORD>(lParam);
        if (flags & GCS_COMPSTR) ReadCompositionText(context);
        // Committed text is read into the same buffer as the composition and pushed unit by unit
        // into the character buffer. The composition is then read again, since this overwrote it
        // and a new one may already have begun.
        if (flags & GCS_RESULTSTR) {
            ClearCompositionText();
            get(context, GCS_RESULTSTR, s.CompositionText, CompositionReadBytes);
            for (int i = 0; i < CompositionTextUnits && s.CompositionText[i] != 0; ++i)
                PushInputChar(s.CompositionText[i]);
            ClearCompositionText();
            ReadCompositionText(context);
            FreeCandidateList();
        }
        if (flags & GCS_CURSORPOS) {
            // The position is the return value itself, in UTF-16 units, and negative on an error,
            // which the clamp turns into 0. It is counted against CompositionText, so this must
            // follow the text reads above.
            const LONG units = get(context, GCS_CURSORPOS, nullptr, 0);
            const int cursor =
                CountCharsInUnits(s.CompositionText, std::clamp<LONG>(units, 0, CompositionTextUnits));
            // A moved cursor makes the candidates shown for the old position outdated.
            if (cursor != s.CompositionCursor && s.CandidateList != nullptr) FreeCandidateList();
            s.CompositionCursor = cursor;
        }
        if (flags & GCS_COMPCLAUSE) {
            // The offsets are 4-byte clause boundaries including the end, so the count is one more
            // than the number of clauses: two clauses over 5 units could give 0, 2, 5, which is 12
            // bytes and a count of 3.
            const LONG bytes = get(context, GCS_COMPCLAUSE, s.ClauseOffsets, sizeof s.ClauseOffsets);
            s.ClauseCount = std::clamp<LONG>(bytes, 0, sizeof s.ClauseOffsets) / 4;
        }
        if (flags & GCS_COMPATTR) {
            // An error comes back negative and is stored as length 0.
            const LONG bytes = get(context, GCS_COMPATTR, s.Attributes, sizeof s.Attributes);
            s.AttributeLength = std::clamp<LONG>(bytes, 0, sizeof s.Attributes);
        }
        if (release) release(window, context);
        return 0;
    }
    case WM_IME_SETCONTEXT:
        // lParam holds the flags for the windows the system would show; passing 0 keeps all of
        // them hidden.
        return static_cast<int>(CallDefWindowProc(window, message, wParam, 0));
    case WM_IME_NOTIFY:
        switch (wParam) {
        case IMN_OPENCANDIDATE:
        case IMN_CHANGECANDIDATE:
        case IMN_SETCANDIDATEPOS:
            // With a thread manager the element sink supplies the list, and reading it here would
            // replace that one.
            if (s.ThreadManager == nullptr) ReadImmCandidateList(window);
            return 0;
        case IMN_CLOSECANDIDATE:
            FreeCandidateList();
            return 0;
        case IMN_SETOPENSTATUS: {
            // The pump below can dispatch this same notification again; the flag stops it from
            // starting a nested wait.
            if (s.OpenStatusReentry) return 0;
            s.OpenStatusReentry = 1;
            CallDefWindowProc(window, message, wParam, lParam);
            // Passes for 2 ms; the pass count also bounds the wait should the clock stand still.
            const std::uint64_t start = GetUsTick();
            for (int pass = 0; pass < OpenStatusPumpPassMax; ++pass)
                if (PumpMessagesCore() != 0 || GetUsTick() - start >= 2000) break;
            auto getContext = VA_WINAPI(ImmGetContext);
            auto release = VA_WINAPI(ImmReleaseContext);
            auto getOpen = VA_WINAPI(ImmGetOpenStatus);
            if (getContext != nullptr && getOpen != nullptr) {
                HIMC context = getContext(window);
                // Read only after the pumping, when the change that was announced has had time to
                // take effect.
                s.ImeOpenStatus = getOpen(context) ? 1 : 0;
                if (release) release(window, context);
            }
            s.OpenStatusReentry = 0;
            return 0;
        }
        default:
            return static_cast<int>(CallDefWindowProc(window, message, wParam, lParam));
        }
    case WM_IME_REQUEST:
        // Without an active input there is nothing to offer, so the request goes to the default
        // procedure.
        if (wParam == IMR_RECONVERTSTRING && ActiveRecord() != nullptr)
            return static_cast<int>(HandleReconvert(window, lParam));
        CallDefWindowProc(window, message, wParam, lParam);
        return 0;
    default:
        return static_cast<int>(CallDefWindowProc(window, message, wParam, lParam));
    }
}

int UpdateImeAttachment(int force) {
    CHAR_INPUT_STATE& s = CharInputState;
    // Either wish alone is enough to keep the input method attached; it is detached only when both
    // are gone.
    const int wanted = s.ImeRequest || s.KeyInputImeWish ? 1 : 0;
    if (wanted == s.ImeAttached && !force) return 0;
    if (auto enable = VA_WINAPI(WINNLSEnableIME)) enable(WindowState.MainWindow, wanted ? TRUE : FALSE);
    s.ImeAttached = wanted;
    if (auto associate = VA_WINAPI(ImmAssociateContext)) {
        if (!wanted) {
            // Detaching returns the context that was attached. A forced second detach returns
            // null, which must not replace the saved one, or attaching again would have nothing to
            // restore.
            HIMC context = associate(WindowState.MainWindow, nullptr);
            if (context != nullptr) s.SavedContext = context;
        } else if (s.SavedContext != nullptr) {
            associate(WindowState.MainWindow, s.SavedContext);
        }
    }
    // Without an input method no further message would clear these, so leftovers of an interrupted
    // composition are dropped here.
    if (!s.ImeAttached) {
        FreeCandidateList();
        ClearCompositionText();
        s.Composing = 0;
    }
    return 0;
}

void RunImeRestoreSequence() {
    CHAR_INPUT_STATE& s = CharInputState;
    // Runs only when a restore is pending, marked by step 1; otherwise the call does nothing.
    if (s.RestoreStep != 1) return;
    auto getContext = VA_WINAPI(ImmGetContext);
    auto release = VA_WINAPI(ImmReleaseContext);
    auto get = VA_WINAPI(ImmGetCompositionStringW);
    auto set = VA_WINAPI(ImmSetCompositionStringW);
    auto notify = VA_WINAPI(ImmNotifyIME);
    auto setOpen = VA_WINAPI(ImmSetOpenStatus);
    HWND window = WindowState.MainWindow;
    HIMC context = getContext ? getContext(window) : nullptr;
    if (context != nullptr) {
        std::memset(s.SavedCompositionText, 0, sizeof s.SavedCompositionText);
        // The composition must be saved before the cancel below, which discards it; it is set
        // again once the input method has been closed and reopened.
        if (get) get(context, GCS_COMPSTR, s.SavedCompositionText, CompositionReadBytes);
        if (notify) notify(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
        if (setOpen) {
            setOpen(context, FALSE);
            setOpen(context, TRUE);
            setOpen(context, TRUE);
        }
        // Counts up to the terminator and stays one short of the buffer so that the terminator
        // fits in what is sent: a text of 2 units is passed as 6 bytes.
        int units = 0;
        while (units < CompositionTextUnits - 1 && s.SavedCompositionText[units] != 0) ++units;
        if (set)
            set(context, SCS_SETSTR, s.SavedCompositionText,
                static_cast<DWORD>((units + 1) * sizeof(char16_t)), nullptr, 0);
        if (release) release(window, context);
    }
    // Cleared even when there was no context, so each request is tried once and not repeated.
    s.RestoreStep = 0;
}

void PlaceImeAtCaret(int x, int y, int height) {
    HWND window = WindowState.MainWindow;
    auto getContext = VA_WINAPI(ImmGetContext);
    auto release = VA_WINAPI(ImmReleaseContext);
    // While the input method is detached its position does not matter, and the window's context is
    // left alone.
    if (window == nullptr || getContext == nullptr || !CharInputState.ImeAttached) return;
    HIMC context = getContext(window);
    if (context == nullptr) return;
    // Game-screen coordinates scaled to the window's client area.
    double rx = 1.0, ry = 1.0;
    QueryWindowExtendRate(&rx, &ry);
    COMPOSITIONFORM form{};
    form.dwStyle = CFS_POINT;
    // With a client area twice the size of the game screen, x 100 becomes 200.
    form.ptCurrentPos = {TruncateDoubleToInt(x * rx), TruncateDoubleToInt(y * ry)};
    // The area starts at the caret, 2 pixels wide whatever the scale, with the line height scaled:
    // height 20 at rate 2 gives 40.
    form.rcArea = {form.ptCurrentPos.x, form.ptCurrentPos.y, form.ptCurrentPos.x + 2,
                   form.ptCurrentPos.y + TruncateDoubleToInt(height * ry)};
    // Not an entry of the function table: the stand-in input method's own placement.
    ImmSetCompositionWindow(context, &form);
    if (release) release(window, context);
}

} // namespace VaVor
