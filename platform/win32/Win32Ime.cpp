// The input method and dropped-file stand-ins of Win32Ime.h.
#include "platform/win32/Win32Ime.h"

#include "platform/win32/Win32Text.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Win32 {

namespace {

using detail::Utf8ToWide;

// One window's input state, whose address is the HIMC handed to the program. While Composing is
// false, the composition text, cursor, attributes and clauses are empty; Result is independent of
// that and stays until it is read.
struct ImeContext {
    HWND Window = nullptr;
    bool Open = false;
    bool Composing = false;
    std::u16string Composition;
    int CursorUnits = 0;
    std::vector<BYTE> Attributes; // one per unit
    std::vector<DWORD> Clauses;   // unit offsets, first 0 and last the length
    std::u16string Result;        // committed text not yet read
};

// The file names of one drop; the object's address serves as its HDROP.
struct DropFiles {
    HWND Window = nullptr;
    std::vector<std::u16string> Names;
};

struct ImeSystem {
    // Guards every map here and the contexts and drops they hold. It is not recursive, so the
    // helpers marked as needing the lock must not take it themselves.
    std::mutex Mutex;
    std::map<HWND, std::unique_ptr<ImeContext>> Contexts; // each window's own context
    std::map<HWND, HIMC> Associated;                      // absent: the own context
    std::map<HWND, bool> AcceptsDrops;
    std::map<HWND, std::vector<std::u16string>> PendingDrops;
    std::map<HDROP, std::unique_ptr<DropFiles>> Drops; // posted, not finished yet
};

ImeSystem& Ime() {
    // Allocated once and not deleted, so calls made during static destruction at exit still find a
    // live object.
    static ImeSystem* system = new ImeSystem;
    return *system;
}

// Creates the context on first use. The map owns it through a pointer, so the address given out as
// a handle stays the same as other windows are added. Lock held.
ImeContext* OwnContext(ImeSystem& ime, HWND window) {
    auto& slot = ime.Contexts[window];
    if (!slot) {
        slot = std::make_unique<ImeContext>();
        slot->Window = window;
    }
    return slot.get();
}

// The context associated with the window now (null when detached). Lock held.
ImeContext* CurrentContext(ImeSystem& ime, HWND window) {
    // Looked up with find because operator[] would insert a null entry, and a null entry means
    // detached.
    auto found = ime.Associated.find(window);
    if (found != ime.Associated.end()) return static_cast<ImeContext*>(found->second);
    return OwnContext(ime, window);
}

// A context handle is valid while some window's own context is that object. Lock held.
ImeContext* Valid(ImeSystem& ime, HIMC context) {
    if (!context) return nullptr;
    // The handle is only compared with live addresses and not dereferenced, so a handle whose
    // window was forgotten yields null.
    for (auto& [window, own] : ime.Contexts)
        if (own.get() == context) return own.get();
    return nullptr;
}

bool VideoUp() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

// The unit index of the code point index within text.
int UnitsOfCodePoints(const std::u16string& text, int codePoints) {
    int units = 0;
    for (int i = 0; i < codePoints && units < static_cast<int>(text.size()); ++i) {
        const char16_t unit = text[static_cast<std::size_t>(units)];
        // A high surrogate with a unit after it counts as one code point of two units. For an "a",
        // one emoji and a "b", index 2 gives 1 + 2 = 3 units. An index past the end stops at the
        // text's length.
        units += (unit >= 0xD800 && unit < 0xDC00 && units + 1 < static_cast<int>(text.size())) ? 2 : 1;
    }
    return units;
}

// Sizes are in bytes and no terminator is written. A null buffer or zero size asks for the full
// length; otherwise the copy is cut to the buffer and the copied length is returned.
LONG CopyOut(const void* data, std::size_t bytes, void* buffer, DWORD bufferBytes) {
    if (bufferBytes == 0 || buffer == nullptr) return static_cast<LONG>(bytes);
    const std::size_t copied = std::min<std::size_t>(bytes, bufferBytes);
    if (copied) std::memcpy(buffer, data, copied);
    return static_cast<LONG>(copied);
}

// Leaves Composing and Result alone: callers read Composing first to know whether an end message
// is due, then reset it.
void ClearComposition(ImeContext& context) {
    context.Composition.clear();
    context.CursorUnits = 0;
    context.Attributes.clear();
    context.Clauses.clear();
}

constexpr LPARAM CompositionFlags = GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPATTR | GCS_COMPCLAUSE;

} // namespace

// The first call for a window creates its own context; a null result means a null window or a
// detached one.
HIMC ImmGetContext(HWND window) {
    ImeSystem& ime = Ime();
    std::lock_guard guard(ime.Mutex);
    return window ? CurrentContext(ime, window) : nullptr;
}

// Nothing is counted or freed here, since contexts live until ImeForgetWindow.
BOOL ImmReleaseContext(HWND window, HIMC context) {
    return window && context ? TRUE : FALSE;
}

HIMC ImmAssociateContext(HWND window, HIMC context) {
    if (!window) return nullptr;
    ImeContext* previous = nullptr;
    bool openChanged = false;
    {
        ImeSystem& ime = Ime();
        std::lock_guard guard(ime.Mutex);
        previous = CurrentContext(ime, window);
        // A handle that is not a live context becomes null, so it detaches the window just as a
        // null handle does.
        ImeContext* next = Valid(ime, context);
        ime.Associated[window] = next;
        if (previous && previous != next && previous->Composing) {
            // The composition of a context taken away ends without a result.
            previous->Composing = false;
            ClearComposition(*previous);
            if (VideoUp()) SDL_ClearComposition();
        }
        // SDL's input method is on whenever a context is associated by the program: its text then
        // comes as results. Long compositions come whole (SDL_TEXTEDITING_EXT), not cut to 32 bytes.
        const bool wasOpen = previous && previous->Open;
        if (next) {
            // wasOpen had to be read before this, because next may be the same object as previous.
            // On the first association of a window's own context it is false, so the change is
            // still noticed and posted.
            next->Open = true;
            SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
        }
        openChanged = wasOpen != (next && next->Open);
    }
    // Posted after the block has released the mutex, as are the other messages in this file, so
    // the message code does not run under it.
    if (openChanged) PostMessageW(window, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
    return previous;
}

BOOL ImmGetOpenStatus(HIMC context) {
    ImeSystem& ime = Ime();
    std::lock_guard guard(ime.Mutex);
    ImeContext* c = Valid(ime, context);
    return c && c->Open ? TRUE : FALSE;
}

BOOL ImmSetOpenStatus(HIMC context, BOOL open) {
    HWND window = nullptr;
    {
        ImeSystem& ime = Ime();
        std::lock_guard guard(ime.Mutex);
        ImeContext* c = Valid(ime, context);
        if (!c) return FALSE;
        // With Open false and no composition running, ImeTakeTextInput declines text instead of
        // storing it as a result.
        c->Open = open != FALSE;
        window = c->Window;
    }
    PostMessageW(window, WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
    return TRUE;
}

BOOL ImmNotifyIME(HIMC context, DWORD action, DWORD index, DWORD value) {
    (void)value;
    HWND window = nullptr;
    bool ended = false;
    {
        ImeSystem& ime = Ime();
        std::lock_guard guard(ime.Mutex);
        ImeContext* c = Valid(ime, context);
        if (!c) return FALSE;
        // Cancelling the composition is the only request acted on; others report success and
        // change nothing.
        if (action != NI_COMPOSITIONSTR || index != CPS_CANCEL) return TRUE;
        window = c->Window;
        ended = c->Composing;
        c->Composing = false;
        ClearComposition(*c);
    }
    if (VideoUp()) SDL_ClearComposition();
    if (ended) {
        // The strings are already empty here, so a handler that reads them gets length 0 before
        // the end message arrives. If nothing was being composed, neither message is sent.
        PostMessageW(window, WM_IME_COMPOSITION, 0, CompositionFlags);
        PostMessageW(window, WM_IME_ENDCOMPOSITION, 0, 0);
    }
    return TRUE;
}

LONG ImmGetCompositionStringW(HIMC context, DWORD index, void* buffer, DWORD bufferBytes) {
    ImeSystem& ime = Ime();
    std::lock_guard guard(ime.Mutex);
    ImeContext* c = Valid(ime, context);
    if (!c) return -1;
    switch (index) {
    case GCS_COMPSTR:
        return CopyOut(c->Composition.data(), c->Composition.size() * 2, buffer, bufferBytes);
    case GCS_COMPATTR:
        return CopyOut(c->Attributes.data(), c->Attributes.size(), buffer, bufferBytes);
    case GCS_COMPCLAUSE:
        return CopyOut(c->Clauses.data(), c->Clauses.size() * 4, buffer, bufferBytes);
    case GCS_CURSORPOS:
        // The position is the return value itself, in UTF-16 units, and the buffer is not used.
        return c->CursorUnits;
    case GCS_RESULTSTR: {
        const LONG copied = CopyOut(c->Result.data(), c->Result.size() * 2, buffer, bufferBytes);
        // Reading consumes the result, while a size query leaves it in place for the read that
        // follows.
        if (bufferBytes != 0 && buffer != nullptr) c->Result.clear();
        return copied;
    }
    default:
        return -1;
    }
}

BOOL ImmSetCompositionStringW(HIMC, DWORD, const void*, DWORD, const void*, DWORD) {
    return FALSE;
}

DWORD ImmGetCandidateListW(HIMC, DWORD, void*, DWORD) {
    return 0;
}

BOOL ImmSetCompositionWindow(HIMC context, const COMPOSITIONFORM* form) {
    {
        ImeSystem& ime = Ime();
        std::lock_guard guard(ime.Mutex);
        if (!Valid(ime, context) || !form) return FALSE;
    }
    if (VideoUp()) {
        // The origin comes from the current position and only the extent from the area. Each side
        // is at least 1, so an empty area gives a 1 x 1 rectangle.
        SDL_Rect rect{form->ptCurrentPos.x, form->ptCurrentPos.y,
                      std::max<LONG>(1, form->rcArea.right - form->rcArea.left),
                      std::max<LONG>(1, form->rcArea.bottom - form->rcArea.top)};
        SDL_SetTextInputRect(&rect);
    }
    return TRUE;
}

void DragAcceptFiles(HWND window, BOOL accept) {
    if (!window) return;
    ImeSystem& ime = Ime();
    std::lock_guard guard(ime.Mutex);
    // Consulted only when a drop completes, so names are collected whatever this says.
    ime.AcceptsDrops[window] = accept != FALSE;
}

UINT DragQueryFileW(HDROP drop, UINT index, WCHAR* buffer, UINT size) {
    ImeSystem& ime = Ime();
    std::lock_guard guard(ime.Mutex);
    auto found = ime.Drops.find(drop);
    if (found == ime.Drops.end()) return 0;
    const std::vector<std::u16string>& names = found->second->Names;
    if (index == 0xFFFFFFFFu) return static_cast<UINT>(names.size());
    if (index >= names.size()) return 0;
    const std::u16string& name = names[index];
    if (buffer == nullptr || size == 0) return static_cast<UINT>(name.size());
    // One unit is kept for the terminator: a name of 8 units with size 5 copies 4 units, writes
    // the zero and returns 4.
    const std::size_t copied = std::min<std::size_t>(name.size(), size - 1);
    std::memcpy(buffer, name.data(), copied * sizeof(WCHAR));
    buffer[copied] = 0;
    return static_cast<UINT>(copied);
}

void DragFinish(HDROP drop) {
    ImeSystem& ime = Ime();
    std::lock_guard guard(ime.Mutex);
    ime.Drops.erase(drop);
}

// Takes SDL's composition state, with start and length in code points. Flags are set under the
// lock and turned into messages afterwards, in the order start, composition, end.
void detail::ImeTakeTextEditing(HWND window, const char* utf8, int start, int length) {
    if (!window) return;
    bool started = false, ended = false, changed = false;
    {
        ImeSystem& ime = Ime();
        std::lock_guard guard(ime.Mutex);
        ImeContext* c = CurrentContext(ime, window);
        if (!c) return; // detached: no composition reaches the window
        const std::u16string text = Utf8ToWide(utf8);
        // Empty text ends a running composition; if none is running, no message is sent.
        if (text.empty()) {
            ended = c->Composing;
            c->Composing = false;
            ClearComposition(*c);
        } else {
            started = !c->Composing;
            c->Composing = true;
            changed = true;
            c->Composition = text;
            const int size = static_cast<int>(text.size());
            // Converts code points to units. For "a", one emoji, "b", "c" (5 units) with start 1
            // and length 2, from is 1 and to is 1 + 3 = 4, giving attributes 0 1 1 1 0 and clauses
            // 0, 1, 4, 5.
            const int from = UnitsOfCodePoints(text, std::max(0, start));
            const int to =
                std::min(size, from + UnitsOfCodePoints(text.substr(static_cast<std::size_t>(from)),
                                                        std::max(0, length)));
            c->CursorUnits = from;
            // SDL's selected part is the clause being converted.
            c->Attributes.assign(text.size(), 0);
            for (int i = from; i < to; ++i) c->Attributes[static_cast<std::size_t>(i)] = 1;
            c->Clauses.clear();
            // Only increasing offsets are kept, so no clause is empty: with from and to both 0 and
            // size 3, the list is 0, 3.
            for (int offset : {0, from, to, size})
                if (c->Clauses.empty() || static_cast<int>(c->Clauses.back()) < offset)
                    c->Clauses.push_back(static_cast<DWORD>(offset));
        }
    }
    if (started) PostMessageW(window, WM_IME_STARTCOMPOSITION, 0, 0);
    if (changed || ended) PostMessageW(window, WM_IME_COMPOSITION, 0, CompositionFlags);
    if (ended) PostMessageW(window, WM_IME_ENDCOMPOSITION, 0, 0);
}

bool detail::ImeTakeTextInput(HWND window, const char* utf8) {
    if (!window) return false;
    bool ended = false;
    {
        ImeSystem& ime = Ime();
        std::lock_guard guard(ime.Mutex);
        ImeContext* c = CurrentContext(ime, window);
        // False leaves the text to the caller. A running composition can still commit while the
        // context is closed.
        if (!c || (!c->Composing && !c->Open)) return false;
        // Appended, so commits that arrive before the program reads the result are joined rather
        // than lost.
        c->Result += Utf8ToWide(utf8);
        ended = c->Composing;
        c->Composing = false;
        ClearComposition(*c);
    }
    PostMessageW(window, WM_IME_COMPOSITION, 0, GCS_RESULTSTR | CompositionFlags);
    if (ended) PostMessageW(window, WM_IME_ENDCOMPOSITION, 0, 0);
    return true;
}

// Names gather per window until DropComplete turns them into one drop.
void detail::DropTakeFile(HWND window, const char* utf8) {
    if (!window || !utf8) return;
    ImeSystem& ime = Ime();
    std::lock_guard guard(ime.Mutex);
    ime.PendingDrops[window].push_back(Utf8ToWide(utf8));
}

void detail::DropComplete(HWND window) {
    if (!window) return;
    HDROP posted = nullptr;
    {
        ImeSystem& ime = Ime();
        std::lock_guard guard(ime.Mutex);
        auto pending = ime.PendingDrops.find(window);
        if (pending == ime.PendingDrops.end()) return;
        auto drop = std::make_unique<DropFiles>();
        drop->Window = window;
        drop->Names = std::move(pending->second);
        // Removed before the acceptance check, so the names of a refused drop do not turn up in
        // the next one.
        ime.PendingDrops.erase(pending);
        auto accepts = ime.AcceptsDrops.find(window);
        if (accepts == ime.AcceptsDrops.end() || !accepts->second || drop->Names.empty()) return;
        // Taken before the move empties the pointer; the address is both the map key and the
        // handle in the message. The entry stays until DragFinish or ImeForgetWindow removes it.
        posted = drop.get();
        ime.Drops[posted] = std::move(drop);
    }
    PostMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(posted), 0);
}

void detail::ImeForgetWindow(HWND window) {
    ImeSystem& ime = Ime();
    std::lock_guard guard(ime.Mutex);
    auto own = ime.Contexts.find(window);
    if (own != ime.Contexts.end()) {
        // Another window's association to this window's context goes with it.
        for (auto& [other, context] : ime.Associated)
            if (context == own->second.get()) context = nullptr;
        // Must follow the loop, which still compares against this context's address. Windows that
        // borrowed it are left detached and do not return to their own context.
        ime.Contexts.erase(own);
    }
    ime.Associated.erase(window);
    ime.AcceptsDrops.erase(window);
    ime.PendingDrops.erase(window);
    // Drops not yet finished go too, so a later DragQueryFileW with such a handle returns 0.
    for (auto it = ime.Drops.begin(); it != ime.Drops.end();)
        it = it->second->Window == window ? ime.Drops.erase(it) : std::next(it);
}

} // namespace Win32
