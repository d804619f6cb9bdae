/*
 * Finds out how the game data is stored, as one archive, as several archives in the data folder or
 * as a loose folder, and gives the archive library the matching extension and key.
 * CheckDataArchives looks for a key file, probes the header of the whole-data archive, goes
 * through the data folder's own archives when there is none, and then chooses a built-in key or
 * the key file's. Key files are read through the shared g_DataFileStream, and the usable ones are
 * noted in g_ArchiveKeyFiles. Preloading is a separate step that works within a byte budget.
 */
#include "frame/ArchiveProbe.h"

#include "core/RunValues.h"
#include "data/ByteStream.h"
#include "data/DataMessageBox.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"
#include "data/RuntimeRandom.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "VaArchive_Folder.h"
#include "VaFile.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32FileNames.h"
#include "platform/win32/Win32Text.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// Must stay above 47, the last header byte ProbeDataArchive looks at.
constexpr std::size_t kProbeHeaderBytes = 64;
constexpr std::size_t kProbeChunkBytes = 16;
// The key string a key file may hold before the limit of the archive layer is checked.
constexpr std::size_t kKeyCollectMax = 127;

// The built-in keys of kinds 10 and 11, stored as character codes raised by this much.
constexpr int kStoredKeyOffset = 5;
constexpr std::array<std::uint8_t, 30> kStoredKey10 = {95,  116, 113, 112, 80,  106, 126, 89,  106, 115,
                                                       50,  60,  86,  57,  114, 92,  62,  125, 87,  55,
                                                       117, 81,  61,  123, 83,  56,  104, 79,  59,  109};
constexpr std::array<std::uint8_t, 40> kStoredKey11 = {
    95,  116, 113, 112, 80, 106, 126, 74, 113, 106, 123, 106, 115, 50, 77, 103, 58, 121, 94,  61,
    112, 73,  55,  118, 75, 59,  124, 88, 62,  114, 85,  56,  127, 93, 60, 104, 91, 57,  115, 70};
constexpr std::uint32_t kKey12Seed = 314;
constexpr std::size_t kKey12Length = 45;
constexpr char kKeyAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Undoes the raise by kStoredKeyOffset code by code, so the tables and the offset can only change
// together.
std::string StoredKey(const std::uint8_t* codes, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) key += static_cast<char>(codes[i] - kStoredKeyOffset);
    return key;
}

// Opens a file for reading as raw bytes (names matched as the platform matches them).
Win32::HANDLE OpenRaw(const std::string& path) {
    return Win32::CreateFileW(Utf8ToWideString(path).c_str(), Win32::GENERIC_READ, 1, nullptr,
                              Win32::OPEN_EXISTING, 0, nullptr);
}

// Reads up to count bytes in small chunks; the bytes read.
std::size_t ReadRaw(Win32::HANDLE file, std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        Win32::DWORD got = 0;
        // The last chunk is cut to what is left, so the buffer is not overrun: a count of 20 is
        // read as 16 and then 4.
        const auto want = static_cast<Win32::DWORD>(std::min(kProbeChunkBytes, count - done));
        // A failed read and the end of the file both stop the loop; the caller sees only a smaller
        // count.
        if (!Win32::ReadFile(file, buffer + done, want, &got, nullptr) || got == 0) break;
        done += got;
    }
    return done;
}

// Removes one slash at most: "Data/" gives "Data", and a name without a slash stays as it is.
std::string WithoutTrailingSlash(const std::string& folder) {
    std::string out = folder;
    if (!out.empty() && (out.back() == '/' || out.back() == '\\')) out.pop_back();
    return out;
}

// Only the end is trimmed. The carriage return of a Windows line goes, and so do blanks at the end
// of a key, while a line with blanks before "key=" is not recognised as a key line.
std::string TrimLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return std::string(line);
}

// Every file of folder matching pattern, in the platform's listing order.
std::vector<std::string> ListFiles(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    Win32::WIN32_FIND_DATAW data{};
    // Folder and pattern are joined as they stand, so folder has to end with a slash. The names
    // returned do not include the folder.
    Win32::HANDLE find = Win32::FindFirstFileW(Utf8ToWideString(folder + pattern).c_str(), &data);
    if (find == Win32::INVALID_HANDLE_VALUE) return names;
    do {
        if ((data.dwFileAttributes & Win32::FILE_ATTRIBUTE_DIRECTORY) == 0)
            names.push_back(WideToUtf8String(data.cFileName));
    } while (Win32::FindNextFileW(find, &data));
    Win32::FindClose(find);
    return names;
}

// Takes the size from the directory entry without opening the file. 0 stands for a missing file as
// well as an empty one, and the preloading code loads neither.
std::uint64_t FileSize(const std::string& path) {
    Win32::WIN32_FIND_DATAW data{};
    Win32::HANDLE find = Win32::FindFirstFileW(Utf8ToWideString(path).c_str(), &data);
    if (find == Win32::INVALID_HANDLE_VALUE) return 0;
    Win32::FindClose(find);
    // The high half is widened before the shift; a high part of 1 and a low part of 0 give
    // 4294967296.
    return static_cast<std::uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

int ShowErrorBox(std::u16string_view textKey, std::initializer_list<std::string_view> args,
                 std::string_view note = {}) {
    return ShowDataMessageRawCaption(textKey, u"Error!", 0, args, note);
}

// Why a data folder that was not found could not be looked at, when the system says more than
// that it is not there (a path past the system's length limit, a folder it may not enter, a file
// in its place): a note for the message, else empty.
std::string FolderLookupNote(const std::string& folder) {
    struct stat info {};
    int error = 0;
    if (stat(Win32::HostFilePath(folder).c_str(), &info) != 0)
        error = errno;
    else if (!S_ISDIR(info.st_mode))
        error = ENOTDIR;
    if (error == 0 || error == ENOENT) return {};
    return FileErrorNote(error);
}

} // namespace

int ProbeDataArchive(const std::string& path) {
    Win32::HANDLE file = OpenRaw(path);
    if (file == Win32::INVALID_HANDLE_VALUE) {
        // Without an archive, the loose folder is looked for under the same path less its
        // extension: "Game/Data.zolk" leads to "Game/Data".
        const std::size_t dot = path.find_last_of('.');
        const std::string folder = dot == std::string::npos ? path : path.substr(0, dot);
        return PathExists(folder, PathKind::Folder) ? kArchiveLoose : kArchiveNoFolder;
    }
    std::uint8_t header[kProbeHeaderBytes] = {};
    const std::size_t got = ReadRaw(file, header, kProbeHeaderBytes);
    Win32::CloseHandle(file);
    if (got < 2 || header[0] != 'D' || header[1] != 'X') return kArchiveNotArchive;
    // A header cut short reads as zeros beyond its end, as a version other than 8.
    if (got < 4 || (header[2] | header[3] << 8) != 8) return kArchiveTooOld;
    // The key kind is a 16-bit number with its low byte first: bytes 44 and 1 give 44 + 256 = 300.
    switch (header[46] | header[47] << 8) {
    case 0:
        return kArchiveKind10;
    case 300:
        return kArchiveKind11;
    case 314:
        return kArchiveKind12;
    case 1000:
        return kArchiveKindKeyFile;
    default:
        return kArchiveUnknownKey;
    }
}

std::string GetBuiltInArchiveKey(int kind) {
    switch (kind) {
    case kArchiveKind10:
        return StoredKey(kStoredKey10.data(), kStoredKey10.size());
    case kArchiveKind11:
        return StoredKey(kStoredKey11.data(), kStoredKey11.size());
    case kArchiveKind12: {
        // This key is made anew from a fixed seed, so it depends on the exact number sequence of
        // RuntimeRand and on the order and length of kKeyAlphabet. Changing either gives another
        // key, and archives made with the old one no longer match it.
        RuntimeSrand(kKey12Seed);
        std::string key;
        // The 1 taken off leaves out the closing zero, so the remainder picks among 62 characters;
        // a random number of 63 gives index 1, "B".
        for (std::size_t i = 0; i < kKey12Length; ++i)
            key += kKeyAlphabet[RuntimeRand() % (sizeof(kKeyAlphabet) - 1)];
        return key;
    }
    default:
        return {};
    }
}

// Expects the marker on the first line, then "key=" and "extension=" lines in any order. Blank
// lines, lines starting with "#" and unknown lines are passed over, and a repeated entry replaces
// the earlier one. key and extension are written only when the whole content is accepted.
int ParseArchiveKeyFile(std::string_view content, std::string& key, std::string& extension) {
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    bool first = true;
    bool haveKey = false;
    std::string foundKey, foundExtension;
    while (!content.empty()) {
        const std::size_t end = content.find('\n');
        const std::string line = TrimLine(content.substr(0, end));
        // A last line without a line feed uses up the rest of the content, which ends the loop.
        content.remove_prefix(end == std::string_view::npos ? content.size() : end + 1);
        if (first) {
            if (line != kKeyFileMarker) return -1;
            first = false;
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        if (line.starts_with("key=")) {
            foundKey = line.substr(4);
            if (foundKey.size() > kKeyCollectMax) foundKey.resize(kKeyCollectMax);
            haveKey = true;
        } else if (line.starts_with("extension=")) {
            foundExtension = line.substr(10);
            // "zolk" and ".zolk" mean the same. An empty extension stays empty and is accepted
            // only if KeyFileExtensions lists it.
            if (!foundExtension.empty() && foundExtension[0] != '.') foundExtension.insert(0, ".");
        }
    }
    // first is still set here only when the content had no line at all.
    if (first || !haveKey || foundKey.empty() || foundKey.size() > kArchiveKeyMaxBytes) return -1;
    if (std::find_if(KeyFileExtensions.begin(), KeyFileExtensions.end(),
                     [&](const char* listed) { return foundExtension == listed; }) == KeyFileExtensions.end())
        return -1;
    key = foundKey;
    extension = foundExtension;
    return 0;
}

namespace {

// The folder a key file is looked for in: mode -1 the program's folder, mode 0 the data folder.
std::string KeyFileFolder(int mode) {
    const std::string folder = GetProgramFolder();
    return mode == 0 ? JoinGameFolder(folder, WithoutTrailingSlash(g_DataFolder) + "/") : folder;
}

} // namespace

// The paths are built without looking whether the files exist. The folders, names and extensions
// run in the order FindArchiveKeyFile uses, so the two should be changed together.
std::vector<std::string> ArchiveKeyFileCandidates() {
    std::vector<std::string> paths;
    for (const int mode : {-1, 0}) {
        const std::string folder = KeyFileFolder(mode);
        for (const char* name : KeyFileNames)
            for (const char* listed : KeyFileExtensions) paths.push_back(folder + name + listed);
    }
    return paths;
}

// An empty result covers a mode other than -1 and 0, no key file, and one that cannot be opened or
// parsed; in these cases extension keeps the caller's value.
std::string FindArchiveKeyFile(int mode, std::string& extension) {
    if (mode != -1 && mode != 0) return {};
    const std::string folder = KeyFileFolder(mode);
    // The folder is listed once and the names are looked for in the listing, in their order and
    // without regard to letter case, as the platform's search finds files.
    const std::vector<std::string> files = ListFiles(folder, "*");
    for (const char* name : KeyFileNames) {
        for (const char* listed : KeyFileExtensions) {
            const std::string wanted = std::string(name) + listed;
            if (std::none_of(files.begin(), files.end(), [&](const std::string& file) {
                    return Win32::detail::EqualsNoCase(file, wanted);
                }))
                continue;
            const std::string path = folder + wanted;
            // The first key file that exists is the one used, usable or not.
            if (g_DataFileStream.Open(path) != 0) return {};
            // The bytes are copied before Release, because the parser works on a view of them.
            const std::string content(g_DataFileStream.Buffer.begin(), g_DataFileStream.Buffer.end());
            g_DataFileStream.Release();
            std::string key, found;
            if (ParseArchiveKeyFile(content, key, found) != 0) return {};
            extension = found;
            // Reached only after a successful parse, so a refused key file is not noted.
            g_ArchiveKeyFiles.push_back(path);
            return key;
        }
    }
    return {};
}

// Returns 0 once the archive library has its extension, key and search order, and -1 after a
// message when the start has to stop.
int CheckDataArchives(const std::string& gameFolder, std::string& archiveExtension) {
    g_ArchiveKeyFiles.clear();
    // This has to come before the path is built, since a key file in the program's folder may
    // change the extension of the archive to probe.
    std::string key = FindArchiveKeyFile(-1, archiveExtension);
    const std::string dataFolderName = WithoutTrailingSlash(g_DataFolder);
    std::string path = JoinGameFolder(gameFolder, dataFolderName + archiveExtension);
    int kind = ProbeDataArchive(path);
    if (kind == kArchiveNoFolder) {
        const std::string folder = JoinGameFolder(gameFolder, g_DataFolder);
        ShowErrorBox(u"以下のゲームデータのフォルダが見つかりませんでした、起動を中止します。\r\n\r\n %s",
                     {folder}, FolderLookupNote(folder));
        return -1;
    }
    if (kind == kArchiveUnknownKey) {
        ShowErrorBox(u"以下のゲームデータの読み込みに失敗しました。起動を中止します。\r\n\r\n %s", {path});
        return -1;
    }
    if (kind == kArchiveLoose) {
        // The key returned is not kept here. The call is made for the extension, which the listing
        // below filters by.
        FindArchiveKeyFile(0, archiveExtension);
        int lastKind = 0;
        int encryptedKind = 0;
        std::string encryptedName;
        std::string lastName;
        for (const std::string& name : ListFiles(g_DataPath, "*" + archiveExtension)) {
            const int result = ProbeDataArchive(g_DataPath + name);
            lastKind = result;
            lastName = name;
            if (result == kArchiveKind10 || result == kArchiveKind11 || result == kArchiveKind12 ||
                result == kArchiveKindKeyFile) {
                // The library is given a single key for all archives, so two encrypted kinds
                // cannot be mixed: a kind 10 archive followed by a kind 11 one stops the start
                // with both names shown. 0 means that no encrypted archive has been seen yet, so
                // no encrypted kind may have that value.
                if (encryptedKind != 0 && encryptedKind != result) {
                    ShowErrorBox(
                        u"以下の2つの暗号化データの種類が異なります。\r\n暗号化のバージョンが統一されていなけ"
                        u"れ"
                        u"ばデータを読み込むことはできません。\r\n起動を中断します。\r\n\r\n %s\r\n\r\n %s",
                        {encryptedName, name});
                    // Every way out of this branch sets the working directory to the game folder;
                    // a new return in the loop needs the same call.
                    Win32::SetCurrentDirectoryW(Utf8ToWideString(gameFolder).c_str());
                    return -1;
                }
                encryptedKind = result;
                encryptedName = name;
            } else if (result == kArchiveUnknownKey) {
                ShowErrorBox(u"以下の暗号化データは、現在の Pirvo.exe "
                             u"では\r\n動作させられない未知のバージョンのため読み"
                             u"込めません。\r\n起動を中断します。\r\n\r\n %s",
                             {name});
                Win32::SetCurrentDirectoryW(Utf8ToWideString(gameFolder).c_str());
                return -1;
            } else if (result == kArchiveTooOld) {
                ShowErrorBox(u"以下の暗号化データは、古すぎるフォーマットのため\r\n読み込むことができませんで"
                             u"した。\r\n起動"
                             u"を中断します。\r\n\r\n %s",
                             {name});
                Win32::SetCurrentDirectoryW(Utf8ToWideString(gameFolder).c_str());
                return -1;
            }
        }
        Win32::SetCurrentDirectoryW(Utf8ToWideString(gameFolder).c_str());
        kind = lastKind;
        // From here on path names one archive of the data folder, so that the message about
        // unreadable data shows that file instead of the whole-data archive.
        path = g_DataFolder + lastName;
    }

    if (kind == kArchiveKind10 || kind == kArchiveKind11 || kind == kArchiveKind12) {
        key = GetBuiltInArchiveKey(kind);
    } else if (kind == kArchiveKindKeyFile) {
        // A key from the program's folder takes precedence; the data folder is searched only when
        // there was none.
        if (key.empty()) key = FindArchiveKeyFile(0, archiveExtension);
        if (key.empty()) {
            ShowDataMessage(u"【ERROR】 ファイル[ %s ]が正常に読み込めませんでした。", u"読み込みエラー", 0,
                            {dataFolderName + archiveExtension});
            return -1;
        }
    } else if (kind == kArchiveNotArchive || kind == kArchiveTooOld) {
        ShowErrorBox(u"以下のゲームデータが古すぎるバージョンで読み込めないか、\r\nゲームデータと認識できませ"
                     u"んでした。起"
                     u"動を中止します。\r\n\r\n %s",
                     {path});
        return -1;
    }

    const std::string extensionWithoutDot = !archiveExtension.empty() && archiveExtension[0] == '.'
                                                ? archiveExtension.substr(1)
                                                : archiveExtension;
    // The library is given the extension without its dot, "zolk" for ".zolk".
    VaVor::SetArchiveFileExtensionW(Utf8ToWideString(extensionWithoutDot).c_str());
    // A key from a key file was already held to this limit by the parser, so the cut can only
    // touch a built-in key.
    if (key.size() > kArchiveKeyMaxBytes) key.resize(kArchiveKeyMaxBytes);
    VaVor::SetArchiveKeyText(key.c_str());
    VaVor::SetArchiveSearchOrder(0);
    // The key leaves no readable copy behind.
    RuntimeSrand(static_cast<std::uint32_t>(key.size()) * 2654435761u);
    // Overwriting has to wait until SetArchiveKeyText has been given the key. The seeding above
    // also restarts the shared random sequence, so code that needs a certain sequence must seed
    // after this function.
    for (char& c : key) c = static_cast<char>(RuntimeRand());
    return 0;
}

std::uint64_t GetArchivePreloadBudget() {
    Win32::MEMORYSTATUS status{};
    status.dwLength = sizeof(status);
    Win32::GlobalMemoryStatus(&status);
    // Six tenths of the free physical memory: 1000000000 free bytes give 600000000, unless
    // kPreloadBudgetMax is lower.
    const auto budget = static_cast<std::uint64_t>(static_cast<double>(status.dwAvailPhys) * 0.6);
    return std::min(budget, kPreloadBudgetMax);
}

void PreloadDataArchives(const std::string& programFolder, std::uint64_t budget,
                         std::vector<std::string>& preloaded, void (*afterEach)()) {
    // Each "/" of the data folder becomes ".zolk" ("Data/" gives "Data.zolk"); an absolute data
    // folder gives the archive beside it.
    std::string whole;
    if (IsAbsolutePath(g_DataFolder)) {
        whole = WithoutTrailingSlash(g_DataFolder) + ".zolk";
    } else {
        whole = programFolder;
        for (char c : g_DataFolder) {
            if (c == '/')
                whole += ".zolk";
            else
                whole += c;
        }
    }
    if (PathExists(whole, PathKind::File)) {
        const std::uint64_t size = FileSize(whole);
        if (size > 0 && size < kPreloadArchiveLimit && size < budget &&
            VaVor::PreloadArchiveFile(whole.c_str(), 0) >= 0)
            preloaded.push_back(whole);
        // Once the whole-data archive exists, the data folder is not searched, even if that
        // archive was too large or failed to load. afterEach is not called on this path.
        return;
    }
    for (const std::string& name : ListFiles(g_DataPath, "*.zolk")) {
        const std::string path = g_DataPath + name;
        const std::uint64_t size = FileSize(path);
        // An archive that does not fit is passed over and the loop goes on, so a smaller one later
        // can still be taken. With a budget of 100 and sizes 60, 50 and 30, the first leaves 40,
        // the second is skipped and the third is loaded.
        if (size == 0 || size >= kPreloadArchiveLimit || size >= budget) continue;
        // The check above keeps size below budget, so this cannot wrap around. The size is charged
        // even if the load then fails.
        budget -= size;
        if (VaVor::PreloadArchiveFile(path.c_str(), 0) >= 0) preloaded.push_back(path);
        // Runs after each attempt, failed ones included, but not for archives that were skipped;
        // it may be null.
        if (afterEach != nullptr) afterEach();
    }
}
