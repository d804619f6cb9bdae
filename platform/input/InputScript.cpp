// The test input script (see the header for its format).
#include "platform/input/InputScript.h"

#include "platform/input/InputKeyTable.h"
#include "platform/input/InputNotify.h"
#include "platform/input/XInputGamepad.h"
#include "platform/win32/Win32Ime.h"
#include "platform/win32/Win32Window.h"

#include <SDL.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace Win32 {

namespace {

// Replays a text file of timed input events, one event per line, as keyboard, mouse and gamepad
// input. Loading parses the lines, sorts the events by frame and applies those of frame 0; each
// later frame step applies the events that have come due. Applying an event updates one shared
// state, and for keys, mouse buttons and the wheel it may also post window messages. The query
// functions read that state, and the first call that needs the script loads it. The public
// functions that touch the state hold its mutex, while the internal helpers expect it to be held
// already.
enum class EventKind { Key, Mouse, Wheel, Move, PadButton, PadAxis, PadConnect };

// The meaning of Target, Code and Value depends on Kind. ParseLine fills only the fields its kind
// uses and checks their ranges, and Apply relies on those checks when it indexes arrays and
// narrows values.
struct ScriptEvent {
    int Frame = 0;
    EventKind Kind = EventKind::Key;
    int Target = 0; // key code, mouse button bit, pad index
    int Code = 0;   // pad button bit or axis number
    int Value = 0;  // 1 down / 0 up, notches, axis value, x
    int Value2 = 0; // y
};

// Named is settled while the file is read and then stays until the next load; Connected follows
// the connect and disconnect events.
struct ScriptPad {
    bool Named = false;
    bool Connected = false;
    XINPUT_GAMEPAD State{};
};

// Mutex guards all the other fields, across loading, frame steps and queries.
struct ScriptState {
    std::mutex Mutex;
    // Set even when the script is unset or unreadable, so that later queries do not try the file
    // again; only ReloadInputScript does.
    bool Loaded = false;
    std::vector<ScriptEvent> Events; // sorted by frame, in file order within a frame
    // Index of the first event not yet applied; everything before it has taken effect. It never
    // exceeds Events.size().
    std::size_t Next = 0;
    int Frame = 0;
    bool FrameStarted = false; // the first game frame (frame 0) has started
    // Indexed by DirectInput key code, 1 while held. ParseKey admits only codes from 1 to 255.
    unsigned char Keys[256] = {};
    int MouseButtons = 0;
    // Notches added up since TakeScriptWheelNotches last emptied the count.
    int WheelNotches = 0;
    ScriptPad Pads[XUSER_MAX_COUNT];
};

// The state is allocated once and never destroyed, so its mutex stays usable for calls made while
// the program shuts down. This function neither locks nor loads, which lets callers reach the
// mutex before the script is read.
ScriptState& State() {
    static ScriptState& state = *new ScriptState;
    return state;
}

struct NamedBit {
    const char* Name;
    int Bit;
};
// Mouse and pad names need separate tables because "left" and "right" occur in both with different
// bits.
const NamedBit MouseButtonNames[] = {{"left", 1}, {"right", 2}, {"middle", 4}, {"x1", 8}, {"x2", 16}};
const NamedBit PadButtonNames[] = {
    {"a", XINPUT_GAMEPAD_A},
    {"b", XINPUT_GAMEPAD_B},
    {"x", XINPUT_GAMEPAD_X},
    {"y", XINPUT_GAMEPAD_Y},
    {"lb", XINPUT_GAMEPAD_LEFT_SHOULDER},
    {"rb", XINPUT_GAMEPAD_RIGHT_SHOULDER},
    {"back", XINPUT_GAMEPAD_BACK},
    {"start", XINPUT_GAMEPAD_START},
    {"ls", XINPUT_GAMEPAD_LEFT_THUMB},
    {"rs", XINPUT_GAMEPAD_RIGHT_THUMB},
    {"up", XINPUT_GAMEPAD_DPAD_UP},
    {"down", XINPUT_GAMEPAD_DPAD_DOWN},
    {"left", XINPUT_GAMEPAD_DPAD_LEFT},
    {"right", XINPUT_GAMEPAD_DPAD_RIGHT},
};
// Axis numbers: 0 lx, 1 ly, 2 rx, 3 ry, 4 lt, 5 rt.
const char* const PadAxisNames[] = {"lx", "ly", "rx", "ry", "lt", "rt"};

// The match is exact, including case. Zero can mean "not found" because no table entry has a zero
// bit.
template <std::size_t N> int FindBit(const NamedBit (&names)[N], const std::string& name) {
    for (const NamedBit& entry : names)
        if (name == entry.Name) return entry.Bit;
    return 0;
}

// Base 0 lets strtol accept decimal, 0x hexadecimal and leading-zero octal, so "0x10" gives 16 and
// "010" gives 8. The whole text must be used up, and *value is left alone on failure.
bool ParseInt(const std::string& text, int* value, long low = -2147483647L, long high = 2147483647L) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
    // otherwise reject a good number.
    errno = 0;
    const long parsed = std::strtol(text.c_str(), &end, 0);
    if (*end != '\0' || errno == ERANGE || parsed < low || parsed > high) return false;
    *value = static_cast<int>(parsed);
    return true;
}

// The notches of one wheel line: what one wheel message carries (its delta is a signed 16-bit
// count of WHEEL_DELTA units).
constexpr long MaxLineWheelNotches = 32767 / WHEEL_DELTA;
// Notches pending across the lines of a frame saturate at what a 16-bit count holds, far below
// where their delta (notches x WHEEL_DELTA, plus what the real mouse turned) would overflow.
constexpr int MaxPendingWheelNotches = 32767;
// Cursor positions: the desktop coordinates a mouse message carries.
constexpr long MinCursorCoordinate = -32768;
constexpr long MaxCursorCoordinate = 32767;

// "down" 1, "up" 0, else -1.
int ParseUpDown(const std::string& text) {
    if (text == "down") return 1;
    if (text == "up") return 0;
    return -1;
}

// A key by SDL's key name or by key code ("0x2C"); -1 when unknown.
int ParseKey(const std::string& name) {
    // Only the 0x form is taken as a key code, since a plain "1" is the name of the digit key. A
    // code without a row in the key map is still accepted: the key counts as held, but
    // PostKeyMessage posts nothing for it.
    int code = 0;
    if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X') && ParseInt(name, &code))
        return code >= 1 && code <= 255 ? code : -1;
    const SDL_Scancode scancode = SDL_GetScancodeFromName(name.c_str());
    if (scancode == SDL_SCANCODE_UNKNOWN) return -1;
    for (const KEY_MAP_ROW& row : KeyMapRows())
        if (row.Scancode == scancode) return row.KeyCode;
    return -1;
}

// One line's event; false when it does not parse. Key names may hold spaces
// ("Keypad 2"), so the words between "key" and the last word form the name.
bool ParseLine(const std::string& line, ScriptEvent* event) {
    std::istringstream in(line);
    std::vector<std::string> words;
    // Extraction splits at any white space, including the carriage return of a CRLF line, so the
    // last word comes out without it.
    for (std::string word; in >> word;) words.push_back(word);
    // The shortest valid line, a wheel line, has three words. When parsing fails, the event may be
    // partly filled and the caller must drop it.
    if (words.size() < 3 || !ParseInt(words[0], &event->Frame) || event->Frame < 0) return false;
    const std::string& what = words[1];
    if (what == "key" && words.size() >= 4) {
        std::string name = words[2];
        // For "5 key Keypad 2 down" the loop runs once, with i = 3, and gives "Keypad 2"; the last
        // word is left for the up or down state.
        for (std::size_t i = 3; i + 1 < words.size(); ++i) name += " " + words[i];
        event->Kind = EventKind::Key;
        event->Target = ParseKey(name);
        event->Value = ParseUpDown(words.back());
        return event->Target > 0 && event->Value >= 0;
    }
    if (what == "mouse" && words.size() == 4) {
        event->Kind = EventKind::Mouse;
        event->Target = FindBit(MouseButtonNames, words[2]);
        event->Value = ParseUpDown(words[3]);
        return event->Target != 0 && event->Value >= 0;
    }
    if (what == "wheel" && words.size() == 3) {
        event->Kind = EventKind::Wheel;
        return ParseInt(words[2], &event->Value, -MaxLineWheelNotches, MaxLineWheelNotches);
    }
    if (what == "move" && words.size() == 4) {
        event->Kind = EventKind::Move;
        return ParseInt(words[2], &event->Value, MinCursorCoordinate, MaxCursorCoordinate) &&
               ParseInt(words[3], &event->Value2, MinCursorCoordinate, MaxCursorCoordinate);
    }
    if (what == "pad" && words.size() >= 4) {
        int pad = 0;
        // Pads are numbered from 1 in the file and from 0 in Target, so "pad 1" becomes index 0.
        if (!ParseInt(words[2], &pad) || pad < 1 || pad > static_cast<int>(XUSER_MAX_COUNT)) return false;
        event->Target = pad - 1;
        const std::string& action = words[3];
        if ((action == "connect" || action == "disconnect") && words.size() == 4) {
            event->Kind = EventKind::PadConnect;
            event->Value = action == "connect";
            return true;
        }
        if (action == "button" && words.size() == 6) {
            event->Kind = EventKind::PadButton;
            event->Code = FindBit(PadButtonNames, words[4]);
            event->Value = ParseUpDown(words[5]);
            return event->Code != 0 && event->Value >= 0;
        }
        if (action == "axis" && words.size() == 6) {
            event->Kind = EventKind::PadAxis;
            // Axis 0 is valid, so the "not found" value here is -1 rather than the 0 used for
            // buttons.
            event->Code = -1;
            for (int i = 0; i < 6; ++i)
                if (words[4] == PadAxisNames[i]) event->Code = i;
            if (event->Code < 0 || !ParseInt(words[5], &event->Value)) return false;
            // Sticks take a signed 16-bit value and triggers a byte, so the casts in Apply lose
            // nothing for the field they write.
            return event->Code < 4 ? event->Value >= -32768 && event->Value <= 32767
                                   : event->Value >= 0 && event->Value <= 255;
        }
    }
    return false;
}

// The key code of a scancode: the keyboard's own map once SDL's video runs, else
// the symbols of a US layout.
int KeycodeOfScancode(int scancode) {
    const SDL_Keycode mapped = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
    if (mapped != SDLK_UNKNOWN) return mapped;
    // SDL numbers the letter scancodes in sequence, so C gives 'a' + 2, which is 'c'.
    if (scancode >= SDL_SCANCODE_A && scancode <= SDL_SCANCODE_Z) return 'a' + (scancode - SDL_SCANCODE_A);
    // SDL places 0 after 9, on the main row and on the pad alike, so these ranges start at 1 and
    // both zeros are in the table below.
    if (scancode >= SDL_SCANCODE_1 && scancode <= SDL_SCANCODE_9) return '1' + (scancode - SDL_SCANCODE_1);
    if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_9)
        return SDLK_KP_1 + (scancode - SDL_SCANCODE_KP_1);
    static constexpr struct {
        int Scancode;
        int Keycode;
    } Others[] = {{SDL_SCANCODE_0, '0'},
                  {SDL_SCANCODE_SPACE, ' '},
                  {SDL_SCANCODE_MINUS, '-'},
                  {SDL_SCANCODE_EQUALS, '='},
                  {SDL_SCANCODE_LEFTBRACKET, '['},
                  {SDL_SCANCODE_RIGHTBRACKET, ']'},
                  {SDL_SCANCODE_BACKSLASH, '\\'},
                  {SDL_SCANCODE_SEMICOLON, ';'},
                  {SDL_SCANCODE_APOSTROPHE, '\''},
                  {SDL_SCANCODE_GRAVE, '`'},
                  {SDL_SCANCODE_COMMA, ','},
                  {SDL_SCANCODE_PERIOD, '.'},
                  {SDL_SCANCODE_SLASH, '/'},
                  {SDL_SCANCODE_KP_0, SDLK_KP_0},
                  {SDL_SCANCODE_KP_PERIOD, SDLK_KP_PERIOD}};
    for (const auto& other : Others)
        if (other.Scancode == scancode) return other.Keycode;
    return SDLK_UNKNOWN;
}

// The messages a real key, button or wheel would bring to the active window,
// so that its window procedure sees scripted input too.
void PostKeyMessage(const ScriptState& state, int keyCode, bool down) {
    HWND window = GetForegroundWindow();
    const KEY_MAP_ROW* row = FindKeyMapRowByKeyCode(keyCode);
    if (!window || !row) return;
    // Key codes of the left and right Ctrl and Alt keys.
    const bool control = state.Keys[0x1D] || state.Keys[0x9D];
    const bool alt = state.Keys[0x38] || state.Keys[0xB8];
    const bool shift = state.Keys[0x2A] || state.Keys[0x36];
    // Scripted keys never pass through SDL's text input, so they bring their character themselves
    // (none while Ctrl or Alt is held).
    const char16_t text =
        control || alt ? 0 : PrintableCharOfKey(KeycodeOfScancode(row->Scancode), shift, false);
    // While the window's input method is open the character reaches it as the input method's
    // result, as typed text does, instead of coming as a character message.
    const bool toInputMethod = text != 0 && ImmGetOpenStatus(ImmGetContext(window));
    // The character is replaced by 0 when the input method is to have it, or the window could
    // receive it twice.
    PostKeyMessages(window, MessageVirtualKey(*row), down, false, control && !alt, toInputMethod ? 0 : text);
    // Only the press hands over text; the release of the same key must not enter the character
    // again.
    if (down && toInputMethod) {
        const char utf8[2] = {static_cast<char>(text), 0}; // the printable characters are ASCII
        detail::ImeTakeTextInput(window, utf8);
    }
}

// Button messages carry client coordinates, so the window's client origin is subtracted from the
// screen position: a cursor at (300, 200) over an origin of (100, 50) gives (200, 150). Buttons
// outside the table, bits 8 and 16, change the scripted state but post no message.
void PostMouseMessage(int button, bool down) {
    struct BUTTON_MESSAGES {
        int Button;
        UINT Down, Up;
    };
    static const BUTTON_MESSAGES Messages[] = {{1, WM_LBUTTONDOWN, WM_LBUTTONUP},
                                               {2, WM_RBUTTONDOWN, WM_RBUTTONUP},
                                               {4, WM_MBUTTONDOWN, WM_MBUTTONUP}};
    HWND window = GetForegroundWindow();
    if (!window) return;
    POINT cursor{0, 0}, origin{0, 0};
    GetCursorPos(&cursor);
    ClientToScreen(window, &origin);
    for (const BUTTON_MESSAGES& entry : Messages)
        if (entry.Button == button)
            PostMessageW(window, down ? entry.Down : entry.Up, 0,
                         MAKELPARAM(cursor.x - origin.x, cursor.y - origin.y));
}

void PostWheelMessage(int notches) {
    HWND window = GetForegroundWindow();
    if (!window || notches == 0) return;
    POINT cursor{0, 0};
    GetCursorPos(&cursor);
    // ParseLine limits the notches of a line so that this product fits a signed 16-bit word.
    const int delta = notches * WHEEL_DELTA;
    // The delta travels in the high word: one notch back is -120, masked to 0xFF88 and shifted to
    // 0xFF880000. Shifting as unsigned avoids overflowing a signed int. Unlike button messages,
    // WM_MOUSEWHEEL carries screen coordinates, so no origin is subtracted.
    PostMessageW(window, WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<std::uint32_t>(delta & 0xFFFF) << 16),
                 MAKELPARAM(cursor.x, cursor.y));
}

void Apply(ScriptState& state, const ScriptEvent& event) {
    switch (event.Kind) {
    case EventKind::Key:
        // Only a real change posts a message, so a second "down" for a held key is silent. The
        // post must come before the store below, which would make the two sides equal.
        if ((state.Keys[event.Target] != 0) != (event.Value != 0))
            PostKeyMessage(state, event.Target, event.Value != 0);
        state.Keys[event.Target] = static_cast<unsigned char>(event.Value);
        break;
    case EventKind::Mouse:
        if (((state.MouseButtons & event.Target) != 0) != (event.Value != 0))
            PostMouseMessage(event.Target, event.Value != 0);
        state.MouseButtons =
            event.Value ? (state.MouseButtons | event.Target) : (state.MouseButtons & ~event.Target);
        break;
    case EventKind::Wheel:
        // The sum cannot overflow before the clamp, since both terms are bounded well within an
        // int.
        state.WheelNotches =
            std::clamp(state.WheelNotches + event.Value, -MaxPendingWheelNotches, MaxPendingWheelNotches);
        // The message carries this line's own notches, not the pending total, which would count
        // earlier lines again.
        PostWheelMessage(event.Value);
        break;
    case EventKind::Move:
        // The script keeps no cursor position of its own; it moves the cursor that GetCursorPos
        // reads, so later button and wheel events in the same frame use the new place.
        SetCursorPos(event.Value, event.Value2);
        break;
    case EventKind::PadConnect: {
        bool& connected = state.Pads[event.Target].Connected;
        // A pad that comes or goes during the run brings the device change a real one brings; the
        // pads of frame 0 are there from the start.
        if (connected != (event.Value != 0) && state.Frame > 0) PostDeviceNodesChanged();
        connected = event.Value != 0;
        break;
    }
    case EventKind::PadButton: {
        // Buttons and axes are stored even while the pad is disconnected, and ScriptPadState shows
        // them once it connects.
        WORD& buttons = state.Pads[event.Target].State.wButtons;
        buttons = static_cast<WORD>(event.Value ? (buttons | event.Code) : (buttons & ~event.Code));
        break;
    }
    case EventKind::PadAxis: {
        XINPUT_GAMEPAD& pad = state.Pads[event.Target].State;
        // Both conversions are made up front, but each case uses only the one that fits its axis.
        const auto axis = static_cast<std::int16_t>(event.Value);
        const auto trigger = static_cast<BYTE>(event.Value);
        switch (event.Code) {
        case 0:
            pad.sThumbLX = axis;
            break;
        case 1:
            pad.sThumbLY = axis;
            break;
        case 2:
            pad.sThumbRX = axis;
            break;
        case 3:
            pad.sThumbRY = axis;
            break;
        case 4:
            pad.bLeftTrigger = trigger;
            break;
        default:
            pad.bRightTrigger = trigger;
            break;
        }
        break;
    }
    }
}

// Applies every event up to the current frame.
void ApplyDue(ScriptState& state) {
    // Needs the events sorted by frame, because it stops at the first one that lies ahead.
    while (state.Next < state.Events.size() && state.Events[state.Next].Frame <= state.Frame)
        Apply(state, state.Events[state.Next++]);
}

// The caller must hold the mutex. Returns 0 when no script is set, -1 when the file cannot be
// opened, and otherwise the number of events accepted, including those of frame 0 that are already
// applied.
int LoadLocked(ScriptState& state) {
    state.Loaded = true;
    state.Events.clear();
    state.Next = 0;
    state.Frame = 0;
    state.FrameStarted = false;
    // Held keys and buttons are cleared directly, so a reload posts no release messages for them.
    std::memset(state.Keys, 0, sizeof state.Keys);
    state.MouseButtons = 0;
    state.WheelNotches = 0;
    for (ScriptPad& pad : state.Pads) pad = ScriptPad{};
    const char* path = std::getenv("ZOLK_INPUT_SCRIPT");
    if (path == nullptr || *path == '\0') return 0;
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "ZOLK_INPUT_SCRIPT: cannot read %s\n", path);
        return -1;
    }
    bool firstIsConnect[XUSER_MAX_COUNT] = {};
    int lineNumber = 0;
    for (std::string line; std::getline(in, line);) {
        ++lineNumber;
        if (const std::size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        ScriptEvent event;
        if (!ParseLine(line, &event)) {
            std::fprintf(stderr, "ZOLK_INPUT_SCRIPT: %s:%d: not understood: %s\n", path, lineNumber,
                         line.c_str());
            // A bad line is reported and skipped; the rest of the script still loads.
            continue;
        }
        if (event.Kind == EventKind::PadButton || event.Kind == EventKind::PadAxis ||
            event.Kind == EventKind::PadConnect) {
            ScriptPad& pad = state.Pads[event.Target];
            // The pad's first line in file order decides how it starts. If that line is "30 pad 1
            // connect", the pad is absent until frame 30; if it is a button, axis or disconnect
            // line, the pad is there from the start.
            if (!pad.Named) firstIsConnect[event.Target] = event.Kind == EventKind::PadConnect && event.Value;
            pad.Named = true;
        }
        state.Events.push_back(event);
    }
    for (DWORD i = 0; i < XUSER_MAX_COUNT; ++i)
        state.Pads[i].Connected = state.Pads[i].Named && !firstIsConnect[i];
    // The sort has to be stable: a "down" and an "up" for one key in the same frame would leave it
    // held if they changed places.
    std::stable_sort(state.Events.begin(), state.Events.end(),
                     [](const ScriptEvent& a, const ScriptEvent& b) { return a.Frame < b.Frame; });
    // Frame 0 has no step of its own, so its events take effect during the load.
    ApplyDue(state);
    return static_cast<int>(state.Events.size());
}

// Call this with the mutex held. The mutex is not recursive, so code that holds it must not call
// the public functions that lock it again.
ScriptState& LoadedState() {
    ScriptState& state = State();
    if (!state.Loaded) LoadLocked(state);
    return state;
}

} // namespace

int ReloadInputScript() {
    ScriptState& state = State();
    std::lock_guard guard(state.Mutex);
    // Calls LoadLocked directly, since going through LoadedState could read the file twice on
    // first use.
    return LoadLocked(state);
}

// Moves on by one frame on every call, without regard to FrameStarted. If this is the first use,
// the load applies frame 0 before the step to frame 1.
void AdvanceInputFrame() {
    std::lock_guard guard(State().Mutex);
    ScriptState& state = LoadedState();
    ++state.Frame;
    ApplyDue(state);
    // The notification lock is taken inside the script lock, so code holding the notification lock
    // must not call into the script.
    NotifyInputDevices();
}

void StartInputScriptFrame() {
    std::lock_guard guard(State().Mutex);
    ScriptState& state = LoadedState();
    // The first call only marks that frame 0 has begun, so its input is visible for a whole frame.
    // After the third call the frame number is 2, if nothing else advanced it.
    if (!state.FrameStarted) {
        state.FrameStarted = true;
        return;
    }
    ++state.Frame;
    ApplyDue(state);
    NotifyInputDevices();
}

int QueryInputScriptEventsLeft() {
    std::lock_guard guard(State().Mutex);
    const ScriptState& state = LoadedState();
    return static_cast<int>(state.Events.size() - state.Next);
}

int QueryInputFrame() {
    std::lock_guard guard(State().Mutex);
    return LoadedState().Frame;
}

// Reads a comma-separated list of decimal frame numbers: with "10,20,30" and frame 20, the second
// pass returns true. An unset or empty variable returns before the script is loaded.
bool InputFrameListed(const char* variable) {
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == 0) return false;
    // QueryInputFrame takes the mutex itself, so this function must be called without it.
    const int frame = QueryInputFrame();
    for (;;) {
        char* end = nullptr;
        const long listed = std::strtol(text, &end, 10);
        // No digits were found, as after a trailing comma or at a word, so the search ends and any
        // later entries are not considered.
        if (end == text) return false;
        if (listed == frame) return true;
        if (*end != ',') return false;
        text = end + 1;
    }
}

int ScriptKeyDown(int keyCode) {
    // Keys has 256 entries; a code outside them reads as not held.
    if (keyCode < 0 || keyCode > 255) return 0;
    std::lock_guard guard(State().Mutex);
    return LoadedState().Keys[keyCode] != 0;
}

int ScriptMouseButtons() {
    std::lock_guard guard(State().Mutex);
    return LoadedState().MouseButtons;
}

// Reading and clearing happen under one lock, so each pending notch is handed out once. A second
// call in the same frame gives 0 unless more events were applied in between.
int TakeScriptWheelNotches() {
    std::lock_guard guard(State().Mutex);
    ScriptState& state = LoadedState();
    const int notches = state.WheelNotches;
    state.WheelNotches = 0;
    return notches;
}

int ScriptPadState(DWORD userIndex, XINPUT_GAMEPAD* pad) {
    if (userIndex >= XUSER_MAX_COUNT) return 0;
    std::lock_guard guard(State().Mutex);
    const ScriptPad& scripted = LoadedState().Pads[userIndex];
    if (!scripted.Connected) return 0;
    // The state is copied out under the lock, and pad is written only when the result is 1. A null
    // pad just asks whether the pad is connected.
    if (pad) *pad = scripted.State;
    return 1;
}

// Tests Named, not Connected: a pad that the script has unplugged still gives 1 here while
// ScriptPadState gives 0, which tells it apart from a pad the script never mentions.
int ScriptOwnsPad(DWORD userIndex) {
    if (userIndex >= XUSER_MAX_COUNT) return 0;
    std::lock_guard guard(State().Mutex);
    return LoadedState().Pads[userIndex].Named ? 1 : 0;
}

} // namespace Win32
