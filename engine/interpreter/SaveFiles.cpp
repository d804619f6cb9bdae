#include "interpreter/SaveFiles.h"

#include "core/ErrorReports.h"
#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/ByteStream.h"
#include "data/DatFileHeader.h"
#include "data/DataErrorReport.h"
#include "data/FileUtilities.h"
#include "data/InputReplay.h"
#include "data/RuntimeRandom.h"
#include "data/TextEncoding.h"
#include "interpreter/InterpreterServices.h"
#include "interpreter/SaveFileVariables.h"
#include "translation/MessageTranslation.h"

#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FileNames.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

Game_SaveCache g_SaveCache;

namespace {

// The translated message with its first "%s" replaced by arg.
std::string FormatMessage(std::u16string_view key, const std::string& arg) {
    std::string text = TranslateUiText(key);
    std::size_t at = text.find("%s");
    if (at != std::string::npos) text.replace(at, 2, arg);
    return text;
}

std::string Translate(std::u16string_view key) {
    return TranslateUiText(key);
}

void ReleaseStreamBuffer() {
    SaveDataStream& stream = g_SaveDataStream;
    std::vector<std::uint8_t>().swap(stream.Buffer);
    stream.Size = 0;
    stream.Position = 0;
}

// The folder part of path (up to its last "/"), "." when it has none.
std::string FolderOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

// A process killed between writing a temporary file and its rename leaves the temporary file
// behind. Those in the folder of the save at path go before the free space is counted, at every
// save; files of the user and the temporaries of live writes stay (Win32::RemoveTemporaryLeftovers).
void RemoveStaleTemporaries(const std::string& path) {
    const Win32::WriteFolder place(Win32::HostFilePath(path), true);
    if (place.Folder() >= 0) Win32::RemoveTemporaryLeftovers(place.Folder());
}

// Three seeds drawn from the runtime generator: the low byte of (draw >> 4).
void DrawSeeds(std::uint8_t seeds[3]) {
    for (int i = 0; i < 3; ++i) seeds[i] = static_cast<std::uint8_t>(RuntimeRand() >> 4);
}

const std::string& GameTitle() {
    static const std::string none;
    return g_BasicGameInfo.Texts.empty() ? none : g_BasicGameInfo.GameTitle();
}

// One pass of the writer over the body.
void WriteBodyPass(Game_SaveState& snapshot) {
    SaveDataStream& stream = g_SaveDataStream;
    stream.Position = SaveHeaderSize;
    stream.ReadPastEnd = false;
    stream.WriteByte(SaveBodyMarker);
    WriteSaveTitleBlock();
    WriteSaveState(snapshot);
    stream.WriteByte(SaveBodyMarker);
}

// A file of the game's own that cannot be read as a save is reported and keeps its name: true
// for such a file (after the report).
bool KeepGameOwnFile(const std::string& path) {
    if (!IsGameOwnFile(path, GameFileUse::SetAside)) return false;
    ReportDataError(1, Translate(u"【セーブエラー】"),
                    Translate(u"セーブデータとして読めないゲームのファイルです。名前は変更しません"),
                    SaveFileGameName(path));
    return true;
}

// Sets the file that cannot be used out of the way: renamed with suffix, an "x" more for each name
// that is taken. Its new name as the game names it; empty when it could not be renamed (a name with
// no room for the suffix, a folder the player may not write): it then stays where it is.
std::string SetAside(const std::string& path, const char* suffix) {
    const std::string renamed = RenameWithSuffix(path, suffix);
    if (renamed.empty()) return {};
    // The suffix with its "x"s: the renamed name from the suffix's dot.
    return SaveFileGameName(path) + renamed.substr(renamed.rfind('.'));
}

// Resets the snapshot, renames the damaged file with ".broken" and reports it.
void RejectDamagedFile(Game_SaveCache& cache, const std::string& path) {
    ClearSaveState(cache.SnapshotFor(path));
    ReleaseStreamBuffer();
    if (KeepGameOwnFile(path)) return;
    const std::string line1 =
        SetAside(path, SaveBrokenSuffix).empty()
            ? Translate(
                  u"セーブデータが破損しています。.brokenファイルに置き換えられないため、そのままにします")
            : Translate(u"セーブデータが破損しています、.brokenファイルに置き換えました");
    ReportDataError(1, line1, SaveFileGameName(path), "");
}

// The stamp of the file at path as it stands now.
Game_SaveCache::FileStamp StampOfFile(const std::string& path) {
    Game_SaveCache::FileStamp stamp;
    const std::string loose = FindLooseFile(path);
    struct stat info {};
    if (loose.empty() || ::stat(loose.c_str(), &info) != 0) return stamp;
    stamp = {true,
             info.st_dev,
             info.st_ino,
             info.st_size,
             info.st_mtim.tv_sec,
             info.st_mtim.tv_nsec,
             info.st_ctim.tv_sec,
             info.st_ctim.tv_nsec};
    return stamp;
}

// Notes that the file at path could not be used (and has been reported): false, the load's answer.
bool NoteUnusable(Game_SaveCache& cache, const std::string& path) {
    cache.Unusable[path] = StampOfFile(path);
    return false;
}

} // namespace

// ---- The cache ----

Game_SaveState& Game_SaveCache::SnapshotFor(const std::string& path) {
    auto found = Snapshots.find(path);
    if (found != Snapshots.end()) return found->second;
    return Snapshots.emplace(path, Game_SaveState()).first->second;
}

bool Game_SaveCache::IsLoaded(const std::string& path) const {
    auto found = LoadedFlags.find(path);
    return found != LoadedFlags.end() && found->second != 0;
}

bool Game_SaveCache::IsMissing(const std::string& path) const {
    auto found = MissingFlags.find(path);
    return found != MissingFlags.end() && found->second != 0;
}

void InitSaveCache(Game_SaveCache& cache) {
    cache = Game_SaveCache();
}

void AssignSaveCache(Game_SaveCache& target, Game_SaveCache&& source) {
    target = std::move(source);
}

std::string SaveFileGameName(const std::string& path) {
    return StripGameFolderPrefix(path, g_GameFolder);
}

std::string BuildSaveFilePath(std::int32_t slot, const std::string& name) {
    if (slot == 0) return g_GameFolder + name;
    char number[16];
    std::snprintf(number, sizeof number, "%.2i", static_cast<int>(slot));
    return g_GameFolder + name + number + ".sav";
}

// ---- Title block ----

bool WriteSaveTitleBlock() {
    SaveDataStream& stream = g_SaveDataStream;
    const std::string& title = GameTitle();
    auto length = static_cast<std::int16_t>(title.size() + 1);
    stream.WriteInt16(length);
    // The title's bytes and its zero, L bytes in all (fewer when the length did not fit 16 bits).
    std::string block = title;
    block.push_back('\0');
    if (length > 0)
        stream.WriteBlock(block.data(),
                          std::min<std::int32_t>(length, static_cast<std::int32_t>(block.size())));
    stream.WriteInt16(SaveFormatVersion);
    stream.SaveVersion = SaveFormatVersion;
    return true;
}

namespace {

// The fields of the title block: the title up to its first zero (converted to UTF-8 when the
// save's texts are in a code page) and the version, which becomes the stream's save version.
// False (read-past-end flag set) for a block cut short or a length outside the data.
bool ReadTitleFields(std::string& title, std::int16_t& version) {
    SaveDataStream& stream = g_SaveDataStream;
    std::int16_t length = 0;
    if (!stream.ReadInt16(length)) return false;
    if (length < 0 || static_cast<std::int64_t>(stream.Position) + length > stream.Size) {
        stream.ReadPastEnd = true;
        return false;
    }
    std::string raw(static_cast<std::size_t>(length), '\0');
    if (length > 0 && !stream.ReadBlock(raw.data(), length)) return false;
    raw.resize(std::strlen(raw.c_str()));
    title = raw;
    if (!stream.Utf8Flag) {
        std::int32_t language = g_DataLanguage >= 0 && g_DataLanguage < LocaleNameCount ? g_DataLanguage : 0;
        title = MarkedLocaleToUtf8String(LocaleNameTable[language], raw);
        title.resize(std::strlen(title.c_str()));
    }
    if (!stream.ReadInt16(version)) return false;
    stream.SaveVersion = version;
    return true;
}

SaveReadResult CheckTitle(const std::string& title, std::int16_t version, const std::string* expectedTitle) {
    if (expectedTitle && title != *expectedTitle) return SaveReadResult::ForeignTitle;
    if (version > SaveFormatVersion) return SaveReadResult::NewerVersion;
    return SaveReadResult::Ok;
}

// Renames a refused file with ".anotherGame" and reports why.
void RefuseFile(SaveReadResult why, const std::string& path, const std::string& title) {
    if (KeepGameOwnFile(path)) return;
    const std::string renamed = SetAside(path, SaveForeignSuffix);
    std::string line2 =
        why == SaveReadResult::ForeignTitle
            ? FormatMessage(
                  u"異なるゲーム「%s」のセーブデータをロードしようとしました。セーブファイル名を変更します",
                  title)
            : Translate(u"新しい実行ファイルで生成されたセーブデータをロードしようとしました。\n読み込めない"
                        u"ためセーブファイル名を変更します。");
    ReportDataError(1, Translate(u"【セーブエラー】"), line2,
                    renamed.empty()
                        ? FormatMessage(u"ファイル 「%s」 の名前を変更できないため、そのままにします",
                                        SaveFileGameName(path))
                        : FormatMessage(u"ファイル 「%s」 を削除して下さい", renamed));
}

// Unscrambles and reads a whole save file into snapshot (sections as for a variable access):
// markers, title block, sections, trailing bytes and checksum. Renames and reports nothing;
// g_SaveDataStream keeps the bytes (info.SectionsStart is where the sections begin).
SaveReadResult ParseSaveBody(std::vector<std::uint8_t> bytes, Game_SaveState& snapshot, SaveFileInfo& info,
                             const std::string* expectedTitle) {
    SaveDataStream& stream = g_SaveDataStream;
    stream.ReadPastEnd = false;
    auto size = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), 0x7FFFFFFF));
    if (size <= SaveHeaderSize) {
        stream.ReadPastEnd = true;
        return SaveReadResult::TooShort;
    }
    for (int i = 0; i < 3; ++i) info.Seeds[i] = bytes[static_cast<std::size_t>(SaveSeedOffsets[i])];
    ScrambleDatBodyCore(bytes.data(), SaveHeaderSize, size, 3, info.Seeds, DatChecksumNone, nullptr);
    info.Utf8 = bytes[SaveUtf8Offset] == DatUtf8Marker ? 1 : 0;
    stream.BeginRead(std::move(bytes));
    stream.Position = SaveHeaderSize;
    stream.Utf8Flag = info.Utf8;
    snapshot.SystemState.SavedDataMarker = 0;

    std::uint8_t marker = 0;
    if (!stream.ReadByte(marker) || marker != SaveBodyMarker) return SaveReadResult::Damaged;
    if (!ReadTitleFields(info.Title, info.Version)) return SaveReadResult::Damaged;
    SaveReadResult titleCheck = CheckTitle(info.Title, info.Version, expectedTitle);
    if (titleCheck != SaveReadResult::Ok) return titleCheck;
    info.SectionsStart = stream.Position;

    g_DispatchingRunner = nullptr;
    bool intact = ReadSaveState(snapshot, 0, 0);
    if (!intact || stream.ReadPastEnd || stream.Size - SaveTrailingTolerance > stream.Position ||
        !stream.ReadByte(marker) || marker != SaveBodyMarker)
        return SaveReadResult::Damaged;
    if (info.Seeds[0] != 0 || info.Seeds[1] != 0 || info.Seeds[2] != 0) {
        std::uint8_t check[3] = {stream.Buffer[SaveChecksumOffset], stream.Buffer[SaveUtf8Offset],
                                 stream.Buffer[SaveZeroOffset]};
        if (!ScrambleDatBodyCore(stream.Buffer.data(), SaveHeaderSize, stream.Position, 0, nullptr,
                                 DatChecksumVerify, check))
            return SaveReadResult::ChecksumMismatch;
    }
    snapshot.LinkParts();
    snapshot.SystemState.SavedDataMarker = 1;
    return SaveReadResult::Ok;
}

} // namespace

std::string SaveNameRefusal(GameFileName verdict) {
    return verdict == GameFileName::GameOwn ? Translate(u"【セーブ処理】ゲームのデータファイル、プレイヤー本"
                                                        u"体とGame.iniはセーブデータに使えません。")
                                            : GameFileNameRefusal(verdict);
}

void ReportSaveNotWritten(const std::string& path, FileWriteResult why, GameFileName refused) {
    const std::string name = SaveFileGameName(path);
    if (refused != GameFileName::Free) {
        ReportUnmissableDataError(1, SaveNameRefusal(refused), name, FormatDataEventLocation());
        return;
    }
    switch (why) {
    case FileWriteResult::DiskFull:
        ReportUnmissableDataError(1, Translate(u"セーブ処理エラー：ハードディスク容量が足りませんでした"),
                                  Translate(u"不要なデータを削除して、ファイル容量を増やしてください"),
                                  FormatDataEventLocation());
        break;
    case FileWriteResult::LeavesGameFolder:
        ReportUnmissableDataError(1, Translate(u"ゲームフォルダ外部にはファイル出力できません。"),
                                  FormatMessage(u"ゲームフォルダの外へのリンクがあります: %s", name),
                                  FormatDataEventLocation());
        break;
    default:
        ReportUnmissableDataError(
            0,
            Translate(
                u"エラー：セーブデータが保存できませんでした、ファイルのアクセス権限を確認してください"),
            why == FileWriteResult::TooLong ? name + " " + WriteFailureNote(why) : name,
            FormatDataEventLocation());
        break;
    }
}

bool ReadSaveTitleBlock(Game_SaveCache& cache) {
    std::string title;
    std::int16_t version = 0;
    if (!ReadTitleFields(title, version)) return false;
    SaveReadResult check = CheckTitle(title, version, &GameTitle());
    if (check == SaveReadResult::Ok) return true;
    RefuseFile(check, cache.CurrentPath, title);
    return false;
}

SaveReadResult ReadSaveFileBytes(std::vector<std::uint8_t> bytes, Game_SaveState& snapshot,
                                 SaveFileInfo& info, const std::string* expectedTitle) {
    SaveReadResult result = ParseSaveBody(std::move(bytes), snapshot, info, expectedTitle);
    ReleaseStreamBuffer();
    return result;
}

// ---- Saving ----

bool SaveGameToFile(std::int32_t slot, const std::string& name) {
    if (g_ReplayPlayback) return true;
    if (slot == 0 && (name.find(':') != std::string::npos || name.find("..") != std::string::npos)) {
        if (g_TestPlay)
            ReportDataError(
                1, Translate(u"[セーブ処理] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"),
                Translate(u"ゲームフォルダ外部にはファイル出力できません。"), FormatDataEventLocation());
        return false;
    }
    std::string path = BuildSaveFilePath(slot, name);
    Game_SaveState& snapshot = g_SaveCache.SnapshotFor(path);
    snapshot.VariableStore = g_VariableStore;
    snapshot.SystemState = g_SystemState;
    snapshot.MapState = g_CurrentMap;
    snapshot.Player = g_Player;
    snapshot.PictureList = g_PictureList;
    snapshot.ChangeableDatabase = g_ChangeableDatabase;
    snapshot.LinkParts();
    return WriteSaveFile(g_SaveCache, 1, path);
}

bool WriteSaveFile(Game_SaveCache& cache, int report, const std::string& path) {
    SaveDataStream& stream = g_SaveDataStream;
    Game_SaveState& snapshot = cache.SnapshotFor(path);

    stream.BeginCountPass();
    WriteBodyPass(snapshot);
    stream.BeginWritePass(SaveWriteSlack);
    WriteBodyPass(snapshot);
    stream.CountOnly = false;
    std::int32_t size = stream.Position;
    if (stream.WriteRefused) {
        // A section could not be written whole and has reported it: the file stays as it was.
        ReleaseStreamBuffer();
        return false;
    }
    if (stream.WriteOverflow || size > stream.Size) {
        // The sections wrote more than they had counted: the body is not trustworthy.
        ReleaseStreamBuffer();
        if (report) ReportSaveNotWritten(path, FileWriteResult::Failed);
        return false;
    }

    RuntimeSrand(static_cast<std::uint32_t>(std::time(nullptr)));
    std::uint8_t seeds[3];
    DrawSeeds(seeds);
    if (seeds[0] == 0 && seeds[1] == 0 && seeds[2] == 0) DrawSeeds(seeds);
    std::uint8_t checksum = 0;
    std::uint8_t* buffer = stream.Buffer.data();
    ScrambleDatBody(buffer, SaveHeaderSize, size, 3, seeds, DatChecksumProduce, &checksum, path);
    for (int i = 0; i < SaveHeaderSize; ++i) buffer[i] = static_cast<std::uint8_t>(RuntimeRand() >> 8);
    buffer[SaveSeedOffsets[0]] = seeds[0];
    buffer[SaveSeedOffsets[1]] = seeds[1];
    buffer[SaveSeedOffsets[2]] = seeds[2];
    buffer[SaveChecksumOffset] = checksum;
    buffer[SaveZeroOffset] = 0;
    buffer[SaveUtf8Offset] = DatUtf8Marker;

    FileWriteResult written = FileWriteResult::LeavesGameFolder;
    // The save and its folders are judged again where they land: the command judged the name earlier
    // (a deferred save, at the frame's end).
    const GameFileName landing = WriteJudgedWhereItLands(GameFileUse::Write, [&] {
        CreateDirectoryPath(SaveFileGameName(path), g_GameFolder);
        // A save folder that leads out of the game folder is neither cleaned nor written.
        if (Win32::JudgeWriteTarget(Win32::HostFilePath(path)) == Win32::WriteTarget::FolderOutside) return;
        RemoveStaleTemporaries(path);
        const long long available = FreeBytesInFolder(FolderOf(path));
        written = available >= 0 && available < static_cast<long long>(size) - SaveTrailingTolerance
                      ? FileWriteResult::DiskFull
                      : ReplaceFileWhole(path, std::string_view(reinterpret_cast<const char*>(buffer),
                                                                static_cast<std::size_t>(size)));
    });
    ReleaseStreamBuffer();
    if (written != FileWriteResult::Written) {
        if (report) {
            ReportSaveNotWritten(path, written, landing);
            cache.UnwrittenSaid.insert(path);
        }
        return false;
    }
    cache.LoadedFlags[path] = 1;
    cache.MissingFlags[path] = 0;
    cache.UnwrittenSaid.erase(path);
    ClearDeferredSave(cache, path);
    return true;
}

bool ClearWayForVariableWrite(Game_SaveCache& cache, const std::string& path) {
    const Game_SaveCache::FileStamp stamp = StampOfFile(path);
    const auto unusable = cache.Unusable.find(path);
    const bool said = unusable != cache.Unusable.end() && unusable->second == stamp;
    if (!cache.IsMissing(path) && stamp.Loose && stamp.Size == 0 && !said) {
        RejectDamagedFile(cache, path);
        NoteUnusable(cache, path);
    }
    // What the load read but left in place stays: a file the game reads, or one that could not be
    // renamed (said so).
    return (cache.IsMissing(path) && !IsGameOwnFile(path, GameFileUse::SetAside)) || !StampOfFile(path).Loose;
}

// ---- Loading ----

bool LoadGameFromFile(Game_SaveCache& cache, std::int32_t slot, int load, int replay,
                      const std::string& name) {
    std::string path = BuildSaveFilePath(slot, name);
    if (!load && !replay) {
        if (cache.IsLoaded(path)) return true;
        if (cache.IsMissing(path)) return false;
        const auto unusable = cache.Unusable.find(path);
        if (unusable != cache.Unusable.end() && unusable->second == StampOfFile(path)) return false;
    }

    cache.CurrentPath = path;
    g_SaveDataStream.ReadPastEnd = false;
    std::vector<std::uint8_t> bytes;
    if (LoadWholeFile(path, bytes) != 0) {
        cache.MissingFlags[path] = 1;
        return false;
    }
    cache.MissingFlags[path] = 0;

    Game_SaveState& snapshot = cache.SnapshotFor(path);
    {
        // Every part fresh except the replay recorder, which keeps its content.
        Game_ReplayRecorder recorder = std::move(snapshot.ReplayRecorder);
        ClearSaveState(snapshot);
        snapshot.ReplayRecorder = std::move(recorder);
    }

    // The whole file is checked and parsed into the snapshot before anything of the running
    // game is touched.
    SaveFileInfo info;
    const bool empty = bytes.empty();
    switch (ParseSaveBody(std::move(bytes), snapshot, info, &GameTitle())) {
    case SaveReadResult::Ok:
        break;
    case SaveReadResult::TooShort:
        // An empty file holds nothing: no save, left for a variable write to set aside. A file too
        // short for a save's header holds something that is no save: damaged like any other.
        if (empty) return false;
        [[fallthrough]];
    case SaveReadResult::Damaged:
        RejectDamagedFile(cache, path);
        return NoteUnusable(cache, path);
    case SaveReadResult::ForeignTitle:
    case SaveReadResult::NewerVersion: {
        SaveReadResult why = CheckTitle(info.Title, info.Version, &GameTitle());
        ClearSaveState(snapshot);
        ReleaseStreamBuffer();
        RefuseFile(why, path, info.Title);
        return NoteUnusable(cache, path);
    }
    case SaveReadResult::ChecksumMismatch:
        ClearSaveState(snapshot);
        ReleaseStreamBuffer();
        if (KeepGameOwnFile(path)) return NoteUnusable(cache, path);
        ReportDamagedDataFile(path, SaveFileGameName(path));
    }

    if (load && snapshot.ChangeableDatabase.GetDbTypeCount() == 0) {
        // Refused instead of ending the program: the running game goes on as it was. The snapshot
        // holds the file's content, so variable reads and writes of the file go on from it.
        cache.LoadedFlags[path] = 1;
        ReleaseStreamBuffer();
        ReportDataError(1, "マップならびに可変DB情報が保存されていないセーブデータはロードできません",
                        "This save holds no map or changeable database and cannot be loaded",
                        SaveFileGameName(path));
        return false;
    }

    if (load) {
        // The file is known to be whole: now it replaces the live game.
        g_CurrentMap.Events.clear();
        g_CurrentMap.ParallelRunners.clear();
        g_SaveDataStream.Position = info.SectionsStart;
        g_SaveDataStream.ReadPastEnd = false;
        ReadSaveState(snapshot, 1, 0);
    }
    cache.LoadedFlags[path] = 1;
    ReleaseStreamBuffer();

    if (replay) {
        g_RuntimeState.SceneIndex = 0;
        g_ReplayPlayback = 1;
        g_ReplayEnded = 0;
        g_ReplayRecorder = snapshot.ReplayRecorder;
        return true;
    }
    if (load) {
        cache.Snapshots.clear();
        cache.LoadedFlags.clear();
        cache.MissingFlags.clear();
    }
    return true;
}
