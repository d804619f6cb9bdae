/*
 * Builds save bytes independently of the engine, so that its readers can be checked against
 * something it did not write. The Hand structs hold values and a Lay method that appends them in
 * file order and leaves out what the given version lacks. The system-state section is driven by a
 * table instead: LaySystemState writes a value derived from a field's index, and SystemSentinel
 * gives the text expected for it. LaySaveFile joins the sections behind a header, while ReaderOver
 * and Written connect bytes to the engine's stream. Nothing marks a field that is left out, so
 * order and gates alone decide what a byte means.
 */
#pragma once

// Save data laid out by hand, field by field from the documented layouts and their version
// gates, without the engine's writers: one map character, the map, system-state, player and
// picture sections, and whole save files. The values are fixed sentinels that tests compare
// with what the readers make of them.

#include "data/ByteStream.h"
#include "tests/engine/data/HandLaidBytes.h"
#include "world/SystemState.h"

#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace SaveLayout {

using Bytes = HandLaid::Bytes;

// A save-data stream over bytes as a reader of a save of the version sees them.
inline SaveDataStream ReaderOver(const std::vector<std::uint8_t>& bytes, std::int16_t version, int utf8 = 1) {
    SaveDataStream stream;
    stream.BeginRead(bytes);
    // A section on its own carries neither version nor encoding, which stand outside the sections
    // in a whole file, so the stream is told both here.
    stream.SaveVersion = version;
    stream.Utf8Flag = utf8;
    return stream;
}

// What one writer produces in the two passes of a save writer.
template <typename Write> std::vector<std::uint8_t> Written(Write write) {
    SaveDataStream stream;
    // The writer runs twice on one stream, so it has to produce the same fields both times: the
    // first pass counts the bytes, the second stores them.
    stream.BeginCountPass();
    write(stream);
    stream.BeginWritePass(0);
    write(stream);
    // Position now marks the end of what was stored. The buffer is cut there so that a comparison
    // sees no spare bytes.
    stream.Buffer.resize(static_cast<std::size_t>(stream.Position));
    return stream.Buffer;
}

// Every save version at which one of the section layouts changes, and the versions around them.
inline const std::vector<std::int16_t> kGateVersions = {
    95,  96,  97,  98,  99,  100, 101, 102, 103, 104, 105, 106, 107, 108, 109, 110,
    111, 112, 113, 114, 115, 116, 117, 118, 119, 120, 121, 122, 123, 124, 125, 126,
    127, 128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139, 140};

// ---- One map character ----

struct HandRoute {
    // Indexed by setting, not by place in the file; Lay reorders them.
    std::uint8_t Settings[6] = {0, 3, 3, 3, 3, 2}; // bytes 0 to 5
    // Code and argument count go out as single bytes, and the text's length byte includes its
    // closing zero, so a command can hold up to 255 arguments and 254 bytes of text.
    struct Command {
        int Code;
        std::vector<std::int32_t> Args;
        std::string Text;
    };
    std::vector<Command> Commands;

    // Writes the six settings, a 32-bit command count and then the commands. The command {9, {5,
    // -6}, "go"} becomes 9, 2, the 32-bit values 5 and -6, then 3, 'g', 'o', 0, which is 14 bytes.
    void Lay(Bytes& out) const {
        // Setting 0 goes out fourth. The settings {1, 4, 5, 2, 3, 6} are laid as 4, 5, 2, 1, 3, 6,
        // so a reader that takes the bytes in plain order ends up with wrong settings.
        for (int index : {1, 2, 3, 0, 4, 5}) out.U8(Settings[index]);
        out.I32(static_cast<std::int64_t>(Commands.size()));
        for (const Command& command : Commands) {
            out.U8(command.Code);
            out.U8(static_cast<int>(command.Args.size()));
            for (std::int32_t arg : command.Args) out.I32(arg);
            // The length counts the zero after the text, so an empty text is laid as 1, 0.
            out.U8(static_cast<int>(command.Text.size()) + 1);
            out.Raw(command.Text);
            out.U8(0);
        }
    }
};

// Stands for a map event, the player or a party member; HandMap and HandPlayer change just the id
// and the cell of the defaults below. Negative values such as CellY and the second route argument
// show whether signs survive.
struct HandCharacter {
    std::int32_t Id = 7, CellX = 11, CellY = -3, HeightOffset = 5;
    int Erased = 1;
    std::int32_t TileGraphic = 42;
    std::string Graphic = "chara$.png";
    int Opacity = 200, Blend = 1, Direction = 4, Pattern = 2, Override = 1, Through = 1;
    // The settings are six different values, so a swapped pair shows. One command with two
    // arguments and a text follows.
    HandRoute Route{{1, 4, 5, 2, 3, 6}, {{9, {5, -6}, "go"}}};
    // Left at its defaults, which gives a route without commands: six setting bytes and a zero
    // count.
    HandRoute SavedRoute;
    int MoveType = 2, MoveSpeed = 5, MoveFrequency = 4, AnimationSpeed = 1, RoutePosition = 3,
        SavedRoutePosition = 1, DirectionFix = 1, AlwaysOnTop = 1, FacingPlayer = 1;
    // Laid behind its own count, ahead of the first version-dependent field.
    std::vector<std::int32_t> Reserved = {77, 88};
    // The number after a field, here and below, is the first save version that holds it. Older
    // versions leave it out without a placeholder.
    int Walking = 0, Stepping = 1;                                     // 112
    std::int32_t Pulse[4] = {0x102030, 12, 3, 1};                      // 115
    std::int32_t StepSize = 2;                                         // 120
    std::int32_t TweenTarget = 50, TweenDuration = 30, TweenLeft = 10; // 133
    std::vector<std::string> Overlays = {"a.png", "b.png"};            // 138
    // This line and the next two belong to version 138, like the overlays.
    std::int32_t Effect0 = 9;
    int EffectFlag = 1;
    std::int32_t PixelX = 3, PixelY = 5;
    std::int32_t Effect1 = 2;                // 139
    // These two share a single 32-bit value in the file, packed at the end of Lay.
    int StandPattern = 2, PageDirection = 8; // 140

    // Appends the character in the layout of the version. Everything up to Reserved is common to
    // the versions, and each gate then adds its fields at the end, so a version 115 character is a
    // version 112 one with four more values behind it.
    void Lay(Bytes& out, int version) const {
        out.Ints({Id, CellX, CellY, HeightOffset});
        out.U8(Erased);
        out.I32(TileGraphic);
        out.Str16(Graphic);
        for (int value : {Opacity, Blend, Direction, Pattern}) out.I16(value);
        out.U8(Override);
        out.U8(Through);
        // Both routes are present even when SavedRoute has no commands; no count or flag in front
        // of them says how many there are.
        Route.Lay(out);
        SavedRoute.Lay(out);
        for (int value :
             {MoveType, MoveSpeed, MoveFrequency, AnimationSpeed, RoutePosition, SavedRoutePosition})
            out.I16(value);
        for (int value : {DirectionFix, AlwaysOnTop, FacingPlayer}) out.U8(value);
        out.I32(static_cast<std::int64_t>(Reserved.size()));
        for (std::int32_t value : Reserved) out.I32(value);
        // The gates are separate checks, not a chain of alternatives, so a version gets the parts
        // of the gates up to its own number: 133 writes those of 112, 115, 120 and 133.
        if (version >= 112) {
            out.U8(Walking);
            out.U8(Stepping);
        }
        if (version >= 115) out.Ints({Pulse[0], Pulse[1], Pulse[2], Pulse[3]});
        if (version >= 120) out.I32(StepSize);
        if (version >= 133) out.Ints({TweenTarget, TweenDuration, TweenLeft});
        if (version >= 138) {
            // The overlay count is 16 bits wide, unlike the 32-bit counts of Reserved and of the
            // route commands.
            out.I16(static_cast<int>(Overlays.size()));
            for (const std::string& overlay : Overlays) out.Str16(overlay);
            out.I32(Effect0);
            out.U8(EffectFlag);
            out.Ints({PixelX, PixelY});
        }
        if (version >= 139) out.I32(Effect1);
        // The pattern takes the low 16 bits and the direction the high ones: 2 and 8 give 2 + 8 *
        // 65536 = 524290. The pattern has to stay within 0 to 65535, or it would spill into the
        // direction.
        if (version >= 140) out.I32(StandPattern | PageDirection << 16);
    }
};

// ---- The map section ----

struct HandMap {
    // Width and Height set how many tiles Lay writes: three layers of 3 * 2 cells make 18 here.
    std::int32_t Number = 2, CameraX = 640, CameraY = 320, Width = 3, Height = 2;
    bool NoTiles = false; // the -1 marker instead of the tiles
    std::string Base = "base.png";
    // Lay stores this count in front of the flags, so a test can change it without touching the
    // version.
    int FlagCount = 20;
    // Ids 0 and 3 leave a gap, so the second event's id differs from its place in the list. That
    // event also gets another cell.
    std::vector<HandCharacter> Events = [] {
        std::vector<HandCharacter> events(2);
        events[0].Id = 0;
        events[1].Id = 3;
        events[1].CellX = 4;
        return events;
    }();
    std::vector<std::int32_t> Reserved = {5};

    // Gives the cells distinct values, none of them zero: layer 2, x 2, y 1 is 200000 + 20 + 1 + 1
    // = 200022. This holds for heights up to 10 and widths up to 10000; beyond that, neighbouring
    // columns or layers would share values.
    static std::int32_t Tile(int layer, int x, int y) { return 100000 * layer + 10 * x + y + 1; }
    // The names count from one, so index 0 is "f1".
    static std::string Further(int i) { return "f" + std::to_string(i + 1); }
    // Together with Base these make 8, 16 or 32 names. The number itself is not laid in the file,
    // so a reader has to derive it from the version as well.
    static int FurtherCount(int version) { return version < 115 ? 7 : version < 138 ? 15 : 31; }
    // Flags are single bytes below version 100 and 32-bit values from it on, and the two formulas
    // differ accordingly: flag 19 is 19 % 7 + 1 = 6 in the older form and 19 * 3 + 1 = 58 in the
    // newer one.
    static std::int32_t Flag(int i, int version) { return version < 100 ? i % 7 + 1 : i * 3 + 1; }
    // Eleven of these, 101 to 111, follow the events from version 114 on.
    static std::int32_t Tween(int i) { return 101 + i; }

    // Appends the section in file order. Unlike a character, a map has gated parts in its middle:
    // the tiles before the names, and the tween values between the events and Reserved. A wrong
    // gate therefore shifts what follows it.
    void Lay(Bytes& out, int version) const {
        out.Ints({Number, CameraX, CameraY});
        // Before version 105 neither the size nor the tiles are stored, and Base follows the
        // camera directly.
        if (version >= 105) {
            out.Ints({Width, Height});
            // The size is written in both cases; with NoTiles a -1 then stands where the first
            // tile would be. Tile gives 1 for that cell, so the marker cannot be mistaken for a
            // tile of this map.
            if (NoTiles) {
                out.I32(-1);
            } else {
                // Cells go out column by column within a layer. With the default size, layer 0 is
                // 1, 2, 11, 12, 21, 22, and layer 1 then starts at 100001.
                for (int layer = 0; layer < 3; ++layer)
                    for (int x = 0; x < Width; ++x)
                        for (int y = 0; y < Height; ++y) out.I32(Tile(layer, x, y));
            }
        }
        out.Str32(Base);
        // No count precedes the further names, in contrast to the flags and events below.
        for (int i = 0; i < FurtherCount(version); ++i) out.Str32(Further(i));
        out.I32(FlagCount);
        for (int i = 0; i < FlagCount; ++i) {
            if (version < 100)
                out.U8(Flag(i, version));
            else
                out.I32(Flag(i, version));
        }
        out.I32(static_cast<std::int64_t>(Events.size()));
        // The events are laid for the same version as the map, so the gates of HandCharacter apply
        // inside this section too.
        for (const HandCharacter& event : Events) event.Lay(out, version);
        if (version >= 114)
            for (int i = 0; i < 11; ++i) out.I32(Tween(i));
        out.I32(static_cast<std::int64_t>(Reserved.size()));
        for (std::int32_t value : Reserved) out.I32(value);
    }
};

// ---- The player section ----

struct HandPlayer {
    // The usual default character, told apart by its id -2. The lambda is called on the spot,
    // since a default member initializer has to be a single expression.
    HandCharacter Player = [] {
        HandCharacter player;
        player.Id = -2;
        return player;
    }();
    // Five members with ids -3 down to -7 and cells 20 to 24, so a member read into the wrong
    // place shows.
    std::vector<HandCharacter> Members = [] {
        std::vector<HandCharacter> members(5);
        for (int i = 0; i < 5; ++i) {
            members[static_cast<std::size_t>(i)].Id = -3 - i;
            members[static_cast<std::size_t>(i)].CellX = 20 + i;
        }
        return members;
    }();
    int Together = 1, Stepped = 1;
    // Members, Steps and Pixels have the different lengths 5, 3 and 2, and each is laid with its
    // own count, so a reader that reuses one count for another list goes wrong.
    std::vector<std::int32_t> Steps = {2, 4, 6};
    std::vector<std::pair<std::int32_t, std::int32_t>> Pixels = {{1, -1}, {2, 0}}; // 138

    // Six characters are laid in full, the player and then the members, so a gate in HandCharacter
    // changes this section in six places. StepSize alone adds 6 * 4 = 24 bytes from version 120
    // on.
    void Lay(Bytes& out, int version) const {
        Player.Lay(out, version);
        out.I32(static_cast<std::int64_t>(Members.size()));
        for (const HandCharacter& member : Members) member.Lay(out, version);
        out.U8(Together);
        out.U8(Stepped);
        out.I32(static_cast<std::int64_t>(Steps.size()));
        for (std::int32_t step : Steps) out.I32(step);
        // Below version 138 not even a count is written, and the section ends with the steps.
        if (version >= 138) {
            out.I32(static_cast<std::int64_t>(Pixels.size()));
            for (const auto& [x, y] : Pixels) out.Ints({x, y});
        }
    }
};

// ---- One picture ----

struct HandPicture {
    std::int32_t Number = 12;
    // Anchor is the odd one out: it is laid in 16 bits, the other four in one byte each.
    int EraseAtEnd = 1, Erased = 0, Anchor = 1, IsString = 0, IsWindow = 0;
    std::string Text = "pic/a.png";
    // These twelve go out in the order of their declaration, as one run of 32-bit values.
    std::int32_t X = 10, Y = -20, DivX = 2, DivY = 3, Pattern = 4, Opacity = 200, Blend = 2, Remaining = 5,
                 Total = 9, ZoomX = 150, ZoomY = 50, Angle = 900;
    // Three positive values and three negative ones tell the two halves apart.
    std::int32_t Colour[6] = {1, 2, 3, -4, -5, -6};
    // From here through Location the arrays hold runs of consecutive numbers that do not overlap,
    // so a value that turns up in the wrong field tells where it came from. The number behind a
    // field is the first version that holds it.
    std::int32_t Effects124[18] = {11, 12, 13, 14, 15, 16, 17, 18, 19,
                                   20, 21, 22, 23, 24, 25, 26, 27, 28}; // 105
    int MapFixed = 1;                                                   // 107
    int Tiled = 1, FreeCorners = 1;                                     // 114
    std::int32_t Corners[8] = {31, 32, 33, 34, 35, 36, 37, 38};         // 114
    std::int32_t Effect5[4] = {41, 42, 43, 44};                         // 115
    std::int32_t Effect7[5] = {51, 52, 53, 54, 55};                     // 116
    std::int32_t Animation[6] = {61, 62, 63, 64, 65, 66};               // 117
    std::int32_t Location[6] = {71, 72, 73, 74, 75, 76};                // 115
    std::int32_t Shape[3] = {2, 81, 0};                                 // 118
    std::int32_t Effect11[6] = {91, 92, 93, 94, 95, 96};                // 129
    std::int32_t Effect12[6] = {101, 102, 103, 104, 105, 106};          // 129
    std::int32_t Effect13[4] = {111, 112, 113, 114};                    // 129
    std::int32_t DrawOption = 1;                                        // 129
    std::int32_t Effect14[4] = {121, 122, 123, 124};                    // 129
    std::int32_t Movie[5] = {131, 1, 1, 80, 120};                       // 135
    // One filter with two numbers and one with none. They are laid as the count 2, then 2, 3, 1
    // for the first and 0 for the second, in 32-bit values.
    std::vector<std::vector<std::int32_t>> Filters = {{3, 1}, {}};      // 137
    // Seven values with no count in front, laid directly after the filters.
    std::int32_t Last[7] = {1, 0, 1, 4, 30, 5, 40};                     // 137

    // Appends the picture in the layout of the version. Up to Colour the layout is common to the
    // versions; the gated parts follow in the order of the file, which is not the order of their
    // gates.
    void Lay(Bytes& out, int version) const {
        out.I32(Number);
        out.U8(EraseAtEnd);
        out.U8(Erased);
        out.I16(Anchor);
        out.U8(IsString);
        out.U8(IsWindow);
        out.Str16(Text);
        out.Ints({X, Y, DivX, DivY, Pattern, Opacity, Blend, Remaining, Total, ZoomX, ZoomY, Angle});
        for (std::int32_t v : Colour) out.I32(v);
        // From version 105 on the picture is longer by 18 * 4 = 72 bytes.
        if (version >= 105)
            for (std::int32_t v : Effects124) out.I32(v);
        if (version >= 107) out.U8(MapFixed);
        // Two single bytes come before the eight 32-bit corners, which makes 34 bytes in this
        // part.
        if (version >= 114) {
            out.U8(Tiled);
            out.U8(FreeCorners);
            for (std::int32_t v : Corners) out.I32(v);
        }
        if (version >= 115)
            for (std::int32_t v : Effect5) out.I32(v);
        if (version >= 116)
            for (std::int32_t v : Effect7) out.I32(v);
        if (version >= 117)
            for (std::int32_t v : Animation) out.I32(v);
        // Location is gated at 115 but lies behind Effect7 and Animation, which have higher gates.
        // Version 115 has 41 to 44 and then 71 to 76, while version 117 has 51 to 55 and 61 to 66
        // between them. Joining this check with the other one for 115 would break the layout from
        // version 116 on.
        if (version >= 115)
            for (std::int32_t v : Location) out.I32(v);
        if (version >= 118)
            for (std::int32_t v : Shape) out.I32(v);
        // DrawOption is a single value between two arrays, so these five parts have to keep this
        // order.
        if (version >= 129) {
            for (std::int32_t v : Effect11) out.I32(v);
            for (std::int32_t v : Effect12) out.I32(v);
            for (std::int32_t v : Effect13) out.I32(v);
            out.I32(DrawOption);
            for (std::int32_t v : Effect14) out.I32(v);
        }
        if (version >= 135)
            for (std::int32_t v : Movie) out.I32(v);
        if (version >= 137) {
            out.I32(static_cast<std::int64_t>(Filters.size()));
            // An empty filter still writes its zero count, so a reader can tell where the next
            // part begins.
            for (const auto& filter : Filters) {
                out.I32(static_cast<std::int64_t>(filter.size()));
                for (std::int32_t v : filter) out.I32(v);
            }
            for (std::int32_t v : Last) out.I32(v);
        }
    }
};

// ---- The system-state section ----

enum class SystemKind { U8, I16, I32, F32, Str16, Str32, StrList32, IntList };

// One field of the section in write order: the versions that carry it, its form, whether the
// reader skips it, and how a state shows it.
struct SystemField {
    // The first version that carries the field; 0 puts it in from the lowest version on.
    int Gate;
    // Inclusive. 32767 is the largest 16-bit version number, so a field with this value is not
    // dropped again.
    int LastVersion;
    // Decides both the form of the field in the bytes and the formula of its sentinel.
    SystemKind Kind;
    // The sentinel of such a field does not reach the state, so a comparison with SystemSentinel
    // has to leave the field out.
    bool Skipped;
    // Returns text, so that numbers, texts and lists can be compared with SystemSentinel in one
    // way.
    std::function<std::string(const Game_SystemState&)> Get;
};

// Widens integers to one signed type first, so a value reads the same whatever the width of its
// field: a byte holding 5 gives "5", not a character.
template <std::integral T> std::string Show(T value) {
    return std::to_string(static_cast<std::int64_t>(value));
}
// Gives six decimals, as std::to_string does: 0.25 becomes "0.250000".
inline std::string Show(float value) {
    return std::to_string(value);
}
// Lets a text field go through the same call as the numbers and the lists.
inline std::string Show(const std::string& text) {
    return text;
}
// The brackets keep empty entries visible: {"a", "", "u"} gives "[a][][u]", while a list without
// entries gives an empty text.
inline std::string Show(const std::vector<std::string>& texts) {
    std::string out;
    for (const std::string& text : texts) out += "[" + text + "]";
    return out;
}
// The same bracketed form as for texts, so {5, -1} gives "[5][-1]".
inline std::string Show(const std::vector<std::int32_t>& values) {
    std::string out;
    for (std::int32_t value : values) out += "[" + std::to_string(value) + "]";
    return out;
}

// One table serves both directions: LaySystemState walks it to write the bytes, and SystemSentinel
// looks up a field's kind by index. Sentinels follow from the position, so a new entry shifts
// those of the entries after it. An entry placed before the frame skip would also move it away
// from index 7, which LaySystemState names by number. Array members of the state take one entry
// per element.
inline const std::vector<SystemField>& SystemFields() {
    // Built on the first call and shared by the later ones, so callers can keep the reference.
    static const std::vector<SystemField> fields = {
        {0, 32767, SystemKind::U8, false, [](const Game_SystemState& s) { (void)s; return Show(s.FlagByteA); }},
        {0, 32767, SystemKind::U8, false, [](const Game_SystemState& s) { (void)s; return Show(s.FlagByteB); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.PlayTime); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ReservedValue); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.CurrentBgmRow); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.CurrentBgsRow); }},
        {0, 32767, SystemKind::F32, true, [](const Game_SystemState& s) { (void)s; return Show(s.SpeedFactor); }},
        {0, 32767, SystemKind::I32, true, [](const Game_SystemState& s) { (void)s; return Show(s.FrameSkip); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.FaceNumber); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MessageX); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MessageY); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ChoiceX); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ChoiceY); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ChoiceDecideSe); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ChoiceMoveSe); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ChoiceCancelSe); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.NextChoiceCursor); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.ToneCurrent[0]); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.ToneCurrent[1]); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.ToneCurrent[2]); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.ToneTarget[0]); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.ToneTarget[1]); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.ToneTarget[2]); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.ToneStart[0]); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.ToneStart[1]); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.ToneStart[2]); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.ToneTimeLeft); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.ToneDuration); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.FlashColour[0]); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.FlashColour[1]); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.FlashColour[2]); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.FlashTimeLeft); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.FlashDuration); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.BaseFontSize); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.PanoramaNumber); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.PanoramaSpeedX); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.PanoramaSpeedY); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.FogNumber); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.FogSpeedX); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.FogSpeedY); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.FogBlend); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.FogOpacity); }},
        {0, 32767, SystemKind::U8, false, [](const Game_SystemState& s) { (void)s; return Show(s.MoveDuringEvents); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.PlayerShadow); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.KeyRepeatFirstWait); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.KeyRepeatNextWait); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.PauseCursorX); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.PauseCursorY); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.KeyInputTextX); }},
        {0, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.KeyInputTextY); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MessageSpeed); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.PictureTextSpeed); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MessageWait); }},
        {0, 32767, SystemKind::U8, false, [](const Game_SystemState& s) { (void)s; return Show(s.ChoiceWindowShown); }},
        {0, 96, SystemKind::I32, true, [](const Game_SystemState& s) { (void)s; return Show(0); }},
        {0, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.CameraFollowOff); }},
        {98, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.TextShadow); }},
        {98, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MouseInputAccepted); }},
        {100, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.TransitionNumber); }},
        {100, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.TransitionFrames); }},
        {100, 32767, SystemKind::U8, false, [](const Game_SystemState& s) { (void)s; return Show(s.TransitionWait); }},
        {100, 32767, SystemKind::StrList32, false, [](const Game_SystemState& s) { (void)s; return Show(s.PartyGraphics); }},
        {100, 32767, SystemKind::IntList, false, [](const Game_SystemState& s) { (void)s; return Show(s.PartyShadows); }},
        {100, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ChoiceCursorBlend); }},
        {100, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.PanoramaParallax); }},
        {100, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.FogParallax); }},
        {100, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.DecideRepeatInWaits); }},
        {100, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.CancelRepeatInWaits); }},
        {101, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.InputKeys[0]); }},
        {101, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.InputButtons[0]); }},
        {101, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.InputKeys[1]); }},
        {101, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.InputButtons[1]); }},
        {101, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.InputKeys[2]); }},
        {101, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.InputButtons[2]); }},
        {102, 32767, SystemKind::I16, false, [](const Game_SystemState& s) { (void)s; return Show(s.PartySpacing); }},
        {103, 32767, SystemKind::Str16, false, [](const Game_SystemState& s) { (void)s; return Show(s.TextBeforeMessage); }},
        {103, 32767, SystemKind::Str16, false, [](const Game_SystemState& s) { (void)s; return Show(s.TextAfterMessage); }},
        {104, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.FrameCounter); }},
        {106, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.BgmVolumeCorrection); }},
        {106, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.BgsVolumeCorrection); }},
        {106, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.SeVolumeCorrection); }},
        {108, 32767, SystemKind::Str16, false, [](const Game_SystemState& s) { (void)s; return Show(s.BgmFile); }},
        {108, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.BgmVolume); }},
        {108, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.BgmTempo); }},
        {108, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.BgmLoopPointOrKeyShift); }},
        {108, 32767, SystemKind::Str16, false, [](const Game_SystemState& s) { (void)s; return Show(s.BgsFile); }},
        {108, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.BgsVolume); }},
        {108, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.BgsTempo); }},
        {108, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.BgsLoopPointMs); }},
        {109, 32767, SystemKind::Str16, false, [](const Game_SystemState& s) { (void)s; return Show(s.PanoramaFile); }},
        {109, 32767, SystemKind::Str16, false, [](const Game_SystemState& s) { (void)s; return Show(s.FogFile); }},
        {109, 32767, SystemKind::U8, false, [](const Game_SystemState& s) { (void)s; return Show(s.MouseCursorShown); }},
        {110, 32767, SystemKind::U8, false, [](const Game_SystemState& s) { (void)s; return Show(s.PartyFollow); }},
        {119, 32767, SystemKind::Str16, false, [](const Game_SystemState& s) { (void)s; return Show(s.TextX); }},
        {119, 32767, SystemKind::Str16, false, [](const Game_SystemState& s) { (void)s; return Show(s.TextZ); }},
        {119, 32767, SystemKind::Str16, false, [](const Game_SystemState& s) { (void)s; return Show(s.TextY); }},
        {121, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.CharacterOffsetY); }},
        {122, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.KeyInputAntialias); }},
        {124, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MoveRoutesWithoutWaiting); }},
        {126, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.RubyFontSize); }},
        {128, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapDrawMode); }},
        {129, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.NearestNextPicture); }},
        {129, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.FontThickness); }},
        {130, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.SmoothMapDrawing); }},
        {131, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapTilesNotSaved); }},
        {132, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.DiagonalSpeedX); }},
        {132, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.DiagonalSpeedY); }},
        {132, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.CentreCorrectionX); }},
        {132, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.CentreCorrectionY); }},
        {134, 32767, SystemKind::U8, false, [](const Game_SystemState& s) { (void)s; return Show(s.PadHatDirections); }},
        {136, 32767, SystemKind::U8, false, [](const Game_SystemState& s) { (void)s; return Show(s.PadStickDirections); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.DrawBeyondEdges); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.FiltersOn); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapHsbMode); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ScreenHsbMode); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapFilters[0]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapFilters[1]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapFilters[2]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapFilters[3]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapFilters[4]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapFilters[5]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapFilters[6]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapFilters[7]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapFilters[8]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapFilters[9]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapFilters[10]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapFilters[11]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ScreenFilters[0]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ScreenFilters[1]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ScreenFilters[2]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ScreenFilters[3]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ScreenFilters[4]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ScreenFilters[5]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ScreenFilters[6]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ScreenFilters[7]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ScreenFilters[8]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ScreenFilters[9]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ScreenFilters[10]); }},
        {137, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ScreenFilters[11]); }},
        {138, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.MapMaskFlag); }},
        {138, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ChoiceMarginX); }},
        {138, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.ChoiceMarginY); }},
        {138, 32767, SystemKind::I32, false, [](const Game_SystemState& s) { (void)s; return Show(s.UiLanguageChoice); }},
        {138, 32767, SystemKind::Str32, false, [](const Game_SystemState& s) { (void)s; return Show(s.TitleBarText); }},
        {138, 32767, SystemKind::StrList32, false, [](const Game_SystemState& s) { (void)s; return Show(s.FontNames); }},
    };
    return fields;
}

// The sentinel of field i as the state shows it once read.
inline std::string SystemSentinel(std::size_t i) {
    // The index is the position in the whole table, whether or not a given version stores the
    // field.
    const auto n = static_cast<std::int64_t>(i);
    // These formulas have to agree with the ones in LaySystemState; a change on one side needs the
    // same change on the other.
    switch (SystemFields()[i].Kind) {
    case SystemKind::U8:
        // The result lies in 2 to 201, which fits a byte and avoids 0 and 1, so a flag that was
        // reduced to yes or no shows.
        return Show(n % 200 + 2);
    case SystemKind::I16:
        // Above 255, so a reader that takes one byte instead of two gets another number.
        return Show(300 + n);
    case SystemKind::I32:
        // Above 65535, so a reader that takes 16 bits gets another number. Field 2 is 100006, and
        // field 7 is 100021, which is also the default frameSkip of LaySystemState.
        return Show(100000 + 3 * n);
    case SystemKind::F32:
        // The default speedFactor of LaySystemState; 0.25 has an exact binary form, so no rounding
        // enters.
        return Show(0.25f);
    case SystemKind::Str16:
    case SystemKind::Str32:
        // The two text forms differ in the bytes, not in what the state shows.
        return "text" + std::to_string(n);
    case SystemKind::StrList32:
        // The empty entry in the middle shows whether a reader stops or loses its place there.
        return Show(std::vector<std::string>{"t" + std::to_string(n), "", "u"});
    case SystemKind::IntList:
        // The entries that LaySystemState writes behind the count 3; field 62 gives "[62][-1][7]".
        return Show(std::vector<std::int32_t>{static_cast<std::int32_t>(n), -1, 7});
    }
    // Reached just for a value outside the enumerators, as each of them returns above.
    return {};
}

// The section of the version with every field at its sentinel (speed factor and frame skip as
// given, since the reader does not take them).
inline void LaySystemState(Bytes& out, int version, float speedFactor = 0.25f,
                           std::int32_t frameSkip = 100021) {
    const auto& fields = SystemFields();
    // Table order is file order, so walking the table once lays the section.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const SystemField& field = fields[i];
        // Both ends are inclusive. An entry that is left out still uses up its index: from version
        // 97 on entry 54 is missing, yet entry 55 keeps its sentinel 100000 + 3 * 55 = 100165.
        if (version < field.Gate || version > field.LastVersion) continue;
        const auto n = static_cast<std::int64_t>(i);
        switch (field.Kind) {
        case SystemKind::U8:
            out.U8(static_cast<int>(n % 200 + 2));
            break;
        case SystemKind::I16:
            out.I16(static_cast<int>(300 + n));
            break;
        case SystemKind::I32:
            // Field 7 is the frame skip.
            out.I32(i == 7 ? frameSkip : 100000 + 3 * n);
            break;
        case SystemKind::F32: {
            // The float goes out as its bit pattern, 0x3E800000 for 0.25; converting the number
            // itself to an integer would store 0. Copying with memcpy gets at the bits without
            // breaking the aliasing rules.
            std::uint32_t bits = 0;
            static_assert(sizeof bits == sizeof speedFactor);
            std::memcpy(&bits, &speedFactor, sizeof bits);
            out.I32(bits);
            break;
        }
        case SystemKind::Str16:
            out.Str16("text" + std::to_string(n));
            break;
        case SystemKind::Str32:
            out.Str32("text" + std::to_string(n));
            break;
        case SystemKind::StrList32:
            // The count comes first, then the entries in their Str32 form, the middle one empty.
            out.I32(3);
            // The last two entries are spelled as std::string so that the braced list has a single
            // element type.
            for (const std::string& text : {"t" + std::to_string(n), std::string(), std::string("u")})
                out.Str32(text);
            break;
        case SystemKind::IntList:
            // The leading 3 is the count, followed by the three entries.
            out.Ints({3, n, -1, 7});
            break;
        }
    }
}

// ---- Sections of a whole save ----

// The variable store: normal variable 3 holds 1234, string variable 1 holds "hand".
inline void LayVariableStore(Bytes& out, int version) {
    out.I32(12345); // the random seed
    out.I32(0);     // no map-event self variables
    out.I32(1);     // one integer group
    // A count of four and the values for indexes 0 to 3, so 1234 lands at index 3.
    out.Ints({4, 0, 0, 0, 1234});
    out.I32(2); // two string variables
    // The empty text takes index 0, which puts "hand" at index 1.
    for (const char* text : {"", "hand"}) {
        // The texts change from the Str16 to the Str32 form at version 111; nothing else in this
        // section depends on the version.
        if (version < 111)
            out.Str16(text);
        else
            out.Str32(text);
    }
    out.I32(0); // no common-event self variables
    out.I32(0);
}

// The changeable database: one type of one integer item and one row holding 4242.
inline void LayChangeableDatabase(Bytes& out) {
    // No version is passed in, because the section is laid with the same bytes for every version.
    out.U8(0x6F);
    out.I32(1);
    // The value of the single row comes last.
    out.Ints({-2, 0, 1, 1000, 1, 4242});
}

// A whole save file of the version: zero seeds (the body stored plain, no checksum), texts in
// UTF-8, the title block, sections 1 to 7 (one picture) and the closing marker.
inline std::vector<std::uint8_t> LaySaveFile(int version, const std::string& title) {
    Bytes out;
    // Leaves bytes 0, 3 and 9 at zero, the seeds that PlainFile clears in a file written by the
    // engine.
    out.Data.assign(20, 0);
    // The mark for UTF-8 texts; the rest of these 20 bytes stay zero.
    out.Data[6] = 'U';
    // The same number that closes the file.
    out.U8(25);
    // The length is in bytes, not characters, and counts the closing zero as well: a title of 18
    // bytes is laid with length 19.
    out.I16(static_cast<int>(title.size()) + 1);
    out.Raw(title);
    out.U8(0);
    // A reader learns the version from here, so it has to be the one the sections below are laid
    // for.
    out.I16(version);
    // The sections follow one another with no length in front, so a reader finds the next one by
    // consuming the last one exactly, and one wrong gate spoils what comes after it. The structs
    // are laid with their defaults, so a test can build HandMap{} or HandPlayer{} again to get the
    // expected values.
    HandMap{}.Lay(out, version);
    LaySystemState(out, version);
    LayVariableStore(out, version);
    HandPlayer{}.Lay(out, version);
    // The picture count, in 16 bits; it has to match the number of pictures laid next.
    out.I16(1);
    HandPicture{}.Lay(out, version);
    LayChangeableDatabase(out);
    out.U8(0); // no replay
    out.U8(25);
    return out.Data;
}

} // namespace SaveLayout
