// The JSON form of each game data record.

#include "GameJsonFields.h"

#include "data/TextEncoding.h"

#include <algorithm>
#include <cstring>

namespace GameJson {

// ---- Texts, blobs, numbers ----

Json TextToJson(const std::string& text) {
    // A text stays a plain JSON string only if it is valid UTF-8 and holds no zero byte. The zero
    // byte is looked for first because c_str() passes no length, so a check that stops at the
    // terminator would judge only the part in front of it.
    if (text.find('\0') == std::string::npos && IsValidUtf8(text.c_str())) return text;
    Json hex = Json::object();
    // The digits come from data() and size(), so zero bytes inside the text are kept. The two
    // bytes 0x83 0x41 become {"Hex": "8341"}.
    hex["Hex"] = ToHex(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    return hex;
}

// Reverses TextToJson. The object form must have "Hex" as its sole key, so an object with further
// keys fails here instead of losing them. The decoded bytes are taken as they are, without a UTF-8
// check, since the hex form exists for texts that would not pass one.
std::string TextFromJson(const Json& json, const std::string& where) {
    if (json.is_string()) return json.get<std::string>();
    if (json.is_object() && json.size() == 1 && json.contains("Hex")) {
        std::vector<std::uint8_t> bytes = BytesFromJson(json["Hex"], where + ".Hex");
        return std::string(bytes.begin(), bytes.end());
    }
    throw Error(where + ": expected a text");
}

// Writes two lower-case digits per byte with the high half first, so the byte 79 (0x4F) becomes
// "4f". BytesFromJson reads the result back.
std::string ToHex(const std::uint8_t* bytes, std::size_t size) {
    static constexpr char Digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out += Digits[bytes[i] >> 4];
        out += Digits[bytes[i] & 15];
    }
    return out;
}

// Takes bytes either as a list of numbers or as a hex string. Because TextFromJson calls this for
// its "Hex" entry, a text can be given as a list of byte values too.
std::vector<std::uint8_t> BytesFromJson(const Json& json, const std::string& where) {
    if (json.is_array()) return ObjectReader::IntVector<std::uint8_t>(json, where);
    if (!json.is_string()) throw Error(where + ": expected a hex string or a list of bytes");
    const std::string text = json.get<std::string>();
    // Gives the value 0 to 15 of one digit in either letter case, and throws for other characters,
    // including spaces, so the digits cannot be grouped.
    auto digit = [&](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw Error(where + ": not a hex digit: '" + std::string(1, c) + "'");
    };
    // The loop below reads text[i + 1] for each even i, which stays inside the string only when
    // the length is even. An empty string passes and gives no bytes.
    if (text.size() % 2 != 0) throw Error(where + ": a hex string needs pairs of digits");
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 2);
    // Each step joins two digits, the first one worth sixteen times its value: "4f" gives 4 * 16 +
    // 15 = 79.
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    return bytes;
}

// Both bounds are inclusive. A number with a fraction part or an exponent is stored as floating
// point by the JSON library, so even 3.0 matches neither branch, leaves ok false and is refused.
std::int64_t IntFromJson(const Json& json, std::int64_t low, std::int64_t high, const std::string& where) {
    std::int64_t value = 0;
    bool ok = false;
    // The library's is_number_integer() is also true for unsigned numbers, so the unsigned case
    // has to be tested first to catch values above the signed range.
    if (json.is_number_unsigned()) {
        auto u = json.get<std::uint64_t>();
        // A value above the signed 64-bit maximum would turn negative in the cast below and might
        // then fall between low and high. The flag refuses it whatever the cast gives.
        ok = u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        value = static_cast<std::int64_t>(u);
    } else if (json.is_number_integer()) {
        value = json.get<std::int64_t>();
        ok = true;
    }
    if (!ok || value < low || value > high)
        throw Error(where + ": expected a whole number from " + std::to_string(low) + " to " +
                    std::to_string(high));
    return value;
}

// The choice between plain string and hex object is made for each text alone, so one list can mix
// both forms.
Json TextList(const std::vector<std::string>& texts) {
    Json list = Json::array();
    for (const auto& text : texts) list.push_back(TextToJson(text));
    return list;
}

// ---- ObjectReader ----

ObjectReader::ObjectReader(const Json& json, std::string where) : json_(json), where_(std::move(where)) {
    // Has, Get and Finish look up or walk keys, so the value is checked once here and they can
    // rely on it being an object.
    if (!json_.is_object()) throw Error(where_ + ": expected an object");
}

// Besides answering, this marks a present key as used, which is what Finish checks later. A caller
// that finds the key absent returns early and leaves its target as it was, which is how defaults
// survive a partial object.
bool ObjectReader::Has(const char* key) {
    if (!json_.contains(key)) return false;
    used_.insert(key);
    return true;
}

// The key must exist: at() throws the JSON library's own exception for a missing one, without the
// path that Error messages carry. The callers here therefore ask Has first.
const Json& ObjectReader::Get(const char* key) {
    used_.insert(key);
    return json_.at(key);
}

// Only true and false are accepted; the numbers 0 and 1 are refused. A missing key leaves out
// unchanged.
void ObjectReader::Bool(const char* key, bool& out) {
    if (!Has(key)) return;
    const Json& value = Get(key);
    if (!value.is_boolean()) throw Error(Where(key) + ": expected true or false");
    out = value.get<bool>();
}

void ObjectReader::Text(const char* key, std::string& out) {
    if (Has(key)) out = TextFromJson(Get(key), Where(key));
}

// A given list replaces the old one as a whole, unlike OverlayList, which keeps the entries it is
// not given. An empty list therefore empties out, while a missing key leaves it alone.
void ObjectReader::Texts(const char* key, std::vector<std::string>& out) {
    if (!Has(key)) return;
    const Json& list = Get(key);
    if (!list.is_array()) throw Error(Where(key) + ": expected a list of texts");
    // Cleared after the type check, so a value that is not a list leaves the old texts in place. A
    // bad entry further on throws with the list partly filled.
    out.clear();
    for (std::size_t i = 0; i < list.size(); ++i)
        out.push_back(TextFromJson(list[i], Where(key) + "[" + std::to_string(i) + "]"));
}

// Has to run after the last read of the object, because a key that has not been asked for by then
// counts as unknown. This turns a misspelt field name into an error instead of a silently kept
// default.
void ObjectReader::Finish() const {
    for (const auto& [key, value] : json_.items()) {
        if (!used_.count(key)) throw Error(where_ + ": unknown field \"" + key + "\"");
    }
}

// ---- Basic settings ----

namespace {

// Ties a key that the object form of a list may use to the position it stands for in that list.
struct NamedIndex {
    const char* Name;
    int Index;
};

// These names serve reading alone: ToJson writes the settings as a plain list, where the position
// tells which entry is meant.
constexpr NamedIndex SettingNames[] = {
    {"ChipSize", SettingChipSize},
    {"MidiUse", SettingMidiUse},
    {"FrameRate", SettingFrameRate},
    {"MidiDevice", SettingMidiDevice},
    {"DataLanguage", SettingDataLanguage},
    {"FullScreenScaling", SettingFullScreenScaling},
    {"RunInactive", SettingRunInactive},
    {"UiLanguage", SettingUiLanguage},
    {"CustomScreenSize", SettingCustomScreenSize},
    {"FunctionKeysFirst", SettingFunctionKeysFirst},
    {"WindowScale", SettingWindowScale},
    {"StartupFades", SettingStartupFades},
};

constexpr NamedIndex TextNames[] = {
    {"GameTitle", TextGameTitle},     {"PlayerGraphic", TextPlayerGraphic}, {"TitleBarA", TextTitleBarA},
    {"GaugeImageA", TextGaugeImageA}, {"GaugeImageB", TextGaugeImageB},     {"TitleBarB", TextTitleBarB},
    {"TitleBarC", TextTitleBarC},
};

constexpr NamedIndex ValueNames[] = {
    {"GameDataVersion", ValueGameDataVersion},
    {"ScreenWidth", ValueScreenWidth},
    {"ScreenHeight", ValueScreenHeight},
    {"EditorVersion", ValueEditorVersion},
    {"GaugeA", ValueGaugeA},
    {"GaugeB", ValueGaugeB},
};

// Largest list of basic settings a description may ask for.
constexpr int MaxBasicListSize = 4096;

// A list given as a JSON list replaces its first entries (a longer one grows the list); an
// object sets single entries by index or by name. The reader keeps entries behind a shorter
// stored list at their defaults, so both forms dump back the same.
template <class T, std::size_t N, class Convert>
void OverlayList(ObjectReader& reader, const char* key, std::vector<T>& list, const NamedIndex (&names)[N],
                 Convert convert) {
    // A missing key keeps the whole list as the caller filled it.
    if (!reader.Has(key)) return;
    const Json& json = reader.Get(key);
    const std::string where = reader.Where(key);
    // Both forms store through this one step, so they share the range check, the growing and the
    // conversion.
    auto set = [&](std::int64_t index, const Json& value, const std::string& at) {
        // Checked before the resize below, so a large index in the JSON ends in an error and not
        // in a huge allocation. The highest index accepted is 4095.
        if (index < 0 || index >= MaxBasicListSize) throw Error(at + ": index out of range");
        // Growing fills the gap with default entries: setting index 5 in a list of 3 makes it 6
        // long, with entries 3 and 4 at their default value.
        if (list.size() <= static_cast<std::size_t>(index)) list.resize(static_cast<std::size_t>(index) + 1);
        list[static_cast<std::size_t>(index)] = convert(value, at);
    };
    if (json.is_array()) {
        // Entries behind the end of the JSON list are untouched: a list of 2 laid over 10 entries
        // changes entries 0 and 1 and keeps the other 8.
        for (std::size_t i = 0; i < json.size(); ++i)
            set(static_cast<std::int64_t>(i), json[i], where + "[" + std::to_string(i) + "]");
        return;
    }
    if (!json.is_object()) throw Error(where + ": expected a list or an object");
    for (const auto& [name, value] : json.items()) {
        // Stays -1 until a name or a number matches, so index 0 remains usable as a real entry.
        std::int64_t index = -1;
        for (const auto& named : names)
            if (name == named.Name) index = named.Index;
        // A key made of digits is taken as the index itself. The limit of five digits keeps stoll
        // from overflowing: "99999" is converted and then refused by the range check in set, while
        // "123456" is reported as an unknown entry.
        if (index < 0 && !name.empty() && name.find_first_not_of("0123456789") == std::string::npos &&
            name.size() < 6)
            index = std::stoll(name);
        if (index < 0) throw Error(where + ": unknown entry \"" + name + "\"");
        set(index, value, where + "." + name);
    }
}

} // namespace

// Writes the list form, with positions instead of names. FromJson accepts it as well as the object
// form.
Json ToJson(const BasicGameInfo& info) {
    Json json = Json::object();
    json["Settings"] = IntList(info.Settings);
    json["Texts"] = TextList(info.Texts);
    json["Values"] = IntList(info.Values);
    return json;
}

// The record passed in supplies the defaults: entries that the JSON does not mention keep the
// values they had on entry.
void FromJson(const Json& json, BasicGameInfo& info, const std::string& where) {
    ObjectReader reader(json, where);
    OverlayList(reader, "Settings", info.Settings, SettingNames,
                [](const Json& v, const std::string& at) { return IntAs<std::uint8_t>(v, at); });
    OverlayList(reader, "Texts", info.Texts, TextNames,
                [](const Json& v, const std::string& at) { return TextFromJson(v, at); });
    OverlayList(reader, "Values", info.Values, ValueNames,
                [](const Json& v, const std::string& at) { return IntAs<std::int16_t>(v, at); });
    reader.Finish();
    // OverlayList may have grown Texts, so the size is matched after it, and an index valid in
    // Texts is valid in TextsW too. This sets the size alone and converts no text.
    info.TextsW.resize(info.Texts.size());
}

// ---- Event records ----

namespace {

// Lists the readers never shrink below their default size: a shorter list is filled up with
// default entries, as reading the file would.
template <class T> void FillUpTo(std::vector<T>& list, std::size_t size) {
    // Grows but never cuts: with a size of 4, a list of 1 becomes 4 entries long and a list of 9
    // stays at 9.
    if (list.size() < size) list.resize(size);
}

} // namespace

Json ToJson(const MoveCommand& command) {
    Json json = Json::object();
    json["Code"] = command.Code;
    json["Args"] = IntList(command.Args);
    json["Text"] = TextToJson(command.Text);
    return json;
}

void FromJson(const Json& json, MoveCommand& command, const std::string& where) {
    ObjectReader reader(json, where);
    reader.Int("Code", command.Code);
    reader.Ints("Args", command.Args);
    reader.Text("Text", command.Text);
    reader.Finish();
}

Json ToJson(const PageMoveRoute& route) {
    Json json = Json::object();
    // The count 6 is the same one that FromJson passes to FixedInts; the two have to be changed
    // together.
    json["Settings"] = IntList(route.Settings, 6);
    Json commands = Json::array();
    for (const auto& command : route.Commands) commands.push_back(ToJson(command));
    json["Commands"] = std::move(commands);
    return json;
}

void FromJson(const Json& json, PageMoveRoute& route, const std::string& where) {
    ObjectReader reader(json, where);
    reader.FixedInts("Settings", route.Settings, 6);
    // FromJson has many overloads, and the lambda picks the one for MoveCommand. It also hands on
    // w, the path of the single entry, so an error names the command it came from. The other
    // Records calls work the same way.
    reader.Records("Commands", route.Commands,
                   [](const Json& j, MoveCommand& c, const std::string& w) { FromJson(j, c, w); });
    reader.Finish();
}

Json ToJson(const EventCommand& command) {
    Json json = Json::object();
    json["Ints"] = IntList(command.Ints);
    json["Indent"] = command.Indent;
    json["Texts"] = TextList(command.Texts);
    // Routes is written as a list even though a command has at most one, so a command without a
    // route gives an empty list.
    Json routes = Json::array();
    for (const auto& route : command.Routes) routes.push_back(ToJson(route));
    json["Routes"] = std::move(routes);
    return json;
}

void FromJson(const Json& json, EventCommand& command, const std::string& where) {
    ObjectReader reader(json, where);
    reader.Ints("Ints", command.Ints);
    reader.Int("Indent", command.Indent);
    reader.Texts("Texts", command.Texts);
    reader.Records("Routes", command.Routes,
                   [](const Json& j, PageMoveRoute& r, const std::string& w) { FromJson(j, r, w); });
    reader.Finish();
    // The JSON form is a list and could hold more, so the limit is enforced once the routes have
    // been read.
    if (command.Routes.size() > 1) throw Error(where + ".Routes: a command has at most one route");
}

namespace {

// The closing end command is written like the others. ReadCommands then finds it at the back and
// adds no second one, so reading a dump back keeps the length.
Json CommandList(const std::vector<EventCommand>& commands) {
    Json list = Json::array();
    for (const auto& command : commands) list.push_back(ToJson(command));
    return list;
}

// Every list read from a file ends with the end command: a list that does not gets one
// appended, and a list the object leaves out is the end command alone.
void ReadCommands(ObjectReader& reader, std::vector<EventCommand>& commands) {
    if (reader.Has("Commands")) {
        reader.Records("Commands", commands,
                       [](const Json& j, EventCommand& c, const std::string& w) { FromJson(j, c, w); });
    } else {
        // Drops the commands the record held before, so that the step below leaves the end command
        // alone in the list.
        commands.clear();
    }
    // The empty test has to stand first, because back() on an empty vector is undefined. A list of
    // two ordinary commands comes out with three entries, and an empty list with one.
    if (commands.empty() || commands.back().Code() != EventCommandEndCode) {
        commands.emplace_back();
        commands.back().Ints = {EventCommandEndCode};
    }
}

} // namespace

// CommandCount is not written, since FromJson derives it from the length of Commands. A
// hand-edited list thus cannot disagree with its count.
Json ToJson(const EventPageDef& page) {
    Json json = Json::object();
    json["GraphicTile"] = page.GraphicTile;
    json["GraphicFile"] = TextToJson(page.GraphicFile);
    json["Direction"] = page.Direction;
    json["Pattern"] = page.Pattern;
    json["Opacity"] = page.Opacity;
    json["BlendMode"] = page.BlendMode;
    Json conditions = Json::object();
    conditions["Trigger"] = page.Conditions.Trigger;
    conditions["Bytes"] = IntList(page.Conditions.Bytes, 4);
    conditions["Left"] = IntList(page.Conditions.Left, 4);
    conditions["Right"] = IntList(page.Conditions.Right, 4);
    json["Conditions"] = std::move(conditions);
    json["Route"] = ToJson(page.Route);
    json["Commands"] = CommandList(page.Commands);
    json["Bytes"] = IntList(page.Bytes);
    return json;
}

void FromJson(const Json& json, EventPageDef& page, const std::string& where) {
    ObjectReader reader(json, where);
    reader.Int("GraphicTile", page.GraphicTile);
    reader.Text("GraphicFile", page.GraphicFile);
    reader.Int("Direction", page.Direction);
    reader.Int("Pattern", page.Pattern);
    reader.Int("Opacity", page.Opacity);
    reader.Int("BlendMode", page.BlendMode);
    // The nested object gets a reader of its own, with its own record of used keys. The outer
    // Finish sees just the key "Conditions", so the inner Finish is needed to find unknown fields
    // inside it.
    if (reader.Has("Conditions")) {
        ObjectReader conditions(reader.Get("Conditions"), reader.Where("Conditions"));
        conditions.Int("Trigger", page.Conditions.Trigger);
        conditions.FixedInts("Bytes", page.Conditions.Bytes, 4);
        conditions.FixedInts("Left", page.Conditions.Left, 4);
        conditions.FixedInts("Right", page.Conditions.Right, 4);
        conditions.Finish();
    }
    // Asking Has first keeps the page's present route when the object leaves it out; Get would
    // throw for the missing key.
    if (reader.Has("Route")) FromJson(reader.Get("Route"), page.Route, reader.Where("Route"));
    ReadCommands(reader, page.Commands);
    reader.Ints("Bytes", page.Bytes);
    reader.Finish();
    // A freshly made page tells the default length, so no number has to be repeated here. A longer
    // list from the JSON is kept as it is.
    FillUpTo(page.Bytes, EventPageDef{}.Bytes.size());
    // Taken after ReadCommands, so it includes an end command appended there: two commands given
    // without an end make a count of 3.
    page.CommandCount = static_cast<std::int32_t>(page.Commands.size());
}

// ---- Maps ----

Json ToJson(const MapEventDef& event) {
    // PageCount is left out because FromJson sets it from Pages. An object that names it is
    // refused as having an unknown field.
    Json json = Json::object();
    json["Id"] = event.Id;
    json["Name"] = TextToJson(event.Name);
    json["X"] = event.X;
    json["Y"] = event.Y;
    json["Bytes"] = IntList(event.Bytes);
    Json pages = Json::array();
    for (const auto& page : event.Pages) pages.push_back(ToJson(page));
    json["Pages"] = std::move(pages);
    return json;
}

void FromJson(const Json& json, MapEventDef& event, const std::string& where) {
    ObjectReader reader(json, where);
    reader.Int("Id", event.Id);
    reader.Text("Name", event.Name);
    reader.Int("X", event.X);
    reader.Int("Y", event.Y);
    reader.Ints("Bytes", event.Bytes);
    reader.Records("Pages", event.Pages,
                   [](const Json& j, EventPageDef& p, const std::string& w) { FromJson(j, p, w); });
    reader.Finish();
    // Set after the pages are read, so the count matches the list whether the pages came from the
    // JSON or were already in the record.
    event.PageCount = static_cast<std::int32_t>(event.Pages.size());
}

Json ToJson(const MapData& map) {
    Json json = Json::object();
    json["Name"] = TextToJson(map.Name);
    json["TilesetNumber"] = map.TilesetNumber;
    json["Width"] = map.Width;
    json["Height"] = map.Height;
    Json layers = Json::array();
    // Tiles are nested as layer, then column x, then row y, so the tile at x 3, y 5 of the first
    // layer is Layers[0][3][5].
    for (const auto& layer : map.Layers) {
        Json columns = Json::array();
        for (const auto& column : layer) columns.push_back(IntList(column));
        layers.push_back(std::move(columns));
    }
    json["Layers"] = std::move(layers);
    Json events = Json::array();
    for (const auto& event : map.Events) events.push_back(ToJson(event));
    json["Events"] = std::move(events);
    return json;
}

void FromJson(const Json& json, MapData& map, const std::string& where) {
    ObjectReader reader(json, where);
    reader.Text("Name", map.Name);
    reader.Int("TilesetNumber", map.TilesetNumber);
    // The size is read into locals that start at the map's present size. The map itself changes
    // only after the limits are checked, and a missing Width or Height keeps its old value.
    std::int32_t width = map.Width, height = map.Height;
    reader.Int("Width", width);
    reader.Int("Height", height);
    // Negative sides need their own test, since two of them multiply to a positive number. The
    // product is formed in 64 bits so that it cannot overflow before it is compared. A side of 0
    // passes.
    if (width < 0 || height < 0 || width > MapMaxSide || height > MapMaxSide ||
        static_cast<std::int64_t>(width) * height > MapMaxTilesPerLayer)
        throw Error(where + ": the map size " + std::to_string(width) + " x " + std::to_string(height) +
                    " is out of range");
    // A new size discards the tiles of each layer: 20 by 15 gives 20 columns of 15 empty tiles.
    // With an unchanged size the old tiles stay, which matters when the object has no Layers.
    if (width != map.Width || height != map.Height) {
        map.Width = width;
        map.Height = height;
        for (auto& layer : map.Layers)
            layer.assign(static_cast<std::size_t>(width),
                         std::vector<std::int32_t>(static_cast<std::size_t>(height), MapEmptyTile));
    }
    if (reader.Has("Layers")) {
        // Layers: three lists of Width columns of Height tile ids.
        const Json& layers = reader.Get("Layers");
        const std::string at = reader.Where("Layers");
        // Layers must match the size settled above exactly. Nothing is padded or cut here, so a
        // new Width or Height in the JSON needs tile lists of the same shape, or no Layers at all.
        if (!layers.is_array() || layers.size() != MapLayerCount)
            throw Error(at + ": expected " + std::to_string(MapLayerCount) + " layers");
        for (int l = 0; l < MapLayerCount; ++l) {
            const Json& columns = layers[static_cast<std::size_t>(l)];
            const std::string layerAt = at + "[" + std::to_string(l) + "]";
            if (!columns.is_array() || columns.size() != static_cast<std::size_t>(width))
                throw Error(layerAt + ": expected " + std::to_string(width) + " columns");
            for (std::int32_t x = 0; x < width; ++x) {
                const std::string columnAt = layerAt + "[" + std::to_string(x) + "]";
                auto column =
                    ObjectReader::IntVector<std::int32_t>(columns[static_cast<std::size_t>(x)], columnAt);
                // Each column is checked before it is stored, so the layers keep Height tiles per
                // column. An error in a later column leaves the earlier ones already replaced.
                if (column.size() != static_cast<std::size_t>(height))
                    throw Error(columnAt + ": expected " + std::to_string(height) + " tiles");
                map.Layers[l][static_cast<std::size_t>(x)] = std::move(column);
            }
        }
    }
    reader.Records("Events", map.Events,
                   [](const Json& j, MapEventDef& e, const std::string& w) { FromJson(j, e, w); });
    reader.Finish();
    // The count follows the list that was actually stored and is not a field of the JSON.
    map.EventCount = static_cast<std::uint32_t>(map.Events.size());
}

// ---- Common events ----

Json ToJson(const CommonEventData& record) {
    Json json = Json::object();
    json["Number"] = record.Number;
    json["Name"] = TextToJson(record.Name);
    json["Trigger"] = record.Trigger;
    json["ConditionVariable"] = record.ConditionVariable;
    json["ConditionValue"] = record.ConditionValue;
    json["TwoBytes"] = IntList(record.TwoBytes, 2);
    json["Commands"] = CommandList(record.Commands);
    json["ByteList"] = IntList(record.ByteList);
    json["Text"] = TextToJson(record.Text);
    // ToVector gives the sparse list as an ordinary one, so empty entries are written too and the
    // positions stay visible in the JSON.
    json["EditorTexts"] = TextList(record.EditorTexts.ToVector());
    json["EditorBytes"] = IntList(record.EditorBytes);
    Json lists = Json::array();
    for (const auto& list : record.EditorTextLists.ToVector()) lists.push_back(TextList(list));
    json["EditorTextLists"] = std::move(lists);
    // lists was moved from just above, which leaves its content unspecified, so it gets a fresh
    // array before it is used again.
    lists = Json::array();
    for (const auto& list : record.EditorNumberLists.ToVector()) lists.push_back(IntList(list));
    json["EditorNumberLists"] = std::move(lists);
    json["EditorNumbers"] = IntList(record.EditorNumbers);
    json["SelfVariableNames"] = TextList(record.SelfVariableNames.ToVector());
    json["ExtraNumber"] = record.ExtraNumber;
    json["ExtraText1"] = TextToJson(record.ExtraText1);
    json["ReturnSlot"] = record.ReturnSlot;
    json["ExtraText2"] = TextToJson(record.ExtraText2);
    return json;
}

void FromJson(const Json& json, CommonEventData& record, const std::string& where) {
    ObjectReader reader(json, where);
    reader.Int("Number", record.Number);
    reader.Text("Name", record.Name);
    reader.Int("Trigger", record.Trigger);
    reader.Int("ConditionVariable", record.ConditionVariable);
    reader.Int("ConditionValue", record.ConditionValue);
    reader.FixedInts("TwoBytes", record.TwoBytes, 2);
    // Commands follow the same rule as on an event page: the list is made to end with the end
    // command.
    ReadCommands(reader, record.Commands);
    reader.Ints("ByteList", record.ByteList);
    reader.Text("Text", record.Text);
    // The record's lists that hold only their texts and lists that are not empty are filled here
    // as whole lists.
    std::vector<std::string> editorTexts = record.EditorTexts.ToVector();
    // The present content is the starting point, so a list that the object leaves out goes back
    // into the record with its old entries.
    std::vector<std::vector<std::string>> editorTextLists = record.EditorTextLists.ToVector();
    std::vector<std::vector<std::int32_t>> editorNumberLists = record.EditorNumberLists.ToVector();
    std::vector<std::string> selfVariableNames = record.SelfVariableNames.ToVector();
    reader.Texts("EditorTexts", editorTexts);
    reader.Ints("EditorBytes", record.EditorBytes);
    if (reader.Has("EditorTextLists")) {
        const Json& lists = reader.Get("EditorTextLists");
        if (!lists.is_array()) throw Error(reader.Where("EditorTextLists") + ": expected a list of lists");
        // Makes one empty inner list per JSON entry, so the loop can append to editorTextLists[i]
        // directly and an empty inner list keeps its place.
        editorTextLists.assign(lists.size(), {});
        for (std::size_t i = 0; i < lists.size(); ++i) {
            const std::string at = reader.Where("EditorTextLists") + "[" + std::to_string(i) + "]";
            if (!lists[i].is_array()) throw Error(at + ": expected a list of texts");
            for (std::size_t k = 0; k < lists[i].size(); ++k)
                editorTextLists[i].push_back(TextFromJson(lists[i][k], at + "[" + std::to_string(k) + "]"));
        }
    }
    if (reader.Has("EditorNumberLists")) {
        const Json& lists = reader.Get("EditorNumberLists");
        const std::string at = reader.Where("EditorNumberLists");
        if (!lists.is_array()) throw Error(at + ": expected a list of lists");
        editorNumberLists.clear();
        for (std::size_t i = 0; i < lists.size(); ++i)
            editorNumberLists.push_back(
                ObjectReader::IntVector<std::int32_t>(lists[i], at + "[" + std::to_string(i) + "]"));
    }
    reader.Ints("EditorNumbers", record.EditorNumbers);
    reader.Texts("SelfVariableNames", selfVariableNames);
    reader.Int("ExtraNumber", record.ExtraNumber);
    reader.Text("ExtraText1", record.ExtraText1);
    reader.Int("ReturnSlot", record.ReturnSlot);
    reader.Text("ExtraText2", record.ExtraText2);
    reader.Finish();
    // Tested before the lists are filled up, so the message concerns what the JSON gave. The other
    // lists here have a least length but no upper limit.
    if (selfVariableNames.size() > CommonEventSelfNameCount)
        throw Error(where + ".SelfVariableNames: at most " + std::to_string(CommonEventSelfNameCount) +
                    " names");
    FillUpTo(record.ByteList, 1);
    // Filling up has to come before the sparse lists are built from these locals below, so that
    // their sizes include the default entries.
    FillUpTo(editorTexts, CommonEventEditorTextCount);
    FillUpTo(editorTextLists, CommonEventEditorTextListCount);
    FillUpTo(editorNumberLists, CommonEventEditorNumberListCount);
    FillUpTo(record.EditorNumbers, CommonEventEditorNumberCount);
    FillUpTo(selfVariableNames, CommonEventSelfNameCount);
    // The four sparse lists are replaced only now, after the checks of this function have passed.
    // The fields read directly into the record above may already have changed when one of those
    // checks throws.
    record.EditorTexts = SparseList<std::string>(editorTexts);
    record.EditorTextLists = SparseList<std::vector<std::string>>(editorTextLists);
    record.EditorNumberLists = SparseList<std::vector<std::int32_t>>(editorNumberLists);
    record.SelfVariableNames = SparseList<std::string>(selfVariableNames);
    // Sized from the new sparse lists, so these lines have to follow the assignments above.
    record.EditorTextsW.resize(record.EditorTexts.size());
    record.EditorTextListsW.resize(record.EditorTextLists.size());
    record.SelfVariableNamesW.resize(record.SelfVariableNames.size());
}

// ---- Tilesets ----

Json ToJson(const TilesetRecord& record) {
    Json json = Json::object();
    json["Name"] = TextToJson(record.Name);
    json["ImageNames"] = TextList(record.ImageNames);
    json["TagNumbers"] = IntList(record.TagNumbers);
    json["Flags"] = IntList(record.Flags);
    return json;
}

void FromJson(const Json& json, TilesetRecord& record, const std::string& where) {
    ObjectReader reader(json, where);
    reader.Text("Name", record.Name);
    reader.Texts("ImageNames", record.ImageNames);
    reader.Ints("TagNumbers", record.TagNumbers);
    reader.Ints("Flags", record.Flags);
    reader.Finish();
    // Must come before the resize below, which would otherwise cut surplus names without a word.
    if (record.ImageNames.size() > TilesetImageCount)
        throw Error(where + ".ImageNames: at most " + std::to_string(TilesetImageCount) + " names");
    // The list ends up with exactly TilesetImageCount names, the missing ones empty, and
    // ImageNamesW gets the same length.
    record.ImageNames.resize(TilesetImageCount);
    record.ImageNamesW.resize(TilesetImageCount);
}

// ---- Databases ----

namespace {

Json TextLists(const std::vector<std::vector<std::string>>& lists) {
    Json json = Json::array();
    for (const auto& list : lists) json.push_back(TextList(list));
    return json;
}

// Reads lists of texts with any number of inner lists, each of any length. A missing key leaves
// out unchanged, and a given list replaces it completely.
void ReadTextLists(ObjectReader& reader, const char* key, std::vector<std::vector<std::string>>& out) {
    if (!reader.Has(key)) return;
    const Json& lists = reader.Get(key);
    const std::string at = reader.Where(key);
    if (!lists.is_array()) throw Error(at + ": expected a list of lists of texts");
    out.assign(lists.size(), {});
    for (std::size_t i = 0; i < lists.size(); ++i) {
        const std::string listAt = at + "[" + std::to_string(i) + "]";
        if (!lists[i].is_array()) throw Error(listAt + ": expected a list of texts");
        for (std::size_t k = 0; k < lists[i].size(); ++k)
            out[i].push_back(TextFromJson(lists[i][k], listAt + "[" + std::to_string(k) + "]"));
    }
}

void ReadIntLists(ObjectReader& reader, const char* key, std::vector<std::vector<std::int32_t>>& out) {
    if (!reader.Has(key)) return;
    const Json& lists = reader.Get(key);
    const std::string at = reader.Where(key);
    if (!lists.is_array()) throw Error(at + ": expected a list of lists of numbers");
    // The old lists go once the outer value is known to be a list. The inner values are checked
    // one by one by IntVector, which gets the path of the entry for its message.
    out.clear();
    for (std::size_t i = 0; i < lists.size(); ++i)
        out.push_back(ObjectReader::IntVector<std::int32_t>(lists[i], at + "[" + std::to_string(i) + "]"));
}

} // namespace

Json ToJson(const DbTypeData& type) {
    Json json = Json::object();
    json["ItemIds"] = IntList(type.ItemIds);
    Json rows = Json::array();
    // Each row keeps its numbers and its texts apart, in two lists. Their lengths depend on the
    // type's items, and FromJson checks them against those.
    for (const auto& row : type.Rows) {
        Json item = Json::object();
        item["Ints"] = IntList(row.Ints);
        item["Strings"] = TextList(row.Strings);
        rows.push_back(std::move(item));
    }
    json["Rows"] = std::move(rows);
    json["FormatMarker"] = type.FormatMarker;
    json["DataNameSource"] = type.DataNameSource;
    return json;
}

void FromJson(const Json& json, DbTypeData& type, const std::string& where) {
    ObjectReader reader(json, where);
    reader.Ints("ItemIds", type.ItemIds);
    reader.Records("Rows", type.Rows, [](const Json& j, DbDataRow& row, const std::string& w) {
        // A row holds what its type's items ask for: what the object leaves out is filled below.
        row.Strings.clear();
        // A reader per row finds unknown fields inside the row, which the Finish of the outer
        // reader does not look into.
        ObjectReader fields(j, w);
        fields.Ints("Ints", row.Ints);
        fields.Texts("Strings", row.Strings);
        fields.Finish();
    });
    // Default rows left in place hold no values of their own: they take the items' shape below.
    if (!reader.Has("Rows"))
        for (DbDataRow& row : type.Rows) row = DbDataRow{{}, {}};
    reader.Int("FormatMarker", type.FormatMarker);
    reader.Int("DataNameSource", type.DataNameSource);
    reader.Finish();
    // Tested after reading, so it covers a marker from the JSON as well as one that was already in
    // the record.
    if (type.FormatMarker != DbTypeFormatMarker)
        throw Error(where + ".FormatMarker: only the newest form (" + std::to_string(DbTypeFormatMarker) +
                    ") is written");
    if (type.ItemIds.size() > DbMaxItemCount)
        throw Error(where + ".ItemIds: at most " + std::to_string(DbMaxItemCount) + " items");
    // Counted once the type's fields have been read and before the rows are shaped, because these
    // two numbers are the widths that the rows must have.
    const auto ints = static_cast<std::size_t>(CountDbIntItems(type));
    const auto strings = static_cast<std::size_t>(CountDbStringItems(type));
    for (std::size_t i = 0; i < type.Rows.size(); ++i) {
        DbDataRow& row = type.Rows[i];
        // Too many values are an error, while too few are filled up. With two number items and one
        // text item, the row {"Ints": [5]} becomes the numbers 5 and 0 and one empty text, and a
        // row with three numbers is refused.
        if (row.Ints.size() > ints || row.Strings.size() > strings)
            throw Error(where + ".Rows[" + std::to_string(i) + "]: more values than the type has items (" +
                        std::to_string(ints) + " numbers, " + std::to_string(strings) + " texts)");
        row.Ints.resize(ints, 0);
        row.Strings.resize(strings);
    }
}

Json ToJson(const DbTypeDef& def) {
    Json json = Json::object();
    json["Name"] = TextToJson(def.Name);
    json["Description"] = TextToJson(def.Description);
    json["DataNames"] = TextList(def.DataNames);
    json["ItemNames"] = TextList(def.ItemNames);
    json["SettingCodes"] = IntList(def.SettingCodes);
    json["SettingTexts"] = TextList(def.SettingTexts);
    json["ChoiceTexts"] = TextLists(def.ChoiceTexts);
    Json values = Json::array();
    for (const auto& list : def.ChoiceValues) values.push_back(IntList(list));
    json["ChoiceValues"] = std::move(values);
    json["ItemDefaults"] = IntList(def.ItemDefaults);
    return json;
}

void FromJson(const Json& json, DbTypeDef& def, const std::string& where) {
    ObjectReader reader(json, where);
    reader.Text("Name", def.Name);
    reader.Text("Description", def.Description);
    reader.Texts("DataNames", def.DataNames);
    reader.Texts("ItemNames", def.ItemNames);
    // Read into a list of its own because SettingCodes is filled from the front and not replaced.
    // The list starts empty, so there is nothing to copy if the object gives no codes.
    std::vector<std::uint8_t> codes;
    reader.Ints("SettingCodes", codes);
    reader.Texts("SettingTexts", def.SettingTexts);
    ReadTextLists(reader, "ChoiceTexts", def.ChoiceTexts);
    ReadIntLists(reader, "ChoiceValues", def.ChoiceValues);
    reader.Ints("ItemDefaults", def.ItemDefaults);
    reader.Finish();
    // One code per possible item; a shorter list leaves the rest 0.
    if (codes.size() > DbMaxItemCount)
        throw Error(where + ".SettingCodes: at most " + std::to_string(DbMaxItemCount) + " codes");
    // std::copy does not check its target, so the length test above has to stay in front of it.
    // Only as many leading entries as there are codes are overwritten.
    std::copy(codes.begin(), codes.end(), def.SettingCodes.begin());
}

// Types holds the rows and Defs the names and item settings; they are written as two separate
// lists, in the order they are stored.
Json ToJson(const Game_Database& database) {
    Json json = Json::object();
    Json types = Json::array();
    for (const auto& type : database.Types) types.push_back(ToJson(type));
    json["Types"] = std::move(types);
    Json defs = Json::array();
    for (const auto& def : database.Defs) defs.push_back(ToJson(def));
    json["Defs"] = std::move(defs);
    return json;
}

void FromJson(const Json& json, Game_Database& database, const std::string& where) {
    ObjectReader reader(json, where);
    reader.Records("Types", database.Types,
                   [](const Json& j, DbTypeData& t, const std::string& w) { FromJson(j, t, w); });
    // By this point each type read from the JSON has had its rows brought to full width, as that
    // needs the type's own items and nothing from Defs.
    reader.Records("Defs", database.Defs,
                   [](const Json& j, DbTypeDef& d, const std::string& w) { FromJson(j, d, w); });
    reader.Finish();
}

} // namespace GameJson
