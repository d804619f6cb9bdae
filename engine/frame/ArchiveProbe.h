#pragma once

// How the data folder is stored: the probe of archive headers, the optional key file that
// supplies the archive key and extension, the start-up check that hands extension, key and
// search order to the media library's archive layer, and the preload of archives at start-up.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Results of ProbeDataArchive.
enum ArchiveKind : int {
    kArchiveNoFolder = -1,      // neither the archive file nor the folder exists
    kArchiveLoose = 0,          // no archive file, but the folder exists
    kArchiveNotArchive = -2,    // the file does not begin with "DX"
    kArchiveUnknownKey = -3,    // version 8 with an encryption field we do not know
    kArchiveTooOld = 9,         // another format version than 8
    kArchiveKind10 = 10,        // encryption field 0
    kArchiveKind11 = 11,        // encryption field 300
    kArchiveKind12 = 12,        // encryption field 314
    kArchiveKindKeyFile = 1000, // encryption field 1000: the key comes from a key file
};

inline constexpr std::array<const char*, 5> KeyFileNames = {"Game", "List", "Data2", "GameFile",
                                                            "BasicData2"};
inline constexpr std::array<const char*, 8> KeyFileExtensions = {".zolk",   ".data",    ".pak", ".bin",
                                                                 ".assets", ".content", ".res", ".resource"};
// The first line of a key file.
inline constexpr char kKeyFileMarker[] = "ZOLKKEY";
// The longest key string the archive layer keeps, in bytes.
inline constexpr std::size_t kArchiveKeyMaxBytes = 63;
// Archives of the preload must be smaller than this.
inline constexpr std::uint64_t kPreloadArchiveLimit = 134217728;
inline constexpr std::uint64_t kPreloadBudgetMax = 3145728000ull;

// The kind of the archive at path (UTF-8).
int ProbeDataArchive(const std::string& path);

// The built-in key string of kinds 10, 11 and 12 (30, 40 and 45 characters); empty for others.
std::string GetBuiltInArchiveKey(int kind);

// Reads a key file's content: 0 with the key and the extension (one of KeyFileExtensions),
// or -1 when it is not a usable key file.
int ParseArchiveKeyFile(std::string_view content, std::string& key, std::string& extension);

// Mode -1 searches the program's folder, mode 0 the data folder (g_DataFolder under the
// program's folder); other modes give "" at once. On success the key file's extension is
// written to extension, its path added to g_ArchiveKeyFiles and its key returned; otherwise "" and
// extension unchanged.
std::string FindArchiveKeyFile(int mode, std::string& extension);

// Every path the search of FindArchiveKeyFile may take a key file from (each name and extension, in the
// program's folder and the data folder), whether a file stands there or not: before the search, the
// key files the game may use (the start's settling of downloads judges them the game's own then).
std::vector<std::string> ArchiveKeyFileCandidates();

// The archive check of start-up, over gameFolder (with its trailing separator), g_DataFolder
// and g_DataPath: finds the key, probes the data folder's archive or archives, chooses the key,
// and sets the archive layer's extension, key and search order. archiveExtension (".zolk"
// built in) may be replaced by a key file's; g_ArchiveKeyFiles lists the key files read. 0, or -1
// after the failure's message box.
int CheckDataArchives(const std::string& gameFolder, std::string& archiveExtension);

// 0.6 x the available physical memory, at most kPreloadBudgetMax.
std::uint64_t GetArchivePreloadBudget();

// The preload of start-up, for the built-in extension ".zolk": the archive of the whole data
// folder when it exists, else every "*.zolk" of g_DataPath in listing order while the budget
// lasts. Archives of size 0 or of kPreloadArchiveLimit bytes and more are skipped. Every path
// preloaded is appended to preloaded; afterEach (the message pump, or null) runs after each
// archive of a data folder.
void PreloadDataArchives(const std::string& programFolder, std::uint64_t budget,
                         std::vector<std::string>& preloaded, void (*afterEach)() = nullptr);
