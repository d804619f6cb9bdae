/*
 * Tests how a variable store is written into a save and read back. WriteTwoPass runs a writer
 * function once to count and once to write, and ReaderOver wraps the resulting bytes in a stream
 * with a chosen save version and text encoding. Sections come either from a real store through
 * SaveStore or from SectionWriter, which lays the fields by hand so that shapes, old formats and
 * damage can be chosen freely. The random seed travels in the same section but belongs to the
 * engine, so the tests check it apart from the lists.
 */
#include "data/ByteStream.h"
#include "data/TextEncoding.h"
#include "world/VariableStore.h"

#include "core/EngineRandom.h"
#include "presentation/TextCodes.h"
#include "tests/engine/data/VariableStoreTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

using namespace VariableStoreTest;

namespace {

// The two passes of the save writer over one writer function.
std::vector<std::uint8_t> WriteTwoPass(const std::function<void(SaveDataStream&)>& write) {
    SaveDataStream stream;
    // The first pass just advances Position to measure the size, so the writer function must
    // produce the same fields in both passes.
    stream.BeginCountPass();
    write(stream);
    stream.BeginWritePass(0);
    write(stream);
    // Set if the second pass needed more room than the first one counted.
    EXPECT_FALSE(stream.WriteOverflow);
    // Cuts the buffer to the bytes written, so callers can compare its size with a stream
    // position.
    stream.Buffer.resize(static_cast<std::size_t>(stream.Position));
    return stream.Buffer;
}

std::vector<std::uint8_t> SaveStore(const Game_VariableStore& store) {
    // The lambda runs in both passes, so WriteVariableStore has to succeed when counting as well
    // as when writing.
    return WriteTwoPass([&](SaveDataStream& s) { EXPECT_TRUE(store.WriteVariableStore(s)); });
}

// The defaults are a save of version 140 with UTF-8 texts; tests of older saves pass their own
// version or clear the flag.
SaveDataStream ReaderOver(std::vector<std::uint8_t> bytes, std::int16_t version = 140, int utf8 = 1) {
    SaveDataStream stream;
    stream.BeginRead(std::move(bytes));
    stream.SaveVersion = version;
    stream.Utf8Flag = utf8;
    return stream;
}

// A section written field by field: seed, maps, groups, strings, both common-event lists.
struct SectionWriter {
    // The first four bytes of the section, before any list.
    std::int32_t Seed = 1234;
    // Indexed by map, then event, then slot. Empty maps and empty events are written too, with a
    // count of zero.
    std::vector<std::vector<std::vector<std::int32_t>>> Maps;
    std::vector<std::vector<std::int32_t>> Groups;
    std::vector<std::string> Strings;
    std::vector<std::vector<std::int32_t>> CommonInts;
    std::vector<std::vector<std::string>> CommonStrings;
    // Chooses the short string form, which the reader expects in saves up to version 110.
    bool ShortStrings = false;
    std::int32_t StringCountField = -2; // -2: the list's size

    void WriteString(SaveDataStream& s, const std::string& text) const {
        if (ShortStrings) {
            s.WriteShortString(text);
        } else {
            s.WriteLongString(text);
        }
    }
    // Each list is written as a count followed by its entries, with no names or tags between them.
    // The reader depends on this order alone, so a changed order makes it take one list for
    // another.
    std::vector<std::uint8_t> Bytes() const {
        return WriteTwoPass([&](SaveDataStream& s) {
            s.WriteInt32(Seed);
            s.WriteInt32(static_cast<std::int32_t>(Maps.size()));
            for (const auto& events : Maps) {
                s.WriteInt32(static_cast<std::int32_t>(events.size()));
                for (const auto& slots : events) {
                    // The slot count of an event is a single byte, so more than 255 slots could
                    // not be expressed; group sizes below take four bytes.
                    s.WriteByte(static_cast<std::uint8_t>(slots.size()));
                    for (auto v : slots) s.WriteInt32(v);
                }
            }
            s.WriteInt32(static_cast<std::int32_t>(Groups.size()));
            for (const auto& group : Groups) {
                s.WriteInt32(static_cast<std::int32_t>(group.size()));
                for (auto v : group) s.WriteInt32(v);
            }
            s.WriteInt32(StringCountField == -2 ? static_cast<std::int32_t>(Strings.size())
                                                : StringCountField);
            for (const auto& text : Strings) WriteString(s, text);
            s.WriteInt32(static_cast<std::int32_t>(CommonInts.size()));
            for (const auto& slots : CommonInts) {
                s.WriteByte(static_cast<std::uint8_t>(slots.size()));
                for (auto v : slots) s.WriteInt32(v);
            }
            s.WriteInt32(static_cast<std::int32_t>(CommonStrings.size()));
            for (const auto& texts : CommonStrings) {
                s.WriteByte(static_cast<std::uint8_t>(texts.size()));
                for (const auto& text : texts) WriteString(s, text);
            }
        });
    }
};

// Compares the five lists that a section carries. MapOverride and SystemState are left out because
// they are not part of the section.
void ExpectSameLists(const Game_VariableStore& a, const Game_VariableStore& b) {
    EXPECT_EQ(a.MapEventSelf, b.MapEventSelf);
    EXPECT_EQ(a.IntGroups, b.IntGroups);
    EXPECT_EQ(a.Strings, b.Strings);
    EXPECT_EQ(a.CommonSelfInts, b.CommonSelfInts);
    EXPECT_EQ(a.CommonSelfStrings, b.CommonSelfStrings);
}

} // namespace

class VariableStoreSave : public StoreFixture {};

TEST_F(VariableStoreSave, RoundTripGivesTheSameStore) {
    g_CurrentMap.MapNumber = 2;
    // Offset 12 means event 1, slot 2. Storing it on map 2 makes the map list three long and
    // leaves map 1 as an empty entry in the middle.
    store.StoreVariableInt(1000012, -5);
    g_CurrentMap.MapNumber = 0;
    store.StoreVariableInt(1000039, 8); // map 1 stays without events
    store.StoreVariableInt(2000009, 2147483647);
    // Written as a subtraction because the literal 2147483648 does not fit into a 32-bit integer;
    // together with the line above it covers both ends of the range.
    store.StoreVariableInt(2900001, -2147483647 - 1);
    store.StoreVariableString(3000004, nullptr, "日本語のテキスト");
    store.StoreVariableInt(15000399, 99);
    store.StoreVariableString(15000105, nullptr, "first");
    // Text with control bytes must come back unchanged at version 140, since the marker upgrade
    // applies to older saves.
    store.StoreVariableString(15000309, nullptr, std::string("with\x01\x02marker"));
    ASSERT_EQ(store.MapEventSelf.size(), 3u);
    EXPECT_TRUE(store.MapEventSelf[1].empty());

    // Taken before saving and compared at the end, to show that writing the seed does not draw a
    // number from the generator.
    std::uint32_t seed = EngineRandom(EngineRandomCurrent, 0);
    std::vector<std::uint8_t> bytes = SaveStore(store);

    Game_VariableStore loaded{Game_VariableStore::NoReset{}};
    SaveDataStream reader = ReaderOver(bytes);
    ASSERT_TRUE(loaded.ReadVariableStore(reader, 0));
    // Stopping exactly at the end shows that reader and writer agree on the length of every field.
    EXPECT_EQ(reader.Position, static_cast<std::int32_t>(bytes.size()));
    EXPECT_FALSE(reader.ReadPastEnd);
    ExpectSameLists(store, loaded);

    // The counting pass measured exactly what the writing pass wrote; writing left the store alone.
    SaveDataStream counter;
    counter.BeginCountPass();
    store.WriteVariableStore(counter);
    EXPECT_EQ(counter.Position, static_cast<std::int32_t>(bytes.size()));
    EXPECT_EQ(EngineRandom(EngineRandomCurrent, 0), seed);
}

TEST_F(VariableStoreSave, SeedIsRestoredOnlyForTheLiveStore) {
    EngineRandom(EngineRandomSetSeed, 4242);
    std::vector<std::uint8_t> bytes = SaveStore(store);
    EngineRandom(EngineRandomSetSeed, 777);

    Game_VariableStore snapshot{Game_VariableStore::NoReset{}};
    SaveDataStream reader = ReaderOver(bytes);
    // With 0 as the second argument the saved seed is read past but not applied, so loading a
    // snapshot cannot disturb the running game's random numbers.
    ASSERT_TRUE(snapshot.ReadVariableStore(reader, 0));
    EXPECT_EQ(EngineRandom(EngineRandomCurrent, 0), 777u);

    // The first read moved the stream to its end, so the same bytes need a new reader.
    reader = ReaderOver(bytes);
    ASSERT_TRUE(snapshot.ReadVariableStore(reader, 1));
    EXPECT_EQ(EngineRandom(EngineRandomCurrent, 0), 4242u);
}

TEST_F(VariableStoreSave, ListsAreSizedAsTheSaveSays) {
    SectionWriter section;
    // Map 0 has one event with one slot, map 1 has no events, and map 2 has an event without slots
    // followed by one with two.
    section.Maps = {{{1}}, {}, {{}, {2, 3}}};
    section.Groups = {std::vector<std::int32_t>(50, 6), {1, 2}};
    section.Strings = {"a", "b"};
    section.CommonInts = std::vector<std::vector<std::int32_t>>(10, std::vector<std::int32_t>(100, 4));
    section.CommonStrings = std::vector<std::vector<std::string>>(10, std::vector<std::string>(5, "t"));

    // The size of group 0 after reading is the larger of its size before and the 50 saved values:
    // 100 stays 100, and 20 grows to 50.
    struct Case {
        std::size_t GroupZeroBefore;
        std::size_t GroupZeroAfter;
    } cases[] = {{100, 100}, {20, 50}};
    for (const auto& c : cases) {
        g_CommonEvents.resize(12);
        store.ResetVariableStore();
        // Filled with 9, which the save does not contain, so old values left in place would be
        // seen.
        store.IntGroups[0].assign(c.GroupZeroBefore, 9);
        // Makes more groups than the two saved ones, to show that surplus groups are dropped while
        // surplus values inside a group are zeroed.
        store.IntGroups.resize(12, std::vector<std::int32_t>(3, 9));
        store.Strings = {"x", "y", "z", "w"};
        store.CommonSelfInts[11][7] = 70;
        // Shortened to 40 slots so that the refill to 100 can be checked on a common event which
        // the save does not cover.
        store.CommonSelfInts[10].resize(40);
        store.CommonSelfStrings[11][2] = "kept";

        SaveDataStream reader = ReaderOver(section.Bytes());
        ASSERT_TRUE(store.ReadVariableStore(reader, 0));
        // Map lists take exactly the saved shape, the empty middle map included.
        EXPECT_EQ(store.MapEventSelf, section.Maps);
        // Groups: the saved count of groups; each kept at least its size, values past the save zeroed.
        ASSERT_EQ(store.IntGroups.size(), 2u);
        ASSERT_EQ(store.IntGroups[0].size(), c.GroupZeroAfter);
        for (std::size_t i = 0; i < c.GroupZeroAfter; ++i)
            EXPECT_EQ(store.IntGroups[0][i], i < 50 ? 6 : 0) << i;
        EXPECT_EQ(store.IntGroups[1], (std::vector<std::int32_t>{1, 2, 0})); // had 3 values
        // Strings: never shrunk, the rest emptied.
        EXPECT_EQ(store.Strings, (std::vector<std::string>{"a", "b", "", ""}));
        // Common events 10 and 11 are not in the save: they keep their values, filled up to full size.
        ASSERT_EQ(store.CommonSelfInts.size(), 12u);
        EXPECT_EQ(store.CommonSelfInts[0], std::vector<std::int32_t>(100, 4));
        EXPECT_EQ(store.CommonSelfInts[10], std::vector<std::int32_t>(100, 0));
        ASSERT_EQ(store.CommonSelfInts[11].size(), 100u);
        EXPECT_EQ(store.CommonSelfInts[11][7], 70);
        ASSERT_EQ(store.CommonSelfStrings.size(), 12u);
        EXPECT_EQ(store.CommonSelfStrings[9], std::vector<std::string>(5, "t"));
        EXPECT_EQ(store.CommonSelfStrings[11][2], "kept");
    }

    // More saved common events than the game has: the list takes the saved count.
    g_CommonEvents.resize(3);
    // The store now has three common events against ten in the save.
    store.ResetVariableStore();
    SaveDataStream reader = ReaderOver(section.Bytes());
    ASSERT_TRUE(store.ReadVariableStore(reader, 0));
    EXPECT_EQ(store.CommonSelfInts.size(), 10u);
    EXPECT_EQ(store.CommonSelfStrings.size(), 10u);
}

TEST_F(VariableStoreSave, LongStringsAreCutWhenSaved) {
    std::string longText(40000, 'q');
    // Index 31999 is the last byte that survives the cut at 32000 bytes, so finding E at the end
    // rules out a cut one byte off.
    longText[31999] = 'E';
    store.StoreVariableString(3000000, nullptr, longText);
    store.StoreVariableString(15000005, nullptr, longText);
    std::vector<std::uint8_t> bytes = SaveStore(store);
    EXPECT_EQ(store.Strings[0].size(), 40000u); // the store itself is unchanged

    Game_VariableStore loaded{Game_VariableStore::NoReset{}};
    SaveDataStream reader = ReaderOver(bytes);
    ASSERT_TRUE(loaded.ReadVariableStore(reader, 0));
    ASSERT_EQ(loaded.Strings[0].size(), 32000u);
    EXPECT_EQ(loaded.Strings[0].back(), 'E');
    EXPECT_EQ(loaded.CommonSelfStrings[0][0].size(), 32000u);
}

TEST_F(VariableStoreSave, OlderFormatsReadShortStringsAndUpgradeMarkers) {
    // The old two-byte marker of code 5 (no arguments) and its current three-byte form.
    const std::string marked("A\x01\x05"
                             "B",
                             4);
    // The literal is split because B is a hex digit and would be drawn into the escape before it.
    // The lengths 4 and 5 count A, the marker bytes and B.
    const std::string upgraded("A\x01\x02\x05"
                               "B",
                               5);
    SectionWriter section;
    section.Groups = {{}};
    section.Strings = {"old", marked};
    section.CommonStrings = {{"c5", marked}};

    // The versions sit on both sides of each change: short strings end between 110 and 111, and
    // the marker upgrade ends between 124 and 125.
    struct Case {
        std::int16_t Version;
        bool Short;
        bool Upgraded;
    } cases[] = {
        {110, true, true}, {111, false, true}, {124, false, true}, {125, false, false}, {140, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Version);
        section.ShortStrings = c.Short;
        SaveDataStream reader = ReaderOver(section.Bytes(), c.Version);
        ASSERT_TRUE(store.ReadVariableStore(reader, 0));
        EXPECT_FALSE(reader.ReadPastEnd);
        const std::string& expected = c.Upgraded ? upgraded : marked;
        EXPECT_EQ(store.Strings[0], "old");
        EXPECT_EQ(store.Strings[1], expected);
        // Common event texts go through the same upgrade as the string list, and a text without a
        // marker stays as it is.
        EXPECT_EQ(store.CommonSelfStrings[0], (std::vector<std::string>{"c5", expected}));
    }
}

TEST_F(VariableStoreSave, CodePageStringsAreConverted) {
    SectionWriter section;
    section.Groups = {{}};
    // "テスト" in code page 932.
    section.Strings = {std::string("\x83\x65\x83\x58\x83\x67")};
    std::int32_t savedLanguage = g_DataLanguage;
    g_DataLanguage = 0;
    // The last argument clears the UTF-8 flag, so with data language 0 the bytes are taken as code
    // page 932.
    SaveDataStream reader = ReaderOver(section.Bytes(), 140, 0);
    ASSERT_TRUE(store.ReadVariableStore(reader, 0));
    g_DataLanguage = savedLanguage;
    EXPECT_EQ(store.Strings[0], "テスト");
}

TEST_F(VariableStoreSave, DamagedSectionsFail) {
    SectionWriter good;
    // Each list holds one small entry, which keeps the offsets below countable by hand.
    good.Maps = {{{1, 2}}};
    good.Groups = {{5, 6}};
    good.Strings = {"s"};
    good.CommonInts = {{1, 2, 3}};
    good.CommonStrings = {{"x"}};
    std::vector<std::uint8_t> bytes = good.Bytes();

    // Every cut inside the section fails with the read-past-end flag, never crashing.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        Game_VariableStore target;
        SaveDataStream reader = ReaderOver(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut));
        EXPECT_FALSE(target.ReadVariableStore(reader, 0)) << cut;
        EXPECT_TRUE(reader.ReadPastEnd) << cut;
    }

    // Impossible counts fail without the flag.
    auto withInt = [&](std::size_t offset, std::int32_t value) {
        // Works on a copy so each case starts from good bytes. The value is laid low byte first;
        // -1 becomes four bytes of 0xFF.
        std::vector<std::uint8_t> damaged = bytes;
        for (int i = 0; i < 4; ++i)
            damaged[offset + i] = static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i));
        return damaged;
    };
    // The seed takes bytes 0 to 3, the map count 4, the event count 8, the slot count byte 12 and
    // two slots 13 to 20, which puts the group count at 21. After it come a size and two values,
    // so the string count is at 37.
    const std::size_t mapCount = 4, eventCount = 8, groupCount = 8 + 4 + 1 + 8,
                      stringCount = groupCount + 4 + 4 + 8;
    // The string length is at 41, and the text s with its terminating zero fills 45 and 46, so the
    // common count is at 47. One count byte and three integers later the common string count is at
    // 64.
    const std::size_t stringLength = stringCount + 4, commonCount = stringLength + 4 + 2;
    const std::size_t commonStringCount = commonCount + 4 + 1 + 12;
    struct Case {
        const char* Name;
        std::size_t Offset;
        std::int32_t Value;
    } cases[] = {
        {"negative map count", mapCount, -1},
        {"negative event count", eventCount, -1},
        {"negative group count", groupCount, -1},
        {"group count above 9999", groupCount, 10000},
        {"negative string count", stringCount, -1},
        {"negative string length", stringLength, -3},
        {"negative common count", commonCount, -1},
        {"common count above 10000", commonCount, 10001},
        {"negative common string count", commonStringCount, -1},
        {"common string count above 10000", commonStringCount, 10001},
    };
    for (const auto& c : cases) {
        Game_VariableStore target;
        SaveDataStream reader = ReaderOver(withInt(c.Offset, c.Value));
        EXPECT_FALSE(target.ReadVariableStore(reader, 0)) << c.Name;
        // A clear flag shows that the count itself was refused, not that reading on ran out of
        // data.
        EXPECT_FALSE(reader.ReadPastEnd) << c.Name;
    }

    // Counts and lengths far beyond the data are cut-short data: no list or text buffer is sized
    // for them.
    for (std::size_t offset : {mapCount, eventCount, stringCount, stringLength}) {
        // The group count and the two common counts are not in this list because values above
        // their limits are refused without the flag.
        Game_VariableStore target;
        SaveDataStream reader = ReaderOver(withInt(offset, 0x7FFFFFFF));
        EXPECT_FALSE(target.ReadVariableStore(reader, 0)) << offset;
        EXPECT_TRUE(reader.ReadPastEnd) << offset;
        EXPECT_LT(target.MapEventSelf.size(), 1000u);
        EXPECT_LT(target.Strings.size(), 1000u);
    }
    {
        Game_VariableStore target;
        // Offset 25 is the size of group 0, which has no fixed upper limit and so fails by running
        // out of data.
        SaveDataStream reader = ReaderOver(withInt(groupCount + 4, 0x7FFFFFFF));
        EXPECT_FALSE(target.ReadVariableStore(reader, 0));
        EXPECT_TRUE(reader.ReadPastEnd);
        EXPECT_LT(target.IntGroups[0].size(), 1000u);
    }

    // The undamaged section reads whole.
    Game_VariableStore target;
    // Proves that the failures above come from the damage and not from the hand-written section.
    SaveDataStream reader = ReaderOver(bytes);
    EXPECT_TRUE(target.ReadVariableStore(reader, 0));
}

TEST_F(VariableStoreSave, EmptyStringsAndTheGlobalStream) {
    SectionWriter section;
    section.Groups = {{}};
    std::vector<std::uint8_t> bytes = section.Bytes();
    // A zero length (no terminating zero at all) reads as an empty string.
    std::vector<std::uint8_t> zeroLength = {0,
                                            0,
                                            0,
                                            0,
                                            /*maps*/ 0,
                                            0,
                                            0,
                                            0,
                                            /*groups*/ 0,
                                            0,
                                            0,
                                            0,
                                            /*strings*/ 1,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            /*commons*/ 0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0,
                                            0};
    // The 28 bytes are seven 32-bit fields: seed, no maps, no groups, one string, its length 0,
    // and two empty common-event lists.
    SaveDataStream reader = ReaderOver(zeroLength);
    ASSERT_TRUE(store.ReadVariableStore(reader, 0));
    EXPECT_EQ(store.Strings.at(0), "");

    // The stream-less forms use g_SaveDataStream.
    SaveDataStream savedStream = g_SaveDataStream;
    // The global stream was copied just before and is put back at the end, because other code
    // shares it.
    g_SaveDataStream = ReaderOver(SaveStore(store));
    Game_VariableStore loaded{Game_VariableStore::NoReset{}};
    EXPECT_TRUE(loaded.ReadVariableStore(0));
    ExpectSameLists(store, loaded);
    // A counting pass is enough here: its final position must equal the size that SaveStore
    // produces for the same store.
    g_SaveDataStream.BeginCountPass();
    EXPECT_TRUE(store.WriteVariableStore());
    EXPECT_EQ(g_SaveDataStream.Position, static_cast<std::int32_t>(SaveStore(store).size()));
    g_SaveDataStream = savedStream;
}
