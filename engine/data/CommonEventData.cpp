/*
 * Decodes and encodes common events in two containers: the game's whole data file, and an insert
 * file whose records go into an existing list from a given index. Both share one record reader and
 * one record writer, which have to change together. A record is a fixed part followed by optional
 * parts, and a marker byte after each part tells whether another follows. The loaders use the one
 * shared data stream and release it when they finish, so they must not run while another reader is
 * using it. None of them refreshes the name index, so that is rebuilt separately once the names
 * are in place.
 */
#include "data/CommonEventData.h"

#include "data/DataMessageBox.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"

#include "platform/win32/Win32.h"

#include <limits>
#include <type_traits>

// Starts with one record, so slot 0 exists before a file is loaded.
CommonEventList g_CommonEvents(1);

namespace {

// Smallest stored record: start byte up to marker 1 with one empty command and no bytes.
constexpr int MinCommonEventRecordBytes = 33;
// The "Error" box of a damaged file is system-modal.
constexpr std::uint32_t DataBoxSystemModal = 0x1000;

// Only informs the player; the callers decide on their own whether the record goes on or ends.
void ShowVersionMessage() {
    ShowDataMessage(
        u"コモンイベントファイルの読み込みに失敗しました。\r\nデータのバージョンが違う可能性があります、"
        u"最新ツールでロードしてください。",
        u"読み込み失敗", Win32::MB_OK);
}

// n strings of at most limit bytes into list, grown to n entries when shorter.
template <class List, class WideList>
bool ReadTextList(DataFileStream& stream, List& list, WideList& wide, std::int32_t limit) {
    std::int32_t count = stream.ReadInt32();
    // A stored text takes at least the 4 bytes of its length, which bounds a damaged count before
    // the list is resized.
    if (stream.ReadPastEnd || !stream.CheckCount(count, 4)) return FailRead(stream);
    // The list never shrinks: with 10 entries present and 3 stored, entries 0 to 2 are replaced
    // and 3 to 9 keep their values. The wide list is only brought to a matching size; no text is
    // put into it here.
    if (list.size() < static_cast<std::size_t>(count)) list.resize(static_cast<std::size_t>(count));
    if (wide.size() < list.size()) wide.resize(list.size());
    for (std::int32_t i = 0; i < count; ++i) {
        // A SparseList gets its entries through Set from a local text, while a plain vector's
        // entry is read in place.
        if constexpr (std::is_same_v<List, SparseList<std::string>>) {
            std::string text;
            if (!ReadLimitedString(stream, limit, text)) return false;
            list.Set(static_cast<std::size_t>(i), std::move(text));
        } else if (!ReadLimitedString(stream, limit, list[static_cast<std::size_t>(i)])) {
            return false;
        }
    }
    return true;
}

bool ReadNumberList(DataFileStream& stream, std::vector<std::int32_t>& list) {
    std::int32_t count = stream.ReadInt32();
    if (stream.ReadPastEnd || !stream.CheckCount(count, 4)) return FailRead(stream);
    if (list.size() < static_cast<std::size_t>(count)) list.resize(static_cast<std::size_t>(count));
    // No check is needed in the loop: count entries of exactly 4 bytes were found to fit above.
    for (std::int32_t i = 0; i < count; ++i) list[static_cast<std::size_t>(i)] = stream.ReadInt32();
    return true;
}

// Gives the lists their default sizes with empty contents. Since the readers only grow most of
// them, a record that is read a second time would otherwise keep old entries behind the stored
// ones.
void ResetEditorLists(CommonEventData& record) {
    record.EditorTexts.assign(CommonEventEditorTextCount);
    record.EditorTextsW.assign(CommonEventEditorTextCount);
    record.EditorBytes.assign(CommonEventEditorByteCount, 0);
    record.EditorTextLists.assign(CommonEventEditorTextListCount);
    record.EditorTextListsW.assign(CommonEventEditorTextListCount);
    record.EditorNumberLists.assign(CommonEventEditorNumberListCount);
    record.EditorNumbers.assign(CommonEventEditorNumberCount, 0);
}

bool ReadEditorPart(DataFileStream& stream, CommonEventData& record) {
    if (!ReadTextList(stream, record.EditorTexts, record.EditorTextsW, CommonEventEditorTextLimit))
        return false;
    std::int32_t byteCount = stream.ReadInt32();
    if (stream.ReadPastEnd || !stream.CheckCount(byteCount, 1)) return FailRead(stream);
    // Takes exactly the stored count, even one below the default, while the other editor lists
    // keep at least their default size.
    record.EditorBytes.assign(static_cast<std::size_t>(byteCount), 0);
    for (auto& b : record.EditorBytes) b = stream.ReadByte();
    std::int32_t listCount = stream.ReadInt32();
    // Each inner list begins with its own 4-byte count, so 4 is the least an entry can take.
    if (stream.ReadPastEnd || !stream.CheckCount(listCount, 4)) return FailRead(stream);
    if (record.EditorTextLists.size() < static_cast<std::size_t>(listCount)) {
        record.EditorTextLists.resize(static_cast<std::size_t>(listCount));
    }
    // Both lists need the same size, as the loop below uses one index for the two.
    record.EditorTextListsW.resize(record.EditorTextLists.size());
    for (std::int32_t i = 0; i < listCount; ++i) {
        auto index = static_cast<std::size_t>(i);
        // The entry is copied, filled and set back, so texts beyond the stored count survive. It
        // is set back even after a failed read, which keeps the texts that were read until then.
        std::vector<std::string> texts = record.EditorTextLists[index];
        std::vector<std::u16string> wide = record.EditorTextListsW[index];
        const bool read = ReadTextList(stream, texts, wide, CommonEventEditorListTextLimit);
        record.EditorTextLists.Set(index, std::move(texts));
        record.EditorTextListsW.Set(index, std::move(wide));
        if (!read) return false;
    }
    listCount = stream.ReadInt32();
    if (stream.ReadPastEnd || !stream.CheckCount(listCount, 4)) return FailRead(stream);
    if (record.EditorNumberLists.size() < static_cast<std::size_t>(listCount)) {
        record.EditorNumberLists.resize(static_cast<std::size_t>(listCount));
    }
    for (std::int32_t i = 0; i < listCount; ++i) {
        auto index = static_cast<std::size_t>(i);
        std::vector<std::int32_t> numbers = record.EditorNumberLists[index];
        const bool read = ReadNumberList(stream, numbers);
        record.EditorNumberLists.Set(index, std::move(numbers));
        if (!read) return false;
    }
    return ReadNumberList(stream, record.EditorNumbers);
}

// The outcome of a marker byte: fail, end the record, or go on with the next part.
enum class MarkerStep { Fail, End, Continue };

// The same byte means different things at different places, so each caller names its own pair. In
// a record that ends after the names the markers are 0x90, 0x90, 0x90: the first two go on and the
// third ends it. A zero or the end of the data is damage; an unknown marker shows the message and
// ends the record as a good one.
MarkerStep TakeMarker(DataFileStream& stream, std::uint8_t endMarker, std::uint8_t continueMarker) {
    std::uint8_t marker = stream.ReadByte();
    if (stream.ReadPastEnd || marker == 0) return MarkerStep::Fail;
    if (marker == endMarker) return MarkerStep::End;
    if (marker == continueMarker) return MarkerStep::Continue;
    ShowVersionMessage();
    return MarkerStep::End;
}

} // namespace

void InitCommonEventList(CommonEventList& list) {
    list.assign(1, CommonEventData{});
}

// Does nothing to a list that already has records, whereas InitCommonEventList replaces the whole
// content.
void EnsureCommonEventSlot(CommonEventList& list) {
    if (list.empty()) {
        list.emplace_back();
        list[0].Number = 0;
    }
}

// Slot 0 is gone afterwards, so EnsureCommonEventSlot or InitCommonEventList has to run before it
// is used again.
void FreeCommonEventList(CommonEventList& list) {
    list.clear();
    list.shrink_to_fit();
}

// True for a record that ends at one of its markers, false for a damaged one, which keeps the
// fields read so far. The stream's Utf8Flag must already be set, since the texts are converted
// while they are read.
bool ReadCommonEventRecord(DataFileStream& stream, CommonEventData& record) {
    ResetEditorLists(record);
    std::uint8_t start = stream.ReadByte();
    if (stream.ReadPastEnd || start == 0) return false;
    // These fields are not checked one by one: past the end each gives 0 and ReadPastEnd stays set
    // for the tests further down.
    record.Number = stream.ReadInt32();
    record.Trigger = stream.ReadByte();
    record.ConditionVariable = stream.ReadInt32();
    record.ConditionValue = stream.ReadInt32();
    record.TwoBytes[0] = stream.ReadByte();
    record.TwoBytes[1] = stream.ReadByte();
    if (!ReadLimitedString(stream, CommonEventNameLimit, record.Name)) return false;

    std::int32_t commandCount = stream.ReadInt32();
    if (stream.ReadPastEnd || !ReadEventCommandList(stream, commandCount, record.Commands)) return false;

    std::int32_t byteCount = stream.ReadInt32();
    if (stream.ReadPastEnd || !stream.CheckCount(byteCount, 1)) return false;
    if (record.ByteList.size() < static_cast<std::size_t>(byteCount)) {
        record.ByteList.resize(static_cast<std::size_t>(byteCount));
    }
    for (std::int32_t i = 0; i < byteCount; ++i)
        record.ByteList[static_cast<std::size_t>(i)] = stream.ReadByte();
    // The text is stored only when there is at least one byte, so the same condition must hold in
    // the writer; otherwise the marker would be taken for part of a text.
    if (byteCount >= 1 && !ReadLimitedString(stream, CommonEventNameLimit, record.Text)) return false;

    // Marker 1: 0x8E ends; 0x8F and 0x90 go on; an unknown marker goes on as 0x8F after the message.
    std::uint8_t marker = stream.ReadByte();
    if (stream.ReadPastEnd || marker == 0) return false;
    if (marker == 0x8E) return true;
    if (marker != 0x8F && marker != 0x90) ShowVersionMessage();
    if (!ReadEditorPart(stream, record)) return false;

    MarkerStep step = TakeMarker(stream, 0x8F, 0x90);
    // End is a complete, shorter record and counts as success; only Fail is passed on as damage.
    if (step != MarkerStep::Continue) return step == MarkerStep::End;
    record.ExtraNumber = stream.ReadInt32();
    // No count is stored for these names. The file always holds CommonEventSelfNameCount of them
    // here, so changing that constant changes the file format.
    record.SelfVariableNames.resize(CommonEventSelfNameCount);
    record.SelfVariableNamesW.resize(CommonEventSelfNameCount);
    for (std::size_t i = 0; i < static_cast<std::size_t>(CommonEventSelfNameCount); ++i) {
        std::string name;
        if (!ReadLimitedString(stream, CommonEventSelfNameLimit, name)) return false;
        record.SelfVariableNames.Set(i, std::move(name));
    }

    step = TakeMarker(stream, 0x90, 0x91);
    if (step != MarkerStep::Continue) return step == MarkerStep::End;
    if (!ReadLimitedString(stream, CommonEventLongTextLimit, record.ExtraText1)) return false;

    step = TakeMarker(stream, 0x91, 0x92);
    if (step != MarkerStep::Continue) return step == MarkerStep::End;
    if (!ReadLimitedString(stream, CommonEventLongTextLimit, record.ExtraText2)) return false;
    record.ReturnSlot = stream.ReadInt32();

    marker = stream.ReadByte();
    if (stream.ReadPastEnd) return false;
    // All parts have been read by now, so a wrong last marker, even 0, brings the message but does
    // not fail the record.
    if (marker != 0x92) ShowVersionMessage();
    return true;
}

// Continues at the shared stream's current position, so a file must already be open there.
bool ReadCommonEventRecord(CommonEventData& record) {
    return ReadCommonEventRecord(g_DataFileStream, record);
}

namespace {

void RenumberByIndex(CommonEventList& list) {
    for (std::size_t i = 0; i < list.size(); ++i) list[i].Number = static_cast<std::int32_t>(i);
}

// Returns the loaders' failure value, so a caller can release, report and leave in a single return
// statement.
int ReportDamagedCommonEventFile(DataFileStream& stream, const std::string& path) {
    stream.Release();
    ShowDataMessageRawCaption(u"コモンイベントファイル \"%s\"が破損しています。", u"Error",
                              Win32::MB_OK | DataBoxSystemModal, {path});
    return 0;
}

bool IsOneOf(std::uint8_t value, std::initializer_list<std::uint8_t> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

} // namespace

// Gives 1 when read and 0 when not, with different messages for a file that cannot be opened and
// one that is damaged.
int LoadCommonEventFileAt(const std::string& path, CommonEventList& list) {
    DataFileStream& stream = g_DataFileStream;
    if (stream.Open(path) != 0) {
        stream.Release();
        ShowDataMessage(u"コモンイベントデータの読み込みに失敗しました", u"読み込みエラー", Win32::MB_OK, {},
                        UnreadableFileNote(path));
        return 0;
    }
    return ReadCommonEventFileBody(stream, path, list);
}

// The path is not opened here; it is passed on for the messages about the file.
int ParseCommonEventFile(std::vector<std::uint8_t> bytes, const std::string& path, CommonEventList& list) {
    g_DataFileStream.Attach(std::move(bytes));
    return ReadCommonEventFileBody(g_DataFileStream, path, list);
}

// After a failure the list may already be resized and partly filled, so its old content cannot be
// relied on.
int ReadCommonEventFileBody(DataFileStream& stream, const std::string& path, CommonEventList& list) {
    DatFileHeader header;
    if (OpenDatBody(stream, DatFileKind::CommonEvent, header) != 0)
        return ReportDamagedCommonEventFile(stream, path);

    // A wrong version or end byte (another file in its place) is reported as a damaged file: the
    // game cannot run without its common events, and the player must learn why it ends.
    std::uint8_t version = stream.ReadByte();
    if (stream.ReadPastEnd || !IsOneOf(version, {0x8F, 0x90, 0xC9}))
        return ReportDamagedCommonEventFile(stream, path);
    std::int32_t count = stream.ReadInt32();
    // With 1000 bytes left, 1000 / 33 = 30, so a count of 31 is reported as damage before any
    // memory is taken for the records.
    if (stream.ReadPastEnd || !stream.CheckCount(count, MinCommonEventRecordBytes)) {
        return ReportDamagedCommonEventFile(stream, path);
    }
    list.resize(static_cast<std::size_t>(count));
    // Numbered before reading, so the records behind a damaged one also carry their index.
    RenumberByIndex(list);
    for (std::int32_t i = 0; i < count; ++i) {
        CommonEventData& record = list[static_cast<std::size_t>(i)];
        if (!ReadCommonEventRecord(stream, record)) return ReportDamagedCommonEventFile(stream, path);
        // The position in the list decides the number, whatever number the record stored.
        record.Number = i;
    }
    // A length misread in some record would leave the position elsewhere, so this byte also
    // confirms that the records were read in step. 0xC9 is accepted as a version but not here.
    std::uint8_t endByte = stream.ReadByte();
    if (stream.ReadPastEnd || !IsOneOf(endByte, {0x8F, 0x90}))
        return ReportDamagedCommonEventFile(stream, path);
    // Runs while the stream still holds the file, so it must come before Release. Its result is
    // not used and the load still gives 1.
    VerifyDatChecksum(stream, header, path);
    stream.Release();
    return 1;
}

int LoadCommonEventFile(const std::string& name) {
    // The two are joined without a separator, so g_DataFolder has to end with its own.
    return LoadCommonEventFileAt(g_DataFolder + name, g_CommonEvents);
}

int LoadCommonEventInsertFile(const std::string& path, std::int32_t firstIndex, CommonEventList& list) {
    DataFileStream& stream = g_DataFileStream;
    // Unlike the load of the whole data file, a failure here shows no message and gives -1.
    if (stream.Open(path) != 0) {
        stream.Release();
        return -1;
    }
    return ReadCommonInsertFileBody(stream, firstIndex, list);
}

int ParseCommonInsertFile(std::vector<std::uint8_t> bytes, std::int32_t firstIndex, CommonEventList& list) {
    g_DataFileStream.Attach(std::move(bytes));
    return ReadCommonInsertFileBody(g_DataFileStream, firstIndex, list);
}

// This file has no wrapper around its body: it starts directly with an int32 that also tells the
// text encoding. When -1 is returned, the list has not been touched.
int ReadCommonInsertFileBody(DataFileStream& stream, std::int32_t firstIndex, CommonEventList& list) {
    if (firstIndex < 0) {
        stream.Release();
        return -1;
    }
    auto marker = static_cast<std::uint32_t>(stream.ReadInt32());
    std::int32_t count = stream.ReadInt32();
    // The sum is made in 64 bits, so that firstIndex + i below cannot overflow its 32 bits.
    if (stream.ReadPastEnd || (marker != CommonInsertMarkerCodePage && marker != CommonInsertMarkerUtf8) ||
        !stream.CheckCount(count, MinCommonEventRecordBytes) ||
        static_cast<std::int64_t>(firstIndex) + count > std::numeric_limits<std::int32_t>::max()) {
        stream.Release();
        return -1;
    }
    // Must be set before the first record, whose name is converted as soon as it is read.
    stream.Utf8Flag = marker == CommonInsertMarkerUtf8 ? 1 : 0;
    // With 10 records in the list, firstIndex 8 and a count of 5, the list grows to 13: records 8
    // and 9 are overwritten and 10 to 12 are new. A list that is already long enough keeps its
    // size.
    std::size_t needed = static_cast<std::size_t>(firstIndex) + static_cast<std::size_t>(count);
    if (list.size() < needed) list.resize(needed);
    RenumberByIndex(list);
    for (std::int32_t i = 0; i < count; ++i) {
        CommonEventData& record = list[static_cast<std::size_t>(firstIndex + i)];
        bool read = ReadCommonEventRecord(stream, record);
        // Set before the damage test, so a partly read record also ends up with its own index as
        // number.
        record.Number = firstIndex + i;
        // Behind a damaged record nothing more can be found.
        if (!read) break;
    }
    stream.Release();
    // This is the stored count, also when a damaged record ended the loop early.
    return count;
}

int LoadCommonEventInsertFile(const std::string& path, std::int32_t firstIndex) {
    return LoadCommonEventInsertFile(path, firstIndex, g_CommonEvents);
}

// The upper four bits of Trigger choose the comparison: 0x21 gives operator 2. The lower four bits
// play no part here.
bool TestCommonEventCondition(const CommonEventData& event, const VariableIntReader& read) {
    std::int32_t variable = event.ConditionVariable;
    // Variables 1600000 to 1699999 stand for the event's own ones, and the last two digits choose
    // among 100. For event 12, 1600007 becomes 15000000 + 1200 + 7 = 15001207. This relies on
    // Number being the event's index, as the loaders set it.
    if (variable >= 1600000 && variable <= 1699999) variable = 15000000 + 100 * event.Number + variable % 100;
    return EvaluateConditionOperator(event.Trigger >> 4, read(variable), event.ConditionValue);
}

// ---- Writers ----

namespace {

// A text that cannot be stored stops the writing after the count and earlier texts have gone out,
// so the writer's bytes are useless after false.
template <class List> bool WriteTextList(DataFileWriter& writer, const List& list, std::int32_t limit) {
    writer.WriteInt32(static_cast<std::int32_t>(list.size()));
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!WriteLimitedString(writer, list[i], limit)) return false;
    }
    return true;
}

void WriteNumberList(DataFileWriter& writer, const std::vector<std::int32_t>& list) {
    writer.WriteInt32(static_cast<std::int32_t>(list.size()));
    for (std::int32_t value : list) writer.WriteInt32(value);
}

} // namespace

// Writes the fields in the order ReadCommonEventRecord takes them. lastMarker chooses how many
// parts follow: 1 or less none, 2 the editor lists, 3 also the names, 4 also the first long text,
// anything higher all of them. After false the writer holds part of a record.
bool WriteCommonEventRecord(DataFileWriter& writer, const CommonEventData& record, int lastMarker) {
    // The reader's smallest record size counts one command, so a record without commands is not
    // written.
    if (record.Commands.empty()) return false;
    // The start byte must not be zero, because the reader takes zero for damage.
    writer.WriteByte(1);
    writer.WriteInt32(record.Number);
    writer.WriteByte(record.Trigger);
    writer.WriteInt32(record.ConditionVariable);
    writer.WriteInt32(record.ConditionValue);
    writer.WriteByte(record.TwoBytes[0]);
    writer.WriteByte(record.TwoBytes[1]);
    if (!WriteLimitedString(writer, record.Name, CommonEventNameLimit)) return false;
    writer.WriteInt32(static_cast<std::int32_t>(record.Commands.size()));
    for (const auto& command : record.Commands) {
        if (!WriteEventCommand(writer, command)) return false;
    }
    writer.WriteInt32(static_cast<std::int32_t>(record.ByteList.size()));
    writer.WriteBlock(record.ByteList.data(), record.ByteList.size());
    if (!record.ByteList.empty() && !WriteLimitedString(writer, record.Text, CommonEventNameLimit))
        return false;

    // 0x8E ends the record at this place only; after the later parts the ending bytes are 0x8F,
    // 0x90 and 0x91, matching the pairs the reader gives to TakeMarker.
    if (lastMarker <= 1) {
        writer.WriteByte(0x8E);
        return true;
    }
    writer.WriteByte(0x90);
    if (!WriteTextList(writer, record.EditorTexts, CommonEventEditorTextLimit)) return false;
    writer.WriteInt32(static_cast<std::int32_t>(record.EditorBytes.size()));
    writer.WriteBlock(record.EditorBytes.data(), record.EditorBytes.size());
    writer.WriteInt32(static_cast<std::int32_t>(record.EditorTextLists.size()));
    for (std::size_t i = 0; i < record.EditorTextLists.size(); ++i) {
        if (!WriteTextList(writer, record.EditorTextLists[i], CommonEventEditorListTextLimit)) return false;
    }
    writer.WriteInt32(static_cast<std::int32_t>(record.EditorNumberLists.size()));
    for (std::size_t i = 0; i < record.EditorNumberLists.size(); ++i)
        WriteNumberList(writer, record.EditorNumberLists[i]);
    WriteNumberList(writer, record.EditorNumbers);
    if (lastMarker == 2) {
        writer.WriteByte(0x8F);
        return true;
    }
    writer.WriteByte(0x90);
    writer.WriteInt32(record.ExtraNumber);
    // Written without a count, as the reader expects exactly this many names.
    for (std::size_t i = 0; i < static_cast<std::size_t>(CommonEventSelfNameCount); ++i) {
        if (!WriteLimitedString(writer, record.SelfVariableNames[i], CommonEventSelfNameLimit)) return false;
    }
    if (lastMarker == 3) {
        writer.WriteByte(0x90);
        return true;
    }
    writer.WriteByte(0x91);
    if (!WriteLimitedString(writer, record.ExtraText1, CommonEventLongTextLimit)) return false;
    if (lastMarker == 4) {
        // The same byte as the one before ExtraText1, but here it ends the record, because the
        // reader now waits for 0x91 or 0x92.
        writer.WriteByte(0x91);
        return true;
    }
    writer.WriteByte(0x92);
    if (!WriteLimitedString(writer, record.ExtraText2, CommonEventLongTextLimit)) return false;
    writer.WriteInt32(record.ReturnSlot);
    writer.WriteByte(0x92);
    return true;
}

bool BuildCommonEventFile(const CommonEventList& list, const DatWriteOptions& options,
                          const CommonEventFileOptions& fileOptions, std::vector<std::uint8_t>& file) {
    return BuildCommonEventFile(
        list.size(), [&list](std::size_t index) -> const CommonEventData& { return list[index]; }, options,
        fileOptions, file);
}

// The records come from a callback by index, so they need not lie in one list. The file is
// assigned only on success; after false it still holds its former content.
bool BuildCommonEventFile(std::size_t count, const CommonEventSource& record, const DatWriteOptions& options,
                          const CommonEventFileOptions& fileOptions, std::vector<std::uint8_t>& file) {
    if (count > static_cast<std::size_t>(INT32_MAX)) return false;
    DataFileWriter writer;
    // The same options go to WrapDatBody below, so the texts and the wrapping follow one choice of
    // encoding.
    writer.Utf8Flag = options.Utf8 ? 1 : 0;
    writer.WriteByte(fileOptions.VersionByte);
    writer.WriteInt32(static_cast<std::int32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        if (!WriteCommonEventRecord(writer, record(i), fileOptions.LastMarker)) return false;
    }
    // ReadCommonEventFileBody accepts only 0x8F or 0x90 at this place.
    writer.WriteByte(fileOptions.EndByte);
    file = WrapDatBody(DatFileKind::CommonEvent, options, std::move(writer.Bytes));
    return true;
}

bool BuildCommonInsertFile(const CommonEventList& list, bool utf8, std::vector<std::uint8_t>& file) {
    return BuildCommonInsertFile(
        list.size(), [&list](std::size_t index) -> const CommonEventData& { return list[index]; }, utf8,
        file);
}

bool BuildCommonInsertFile(std::size_t count, const CommonEventSource& record, bool utf8,
                           std::vector<std::uint8_t>& file) {
    if (count > static_cast<std::size_t>(INT32_MAX)) return false;
    DataFileWriter writer;
    writer.Utf8Flag = utf8 ? 1 : 0;
    // Has to agree with Utf8Flag above, because the reader decides from this marker alone how to
    // decode the texts.
    writer.WriteInt32(static_cast<std::int32_t>(utf8 ? CommonInsertMarkerUtf8 : CommonInsertMarkerCodePage));
    writer.WriteInt32(static_cast<std::int32_t>(count));
    for (std::size_t i = 0; i < count; ++i) {
        // Written with the default last marker, as an insert file has no option for shorter
        // records.
        if (!WriteCommonEventRecord(writer, record(i))) return false;
    }
    file = std::move(writer.Bytes);
    return true;
}

std::map<std::string, std::int32_t> g_CommonEventNameIndex;

// Has to run again whenever records are loaded, renamed or moved, since the map stores plain
// indexes.
void RebuildCommonEventNameIndex() {
    g_CommonEventNameIndex.clear();
    for (std::size_t number = 0; number < g_CommonEvents.size(); ++number) {
        const std::string& name = g_CommonEvents[number].Name;
        // Unnamed events are left out. Of several events with one name the last wins: if 3 and 7
        // share a name, it leads to 7.
        if (!name.empty()) g_CommonEventNameIndex[name] = static_cast<std::int32_t>(number);
    }
}
