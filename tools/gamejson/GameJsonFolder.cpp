// A game folder from a description: data files through the JSON mapping, other files copied.

#include "GameJsonFields.h"

#include "files/NewFile.h"
#include "files/StagedFolder.h"
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32Text.h"

#include "data/FileUtilities.h"
#include "data/TextEncoding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <system_error>

namespace GameJson {

namespace {

namespace fs = std::filesystem;

// A relative path of a description: no absolute path, drive or ".." component (the engine's
// own check of paths a game supplies).
std::string SafePath(const Json& json, const std::string& where, bool folder) {
    if (!json.is_string()) throw Error(where + ": expected a path");
    std::string path = json.get<std::string>();
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() && folder) return path;
    if (path.empty() || !IsSafeRelativePath(path, 1) || (!folder && path.back() == '/'))
        throw Error(where + ": the path \"" + path + "\" is not a relative path inside the game folder");
    return path;
}

std::string JoinFolder(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

struct PlannedFile {
    std::string Relative;        // below the output folder
    std::string ProjectRelative; // a database's ".project" file
    std::string Where;
    Json* Entry = nullptr; // a data file
    std::optional<FileKind> Kind;
    fs::path CopyFrom; // or a file to copy: as named beside the description until it is judged
};

// The entry with the description's "Defaults" filled in where it names nothing.
Json WithDefaults(Json entry, const Json* defaults) {
    if (defaults && entry.is_object()) {
        for (const auto& [key, value] : defaults->items())
            if (!entry.contains(key)) entry[key] = value;
    }
    return entry;
}

} // namespace

std::int32_t DescriptionDataLanguage(const Json& description) {
    if (description.is_object() && description.contains("DataLanguage"))
        return static_cast<std::int32_t>(
            IntFromJson(description["DataLanguage"], 1, LocaleNameCount - 1, "DataLanguage"));
    std::int32_t language = 1;
    if (description.is_object() && description.contains("Files") && description["Files"].is_array()) {
        for (const auto& entry : description["Files"]) {
            if (!entry.is_object() || !entry.contains("Data")) continue;
            std::optional<FileKind> kind;
            if (entry.contains("Kind") && entry["Kind"].is_string())
                kind = FileKindFromName(entry["Kind"].get<std::string>());
            else if (entry.contains("Path") && entry["Path"].is_string())
                kind = FileKindFromFileName(entry["Path"].get<std::string>());
            if (kind != FileKind::GameDat) continue;
            BasicGameInfo info;
            FromJson(entry["Data"], info, "Files.Data");
            // The reader takes a byte below 1 as language 1.
            int byte = static_cast<std::int8_t>(info.Settings[SettingDataLanguage]);
            language = byte < 1 ? 1 : byte;
        }
    }
    return language;
}

namespace {

// Builds the value as the library's own parse does and refuses a list or object that would open
// deeper than the limit, before it is made: a count of the levels open, kept as they open and
// close, so the cost is that of the plain parse.
class DepthLimitedBuilder {
public:
    explicit DepthLimitedBuilder(Json& result) : builder_(result) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text) {
        return builder_.number_float(value, text);
    }
    bool string(Json::string_t& value) { return builder_.string(value); }
    bool binary(Json::binary_t& value) { return builder_.binary(value); }
    bool start_object(std::size_t elements) {
        Open();
        return builder_.start_object(elements);
    }
    bool key(Json::string_t& value) { return builder_.key(value); }
    bool end_object() {
        --open_;
        return builder_.end_object();
    }
    bool start_array(std::size_t elements) {
        Open();
        return builder_.start_array(elements);
    }
    bool end_array() {
        --open_;
        return builder_.end_array();
    }
    bool parse_error(std::size_t position, const std::string& token,
                     const nlohmann::detail::exception& error) {
        return builder_.parse_error(position, token, error);
    }

private:
    void Open() {
        if (open_ >= MaxDescriptionDepth)
            throw Error("nested deeper than " + std::to_string(MaxDescriptionDepth) + " levels");
        ++open_;
    }

    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    int open_ = 0;
};

// Writes the planned files into the stage and moves them into place: the files written, in order.
std::vector<std::string> StageFiles(ToolFiles::StagedFolder& stage, std::vector<PlannedFile>& plan,
                                    const fs::path& outFolder, std::int32_t language,
                                    std::string* stageStays) {
    // A folder of OUT_DIR that is a link elsewhere must not carry a file out of it. A path that
    // cannot be resolved (too long, a folder that may not be entered, a loop of links) is refused
    // for the system's reason: where it leads is not known.
    std::error_code error;
    const fs::path absolute = fs::absolute(outFolder, error);
    const fs::path base = error ? fs::path() : fs::weakly_canonical(absolute, error);
    if (error) throw Error("cannot write " + outFolder.string() + ": " + error.message());
    for (const PlannedFile& file : plan) {
        for (const std::string* relative : {&file.Relative, &file.ProjectRelative}) {
            if (relative->empty()) continue;
            fs::path full = fs::weakly_canonical(absolute / *relative, error);
            if (error) throw Error(file.Where + ": cannot write " + *relative + ": " + error.message());
            fs::path inside = full.lexically_relative(base);
            if (inside.empty() || *inside.begin() == "..")
                throw Error(file.Where + ": " + *relative + " leads outside " + outFolder.string());
            // A link to a file not made yet is not resolved above, but writing would follow it.
            fs::path step = outFolder;
            for (const fs::path& part : fs::path(*relative)) {
                step /= part;
                std::error_code linkError;
                if (fs::is_symlink(fs::symlink_status(step, linkError)) && !fs::exists(step, linkError))
                    throw Error(file.Where + ": " + *relative + " leads through a broken link in " +
                                outFolder.string());
            }
            // What stands under the name is replaced, but not a folder, with all it holds.
            std::error_code statusError;
            if (fs::is_directory(fs::symlink_status(outFolder / *relative, statusError)))
                throw Error(file.Where + ": cannot write " + *relative + ": " + ToolFiles::FolderInPlace);
        }
    }

    const auto stageFile = [&stage](const PlannedFile& file, const std::string& relative,
                                    const ToolFiles::ContentWriter& write) {
        std::string reason;
        if (!stage.Write(relative, write, &reason))
            throw Error(file.Where + ": cannot write " + relative + ": " + reason);
    };
    std::vector<std::string> written;
    const std::int32_t savedLanguage = g_DataLanguage;
    g_DataLanguage = language;
    try {
        for (PlannedFile& file : plan) {
            written.push_back(file.Relative);
            if (file.Entry) {
                std::vector<std::uint8_t> project;
                std::vector<std::uint8_t> bytes =
                    BuildDataFile(*file.Entry, *file.Kind, file.Where, &project);
                // The entry is not needed again: its records go before the next file is built.
                *file.Entry = Json();
                stageFile(file, file.Relative, ToolFiles::BytesWriter(bytes.data(), bytes.size()));
                if (!file.ProjectRelative.empty()) {
                    stageFile(file, file.ProjectRelative,
                              ToolFiles::BytesWriter(project.data(), project.size()));
                    written.push_back(file.ProjectRelative);
                }
            } else {
                const fs::path& from = file.CopyFrom;
                stageFile(file, file.Relative,
                          [&from](int out) { return ToolFiles::CopyFileInto(from, out); });
            }
        }
    } catch (...) {
        g_DataLanguage = savedLanguage;
        throw;
    }
    g_DataLanguage = savedLanguage;
    std::string failure;
    if (!stage.Commit(&failure, stageStays)) throw Error("cannot write " + failure);
    return written;
}

} // namespace

Json ParseDescription(std::istream& in) {
    Json result;
    DepthLimitedBuilder builder(result);
    // A parse error throws from the builder; false is left only for a parse cut short otherwise.
    if (!Json::sax_parse(in, &builder, Json::input_format_t::json, true, true))
        throw Error("the description cannot be read");
    return result;
}

bool IsPlayersOwnFile(const std::string& place) {
    // ASCII case ignored, as the player finds its files so.
    if (Win32::detail::EqualsNoCase(place, "Game.ini")) return true;
    for (const fs::path& part : fs::path(place))
        if (Win32::detail::EqualsNoCase(part.string(), "Save")) return true;
    return false;
}

std::vector<std::string>
BuildGameFolder(Json description, const fs::path& descriptionFolder, const fs::path& outFolder,
                std::string* stageStays,
                const std::function<void(const ToolFiles::SETTLED_FILES&)>& planned) {
    ObjectReader reader(description, "description");
    std::string dataFolder = "Data/";
    if (reader.Has("DataFolder")) dataFolder = SafePath(reader.Get("DataFolder"), "DataFolder", true);
    const Json* defaults = nullptr;
    if (reader.Has("Defaults")) {
        defaults = &reader.Get("Defaults");
        if (!defaults->is_object()) throw Error("Defaults: expected an object");
    }
    reader.Has("DataLanguage");
    const std::int32_t language = DescriptionDataLanguage(description);

    // Every path is checked before anything is written.
    std::vector<PlannedFile> plan;
    std::vector<Json> entries;
    if (reader.Has("Files")) {
        // The entries are taken out of the description, not copied: a list of many records is held once.
        Json& files = description["Files"];
        if (!files.is_array()) throw Error("Files: expected a list");
        entries.reserve(files.size());
        for (std::size_t i = 0; i < files.size(); ++i)
            entries.push_back(WithDefaults(std::move(files[i]), defaults));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::string where = "Files[" + std::to_string(i) + "]";
            if (!entries[i].is_object() || !entries[i].contains("Path")) throw Error(where + ": no \"Path\"");
            PlannedFile file;
            file.Relative = JoinFolder(dataFolder, SafePath(entries[i]["Path"], where + ".Path", false));
            file.Where = where;
            file.Entry = &entries[i];
            const Json& entry = entries[i];
            if (entry.contains("Kind")) {
                if (!entry["Kind"].is_string() ||
                    !(file.Kind = FileKindFromName(entry["Kind"].get<std::string>())))
                    throw Error(where + ".Kind: unknown kind");
            } else {
                file.Kind = FileKindFromFileName(file.Relative);
                if (!file.Kind) throw Error(where + ": the kind cannot be told from the name; give \"Kind\"");
            }
            if (*file.Kind == FileKind::Database) {
                // "BasicData/DataBase", ".dat" or ".project": the pair of files.
                file.ProjectRelative = DatabaseProjectName(file.Relative);
                file.Relative = DatabaseDatName(file.Relative);
            }
            plan.push_back(std::move(file));
        }
    }
    if (reader.Has("Copy")) {
        const Json& copies = reader.Get("Copy");
        if (!copies.is_array()) throw Error("Copy: expected a list");
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const std::string where = "Copy[" + std::to_string(i) + "]";
            const Json& copy = copies[i];
            PlannedFile file;
            file.Where = where;
            fs::path from;
            if (copy.is_string()) {
                file.Relative = SafePath(copy, where, false);
                from = descriptionFolder / file.Relative;
            } else {
                ObjectReader fields(copy, where);
                if (!fields.Has("From")) throw Error(where + ": no \"From\"");
                std::string fromRelative = SafePath(fields.Get("From"), where + ".From", false);
                file.Relative =
                    fields.Has("To") ? SafePath(fields.Get("To"), where + ".To", false) : fromRelative;
                fields.Finish();
                from = descriptionFolder / fromRelative;
            }
            file.CopyFrom = from;
            plan.push_back(std::move(file));
        }
    }
    reader.Finish();

    // Every file is made in a fresh folder first, one at a time, and moved into place only when
    // all of them were made: a bad entry or a failed write leaves the output folder as it was. What
    // a killed run left in the output folder is ended first, once, so that it is judged as it was
    // (the sources of the copies too), for the files of this build: no other of the player's own.
    ToolFiles::STAGED_RUN_OPTIONS options;
    options.Settled.Told = true;
    for (const PlannedFile& file : plan)
        for (const std::string* relative : {&file.Relative, &file.ProjectRelative})
            if (!relative->empty()) options.Settled.Files.push_back(*relative);
    options.Settled.Spared = IsPlayersOwnFile;
    std::string failure;
    if (planned)
        planned(options.Settled);
    else if (!ToolFiles::StagedFolder::EndKilledRuns(outFolder, &failure, nullptr, options.Settled))
        throw Error(failure);
    options.EndsKilledRuns = false;

    std::error_code folderError;
    const fs::path sourceFolder = fs::canonical(descriptionFolder, folderError);
    for (PlannedFile& file : plan) {
        if (file.Entry != nullptr) continue;
        const fs::path from = file.CopyFrom;
        const std::string& where = file.Where;
        // The file itself, its links followed: a link that leads out of the description's folder
        // is refused, so that a description cannot copy what lies elsewhere.
        std::error_code error;
        file.CopyFrom = fs::canonical(from, error);
        // Missing, or no regular file; any other failure for the system's reason.
        if (const std::error_code failed = folderError ? folderError : error;
            failed && failed != std::errc::no_such_file_or_directory && failed != std::errc::not_a_directory)
            throw Error(where + ": cannot read " + from.string() + ": " + failed.message());
        if (folderError || error || !fs::is_regular_file(file.CopyFrom, error))
            throw Error(where + ": no file " + from.string());
        const fs::path inside = file.CopyFrom.lexically_relative(sourceFolder);
        if (inside.empty() || *inside.begin() == "..")
            throw Error(where + ": " + from.string() + " leads out of the description's folder " +
                        descriptionFolder.string() + " (copy the file in its place)");
    }

    ToolFiles::StagedFolder stage(std::move(options));
    if (!stage.Begin(outFolder, &failure)) throw Error(failure);

    std::vector<std::string> written;
    std::string stays;
    try {
        written = StageFiles(stage, plan, outFolder, language, &stays);
    } catch (const std::exception& error) {
        // The stage goes now, so that the failure can say so where it must stay.
        std::string said = error.what();
        stage.Abandon(&said);
        if (said == error.what()) throw;
        throw Error(said);
    }
    if (stageStays != nullptr)
        *stageStays = stays;
    else if (!stays.empty())
        throw Error("built, but " + stays);
    return written;
}

} // namespace GameJson
