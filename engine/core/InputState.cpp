/*
 * Holds the shared input snapshot and answers key and pad queries from it, writing only to the
 * caller's last code. That code carries between calls to hold back repeats; a null pointer gets a
 * scratch starting at 0. The keyboard query also checks the previous frame's keys.
 */
#include "core/InputState.h"

#include <cstring>

Game_InputState::Game_InputState() {
    std::memset(KeyEnabled, 1, sizeof KeyEnabled);
}

Game_InputState g_InputState;

namespace {

// Scan codes QueryKeyboardCode passes over when it looks for any key.
bool SkippedByKeyQuery(int scan) {
    switch (scan) {
    case ScanEnter:
    case ScanEscape:
    case ScanLeftShift:
    case ScanRightShift:
    case ScanBackspace:
    case ScanSpace:
    case ScanCapsLock:
    case ScanKana:
        return true;
    default:
        return false;
    }
}

constexpr int KeyQueryFirstScan = 2;
constexpr int KeyQueryLastScan = 146;

} // namespace

int QueryKeyboardCode(int remember, int suppress, int* last, int code) {
    int scratch = 0;
    int& lastKey = last ? *last : scratch;
    const Game_InputState& in = g_InputState;
    // Once cleared, lastKey cannot equal k, which starts at 2, so under remember PrevKeys alone
    // filters out held keys.
    if (remember) lastKey = 0;
    if (code >= KeyboardCodeBase && code <= KeyboardCodeLast)
        return in.Keys[code - KeyboardCodeBase] == 1 ? code : 0;
    const bool edgeOnly = remember || suppress;
    for (int k = KeyQueryFirstScan; k <= KeyQueryLastScan; ++k) {
        if (SkippedByKeyQuery(k) || !in.Keys[k]) continue;
        if (edgeOnly && (k == lastKey || in.PrevKeys[k])) continue;
        if (edgeOnly) lastKey = remember ? k : 0;
        return KeyboardCodeBase + k;
    }
    lastKey = 0;
    return 0;
}

int QueryPadButtonCode(int remember, int suppress, int* last, int code) {
    int scratch = 0;
    int& lastButton = last ? *last : scratch;
    const std::uint32_t mask = g_InputState.PadMask;
    if (!remember && !suppress) lastButton = 0;
    if (code > PadCodeBase && code <= PadCodeBase + PadButtonCount) {
        if (!(mask & PadBitOfButton(code - PadCodeBase))) {
            lastButton = 0;
            return 0;
        }
        // With remember set, holding button 3 (mask bit 0x40) returns 303 once, then 0 until a
        // call finds it released.
        if (lastButton == code) return 0;
        lastButton = remember ? code : 0;
        return code;
    }
    if (code == PadCodeBase || (code > PadCodeBase + PadButtonCount && code <= PadCodeLast)) {
        lastButton = 0;
        return 0;
    }
    for (int button = 1; button <= PadButtonCount; ++button) {
        if (!(mask & PadBitOfButton(button))) continue;
        const int found = PadCodeBase + button;
        // The lowest held button decides: while button 1 is held and remembered, a newly pressed
        // button 2 goes unreported.
        if (found == lastButton) return 0;
        lastButton = remember ? found : 0;
        return found;
    }
    lastButton = 0;
    return 0;
}
