// user32 stand-ins: the Unicode-text clipboard, kept in the process and
// mirrored to SDL's clipboard while SDL video runs.
#include "platform/win32/Win32Objects.h"

#include <SDL.h>

#include <cstring>

namespace Win32 {

using namespace detail;

namespace {

// ---- Clipboard ----

struct ClipboardState {
    std::mutex Mutex;
    DWORD OpenThread = 0;  // the thread that has it open, 0 when closed
    HANDLE Text = nullptr; // the Unicode text block, owned by the clipboard
    std::string Mirrored;  // the UTF-8 text last exchanged with SDL's clipboard
};

ClipboardState& GetClipboard() {
    static ClipboardState& clipboard = *new ClipboardState;
    return clipboard;
}

bool SdlClipboardAvailable() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

// Under the clipboard's lock: whether the calling thread has it open; if not,
// the last error says so.
bool OpenedByCaller(const ClipboardState& clipboard) {
    if (clipboard.OpenThread == GetCurrentThreadId()) return true;
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return false;
}

// The zero-terminated UTF-16 text of a block, never reading past its size.
std::u16string BlockText(GlobalBlockObject& block) {
    std::u16string text;
    for (SIZE_T i = 0; i + 1 < block.Size; i += 2) {
        char16_t unit = static_cast<char16_t>(block.Data[i] | block.Data[i + 1] << 8);
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

// Under the clipboard's lock: gives the owned block back.
void ReleaseOwnedText(ClipboardState& clipboard) {
    if (!clipboard.Text) return;
    if (auto block = Lookup<GlobalBlockObject>(clipboard.Text)) {
        std::lock_guard guard(block->Mutex);
        block->OwnedByClipboard = false;
    }
    GlobalFree(clipboard.Text);
    clipboard.Text = nullptr;
}

// Under the clipboard's lock: takes a block as the clipboard's text.
void TakeOwnedText(ClipboardState& clipboard, HANDLE memory, GlobalBlockObject& block) {
    {
        std::lock_guard guard(block.Mutex);
        block.OwnedByClipboard = true;
    }
    clipboard.Text = memory;
}

// Under the clipboard's lock: adopts text that another program put on SDL's
// clipboard since the last exchange.
void SyncFromSdl(ClipboardState& clipboard) {
    if (!SdlClipboardAvailable()) return;
    std::string current;
    if (SDL_HasClipboardText()) {
        char* text = SDL_GetClipboardText();
        if (text) current = text;
        SDL_free(text);
    }
    if (current == clipboard.Mirrored) return;
    clipboard.Mirrored = current;
    ReleaseOwnedText(clipboard);
    if (current.empty()) return;
    const std::u16string wide = Utf8ToWide(current.c_str());
    const SIZE_T bytes = (wide.size() + 1) * sizeof(char16_t);
    HANDLE memory = GlobalAlloc(GMEM_MOVEABLE, bytes);
    auto block = Lookup<GlobalBlockObject>(memory);
    if (!block) return;
    std::memcpy(block->Data, wide.c_str(), bytes);
    TakeOwnedText(clipboard, memory, *block);
}

void MirrorToSdl(ClipboardState& clipboard, const std::string& text) {
    if (!SdlClipboardAvailable()) return;
    SDL_SetClipboardText(text.c_str());
    clipboard.Mirrored = text;
}

} // namespace

BOOL OpenClipboard(HWND owner) {
    ClipboardState& clipboard = GetClipboard();
    std::lock_guard guard(clipboard.Mutex);
    const DWORD self = GetCurrentThreadId();
    if (clipboard.OpenThread != 0 && clipboard.OpenThread != self) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    clipboard.OpenThread = self;
    return TRUE;
}

BOOL CloseClipboard() {
    ClipboardState& clipboard = GetClipboard();
    std::lock_guard guard(clipboard.Mutex);
    if (!OpenedByCaller(clipboard)) return FALSE;
    clipboard.OpenThread = 0;
    return TRUE;
}

BOOL EmptyClipboard() {
    ClipboardState& clipboard = GetClipboard();
    std::lock_guard guard(clipboard.Mutex);
    if (!OpenedByCaller(clipboard)) return FALSE;
    ReleaseOwnedText(clipboard);
    MirrorToSdl(clipboard, {});
    return TRUE;
}

HANDLE SetClipboardData(UINT format, HANDLE memory) {
    ClipboardState& clipboard = GetClipboard();
    std::lock_guard guard(clipboard.Mutex);
    if (!OpenedByCaller(clipboard)) return nullptr;
    if (format != CF_UNICODETEXT || !memory) {
        // Only Unicode text is kept, and only as data given at once.
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto block = Lookup<GlobalBlockObject>(memory);
    if (!block) return nullptr;
    if (clipboard.Text != memory) {
        ReleaseOwnedText(clipboard);
        TakeOwnedText(clipboard, memory, *block);
    }
    std::u16string text;
    {
        std::lock_guard blockGuard(block->Mutex);
        text = BlockText(*block);
    }
    MirrorToSdl(clipboard, WideToUtf8(text.c_str()));
    return memory;
}

HANDLE GetClipboardData(UINT format) {
    ClipboardState& clipboard = GetClipboard();
    std::lock_guard guard(clipboard.Mutex);
    if (!OpenedByCaller(clipboard)) return nullptr;
    if (format != CF_UNICODETEXT) return nullptr;
    SyncFromSdl(clipboard);
    return clipboard.Text;
}

BOOL IsClipboardFormatAvailable(UINT format) {
    ClipboardState& clipboard = GetClipboard();
    std::lock_guard guard(clipboard.Mutex);
    if (format != CF_UNICODETEXT) return FALSE;
    SyncFromSdl(clipboard);
    return clipboard.Text ? TRUE : FALSE;
}

} // namespace Win32
