// The commands that reach outside the game's own state: 1000 (screenshots, folders, file copy and
// removal, an extra frame wait), 1001 (restart), 1002 (abandon the main event) and 10001 (engine
// control: restart, folder, screenshot, file copy, tile pieces). Every file they name is taken
// inside the game folder, by the name its text gives (FileNameOfText), after the safe-path test; a
// screenshot, copy, folder or deletion that fails is reported with why (ReportFileNotWritten), and a
// failed copy leaves the destination as it was.

#include "core/ErrorReports.h"
#include "core/FrameValues.h"
#include "core/ProgramEnd.h"
#include "core/RunValues.h"
#include "data/DataErrorReport.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"
#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "interpreter/CommandDispatch.h"
#include "interpreter/EventLocation.h"
#include "interpreter/EventRunner.h"
#include "interpreter/FrameRequests.h"
#include "interpreter/SaveFileVariables.h"
#include "presentation/PresentationServices.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"
#include "world/WorldServices.h"

#include "VaFont.h"
#include "VaGraphics.h"
#include "VaSound.h"
#include "Windows/VaSystemWin.h"
#include "platform/gdi_text/GdiText.h"
#include "platform/win32/Win32.h"
#include "platform/win32/Win32FileNames.h"
#include "platform/win32/Win32Window.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

constexpr int JpegQualityFileCommand = 85;
constexpr int JpegQualityEngineControl = 95;
constexpr int JpegSamplingOption = 1;
// Tile-piece entries beyond this number are refused (the lists would grow without bound).
constexpr std::int32_t TilePieceEntryLimit = 10000;

// The file name of a text argument of commands 1000 and 10001: value codes expanded, display codes
// kept, then taken as every command takes a file name.
std::string NameArgument(const Game_EventRunner& runner, std::int32_t element) {
    return FileNameOfText(ExpandRunnerValues(runner, CommandText(runner, element)));
}

// A name of a command as the path of the file it names: inside the game folder.
std::string GameFolderPath(const std::string& name) {
    return g_GameFolder + name;
}

std::u16string GameFolderPathW(const std::string& name) {
    return Utf8ToWideString(GameFolderPath(name));
}

void ReportAtEvent(const std::string& line1, const std::string& line2) {
    ReportDataError(1, line1, line2, FormatEventLocation());
}

// False, after the report, for a name that could leave the game folder.
bool AcceptName(const std::string& name) {
    if (IsSafeRelativePath(name, 1)) return true;
    ReportAtEvent(
        TranslateUiText(u"エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"),
        name);
    return false;
}

// The same for a name the command writes, deletes or makes a folder at (use), and false, after the
// report, when the judgement of such names refuses it: one of the game's own files, a name the file
// layer would cut or a folder's name where a file is meant; a deletion also stays out of the data
// folder.
bool AcceptName(const std::string& name, GameFileUse use) {
    if (!AcceptName(name)) return false;
    const GameFileName verdict = JudgeGameFileName(name, use);
    if (verdict == GameFileName::Free) return true;
    ReportAtEvent(
        verdict == GameFileName::InDataFolder
            ? TranslateUiText(u"Dataフォルダ内の操作、または上位フォルダ(../)や(./)の指定はできません。")
            : GameFileNameRefusal(verdict),
        name);
    return false;
}

// False, after the report, when the judgement of written names refused the place where the write of
// the name landed (WriteJudgedWhereItLands): it changed after the command judged it.
bool LandedWhereJudged(const std::string& name, GameFileName landing) {
    if (landing == GameFileName::Free) return true;
    ReportAtEvent(GameFileNameRefusal(landing), name);
    return false;
}

// Pictures that show a screenshot file just written see the new image. Their names are relative
// to the data folder.
void RefreshScreenshotPictures(const std::string& name) {
    std::string slashed = name;
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    RefreshPictureImageByFile(slashed.rfind(g_DataFolder, 0) == 0 ? name : "../" + name);
}

// Saves the screen into the file named (a JPEG of the quality given, or a PNG for quality 0), in
// its folders made first (the name was judged with them); false after a report that says why the
// file could not be written.
bool SaveScreenshot(const std::string& name, int jpegQuality) {
    const std::string path = GameFolderPath(name);
    int result = -1;
    const GameFileName landing = WriteJudgedWhereItLands(GameFileUse::Write, [&] {
        CreateDirectoryPath(name, g_GameFolder);
        Win32::SetLastError(Win32::ERROR_SUCCESS);
        result = jpegQuality == 0
                     ? SaveScreenshotPng(path)
                     : VaVor::SaveScreenRectAsJpeg(0, 0, g_ScreenWidth, g_ScreenHeight, path.c_str(),
                                                   jpegQuality, JpegSamplingOption);
    });
    if (result != -1) return true;
    if (!LandedWhereJudged(name, landing)) return false;
    ReportFileNotWritten(PlatformWriteFailure(path), name,
                         TranslateUiText(u"スクリーンショットの保存に失敗しました."), name,
                         FormatEventLocation());
    return false;
}

// Replaces destination by a copy of source; a copy that fails leaves destination as it was and is
// reported with why.
void CopyOver(const std::string& source, const std::string& destination) {
    const std::string to = GameFolderPath(destination);
    bool copied = false;
    const GameFileName landing = WriteJudgedWhereItLands(GameFileUse::Write, [&] {
        copied = Win32::CopyFileW(GameFolderPathW(source).c_str(), Utf8ToWideString(to).c_str(),
                                  Win32::FALSE) != 0;
    });
    if (copied || !LandedWhereJudged(destination, landing)) return;
    ReportFileNotWritten(PlatformWriteFailure(to), destination,
                         TranslateUiText(u"ファイルのコピーに失敗しました。"), source + " => " + destination,
                         FormatEventLocation());
}

// Reports a folder that was not made or a file that was not deleted (line 1), with why: the name,
// and the system's reason where no reason of the write failures says it. A path the platform's
// error calls not found may run through a file: the system's own reason tells the two apart.
void ReportNotDone(const std::string& name, const std::string& line1, Win32::DWORD error) {
    const std::string path = GameFolderPath(name);
    const FileWriteResult why = PlatformWriteFailure(path);
    struct stat info {};
    const bool throughFile = error == Win32::ERROR_PATH_NOT_FOUND &&
                             ::stat(Win32::HostFilePath(path).c_str(), &info) != 0 && errno == ENOTDIR;
    const std::string reason = throughFile ? std::strerror(ENOTDIR) : Win32::FileErrorReason(error);
    ReportFileNotWritten(why, name, line1, name + " (" + reason + ")", FormatEventLocation());
}

// Makes the one folder named (its parent must stand); a folder that stands there already is no
// failure.
void MakeFolder(const std::string& name) {
    bool made = false;
    Win32::DWORD error = Win32::ERROR_SUCCESS;
    const GameFileName landing = WriteJudgedWhereItLands(GameFileUse::MakeFolder, [&] {
        Win32::SetLastError(Win32::ERROR_SUCCESS);
        made = Win32::CreateDirectoryW(GameFolderPathW(name).c_str(), nullptr) != 0;
        error = Win32::GetLastError();
    });
    if (made || error == Win32::ERROR_ALREADY_EXISTS || !LandedWhereJudged(name, landing)) return;
    ReportNotDone(name, TranslateUiText(u"フォルダの作成に失敗しました。"), error);
}

// Deletes the file named; a file that is not there is no failure.
void DeleteGameFile(const std::string& name) {
    Win32::SetLastError(Win32::ERROR_SUCCESS);
    if (Win32::DeleteFileW(GameFolderPathW(name).c_str()) != 0) return;
    const Win32::DWORD error = Win32::GetLastError();
    const bool missing = error == Win32::ERROR_FILE_NOT_FOUND || error == Win32::ERROR_PATH_NOT_FOUND;
    if (missing && !PathTooLong(GameFolderPath(name))) return;
    ReportNotDone(name, TranslateUiText(u"ファイルの削除に失敗しました。"), error);
}

// The decimal number of a part of the tile-piece text: an optional sign and the digits that
// follow; anything else counts as 0.
std::int32_t PieceNumber(std::string_view part) {
    std::size_t at = 0;
    bool negative = false;
    if (at < part.size() && (part[at] == '+' || part[at] == '-')) negative = part[at++] == '-';
    std::int64_t value = 0;
    while (at < part.size() && part[at] >= '0' && part[at] <= '9') {
        value = std::min<std::int64_t>(value * 10 + (part[at++] - '0'), 0x80000000LL);
    }
    value = negative ? -value : value;
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// The part of rest up to the next separator (all of it without one); rest keeps what follows.
std::string_view TakePart(std::string_view& rest, char separator) {
    const std::size_t at = rest.find(separator);
    std::string_view part = rest.substr(0, at);
    rest = at == std::string_view::npos ? std::string_view() : rest.substr(at + 1);
    return part;
}

// Sub-command 20: "RESET", or file "=>" n "," x "," y "/" frames "," speed.
void SetTilePieces(const std::string& text) {
    Game_SystemState& state = g_SystemState;
    if (text == "RESET") {
        state.PieceFiles.clear();
        state.PieceOffsetsX.clear();
        state.PieceOffsetsY.clear();
        state.PieceSizes.clear();
        state.PieceFrameCounts.clear();
        state.PieceSpeeds.clear();
        return;
    }
    const std::size_t arrow = text.find("=>");
    if (arrow == std::string::npos) {
        ReportDataError(1, "[MapSetting Error] Not found \"=>\"", FormatEventLocation(), "");
        return;
    }
    const std::string file = text.substr(0, arrow);
    std::string_view rest = std::string_view(text).substr(arrow + 2);
    const std::int32_t n = PieceNumber(TakePart(rest, ','));
    const std::int32_t x = PieceNumber(TakePart(rest, ','));
    const std::int32_t y = PieceNumber(TakePart(rest, '/'));
    const std::int32_t frames = PieceNumber(TakePart(rest, ','));
    const std::int32_t speed = PieceNumber(TakePart(rest, ','));
    if (n < 1 || n >= TilePieceEntryLimit) return;
    const auto entry = static_cast<std::size_t>(n) + 1;
    if (entry >= state.PieceFiles.size()) {
        state.PieceFiles.resize(entry + 1);
        state.PieceOffsetsX.resize(entry + 1, 0);
        state.PieceOffsetsY.resize(entry + 1, 0);
        state.PieceSizes.resize(entry + 1, 0);
        state.PieceFrameCounts.resize(entry + 1, 0);
        state.PieceSpeeds.resize(entry + 1, 0);
    }
    state.PieceFiles[entry] = file;
    state.PieceOffsetsX[entry] = x;
    state.PieceOffsetsY[entry] = y;
    state.PieceFrameCounts[entry] = std::max(frames, 1);
    state.PieceSpeeds[entry] = std::max(speed, 1);
    g_CurrentMap.TilesetChanged = 1;
}

void DeleteMediaHandles() {
    if (g_DebugWindowOpen) CloseDebugTextWindow();
    VaVor::DeleteAllGraphs(0);
    VaVor::DeleteAllSoundHandles(0);
    VaVor::DeleteAllFonts();
}

void LeaveForRestart() {
    WriteGameIni(0, g_GameIniSettings.FrameSkip);
    Win32::SetCurrentDirectoryW(Utf8ToWideString(g_GameFolder).c_str());
    for (const std::u16string& font : g_PrivateFontFiles)
        Win32::RemoveFontResourceExW(font.c_str(), Win32::FR_PRIVATE, nullptr);
}

// The program's own file started again with the command line it received. The new program takes
// over this process; when it cannot be started, this one ends with code 0 (the media library has
// already ended).
[[noreturn]] void StartAgainAndExit() {
    const std::u16string program = GetProgramFileW();
    const std::u16string parameters = Utf8ToWideString(g_CommandLineText);
    // The new copy must not find this one still holding the game folder.
    UnlockGameFolder();
    Win32::ShellExecuteW(nullptr, nullptr, program.c_str(), parameters.c_str(), u"", Win32::SW_SHOWNORMAL);
    LeaveProcess(0);
}

void RestartProcess(ProgramRestartKind kind) {
    DeleteMediaHandles();
    if (kind == ProgramRestartKind::FileCommand) {
        LeaveForRestart();
        VaVor::LibEnd();
    } else {
        VaVor::LibEnd();
        LeaveForRestart();
    }
    StartAgainAndExit();
}

} // namespace

void (*g_ProgramRestartHandler)(ProgramRestartKind kind) = RestartProcess;

void RestartProgram(ProgramRestartKind kind) {
    // Values written into save files wait in the save cache: they reach the disk before the end.
    FlushDeferredSaves();
    g_ProgramRestartHandler(kind);
}

bool RunFileCommand(Game_EventRunner& runner) {
    const std::int32_t action = CommandInt(runner, 1);
    if (action < 0 || action > 5) return true;
    if (action == 5) {
        const std::int64_t wait =
            std::int64_t{g_ExtraFrameWait} + ReadIntArgument(runner, CommandInt(runner, 2));
        g_ExtraFrameWait = static_cast<int>(std::clamp<std::int64_t>(wait, 0, INT32_MAX));
        return true;
    }
    const std::string name = NameArgument(runner, 0);
    // The source of a copy is only read.
    const bool accepted = action == 2   ? AcceptName(name)
                          : action == 1 ? AcceptName(name, GameFileUse::MakeFolder)
                          : action == 3 ? AcceptName(name, GameFileUse::Delete)
                                        : AcceptName(name, GameFileUse::Write);
    if (!accepted) return true;
    switch (action) {
    case 0:
        if (SaveScreenshot(name, JpegQualityFileCommand)) RefreshScreenshotPictures(name);
        break;
    case 1:
        if (name.find("../") != std::string::npos) {
            ReportAtEvent(TranslateUiText(u"上位フォルダ(../)のファイルは操作できません。"), name);
            break;
        }
        MakeFolder(name);
        break;
    case 2: {
        const std::string destination = NameArgument(runner, 1);
        if (AcceptName(destination, GameFileUse::Write)) CopyOver(name, destination);
        break;
    }
    case 3:
        // The data folder in any form was refused with the game's own files.
        DeleteGameFile(name);
        break;
    case 4:
        if (SaveScreenshot(name, 0)) RefreshScreenshotPictures(name);
        break;
    default:
        break;
    }
    return true;
}

bool RunRestartCommand(Game_EventRunner&) {
    RestartProgram(ProgramRestartKind::FileCommand);
    return true;
}

bool RunAbortMainEventCommand(Game_EventRunner&) {
    if (IsRunnerActive(g_MainEventRunner)) g_AbortMainEventRequest = 1;
    return true;
}

bool RunEngineControlCommand(Game_EventRunner& runner) {
    const std::int32_t sub = CommandInt(runner, 1);
    switch (sub) {
    case 14:
        RestartProgram(ProgramRestartKind::EngineControl);
        break;
    case 16: {
        // The folder name is used as written, its codes not expanded.
        const std::string name = FileNameOfText(CommandText(runner, 0));
        if (AcceptName(name, GameFileUse::MakeFolder)) MakeFolder(name);
        break;
    }
    case 17: {
        const std::string name = NameArgument(runner, 0);
        if (AcceptName(name, GameFileUse::Write)) SaveScreenshot(name, JpegQualityEngineControl);
        break;
    }
    case 18: {
        const std::string text = ExpandRunnerValues(runner, CommandText(runner, 0));
        const std::size_t at = text.find(">>");
        if (at == std::string::npos) {
            ReportDataError(1, "[Copy Error] Not found \">>\"", FormatEventLocation(), "");
            break;
        }
        const std::string source = FileNameOfText(text.substr(0, at));
        const std::string destination = FileNameOfText(text.substr(at + 2));
        if (AcceptName(source) && AcceptName(destination, GameFileUse::Write)) CopyOver(source, destination);
        break;
    }
    case 20:
        SetTilePieces(ExpandRunnerValues(runner, CommandText(runner, 0)));
        break;
    default:
        break;
    }
    return true;
}
