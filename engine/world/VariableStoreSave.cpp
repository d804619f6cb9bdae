// The variable store's section of save data: the engine random seed, the map-event self
// variables, the integer groups, the string variables and both common-event self lists.

#include "world/VariableStore.h"

#include "core/EngineRandom.h"
#include "data/ByteStream.h"
#include "data/CommonEventData.h"
#include "data/TextEncoding.h"
#include "data/TextMarkers.h"

#include <algorithm>
#include <cstring>

namespace {

// Strings of this section keep at most this many bytes in a save.
constexpr std::size_t SavedStringLimit = 32000;
// Saves older than this store the section's strings with 16-bit lengths.
constexpr std::int16_t LongStringSaveVersion = 111;
// Saves older than this carry the older text-marker codes.
constexpr std::int16_t CurrentMarkerSaveVersion = 125;
// A larger group count is refused as damage before IntGroups is sized from it.
constexpr std::int32_t SavedGroupCountLimit = 9999;
constexpr std::int32_t SavedCommonEventCountLimit = 10000;

// The limit counts bytes, not characters: a text of 40000 bytes is saved as its first 32000, and
// the length written in front is that of the shortened text.
void WriteSavedString(SaveDataStream& stream, const std::string& text) {
    stream.WriteLongString(std::string_view(text).substr(0, std::min(text.size(), SavedStringLimit)));
}

// Entries of a list whose count is saved as one byte (the store's lists stay far below).
template <typename List> std::size_t ByteCount(const List& list) {
    // A larger count would wrap in the byte that holds it. The writers loop to this same figure,
    // so count and data agree: 300 entries are saved as a count of 255 and the first 255 values.
    return std::min<std::size_t>(list.size(), 255);
}

// Works on a local buffer and assigns text last, so a string that fails to load leaves the
// caller's text as it was.
bool ReadSavedString(SaveDataStream& stream, std::string& text) {
    std::int32_t length = 0;
    if (stream.SaveVersion < LongStringSaveVersion) {
        std::int16_t shortLength = 0;
        if (!stream.ReadInt16(shortLength)) return false;
        // The sign survives the widening, so a negative 16-bit length is caught by the same test
        // below as a negative 32-bit one.
        length = shortLength;
    } else if (!stream.ReadInt32(length)) {
        return false;
    }
    // Must come before the cast to size_t, which would turn -1 into an enormous size.
    if (length < 0) return false;
    // A length the rest of the data cannot hold is data cut short: flagged before any buffer is
    // sized for it.
    if (!stream.CheckCount(length, 1)) return false;
    std::string bytes(static_cast<std::size_t>(length), '\0');
    if (!stream.ReadBlock(bytes.data(), length)) return false;
    // Cuts the block at its first zero byte, so the conversions below get the text without a
    // stored terminator. A block with no zero byte stays whole, since c_str() ends it.
    bytes.resize(std::strlen(bytes.c_str()));
    if (!stream.Utf8Flag && !bytes.empty()) bytes = MarkedLocaleToUtf8String(GetDataLocaleName(), bytes);
    // Runs after the locale conversion, because the marker upgrade works on the converted text. A
    // save of version 124 is upgraded, one of 125 is taken as it stands.
    if (stream.SaveVersion < CurrentMarkerSaveVersion) bytes = UpgradeTextMarkers(bytes);
    text = bytes.substr(0, std::strlen(bytes.c_str()));
    return true;
}

// Sizes a common-event list for a save holding savedCount entries: with fewer saved entries
// than the game's common events, the list keeps n entries and the unsaved ones are filled up to
// their full size; otherwise it takes the saved count.
template <typename T>
void SizeCommonList(std::vector<std::vector<T>>& list, std::int32_t savedCount, std::size_t fullSize) {
    auto n = static_cast<std::int32_t>(g_CommonEvents.size());
    if (savedCount < n) {
        list.resize(static_cast<std::size_t>(n));
        // With 10 common events and 7 saved entries, entries 7 to 9 are brought to fullSize here;
        // values they already hold stay. Entries 0 to 6 get their size from the caller, out of
        // each entry's own count byte.
        for (std::int32_t c = savedCount; c < n; ++c) list[static_cast<std::size_t>(c)].resize(fullSize);
    } else {
        // The list may end up longer than the game's common events: 12 saved entries in a game
        // with 10 give 12.
        list.resize(static_cast<std::size_t>(savedCount));
    }
}

} // namespace

bool Game_VariableStore::WriteVariableStore() const {
    return WriteVariableStore(g_SaveDataStream);
}

// Each list goes out as its count followed by its entries. ReadVariableStore takes the fields in
// exactly this order, so a change here needs the same change there.
bool Game_VariableStore::WriteVariableStore(SaveDataStream& stream) const {
    // The seed is saved as its 32 bits; the reader casts them back to unsigned, so a seed above
    // the signed range survives the round trip.
    stream.WriteInt32(static_cast<std::int32_t>(EngineRandom(EngineRandomCurrent, 0)));

    stream.WriteInt32(static_cast<std::int32_t>(MapEventSelf.size()));
    for (const auto& events : MapEventSelf) {
        stream.WriteInt32(static_cast<std::int32_t>(events.size()));
        for (const auto& slots : events) {
            std::size_t n = ByteCount(slots);
            stream.WriteByte(static_cast<std::uint8_t>(n));
            for (std::size_t s = 0; s < n; ++s) stream.WriteInt32(slots[s]);
        }
    }

    stream.WriteInt32(static_cast<std::int32_t>(IntGroups.size()));
    for (const auto& group : IntGroups) {
        stream.WriteInt32(static_cast<std::int32_t>(group.size()));
        for (std::int32_t value : group) stream.WriteInt32(value);
    }

    stream.WriteInt32(static_cast<std::int32_t>(Strings.size()));
    for (const auto& text : Strings) WriteSavedString(stream, text);

    stream.WriteInt32(static_cast<std::int32_t>(CommonSelfInts.size()));
    for (const auto& slots : CommonSelfInts) {
        std::size_t n = ByteCount(slots);
        stream.WriteByte(static_cast<std::uint8_t>(n));
        for (std::size_t s = 0; s < n; ++s) stream.WriteInt32(slots[s]);
    }

    stream.WriteInt32(static_cast<std::int32_t>(CommonSelfStrings.size()));
    for (const auto& texts : CommonSelfStrings) {
        std::size_t n = ByteCount(texts);
        stream.WriteByte(static_cast<std::uint8_t>(n));
        for (std::size_t s = 0; s < n; ++s) WriteSavedString(stream, texts[s]);
    }
    return true;
}

bool Game_VariableStore::ReadVariableStore(int restoreSeed) {
    return ReadVariableStore(g_SaveDataStream, restoreSeed);
}

// Loads straight into the store's lists. When it returns false, the lists read before the failing
// field already hold saved values, so the store is then a mix of old and new.
bool Game_VariableStore::ReadVariableStore(SaveDataStream& stream, int restoreSeed) {
    std::int32_t seed = 0;
    if (!stream.ReadInt32(seed)) return false;
    // The seed is read whatever restoreSeed says, because the stream has to move past it to reach
    // the lists.
    if (restoreSeed == 1) EngineRandom(EngineRandomSetSeed, static_cast<std::uint32_t>(seed));

    std::int32_t mapCount = 0;
    if (!stream.ReadInt32(mapCount)) return false;
    if (mapCount < 0) return false;
    // Each map takes at least the 4 bytes of its event count, so a count needing more than the
    // data left is refused before the resize.
    if (!stream.CheckCount(mapCount, 4)) return false;
    MapEventSelf.resize(static_cast<std::size_t>(mapCount));
    for (auto& events : MapEventSelf) {
        std::int32_t eventCount = 0;
        if (!stream.ReadInt32(eventCount)) return false;
        if (eventCount < 0) return false;
        // An event without slots still takes its one count byte, hence 1 as the smallest size.
        if (!stream.CheckCount(eventCount, 1)) return false;
        events.resize(static_cast<std::size_t>(eventCount));
        for (auto& slots : events) {
            std::uint8_t slotCount = 0;
            if (!stream.ReadByte(slotCount)) return false;
            slots.resize(slotCount);
            for (auto& value : slots) {
                if (!stream.ReadInt32(value)) return false;
            }
        }
    }

    std::int32_t groupCount = 0;
    if (!stream.ReadInt32(groupCount)) return false;
    if (groupCount < 0 || groupCount > SavedGroupCountLimit) return false;
    IntGroups.resize(static_cast<std::size_t>(groupCount));
    for (auto& group : IntGroups) {
        std::int32_t count = 0;
        if (!stream.ReadInt32(count)) return false;
        if (count < 0) return false;
        if (!stream.CheckCount(count, 4)) return false;
        // The group grows but does not shrink, so it keeps the rows ResetVariableStore gave it
        // from the system database. With 50 rows and 30 saved values, all 50 remain; with 80 saved
        // values it grows to 80.
        if (group.size() < static_cast<std::size_t>(count)) group.resize(static_cast<std::size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            if (!stream.ReadInt32(group[static_cast<std::size_t>(i)])) return false;
        }
        // Variables beyond the saved ones go back to 0, so no value from before the load survives:
        // indexes 30 to 49 in the example above.
        std::fill(group.begin() + count, group.end(), 0);
    }

    std::int32_t stringCount = 0;
    if (!stream.ReadInt32(stringCount)) return false;
    if (stringCount < 0) return false;
    // 2 bytes is an empty string with a 16-bit length, the smallest form of either save age.
    if (!stream.CheckCount(stringCount, 2)) return false;
    if (Strings.size() < static_cast<std::size_t>(stringCount))
        Strings.resize(static_cast<std::size_t>(stringCount));
    for (std::int32_t i = 0; i < stringCount; ++i) {
        if (!ReadSavedString(stream, Strings[static_cast<std::size_t>(i)])) return false;
    }
    // As with the integer groups, strings past the saved count stay in the list but are emptied.
    for (std::size_t i = static_cast<std::size_t>(stringCount); i < Strings.size(); ++i) Strings[i].clear();

    std::int32_t commonCount = 0;
    if (!stream.ReadInt32(commonCount)) return false;
    if (commonCount < 0 || commonCount > SavedCommonEventCountLimit) return false;
    SizeCommonList(CommonSelfInts, commonCount, CommonSelfSlotCount);
    for (std::int32_t c = 0; c < commonCount; ++c) {
        auto& slots = CommonSelfInts[static_cast<std::size_t>(c)];
        std::uint8_t slotCount = 0;
        if (!stream.ReadByte(slotCount)) return false;
        // The saved count sets the size, so an entry can hold fewer than CommonSelfSlotCount
        // slots; ResolveVariablePointer checks the slot against the real size for this reason.
        slots.resize(slotCount);
        for (auto& value : slots) {
            if (!stream.ReadInt32(value)) return false;
        }
    }

    // The string lists carry their own count and are sized by it, independently of the integer
    // lists above.
    std::int32_t commonStringCount = 0;
    if (!stream.ReadInt32(commonStringCount)) return false;
    if (commonStringCount < 0 || commonStringCount > SavedCommonEventCountLimit) return false;
    SizeCommonList(CommonSelfStrings, commonStringCount, CommonSelfStringCount);
    for (std::int32_t c = 0; c < commonStringCount; ++c) {
        auto& texts = CommonSelfStrings[static_cast<std::size_t>(c)];
        std::uint8_t textCount = 0;
        if (!stream.ReadByte(textCount)) return false;
        texts.resize(textCount);
        for (auto& text : texts) {
            if (!ReadSavedString(stream, text)) return false;
        }
    }
    return true;
}
