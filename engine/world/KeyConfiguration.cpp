// The key configuration: which keyboard key and pad button stand for decide, cancel and sub, as the
// system state holds them, and the display names of keys and pad buttons.

#include "world/KeyConfiguration.h"

#include "core/InputState.h"
#include "core/RunValues.h"
#include "data/DataErrorReport.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"

namespace {

// Gives a writable reference, so a change made through a null state lands in g_SystemState.
Game_SystemState& StateOr(Game_SystemState* state) {
    return state ? *state : g_SystemState;
}

// Display names of keyboard keys; translated ones go through the message table.
struct KEY_NAME {
    // Scan code without the keyboard code base, as KeyName receives it.
    int Scan;
    // For a translated row this is the key into the message table, otherwise the text shown as it
    // stands.
    const char16_t* Text;
    bool Translated;
};
constexpr KEY_NAME KeyNames[] = {
    {0x01, u"ESC", false},     {0x0B, u"0", false},         {0x0C, u"-", false},     {0x0E, u"BS", false},
    {0x0F, u"TAB", false},     {0x10, u"Q", false},         {0x11, u"W", false},     {0x12, u"E", false},
    {0x13, u"R", false},       {0x14, u"T", false},         {0x15, u"Y", false},     {0x16, u"U", false},
    {0x17, u"I", false},       {0x18, u"O", false},         {0x19, u"P", false},     {0x1A, u"[", false},
    {0x1B, u"]", false},       {0x1C, u"Enter", false},     {0x1D, u"左Ctrl", true}, {0x1E, u"A", false},
    {0x1F, u"S", false},       {0x20, u"D", false},         {0x21, u"F", false},     {0x22, u"G", false},
    {0x23, u"H", false},       {0x24, u"J", false},         {0x25, u"K", false},     {0x26, u"L", false},
    {0x27, u";", true},        {0x2A, u"左Shift", true},    {0x2B, u"\\", false},    {0x2C, u"Z", false},
    {0x2D, u"X", false},       {0x2E, u"C", false},         {0x2F, u"V", false},     {0x30, u"B", false},
    {0x31, u"N", false},       {0x32, u"M", false},         {0x33, u",", true},      {0x34, u".", false},
    {0x35, u"/", false},       {0x36, u"右Shift", true},    {0x37, u"Num *", false}, {0x38, u"左Alt", true},
    {0x39, u"SPACE", false},   {0x3A, u"Caps", false},      {0x3B, u"F1", false},    {0x3C, u"F2", false},
    {0x3D, u"F3", false},      {0x3E, u"F4", false},        {0x3F, u"F5", false},    {0x40, u"F6", false},
    {0x41, u"F7", false},      {0x42, u"F8", false},        {0x43, u"F9", false},    {0x44, u"F10", false},
    {0x45, u"NumLock", false}, {0x46, u"Scroll", false},    {0x47, u"Num 7", false}, {0x48, u"Num 8", false},
    {0x49, u"Num 9", false},   {0x4A, u"Num -", false},     {0x4B, u"Num 4", false}, {0x4C, u"Num 5", false},
    {0x4D, u"Num 6", false},   {0x4E, u"Num +", false},     {0x4F, u"Num 1", false}, {0x50, u"Num 2", false},
    {0x51, u"Num 3", false},   {0x52, u"Num 0", false},     {0x53, u"Num .", false}, {0x57, u"F11", false},
    {0x58, u"F12", false},     {0x7D, u"\\", false},        {0x90, u"^", false},     {0x91, u"@", false},
    {0x92, u":", true},        {0x9C, u"Num Enter", false}, {0x9D, u"右Ctrl", true}, {0xB5, u"Num /", false},
    {0xB8, u"右Alt", true},    {0xC5, u"Pause", false},     {0xC7, u"HOME", false},  {0xC8, u"↑", true},
    {0xC9, u"PageUp", false},  {0xCB, u"←", true},          {0xCD, u"→", true},      {0xCF, u"END", false},
    {0xD0, u"↓", true},        {0xD1, u"PageDown", false},  {0xD3, u"DEL", false},
};

// The message keys of the pad buttons' names.
constexpr const char16_t* PadButtonNames[PadButtonCount] = {
    u"ボタン1", u"ボタン2",  u"ボタン3",  u"ボタン4",  u"ボタン5",  u"ボタン6",  u"ボタン7", u"ボタン8",
    u"ボタン9", u"ボタン10", u"ボタン11", u"ボタン12", u"ボタン13", u"ボタン14", u"ボタン15"};

// Outside test play the rejected code is dropped silently. A nonzero keyboard picks the keyboard
// message.
void ReportKeyConfigRange(int keyboard) {
    if (!g_TestPlay) return;
    ReportDataError(1,
                    TranslateUiText(keyboard
                                        ? u"ERROR:キー設定(キーボード)で範囲外(100～355外)の値を与えました"
                                        : u"ERROR:キー設定(パッド)で範囲外(301～308外)の値を与えました"),
                    "", "");
}

} // namespace

// The code is checked and converted before any slot is touched, so a rejected call leaves the
// configuration whole. The code is tested before the slot: a bad code is reported even with a bad
// slot, while a bad slot alone is ignored silently.
void SetKeyConfig(int code, int slot, int keyboard, Game_SystemState* state) {
    Game_SystemState& target = StateOr(state);
    std::int32_t value = 0;
    if (keyboard) {
        if (code < KeyboardCodeBase || code > KeyboardCodeLast) return ReportKeyConfigRange(keyboard);
        value = code;
    } else {
        // The base itself is excluded because pad buttons count from 1, which makes 301 the first
        // code.
        if (code <= PadCodeBase || code > PadCodeLast) return ReportKeyConfigRange(keyboard);
        // Pad slots store a button bit and not the code: 301 gives PadButton1Bit and 303 gives
        // PadButton1Bit shifted left by 2. The codes after 317 leave this sequence and have fixed
        // bits of their own.
        if (code <= 317)
            value = static_cast<std::int32_t>(PadButton1Bit << (code - 301));
        else if (code == 318)
            value = 0x400;
        else if (code == 319)
            value = 0x2000;
        else
            value = 0x400000;
    }
    if (slot < 0 || slot >= KeyConfigSlotCount) return;
    auto& slots = keyboard ? target.InputKeys : target.InputButtons;
    // This must run before the new value is stored, because the other slot takes over the old one.
    // With slots holding A, B, C, assigning B to slot 0 first puts A into slot 1 and then B into
    // slot 0, giving B, A, C.
    for (int other = 0; other < KeyConfigSlotCount; ++other)
        if (other != slot && slots[other] == value) slots[other] = slots[slot];
    slots[slot] = value;
}

int GetKeyConfig(int slot, int keyboard, const Game_SystemState* state) {
    const Game_SystemState& source = state ? *state : g_SystemState;
    if (slot < 0 || slot >= KeyConfigSlotCount) return 0;
    if (keyboard) return source.InputKeys[slot];
    // Searches back from the stored bit to a button number. The value is compared whole and not
    // masked, so it has to equal one button's bit exactly, otherwise the result is 0.
    for (int button = 1; button <= PadButtonCount; ++button)
        if (static_cast<std::uint32_t>(source.InputButtons[slot]) == PadBitOfButton(button))
            return PadCodeBase + button;
    return 0;
}

std::string GetKeyConfigName(int slot, int keyboard) {
    if (slot < 0 || slot >= KeyConfigSlotCount) return keyboard ? KeyName(-1) : std::string();
    // Slots hold keyboard codes with the base added; taking it off gives the scan code that the
    // name table uses.
    if (keyboard) return KeyName(g_SystemState.InputKeys[slot] - KeyboardCodeBase);
    const int code = GetKeyConfig(slot, 0, &g_SystemState);
    // Code 0 must be caught here, as it would give a negative index below.
    if (code == 0) return std::string();
    // The names start at index 0 for button 1, so code 301 reads entry 0 and 315 reads entry 14.
    return TranslateUiText(PadButtonNames[code - PadCodeBase - 1]);
}

std::string KeyName(int scanCode) {
    // Scan code 2 gives "1" and 10 gives "9"; the digit 0 follows at 0x0B and comes from the
    // table.
    if (scanCode >= 2 && scanCode <= 10) return std::string(1, static_cast<char>('1' + scanCode - 2));
    for (const KEY_NAME& row : KeyNames) {
        if (row.Scan != scanCode) continue;
        return row.Translated ? std::string(TranslateUiText(row.Text)) : WideToUtf8String(row.Text);
    }
    return "???";
}
