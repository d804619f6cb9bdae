// Whole game data files as JSON entries: reading with the engine's readers, building with
// its writers, and telling the kind of a file.

#include "GameJsonFields.h"

#include "data/DataErrorReport.h"
#include "data/DataMessageBox.h"
#include "data/DatabaseFiles.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "platform/win32/Win32.h"

#include <algorithm>
#include <cstring>

namespace GameJson {

namespace {

// Turns whole data files into JSON entries and back, and tells a file's kind from its name or its
// bytes. Reading opens the header on a stream of its own for the entry's file options, then hands
// the bytes to the engine's reader inside a ReaderScope, which redirects the engine's message and
// error hooks and restores the globals it saved. Building goes the other way: an ObjectReader
// takes the options, Finish refuses leftover keys, and only then is "Data" mapped to records and
// given to a writer. The tables of names below serve both directions.
struct KindInfo {
    FileKind Kind;
    const char* Name;
};

// Searched by kind for the "Kind" an entry gets and by name when a kind is asked for in text. A
// kind without a row here would be named "?" and could not be found by name.
constexpr KindInfo Kinds[] = {
    {FileKind::GameDat, "GameDat"},
    {FileKind::CommonEvent, "CommonEvent"},
    {FileKind::CommonInsert, "CommonInsert"},
    {FileKind::TileSet, "TileSet"},
    {FileKind::Map, "Map"},
    {FileKind::Database, "Database"},
    {FileKind::Save, "Save"},
};

struct FormInfo {
    DatFileForm Form;
    const char* Name;
};

// These names must stay in lower case: BuildDataFile lowers the entry's "Form" but compares it
// with the name as it stands here, so "Scrambled" in an entry matches "scrambled".
constexpr FormInfo Forms[] = {
    {DatFileForm::Plain, "plain"},
    {DatFileForm::Scrambled, "scrambled"},
    {DatFileForm::Protected, "protected"},
};

// Changes only the letters A to Z, byte by byte, so the bytes of other UTF-8 characters stay as
// they are and the result is as long as the input. DatabaseBase depends on that equal length when
// it cuts the original path.
std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Takes either slash as a separator, whichever comes last: "Data/Map\A.mps" gives "A.mps". A path
// without one is returned whole, and one that ends in a slash gives an empty name.
std::string BaseName(std::string_view path) {
    std::size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The default also covers insert files and saves, which have no header kind of their own here.
// Callers keep both away: the reader opens no body for an insert file, the builder tests for one
// before it asks, and both turn saves aside first.
DatFileKind HeaderKind(FileKind kind) {
    switch (kind) {
    case FileKind::GameDat:
        return DatFileKind::GameDat;
    case FileKind::TileSet:
        return DatFileKind::TileSet;
    case FileKind::Map:
        return DatFileKind::Map;
    case FileKind::Database:
        return DatFileKind::Database;
    default:
        return DatFileKind::CommonEvent;
    }
}

// The body of bytes as the readers see it (unscrambled, behind a protected block); nullopt
// when the file is shorter than its header.
struct OpenedBody {
    DatFileHeader Header;
    DataFileStream Stream;
};

// Each call starts again from the unchanged bytes in a stream that belongs to the result, so the
// same file can be tried as several kinds in turn. The kind matters because the header is read by
// that kind's layout.
std::optional<OpenedBody> OpenBody(const std::vector<std::uint8_t>& bytes, DatFileKind kind) {
    OpenedBody body;
    body.Stream.Attach(bytes);
    if (OpenDatBody(body.Stream, kind, body.Header) != 0) return std::nullopt;
    return body;
}

// The offset counts from the start of the body, not of the file: with a body starting at 20,
// offset 4 is byte 24 of the buffer, and a file of 24 bytes gives nullopt. The sum is made in 64
// bits so that it cannot overflow before the range check.
std::optional<std::uint8_t> BodyByte(const OpenedBody& body, std::int32_t offset) {
    std::int64_t at = static_cast<std::int64_t>(body.Header.BodyStart) + offset;
    if (at < 0 || at >= body.Stream.Size()) return std::nullopt;
    return body.Stream.Buffer[static_cast<std::size_t>(at)];
}

// While the engine's readers run: the boxes they show are collected as messages, a reported
// error becomes an Error, and the globals a reader sets are put back afterwards.
thread_local std::vector<std::string>* t_Messages = nullptr;

// Answers as if the user had pressed OK, so that the engine's reader goes on after the box. With
// no list set the text is dropped.
int CollectMessage(const std::u16string& text, const std::u16string& caption, std::uint32_t) {
    if (t_Messages) {
        std::string line = WideToUtf8String(text);
        if (!caption.empty()) line = WideToUtf8String(caption) + ": " + line;
        // The pair "\r\n" has to be replaced before the single "\n"; the other way round would
        // leave a stray "\r" in front of each space. The message ends up on one line.
        line = ReplaceAllText(ReplaceAllText(line, "\r\n", " "), "\n", " ");
        t_Messages->push_back(line);
    }
    return Win32::IDOK;
}

// An error the engine's error reporter would have shown.
class ReportedError : public Error {
public:
    using Error::Error;
};

// Leaves the reader by an exception instead of returning to it, so nothing after the report is
// read. Empty second and third lines are skipped, and line breaks inside the text become spaces.
// The leading number is not used.
void ThrowReportedError(int, const std::string& line1, const std::string& line2, const std::string& line3) {
    std::string text = line1;
    for (const std::string* line : {&line2, &line3})
        if (!line->empty()) text += " " + *line;
    throw ReportedError(ReplaceAllText(text, "\n", " "));
}

// Holds the engine's hooks and globals for one read. Because the previous values are kept,
// including the message list, a scope opened inside another gives the outer one its hooks back. A
// global that a reader newly sets needs a member here, a copy in the constructor and a line in the
// destructor, or its value leaks into later reads.
class ReaderScope {
public:
    explicit ReaderScope(std::vector<std::string>& messages)
        : messages_(t_Messages), box_(g_DataMessageBox), reporter_(g_DataReports.Report),
          language_(g_DataLanguage), uiLanguage_(g_UiLanguage.load()), tilesetVersion_(g_TilesetDataVersion),
          dbFileVersion_(g_DbFileVersion), dbUseSaveStream_(g_DbUseSaveStream) {
        t_Messages = &messages;
        g_DataMessageBox = CollectMessage;
        g_DataReports.Report = ThrowReportedError;
    }
    // Runs on a thrown Error too, which is how a refused file leaves the globals as they were. The
    // shared stream is emptied rather than restored, and its past-the-end flag is cleared so that
    // the next read does not start with it set. Anything wanted from these globals must therefore
    // be taken before the scope ends.
    ~ReaderScope() {
        t_Messages = messages_;
        g_DataMessageBox = box_;
        g_DataReports.Report = reporter_;
        g_DataLanguage = language_;
        g_UiLanguage = uiLanguage_;
        g_TilesetDataVersion = tilesetVersion_;
        g_DbFileVersion = dbFileVersion_;
        g_DbUseSaveStream = dbUseSaveStream_;
        g_DataFileStream.Release();
        g_DataFileStream.ReadPastEnd = false;
    }
    ReaderScope(const ReaderScope&) = delete;
    ReaderScope& operator=(const ReaderScope&) = delete;

private:
    std::vector<std::string>* messages_;
    DataMessageBoxFunction box_;
    decltype(DataReportTable::Report) reporter_;
    std::int32_t language_;
    std::int32_t uiLanguage_;
    int tilesetVersion_;
    std::int32_t dbFileVersion_;
    std::uint8_t dbUseSaveStream_;
};

} // namespace

// The Json is complete before the scope is destroyed, so read can still use the globals its reader
// set. A reported error passes through with its own text; the checksum message of ReadDataFile is
// not put in its place.
Json RunEngineReader(std::vector<std::string>& messages, const std::function<Json()>& read) {
    ReaderScope scope(messages);
    return read();
}

namespace {

const char* FormName(DatFileForm form) {
    for (const auto& info : Forms)
        if (info.Form == form) return info.Name;
    return "scrambled";
}

// The messages the reader showed say why; they are in messages already.
[[noreturn]] void Refuse(FileKind kind) {
    throw Error("the engine refuses this file as " + std::string(FileKindName(kind)));
}

template <class T> Json RecordList(const std::vector<T>& list) {
    Json json = Json::array();
    for (const auto& record : list) json.push_back(ToJson(record));
    return json;
}

// Replaces what the list held. Each record starts from its defaults, so a key an element leaves
// out keeps the default, and an error names the element, such as "Data[3]" when where is "Data".
template <class T> void ReadRecordList(const Json& json, std::vector<T>& list, const std::string& where) {
    if (!json.is_array()) throw Error(where + ": expected a list of records");
    list.clear();
    for (std::size_t i = 0; i < json.size(); ++i) {
        list.emplace_back();
        FromJson(json[i], list.back(), where + "[" + std::to_string(i) + "]");
    }
}

// The common events of a list made one at a time into one record, as the file's writer asks for
// them: a record holds several kilobytes of editor fields, a list of many events would hold them
// all at once.
class CommonEventRecords {
public:
    // Keeps references to the list and to where, so both must outlive this object. The check for a
    // list stands here so that Count and Source can rely on it.
    CommonEventRecords(const Json& json, const std::string& where) : json_(json), where_(where) {
        if (!json.is_array()) throw Error(where + ": expected a list of records");
    }
    std::size_t Count() const { return json_.size(); }
    // The function captures this object, which must stay alive and in place while the writer runs.
    // The reference it returns holds only until the next call, which overwrites the one record.
    // Resetting the record first keeps a field set by event 0 from showing up in event 1 when that
    // one leaves it out. A bad event throws Error from inside the writer.
    CommonEventSource Source() {
        return [this](std::size_t index) -> const CommonEventData& {
            record_ = CommonEventData{};
            FromJson(json_[index], record_, where_ + "[" + std::to_string(index) + "]");
            return record_;
        };
    }

private:
    const Json& json_;
    const std::string& where_;
    CommonEventData record_;
};

} // namespace

const char* FileKindName(FileKind kind) {
    for (const auto& info : Kinds)
        if (info.Kind == kind) return info.Name;
    return "?";
}

std::optional<FileKind> FileKindFromName(std::string_view kindName) {
    for (const auto& info : Kinds)
        if (Lower(kindName) == Lower(info.Name)) return info.Kind;
    return std::nullopt;
}

// Three kinds need the exact file name, the rest match by ending: "Data/SysDatabase.dat" is a
// database, while "MyGame.dat" is nothing known. Folders in front are ignored.
std::optional<FileKind> FileKindFromFileName(std::string_view fileName) {
    const std::string name = Lower(BaseName(fileName));
    if (name == "game.dat") return FileKind::GameDat;
    if (name == "commonevent.dat") return FileKind::CommonEvent;
    if (name == "tilesetdata.dat") return FileKind::TileSet;
    if (name.ends_with(".common")) return FileKind::CommonInsert;
    if (name.ends_with(".mps")) return FileKind::Map;
    if (name.ends_with(".project") || name.ends_with("database.dat")) return FileKind::Database;
    if (name.ends_with(".sav")) return FileKind::Save;
    return std::nullopt;
}

namespace {

// path without a ".dat" or ".project" extension.
std::string DatabaseBase(const std::string& path) {
    // The lowered copy serves only to find the extension; the result is cut from the original, so
    // "Data/CDataBase.PROJECT" gives "Data/CDataBase" with its case kept. At most one extension is
    // removed.
    const std::string lower = Lower(path);
    for (const char* extension : {DbDatExtension, DbProjectExtension}) {
        if (lower.ends_with(extension)) return path.substr(0, path.size() - std::strlen(extension));
    }
    return path;
}

} // namespace

std::string DatabaseDatName(const std::string& path) {
    return DatabaseBase(path) + DbDatExtension;
}

std::string DatabaseProjectName(const std::string& path) {
    return DatabaseBase(path) + DbProjectExtension;
}

// A known name decides without a look at the bytes. Otherwise the kinds are tried in a fixed order
// and the first match wins, so moving a test can change the answer for a file that fits two kinds.
// A save is recognised by its name alone.
std::optional<FileKind> DetectFileKind(std::string_view fileName, const std::vector<std::uint8_t>& bytes) {
    if (auto kind = FileKindFromFileName(fileName)) return kind;
    if (bytes.size() >= 4) {
        // Builds the number with the lowest byte first: 01 02 03 04 becomes 0x04030201. The last
        // byte is made unsigned before its shift, since 128 or more would reach the sign bit of an
        // int.
        std::uint32_t marker =
            bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        if (marker == CommonInsertMarkerCodePage || marker == CommonInsertMarkerUtf8)
            return FileKind::CommonInsert;
    }
    if (auto map = OpenBody(bytes, DatFileKind::Map)) {
        // The fifth byte of a map's body is tested; the other kinds with a version byte have it
        // first.
        auto version = BodyByte(*map, 4);
        if (version && (*version == 'e' || *version == 'f')) return FileKind::Map;
    }
    if (auto body = OpenBody(bytes, DatFileKind::TileSet)) {
        auto version = BodyByte(*body, 0);
        if (version && std::find(std::begin(TilesetVersionBytes), std::end(TilesetVersionBytes), *version) !=
                           std::end(TilesetVersionBytes))
            return FileKind::TileSet;
    }
    if (auto body = OpenBody(bytes, DatFileKind::CommonEvent)) {
        auto version = BodyByte(*body, 0);
        if (version && std::find(std::begin(CommonEventVersionBytes), std::end(CommonEventVersionBytes),
                                 *version) != std::end(CommonEventVersionBytes))
            return FileKind::CommonEvent;
    }
    if (auto body = OpenBody(bytes, DatFileKind::Database)) {
        auto version = BodyByte(*body, 0);
        if (version && *version >= DbFileVersionOldest && *version <= DbFileVersionNewest)
            return FileKind::Database;
    }
    if (auto body = OpenBody(bytes, DatFileKind::GameDat)) {
        // The count of settings bytes comes first.
        std::int32_t count = body->Stream.ReadInt32();
        // A body too short for the count must be ruled out by the flag, since the number alone
        // does not tell whether it was really read.
        if (!body->Stream.ReadPastEnd && count >= 1 && count <= 4096) return FileKind::GameDat;
    }
    return std::nullopt;
}

Json ReadDataFile(std::vector<std::uint8_t> bytes, FileKind kind, const std::string& name,
                  std::vector<std::string>& messages, std::vector<std::uint8_t> projectBytes) {
    // The name serves as the save's path here, and no data folder is passed, so ReadSaveFile finds
    // that folder from the path. A caller with only a bare file name should call ReadSaveFile with
    // the folder itself.
    if (kind == FileKind::Save) return ReadSaveFile(std::move(bytes), name, messages);
    Json entry = Json::object();
    entry["Kind"] = FileKindName(kind);

    // The header as the reader will see it.
    std::optional<OpenedBody> body;
    // The header and the version bytes are taken from this separate body before the switch moves
    // bytes into a reader. An insert file has no such header, so its entry gets no "Form" or
    // "Seeds", and its "Utf8" comes from the marker instead.
    if (kind != FileKind::CommonInsert) {
        body = OpenBody(bytes, HeaderKind(kind));
        if (!body) throw Error("the file is shorter than its header");
        const DatFileHeader& header = body->Header;
        entry["Form"] = FormName(header.Form);
        entry["Seeds"] = IntList(header.Seeds, 3);
        entry["Utf8"] = header.Utf8;
        if (header.Form == DatFileForm::Protected) {
            entry["ProtectedKey"] = header.ProtectedKey;
            // The extra bytes lie between the fixed part of the protected block and the body. If
            // they start at 30 and the body at 36, six bytes become 12 hex digits; a body that
            // starts at 30 or before gives an empty string, as the maximum keeps the length from
            // going negative.
            std::int32_t extraStart = header.HeaderSize + ProtectedBlockFixedSize;
            std::int32_t extraEnd = std::max(extraStart, header.BodyStart);
            entry["ProtectedExtra"] = ToHex(body->Stream.Buffer.data() + extraStart,
                                            static_cast<std::size_t>(extraEnd - extraStart));
        }
    }

    // The readers never get the real path where they might rename the file: an empty path
    // names no file, so a failed checksum is only reported (and becomes an Error here).
    ReaderScope scope(messages);
    try {
        switch (kind) {
        case FileKind::GameDat: {
            BasicGameInfo info;
            if (ParseGameDat(std::move(bytes), info, false) != 1) Refuse(kind);
            entry["Data"] = ToJson(info);
            break;
        }
        case FileKind::CommonEvent: {
            CommonEventList list;
            // Stored as a number, and left out when the body is empty, in which case the reader
            // still decides whether it takes the file.
            if (auto version = BodyByte(*body, 0)) entry["VersionByte"] = *version;
            if (ParseCommonEventFile(std::move(bytes), "", list) != 1) Refuse(kind);
            entry["Data"] = RecordList(list);
            break;
        }
        case FileKind::CommonInsert: {
            CommonEventList list;
            // The marker is stored lowest byte first, so the file's first byte is compared with
            // the marker's low byte. The size test comes first because the file may be empty, and
            // this has to be read before bytes is moved away.
            entry["Utf8"] = bytes.size() >= 1 && bytes[0] == (CommonInsertMarkerUtf8 & 0xFF);
            int count = ParseCommonInsertFile(std::move(bytes), 0, list);
            // A damaged record ends the reading; the records behind it would be defaults.
            if (count < 0 || g_DataFileStream.ReadPastEnd) Refuse(kind);
            entry["Data"] = RecordList(list);
            break;
        }
        case FileKind::TileSet: {
            TilesetList list;
            if (ParseTilesetFile(std::move(bytes), "", list) != 1) Refuse(kind);
            // This is the global as the parse left it. It must be copied here, while the scope
            // lives, since the scope's end puts the earlier value back.
            entry["Version"] = g_TilesetDataVersion;
            entry["Data"] = RecordList(list);
            break;
        }
        case FileKind::Map: {
            MapData map;
            // Stored as a one-letter text, "e" or "f" for the versions that DetectFileKind knows,
            // which is also the form BuildDataFile expects back.
            if (auto version = BodyByte(*body, 4))
                entry["VersionByte"] = std::string(1, static_cast<char>(*version));
            if (!ParseMapFile(std::move(bytes), "", BaseName(name), map)) Refuse(kind);
            entry["Data"] = ToJson(map);
            break;
        }
        case FileKind::Database: {
            Game_Database database;
            if (auto version = BodyByte(*body, 0)) entry["VersionByte"] = *version;
            if (!ParseDatabaseFiles(database, std::move(bytes), std::move(projectBytes), BaseName(name), ""))
                Refuse(kind);
            // Only the header is used here, since the bytes have already gone to the parser. The
            // other forms get no "ProjectSeed", so building them again uses the option's default.
            if (body->Header.Form == DatFileForm::Protected) entry["ProjectSeed"] = database.ProjectSeed;
            entry["Data"] = ToJson(database);
            break;
        }
        case FileKind::Save: // read above
            break;
        }
    } catch (const ReportedError&) {
        // Behind the header only a failed checksum is reported this way.
        if (kind == FileKind::GameDat) throw;
        // Errors from Refuse are plain Error objects, which this handler does not catch, so they
        // keep their own message. Reported errors of "Game.dat" were passed on above with the
        // engine's text.
        throw Error("the checksum does not match: the file is damaged or was altered");
    }
    return entry;
}

namespace {

// Writes the value at the current end of out; the caller has already written the indent or key in
// front of it. Depth is that of the value itself: at depth 1 its members are indented by four
// spaces and its closing bracket by two.
void FormatInto(const Json& json, int depth, std::string& out) {
    const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<std::size_t>(depth) * 2, ' ');
    if (json.is_object() && !json.empty()) {
        out += "{\n";
        std::size_t i = 0;
        for (const auto& [key, value] : json.items()) {
            // Dumping the key as a JSON string adds the quotes and escapes any characters that
            // need it.
            out += indent + Json(key).dump() + ": ";
            FormatInto(value, depth + 1, out);
            out += ++i < json.size() ? ",\n" : "\n";
        }
        out += closing + "}";
    } else if (json.is_array() && !json.empty()) {
        // One nested object or list, even an empty one, puts each element on its own line: [1, 2]
        // stays on one line, while [[1, 2], [3]] takes a line for each inner list.
        bool flat = std::none_of(json.begin(), json.end(), [](const Json& e) { return e.is_structured(); });
        if (flat) {
            out += "[";
            for (std::size_t i = 0; i < json.size(); ++i) out += (i ? ", " : "") + json[i].dump();
            out += "]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < json.size(); ++i) {
            out += indent;
            FormatInto(json[i], depth + 1, out);
            out += i + 1 < json.size() ? ",\n" : "\n";
        }
        out += closing + "]";
    } else {
        // Takes single values and also empty objects and lists, which stay "{}" and "[]". The
        // library throws on a string that is not valid UTF-8, which is why such texts are stored
        // as {"Hex": ...}.
        out += json.dump();
    }
}

} // namespace

std::string FormatJson(const Json& json) {
    std::string out;
    FormatInto(json, 0, out);
    return out + "\n";
}

// An option missing from the entry keeps the default of its options struct. Each kind must ask for
// all its own keys before it calls Finish, because a key not asked for by then is refused; a new
// option read after Finish could never be used.
std::vector<std::uint8_t> BuildDataFile(const Json& entry, FileKind kind, const std::string& where,
                                        std::vector<std::uint8_t>* projectFile) {
    if (kind == FileKind::Save) throw Error(where + ": save files are not built from a description");
    ObjectReader reader(entry, where);
    // The keys a game folder description adds around an entry.
    reader.Has("Path");
    // Asking is enough to mark the key as known, so Finish accepts it. Its value is not compared
    // with kind, which the caller has already chosen.
    reader.Has("Kind");

    DatWriteOptions options;
    if (reader.Has("Form")) {
        const Json& form = reader.Get("Form");
        bool found = false;
        for (const auto& info : Forms) {
            if (form.is_string() && Lower(form.get<std::string>()) == info.Name) {
                options.Form = info.Form;
                found = true;
            }
        }
        if (!found)
            throw Error(reader.Where("Form") + ": expected \"plain\", \"scrambled\" or \"protected\"");
    }
    reader.FixedInts("Seeds", options.Seeds, 3);
    reader.Bool("Utf8", options.Utf8);
    reader.Int("ProtectedKey", options.ProtectedKey);
    if (reader.Has("ProtectedExtra"))
        options.ProtectedExtra = BytesFromJson(reader.Get("ProtectedExtra"), reader.Where("ProtectedExtra"));
    // Insert files are left out because HeaderKind would judge them by the common event layout;
    // their own case below checks the form.
    if (options.Form == DatFileForm::Protected && kind != FileKind::CommonInsert &&
        !GetDatHeaderLayout(HeaderKind(kind)).ProtectedPossible)
        throw Error(reader.Where("Form") + ": a " + FileKindName(kind) + " file has no protected form");
    if (!reader.Has("Data")) throw Error(where + ": no \"Data\"");
    const Json& data = reader.Get("Data");
    const std::string dataWhere = reader.Where("Data");

    std::vector<std::uint8_t> file;
    bool built = false;
    switch (kind) {
    case FileKind::GameDat: {
        GameDatFileOptions fileOptions;
        // ReadDataFile writes none of these three keys, so an entry it made is built with their
        // defaults unless they are added.
        reader.Int("EndByte", fileOptions.EndByte);
        reader.Ints("Table1", fileOptions.Table1);
        reader.Ints("Table2", fileOptions.Table2);
        reader.Finish();
        BasicGameInfo info;
        FromJson(data, info, dataWhere);
        built = BuildGameDatFile(info, options, fileOptions, file);
        break;
    }
    case FileKind::CommonEvent: {
        CommonEventFileOptions fileOptions;
        reader.Int("VersionByte", fileOptions.VersionByte);
        reader.Int("EndByte", fileOptions.EndByte);
        reader.Int("LastMarker", fileOptions.LastMarker);
        reader.Finish();
        if (fileOptions.LastMarker < 1 || fileOptions.LastMarker > 5)
            throw Error(reader.Where("LastMarker") + ": expected 1 to 5");
        // The list is not turned into records beforehand: the writer pulls them one by one, so an
        // error in a late event appears only while the file is being built. The object must
        // outlive that call.
        CommonEventRecords records(data, dataWhere);
        built = BuildCommonEventFile(records.Count(), records.Source(), options, fileOptions, file);
        break;
    }
    case FileKind::CommonInsert: {
        reader.Finish();
        if (options.Form != DatFileForm::Plain)
            throw Error(where + ": an insert file has no header and only the plain form");
        CommonEventRecords records(data, dataWhere);
        built = BuildCommonInsertFile(records.Count(), records.Source(), options.Utf8, file);
        break;
    }
    case FileKind::TileSet: {
        int version = 4;
        reader.Int("Version", version);
        reader.Finish();
        if (version < 1 || version > 4) throw Error(reader.Where("Version") + ": expected 1 to 4");
        TilesetList list;
        ReadRecordList(data, list, dataWhere);
        built = BuildTilesetFile(list, options, version, file);
        break;
    }
    case FileKind::Map: {
        MapFileOptions fileOptions;
        if (reader.Has("VersionByte")) {
            const Json& version = reader.Get("VersionByte");
            // The text must be exactly one of these letters, which also makes taking its first
            // character below valid.
            if (!version.is_string() || (version != "e" && version != "f"))
                throw Error(reader.Where("VersionByte") + ": expected \"e\" or \"f\"");
            fileOptions.VersionByte = version.get<std::string>()[0];
        }
        reader.Bool("OmitTiles", fileOptions.OmitTiles);
        reader.Finish();
        MapData map;
        FromJson(data, map, dataWhere);
        built = BuildMapFile(map, options, fileOptions, file);
        break;
    }
    case FileKind::Database: {
        DatabaseFileOptions fileOptions;
        reader.Int("VersionByte", fileOptions.VersionByte);
        reader.Int("EndByte", fileOptions.EndByte);
        reader.Int("ProjectSeed", fileOptions.ProjectSeed);
        reader.Finish();
        // Both bytes are held to the same range; the key's first letter picks which one is tested,
        // so a further key in this list would need its own choice.
        for (const char* key : {"VersionByte", "EndByte"}) {
            std::uint8_t value = key[0] == 'V' ? fileOptions.VersionByte : fileOptions.EndByte;
            if (value < DbFileVersionOldest || value > DbFileVersionNewest)
                throw Error(reader.Where(key) + ": expected " + std::to_string(DbFileVersionOldest) + " to " +
                            std::to_string(DbFileVersionNewest));
        }
        if (!projectFile) throw Error(where + ": a database is written as two files");
        // A database object selects the stream and version its readers use: keep them as they were.
        const std::int32_t dbFileVersion = g_DbFileVersion;
        const std::uint8_t dbUseSaveStream = g_DbUseSaveStream;
        Game_Database database;
        // Must stand after the database is constructed, which changes these globals, and before
        // the mapping and the writers, which then run under the caller's values.
        g_DbFileVersion = dbFileVersion;
        g_DbUseSaveStream = dbUseSaveStream;
        FromJson(data, database, dataWhere);
        file = BuildDatabaseDatFile(database, options, fileOptions);
        *projectFile = BuildDatabaseProjectFile(database, options, fileOptions);
        built = true;
        break;
    }
    case FileKind::Save: // refused above
        break;
    }
    // The writers that return a flag end here when it is false, and the partly filled file is
    // never returned. The database case sets the flag itself, as its writers return the bytes
    // directly.
    if (!built) throw Error(where + ": a text, count or list does not fit the file's fields");
    return file;
}

} // namespace GameJson
