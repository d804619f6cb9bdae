// Event command 122, the string operation: a text computed from a source (the command's text, a
// string variable, or the keyboard) by one operation (set, add, cut a line or a character, remove,
// replace, search, named queries, text files of the game folder, folder lists, Base64, marker
// stripping) and stored into a string or integer variable.

#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/ByteStream.h"
#include "data/CommonEventData.h"
#include "data/DataErrorReport.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "interpreter/CommandDispatch.h"
#include "interpreter/EventLocation.h"
#include "presentation/FontCache.h"
#include "presentation/PresentationServices.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/MapState.h"
#include "world/SystemState.h"
#include "world/VariableStore.h"

#include "VaFile.h"
#include "VaFont.h"
#include "VaHandle.h"
#include "VaSound.h"
#include "VaTextInput.h"
#include "platform/win32/Win32.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

enum StringFlag : std::int32_t {
    StringFlagIndirectTarget = 1 << 4,
    StringFlagCancelAllowed = 1 << 12,
    StringFlagStartWithTarget = 1 << 13,
};
constexpr std::int32_t SourceMask = 0xF;
constexpr std::int32_t OperationMask = 0x40F00;

enum Source : std::int32_t { SourceText = 0, SourceVariable = 1, SourceIndirect = 2, SourceKeyboard = 3 };

enum Operation : std::int32_t {
    OpSet = 0x000,
    OpAdd = 0x100,
    OpFirstLine = 0x200,
    OpCutFirstLine = 0x300,
    OpCutFirstChar = 0x400,
    OpCutLastChar = 0x40100,
    OpQuery = 0x500,
    OpWriteFile = 0x600,
    OpFolderList = 0x700,
    OpRemove = 0x800,
    OpReplace = 0x900,
    OpBefore = 0xA00,
    OpAfter = 0xB00,
    OpBase64 = 0xE00,
    OpAddToo = 0xF00,
    OpStripMarkers = 0x40000,
};

// Element 4, the file encoding: reading 0 detects, 1 UTF-8, 2 the data language's code page;
// writing 1 puts a UTF-8 byte-order mark first.
constexpr std::int32_t EncodingUtf8 = 1;
constexpr std::int32_t EncodingCodePage = 2;

constexpr std::string_view Utf8Bom = "\xEF\xBB\xBF";
constexpr const char* NotFoundText = "<<NotFound>>";
constexpr const char* NoFileText = "<NoFile>";

// Keyboard input length limits, and the factor of data that counts its texts in code-page bytes.
constexpr std::int32_t InputLengthMin = 4;
constexpr std::int32_t InputLengthMax = 5000;
constexpr std::int32_t Utf8InputVersion = 230;
// Files larger than this are not read into a string (they count as missing).
constexpr std::int64_t FileReadLimit = std::int64_t{64} << 20;
// The character set the engine gives its fonts.
constexpr int EngineFontCharSet = 7;
// Tileset image names of the current map: the base image and 31 more.
constexpr std::int32_t TilesetImageNameCount = 32;
// Tile numbers of a character's tile graphic as the query gives them.
constexpr std::int32_t TileGraphicOffset = 32;

std::string Location() {
    return FormatEventLocation();
}

bool HasPathEscape(std::string_view path) {
    return path.find(':') != std::string_view::npos || path.find("..") != std::string_view::npos;
}

void ReportPathEscapeInTestPlay() {
    if (g_TestPlay == 0) return;
    ReportDataError(
        1, TranslateUiText(u"[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"),
        TranslateUiText(u"エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"),
        Location());
}

// ---- Characters ----

// Bytes of the character at position at: a marker with its size, else a UTF-8 sequence by its lead
// byte; never beyond the text.
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    std::size_t length = 1;
    if (lead == static_cast<unsigned char>(TextMarkerLead) && at + 1 < text.size())
        length = static_cast<unsigned char>(text[at + 1]) + std::size_t{1};
    else if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    return std::min(length, text.size() - at);
}

std::size_t FirstCharacterEnd(std::string_view text) {
    return text.empty() ? 0 : CharacterLength(text, 0);
}

std::size_t LastCharacterStart(std::string_view text) {
    std::size_t at = 0, last = 0;
    while (at < text.size()) {
        last = at;
        at += CharacterLength(text, at);
    }
    return last;
}

std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// ---- Files ----

// The bytes of a file of the game folder through the file layer (loose or in an archive); false
// when it does not open or is larger than the read limit.
bool ReadGameFile(const std::string& name, std::string& bytes) {
    const std::string path = g_GameFolder + name;
    const std::int64_t size = VaVor::GetFileSizeByPath(path.c_str());
    if (size < 0 || size > FileReadLimit) return false;
    std::vector<std::uint8_t> data;
    if (LoadWholeFile(path, data) != 0) return false;
    bytes.assign(data.begin(), data.end());
    return true;
}

// The file read's text as UTF-8, its byte-order mark removed.
std::string FileTextAsUtf8(std::string bytes, std::int32_t encoding) {
    bool convert = true;
    if (IsGameDataUtf8() != 0) {
        const bool marked = bytes.starts_with(Utf8Bom);
        convert = !marked && (encoding == EncodingCodePage ||
                              (encoding == 0 && !IsValidUtf8(std::string(bytes).c_str())));
    }
    if (convert) bytes = LocaleBytesToUtf8String(GetDataLocaleName(), bytes);
    if (bytes.starts_with(Utf8Bom)) bytes.erase(0, Utf8Bom.size());
    return bytes;
}

// 0x500 without a keyword: the file read as text; false when the command ends.
bool ReadTextFile(const std::string& name, std::int32_t encoding, std::string& result) {
    if (HasPathEscape(name)) {
        ReportPathEscapeInTestPlay();
        return false;
    }
    std::string bytes;
    result = ReadGameFile(name, bytes) ? FileTextAsUtf8(std::move(bytes), encoding) : NoFileText;
    return true;
}

// 0x600: t written into the file named by s.
void WriteTextFileOfGame(const std::string& s, const std::string& t, std::int32_t encoding) {
    if (s.empty() && g_TestPlay != 0) {
        ReportDataError(
            1,
            TranslateUiText(
                u"[文字列操作] テスト専用エラー:書き込み先が空欄です。ファイル出力しませんでした。"),
            Location(), "");
        return;
    }
    const std::string path = FileNameOfText(s);
    // A text that is not written is said outside a test play as well.
    if (HasPathEscape(s) && g_TestPlay != 0) {
        ReportPathEscapeInTestPlay();
        return;
    }
    if (HasPathEscape(s) || !IsSafeRelativePath(path, 1)) {
        ReportDataError(
            1,
            TranslateUiText(u"エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"),
            path, Location());
        return;
    }
    // The text write's own rule, wherever the folder stands (a backup beside the game's data as
    // well): no ".dat" or ".project" file in a folder named BasicData.
    if (IsBasicDataFilePath(path)) {
        ReportDataError(1,
                        TranslateUiText(u"【文字列操作】Basicdataと名の付くフォルダ内に.datや."
                                        u"projectファイルを出力することはできません。"),
                        path, Location());
        return;
    }
    // Judged before the folders of the path are made: none may take the place of a file of the game.
    if (const GameFileName verdict = JudgeGameFileName(path, GameFileUse::Write);
        verdict != GameFileName::Free) {
        ReportDataError(1, GameFileNameRefusal(verdict), path, Location());
        return;
    }
    std::string text = MarkersToEscapeText(t);
    if (IsGameDataUtf8() == 0) text = Utf8ToLocaleBytesString(GetDataLocaleName(), text);
    if (encoding == EncodingUtf8 && !text.starts_with(Utf8Bom)) text.insert(0, Utf8Bom);
    FileWriteResult written = FileWriteResult::Written;
    // Judged again where the file and its folders land.
    const GameFileName landing = WriteJudgedWhereItLands(GameFileUse::Write, [&] {
        CreateDirectoryPath(path, g_GameFolder);
        WriteTextModeFile(text, g_GameFolder + path, &written);
    });
    if (landing != GameFileName::Free)
        ReportDataError(1, GameFileNameRefusal(landing), path, Location());
    else if (written != FileWriteResult::Written)
        ReportFileNotWritten(
            written, path, TranslateUiText(u"【テキスト出力】 ファイルを出力できませんでした。"),
            TranslateUiText(u"フォルダが存在しないか、アクセス制限されている可能性があります"), path);
}

// 0x700: the names in the folder named by s; false when the command ends.
bool ListFolder(const std::string& s, std::string& result) {
    const std::string name = FileNameOfText(s);
    if (!IsSafeRelativePath(name, 1)) {
        if (g_TestPlay != 0)
            ReportDataError(
                1,
                TranslateUiText(
                    u"[文字列操作] ﾃｽﾄ専用ｴﾗｰ:絶対ｱﾄﾞﾚｽ指定か上位ﾌｫﾙﾀﾞ指定(..)が行われています。"),
                name, Location());
        return false;
    }
    if (!name.empty() && Win32::PathFileExistsW(Utf8ToWideString(g_GameFolder + name).c_str()) == 0) {
        ReportDataError(1, TranslateUiText(u"【文字列操作】指定されたフォルダが存在しません。"), name,
                        Location());
        return false;
    }
    std::string folder = g_GameFolder + "/" + name;
    std::replace(folder.begin(), folder.end(), TextMarkerLead, '\\');
    const std::u16string wideFolder = Utf8ToWideString(folder);
    if (Win32::PathIsDirectoryW(wideFolder.c_str()) == 0) {
        result = VariableErrorText;
        return true;
    }
    result.clear();
    Win32::WIN32_FIND_DATAW found{};
    const Win32::HANDLE find = Win32::FindFirstFileW((wideFolder + u"/*").c_str(), &found);
    if (find != Win32::INVALID_HANDLE_VALUE) {
        bool first = true;
        do {
            const std::u16string entry(found.cFileName);
            if (entry == u"." || entry == u"..") continue;
            if (!first) result += '\n';
            result += WideToUtf8String(entry);
            first = false;
        } while (Win32::FindNextFileW(find, &found) != 0);
        Win32::FindClose(find);
    }
    Win32::SetCurrentDirectoryW(Utf8ToWideString(g_GameFolder).c_str());
    return true;
}

// 0xE00: the Base64 text of the file named by s; false when the command ends.
bool FileAsBase64(const std::string& s, std::string& result) {
    const std::string name = FileNameOfText(s);
    if (HasPathEscape(name)) {
        ReportPathEscapeInTestPlay();
        return false;
    }
    std::string bytes;
    result = ReadGameFile(name, bytes) ? EncodeBase64(bytes.data(), bytes.size()) : NoFileText;
    return true;
}

// ---- Named queries ----

std::string SoundLengthText(const std::string& argument) {
    const std::string name = FileNameOfText(argument);
    if (HasPathEscape(name)) return "-1";
    const int handle = VaVor::LoadSoundFileForStreaming((g_GameFolder + name).c_str());
    if (handle < 0) return "-1";
    const std::int64_t length = VaVor::QuerySoundLengthMs(handle);
    // The handle was only needed for the measure.
    VaVor::DeleteResHandle(handle);
    return length < 0 ? "-1" : std::to_string(length);
}

std::string FileExistsText(const std::string& argument) {
    const std::string name = FileNameOfText(argument);
    if (HasPathEscape(name)) return "0";
    VaVor::FOUND_FILE found{};
    const VaVor::FIND_VALUE find = VaVor::StreamFindFirst((g_GameFolder + name).c_str(), &found);
    if (find == -1) return "0";
    VaVor::StreamFindClose(find);
    return "1";
}

std::string MapEventIdText(const std::string& name) {
    std::int32_t id = -1;
    for (const MapEventDef& event : g_CurrentMap.Map.Events)
        if (event.Name == name) id = event.Id;
    return IntToTextRing(id);
}

std::string MapEventNameText(const std::string& idText) {
    const std::int32_t id = DecimalTextToInt(idText);
    std::string name = NotFoundText;
    for (const MapEventDef& event : g_CurrentMap.Map.Events)
        if (event.Id == id) name = event.Name;
    return name;
}

std::string CommonEventIdText(const std::string& name) {
    const auto found = g_CommonEventNameIndex.find(name);
    return IntToTextRing(found == g_CommonEventNameIndex.end() ? -1 : found->second);
}

std::string TileFileText(const std::string& numberText) {
    const std::int32_t n = DecimalTextToInt(numberText);
    if (n < 0 || n >= TilesetImageNameCount) return NotFoundText;
    if (n == 0) return g_CurrentMap.TilesetBaseImage;
    return g_CurrentMap.TilesetImages[static_cast<std::size_t>(n - 1)];
}

std::string MapEventGraphicText(const std::string& idText) {
    const Game_Event* event = g_CurrentMap.FindEvent(DecimalTextToInt(idText));
    if (event == nullptr) return NotFoundText;
    if (event->TileGraphic != -1)
        return "<TILE>" + std::string(IntToTextRing(event->TileGraphic + TileGraphicOffset));
    std::string text = event->GraphicFile;
    for (const std::string& overlay : event->OverlayFiles) text += "\n" + overlay;
    return text;
}

std::string TextWidthText(const Game_EventRunner& runner, std::string text) {
    text = ReplaceAllText(text, "\\", "X");
    text =
        ReplaceAllText(text, std::string{TextMarkerLead, 2, static_cast<char>(TEXT_MARKER_BACKSLASH)}, "X");
    text = StripTextMarkers(ExpandRunnerText(runner, text));
    text = ReplaceAllText(ReplaceAllText(text, "\r\n", ""), "\n", "");
    return IntToTextRing(CountTextWidth(text));
}

// 0x500: a keyword query, else a file read; false when the command ends.
bool QueryOrReadFile(const Game_EventRunner& runner, const std::string& source, std::int32_t encoding,
                     std::string& result) {
    const std::string s = MarkersToEscapeText(source);
    if (s.starts_with("<<")) {
        const struct {
            std::string_view Keyword;
            std::string (*Answer)(const std::string& argument);
        } queries[] = {
            {"<<GET_SOUNDTIME>>", SoundLengthText},
            {"<<GET_FILE_EXIST>>", FileExistsText},
            {"<<GET_MAPEVENT_ID_FROM_NAME>>", MapEventIdText},
            {"<<GET_MAPEVENT_NAME_FROM_ID>>", MapEventNameText},
            {"<<GET_COMMONEVENT_ID_FROM_NAME>>", CommonEventIdText},
            {"<<GET_FILENAME_FROM_PICTURE>>",
             [](const std::string& n) { return GetPictureSourceText(DecimalTextToInt(n)); }},
            {"<<GET_TILE_FILENAME>>", TileFileText},
            {"<<GET_MAPEV_FILENAME>>", MapEventGraphicText},
        };
        for (const auto& query : queries) {
            if (s.starts_with(query.Keyword)) {
                result = query.Answer(s.substr(query.Keyword.size()));
                return true;
            }
        }
        constexpr std::string_view widthKeyword = "<<GET_STRING_WIDTH_COUNT>>";
        if (s.starts_with(widthKeyword)) {
            result = TextWidthText(runner, s.substr(widthKeyword.size()));
            return true;
        }
    }
    return ReadTextFile(FileNameOfText(s), encoding, result);
}

// ---- Keyboard input ----

// Opens the keyboard input of source 3 for the target; the typed text is stored when the runner's
// update closes it.
void OpenKeyboardInput(Game_EventRunner& runner, std::int32_t flags, std::int32_t target,
                       const std::string& targetText) {
    g_StringInputActive = 1;
    // Editing: the key-input evaluation of every runner stands still until the input ends.
    g_KeyInputState = 1;
    const std::string& face = g_SystemState.FontNames[0];
    VaVor::SetDefaultFontPixelSize(g_SystemState.BaseFontSize * std::max(g_WindowScale, 1));
    VaVor::ChangeDefaultFontFace((face.empty() ? g_FontCache.defaultFontName : face).c_str(),
                                 EngineFontCharSet);
    VaVor::SetDefaultFontThickness(g_SystemState.FontThickness);
    VaVor::ChangeDefaultFontStyle(g_FontCache.plainFontType);
    VaVor::SetImeEnabled(1);

    std::int64_t length = ReadIntArgument(runner, CommandInt(runner, 3));
    // Old or code-page data counts two bytes for a wide character.
    if (g_BasicGameInfo.GameDataVersion() < Utf8InputVersion || IsGameDataUtf8() == 0)
        length = length * 3 / 2;
    length = std::clamp<std::int64_t>(length, InputLengthMin, InputLengthMax);

    const bool cancelAllowed = (flags & StringFlagCancelAllowed) != 0;
    runner.StringInputHandle =
        VaVor::CreateKeyInputHandle(static_cast<int>(length), cancelAllowed ? 1 : 0, 0, 0);
    runner.StringInputCancelBlocked = cancelAllowed ? 0 : 1;
    VaVor::ActivateKeyInput(runner.StringInputHandle);
    if ((flags & StringFlagStartWithTarget) != 0)
        VaVor::SetKeyInputText(BackslashMarkersToText(ReadStringArgument(runner, target)).c_str(),
                               runner.StringInputHandle);
    runner.StringInputTarget = target;
    runner.StringInputText = targetText;
}

// ---- Operands ----

bool ReadsTarget(std::int32_t op) {
    switch (op) {
    case OpAdd:
    case OpWriteFile:
    case OpRemove:
    case OpReplace:
    case OpBefore:
    case OpAfter:
    case OpAddToo:
        return true;
    default:
        return false;
    }
}

// The variable that keeps the rest of a cut (0 none).
std::int32_t CutSourceVariable(Game_EventRunner& runner, std::int32_t source, std::int32_t op) {
    const std::int32_t element3 = CommandInt(runner, 3);
    if (source == SourceVariable) return element3;
    if (source != SourceIndirect) return 0;
    const bool indirect = op == OpCutFirstLine ? g_VariableStore.IsIntVariableSlot(element3)
                                               : ReadStringArgument(runner, element3) == VariableErrorText;
    return indirect ? ReadIntArgument(runner, element3) : element3;
}

} // namespace

bool RunStringOperation(Game_EventRunner& runner) {
    const std::int32_t flags = CommandInt(runner, 2);
    const std::int32_t source = flags & SourceMask;
    const std::int32_t op = flags & OperationMask;
    const std::int32_t element1 = CommandInt(runner, 1);
    const std::int32_t target =
        (flags & StringFlagIndirectTarget) != 0 ? ReadIntArgument(runner, element1) : element1;
    const bool hasEncoding = runner.CurrentCommand != nullptr && runner.CurrentCommand->Ints.size() >= 5;
    const std::int32_t encoding = hasEncoding ? CommandInt(runner, 4) : 0;

    std::string t = ReadsTarget(op) ? ReadStringArgument(runner, target) : std::string();
    std::string s;
    switch (source) {
    case SourceText:
        s = ExpandRunnerText(runner, CommandText(runner, 0));
        break;
    case SourceVariable:
        s = ReadStringArgument(runner, CommandInt(runner, 3));
        break;
    case SourceIndirect: {
        const std::int32_t element3 = CommandInt(runner, 3);
        s = ReadStringArgument(runner, g_VariableStore.IsIntVariableSlot(element3)
                                           ? ReadIntArgument(runner, element3)
                                           : element3);
        break;
    }
    case SourceKeyboard:
        if (g_StringInputActive != 0) return false;
        OpenKeyboardInput(runner, flags, target, t);
        t.clear();
        break;
    default:
        break;
    }

    std::string result;
    // Add keeps the target's text in front; every other operation stores only its result (the
    // operations that search or edit the target's text already hold it in their result).
    std::string prefix;
    std::int32_t restVariable = 0;
    std::string rest;
    switch (op) {
    case OpAdd:
    case OpAddToo:
        prefix = t;
        result = s;
        break;
    case OpFirstLine:
    case OpCutFirstLine: {
        s = WithoutCarriageReturns(std::move(s));
        const int at = FindInMarkedText(s, "\n", 0);
        result = at < 0 ? s : s.substr(0, static_cast<std::size_t>(at));
        if (op == OpCutFirstLine) {
            rest = at < 0 ? std::string() : s.substr(static_cast<std::size_t>(at) + 1);
            restVariable = CutSourceVariable(runner, source, op);
        }
        break;
    }
    case OpCutFirstChar: {
        const std::size_t end = FirstCharacterEnd(s);
        result = s.substr(0, end);
        rest = s.substr(end);
        restVariable = CutSourceVariable(runner, source, op);
        break;
    }
    case OpCutLastChar: {
        const std::size_t start = LastCharacterStart(s);
        result = s.substr(start);
        rest = s.substr(0, start);
        restVariable = CutSourceVariable(runner, source, op);
        break;
    }
    case OpQuery:
        if (!QueryOrReadFile(runner, s, encoding, result)) return true;
        break;
    case OpWriteFile:
        WriteTextFileOfGame(s, t, encoding);
        return true;
    case OpFolderList:
        if (!ListFolder(s, result)) return true;
        break;
    case OpRemove:
        result = ReplaceAllText(t, s, "");
        break;
    case OpReplace:
        result = ReplaceAllText(t, s, ExpandRunnerText(runner, CommandText(runner, 1)));
        break;
    case OpBefore:
    case OpAfter: {
        s = WithoutCarriageReturns(std::move(s));
        const int at = FindInMarkedText(t, s, 0);
        if (at < 0)
            result = NotFoundText;
        else if (op == OpBefore)
            result = t.substr(0, static_cast<std::size_t>(at));
        else
            result = t.substr(static_cast<std::size_t>(at) + s.size());
        break;
    }
    case OpBase64:
        if (!FileAsBase64(s, result)) return true;
        break;
    case OpStripMarkers:
        result = StripTextMarkers(s);
        break;
    default:
        // 0xC00, 0xD00 and every other code act as set.
        result = s;
        break;
    }
    if (restVariable != 0) StoreStringArgument(runner, restVariable, rest);

    const std::string stored = prefix + ExpandRunnerText(runner, result);
    if (g_VariableStore.IsIntVariableSlot(target))
        StoreIntArgument(runner, target, DecimalTextToInt(stored));
    else
        StoreStringArgument(runner, target, stored);
    return true;
}
