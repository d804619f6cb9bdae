#include "data/GameIni.h"

#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "platform/win32/Win32.h"
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FileNames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

GameIniSettings g_GameIniSettings;

namespace {

// The file the settings were last read from (empty before a read): a file that is there is
// written only from what was read from it, so that an end that comes before the read (a start
// that fails early) never replaces the user's settings with the defaults.
std::string SettingsReadFrom;
// Set once the box that the file cannot be written has been shown: a run shows it once, however
// often the file is written (the start, its end, the program's end).
bool WriteFailureShown = false;

// True when nothing stands at path; false when something does or the system cannot tell (a path
// past its length limit, a folder it may not search).
bool NothingAt(const std::string& path) {
    struct stat info {};
    return lstat(Win32::HostFilePath(path).c_str(), &info) != 0 && errno == ENOENT;
}

// Reads the settings file at path into *text, in its own place only: the regular file of that name
// itself, up to its first NUL byte, never what a link there leads to nor a file of a data archive that
// stands for a folder on its path (which the library's file functions would read first). A link in
// its place is no settings file, whatever it leads to: it counts as read, empty, so that the settings
// file takes its place. True when read (an empty file and a link included); false for nothing there,
// a file past the size limit and one that cannot be read (a FIFO, a device, a folder, a failed read).
// Only the regular file judged is opened (Win32::OpenRegularEntry): nothing else there is ever opened.
bool ReadSettingsFileText(const std::string& path, std::string* text) {
    const std::string host = Win32::HostFilePath(path);
    if (host.empty()) return false;
    struct stat info {};
    const int file = Win32::OpenRegularEntry(AT_FDCWD, host, O_RDONLY, &info);
    if (file < 0) return S_ISLNK(info.st_mode);
    const bool readable = info.st_size <= GameIniSizeLimit;
    std::string bytes(readable ? static_cast<std::size_t>(info.st_size) : 0, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (readable && !failed && got < bytes.size()) {
        const ssize_t count = ::read(file, bytes.data() + got, bytes.size() - got);
        if (count < 0 && errno == EINTR) continue;
        if (count == 0) break;
        failed = count < 0;
        if (!failed) got += static_cast<std::size_t>(count);
    }
    close(file);
    // A read that failed, or a file that gave none of the bytes it holds, was not read: its settings
    // are not written back cut.
    if (!readable || failed || (got == 0 && !bytes.empty())) return false;
    bytes.resize(got);
    text->assign(bytes.substr(0, bytes.find('\0')));
    return true;
}

constexpr char16_t GameIniTemplate[] =
    u"Start=%d\nSoftModeFlag=%d\nWindowModeFlag=%d\nSEandBGM=%d  # 0:SE･BGMなし 1:SEのみ 2:BGMのみ "
    u"3:SE+BGMあり\nFrameSkip=%d\nProxy=%s\nProxyPort=%s\nScreenShotFlag=%d\nF12_Reset=%d\nDisplay_Number=%"
    u"d\n"
    u"Old_DirectX_Use=%d\nClipBoard_Use=%d\nMainText_to_ClipBoard=%d\nSelectedText_to_ClipBoard_F2=%d\n";

// Decimal integer with an optional sign at the start of text; anything else ends it (no digits: 0).
std::int32_t ParseLeadingInt(std::string_view text) {
    std::size_t p = 0;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    std::int64_t value = 0;
    for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
        value = value * 10 + (text[p] - '0');
        if (value > 0x7FFFFFFF) value = 0x7FFFFFFF;
    }
    return static_cast<std::int32_t>(negative ? -value : value);
}

// Where the value of key starts, or npos.
std::size_t ValueStart(const std::string& text, std::string_view key) {
    std::size_t found = text.find(key);
    return found == std::string::npos ? found : found + key.size();
}

// A numeric key: width characters after the "=" (to the end of the number with width 0).
void ReadNumber(const std::string& text, std::string_view key, std::size_t width, std::int32_t& value) {
    std::size_t start = ValueStart(text, key);
    if (start == std::string::npos) return;
    std::string_view rest = std::string_view(text).substr(start);
    value = ParseLeadingInt(width > 0 ? rest.substr(0, width) : rest);
}

// A text key: the rest of its line, without the CR of a CR LF line end.
void ReadLine(const std::string& text, std::string_view key, std::string& value) {
    std::size_t start = ValueStart(text, key);
    if (start == std::string::npos) return;
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start && text[end - 1] == '\r') --end;
    value = text.substr(start, end - start);
}

} // namespace

std::string GetGameIniPath() {
    return GetProgramFolder() + "Game.ini";
}

GameIniSettings ParseGameIniText(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    GameIniSettings settings;
    ReadNumber(text, "Start=", 0, settings.Start);
    ReadNumber(text, "SoftModeFlag=", 1, settings.SoftModeFlag);
    ReadNumber(text, "WindowModeFlag=", 2, settings.WindowModeFlag);
    ReadNumber(text, "SEandBGM=", 1, settings.SEandBGM);
    ReadNumber(text, "FrameSkip=", 1, settings.FrameSkip);
    ReadLine(text, "Proxy=", settings.Proxy);
    ReadLine(text, "ProxyPort=", settings.ProxyPort);
    ReadNumber(text, "ScreenShotFlag=", 1, settings.ScreenShotFlag);
    ReadNumber(text, "F12_Reset=", 1, settings.F12_Reset);
    ReadNumber(text, "Display_Number=", 1, settings.Display_Number);
    ReadNumber(text, "Old_DirectX_Use=", 1, settings.Old_DirectX_Use);
    ReadNumber(text, "ClipBoard_Use=", 1, settings.ClipBoard_Use);
    ReadNumber(text, "MainText_to_ClipBoard=", 1, settings.MainText_to_ClipBoard);
    ReadNumber(text, "SelectedText_to_ClipBoard_F2=", 1, settings.SelectedText_to_ClipBoard_F2);
    return settings;
}

std::string FormatGameIniText(const GameIniSettings& s, std::int32_t startValue, std::int32_t frameSkip) {
    const char* format = TranslateUiText(GameIniTemplate);
    auto print = [&](char* buffer, std::size_t size) {
        return std::snprintf(buffer, size, format, startValue, s.SoftModeFlag, s.WindowModeFlag, s.SEandBGM,
                             frameSkip, s.Proxy.c_str(), s.ProxyPort.c_str(), s.ScreenShotFlag, s.F12_Reset,
                             s.Display_Number, s.Old_DirectX_Use, s.ClipBoard_Use, s.MainText_to_ClipBoard,
                             s.SelectedText_to_ClipBoard_F2);
    };
    int needed = print(nullptr, 0);
    if (needed < 0) return {};
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    print(text.data(), text.size());
    text.resize(static_cast<std::size_t>(needed));
    return text;
}

int ReadGameIni(std::int32_t* start, std::int32_t* softModeFlag, std::int32_t* windowModeFlag,
                std::int32_t* seAndBgm, std::int32_t* frameSkip) {
    std::string path = GetGameIniPath();
    // The whole file, every value at the length the user wrote it (a cut one would be written back
    // cut). A file past the size limit is not read. A link in its place is no settings file of the
    // user's, whatever it leads to (a save, the game's data, a file outside the game folder), and a
    // data archive that stands for the program's folder holds none: neither is read, no setting is
    // taken from them, and a link's place is the settings file's to write.
    std::string text;
    const bool read = ReadSettingsFileText(path, &text);
    // A file that is there but could not be read leaves the defaults, which must not replace it.
    SettingsReadFrom = read || NothingAt(path) ? path : std::string();
    WriteFailureShown = false;
    g_GameIniSettings = ParseGameIniText(std::move(text));
    if (start) *start = g_GameIniSettings.Start;
    if (softModeFlag) *softModeFlag = g_GameIniSettings.SoftModeFlag;
    if (windowModeFlag) *windowModeFlag = g_GameIniSettings.WindowModeFlag;
    if (seAndBgm) *seAndBgm = g_GameIniSettings.SEandBGM;
    if (frameSkip) *frameSkip = g_GameIniSettings.FrameSkip;
    return 1;
}

bool WriteGameIni(std::int32_t startValue, std::int32_t frameSkip) {
    const std::string path = GetGameIniPath();
    if (path != SettingsReadFrom && !NothingAt(path)) return true;
    const std::string text = FormatGameIniText(g_GameIniSettings, startValue, frameSkip);
    // Never a file the next start would not read: the template adds every key, and each line
    // ends in CR LF on the disk, so settings read just under the limit may outgrow it. The file
    // stays as it is.
    auto bytesOnDisk = static_cast<std::int64_t>(text.size());
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', end + 1))
        ++bytesOnDisk;
    FileWriteResult written = FileWriteResult::Written;
    std::string note;
    if (bytesOnDisk > GameIniSizeLimit) {
        note = WriteErrorNote(EFBIG);
    } else {
        // In its own place only, as every write of the player's own: a link there is replaced by the
        // file, never written through. A place refused where it lands is said with the refusal's line.
        bool done = false;
        const GameFileName refused =
            WritePlayersOwn([&] { done = WriteTextModeFile(text, path, &written); }, path);
        if (done) return true;
        note = refused != GameFileName::Free ? GameFileNameRefusal(refused) : WriteFailureNote(written);
    }
    if (WriteFailureShown) return false;
    WriteFailureShown = true;
    std::u16string message =
        TranslateUiTextW(u"Game.iniに書き込めませんでした。\r\nアクセス権限などをご確認下さい。");
    if (!note.empty()) message += u"\r\n\r\n" + Utf8ToWideString(note);
    Win32::MessageBoxW(nullptr, message.c_str(), TranslateUiTextW(u"書き込みエラー"), Win32::MB_OK);
    return false;
}
