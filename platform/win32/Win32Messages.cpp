// user32 message stand-ins: the per-thread message queues with sent and posted
// messages, timers, and SDL's events turned into messages by the thread that
// started SDL's video whenever it reads its queue.
#include "platform/win32/Win32Ime.h"
#include "platform/win32/Win32Window.h"

#include "platform/display/DisplayPresent.h"
#include "platform/input/InputKeyTable.h"
#include "platform/win32/Win32Objects.h"
#include "platform/win32/Win32QuitSignal.h"
#include "platform/win32/Win32TextServices.h"
#include "platform/win32/Win32WindowRecords.h"

#include <SDL.h>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Win32 {

using namespace detail;

namespace {

// Searches all windows under the lock. Null means no record shows through that SDL window, which
// can happen for an event still queued when its window is gone; callers must expect it.
HWND WindowOfSdl(Uint32 sdlId) {
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    for (auto& [handle, record] : system.Windows)
        if (record->Sdl && SDL_GetWindowID(record->Sdl) == sdlId) return handle;
    return nullptr;
}

// The check for null matters: PostMessageW with a null window puts the message into the calling
// thread's own queue instead of dropping it.
void PostTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window) PostMessageW(window, message, wParam, lParam);
}

// The virtual key of an SDL key's messages, from the keyboard map; 0 for a
// key the map does not hold.
WPARAM VirtualKeyOf(SDL_Scancode scancode) {
    // The lookup goes by scancode, the key's physical place, so the virtual key does not follow
    // the keyboard layout.
    const KEY_MAP_ROW* row = FindKeyMapRowByScancode(scancode);
    return row ? MessageVirtualKey(*row) : 0;
}

} // namespace

// Posts the key message first and then at most one WM_CHAR, for presses only. Ctrl+C gives 0x43 -
// 0x41 + 1 = 3. Backspace, tab, return and escape give their own code, and the last branch takes
// text from 0x20 up only, so no control character is posted twice. Repeats pass through here too
// and bring their character again.
void PostKeyMessages(HWND window, WPARAM virtualKey, bool down, bool repeat, bool control, char16_t text) {
    // Repeat count 1; a repeat has the previous-state bit, a release both transition bits.
    const LPARAM flags = down ? (repeat ? (1 | (1 << 30)) : 1) : static_cast<LPARAM>(0xC0000001u);
    PostMessageW(window, down ? WM_KEYDOWN : WM_KEYUP, virtualKey, flags);
    // Control characters that Windows derives from keys: Ctrl with a letter (the text input
    // brings no character then), backspace, tab, return and escape.
    if (down && control && virtualKey >= 'A' && virtualKey <= 'Z')
        PostMessageW(window, WM_CHAR, virtualKey - 'A' + 1, flags);
    else if (down && (virtualKey == 0x08 || virtualKey == 0x09 || virtualKey == 0x0D || virtualKey == 0x1B))
        PostMessageW(window, WM_CHAR, virtualKey, flags);
    else if (down && !control && text >= 0x20)
        PostMessageW(window, WM_CHAR, text, flags);
}

char16_t PrintableCharOfKey(int keycode, bool shift, bool capsLock) {
    // The shifted symbols of the keys whose unshifted symbol is given (a US layout).
    static constexpr char Unshifted[] = "`1234567890-=[]\\;',./";
    // The two tables pair by index and must stay equally long: '2' is at index 2 in the first, and
    // index 2 here is '@'.
    static constexpr char Shifted[] = "~!@#$%^&*()_+{}|:\"<>?";
    // Shift and Caps Lock cancel each other for letters: 'a' (97) becomes 'A' (65) when exactly
    // one of them is on. Caps Lock does not touch the symbols below.
    if (keycode >= 'a' && keycode <= 'z')
        return static_cast<char16_t>(shift != capsLock ? keycode - 32 : keycode);
    if (keycode == ' ') return u' ';
    // SDL numbers the keypad keys 1 to 9 in a row with 0 after 9, so 0 needs a case of its own.
    if (keycode >= SDLK_KP_1 && keycode <= SDLK_KP_9)
        return static_cast<char16_t>(u'1' + (keycode - SDLK_KP_1));
    switch (keycode) {
    case SDLK_KP_0:
        return u'0';
    case SDLK_KP_PERIOD:
        return u'.';
    case SDLK_KP_DIVIDE:
        return u'/';
    case SDLK_KP_MULTIPLY:
        return u'*';
    case SDLK_KP_MINUS:
        return u'-';
    case SDLK_KP_PLUS:
        return u'+';
    default:
        break;
    }
    for (std::size_t i = 0; Unshifted[i] != 0; ++i)
        if (keycode == static_cast<unsigned char>(Unshifted[i]))
            return static_cast<char16_t>(shift ? Shifted[i] : Unshifted[i]);
    // No printable character: function keys, arrows and the like end here, and PostKeyMessages
    // then posts no text for them.
    return 0;
}

namespace {

// The windows that show through SDL, which SDL's application-wide events concern.
std::vector<HWND> SdlWindows() {
    WindowSystem& system = System();
    std::vector<HWND> windows;
    std::lock_guard guard(system.Mutex);
    // The count check keeps operator[] from adding an empty record for a handle that is no longer
    // in the map. The handles are copied out so that callers post after the lock is released, as
    // PostMessageW takes it itself.
    for (HWND window : system.Order)
        if (system.Windows.count(window) && system.Windows[window]->Sdl) windows.push_back(window);
    return windows;
}

} // namespace

void PostDeviceNodesChanged() {
    for (HWND window : SdlWindows()) PostTo(window, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0);
}

namespace {

LPARAM ClientPosition(HWND window, int x, int y) {
    (void)window;
    // SDL reports mouse positions relative to the window already, so they are packed unchanged.
    return PackPosition(x, y);
}

// On the thread that started SDL's video: turns SDL's waiting events into messages.
void TranslateSdlEvents() {
    WindowSystem& system = System();
    // SDL's events may be pumped only on the thread that set up its video; on any other thread
    // this does nothing, and that thread lives on what others post and send to it.
    if (system.VideoState != 1 || system.VideoThread != GetCurrentThreadId()) return;
    ServePendingMaps();
    SDL_Event event;
    // Empties SDL's queue in one go. Most events only post a message, but the ones that call
    // ShowWindow or SendMessageW can run a window procedure from inside this loop, so no lock may
    // be held around those calls.
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_WINDOWEVENT: {
            HWND window = WindowOfSdl(event.window.windowID);
            if (!window) break;
            auto record = Find(window);
            if (!record) break;
            switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                PostTo(window, WM_CLOSE, 0, 0);
                break;
            case SDL_WINDOWEVENT_FOCUS_GAINED:
                Activate(window);
                break;
            case SDL_WINDOWEVENT_FOCUS_LOST:
                Deactivate(window, record->Minimized);
                break;
            case SDL_WINDOWEVENT_EXPOSED: {
                {
                    std::lock_guard guard(system.Mutex);
                    // Setting the flag is enough: TakeMessage makes the WM_PAINT out of it once
                    // nothing more urgent is waiting. Several exposures before that end in one
                    // paint.
                    record->PaintPending = true;
                }
                // Uncovered, the window shows its last picture again at once, as a desktop that
                // keeps window contents would, whether or not its owner paints anew (the game's
                // window under a modal box does not).
                Display::RepaintWindow(window);
                break;
            }
            case SDL_WINDOWEVENT_MINIMIZED:
                ShowWindow(window, SW_MINIMIZE);
                break;
            case SDL_WINDOWEVENT_RESTORED: {
                // Read and cleared in one locked step; the lock ends before the calls below, which
                // can run the window's procedure.
                bool wasManagerMaximized;
                {
                    std::lock_guard guard(system.Mutex);
                    wasManagerMaximized = record->ManagerMaximized;
                    record->ManagerMaximized = false;
                }
                // A minimized window comes back first. A maximized one is restored only if an SDL
                // event had reported the maximizing before; without that mark the event does not
                // undo a maximized state the program set itself.
                if (record->Minimized)
                    ShowWindow(window, SW_RESTORE);
                else if (record->Maximized && wasManagerMaximized)
                    SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
                break;
            }
            case SDL_WINDOWEVENT_MAXIMIZED: {
                {
                    std::lock_guard guard(system.Mutex);
                    record->ManagerMaximized = true;
                }
                // A window the program maximized itself is marked already and gets no second
                // command. Otherwise the command goes through the window's procedure, which may
                // handle it; DefWindowProcW turns it into ShowWindow.
                if (!record->Maximized) SendMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
                break;
            }
            case SDL_WINDOWEVENT_MOVED: {
                RECT before, after;
                {
                    std::lock_guard guard(system.Mutex);
                    // The window answers a place given by the frame it had: it is placed again.
                    if (record->PlacePending) break;
                    before = record->Rect;
                    // Only the position is taken from SDL and the recorded size is kept, since
                    // sizes have their own event. A window at 100, 100 to 740, 580 that moves to
                    // 300, 200 is recorded as 300, 200 to 940, 680.
                    after = RectOfSdlWindow(*record);
                    after.right = after.left + (before.right - before.left);
                    after.bottom = after.top + (before.bottom - before.top);
                    record->Rect = after;
                }
                // Called after the lock is released, with both rectangles copied out, so it works
                // on a consistent pair.
                NotifyGeometry(window, before, after, *record);
                break;
            }
            // Sizes that the program set come as SIZE_CHANGED alone, and the record has them
            // already; a size from outside (the user, the window manager) also comes as RESIZED.
            case SDL_WINDOWEVENT_RESIZED:
                TakeOutsideResize(window, record);
                break;
            default:
                break;
            }
            break;
        }
        case SDL_QUIT:
            // A quit from SDL asks each window to close instead of ending the message loop, so a
            // window's procedure can still refuse or ask first.
            for (HWND window : SdlWindows()) PostTo(window, WM_CLOSE, 0, 0);
            break;
        // A pad plugged in or pulled out: the device-node change every window hears.
        case SDL_JOYDEVICEADDED:
        case SDL_JOYDEVICEREMOVED:
            PostDeviceNodesChanged();
            break;
        case SDL_MOUSEMOTION: {
            HWND window = WindowOfSdl(event.motion.windowID);
            {
                // The cursor is stored in desktop coordinates before the message is posted,
                // because PostMessageW stamps each message with it. With the client area at 200,
                // 150, a motion to 10, 20 is stored as 210, 170.
                std::lock_guard guard(system.Mutex);
                if (auto record = window ? system.Windows[window] : nullptr) {
                    const RECT client = ClientOnDesktop(*record);
                    system.CursorPos = {client.left + event.motion.x, client.top + event.motion.y};
                }
            }
            PostTo(window, WM_MOUSEMOVE, 0, ClientPosition(window, event.motion.x, event.motion.y));
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            HWND window = WindowOfSdl(event.button.windowID);
            const bool down = event.type == SDL_MOUSEBUTTONDOWN;
            // Stays 0 for buttons other than left, right and middle, which then bring no message.
            UINT message = 0;
            if (event.button.button == SDL_BUTTON_LEFT) message = down ? WM_LBUTTONDOWN : WM_LBUTTONUP;
            if (event.button.button == SDL_BUTTON_RIGHT) message = down ? WM_RBUTTONDOWN : WM_RBUTTONUP;
            if (event.button.button == SDL_BUTTON_MIDDLE) message = down ? WM_MBUTTONDOWN : WM_MBUTTONUP;
            if (message) PostTo(window, message, 0, ClientPosition(window, event.button.x, event.button.y));
            break;
        }
        case SDL_MOUSEWHEEL: {
            HWND window = WindowOfSdl(event.wheel.windowID);
            // The turn goes into the high word as a signed 16-bit value: one notch down is -120,
            // which becomes 0xFF88 and then 0xFF880000. The position sent with it is the desktop
            // one, unlike the client positions of the other mouse messages.
            const int delta = event.wheel.y * WHEEL_DELTA;
            PostTo(window, WM_MOUSEWHEEL,
                   static_cast<WPARAM>(static_cast<std::uint32_t>(delta & 0xFFFF) << 16),
                   PackPosition(system.CursorPos.x, system.CursorPos.y));
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            HWND window = WindowOfSdl(event.key.windowID);
            const WPARAM key = VirtualKeyOf(event.key.keysym.scancode);
            const Uint16 modifiers = event.key.keysym.mod;
            // Ctrl together with Alt does not count as control, so such a combination makes no
            // control characters.
            const bool control = (modifiers & KMOD_CTRL) != 0 && (modifiers & KMOD_ALT) == 0;
            // Without SDL's text input (the input method switched off) the key brings its character,
            // unless Ctrl or Alt is held.
            const char16_t text =
                SDL_IsTextInputActive() || (modifiers & (KMOD_CTRL | KMOD_ALT)) != 0
                    ? 0
                    : PrintableCharOfKey(event.key.keysym.sym, (modifiers & KMOD_SHIFT) != 0,
                                         (modifiers & KMOD_CAPS) != 0);
            // A key without a row in the keyboard map has virtual key 0 and brings no message at
            // all, not even its character.
            if (window && key)
                PostKeyMessages(window, key, event.type == SDL_KEYDOWN, event.key.repeat != 0, control, text);
            break;
        }
        case SDL_TEXTINPUT: {
            HWND window = WindowOfSdl(event.text.windowID);
            // Text the input method code takes for itself must not come as WM_CHAR as well.
            if (detail::ImeTakeTextInput(window, event.text.text)) break;
            // One message per UTF-16 unit: a character beyond U+FFFF, such as U+1F600, arrives as
            // two, 0xD83D and then 0xDE00. The lParam of 1 is a repeat count of one.
            for (char16_t unit : Utf8ToWide(event.text.text)) PostTo(window, WM_CHAR, unit, 1);
            break;
        }
        case SDL_TEXTEDITING:
            detail::ImeTakeTextEditing(WindowOfSdl(event.edit.windowID), event.edit.text, event.edit.start,
                                       event.edit.length);
            break;
        case SDL_TEXTEDITING_EXT:
            detail::ImeTakeTextEditing(WindowOfSdl(event.editExt.windowID), event.editExt.text,
                                       event.editExt.start, event.editExt.length);
            // Unlike the plain editing event, which holds its text inside itself, this one points
            // at memory from SDL that the receiver has to free, and only after the call above has
            // read it.
            SDL_free(event.editExt.text);
            break;
        case SDL_DROPFILE:
            detail::DropTakeFile(WindowOfSdl(event.drop.windowID), event.drop.file);
            // SDL hands over ownership of the file name with the event, so it is freed here even
            // when no window was found for it.
            SDL_free(event.drop.file);
            break;
        case SDL_DROPCOMPLETE:
            // SDL reports the files of one drop one by one and then sends this event to end the
            // series.
            detail::DropComplete(WindowOfSdl(event.drop.windowID));
            break;
        default:
            break;
        }
    }
}

// After a quit signal every window gets WM_CLOSE once, also one made later.
void DeliverQuitSignal() {
    if (!QuitSignalled()) return;
    WindowSystem& system = System();
    std::vector<HWND> windows;
    {
        // The mark is set under the lock in the same step that picks the window, so two threads
        // reading their queues at once cannot both close it. A window already being destroyed is
        // left out and not marked. Posting waits until the lock is released.
        std::lock_guard guard(system.Mutex);
        for (auto& [handle, record] : system.Windows)
            if (!record->Destroying && !std::exchange(record->QuitCloseSent, true)) windows.push_back(handle);
    }
    for (HWND window : windows) PostTo(window, WM_CLOSE, 0, 0);
}

// A null window matches every message, and a range of 0 to 0 means no filter. Otherwise both ends
// belong to the range: 0x100 to 0x102 lets WM_KEYDOWN (0x100) and WM_CHAR (0x102) through.
bool Matches(const MSG& message, HWND window, UINT filterMin, UINT filterMax) {
    if (window && message.hwnd != window) return false;
    if (filterMin == 0 && filterMax == 0) return true;
    return message.message >= filterMin && message.message <= filterMax;
}

// Runs the messages sent to this thread's windows from other threads.
void DeliverSentMessages() {
    WindowSystem& system = System();
    const DWORD self = GetCurrentThreadId();
    for (;;) {
        std::shared_ptr<SentMessage> sent;
        {
            std::lock_guard guard(system.Mutex);
            ThreadQueue& queue = system.Queues[self];
            if (queue.Sent.empty()) return;
            // The message leaves the queue before it runs, so a procedure that reads messages
            // itself does not run it a second time. The shared pointer keeps it alive even if the
            // sender has stopped waiting.
            sent = queue.Sent.front();
            queue.Sent.pop_front();
        }
        // Runs without the lock, as the procedure may post, send or create windows.
        const LRESULT result = CallProcedure(sent->Message.hwnd, sent->Message.message, sent->Message.wParam,
                                             sent->Message.lParam);
        {
            std::lock_guard guard(system.Mutex);
            // The result is stored before Done and under the same lock, so the sender waiting in
            // SendMessageW never sees Done without its result.
            sent->Result = result;
            sent->Done = true;
        }
        system.Changed.notify_all();
    }
}

// Takes (or reads) the first matching message of the thread: posted messages,
// then the quit message, then a paint that is due.
bool TakeMessage(MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove) {
    WindowSystem& system = System();
    // Everything that can add messages runs before the queue is searched, so an event that just
    // came in can be returned by this same call. Sent messages are run again at the end because
    // the steps between can take time or run window procedures, and more may have arrived.
    DeliverSentMessages();
    TranslateSdlEvents();
    DeliverQuitSignal();
    detail::DeliverTextServiceEvents();
    DeliverSentMessages();
    std::lock_guard guard(system.Mutex);
    const DWORD self = GetCurrentThreadId();
    ThreadQueue& queue = system.Queues[self];
    for (auto it = queue.Posted.begin(); it != queue.Posted.end(); ++it) {
        // Messages that do not match stay where they are and keep their order for a later call
        // with another filter.
        if (!Matches(*it, window, filterMin, filterMax)) continue;
        *out = *it;
        if (remove) queue.Posted.erase(it);
        return true;
    }
    // The quit is a flag and not a queue entry, so it comes only when no posted message matches,
    // and never through a message range. A reader that uses a range must also read without one to
    // see it.
    if (queue.QuitPosted && (filterMin == 0 && filterMax == 0)) {
        *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(queue.QuitCode), 0, NowMs(), system.CursorPos};
        if (remove) queue.QuitPosted = false;
        return true;
    }
    const DWORD now = NowMs();
    for (Timer& timer : system.Timers) {
        // The signed difference keeps the comparison right when the millisecond counter wraps:
        // with Due at 5 just after the wrap and now at 0xFFFFFFFB, it is -10, so the timer is not
        // due yet. Comparing the two values directly would fire it early.
        if (timer.ThreadId != self || static_cast<std::int32_t>(now - timer.Due) < 0) continue;
        MSG tick{timer.Window, WM_TIMER,        timer.Id, reinterpret_cast<LPARAM>(timer.Procedure),
                 now,          system.CursorPos};
        if (!Matches(tick, window, filterMin, filterMax)) continue;
        *out = tick;
        // The next tick counts from now, so missed ones are not made up: a timer of 100 ms due at
        // 1000 and taken at 1350 is due next at 1450. When only peeked at, it stays due and is
        // offered again.
        if (remove) timer.Due = now + timer.Elapse;
        return true;
    }
    // Paints come last, after posted messages, the quit and timers. The pending flag is not
    // cleared here, even when removal is asked for; that is left to the painting or to
    // DispatchMessageW.
    for (HWND handle : system.Order) {
        auto found = system.Windows.find(handle);
        if (found == system.Windows.end()) continue;
        WindowRecord& record = *found->second;
        if (record.ThreadId != self || !record.PaintPending || !record.Visible) continue;
        MSG paint{handle, WM_PAINT, 0, 0, NowMs(), system.CursorPos};
        if (!Matches(paint, window, filterMin, filterMax)) continue;
        *out = paint;
        return true;
    }
    return false;
}

} // namespace

std::uintptr_t SetTimer(HWND window, std::uintptr_t id, UINT elapse, TIMERPROC procedure) {
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    // The shortest interval is 10 ms; an elapse of 0 would otherwise be due at every read and hold
    // back the paints, which are looked at after the timers.
    if (elapse < 10) elapse = 10;
    const DWORD now = NowMs();
    for (Timer& timer : system.Timers) {
        // The same window and id mean the same timer: it is restarted with the new interval and
        // procedure, and not added twice. Its ticks still go to the thread that first set it.
        if (timer.Window == window && timer.Id == id) {
            timer.Elapse = elapse;
            timer.Procedure = procedure;
            timer.Due = now + elapse;
            return id;
        }
    }
    system.Timers.push_back(Timer{window, id, elapse, procedure, GetCurrentThreadId(), now + elapse});
    return id;
}

// Ticks are never queued but made when a thread reads its messages, so once the timer is erased no
// old WM_TIMER is left waiting. FALSE means there was no such timer.
BOOL KillTimer(HWND window, std::uintptr_t id) {
    WindowSystem& system = System();
    std::lock_guard guard(system.Mutex);
    for (auto it = system.Timers.begin(); it != system.Timers.end(); ++it) {
        if (it->Window == window && it->Id == id) {
            system.Timers.erase(it);
            return TRUE;
        }
    }
    return FALSE;
}

// ---- Messages ----

BOOL PeekMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    if (!message) return FALSE;
    // Never waits. Even without PM_REMOVE the call runs sent messages and translates SDL's events,
    // so window procedures can run during a mere look.
    return TakeMessage(message, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL PeekMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
    return PeekMessageW(message, window, filterMin, filterMax, removeFlags);
}

BOOL GetMessageW(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
    if (!message) return -1;
    // Checked once on entry only; -1 tells the caller of an error, apart from the 0 that stands
    // for WM_QUIT.
    if (window && !IsWindow(window)) return -1;
    WindowSystem& system = System();
    for (;;) {
        if (TakeMessage(message, window, filterMin, filterMax, true))
            return message->message == WM_QUIT ? 0 : 1;
        // SDL's events are polled, so the wait wakes every few milliseconds.
        std::unique_lock lock(system.Mutex);
        // A post, a send or a quit wakes the wait early through Changed. The time limit also lets
        // due timers be noticed, and bounds the delay if a notification comes just between the
        // search and this wait.
        system.Changed.wait_for(lock, std::chrono::milliseconds(5));
    }
}

BOOL GetMessageA(MSG* message, HWND window, UINT filterMin, UINT filterMax) {
    return GetMessageW(message, window, filterMin, filterMax);
}

LRESULT DispatchMessageW(const MSG* message) {
    // This comes before the check for a window because a timer may have a procedure and no window;
    // its tick would otherwise be dropped.
    if (message && message->message == WM_TIMER && message->lParam != 0) {
        reinterpret_cast<TIMERPROC>(message->lParam)(message->hwnd, WM_TIMER, message->wParam, message->time);
        return 0;
    }
    if (!message || !message->hwnd) return 0;
    if (message->message == WM_PAINT) {
        // A paint nobody took clears itself, so it is not offered again and again.
        LRESULT result = CallProcedure(message->hwnd, WM_PAINT, message->wParam, message->lParam);
        // Looked up again after the call, since the procedure may have destroyed the window.
        if (auto record = Find(message->hwnd)) {
            std::lock_guard guard(System().Mutex);
            record->PaintPending = false;
        }
        return result;
    }
    return CallProcedure(message->hwnd, message->message, message->wParam, message->lParam);
}

LRESULT DispatchMessageA(const MSG* message) {
    return DispatchMessageW(message);
}

// Posts nothing: a second WM_CHAR made here would double each character. The result only says
// whether the message was a key press.
BOOL TranslateMessage(const MSG* message) {
    // Characters arrive as WM_CHAR from the text input already.
    return message && (message->message == WM_KEYDOWN || message->message == WM_SYSKEYDOWN) ? TRUE : FALSE;
}

BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WindowSystem& system = System();
    {
        std::lock_guard guard(system.Mutex);
        // With no window the message goes to the calling thread's own queue, else to the thread
        // that owns the window, whichever thread posts it.
        DWORD thread = GetCurrentThreadId();
        if (window) {
            auto found = system.Windows.find(window);
            if (found == system.Windows.end()) {
                SetLastError(1400);
                return FALSE;
            }
            thread = found->second->ThreadId;
        }
        ThreadQueue& queue = system.Queues[thread];
        // A thread that stops reading cannot make its queue grow without end: at 10000 waiting
        // messages the new one is refused and the older ones stay.
        if (queue.Posted.size() >= 10000) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        queue.Posted.push_back(MSG{window, message, wParam, lParam, NowMs(), system.CursorPos});
    }
    // All waiting threads share one condition, so all are woken and each looks through its own
    // queue again.
    system.Changed.notify_all();
    return TRUE;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return PostMessageW(window, message, wParam, lParam);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto record = Find(window);
    if (!record) return 0;
    // On the window's own thread the procedure is called directly, ahead of anything queued.
    // Queueing it here would make the thread wait for itself.
    if (record->ThreadId == GetCurrentThreadId()) return CallProcedure(window, message, wParam, lParam);
    // Another thread's window: its thread runs the message when it next reads its queue.
    WindowSystem& system = System();
    auto sent = std::make_shared<SentMessage>();
    sent->Message = MSG{window, message, wParam, lParam, NowMs(), {0, 0}};
    std::unique_lock lock(system.Mutex);
    system.Queues[record->ThreadId].Sent.push_back(sent);
    system.Changed.notify_all();
    // Done is read under the lock, which the wait gives up while sleeping. The time limit makes
    // the sender look again whether the window still exists; if it was destroyed before answering,
    // the result is 0.
    while (!sent->Done) {
        if (!system.Windows.count(window)) return 0;
        system.Changed.wait_for(lock, std::chrono::milliseconds(5));
    }
    return sent->Result;
}

LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessageW(window, message, wParam, lParam);
}

LRESULT DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CLOSE:
        DestroyWindow(window);
        return 0;
    case WM_PAINT: {
        // Nothing is drawn, but the pair of calls completes the paint for a window whose procedure
        // does not handle it.
        PAINTSTRUCT paint;
        BeginPaint(window, &paint);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_NCHITTEST:
        return HTCLIENT;
    case WM_SYSCOMMAND:
        // The low four bits of the command are reserved for the system and masked off, so 0xF061
        // is still taken as SC_CLOSE (0xF060).
        switch (wParam & 0xFFF0) {
        case SC_CLOSE:
            // Posted and not sent, so the window closes only after the procedure now running has
            // returned and the queue is read again.
            PostMessageW(window, WM_CLOSE, 0, 0);
            return 0;
        case SC_MINIMIZE:
            ShowWindow(window, SW_MINIMIZE);
            return 0;
        case SC_MAXIMIZE:
            ShowWindow(window, SW_SHOWMAXIMIZED);
            return 0;
        case SC_RESTORE:
            ShowWindow(window, SW_RESTORE);
            return 0;
        default:
            return 0;
        }
    default:
        (void)lParam;
        return 0;
    }
}

LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(window, message, wParam, lParam);
}

// Sets a flag on the calling thread's queue, so messages posted before and even after this call
// are still delivered first to a reader without a filter. A second call before the quit is taken
// replaces the exit code.
void PostQuitMessage(int exitCode) {
    WindowSystem& system = System();
    {
        std::lock_guard guard(system.Mutex);
        ThreadQueue& queue = system.Queues[GetCurrentThreadId()];
        queue.QuitPosted = true;
        queue.QuitCode = exitCode;
    }
    system.Changed.notify_all();
}

} // namespace Win32
