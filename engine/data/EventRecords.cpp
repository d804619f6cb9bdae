/*
 * Turns event pages, commands and move routes into records and back, for the data files and for
 * the save data, and tests a page's start conditions. ReadEventPage drives the data-file side: it
 * reads the page's route, then its command list, whose commands may carry routes of their own.
 * Only routes and move commands also have a save-data form, with the same byte layout. Readers
 * stop at the first failure and leave the record partly filled, so a false result means the record
 * must not be used. Each writer repeats the field order of its reader, so a layout change has to
 * be made in both.
 */
#include "data/EventRecords.h"

#include <algorithm>

namespace {

// Smallest stored sizes, for checking counts against what remains of a file.
constexpr int MinMoveCommandBytes = 3;  // code, argument count, text length
constexpr int MinEventCommandBytes = 4; // integer count, indent, text count, route flag
constexpr int MinStringBytes = 4;       // the length field

// A self-variable id of the given range, rewritten to the running map event's own slot.
std::int32_t RewriteSelfOperand(std::int32_t id, std::int32_t low, std::int32_t high, std::int32_t eventId) {
    // Only the last digit, the slot, survives the rewrite: for event 12, id 1100003 becomes
    // 1000000 + 120 + 3 = 1000123.
    if (id >= low && id <= high) return 1000000 + 10 * eventId + id % 10;
    // This range is rewritten whatever low and high are: for event 12, id 9190004 becomes 9100124.
    if (id >= 9190000 && id <= 9199999) return 9100000 + 10 * eventId + id % 10;
    return id;
}

// The view points into text, so text must outlive it. A limit beyond the length gives the whole
// text.
std::string_view CutText(const std::string& text, std::size_t limit) {
    return std::string_view(text).substr(0, limit);
}

} // namespace

// ---- Event commands ----

std::uint32_t g_DataStorageGeneration = 1;
// Counts the command lists read from data files; ReadEventCommandList raises it each time it
// replaces one.
std::uint32_t g_CommandListGeneration = 0;

void BumpDataStorageGeneration() {
    // Zero is skipped on wraparound because copied and freshly read commands carry
    // ResolvedGeneration 0, which must never match the current generation.
    if (++g_DataStorageGeneration == 0) g_DataStorageGeneration = 1;
}

// Copies every field but ResolvedGeneration, which restarts at 0 so that the copied
// ResolvedPointers do not pass as current. A field added to the class has to be added here and in
// operator= by hand.
EventCommand::EventCommand(const EventCommand& other)
    : Ints(other.Ints), Indent(other.Indent), Texts(other.Texts), WideTexts(other.WideTexts),
      Routes(other.Routes), JumpLines(other.JumpLines), ResolvedPointers(other.ResolvedPointers),
      ResolvedGeneration(0), ResolvedCommonEvent(other.ResolvedCommonEvent) {}

EventCommand& EventCommand::operator=(const EventCommand& other) {
    // Assigning a command to itself changes nothing, so its ResolvedGeneration survives too.
    if (this != &other) {
        Ints = other.Ints;
        Indent = other.Indent;
        Texts = other.Texts;
        WideTexts = other.WideTexts;
        Routes = other.Routes;
        JumpLines = other.JumpLines;
        ResolvedPointers = other.ResolvedPointers;
        ResolvedGeneration = 0;
        ResolvedCommonEvent = other.ResolvedCommonEvent;
    }
    return *this;
}

// An operator number outside the enumeration gives false, so a page condition that uses one fails.
// AllBits asks that every bit of operand be set in value: 6 passes against 2 but not against 9,
// and an operand of 0 passes for any value.
bool EvaluateConditionOperator(int op, std::int32_t value, std::int32_t operand) {
    switch (static_cast<ConditionOperator>(op)) {
    case ConditionOperator::Greater:
        return value > operand;
    case ConditionOperator::GreaterEqual:
        return value >= operand;
    case ConditionOperator::Equal:
        return value == operand;
    case ConditionOperator::LessEqual:
        return value <= operand;
    case ConditionOperator::Less:
        return value < operand;
    case ConditionOperator::NotEqual:
        return value != operand;
    case ConditionOperator::AllBits:
        return (value & operand) == operand;
    }
    return false;
}

// Looks at the length field first, so that an oversized string is refused before ReadString
// handles it, then goes back and reads the field whole. On failure text keeps its old value.
bool ReadLimitedString(DataFileStream& stream, std::int32_t limit, std::string& text) {
    std::int32_t start = stream.Position;
    std::int32_t length = stream.ReadInt32();
    if (stream.ReadPastEnd || length < 0 || length > limit) return FailRead(stream);
    stream.Position = start;
    std::string read = stream.ReadString();
    // The extra 1 is for the terminator: a limit of 10 admits at most 9 characters.
    if (stream.ReadPastEnd || read.size() + 1 > static_cast<std::size_t>(limit)) return FailRead(stream);
    text = std::move(read);
    return true;
}

// ---- Data-file readers ----

bool ReadMoveCommand(DataFileStream& stream, MoveCommand& command) {
    command.Code = stream.ReadByte();
    int argCount = stream.ReadByte();
    // Four bytes per argument must remain before the vector is sized.
    if (!stream.CheckCount(argCount, 4)) return false;
    command.Args.resize(static_cast<std::size_t>(argCount));
    for (auto& arg : command.Args) arg = stream.ReadInt32();
    int length = stream.ReadByte();
    if (!stream.Require(length)) return false;
    std::string_view bytes(reinterpret_cast<const char*>(stream.Buffer.data() + stream.Position),
                           static_cast<std::size_t>(length));
    // Moves on by the full stored length, even when the text ends earlier at a zero byte;
    // otherwise the next command would start at the wrong place.
    stream.Position += length;
    // Without a zero byte find gives npos and the whole block becomes the text.
    command.Text = std::string(bytes.substr(0, bytes.find('\0')));
    return !stream.ReadPastEnd;
}

bool ReadMoveRoute(DataFileStream& stream, PageMoveRoute& route) {
    // The settings lie in the file in the order of MoveRouteStoredOrder, which gives the index in
    // Settings for each stored byte.
    for (int index : MoveRouteStoredOrder) route.Settings[index] = stream.ReadByte();
    std::int32_t count = stream.ReadInt32();
    if (stream.ReadPastEnd) return false;
    if (count < 0 || count > MaxMoveRouteCommands) return false;
    // Checked against the smallest possible command, so a damaged count cannot cause a large
    // allocation.
    if (!stream.CheckCount(count, MinMoveCommandBytes)) return false;
    route.Commands.assign(static_cast<std::size_t>(count), MoveCommand{});
    for (auto& command : route.Commands) {
        if (!ReadMoveCommand(stream, command)) return false;
    }
    return true;
}

bool ReadEventCommand(DataFileStream& stream, EventCommand& command) {
    // The count is a signed byte: 128 to 255 come out negative and are refused, which leaves 127
    // as the most a command can hold.
    int intCount = static_cast<std::int8_t>(stream.ReadByte());
    if (intCount < 0 || !stream.CheckCount(intCount, 4)) return FailRead(stream);
    command.Ints.resize(static_cast<std::size_t>(intCount));
    for (auto& value : command.Ints) value = stream.ReadInt32();
    command.Indent = static_cast<std::int8_t>(stream.ReadByte());
    int textCount = static_cast<std::int8_t>(stream.ReadByte());
    if (textCount < 0 || !stream.CheckCount(textCount, MinStringBytes)) return FailRead(stream);
    command.Texts.resize(static_cast<std::size_t>(textCount));
    for (auto& text : command.Texts) text = stream.ReadString();
    // These fields are not stored in the file; whatever they held belonged to the command's former
    // contents.
    command.WideTexts.clear();
    command.JumpLines.clear();
    command.ResolvedPointers.clear();
    command.ResolvedGeneration = 0;
    int routeFlag = static_cast<std::int8_t>(stream.ReadByte());
    // As a signed byte, a flag of 128 or more is negative and means no route, just like 0.
    if (routeFlag >= 1) {
        command.Routes.assign(1, PageMoveRoute{});
        // A route that cannot be read leaves the rest of the file unreadable.
        if (!ReadMoveRoute(stream, command.Routes[0])) return FailRead(stream);
    }
    return !stream.ReadPastEnd;
}

bool ReadEventCommandList(DataFileStream& stream, std::int32_t count, std::vector<EventCommand>& commands) {
    // An empty list is refused here; ReadEventPage handles a count of 0 itself.
    if (count < 1 || !stream.CheckCount(count, MinEventCommandBytes)) return FailRead(stream);
    // Raised before the old commands are destroyed, and so also when the read fails later on.
    ++g_CommandListGeneration;
    commands.clear();
    commands.resize(static_cast<std::size_t>(count));
    for (auto& command : commands) {
        if (!ReadEventCommand(stream, command)) return false;
    }
    // Every list read from a file ends with the end command, whatever the last record stored.
    EventCommand& last = commands.back();
    // A record may store no integers at all, and the code goes into the first one.
    if (last.Ints.empty()) last.Ints.resize(1);
    // Only the code is replaced; the record's other integers and texts stay.
    last.Ints[0] = EventCommandEndCode;
    return true;
}

bool ReadEventPage(DataFileStream& stream, EventPageDef& page) {
    // The value of this leading byte is ignored; WriteEventPage puts 0 there.
    stream.Skip(1);
    page.GraphicTile = stream.ReadInt32();
    if (!ReadLimitedString(stream, MaxPageGraphicName, page.GraphicFile)) return false;
    page.Direction = stream.ReadByte();
    page.Pattern = stream.ReadByte();
    page.Opacity = stream.ReadByte();
    page.BlendMode = stream.ReadByte();
    PageConditionBlock& block = page.Conditions;
    block.Trigger = stream.ReadByte();
    for (auto& b : block.Bytes) b = stream.ReadByte();
    for (auto& v : block.Left) v = stream.ReadInt32();
    for (auto& v : block.Right) v = stream.ReadInt32();
    if (!ReadMoveRoute(stream, page.Route)) return FailRead(stream);
    std::int32_t count = stream.ReadInt32();
    if (stream.ReadPastEnd || count < 0) return FailRead(stream);
    // Keeps the count as stored, so it is 0 for an empty page although Commands then holds one
    // entry.
    page.CommandCount = count;
    if (count == 0) {
        // Nothing stored: the page runs only its end command.
        page.Commands.assign(1, EventCommand{});
        // Relies on a default EventCommand already having at least one integer.
        page.Commands[0].Ints[0] = EventCommandEndCode;
    } else if (!ReadEventCommandList(stream, count, page.Commands)) {
        return false;
    }
    std::int32_t byteCount = stream.ReadInt32();
    if (!stream.CheckCount(byteCount, 1)) return false;
    // The buffer grows but is never shortened: bytes past byteCount keep their earlier values.
    if (page.Bytes.size() < static_cast<std::size_t>(byteCount))
        page.Bytes.resize(static_cast<std::size_t>(byteCount));
    for (std::int32_t i = 0; i < byteCount; ++i) page.Bytes[static_cast<std::size_t>(i)] = stream.ReadByte();
    stream.Skip(1);
    return !stream.ReadPastEnd;
}

// ---- Save data ----

bool ReadMoveCommand(SaveDataStream& stream, MoveCommand& command) {
    std::uint8_t code = 0, argCount = 0, length = 0;
    if (!stream.ReadByte(code) || !stream.ReadByte(argCount)) return false;
    command.Code = code;
    // A byte count allows at most 255 arguments, so no check against the remaining data is needed
    // before sizing.
    command.Args.resize(argCount);
    for (auto& arg : command.Args) {
        if (!stream.ReadInt32(arg)) return false;
    }
    if (!stream.ReadByte(length)) return false;
    std::string bytes(length, '\0');
    if (!stream.ReadBlock(bytes.data(), length)) return false;
    command.Text = bytes.substr(0, bytes.find('\0'));
    return true;
}

bool ReadMoveRoute(SaveDataStream& stream, PageMoveRoute& route) {
    // All six bytes are read before any is stored, so data that ends early leaves the route's
    // settings untouched.
    std::uint8_t settings[6];
    for (auto& b : settings) {
        if (!stream.ReadByte(b)) return false;
    }
    for (int i = 0; i < 6; ++i) route.Settings[MoveRouteStoredOrder[i]] = settings[i];
    std::int32_t count = 0;
    if (!stream.ReadInt32(count)) return false;
    if (count < 0 || count > MaxMoveRouteCommands) return false;
    // Each command takes at least three bytes: a larger count cannot be in the data.
    if (static_cast<std::int64_t>(count) * MinMoveCommandBytes > stream.Size - stream.Position) {
        // Marks the data as having run out, unlike a count outside the permitted range, which only
        // returns false.
        stream.ReadPastEnd = true;
        return false;
    }
    route.Commands.assign(static_cast<std::size_t>(count), MoveCommand{});
    for (auto& command : route.Commands) {
        if (!ReadMoveCommand(stream, command)) return false;
    }
    return true;
}

// Picks one of the two global streams; both hold the same layout.
bool ReadMoveRoute(PageMoveRoute& route, bool fromSave) {
    return fromSave ? ReadMoveRoute(g_SaveDataStream, route) : ReadMoveRoute(g_DataFileStream, route);
}

bool ReadMoveCommand(MoveCommand& command, bool fromSave) {
    return fromSave ? ReadMoveCommand(g_SaveDataStream, command) : ReadMoveCommand(g_DataFileStream, command);
}

// Reports no failure: arguments and text beyond the limits are cut off. The counts written are
// those after cutting, so the reader stays in step.
void WriteMoveCommand(SaveDataStream& stream, const MoveCommand& command) {
    std::size_t argCount = std::min<std::size_t>(command.Args.size(), MaxMoveCommandArgs);
    std::string_view text = CutText(command.Text, MaxMoveCommandText);
    stream.WriteByte(command.Code);
    stream.WriteByte(static_cast<std::uint8_t>(argCount));
    for (std::size_t i = 0; i < argCount; ++i) stream.WriteInt32(command.Args[i]);
    // The length includes the terminator: "up" is stored as 3, 'u', 'p', 0. The text limit must
    // therefore stay at 254 or below to fit the byte.
    stream.WriteByte(static_cast<std::uint8_t>(text.size() + 1));
    stream.WriteBlock(text.data(), static_cast<std::int32_t>(text.size()));
    stream.WriteByte(0);
}

void WriteMoveRoute(SaveDataStream& stream, const PageMoveRoute& route) {
    // Cut to the same limit that ReadMoveRoute enforces, since a larger count would make the save
    // unreadable.
    std::size_t count = std::min<std::size_t>(route.Commands.size(), MaxMoveRouteCommands);
    for (int index : MoveRouteStoredOrder) stream.WriteByte(route.Settings[index]);
    stream.WriteInt32(static_cast<std::int32_t>(count));
    for (std::size_t i = 0; i < count; ++i) WriteMoveCommand(stream, route.Commands[i]);
}

void WriteMoveRoute(const PageMoveRoute& route) {
    WriteMoveRoute(g_SaveDataStream, route);
}
void WriteMoveCommand(const MoveCommand& command) {
    WriteMoveCommand(g_SaveDataStream, command);
}

// ---- Data-file writers ----

bool WriteMoveCommand(DataFileWriter& writer, const MoveCommand& command) {
    // Unlike the save writer, this refuses oversized commands instead of cutting them, and does so
    // before writing a byte.
    if (command.Args.size() > MaxMoveCommandArgs || command.Text.size() > MaxMoveCommandText) return false;
    writer.WriteByte(command.Code);
    writer.WriteByte(static_cast<std::uint8_t>(command.Args.size()));
    for (std::int32_t arg : command.Args) writer.WriteInt32(arg);
    writer.WriteByte(static_cast<std::uint8_t>(command.Text.size() + 1));
    writer.WriteBlock(command.Text.data(), command.Text.size());
    writer.WriteByte(0);
    return true;
}

bool WriteMoveRoute(DataFileWriter& writer, const PageMoveRoute& route) {
    if (route.Commands.size() > MaxMoveRouteCommands) return false;
    for (int index : MoveRouteStoredOrder) writer.WriteByte(route.Settings[index]);
    writer.WriteInt32(static_cast<std::int32_t>(route.Commands.size()));
    for (const auto& command : route.Commands) {
        // The count and earlier commands are already in the writer at this point, so after a false
        // result its bytes must be discarded.
        if (!WriteMoveCommand(writer, command)) return false;
    }
    return true;
}

// Writes first and checks afterwards, so the string is in the writer even when the result is
// false. The two tests match those of ReadLimitedString: the text with its terminator, and the
// stored length.
bool WriteLimitedString(DataFileWriter& writer, const std::string& text, std::int32_t limit) {
    std::size_t before = writer.Bytes.size();
    writer.WriteString(text);
    std::size_t stored = writer.Bytes.size() - before - 4; // length field excluded
    return text.size() + 1 <= static_cast<std::size_t>(limit) && stored <= static_cast<std::size_t>(limit);
}

bool WriteEventCommand(DataFileWriter& writer, const EventCommand& command) {
    if (command.Ints.size() > MaxEventCommandCount || command.Texts.size() > MaxEventCommandCount)
        return false;
    writer.WriteByte(static_cast<std::uint8_t>(command.Ints.size()));
    for (std::int32_t value : command.Ints) writer.WriteInt32(value);
    writer.WriteByte(static_cast<std::uint8_t>(command.Indent));
    writer.WriteByte(static_cast<std::uint8_t>(command.Texts.size()));
    for (const auto& text : command.Texts) writer.WriteString(text);
    writer.WriteByte(command.Routes.empty() ? 0 : 1);
    // Only the first route is stored, since the flag tells the reader of one at most.
    if (!command.Routes.empty()) return WriteMoveRoute(writer, command.Routes[0]);
    return true;
}

bool WriteEventPage(DataFileWriter& writer, const EventPageDef& page) {
    writer.WriteByte(0);
    writer.WriteInt32(page.GraphicTile);
    if (!WriteLimitedString(writer, page.GraphicFile, MaxPageGraphicName)) return false;
    writer.WriteByte(page.Direction);
    writer.WriteByte(page.Pattern);
    writer.WriteByte(page.Opacity);
    writer.WriteByte(page.BlendMode);
    const PageConditionBlock& block = page.Conditions;
    writer.WriteByte(block.Trigger);
    for (auto b : block.Bytes) writer.WriteByte(b);
    for (auto v : block.Left) writer.WriteInt32(v);
    for (auto v : block.Right) writer.WriteInt32(v);
    if (!WriteMoveRoute(writer, page.Route)) return false;
    // Counts the commands held, not CommandCount: a page read with none is written with 1, its end
    // command.
    writer.WriteInt32(static_cast<std::int32_t>(page.Commands.size()));
    for (const auto& command : page.Commands) {
        if (!WriteEventCommand(writer, command)) return false;
    }
    writer.WriteInt32(static_cast<std::int32_t>(page.Bytes.size()));
    writer.WriteBlock(page.Bytes.data(), page.Bytes.size());
    writer.WriteByte(0);
    return true;
}

// ---- Conditions ----

bool TestPageConditions(const PageConditionBlock& block, std::int32_t mapEventId,
                        const VariableIntReader& read) {
    for (int k = 0; k < 4; ++k) {
        // Conditions are taken in order, and the first with a clear low bit ends the test as
        // passed; those after it are not looked at.
        if ((block.Bytes[k] & 1) == 0) return true;
        // Left: every self-variable id names the event's own slot; right: only the relative form.
        std::int32_t left = RewriteSelfOperand(block.Left[k], 1000000, 1199999, mapEventId);
        // For event 12, 1000057 on the left becomes 1000127 but stays unchanged on the right,
        // while 1100057 becomes 1000127 on either side.
        std::int32_t right = RewriteSelfOperand(block.Right[k], 1100000, 1199999, mapEventId);
        std::int32_t value = read(left);
        std::int32_t operand = read(right);
        // The upper four bits hold the operator: a byte of 0x31 is in use with operator 3. One
        // failed comparison fails the page.
        if (!EvaluateConditionOperator(block.Bytes[k] >> 4, value, operand)) return false;
    }
    return true;
}
