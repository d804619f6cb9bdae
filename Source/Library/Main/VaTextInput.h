// Text input: the character input buffer that typed characters and input-method
// results collect in, the input method's composition and candidate state, the
// key-input fields (handles of kind 9 in a fixed table of 256) with their
// editing, and the drawing of a key input with its selection, caret,
// composition and candidate window.
#pragma once

#include "VaCommon.h"
#include "platform/win32/Win32Ime.h"
#include "platform/win32/Win32TextServices.h"

namespace VaVor {

constexpr int InputCharBufferUnits = 1024; // the ring holds at most this many units
constexpr int CompositionTextUnits = 1025;
constexpr int CompositionReadBytes = 1024; // each read from the input method is cut to this
constexpr int ImeClauseMax = 1024;
constexpr int ImeAttributeMax = 1024;
constexpr int KeyInputMax = 256;
constexpr int KeyInputColorCount = 23;
constexpr int CaretBlinkIntervalMs = 500;
constexpr int CandidateListHeaderBytes = 24; // size, style, count, selection, page start, page size

// One key-input text field.
struct KEYINPUT_RECORD {
    int InUse;
    int CheckNumber;
    int Ended;                  // 1 after Return (single-line) or Escape
    int Cancelled;              // 1 after Escape
    int Length;                 // UTF-16 units, without the terminator
    int MaxLength;              // units up to the cursor, and bytes in the narrow format
    int SelectStart, SelectEnd; // both -1: no selection
    int FirstDrawn;             // the scroll position of the drawing
    int Cursor;
    char16_t* Text;   // MaxLength + 1 units; one zeroed heap block with WorkBuffer
    char* WorkBuffer; // the text in the narrow format, for counting bytes
    int WorkBufferBytes;
    int CancelAllowed, SingleByteOnly, DigitsOnly, DoubleByteOnly, MultiLine;
};

struct CHAR_INPUT_STATE {
    unsigned char Staging[16]; // narrow bytes of one character being drained
    int StagingCount;
    char16_t InputCharBuffer[InputCharBufferUnits + 1];
    int ReadPosition, WritePosition;
    int Composing;
    int CompositionCursor; // characters, a surrogate pair counting once
    char16_t CompositionText[CompositionTextUnits];
    char16_t SavedCompositionText[CompositionTextUnits];
    unsigned char* CandidateList; // a heap copy in the CANDIDATELIST layout, or null
    int CandidateListSize;
    int ImeRequest, KeyInputImeWish, ImeAttached;
    Win32::HIMC SavedContext;
    int ImeOpenStatus;
    int RestoreStep; // 0..4
    int ClauseOffsets[ImeClauseMax];
    int ClauseCount;
    unsigned char Attributes[ImeAttributeMax]; // 1 = the clause being converted
    int AttributeLength;
    std::uint32_t Colors[KeyInputColorCount];
    int ColorSet7, ColorSet12, ColorSet18;
    int CaretBlinkEnabled, CaretBlinkTick, CaretBlinkInterval, CaretVisible;
    int FontHandle;     // -1: the default font
    int ActiveKeyInput; // -1: none
    KEYINPUT_RECORD KeyInputs[KeyInputMax];
    int NextCheckNumber;
    // The text-services part: the thread manager (null when not used) and the sink advised on it.
    Win32::ITfThreadMgrEx* ThreadManager;
    Win32::ITfUIElementSink* UIElementSink;
    std::uint32_t SinkCookie;
    int OpenCandidateElements;
    int OpenStatusReentry;
    char16_t CandidateTextBuffer[2048];
};

extern CHAR_INPUT_STATE CharInputState;

// ---- Character buffer and input method ----
int PushInputChar(char16_t unit);
// The next character (1 or 2 units) into out[2]; 0 when none is complete yet.
int PopInputChar(char16_t* out, int remove);
int DrainInputChars();
int IsInputCharBufferFull();
int HandleImeMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam, Win32::LPARAM lParam);
int UpdateImeAttachment(int force);
int SetImeEnabled(int flag);
int StartCharInputBuffer();
int StopCharInputBuffer();
int CountCharsInUnits(const char16_t* text, int units);
int IsImeComposing();
int QueryImeOpenStatus();
int QueryImeEnabledRequest();
// Frees the candidate list (the IME's or the text services').
void FreeCandidateList();
// The text services' UI element sink, with one reference (null when out of memory).
Win32::ITfUIElementSink* CreateUIElementSink();
// Replaces the candidate list by the element's candidates and selection.
void ReadCandidatesFromElement(Win32::ITfCandidateListUIElement* element);
// Runs the input-method restore sequence when its step is set (start of ProcessActiveKeyInput).
void RunImeRestoreSequence();
// Places the input method's own windows at the caret (game-screen position, height h).
void PlaceImeAtCaret(int x, int y, int height);

// ---- Key-input handles and editing ----
int CreateKeyInputHandle(int maxLength, int cancelAllowed, int singleByteOnly, int digitsOnly,
                         int doubleByteOnly = 0, int multiLine = 0);
int DeleteKeyInputHandle(int handle);
int ReleaseAllKeyInputs();
int ActivateKeyInput(int handle);
int QueryKeyInputStatus(int handle);
int CopyKeyInputText(char* buffer, int handle);
int SetKeyInputText(const char* text, int handle);
int SetKeyInputTextWide(const char16_t* text, int handle);
int ProcessActiveKeyInput();
void DeleteKeyInputSelection(KEYINPUT_RECORD* record);
int ClassifySurrogateUnit(const char16_t* text, int index);
void ResetCaretBlink();
// The record of a valid key-input handle, or null.
KEYINPUT_RECORD* LookupKeyInput(int handle);

// ---- Drawing ----
int DrawKeyInputText(int x, int y, int handle, int candidateWindow);
int DrawKeyInputTextAt(int x, int y, int scaled, double scaleX, double scaleY, int handle,
                       int candidateWindow);
int SetKeyInputColors(std::uint64_t c1, std::uint64_t c2, std::uint64_t c3, std::uint64_t c4,
                      std::uint64_t c5, std::uint64_t c6, std::uint64_t c7, std::uint64_t c8,
                      std::uint64_t c9, std::uint64_t c10, std::uint64_t c11, std::uint64_t c12,
                      std::uint64_t c13, std::uint64_t c14, std::uint64_t c15, std::uint64_t c16,
                      std::uint64_t c17);
int DrawKeyInputRun(int x, int y, int scaled, double scaleX, double scaleY, int rowStep, const char16_t* text,
                    int units, std::uint32_t colour, std::uint32_t edgeColour, int font,
                    std::uint32_t selectionBack, std::uint32_t selectedColour, std::uint32_t selectedEdge,
                    int selectStart, int selectEnd, int drawFlag, int* endX, int* endY);
int FillRowsBox(int x1, int y1, int x2, int y2, int rowStep, std::uint32_t colour, int fillFlag);
int DrawImeComposition(int x, int y, int scaled, double scaleX, double scaleY, int maxCandidateRows,
                       int candidateWindow);
// Sets the 23 colour slots to their defaults.
void SetDefaultKeyInputColors();
// The row step of a font size h: h + (h / 10) * 3.
constexpr int KeyInputRowStep(int h) {
    return h + (h / 10) * 3;
}

} // namespace VaVor
