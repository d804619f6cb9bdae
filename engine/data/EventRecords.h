#pragma once

// Event pages, their conditions, event commands and move routes: the in-memory records,
// their readers and writers in data files (map pages, common-event commands) and in save
// data (move routes), and the test that decides whether a page's conditions hold.

#include "data/ByteStream.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// One command of a move route.
struct MoveCommand {
    std::uint8_t Code = 0;
    std::vector<std::int32_t> Args; // at most MaxMoveCommandArgs
    std::string Text;               // at most MaxMoveCommandText bytes
};

inline constexpr int MaxMoveRouteCommands = 65536;
inline constexpr int MaxMoveCommandArgs = 255;
inline constexpr int MaxMoveCommandText = 254;

struct PageMoveRoute {
    // Setting bytes 0 to 5; byte 4 holds the page flags.
    std::uint8_t Settings[6] = {0, 3, 3, 3, 3, 2};
    std::vector<MoveCommand> Commands;

    bool PageFlagBit(int n) const { return ((Settings[4] >> n) & 1) != 0; }
    bool PageFlagBit0() const { return PageFlagBit(0); }
    bool PageFlagBit1() const { return PageFlagBit(1); }
    bool PageFlagBit2() const { return PageFlagBit(2); }
};

// The order in which the setting bytes are stored.
inline constexpr int MoveRouteStoredOrder[6] = {1, 2, 3, 0, 4, 5};

struct EventCommand {
    std::vector<std::int32_t> Ints{0}; // element 0: the command code; -1 ends a list
    std::int8_t Indent = 0;
    std::vector<std::string> Texts;
    std::vector<std::u16string> WideTexts; // not filled by the readers
    std::vector<PageMoveRoute> Routes;     // empty, or the one route of a move-route command
    std::vector<std::int32_t> JumpLines;   // filled by the common-event optimiser
    // Filled by the common-event optimiser: the addresses of the integers the prepared form
    // reads and writes (variables, database cells, literals inside Ints). They are a cache:
    // valid only while ResolvedGeneration equals g_DataStorageGeneration, re-derived otherwise
    // (a copy starts stale, since its literals live in its own Ints).
    mutable std::vector<std::int32_t*> ResolvedPointers;
    mutable std::uint32_t ResolvedGeneration = 0;
    // The common event the pointers were resolved for (its self variables).
    std::int32_t ResolvedCommonEvent = -1;

    EventCommand() = default;
    EventCommand(const EventCommand& other);
    EventCommand(EventCommand&&) noexcept = default;
    EventCommand& operator=(const EventCommand& other);
    EventCommand& operator=(EventCommand&&) noexcept = default;

    std::int32_t Code() const { return Ints.empty() ? 0 : Ints[0]; }
};

// Raised whenever storage that prepared commands may point into can have moved or gone
// (database rows and types resized, inserted or removed, whole databases or variable stores
// replaced, the optimiser run again). Never 0, so that a stale command never matches.
extern std::uint32_t g_DataStorageGeneration;
void BumpDataStorageGeneration();

// Raised whenever a command list is read from a file (into a list that may already hold another),
// so that what is derived from a list's commands knows to derive it again.
extern std::uint32_t g_CommandListGeneration;

// The end command's code.
inline constexpr std::int32_t EventCommandEndCode = -1;
// Integer and text counts of a command are stored in one signed byte.
inline constexpr int MaxEventCommandCount = 127;

// How a condition byte or a common event's trigger byte compares (its high nibble).
enum class ConditionOperator : int {
    Greater = 0,
    GreaterEqual = 1,
    Equal = 2,
    LessEqual = 3,
    Less = 4,
    NotEqual = 5,
    AllBits = 6, // every bit of the operand set in the value
};

// True when value compares to operand as the operator says; operators 7 to 15 never hold.
bool EvaluateConditionOperator(int op, std::int32_t value, std::int32_t operand);

struct PageConditionBlock {
    std::uint8_t Trigger = 0;
    std::uint8_t Bytes[4] = {0x20, 0x20, 0x20, 0x20}; // bit 0 enabled, bits 4-7 operator
    std::int32_t Left[4] = {0, 0, 0, 0};              // VariableId
    std::int32_t Right[4] = {0, 0, 0, 0};             // VariableId
};

struct EventPageDef {
    std::int32_t GraphicTile = -1;
    std::string GraphicFile; // at most MaxPageGraphicName bytes with its zero
    std::u16string GraphicFileW;
    std::uint8_t Direction = 2;
    std::uint8_t Pattern = 1;
    std::uint8_t Opacity = 255;
    std::uint8_t BlendMode = 0;
    PageConditionBlock Conditions;
    PageMoveRoute Route;
    std::int32_t CommandCount = 1; // as stored in the file
    std::vector<EventCommand> Commands{EventCommand{}};
    std::vector<std::uint8_t> Bytes{0, 0, 0};
};

inline constexpr int MaxPageGraphicName = 512;

// Reads a string whose stored length (terminating zero included) and converted UTF-8 text
// (with its zero) both fit limit bytes; false (stream.ReadPastEnd set) otherwise.
bool ReadLimitedString(DataFileStream& stream, std::int32_t limit, std::string& text);

// ---- Data-file readers (false: damaged record; stream.ReadPastEnd is then set) ----
bool ReadMoveRoute(DataFileStream& stream, PageMoveRoute& route);
bool ReadMoveCommand(DataFileStream& stream, MoveCommand& command);
bool ReadEventCommand(DataFileStream& stream, EventCommand& command);
// A list of count command records; the last one's code becomes the end command. A count
// below 1 is refused.
bool ReadEventCommandList(DataFileStream& stream, std::int32_t count, std::vector<EventCommand>& commands);
bool ReadEventPage(DataFileStream& stream, EventPageDef& page);

// ---- Save-data readers and writers ----
// fromSave: read from g_SaveDataStream (bounds-checked) instead of g_DataFileStream.
bool ReadMoveRoute(PageMoveRoute& route, bool fromSave);
bool ReadMoveCommand(MoveCommand& command, bool fromSave);
bool ReadMoveRoute(SaveDataStream& stream, PageMoveRoute& route);
bool ReadMoveCommand(SaveDataStream& stream, MoveCommand& command);
// To g_SaveDataStream (both passes). Texts of 255 bytes or more and more than 255 arguments
// are cut to what the one-byte fields can hold.
void WriteMoveRoute(const PageMoveRoute& route);
void WriteMoveCommand(const MoveCommand& command);
void WriteMoveRoute(SaveDataStream& stream, const PageMoveRoute& route);
void WriteMoveCommand(SaveDataStream& stream, const MoveCommand& command);

// ---- Data-file writers (false: a count cannot be stored) ----
bool WriteMoveRoute(DataFileWriter& writer, const PageMoveRoute& route);
bool WriteMoveCommand(DataFileWriter& writer, const MoveCommand& command);
bool WriteEventCommand(DataFileWriter& writer, const EventCommand& command);
bool WriteEventPage(DataFileWriter& writer, const EventPageDef& page);
// Writes a string; false when it (with its zero) exceeds limit bytes as UTF-8 or as stored.
bool WriteLimitedString(DataFileWriter& writer, const std::string& text, std::int32_t limit);

// ---- Conditions ----
// Reads the value of a VariableId (the variable store's ReadVariableInt).
using VariableIntReader = std::function<std::int32_t(std::int32_t)>;

// True when the page's conditions hold for map event mapEventId: conditions are tested in
// order until one is disabled; self-variable ids are rewritten against the event.
bool TestPageConditions(const PageConditionBlock& block, std::int32_t mapEventId,
                        const VariableIntReader& read);
