/*
 * Checks how event conditions are evaluated and how move routes, event commands and event pages
 * pass through their binary forms. The condition tests hand the evaluators a reader over a fake
 * variable store, so they can assert which ids were asked for as well as the verdict. The record
 * tests build a value, write it to a DataFileWriter, attach the bytes to a DataFileStream and
 * compare what is read back. Move routes also go through the global save stream, which needs its
 * begin call before a pass. Other cases feed cut or oversized data and expect a refusal.
 */
#include "data/EventRecords.h"

#include "data/CommonEventData.h"
#include "data/TextEncoding.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// A variable store for the condition tests: unknown ids read 0; every read is recorded.
struct FakeVariables {
    std::map<std::int32_t, std::int32_t> Values;
    std::vector<std::int32_t> Reads;
    // The returned function holds this object's address, so the store must outlive it. Changes to
    // Values between two evaluations are seen by the next read. The lookup uses find, so reading
    // an unknown id adds no entry.
    VariableIntReader Reader() {
        return [this](std::int32_t id) {
            Reads.push_back(id);
            auto it = Values.find(id);
            return it == Values.end() ? 0 : it->second;
        };
    }
};

// Carries the writer's encoding flag over with its bytes, because texts must be decoded in the
// encoding they were written in. A stream attached without this helper has to set the flag itself.
DataFileStream StreamOver(const DataFileWriter& writer) {
    DataFileStream stream;
    stream.Attach(writer.Bytes);
    stream.Utf8Flag = writer.Utf8Flag;
    return stream;
}

} // namespace

// The cases agree with 0 as greater, 1 as greater or equal, 2 as equal, 3 as less or equal, 4 as
// less and 5 as not equal. Operator 6 wants every bit of the operand set in the value: 14 & 6 is 6
// and holds, while 4 & 6 is 4 and fails. Operators 7 and 15 fail even on equal numbers.
TEST(EventConditions, OperatorTable) {
    struct Case {
        int Op;
        std::int32_t Value, Operand;
        bool Holds;
    } cases[] = {
        {0, 5, 4, true},  {0, 4, 4, false}, {1, 4, 4, true},   {1, 3, 4, false}, {2, 4, 4, true},
        {2, 5, 4, false}, {3, 4, 4, true},  {3, 5, 4, false},  {4, 3, 4, true},  {4, 4, 4, false},
        {5, 3, 4, true},  {5, 4, 4, false}, {6, 6, 6, true},   {6, 7, 6, true},  {6, 14, 6, true},
        {6, 4, 6, false}, {7, 0, 0, false}, {15, 1, 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EvaluateConditionOperator(c.Op, c.Value, c.Operand), c.Holds)
            << "op " << c.Op << " value " << c.Value << " operand " << c.Operand;
    }
}

// A condition byte holds the operator in its high four bits and the enabled mark in its low ones:
// 0x21 is an enabled "equal", 0x20 the same operator disabled. A block whose first condition is
// disabled holds without reading a variable.
TEST(EventConditions, PageConditionsStopAtFirstDisabled) {
    FakeVariables vars;
    PageConditionBlock block; // all four disabled (0x20)
    block.Left[0] = 2000000;
    block.Right[0] = 99;
    EXPECT_TRUE(TestPageConditions(block, 1, vars.Reader()));
    EXPECT_TRUE(vars.Reads.empty());

    // The first disabled: the failing second one is never looked at.
    block.Bytes[1] = 0x21;
    block.Left[1] = 2000000;
    block.Right[1] = 5;
    EXPECT_TRUE(TestPageConditions(block, 1, vars.Reader()));

    // Enabled first, equal: holds when normal variable 0 equals the value of id 5.
    block.Bytes[0] = 0x21;
    block.Left[0] = 2000000;
    block.Right[0] = 5;
    // Disabling the second condition again ends the block after the first, so the results below
    // rest on one comparison.
    block.Bytes[1] = 0x20;
    vars.Values[2000000] = 5;
    vars.Values[5] = 5;
    EXPECT_TRUE(TestPageConditions(block, 1, vars.Reader()));
    vars.Values[2000000] = 4;
    EXPECT_FALSE(TestPageConditions(block, 1, vars.Reader()));

    // Operator 7 never holds.
    block.Bytes[0] = 0x71;
    // Both sides read 5 again, so operator 2 would hold here; the refusal comes from operator 7
    // alone.
    vars.Values[2000000] = 5;
    EXPECT_FALSE(TestPageConditions(block, 1, vars.Reader()));
}

// The page belongs to event 12, and ten ids are set aside for each event. Left id 1000003 becomes
// 1000000 + 12 * 10 + 3 = 1000123, and the relative 1100004 becomes 1000124. Of 1199999 only the
// last digit counts, giving 1000129. 9190005 lands in its own range as 9100000 + 120 + 5 =
// 9100125. The ids 7, 2000000 and 3000000 pass unchanged.
TEST(EventConditions, SelfVariableOperandsRewrittenAgainstTheEvent) {
    struct Case {
        std::int32_t Left, Right;
        std::int32_t ReadLeft, ReadRight;
    } cases[] = {
        {1000003, 1000003, 1000123, 1000003}, // right side keeps the absolute form
        {1100004, 1100004, 1000124, 1000124}, // relative form on both sides
        {1199999, 7, 1000129, 7},
        {9190005, 9190006, 9100125, 9100126},
        {2000000, 3000000, 2000000, 3000000},
    };
    for (const auto& c : cases) {
        FakeVariables vars;
        PageConditionBlock block;
        block.Bytes[0] = 0x21;
        block.Left[0] = c.Left;
        block.Right[0] = c.Right;
        // The verdict is ignored because only the ids asked for matter here, the left one first.
        TestPageConditions(block, 12, vars.Reader());
        ASSERT_EQ(vars.Reads.size(), 2u);
        EXPECT_EQ(vars.Reads[0], c.ReadLeft) << c.Left;
        EXPECT_EQ(vars.Reads[1], c.ReadRight) << c.Right;
    }
}

// The relative id 1600002 is resolved against common event 7, with a hundred ids for each event:
// 15000000 + 7 * 100 + 2 = 15000702. The trigger byte keeps its operator in the high four bits, so
// 0x01 tests 4 > 3. The single recorded read shows that the value 3 is compared as it stands.
TEST(EventConditions, CommonEventCondition) {
    FakeVariables vars;
    CommonEventData event;
    event.Number = 7;
    event.ConditionVariable = 1600002;
    event.ConditionValue = 3;
    event.Trigger = 0x01; // auto-start, greater than
    vars.Values[15000702] = 4;
    EXPECT_TRUE(TestCommonEventCondition(event, vars.Reader()));
    ASSERT_EQ(vars.Reads.size(), 1u);
    EXPECT_EQ(vars.Reads[0], 15000702);
    // The condition value is a number, not a variable id.
    event.ConditionVariable = 2000001;
    event.Trigger = 0x21;
    // Id 3 is unset and would read 0, so this equality can hold only if the condition value is
    // taken as the number 3.
    vars.Values[2000001] = 3;
    EXPECT_TRUE(TestCommonEventCondition(event, vars.Reader()));
    event.Trigger = 0x71;
    EXPECT_FALSE(TestCommonEventCondition(event, vars.Reader()));
}

// Pins the exact bytes, since a round trip alone would not notice the writer and reader changing
// together. Setting byte 0 is stored fourth, after bytes 1 to 3. Integers are little-endian: 70000
// is 0x00011170, stored as 70 11 01 00. The text length 11 counts ten characters and the closing
// zero.
TEST(MoveRoutes, StoredFormOfSettingsAndText) {
    PageMoveRoute route;
    MoveCommand command;
    command.Code = 9;
    command.Args = {-1, 70000};
    command.Text = "0123456789";
    route.Commands.push_back(command);
    DataFileWriter writer;
    ASSERT_TRUE(WriteMoveRoute(writer, route));
    const std::vector<std::uint8_t> expected = {
        3,  3,   3,    0,    3,    2,                        // setting bytes 1, 2, 3, 0, 4, 5
        1,  0,   0,    0,                                    // command count
        9,  2,   0xFF, 0xFF, 0xFF, 0xFF, 0x70, 0x11, 1,   0, // code, arguments
        11, '0', '1',  '2',  '3',  '4',  '5',  '6',  '7', '8', '9', 0,
    };
    EXPECT_EQ(writer.Bytes, expected);

    DataFileStream stream = StreamOver(writer);
    PageMoveRoute read;
    // Cleared first so that the 3 expected below must come from the stream and not from the
    // route's default.
    read.Settings[4] = 0;
    ASSERT_TRUE(ReadMoveRoute(stream, read));
    EXPECT_EQ(stream.Position, stream.Size());
    EXPECT_EQ(std::vector<std::uint8_t>(read.Settings, read.Settings + 6),
              (std::vector<std::uint8_t>{0, 3, 3, 3, 3, 2}));
    ASSERT_EQ(read.Commands.size(), 1u);
    EXPECT_EQ(read.Commands[0].Args, command.Args);
    EXPECT_EQ(read.Commands[0].Text, command.Text);
    EXPECT_TRUE(read.PageFlagBit0());
    EXPECT_TRUE(read.PageFlagBit1());
    EXPECT_FALSE(read.PageFlagBit2());
}

// The text length includes the closing zero, so 255 characters would need the length 256, one more
// than a byte holds. 256 arguments overflow their count in the same way.
TEST(MoveRoutes, WritersRefuseWhatOneByteCannotHold) {
    DataFileWriter writer;
    MoveCommand command;
    command.Text = std::string(255, 'a');
    EXPECT_FALSE(WriteMoveCommand(writer, command));
    // Emptied so that the second refusal can come only from the argument count.
    command.Text.clear();
    command.Args.assign(256, 1);
    EXPECT_FALSE(WriteMoveCommand(writer, command));
}

// Unlike the file writer, which refuses an overlong text, the save writer shortens it: 254 bytes
// and the closing zero give the largest length a byte holds, 255.
TEST(MoveRoutes, SaveDataRoundTripAndTruncation) {
    PageMoveRoute route;
    route.Settings[0] = 1;
    route.Settings[4] = 0x81;
    for (int i = 0; i < 3; ++i) {
        MoveCommand command;
        command.Code = static_cast<std::uint8_t>(i + 1);
        command.Args.assign(static_cast<std::size_t>(i), i * 100);
        command.Text = std::string(static_cast<std::size_t>(i), 'x');
        route.Commands.push_back(command);
    }
    MoveCommand longText;
    longText.Text = std::string(300, 'z'); // cut to 254 bytes by the save writer
    route.Commands.push_back(longText);

    SaveDataStream& save = g_SaveDataStream;
    // The count pass and the write pass run the same writer and must end at the same position; a
    // write that depended on the pass would break this.
    save.BeginCountPass();
    WriteMoveRoute(route);
    std::int32_t counted = save.Position;
    save.BeginWritePass(0);
    WriteMoveRoute(route);
    ASSERT_EQ(save.Position, counted);
    ASSERT_FALSE(save.WriteOverflow);
    // Copied out because the reads below start the same global stream again.
    std::vector<std::uint8_t> body = save.Buffer;

    save.BeginRead(body);
    PageMoveRoute read;
    ASSERT_TRUE(ReadMoveRoute(read, true));
    EXPECT_EQ(read.Settings[4], 0x81);
    ASSERT_EQ(read.Commands.size(), 4u);
    EXPECT_EQ(read.Commands[2].Args, route.Commands[2].Args);
    EXPECT_EQ(read.Commands[2].Text, "xx");
    EXPECT_EQ(read.Commands[3].Text, std::string(254, 'z'));

    // Every shorter body fails with the read-past-end flag set.
    for (std::size_t cut = 0; cut < body.size(); ++cut) {
        save.BeginRead(
            std::vector<std::uint8_t>(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(cut)));
        PageMoveRoute partial;
        EXPECT_FALSE(ReadMoveRoute(partial, true)) << cut;
        EXPECT_TRUE(save.ReadPastEnd) << cut;
    }
}

// The same bytes serve both readers: six setting bytes, then a count of 65537. Each must refuse
// before resizing the list, so the two commands already there remain.
TEST(MoveRoutes, CountAboveLimitRefusedAndLeavesCommands) {
    DataFileWriter writer;
    for (int i = 0; i < 6; ++i) writer.WriteByte(0);
    writer.WriteInt32(65537);
    g_SaveDataStream.BeginRead(writer.Bytes);
    PageMoveRoute route;
    route.Commands.resize(2);
    EXPECT_FALSE(ReadMoveRoute(route, true));
    EXPECT_EQ(route.Commands.size(), 2u);

    DataFileStream stream = StreamOver(writer);
    EXPECT_FALSE(ReadMoveRoute(stream, route));
    EXPECT_EQ(route.Commands.size(), 2u);
}

// The leading empty text must survive as an entry of its own, and the Japanese one makes the
// encoding matter. Its "\\n" is a backslash and a letter, not a line feed.
TEST(EventCommands, RoundTripInBothEncodings) {
    for (int utf8 : {1, 0}) {
        EventCommand command;
        command.Ints = {101, -5, 2000000};
        command.Indent = -2;
        command.Texts = {"", "テキスト\\n", "abc"};
        command.Routes.resize(1);
        command.Routes[0].Commands.resize(2);
        DataFileWriter writer;
        writer.Utf8Flag = utf8;
        ASSERT_TRUE(WriteEventCommand(writer, command));
        DataFileStream stream = StreamOver(writer);
        EventCommand read;
        ASSERT_TRUE(ReadEventCommand(stream, read)) << utf8;
        EXPECT_EQ(stream.Position, stream.Size());
        EXPECT_EQ(read.Ints, command.Ints);
        EXPECT_EQ(read.Indent, -2);
        EXPECT_EQ(read.Texts, command.Texts);
        ASSERT_EQ(read.Routes.size(), 1u);
        EXPECT_EQ(read.Routes[0].Commands.size(), 2u);
    }
}

TEST(EventCommands, PlainCommandAndRefusedCounts) {
    // N = 3, S = 0, route flag 0.
    DataFileWriter writer;
    writer.WriteByte(3);
    for (int v : {1, 2, 3}) writer.WriteInt32(v);
    // The indent byte follows the integers, then come the text count and the route flag.
    writer.WriteByte(1);
    writer.WriteByte(0);
    writer.WriteByte(0);
    DataFileStream stream = StreamOver(writer);
    EventCommand read;
    ASSERT_TRUE(ReadEventCommand(stream, read));
    EXPECT_EQ(read.Ints, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_TRUE(read.Texts.empty());
    EXPECT_TRUE(read.Routes.empty());

    // Counts stored as a signed byte: 0x80 and above cannot be read.
    for (int field : {0, 1}) {
        DataFileWriter bad;
        // With no integers the header is four bytes, so the text count is the third. As signed
        // bytes, 0x80 is -128 and 0xFF is -1.
        bad.WriteByte(field == 0 ? 0x80 : 0);
        bad.WriteByte(0);
        bad.WriteByte(field == 1 ? 0xFF : 0);
        bad.WriteByte(0);
        for (int i = 0; i < 64; ++i) bad.WriteByte(0);
        DataFileStream badStream = StreamOver(bad);
        EXPECT_FALSE(ReadEventCommand(badStream, read)) << field;
    }

    EventCommand tooMany;
    // 127 is the largest count a signed byte holds, so 128 is the first one refused.
    tooMany.Ints.assign(128, 0);
    DataFileWriter refused;
    EXPECT_FALSE(WriteEventCommand(refused, tooMany));
}

namespace {

EventPageDef SamplePage() {
    EventPageDef page;
    page.GraphicTile = 12;
    page.GraphicFile = "CharaChip/主人公.png";
    page.Direction = 8;
    page.Pattern = 0;
    page.Opacity = 128;
    page.BlendMode = 2;
    page.Conditions.Trigger = 2;
    page.Conditions.Bytes[0] = 0x21;
    page.Conditions.Left[0] = 1000001;
    // Set on a condition that stays disabled, so the round trip shows that operands are stored
    // whether or not their condition is enabled.
    page.Conditions.Right[3] = -7;
    page.Route.Settings[4] = 0x10;
    page.Commands.resize(3);
    page.Commands[0].Ints = {150, 1};
    page.Commands[1].Ints = {101};
    page.Commands[1].Texts = {"こんにちは"};
    page.Commands[2].Ints = {0}; // the last stored code becomes the end command
    page.Bytes = {9, 8, 7, 6, 5};
    return page;
}

} // namespace

// The count read back stays 3, because the end command takes the place of the last stored command
// and is not added after it.
TEST(EventPages, RoundTripAndEndCommand) {
    for (int utf8 : {1, 0}) {
        EventPageDef page = SamplePage();
        DataFileWriter writer;
        writer.Utf8Flag = utf8;
        ASSERT_TRUE(WriteEventPage(writer, page));
        DataFileStream stream = StreamOver(writer);
        EventPageDef read;
        ASSERT_TRUE(ReadEventPage(stream, read));
        EXPECT_EQ(stream.Position, stream.Size());
        EXPECT_EQ(read.GraphicTile, 12);
        EXPECT_EQ(read.GraphicFile, page.GraphicFile);
        EXPECT_EQ(read.Opacity, 128);
        EXPECT_EQ(read.BlendMode, 2);
        EXPECT_EQ(read.Conditions.Trigger, 2);
        EXPECT_EQ(read.Conditions.Left[0], 1000001);
        EXPECT_EQ(read.Conditions.Right[3], -7);
        EXPECT_EQ(read.Route.Settings[4], 0x10);
        EXPECT_EQ(read.CommandCount, 3);
        ASSERT_EQ(read.Commands.size(), 3u);
        EXPECT_EQ(read.Commands[1].Texts, page.Commands[1].Texts);
        EXPECT_EQ(read.Commands[2].Code(), EventCommandEndCode);
        EXPECT_EQ(read.Bytes, page.Bytes);
    }
}

// A stored byte list shorter than three entries still reads back as three, while a list of five
// keeps its length. The commands read back always end with the end command, even when none was
// stored.
TEST(EventPages, CommandCountsAndByteList) {
    struct Case {
        int StoredCommands;
        std::size_t StoredBytes;
        std::size_t ExpectedCommands;
        std::size_t ExpectedBytes;
    } cases[] = {
        {1, 0, 1, 3}, // one stored command: only the end command; the byte list keeps its three entries
        {0, 1, 1, 3}, // nothing stored: one end command
        {2, 5, 2, 5},
    };
    for (const auto& c : cases) {
        EventPageDef page = SamplePage();
        page.Commands.resize(static_cast<std::size_t>(c.StoredCommands));
        page.Bytes.assign(c.StoredBytes, 4);
        DataFileWriter writer;
        writer.Utf8Flag = 1;
        ASSERT_TRUE(WriteEventPage(writer, page));
        DataFileStream stream = StreamOver(writer);
        EventPageDef read;
        ASSERT_TRUE(ReadEventPage(stream, read));
        // Must stop the test on a mismatch, as back() on an empty list is undefined.
        ASSERT_EQ(read.Commands.size(), c.ExpectedCommands) << c.StoredCommands;
        EXPECT_EQ(read.Commands.back().Code(), EventCommandEndCode);
        EXPECT_EQ(read.Bytes.size(), c.ExpectedBytes);
    }
}

// A name of 511 bytes is the longest accepted. The page holding it also serves as the valid one
// that is cut short below.
TEST(EventPages, GraphicNameLimitAndTruncation) {
    EventPageDef page = SamplePage();
    page.GraphicFile = std::string(511, 'a');
    DataFileWriter writer;
    writer.Utf8Flag = 1;
    ASSERT_TRUE(WriteEventPage(writer, page));
    page.GraphicFile = std::string(512, 'a');
    DataFileWriter tooLong;
    tooLong.Utf8Flag = 1;
    EXPECT_FALSE(WriteEventPage(tooLong, page));
    // The reader refuses the same text.
    DataFileStream longStream = StreamOver(tooLong);
    EventPageDef read;
    EXPECT_FALSE(ReadEventPage(longStream, read));

    // Every shorter copy of a valid page is refused.
    for (std::size_t cut = 0; cut < writer.Bytes.size(); ++cut) {
        DataFileStream stream;
        stream.Attach(std::vector<std::uint8_t>(writer.Bytes.begin(),
                                                writer.Bytes.begin() + static_cast<std::ptrdiff_t>(cut)));
        stream.Utf8Flag = 1;
        EventPageDef partial;
        EXPECT_FALSE(ReadEventPage(stream, partial)) << cut;
    }
}
