// The save forms of the world: a map character (map events, the player, the party members),
// the player's section (4) and the current map's section (1) of a save body.
//
// Readers take the fields that later save versions added only from saves of those versions
// and keep the current values otherwise. Every count is checked against the data left before
// a list is sized for it; the first field the data cannot hold sets the stream's read-past-end
// flag and ends the read with false.

#include "world/Characters.h"
#include "world/MapState.h"

#include "data/DataErrorReport.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"

#include <algorithm>

namespace {

// Save versions that added fields.
constexpr std::int16_t CharacterAnimationFlagsVersion = 112;
constexpr std::int16_t CharacterColourPulseVersion = 115;
constexpr std::int16_t CharacterStepSizeVersion = 120;
constexpr std::int16_t CharacterTweenVersion = 133;
constexpr std::int16_t CharacterOverlayVersion = 138;
constexpr std::int16_t CharacterSecondEffectVersion = 139;
constexpr std::int16_t CharacterStandPatternVersion = 140;
constexpr std::int16_t PlayerPixelHistoryVersion = 138;
constexpr std::int16_t MapTileFlagsAsIntsVersion = 100;
constexpr std::int16_t MapSizeAndTilesVersion = 105;
constexpr std::int16_t MapViewTweenVersion = 114;
// The last version that takes the flags from the tileset, not the first with a new field: it is
// tested with <=, so a save of version 114 is still included.
constexpr std::int16_t MapTilesetReloadLastVersion = 114;
constexpr std::int16_t MapFifteenImagesVersion = 115;
constexpr std::int16_t MapThirtyOneImagesVersion = 138;
constexpr std::int16_t MapThirtyTwoAutotilesVersion = 138;

// The smallest character record: the fixed fields, an empty graphic name, two empty routes
// and an empty reserved list.
constexpr std::int64_t CharacterSaveMinBytes = 21 + 3 + 10 + 2 * 10 + 15 + 4;
// Saves older than the 32 autotile slots hold 16 of them: their flags move up by 16 places.
constexpr std::size_t OldAutotileSlots = 16;
// The marker of a map section that stores no tiles.
constexpr std::int32_t MapNoTilesMarker = -1;

// For damage found in a value, where no stream read has failed: it sets the same flag a failed
// read would, so callers see one kind of failure.
bool Fail(SaveDataStream& stream) {
    stream.ReadPastEnd = true;
    return false;
}

// The list is replaced as soon as its count passes the check. If a value then fails to load, the
// list holds the values read so far and zeros after them.
bool ReadInt32List(SaveDataStream& stream, std::vector<std::int32_t>& list) {
    std::int32_t count = 0;
    if (!stream.ReadInt32(count) || !stream.CheckCount(count, 4)) return false;
    list.assign(static_cast<std::size_t>(count), 0);
    for (std::int32_t& value : list)
        if (!stream.ReadInt32(value)) return false;
    return true;
}

void WriteInt32List(SaveDataStream& stream, const std::vector<std::int32_t>& list) {
    stream.WriteInt32(static_cast<std::int32_t>(list.size()));
    for (std::int32_t value : list) stream.WriteInt32(value);
}

// A move route; a route the data cannot hold (also one of more commands than a route may have)
// is damage.
bool ReadRoute(SaveDataStream& stream, PageMoveRoute& route) {
    // Fail runs when ReadMoveRoute answers false, so a refused route sets the flag whatever the
    // reason for the refusal.
    return ReadMoveRoute(stream, route) || Fail(stream);
}

} // namespace

// ---- Game_Character ----

bool Game_Character::WriteToSave(SaveDataStream& stream) const {
    // There are no version tests on the writing side: every record takes the newest form, and
    // ReadFromSave relies on this exact order. A new field belongs at the end, with its own
    // version constant and a matching test in the reader.
    stream.WriteInt32(Id);
    stream.WriteInt32(CellX);
    stream.WriteInt32(CellY);
    stream.WriteInt32(HeightOffset);
    stream.WriteByte(Erased);
    stream.WriteInt32(TileGraphic);
    stream.WriteShortString(GraphicFile);
    stream.WriteInt16(Opacity);
    stream.WriteInt16(BlendMode);
    stream.WriteInt16(Direction);
    stream.WriteInt16(Pattern);
    stream.WriteByte(RouteOverrideActive);
    stream.WriteByte(Through);
    WriteMoveRoute(stream, Route);
    WriteMoveRoute(stream, SavedRoute);
    stream.WriteInt16(MoveType);
    stream.WriteInt16(MoveSpeed);
    stream.WriteInt16(MoveFrequency);
    stream.WriteInt16(AnimationSpeed);
    stream.WriteInt16(RoutePosition);
    stream.WriteInt16(SavedRoutePosition);
    stream.WriteByte(DirectionFix);
    stream.WriteByte(AlwaysOnTop);
    stream.WriteByte(FacingPlayer);
    WriteInt32List(stream, ReservedList);
    stream.WriteByte(WalkingAnimation);
    stream.WriteByte(SteppingAnimation);
    for (std::int32_t value : ColourPulse) stream.WriteInt32(value);
    stream.WriteInt32(StepSize);
    stream.WriteInt32(TweenTarget);
    stream.WriteInt32(TweenDuration);
    stream.WriteInt32(TweenTimeLeft);
    // The count is a signed 16-bit number, so at most 32767 names are saved. The loop below stops
    // at the same limit; otherwise the reader would take leftover names for the fields that
    // follow.
    stream.WriteInt16(static_cast<std::int16_t>(std::min<std::size_t>(OverlayFiles.size(), 0x7FFF)));
    for (std::size_t i = 0; i < OverlayFiles.size() && i < 0x7FFF; ++i)
        stream.WriteShortString(OverlayFiles[i]);
    stream.WriteInt32(EffectValues[0]);
    stream.WriteByte(EffectFlag);
    stream.WriteInt32(PixelOffsetX);
    stream.WriteInt32(PixelOffsetY);
    // Stands apart from EffectValues[0] because it joined the record one save version later, and
    // the reader tests the two separately.
    stream.WriteInt32(EffectValues[1]);
    // Packs two 16-bit values into one number, StandPattern in the low half and PageDirection in
    // the high half. Going through uint16_t stops a negative StandPattern from spreading its sign
    // into the upper half: -1 and 2 give 0x0002FFFF.
    stream.WriteInt32(static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(StandPattern)) |
        static_cast<std::uint32_t>(static_cast<std::uint16_t>(PageDirection)) << 16));
    return true;
}

// Reads straight into the character, so a false return leaves the fields before the failing one
// already replaced.
bool Game_Character::ReadFromSave(SaveDataStream& stream) {
    const std::int16_t version = stream.SaveVersion;
    if (!stream.ReadInt32(Id) || !stream.ReadInt32(CellX) || !stream.ReadInt32(CellY) ||
        !stream.ReadInt32(HeightOffset) || !stream.ReadByte(Erased) || !stream.ReadInt32(TileGraphic))
        return false;
    // The precise position is the cell's; the pixel offsets of later saves are added below.
    PixelOffsetX = 0;
    PixelOffsetY = 0;
    SnapPreciseToCell();

    std::string graphic;
    if (!stream.ReadShortString(graphic)) return false;
    // The name is read in full into a local first, so the setter is not called with a name that
    // was cut short.
    SetGraphicFile(graphic);
    if (!stream.ReadInt16(Opacity) || !stream.ReadInt16(BlendMode) || !stream.ReadInt16(Direction) ||
        !stream.ReadInt16(Pattern) || !stream.ReadByte(RouteOverrideActive) || !stream.ReadByte(Through))
        return false;
    if (!ReadRoute(stream, Route) || !ReadRoute(stream, SavedRoute)) return false;
    if (!stream.ReadInt16(MoveType) || !stream.ReadInt16(MoveSpeed) || !stream.ReadInt16(MoveFrequency) ||
        !stream.ReadInt16(AnimationSpeed) || !stream.ReadInt16(RoutePosition) ||
        !stream.ReadInt16(SavedRoutePosition) || !stream.ReadByte(DirectionFix) ||
        !stream.ReadByte(AlwaysOnTop) || !stream.ReadByte(FacingPlayer))
        return false;
    if (!ReadInt32List(stream, ReservedList)) return false;

    // From here on the version tests follow the order of writing, with rising versions. A save of
    // version 120 supplies the animation flags, the colour pulse and the step size, then ends; the
    // tween and later fields keep their current values.
    if (version >= CharacterAnimationFlagsVersion &&
        (!stream.ReadByte(WalkingAnimation) || !stream.ReadByte(SteppingAnimation)))
        return false;
    if (version >= CharacterColourPulseVersion) {
        for (std::int32_t& value : ColourPulse)
            if (!stream.ReadInt32(value)) return false;
    }
    if (version >= CharacterStepSizeVersion && !stream.ReadInt32(StepSize)) return false;
    if (version >= CharacterTweenVersion) {
        if (!stream.ReadInt32(TweenTarget) || !stream.ReadInt32(TweenDuration) ||
            !stream.ReadInt32(TweenTimeLeft))
            return false;
        // The start is not in the record. Clearing it keeps a start value from before the load
        // from being combined with the loaded target and times.
        TweenStart = 0;
    }
    if (version >= CharacterOverlayVersion) {
        std::int16_t overlays = 0;
        // 3 bytes is the size of an empty short string, the same figure CharacterSaveMinBytes uses
        // for the graphic name.
        if (!stream.ReadInt16(overlays) || !stream.CheckCount(overlays, 3)) return false;
        for (std::int16_t i = 0; i < overlays; ++i) {
            std::string name;
            if (!stream.ReadShortString(name)) return false;
            // SetOverlayFile gets numbers counted from 1, while the list was written from index 0:
            // the first saved name goes in as number 1.
            SetOverlayFile(i + 1, name);
        }
        if (!stream.ReadInt32(EffectValues[0]) || !stream.ReadByte(EffectFlag) ||
            !stream.ReadInt32(PixelOffsetX) || !stream.ReadInt32(PixelOffsetY))
            return false;
        // Repeats the earlier snap, because the pixel offsets have changed since then and the
        // precise position has to take them in.
        SnapPreciseToCell();
    }
    if (version >= CharacterSecondEffectVersion && !stream.ReadInt32(EffectValues[1])) return false;
    if (version >= CharacterStandPatternVersion) {
        std::int32_t packed = 0;
        if (!stream.ReadInt32(packed)) return false;
        // Undoes the packing of WriteToSave: 0x0002FFFF gives a StandPattern of -1 and a
        // PageDirection of 2. The shift below is done unsigned, so it brings in zeros and not
        // copies of the sign bit.
        StandPattern = static_cast<std::int16_t>(packed & 0xFFFF);
        PageDirection = static_cast<std::int16_t>((static_cast<std::uint32_t>(packed) >> 16) & 0xFFFF);
    }
    return true;
}

// ---- Game_Player ----

bool Game_Player::WriteToSave(SaveDataStream& stream) const {
    // The player's record starts with a plain character record. The qualified name is needed,
    // since an unqualified call would enter this method again.
    Game_Character::WriteToSave(stream);
    stream.WriteInt32(static_cast<std::int32_t>(PartyMembers.size()));
    for (const Game_Character& member : PartyMembers) member.WriteToSave(stream);
    stream.WriteByte(MembersMoveTogether);
    stream.WriteByte(SteppedThisFrame);
    WriteInt32List(stream, StepHistory);
    // The two histories are saved as x and y pairs, so entries the longer list has beyond the
    // shorter are left out: 5 and 4 entries give 4 pairs.
    const std::size_t pairs = std::min(PixelHistoryX.size(), PixelHistoryY.size());
    stream.WriteInt32(static_cast<std::int32_t>(pairs));
    for (std::size_t i = 0; i < pairs; ++i) {
        stream.WriteInt32(PixelHistoryX[i]);
        stream.WriteInt32(PixelHistoryY[i]);
    }
    return true;
}

bool Game_Player::ReadFromSave(SaveDataStream& stream) {
    if (!Game_Character::ReadFromSave(stream)) return false;
    std::int32_t members = 0;
    // Each member needs at least 73 bytes, so a count of 3 is refused when fewer than 219 bytes
    // are left.
    if (!stream.ReadInt32(members) || !stream.CheckCount(members, CharacterSaveMinBytes)) return false;
    // Members already in the list are kept and read over, so fields missing from an old save keep
    // the member's present values; added members start from their defaults.
    PartyMembers.resize(static_cast<std::size_t>(members));
    for (Game_Character& member : PartyMembers)
        if (!member.ReadFromSave(stream)) return false;
    if (!stream.ReadByte(MembersMoveTogether) || !stream.ReadByte(SteppedThisFrame)) return false;
    if (!ReadInt32List(stream, StepHistory)) return false;
    // A save older than this leaves both pixel histories as they were before the load.
    if (stream.SaveVersion >= PlayerPixelHistoryVersion) {
        std::int32_t pairs = 0;
        if (!stream.ReadInt32(pairs) || !stream.CheckCount(pairs, 8)) return false;
        PixelHistoryX.assign(static_cast<std::size_t>(pairs), 0);
        PixelHistoryY.assign(static_cast<std::size_t>(pairs), 0);
        for (std::int32_t i = 0; i < pairs; ++i) {
            if (!stream.ReadInt32(PixelHistoryX[static_cast<std::size_t>(i)]) ||
                !stream.ReadInt32(PixelHistoryY[static_cast<std::size_t>(i)]))
                return false;
        }
    }
    return true;
}

// ---- Game_MapState ----

bool Game_MapState::WriteToSave(SaveDataStream& stream) const {
    // Uses the live system state, whose MapTilesNotSaved decides whether the tiles are written.
    return WriteToSave(stream, g_SystemState);
}

bool Game_MapState::WriteToSave(SaveDataStream& stream, const Game_SystemState& system) const {
    // A negative side would be refused as damage when the save is read, so it is written as 0,
    // which also gives no tiles.
    const std::int32_t width = std::max(Map.Width, 0);
    const std::int32_t height = std::max(Map.Height, 0);
    stream.WriteInt32(MapNumber);
    stream.WriteInt32(ScrollX);
    stream.WriteInt32(ScrollY);
    stream.WriteInt32(width);
    stream.WriteInt32(height);
    // Value 127 keeps the tiles out of saves: the marker alone.
    if (system.MapTilesNotSaved != 0) {
        // Stands in place of the whole tile block. The reader recognises it by looking at the
        // first number after the size.
        stream.WriteInt32(MapNoTilesMarker);
    } else {
        // Tiles go layer by layer, then column by column, and the reader fills the layers in the
        // same order. On a map 20 wide and 15 high a layer takes 300 numbers, and the tile at x 1,
        // y 0 is the 16th of them.
        for (const MapLayer& layer : Map.Layers) {
            for (std::int32_t x = 0; x < width; ++x) {
                for (std::int32_t y = 0; y < height; ++y) {
                    // A layer out of step with the header (never after a load) counts as empty.
                    const bool stored =
                        static_cast<std::size_t>(x) < layer.size() &&
                        static_cast<std::size_t>(y) < layer[static_cast<std::size_t>(x)].size();
                    // Writing an empty tile instead of skipping it keeps the block at width times
                    // height numbers per layer, the amount the reader expects.
                    stream.WriteInt32(stored ? layer[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)]
                                             : MapEmptyTile);
                }
            }
        }
    }
    stream.WriteLongString(TilesetBaseImage);
    // The number of names written here has to match the 31 further names ReadFromSave takes from a
    // current save.
    for (int i = 0; i < MapTilesetImageCount - 1; ++i)
        stream.WriteLongString(TilesetImages[static_cast<std::size_t>(i)]);
    WriteInt32List(stream, TileFlags);
    stream.WriteInt32(static_cast<std::int32_t>(Events.size()));
    for (const Game_Event& event : Events) event.WriteToSave(stream);
    for (std::int32_t value : ViewTween) stream.WriteInt32(value);
    WriteInt32List(stream, ReservedList);
    return true;
}

// With reload set, the map file is loaded first and the saved fields are then laid over it, so
// what the save does not hold comes from the file. Without reload, the map in memory plays that
// part. A false return leaves the state partly replaced.
bool Game_MapState::ReadFromSave(int reload, SaveDataStream& stream) {
    const std::int16_t version = stream.SaveVersion;
    std::int32_t number = 0;
    if (!stream.ReadInt32(number)) return false;
    // Set before the load, and kept even when it is negative and no map is loaded.
    MapNumber = number;
    // A save made without a map (number -1) has no map file to load.
    if (reload && number >= 0) LoadMap(number);
    if (!stream.ReadInt32(ScrollX) || !stream.ReadInt32(ScrollY)) return false;

    // A save older than this has neither size nor tiles and keeps the layers already present.
    if (version >= MapSizeAndTilesVersion) {
        std::int32_t width = 0;
        std::int32_t height = 0;
        if (!stream.ReadInt32(width) || !stream.ReadInt32(height)) return false;
        // A size no map file can have is damage, and is never allocated.
        if (width < 0 || height < 0 || width > MapMaxSide || height > MapMaxSide ||
            static_cast<std::int64_t>(width) * height > MapMaxTilesPerLayer)
            return Fail(stream);
        // The next number is either the marker or already the first tile, so the position is kept
        // to allow going back.
        const std::int32_t start = stream.Position;
        std::int32_t first = 0;
        if (!stream.ReadInt32(first)) return false;
        if (first == MapNoTilesMarker) {
            // The layers come from the map file before the next update.
            ReloadLayersRequest = 1;
            // Layers that already have the right size are left alone until the requested reload;
            // others are resized so that they agree with the saved size.
            if (Map.Width != width || Map.Height != height) SizeMapLayers(Map, width, height);
        } else {
            // The number just read was not the marker, so it is read again as part of the data:
            // the first tile or, on a map without tiles, the next field.
            stream.Position = start;
            const std::int64_t tiles = static_cast<std::int64_t>(width) * height;
            // The whole tile block is checked against the data left before any layer is sized; the
            // product is taken in 64 bits so it cannot overflow on the way.
            if (!stream.CheckCount(tiles * MapLayerCount, 4)) return false;
            SizeMapLayers(Map, width, height);
            for (MapLayer& layer : Map.Layers)
                for (auto& column : layer)
                    for (std::int32_t& tile : column)
                        if (!stream.ReadInt32(tile)) return false;
        }
        // Set for both forms of the tile block, so the header agrees with the layers. WriteToSave
        // takes its loop limits from these two values.
        Map.Width = width;
        Map.Height = height;
    }

    // The number of names after the base image depends on the save's age: version 114 has 7,
    // versions 115 to 137 have 15, and 138 onwards 31. Images beyond that number keep their
    // current names.
    const int further = version < MapFifteenImagesVersion ? 7 : version < MapThirtyOneImagesVersion ? 15 : 31;
    if (!stream.ReadLongString(TilesetBaseImage)) return false;
    for (int i = 0; i < further; ++i)
        if (!stream.ReadLongString(TilesetImages[static_cast<std::size_t>(i)])) return false;

    std::int32_t flagCount = 0;
    // Saves below version 100 hold one byte per flag, later ones four; this sets both the size
    // check and the way each flag is read.
    const bool byteFlags = version < MapTileFlagsAsIntsVersion;
    if (!stream.ReadInt32(flagCount) || !stream.CheckCount(flagCount, byteFlags ? 1 : 4)) return false;
    TileFlags.assign(static_cast<std::size_t>(flagCount), 0);
    for (std::int32_t& flags : TileFlags) {
        if (byteFlags) {
            std::uint8_t value = 0;
            if (!stream.ReadByte(value)) return false;
            flags = value;
        } else if (!stream.ReadInt32(flags)) {
            return false;
        }
    }
    // The flag at place 16 moves to 32, and places 16 to 31 become 0 for the added autotile slots.
    // Places 0 to 15 stay, and a list of 16 or fewer has nothing to move.
    if (version < MapThirtyTwoAutotilesVersion && TileFlags.size() > OldAutotileSlots)
        TileFlags.insert(TileFlags.begin() + OldAutotileSlots, OldAutotileSlots, 0);

    std::int32_t eventCount = 0;
    if (!stream.ReadInt32(eventCount) || !stream.CheckCount(eventCount, CharacterSaveMinBytes)) return false;
    // The list grows but does not shrink. When the save holds fewer events than the map, the
    // events past the saved count keep the state they have now.
    if (Events.size() < static_cast<std::size_t>(eventCount)) {
        // After a reload the list normally comes from the map file, so a shortfall means the map
        // has lost events since the save, and the player is warned. Loading goes on either way.
        if (reload)
            ReportDataError(
                0,
                TranslateUiText(
                    u"【警告】エディットにより、これから表示しようとしているマップのイベント数が、"
                    u"セーブ時より少なくなっています！"),
                TranslateUiText(
                    u"安全のため、この後、マップを再移動するなどして、マップの再読み込みを行ってくだ"
                    u"さい。"),
                TranslateUiText(
                    u"このままイベントを起動させると、IDズレや強制終了エラーが発生する可能性があります"));
        // Growing can move the events to new storage, so pointers into the list taken earlier no
        // longer hold; the generation count changes with it.
        Events.resize(static_cast<std::size_t>(eventCount));
        ++EventsGeneration;
    }
    // Saved events are matched to the map's by their place in the list, not by an id.
    for (std::int32_t i = 0; i < eventCount; ++i)
        if (!Events[static_cast<std::size_t>(i)].ReadFromSave(stream)) return false;
    // The loaded characters keep their own settings when the pages are chosen again.
    if (reload) FirstUpdateAfterLoad = 1;

    if (version >= MapViewTweenVersion) {
        for (std::int32_t& value : ViewTween)
            if (!stream.ReadInt32(value)) return false;
    }
    // Present in saves of every version, but it lies after the view tween, so that block has to be
    // read or skipped correctly first.
    if (!ReadInt32List(stream, ReservedList)) return false;

    // Old saves take the tile flags of the map's tileset as it is now.
    if (version <= MapTilesetReloadLastVersion && Map.TilesetNumber < Tilesets.size()) {
        // This replaces the flags read above, which still had to be read to move the stream past
        // them. A map whose tileset number is out of range keeps the saved flags.
        Tileset = Tilesets[Map.TilesetNumber];
        TileFlags = Tileset.Flags;
    }
    return true;
}
