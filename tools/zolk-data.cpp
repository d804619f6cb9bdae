// zolk-data: prints a game data file as JSON.
//
//   zolk-data dump [--kind KIND] [--language N] [--data DIR] FILE
//
// KIND: GameDat, CommonEvent, CommonInsert, TileSet, Map, Database, Save (default: from the name
// or content). A database is read from its ".dat" and ".project" files; FILE names either. A save
// takes the changeable database's definitions from the game's data folder: DIR, else "Data/"
// beside the save's "Save" folder.
// N: the data language of texts stored in a code page (default: byte 17 of a "Game.dat" found
// beside the file or in a "BasicData" folder next to its folder, else 1).

#include "ToolUsage.h"
#include "data/DatFileHeader.h"
#include "files/NewFile.h"
#include "gamejson/GameJson.h"

#include "VaLog.h"
#include "data/TextEncoding.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using GameJson::Json;

constexpr char UsageText[] = "usage: zolk-data dump [--kind KIND] [--language N] [--data DIR] FILE\n"
                             "KIND: GameDat, CommonEvent, CommonInsert, TileSet, Map, Database, Save\n";

int Usage() {
    return ToolUsage::Refuse(UsageText);
}

bool ReadFile(const fs::path& path, std::vector<std::uint8_t>& bytes) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The file as named, else the file the engine would find under that name (letter case ignored).
fs::path FindBeside(const fs::path& path) {
    const std::string found = FindLooseFile(path.string());
    return found.empty() ? path : fs::path(found);
}

// The data language of the game a file belongs to, from its "Game.dat"; 0 when none is found.
std::int32_t LanguageBeside(const fs::path& file) {
    const fs::path folder = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    for (const fs::path& candidate : {folder / "Game.dat", folder / "BasicData" / "Game.dat",
                                      folder.parent_path() / "BasicData" / "Game.dat"}) {
        std::vector<std::uint8_t> bytes;
        if (candidate == file || !ReadFile(candidate, bytes)) continue;
        try {
            std::vector<std::string> messages;
            Json entry = GameJson::ReadDataFile(std::move(bytes), GameJson::FileKind::GameDat,
                                                candidate.string(), messages);
            int byte = static_cast<std::int8_t>(entry["Data"]["Settings"][SettingDataLanguage].get<int>());
            return byte < 1 ? 1 : byte;
        } catch (const std::exception&) {
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // A tool keeps no log: the library's "Log.txt" would go to the current folder, perhaps a game
    // folder whose player's log it would replace.
    VaVor::LogSetEnabled(0);
    if (ToolUsage::AsksForHelp(argc, argv)) return ToolUsage::Answer("zolk-data", UsageText);
    if (argc < 3 || std::string(argv[1]) != "dump") return Usage();
    std::optional<GameJson::FileKind> kind;
    std::int32_t language = 0;
    std::string file;
    std::string dataFolder;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--kind" && i + 1 < argc) {
            kind = GameJson::FileKindFromName(argv[++i]);
            if (!kind) {
                std::fprintf(stderr, "zolk-data: unknown kind \"%s\"\n", argv[i]);
                return Usage();
            }
        } else if (arg == "--language" && i + 1 < argc) {
            char* end = nullptr;
            long value = std::strtol(argv[++i], &end, 10);
            if (!end || *end != 0 || value < 1 || value >= LocaleNameCount) {
                std::fprintf(stderr, "zolk-data: the language must be 1 to %d\n", LocaleNameCount - 1);
                return Usage();
            }
            language = static_cast<std::int32_t>(value);
        } else if (arg == "--data" && i + 1 < argc) {
            dataFolder = argv[++i];
        } else if (file.empty() && !arg.starts_with("--")) {
            file = arg;
        } else {
            return Usage();
        }
    }
    if (file.empty()) return Usage();

    std::vector<std::uint8_t> bytes;
    if (!ReadFile(file, bytes)) {
        std::fprintf(stderr, "zolk-data: %s: cannot read the file\n", file.c_str());
        return 1;
    }
    if (!kind) kind = GameJson::DetectFileKind(file, bytes);
    std::vector<std::uint8_t> projectBytes;
    if (kind == GameJson::FileKind::Database) {
        // Both halves, whichever one was named.
        const fs::path dat = FindBeside(GameJson::DatabaseDatName(file));
        const fs::path project = FindBeside(GameJson::DatabaseProjectName(file));
        if (!ReadFile(dat, bytes) || !ReadFile(project, projectBytes)) {
            std::fprintf(stderr, "zolk-data: %s: a database needs both %s and %s\n", file.c_str(),
                         dat.string().c_str(), project.string().c_str());
            return 1;
        }
    }
    if (!kind) {
        std::fprintf(stderr, "zolk-data: %s: not a game data file this tool knows (give --kind)\n",
                     file.c_str());
        return 1;
    }
    if (language == 0 && *kind == GameJson::FileKind::Save)
        language =
            LanguageBeside(fs::path(dataFolder.empty() ? GameJson::SaveDataFolder(file) : dataFolder) / "x");
    else if (language == 0 && *kind != GameJson::FileKind::GameDat)
        language = LanguageBeside(file);
    if (language != 0) g_DataLanguage = language;

    std::vector<std::string> messages;
    try {
        Json entry =
            *kind == GameJson::FileKind::Save
                ? GameJson::ReadSaveFile(std::move(bytes), file, messages, dataFolder)
                : GameJson::ReadDataFile(std::move(bytes), *kind, file, messages, std::move(projectBytes));
        for (const auto& message : messages)
            std::fprintf(stderr, "zolk-data: %s: %s\n", file.c_str(), message.c_str());
        errno = 0;
        std::cout << GameJson::FormatJson(entry);
        // The stream writes through standard output's buffer, which tells why a write failed.
        const bool written = ToolFiles::FlushStandardOutput("zolk-data", "the dump");
        return written && std::cout ? 0 : 1;
    } catch (const std::exception& error) {
        for (const auto& message : messages)
            std::fprintf(stderr, "zolk-data: %s: %s\n", file.c_str(), message.c_str());
        std::fprintf(stderr, "zolk-data: %s: %s\n", file.c_str(), error.what());
        return 1;
    }
}
