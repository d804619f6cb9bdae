#pragma once

// Common events: the record, the list g_CommonEvents, "CommonEvent.dat" and the ".common"
// insert files, with the writers of the same layouts.

#include "data/DatWriteOptions.h"
#include "data/EventRecords.h"
#include "data/SparseList.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Low nibble of a common event's trigger byte.
enum class CommonEventTrigger : int {
    AutoStart = 1, // through the main runner when the condition holds
    ParallelIfCondition = 2,
    ParallelAlways = 3,
};

inline constexpr int CommonEventEditorTextCount = 11;
inline constexpr int CommonEventEditorByteCount = 10;
inline constexpr int CommonEventEditorTextListCount = 10;
inline constexpr int CommonEventEditorNumberListCount = 10;
inline constexpr int CommonEventEditorNumberCount = 5;
inline constexpr int CommonEventSelfNameCount = 100;

struct CommonEventData {
    std::int32_t Number = 0;
    std::string Name;
    std::u16string NameW;
    std::uint8_t Trigger = 0x20; // CommonEventTrigger low nibble, ConditionOperator high nibble
    std::int32_t ConditionVariable = 2000000;
    std::int32_t ConditionValue = 0;
    std::uint8_t TwoBytes[2] = {0, 0};
    std::vector<EventCommand> Commands{EventCommand{}};
    std::vector<std::uint8_t> ByteList{0};
    std::string Text;
    std::u16string TextW;
    // Editor data: kept and copied, not acted on. The lists of texts and lists, mostly empty, hold
    // only their entries that are not.
    SparseList<std::string> EditorTexts = SparseList<std::string>(CommonEventEditorTextCount);
    SparseList<std::u16string> EditorTextsW = SparseList<std::u16string>(CommonEventEditorTextCount);
    std::vector<std::uint8_t> EditorBytes = std::vector<std::uint8_t>(CommonEventEditorByteCount);
    SparseList<std::vector<std::string>> EditorTextLists =
        SparseList<std::vector<std::string>>(CommonEventEditorTextListCount);
    SparseList<std::vector<std::u16string>> EditorTextListsW =
        SparseList<std::vector<std::u16string>>(CommonEventEditorTextListCount);
    SparseList<std::vector<std::int32_t>> EditorNumberLists =
        SparseList<std::vector<std::int32_t>>(CommonEventEditorNumberListCount);
    std::vector<std::int32_t> EditorNumbers = std::vector<std::int32_t>(CommonEventEditorNumberCount);
    SparseList<std::string> SelfVariableNames = SparseList<std::string>(CommonEventSelfNameCount);
    SparseList<std::u16string> SelfVariableNamesW = SparseList<std::u16string>(CommonEventSelfNameCount);
    std::int32_t ExtraNumber = 0;
    std::string ExtraText1; // behind marker 3
    std::u16string ExtraText1W;
    std::int32_t ReturnSlot = -1; // self variable returned by a call, -1 none
    std::string ExtraText2;       // behind marker 4
    std::u16string ExtraText2W;
};

using CommonEventList = std::vector<CommonEventData>;

// The game's common events, indexed by number; a fresh list holds one default entry.
extern CommonEventList g_CommonEvents;

// Common event number by name; a later event of the same name replaces an earlier one.
extern std::map<std::string, std::int32_t> g_CommonEventNameIndex;

// Rebuilds g_CommonEventNameIndex from g_CommonEvents.
void RebuildCommonEventNameIndex();

void InitCommonEventList(CommonEventList& list);
// An empty list gets one default entry numbered 0.
void EnsureCommonEventSlot(CommonEventList& list);
void FreeCommonEventList(CommonEventList& list);

// Version bytes of "CommonEvent.dat" and its end bytes.
inline constexpr std::uint8_t CommonEventVersionBytes[] = {0x8F, 0x90, 0xC9};
inline constexpr std::uint8_t CommonEventEndBytes[] = {0x8F, 0x90};
// Markers of a ".common" file.
inline constexpr std::uint32_t CommonInsertMarkerCodePage = 0x030C386C;
inline constexpr std::uint32_t CommonInsertMarkerUtf8 = 0x030C386D;

// Limits of the record's texts (terminating zero and converted text included).
inline constexpr int CommonEventNameLimit = 512;
inline constexpr int CommonEventEditorTextLimit = 1024;
inline constexpr int CommonEventEditorListTextLimit = 512;
inline constexpr int CommonEventSelfNameLimit = 260;
inline constexpr int CommonEventLongTextLimit = 2048;

// Reads one record at the stream's position. False when a marker byte is 0, a count or
// length is impossible or a text exceeds its limit. An unknown marker shows the version message
// and ends the record as read.
bool ReadCommonEventRecord(DataFileStream& stream, CommonEventData& record);
bool ReadCommonEventRecord(CommonEventData& record); // from g_DataFileStream

// Reads "CommonEvent.dat" from path into list: 1 when read, 0 otherwise (after the message
// the file calls for).
int LoadCommonEventFileAt(const std::string& path, CommonEventList& list);
// The same over a whole file already in memory (path names it in messages), and over the file in stream.
int ParseCommonEventFile(std::vector<std::uint8_t> bytes, const std::string& path, CommonEventList& list);
int ReadCommonEventFileBody(DataFileStream& stream, const std::string& path, CommonEventList& list);
// g_DataFolder + name into g_CommonEvents.
int LoadCommonEventFile(const std::string& name);

// Reads a ".common" file into list from firstIndex on: the number of records in the file, or -1
// when it cannot be opened, its marker is wrong or its count cannot be in it.
int LoadCommonEventInsertFile(const std::string& path, std::int32_t firstIndex, CommonEventList& list);
int LoadCommonEventInsertFile(const std::string& path, std::int32_t firstIndex); // into g_CommonEvents
int ParseCommonInsertFile(std::vector<std::uint8_t> bytes, std::int32_t firstIndex, CommonEventList& list);
int ReadCommonInsertFileBody(DataFileStream& stream, std::int32_t firstIndex, CommonEventList& list);

// True when the common event's start condition holds.
bool TestCommonEventCondition(const CommonEventData& event, const VariableIntReader& read);

// ---- Writers ----
// lastMarker: how far the record goes: 1 ends at marker 1 (0x8E), 2 at marker 2 (0x8F),
// 3 at marker 3 (0x90), 4 at marker 4 (0x91), 5 the newest form (0x90, 0x90, 0x91, 0x92, 0x92).
bool WriteCommonEventRecord(DataFileWriter& writer, const CommonEventData& record, int lastMarker = 5);

struct CommonEventFileOptions {
    std::uint8_t VersionByte = 0x90;
    std::uint8_t EndByte = 0x90;
    int LastMarker = 5;
};

// The records of a file written one at a time: record i of the file (0 to count - 1), asked for in
// order; the record it gives is written before the next is asked for, so that a caller that makes
// each record anew never holds the whole list.
using CommonEventSource = std::function<const CommonEventData&(std::size_t index)>;

// "CommonEvent.dat" with its header; false when a record cannot be stored.
bool BuildCommonEventFile(const CommonEventList& list, const DatWriteOptions& options,
                          const CommonEventFileOptions& fileOptions, std::vector<std::uint8_t>& file);
bool BuildCommonEventFile(std::size_t count, const CommonEventSource& record, const DatWriteOptions& options,
                          const CommonEventFileOptions& fileOptions, std::vector<std::uint8_t>& file);
// A ".common" file (no header).
bool BuildCommonInsertFile(const CommonEventList& list, bool utf8, std::vector<std::uint8_t>& file);
bool BuildCommonInsertFile(std::size_t count, const CommonEventSource& record, bool utf8,
                           std::vector<std::uint8_t>& file);
