// The world's save forms (a map character, the player's section, the map's section) against
// sections laid out by hand at every save version that changed them.

#include "world/WorldServices.h"

#include "data/DataErrorReport.h"
#include "frame/PlayerStartup.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"

#include "tests/engine/data/ReportRecorder.h"
#include "tests/engine/data/SaveLayoutTestSupport.h"

#include <gtest/gtest.h>

namespace {

using namespace SaveLayout;

// Fixture that pins the globals the save code depends on and puts them back after each test.
// Positions are turned into precise units with the chip size, so the expected values hold just for
// 32-pixel tiles, and report texts are compared in their language 0 form.
class WorldSave : public testing::Test {
protected:
    void SetUp() override {
        savedChip_ = g_ChipSize;
        g_ChipSize = 32;
        savedReporter_ = g_DataReports.Report;
        g_DataReports.Report = DataTestReports::RecordReport;
        DataTestReports::g_Reports.clear();
        savedLanguage_ = g_UiLanguage;
        g_UiLanguage = 0;
    }
    void TearDown() override {
        g_ChipSize = savedChip_;
        g_DataReports.Report = savedReporter_;
        g_UiLanguage = savedLanguage_;
    }

private:
    int savedChip_ = 0;
    decltype(DataReportTable::Report) savedReporter_ = nullptr;
    std::int32_t savedLanguage_ = 0;
};

// The character read from a save of the version holds the hand-laid values of the fields that
// version carries and the defaults of the others.
void ExpectCharacter(const Game_Character& c, const HandCharacter& h, int version) {
    SCOPED_TRACE(version);
    // Fields compared with this newly built character follow a changed constructor default; those
    // compared with a plain 0 do not.
    const Game_Character fresh;
    EXPECT_EQ(c.Id, h.Id);
    EXPECT_EQ(c.CellX, h.CellX);
    EXPECT_EQ(c.CellY, h.CellY);
    EXPECT_EQ(c.HeightOffset, h.HeightOffset);
    EXPECT_EQ(c.Erased, h.Erased);
    EXPECT_EQ(c.TileGraphic, h.TileGraphic);
    EXPECT_EQ(c.GraphicFile, h.Graphic);
    EXPECT_EQ(c.ChipVariant, -1); // "$.png"
    EXPECT_EQ(c.Opacity, h.Opacity);
    EXPECT_EQ(c.BlendMode, h.Blend);
    EXPECT_EQ(c.Direction, h.Direction);
    EXPECT_EQ(c.Pattern, h.Pattern);
    EXPECT_EQ(c.RouteOverrideActive, h.Override);
    EXPECT_EQ(c.Through, h.Through);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(c.Route.Settings[i], h.Route.Settings[i]) << i;
    ASSERT_EQ(c.Route.Commands.size(), 1u);
    EXPECT_EQ(c.Route.Commands[0].Code, 9);
    EXPECT_EQ(c.Route.Commands[0].Args, (std::vector<std::int32_t>{5, -6}));
    EXPECT_EQ(c.Route.Commands[0].Text, "go");
    EXPECT_TRUE(c.SavedRoute.Commands.empty());
    EXPECT_EQ(c.MoveType, h.MoveType);
    EXPECT_EQ(c.MoveSpeed, h.MoveSpeed);
    EXPECT_EQ(c.MoveFrequency, h.MoveFrequency);
    EXPECT_EQ(c.AnimationSpeed, h.AnimationSpeed);
    EXPECT_EQ(c.RoutePosition, h.RoutePosition);
    EXPECT_EQ(c.SavedRoutePosition, h.SavedRoutePosition);
    EXPECT_EQ(c.DirectionFix, h.DirectionFix);
    EXPECT_EQ(c.AlwaysOnTop, h.AlwaysOnTop);
    EXPECT_EQ(c.FacingPlayer, h.FacingPlayer);
    EXPECT_EQ(c.ReservedList, h.Reserved);

    // Each flag stands for the first version that carries its fields, and the fields add up. A
    // save of version 133 must hold the step size and the tween values, while overlays, effects
    // and pixel offsets still have their defaults.
    const bool v112 = version >= 112, v115 = version >= 115, v120 = version >= 120, v133 = version >= 133,
               v138 = version >= 138, v139 = version >= 139, v140 = version >= 140;
    EXPECT_EQ(c.WalkingAnimation, v112 ? h.Walking : fresh.WalkingAnimation);
    EXPECT_EQ(c.SteppingAnimation, v112 ? h.Stepping : fresh.SteppingAnimation);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(c.ColourPulse[i], v115 ? h.Pulse[i] : 0) << i;
    EXPECT_EQ(c.StepSize, v120 ? h.StepSize : fresh.StepSize);
    EXPECT_EQ(c.TweenTarget, v133 ? h.TweenTarget : 0);
    EXPECT_EQ(c.TweenDuration, v133 ? h.TweenDuration : 0);
    EXPECT_EQ(c.TweenTimeLeft, v133 ? h.TweenLeft : 0);
    EXPECT_EQ(c.OverlayFiles, v138 ? h.Overlays : std::vector<std::string>());
    EXPECT_EQ(c.EffectValues[0], v138 ? h.Effect0 : 0);
    EXPECT_EQ(c.EffectFlag, v138 ? h.EffectFlag : 0);
    EXPECT_EQ(c.PixelOffsetX, v138 ? h.PixelX : 0);
    EXPECT_EQ(c.PixelOffsetY, v138 ? h.PixelY : 0);
    // Cell x chip size x 2, plus 4 x the pixel offsets of saves that hold them.
    EXPECT_EQ(c.PreciseX, h.CellX * 32 * 2 + (v138 ? 4 * h.PixelX : 0));
    // A cell is half a tile, 16 pixels here, and spans 32 x 2 = 64 precise units, which makes 4
    // units per pixel. Cell 10 with an offset of 3 pixels gives 640 + 12 = 652.
    EXPECT_EQ(c.PreciseY, h.CellY * 32 * 2 + (v138 ? 4 * h.PixelY : 0));
    EXPECT_EQ(c.EffectValues[1], v139 ? h.Effect1 : 0);
    EXPECT_EQ(c.StandPattern, v140 ? h.StandPattern : fresh.StandPattern);
    EXPECT_EQ(c.PageDirection, v140 ? h.PageDirection : fresh.PageDirection);
}

TEST_F(WorldSave, CharacterOfEveryVersionIsReadFieldByField) {
    for (int version : kGateVersions) {
        Bytes bytes;
        HandCharacter{}.Lay(bytes, version);
        SaveDataStream stream = ReaderOver(bytes.Data, static_cast<std::int16_t>(version));
        Game_Character character;
        ASSERT_TRUE(character.ReadFromSave(stream)) << version;
        // Reading must end exactly on the last byte. This catches a field skipped or read twice at
        // the tail, where the compared values could still be right.
        EXPECT_EQ(stream.Position, static_cast<std::int32_t>(bytes.Data.size())) << version;
        ExpectCharacter(character, HandCharacter{}, version);
    }
}

// Each hand-laid section is read and written again, and the result must equal the laid bytes. A
// reader and a writer that swap the same two fields would pass here, so the field-by-field tests
// are needed beside it.
TEST_F(WorldSave, WritersLayOutTheCurrentForms) {
    Bytes character, player, map, mapWithoutTiles;
    HandCharacter{}.Lay(character, 140);
    HandPlayer{}.Lay(player, 140);
    HandMap{}.Lay(map, 140);
    HandMap bare;
    bare.NoTiles = true;
    bare.Lay(mapWithoutTiles, 140);

    Game_Character readCharacter;
    SaveDataStream stream = ReaderOver(character.Data, 140);
    ASSERT_TRUE(readCharacter.ReadFromSave(stream));
    EXPECT_EQ(Written([&](SaveDataStream& s) { readCharacter.WriteToSave(s); }), character.Data);

    Game_Player readPlayer;
    stream = ReaderOver(player.Data, 140);
    ASSERT_TRUE(readPlayer.ReadFromSave(stream));
    EXPECT_EQ(Written([&](SaveDataStream& s) { readPlayer.WriteToSave(s); }), player.Data);

    Game_MapState readMap;
    stream = ReaderOver(map.Data, 140);
    ASSERT_TRUE(readMap.ReadFromSave(0, stream));
    Game_SystemState system;
    system.MapTilesNotSaved = 0;
    EXPECT_EQ(Written([&](SaveDataStream& s) { readMap.WriteToSave(s, system); }), map.Data);
    // Value 127 keeps the tiles out: the marker alone.
    system.MapTilesNotSaved = 1;
    // The map object is the one just compared and only the system setting differs, so whether
    // tiles are left out is decided while writing and not by the map that was read.
    EXPECT_EQ(Written([&](SaveDataStream& s) { readMap.WriteToSave(s, system); }), mapWithoutTiles.Data);
}

TEST_F(WorldSave, PlayerAndPartyOfEveryVersion) {
    for (int version : {111, 137, 138, 140}) {
        SCOPED_TRACE(version);
        Bytes bytes;
        HandPlayer hand;
        hand.Lay(bytes, version);
        SaveDataStream stream = ReaderOver(bytes.Data, static_cast<std::int16_t>(version));
        Game_Player player;
        ASSERT_TRUE(player.ReadFromSave(stream));
        EXPECT_EQ(stream.Position, static_cast<std::int32_t>(bytes.Data.size()));
        ExpectCharacter(player, hand.Player, version);
        ASSERT_EQ(player.PartyMembers.size(), 5u);
        for (int i = 0; i < 5; ++i) {
            // Party ids count down from -3, so the five members have -3 to -7, while their cells
            // count up from 20 to 24. Distinct values expose members read in the wrong order.
            EXPECT_EQ(player.PartyMembers[static_cast<std::size_t>(i)].Id, -3 - i);
            EXPECT_EQ(player.PartyMembers[static_cast<std::size_t>(i)].CellX, 20 + i);
        }
        EXPECT_EQ(player.MembersMoveTogether, 1);
        EXPECT_EQ(player.SteppedThisFrame, 1);
        EXPECT_EQ(player.StepHistory, hand.Steps);
        const bool pixels = version >= 138;
        EXPECT_EQ(player.PixelHistoryX,
                  pixels ? std::vector<std::int32_t>({1, 2}) : std::vector<std::int32_t>());
        EXPECT_EQ(player.PixelHistoryY,
                  pixels ? std::vector<std::int32_t>({-1, 0}) : std::vector<std::int32_t>());
    }
}

TEST_F(WorldSave, MapOfEveryVersionIsReadFieldByField) {
    for (int version : kGateVersions) {
        SCOPED_TRACE(version);
        const HandMap hand;
        Bytes bytes;
        hand.Lay(bytes, version);
        SaveDataStream stream = ReaderOver(bytes.Data, static_cast<std::int16_t>(version));
        Game_MapState map;
        ASSERT_TRUE(map.ReadFromSave(0, stream));
        EXPECT_EQ(stream.Position, static_cast<std::int32_t>(bytes.Data.size()));
        EXPECT_EQ(map.MapNumber, 2);
        EXPECT_EQ(map.ScrollX, 640);
        EXPECT_EQ(map.ScrollY, 320);
        if (version >= 105) {
            ASSERT_EQ(map.GetWidth(), 3);
            ASSERT_EQ(map.GetHeight(), 2);
            for (int layer = 0; layer < 3; ++layer)
                for (int x = 0; x < 3; ++x)
                    for (int y = 0; y < 2; ++y)
                        EXPECT_EQ(
                            map.Map.Layers[layer][static_cast<std::size_t>(x)][static_cast<std::size_t>(y)],
                            HandMap::Tile(layer, x, y));
        } else {
            // No size and no tiles: the map as it was.
            EXPECT_EQ(map.GetWidth(), 20);
            // Column 19, row 14 is the last cell of the 20 x 15 map a fresh state starts with, so
            // the layer must have kept its full size.
            EXPECT_EQ(map.Map.Layers[2][19][14], MapEmptyTile);
        }
        EXPECT_EQ(map.TilesetBaseImage, "base.png");
        for (int i = 0; i < MapTilesetImageCount; ++i)
            EXPECT_EQ(map.TilesetImages[static_cast<std::size_t>(i)],
                      i < HandMap::FurtherCount(version) ? HandMap::Further(i) : "")
                << i;
        // Saves before the 32 autotile slots get 16 zero flags at position 16.
        std::vector<std::int32_t> flags;
        // The zeros go in before flag 16 is added, so in old saves flag 15 stays at position 15
        // and flag 16 lands at 32.
        for (int i = 0; i < hand.FlagCount; ++i) {
            if (i == 16 && version < 138) flags.insert(flags.end(), 16, 0);
            flags.push_back(HandMap::Flag(i, version));
        }
        EXPECT_EQ(map.TileFlags, flags);
        ASSERT_EQ(map.Events.size(), 2u);
        ExpectCharacter(map.Events[0], hand.Events[0], version);
        EXPECT_EQ(map.Events[1].Id, 3);
        EXPECT_EQ(map.Events[1].CellX, 4);
        for (int i = 0; i < MapViewTweenCount; ++i)
            EXPECT_EQ(map.ViewTween[static_cast<std::size_t>(i)],
                      version >= 114 ? HandMap::Tween(i)
                                     : Game_MapState().ViewTween[static_cast<std::size_t>(i)]);
        EXPECT_EQ(map.ReservedList, hand.Reserved);
        // This stays 0 for the versions without tiles too: they keep the map as it was and request
        // no layers.
        EXPECT_EQ(map.ReloadLayersRequest, 0);
    }
}

// The section still states the size 3 x 2, so the layers get that shape, filled with the empty
// tile, and the request flag asks for the real ones. The rest of the section, such as the events,
// has to be read all the same.
TEST_F(WorldSave, MapWithoutTilesAsksForTheLayersOfTheMapFile) {
    HandMap hand;
    hand.NoTiles = true;
    Bytes bytes;
    hand.Lay(bytes, 140);
    SaveDataStream stream = ReaderOver(bytes.Data, 140);
    Game_MapState map;
    ASSERT_TRUE(map.ReadFromSave(0, stream));
    EXPECT_EQ(map.ReloadLayersRequest, 1);
    ASSERT_EQ(map.Map.Layers[0].size(), 3u);
    ASSERT_EQ(map.Map.Layers[0][0].size(), 2u);
    EXPECT_EQ(map.Map.Layers[0][0][0], MapEmptyTile);
    EXPECT_EQ(map.Events.size(), 2u);
}

TEST_F(WorldSave, OldSavesTakeTheTileFlagsOfTheTileset) {
    // At version 114 the three flags of the tileset replace those of the section. At 115 the
    // section's own flags stay: 36 entries, 16 of them the zeros inserted for saves before 138 and
    // 20 laid by hand.
    for (int version : {114, 115}) {
        Bytes bytes;
        HandMap{}.Lay(bytes, version);
        SaveDataStream stream = ReaderOver(bytes.Data, static_cast<std::int16_t>(version));
        Game_MapState map;
        // The tileset has to be in place before the read, because ReadFromSave takes the flags
        // from it.
        map.Tilesets.resize(1);
        map.Tilesets[0].Flags = {9, 8, 7};
        ASSERT_TRUE(map.ReadFromSave(0, stream));
        if (version == 114)
            EXPECT_EQ(map.TileFlags, (std::vector<std::int32_t>{9, 8, 7}));
        else
            EXPECT_EQ(map.TileFlags.size(), 36u);
    }
}

TEST_F(WorldSave, AMapWithFewerEventsThanTheSaveIsReportedWhenLoadedLive) {
    Bytes bytes;
    HandMap hand;
    hand.Number = -1; // nothing to load again
    hand.Lay(bytes, 140);
    // The loop value is both the argument and the expected number of reports: 0 must load silently
    // and 1 must report once. The events of the save are taken over in both cases.
    for (int reload : {0, 1}) {
        DataTestReports::g_Reports.clear();
        SaveDataStream stream = ReaderOver(bytes.Data, 140);
        Game_MapState map;
        ASSERT_TRUE(map.ReadFromSave(reload, stream));
        EXPECT_EQ(map.Events.size(), 2u);
        ASSERT_EQ(DataTestReports::g_Reports.size(), static_cast<std::size_t>(reload));
        if (reload) {
            EXPECT_EQ(DataTestReports::g_Reports[0].Line3,
                      "このままイベントを起動させると、IDズレや強制終了エラーが発生する可能性があります");
        }
    }
}

TEST_F(WorldSave, DamagedSectionsFailWithoutReadingOrAllocatingBeyondTheData) {
    Bytes whole;
    HandMap{}.Lay(whole, 140);
    // Every cut: false with the read-past-end flag, nothing read beyond the data.
    for (std::size_t size = 0; size < whole.Data.size(); size += 7) {
        // The cut gets a vector of its own, so the data really ends there instead of continuing in
        // the longer section. Sizes run 0, 7, 14 and so on, each at least one byte short of the
        // whole.
        std::vector<std::uint8_t> cut(whole.Data.begin(),
                                      whole.Data.begin() + static_cast<std::ptrdiff_t>(size));
        SaveDataStream stream = ReaderOver(cut, 140);
        Game_MapState map;
        EXPECT_FALSE(map.ReadFromSave(0, stream)) << size;
        EXPECT_TRUE(stream.ReadPastEnd) << size;
    }

    // Absurd sizes and counts in small data.
    const struct {
        const char* Name;
        // The values start with map number, scroll x, scroll y, width and height. 10000 x 10000 is
        // 100 million cells per layer; 1000 x 1000 still needs three million tiles over three
        // layers, far more than these few integers provide.
        std::vector<std::int64_t> Fields;
    } cases[] = {
        {"huge width", {2, 0, 0, 1 << 30, 2, -1}},
        {"too many tiles", {2, 0, 0, 10000, 10000, -1}},
        {"negative height", {2, 0, 0, 3, -2, -1}},
        {"tiles beyond the data", {2, 0, 0, 1000, 1000, 5}},
    };
    for (const auto& c : cases) {
        Bytes bytes;
        for (std::int64_t field : c.Fields) bytes.I32(field);
        SaveDataStream stream = ReaderOver(bytes.Data, 140);
        Game_MapState map;
        EXPECT_FALSE(map.ReadFromSave(0, stream)) << c.Name;
        EXPECT_TRUE(stream.ReadPastEnd) << c.Name;
        // A rejected size must not reach the map. The bound is 1000 because the last case may keep
        // its width; the 20 of a fresh map passes as well.
        EXPECT_LE(map.GetWidth(), 1000) << c.Name;
    }

    // A character whose route claims more commands than a route may have.
    Bytes character;
    HandCharacter hand;
    hand.Lay(character, 140);
    // Offset of the route's command count: the fixed parts add up to 40 bytes, plus the length of
    // the graphic name. A change to the fields laid before the count has to be repeated in this
    // sum, or the bytes below overwrite something else.
    const std::size_t countAt = 4 * 4 + 1 + 4 + 2 + hand.Graphic.size() + 1 + 4 * 2 + 2 + 6;
    // The four bytes become 01 00 01 00, which is 65537 when read low byte first. Nothing else in
    // the section is altered, so the count alone must make the read fail.
    for (int i = 0; i < 4; ++i)
        character.Data[countAt + static_cast<std::size_t>(i)] = i == 0 ? 0x01 : i == 2 ? 0x01 : 0;
    SaveDataStream stream = ReaderOver(character.Data, 140);
    Game_Character read;
    EXPECT_FALSE(read.ReadFromSave(stream));
    EXPECT_TRUE(stream.ReadPastEnd);
}

TEST_F(WorldSave, OverlaysAreSetOneByOneAndLoseTrailingEmptyEntries) {
    Game_Character character;
    // Overlay numbers start at 1, and 7 is brought down to the fifth entry, index 4. The entries
    // before it are created empty.
    character.SetOverlayFile(7, "five.png");
    EXPECT_EQ(character.OverlayFiles, (std::vector<std::string>{"", "", "", "", "five.png"}));
    character.OverlayFiles = {"", "two.png"};
    // Number 2 is index 1. Clearing it leaves two empty entries, and both are dropped, not just
    // the one that was set.
    character.SetOverlayFile(2, "");
    EXPECT_TRUE(character.OverlayFiles.empty());
    EXPECT_EQ(character.OverlaysChanged, 1);
}

} // namespace
