// Narrow text of a font's character format in the wide format: in a stack
// buffer for short texts, else in an allocation (font and text operations).
#pragma once

#include "VaChar.h"
#include "VaMemory.h"

namespace VaVor {

class FontWideText {
public:
    FontWideText(const FontWideText&) = delete;
    FontWideText& operator=(const FontWideText&) = delete;
    // length: units of the narrow text, negative for up to the terminator.
    FontWideText(const char* text, int length, CHAR_FORMAT format) {
        if (text == nullptr) return;
        // Most texts fit the stack buffer: converted there at once when the result leaves room
        // for one more character of any size and the terminator, so that nothing was left out.
        const int direct = ConvertTextEncoding(text, length, format, Stack, sizeof(Stack), WideCharFormat);
        if (direct > 0 && direct <= static_cast<int>(sizeof(Stack)) - 8) {
            Text = Stack;
            for (Length = 0; Text[Length] != 0; ++Length) {
            }
            return;
        }
        const int bytes = ConvertTextEncoding(text, length, format, nullptr, 0, WideCharFormat);
        if (bytes <= 0) {
            // A text that cannot be converted is refused, never read as empty.
            Stack[0] = 0;
            Text = Stack;
            Failed = length != 0 && text[0] != 0;
            return;
        }
        char16_t* buffer = Stack;
        if (bytes > static_cast<int>(sizeof(Stack))) {
            Heap = static_cast<char16_t*>(VA_MEMALLOC(static_cast<std::size_t>(bytes) + 4));
            if (Heap == nullptr) {
                Failed = true;
                return;
            }
            buffer = Heap;
        }
        if (ConvertTextEncoding(text, length, format, buffer, bytes + 4, WideCharFormat) <= 0) buffer[0] = 0;
        Text = buffer;
        for (Length = 0; Text[Length] != 0; ++Length) {
        }
    }
    ~FontWideText() {
        if (Heap != nullptr) MemFree(Heap);
    }
    const char16_t* Get() const { return Text; }
    int Units() const { return Length; }
    bool Failed = false;

private:
    char16_t Stack[505];
    char16_t* Heap = nullptr;
    const char16_t* Text = nullptr;
    int Length = 0;
};

} // namespace VaVor
