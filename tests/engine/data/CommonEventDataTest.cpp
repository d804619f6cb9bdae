/*
 * Checks that common events survive being written and read, in the main file and in insert files,
 * and how damaged or older files are treated. SampleEvent fills a record, BuildCommonEventFile or
 * BuildCommonInsertFile turns records into bytes, and a load or parse function reads them into a
 * list that is then compared. A main file decides the size of the list and numbers its events by
 * place, while an insert file puts its events at a given place and may only grow the list.
 * Messages to the player collect in g_ShownBoxes, which tests inspect and clear between cases.
 */
#include "data/CommonEventData.h"

#include "DataRecordTestSupport.h"

#include <algorithm>

using namespace DataRecordTest;

namespace {

// The variant changes only the name and the condition value, enough to tell two samples apart.
// Number 17 is not a place where a test loads an event, so a correct number after loading comes
// from the loader.
CommonEventData SampleEvent(int variant) {
    CommonEventData event;
    event.Number = 17;
    event.Name = std::string(kJapaneseName) + std::to_string(variant);
    event.Trigger = 0x21;
    event.ConditionVariable = 2000003;
    event.ConditionValue = -variant;
    event.TwoBytes[0] = 1;
    event.TwoBytes[1] = 2;
    event.Commands.resize(3);
    event.Commands[0].Ints = {101, 0};
    event.Commands[0].Texts = {kJapaneseText};
    event.Commands[1].Ints = {201};
    event.Commands[1].Indent = 1;
    event.Commands[1].Routes.resize(1);
    event.Commands[2].Ints = {0};
    event.ByteList = {5, 6};
    event.Text = "メモ";
    // One entry more than the 11 that a record without this list loads with, so entry 11 exists
    // after reading only if it was stored.
    event.EditorTexts.resize(12);
    event.EditorTexts.Set(11, "追加");
    // Three bytes, where a record without them loads ten, so the size alone shows which happened.
    event.EditorBytes = {1, 2, 3};
    event.EditorTextLists.Set(2, {"一", "二"});
    event.EditorNumberLists.Set(9, {1, -1});
    event.EditorNumbers = {1, 2, 3, 4, 5, 6};
    event.ExtraNumber = 44;
    event.SelfVariableNames.Set(0, "セルフ0");
    event.SelfVariableNames.Set(99, "セルフ99");
    event.ExtraText1 = "説明文";
    event.ExtraText2 = "戻り値";
    event.ReturnSlot = 3;
    return event;
}

// Several expected values, such as 2, 1, 44 and 3, are SampleEvent's fixed ones written out again,
// so the two functions must be changed together.
void ExpectSameEvent(const CommonEventData& read, const CommonEventData& written, int number) {
    EXPECT_EQ(read.Number, number);
    EXPECT_EQ(read.Name, written.Name);
    EXPECT_EQ(read.Trigger, written.Trigger);
    EXPECT_EQ(read.ConditionVariable, written.ConditionVariable);
    EXPECT_EQ(read.ConditionValue, written.ConditionValue);
    EXPECT_EQ(read.TwoBytes[1], 2);
    // Guards the indexing below. A failed ASSERT leaves only this helper; the calling test goes
    // on.
    ASSERT_EQ(read.Commands.size(), written.Commands.size());
    EXPECT_EQ(read.Commands[0].Texts, written.Commands[0].Texts);
    EXPECT_EQ(read.Commands[1].Indent, 1);
    EXPECT_EQ(read.Commands[1].Routes.size(), 1u);
    EXPECT_EQ(read.Commands.back().Code(), EventCommandEndCode);
    EXPECT_EQ(read.ByteList, written.ByteList);
    EXPECT_EQ(read.Text, written.Text);
    EXPECT_EQ(read.EditorTexts, written.EditorTexts);
    EXPECT_EQ(read.EditorBytes, written.EditorBytes);
    EXPECT_EQ(read.EditorTextLists, written.EditorTextLists);
    EXPECT_EQ(read.EditorNumberLists, written.EditorNumberLists);
    EXPECT_EQ(read.EditorNumbers, written.EditorNumbers);
    EXPECT_EQ(read.ExtraNumber, 44);
    EXPECT_EQ(read.SelfVariableNames, written.SelfVariableNames);
    EXPECT_EQ(read.ExtraText1, written.ExtraText1);
    EXPECT_EQ(read.ExtraText2, written.ExtraText2);
    EXPECT_EQ(read.ReturnSlot, 3);
}

// Needs EXPECT, as ASSERT cannot be used in a function that returns a value; after a failed build
// the caller still gets the bytes as they are.
std::vector<std::uint8_t> PlainFile(const CommonEventList& list, CommonEventFileOptions fileOptions = {}) {
    DatWriteOptions options;
    std::vector<std::uint8_t> file;
    EXPECT_TRUE(BuildCommonEventFile(list, options, fileOptions, file));
    return file;
}

} // namespace

class CommonEventFileForms : public DataFileTest, public testing::WithParamInterface<FormCase> {};

TEST_P(CommonEventFileForms, RoundTrip) {
    CommonEventList written = {SampleEvent(0), SampleEvent(1)};
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(BuildCommonEventFile(written, OptionsFor(GetParam()), {}, file));
    std::string path = Put("CommonEvent.dat", file);
    // Starts longer than the file's two events, so loading must also shrink it.
    CommonEventList list(5);
    ASSERT_EQ(LoadCommonEventFileAt(path, list), 1);
    ASSERT_EQ(list.size(), 2u);
    ExpectSameEvent(list[0], written[0], 0);
    ExpectSameEvent(list[1], written[1], 1);
    EXPECT_TRUE(g_ShownBoxes.empty());
}

INSTANTIATE_TEST_SUITE_P(AllForms, CommonEventFileForms, testing::ValuesIn(AllForms), FormName);

using CommonEventFile = DataFileTest;

TEST_F(CommonEventFile, OlderRecordFormsKeepLaterFields) {
    // lastMarker 1 to 4: the fields behind the last marker are not stored.
    for (int lastMarker = 1; lastMarker <= 5; ++lastMarker) {
        CommonEventFileOptions fileOptions;
        fileOptions.LastMarker = lastMarker;
        // The version byte goes with the record form: the fullest form has its own, and the four
        // shorter ones share another.
        fileOptions.VersionByte = lastMarker == 5 ? 0xC9 : 0x8F;
        fileOptions.EndByte = 0x8F;
        std::string path = Put("CommonEvent.dat", PlainFile({SampleEvent(0)}, fileOptions));

        CommonEventList fresh(1);
        ASSERT_EQ(LoadCommonEventFileAt(path, fresh), 1) << lastMarker;
        const CommonEventData& read = fresh[0];
        EXPECT_EQ(read.Commands.size(), 3u);
        // Each form adds fields to the one before: from 2 the longer editor texts and the editor
        // bytes, from 3 the self variable names, from 4 the extra text, from 5 the return slot. A
        // form that lacks them leaves a new entry at its defaults, such as 11 texts, 10 bytes and
        // slot -1.
        EXPECT_EQ(read.EditorTexts.size(), lastMarker >= 2 ? 12u : 11u);
        EXPECT_EQ(read.EditorBytes.size(), lastMarker >= 2 ? 3u : 10u);
        EXPECT_EQ(read.SelfVariableNames[99], lastMarker >= 3 ? "セルフ99" : "");
        EXPECT_EQ(read.ExtraText1, lastMarker >= 4 ? "説明文" : "");
        EXPECT_EQ(read.ReturnSlot, lastMarker >= 5 ? 3 : -1);

        // Reloading into an entry that held a record: later fields stay, editor lists reset.
        CommonEventList reload = {SampleEvent(0)};
        // 8 is neither the file's 3 nor the default -1, so the value after loading shows whether
        // it was read, kept or reset.
        reload[0].ReturnSlot = 8;
        reload[0].EditorBytes = {7};
        ASSERT_EQ(LoadCommonEventFileAt(path, reload), 1);
        EXPECT_EQ(reload[0].SelfVariableNames[99], "セルフ99");
        EXPECT_EQ(reload[0].ReturnSlot, lastMarker >= 5 ? 3 : 8);
        // In form 1 the file has no editor bytes, yet the 7 set above must not remain: it gives
        // way to ten zeros, unlike the return slot, which is kept.
        if (lastMarker == 1) {
            EXPECT_EQ(reload[0].EditorBytes, std::vector<std::uint8_t>(10, 0));
            EXPECT_EQ(reload[0].EditorTexts.size(), 11u);
        }
    }
    EXPECT_TRUE(g_ShownBoxes.empty());
}

TEST_F(CommonEventFile, FilesReadAndWrittenAgainKeepTheirBytes) {
    // Names and editor lists with entries here and there, ones set and emptied again, longer lists
    // than their least sizes, and a record that has none of them, in every record form.
    CommonEventData sparse = SampleEvent(2);
    sparse.SelfVariableNames.Set(0, "");
    sparse.SelfVariableNames.Set(41, "四十一");
    sparse.SelfVariableNames.Set(7, "七");
    // Setting a name and emptying it again must leave no trace in the bytes or in comparisons; the
    // emptied record below checks the latter against a new one.
    sparse.SelfVariableNames.Set(7, "");
    sparse.EditorTexts.resize(15);
    sparse.EditorTexts.Set(14, "last");
    sparse.EditorTextLists.resize(12);
    // A list of two empty texts is not the same as an empty list, and its count must come back as
    // two.
    sparse.EditorTextLists.Set(11, {"", ""});
    sparse.EditorTextLists.Set(2, {});
    sparse.EditorNumberLists.Set(0, {0});
    CommonEventData emptied;
    emptied.SelfVariableNames.Set(50, "x");
    emptied.SelfVariableNames.Set(50, "");
    EXPECT_EQ(emptied.SelfVariableNames, CommonEventData{}.SelfVariableNames);
    // As read: numbered by their places, each list ending with the end command.
    CommonEventList written = {SampleEvent(0), sparse, CommonEventData{}, emptied};
    for (std::size_t i = 0; i < written.size(); ++i) {
        written[i].Number = static_cast<std::int32_t>(i);
        // A list that was read ends with EventCommandEndCode, so the written one has to end with
        // it too for the bytes to match.
        written[i].Commands.back().Ints[0] = EventCommandEndCode;
    }
    for (int lastMarker = 1; lastMarker <= 5; ++lastMarker) {
        CommonEventFileOptions fileOptions;
        fileOptions.LastMarker = lastMarker;
        // Comparing the bytes of a second writing covers every stored field without naming it.
        // Fields that an older form leaves out are absent from both writings, so their loss in
        // between does not matter.
        const std::vector<std::uint8_t> file = PlainFile(written, fileOptions);
        CommonEventList read;
        ASSERT_EQ(ParseCommonEventFile(file, "CommonEvent.dat", read), 1) << lastMarker;
        EXPECT_EQ(PlainFile(read, fileOptions), file) << lastMarker;
    }
    std::vector<std::uint8_t> insert;
    ASSERT_TRUE(BuildCommonInsertFile(written, true, insert));
    CommonEventList read;
    // The insert parser returns the number of events, here 4, where the main parser returns 1 for
    // success.
    ASSERT_EQ(ParseCommonInsertFile(insert, 0, read), 4);
    std::vector<std::uint8_t> again;
    ASSERT_TRUE(BuildCommonInsertFile(read, true, again));
    EXPECT_EQ(again, insert);
    EXPECT_EQ(read[1].SelfVariableNames[41], "四十一");
    EXPECT_EQ(read[1].SelfVariableNames[7], "");
    EXPECT_EQ(read[1].EditorTextLists[11], (std::vector<std::string>{"", ""}));
}

// The list shrinks from 10 to the file's 3 entries, and the stored number 17 gives way to the
// places 0, 1 and 2.
TEST_F(CommonEventFile, CountSetsListSizeAndNumbers) {
    CommonEventList written = {SampleEvent(0), SampleEvent(1), SampleEvent(2)};
    std::string path = Put("CommonEvent.dat", PlainFile(written));
    CommonEventList list(10);
    ASSERT_EQ(LoadCommonEventFileAt(path, list), 1);
    ASSERT_EQ(list.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(list[static_cast<std::size_t>(i)].Number, i);
}

TEST_F(CommonEventFile, UnknownMarkerShowsVersionMessageOnce) {
    CommonEventFileOptions fileOptions;
    fileOptions.LastMarker = 2;
    std::vector<std::uint8_t> file = PlainFile({SampleEvent(0)}, fileOptions);
    // With one record that stops at marker 2, the marker is the last byte but one. The check makes
    // sure the byte replaced below really is the marker.
    ASSERT_EQ(file[file.size() - 2], 0x8F); // marker 2, then the end byte
    file[file.size() - 2] = 0x91;
    g_UiLanguage = 0;
    CommonEventList list;
    // An unknown marker does not fail the load: it ends the record with one message, and the
    // fields read before it, such as the three editor bytes, stay.
    ASSERT_EQ(LoadCommonEventFileAt(Put("CommonEvent.dat", file), list), 1);
    ASSERT_EQ(g_ShownBoxes.size(), 1u);
    EXPECT_EQ(g_ShownBoxes[0].Caption, u"読み込み失敗");
    EXPECT_EQ(list[0].EditorBytes.size(), 3u);
}

TEST_F(CommonEventFile, DamagedFilesGiveTheirErrors) {
    std::vector<std::uint8_t> good = PlainFile({SampleEvent(0), SampleEvent(1)});
    const std::size_t versionAt = DatFileHeaderSize;
    struct Case {
        const char* Name;
        std::vector<std::uint8_t> Bytes;
        bool DamagedMessage;
    };
    std::vector<Case> cases;
    // Returns a copy of the good file with a single byte changed, so each case has one fault and
    // the good bytes stay usable for the next.
    auto with = [&](std::size_t at, std::uint8_t value) {
        std::vector<std::uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    cases.push_back({"WrongVersion", with(versionAt, 0x91), true});
    cases.push_back({"WrongEndByte", with(good.size() - 1, 0x91), true});
    cases.push_back({"StartByteZero", with(versionAt + 5, 0), true});
    // The four-byte count lies between the version byte and the first record's start byte at
    // offset 5. This is its top byte, which turns a count of 2 into 0x7F000002, far more records
    // than the file could hold.
    cases.push_back({"CountTooLarge", with(versionAt + 4, 0x7F), true});
    cases.push_back({"ShortHeader", std::vector<std::uint8_t>(good.begin(), good.begin() + 6), true});
    for (const auto& c : cases) {
        g_ShownBoxes.clear();
        CommonEventList list(4);
        EXPECT_EQ(LoadCommonEventFileAt(Put("CommonEvent.dat", c.Bytes), list), 0) << c.Name;
        EXPECT_EQ(g_ShownBoxes.size(), c.DamagedMessage ? 1u : 0u) << c.Name;
        if (c.DamagedMessage && !g_ShownBoxes.empty()) {
            EXPECT_EQ(g_ShownBoxes[0].Caption, u"Error");
            EXPECT_NE(g_ShownBoxes[0].Text.find(u"CommonEvent.dat"), std::u16string::npos) << c.Name;
        }
    }
    // Every truncation of the body is refused without reading past the end.
    for (std::size_t cut = DatFileHeaderSize; cut < good.size(); ++cut) {
        CommonEventList list;
        // The cuts start with the header alone and stop one byte short of the whole file, so even
        // a missing end byte is refused.
        std::vector<std::uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_EQ(ParseCommonEventFile(bytes, "CommonEvent.dat", list), 0) << cut;
    }
}

TEST_F(CommonEventFile, MissingFileMessage) {
    // The wording of the message depends on the interface language, so it is fixed before the
    // load.
    g_UiLanguage = 0;
    EXPECT_EQ(LoadCommonEventFileAt((Folder() / "none.dat").string(), g_CommonEvents), 0);
    ASSERT_EQ(g_ShownBoxes.size(), 1u);
    EXPECT_EQ(g_ShownBoxes[0].Text, u"コモンイベントデータの読み込みに失敗しました");
    EXPECT_EQ(g_ShownBoxes[0].Caption, u"読み込みエラー");
}

TEST_F(CommonEventFile, TooLongNameIsRefused) {
    CommonEventData event = SampleEvent(0);
    DataFileWriter writer;
    writer.Utf8Flag = 1;
    // 511 bytes is the longest name accepted, 512 with the ending zero that string fields carry.
    // One more byte is refused.
    event.Name = std::string(511, 'n');
    EXPECT_TRUE(WriteCommonEventRecord(writer, event));
    event.Name = std::string(512, 'n');
    EXPECT_FALSE(WriteCommonEventRecord(writer, event));
    // A name that fits as code-page bytes but not once converted to UTF-8 is refused too.
    std::string kana;
    for (int i = 0; i < 200; ++i) kana += "あ"; // 400 bytes in code page 932, 600 in UTF-8
    event.Name = kana;
    DataFileWriter cp;
    EXPECT_FALSE(WriteCommonEventRecord(cp, event));
}

// Placing two events at 50 in a list of 10 makes it 52 long. The gap from 10 to 49 is filled with
// new events that have their place as number and no name, and entries before the gap, such as 3,
// are untouched.
TEST_F(CommonEventFile, InsertFileGrowsListAndKeepsUtf8) {
    CommonEventList written = {SampleEvent(0), SampleEvent(1)};
    for (bool utf8 : {true, false}) {
        std::vector<std::uint8_t> file;
        ASSERT_TRUE(BuildCommonInsertFile(written, utf8, file));
        std::string path = Put("two.common", file);
        CommonEventList list(10);
        list[3].Name = "kept";
        ASSERT_EQ(LoadCommonEventInsertFile(path, 50, list), 2);
        ASSERT_EQ(list.size(), 52u);
        for (std::size_t i = 10; i < 50; ++i) {
            EXPECT_EQ(list[i].Number, static_cast<std::int32_t>(i));
            EXPECT_TRUE(list[i].Name.empty());
        }
        EXPECT_EQ(list[3].Name, "kept");
        ExpectSameEvent(list[50], written[0], 50);
        ExpectSameEvent(list[51], written[1], 51);

        // Inside the list: it does not shrink.
        ASSERT_EQ(LoadCommonEventInsertFile(path, 1, list), 2);
        EXPECT_EQ(list.size(), 52u);
        // The second event of the file lands at place 1 + 1 = 2, over the unnamed entry or
        // whatever stood there.
        EXPECT_EQ(list[2].Name, written[1].Name);
    }
}

// The insert file says itself how its texts are stored, and that wins over the global data
// language.
TEST_F(CommonEventFile, InsertFileUtf8MarkerReadsWithoutConversion) {
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(BuildCommonInsertFile({SampleEvent(0)}, true, file));
    g_DataLanguage = 2; // Korean: a converted text would differ
    CommonEventList list;
    ASSERT_EQ(LoadCommonEventInsertFile(Put("one.common", file), 0, list), 1);
    EXPECT_EQ(list[0].Name, SampleEvent(0).Name);
}

// Unlike the main file, an insert file reports failure only through its result of -1 and shows no
// box, so telling the player is left to the caller.
TEST_F(CommonEventFile, InsertFileErrors) {
    std::vector<std::uint8_t> file;
    ASSERT_TRUE(BuildCommonInsertFile({SampleEvent(0)}, true, file));
    CommonEventList list(2);
    std::vector<std::uint8_t> badMarker = file;
    badMarker[0] = 0x6E;
    EXPECT_EQ(LoadCommonEventInsertFile(Put("bad.common", badMarker), 0, list), -1);
    EXPECT_EQ(LoadCommonEventInsertFile((Folder() / "none.common").string(), 0, list), -1);
    std::vector<std::uint8_t> hugeCount = file;
    hugeCount[7] = 0x40;
    EXPECT_EQ(LoadCommonEventInsertFile(Put("huge.common", hugeCount), 0, list), -1);
    // The huge count is refused without growing the list to match it; it keeps its two entries.
    EXPECT_EQ(list.size(), 2u);
    EXPECT_TRUE(g_ShownBoxes.empty());
}

// An empty list gets one event with the default values. Other tests rest on the same defaults:
// slot -1 for files without a return slot and the byte list {0} for a record stored with an empty
// one.
TEST_F(CommonEventFile, ListHelpers) {
    CommonEventList list;
    EnsureCommonEventSlot(list);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].Number, 0);
    EXPECT_EQ(list[0].Trigger, 0x20);
    EXPECT_EQ(list[0].ConditionVariable, 2000000);
    EXPECT_EQ(list[0].ReturnSlot, -1);
    EXPECT_EQ(list[0].ByteList, std::vector<std::uint8_t>{0});
    FreeCommonEventList(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(CommonEventFile, TextsAreStoredInTheChosenEncoding) {
    CommonEventData event = SampleEvent(0);
    event.ByteList.clear(); // no text follows an empty byte list
    event.Text = "never stored";
    // The search for these bytes proves something only while the sample's texts contain the word
    // "テスト" and the default options leave the body in plain form.
    const std::vector<std::uint8_t> shiftJis = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67}; // "テスト"
    const std::string utf8 = "テスト";
    for (bool useUtf8 : {false, true}) {
        DatWriteOptions options;
        options.Utf8 = useUtf8;
        std::vector<std::uint8_t> file;
        ASSERT_TRUE(BuildCommonEventFile({event}, options, {}, file));
        auto contains = [&](const std::vector<std::uint8_t>& needle) {
            return std::search(file.begin(), file.end(), needle.begin(), needle.end()) != file.end();
        };
        EXPECT_EQ(contains(shiftJis), !useUtf8);
        EXPECT_EQ(contains(std::vector<std::uint8_t>(utf8.begin(), utf8.end())), useUtf8);
        // Byte 6 lies in the file's header, where 'U' marks texts stored as UTF-8.
        EXPECT_EQ(file[6] == 'U', useUtf8);
        const std::string never = "never stored";
        EXPECT_FALSE(contains(std::vector<std::uint8_t>(never.begin(), never.end())));

        CommonEventList list;
        ASSERT_EQ(LoadCommonEventFileAt(Put("CommonEvent.dat", file), list), 1);
        EXPECT_EQ(list[0].ByteList, std::vector<std::uint8_t>{0}); // the default entry, never shrunk
        EXPECT_TRUE(list[0].Text.empty());
        EXPECT_EQ(list[0].Name, event.Name);
    }
}
