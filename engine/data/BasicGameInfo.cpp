#include "data/BasicGameInfo.h"

#include "data/DataErrorReport.h"
#include "data/DataMessageBox.h"
#include "data/EventRecords.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "platform/win32/Win32.h"

#include <cstdio>

namespace {

constexpr std::uint8_t DefaultSettings[BasicSettingMinCount] = {
    32, 8, 8, 1, 60, 1, 0, 3, 0, 0, 0, 6, 6, 0, 0, 4, 4, 1, // 0 to 17
    0,  1, 0, 0, 1,  1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,    // 18 to 34
};

constexpr std::int16_t DefaultValues[BasicValueMinCount] = {
    0, 1, 1, 2, 2, 4, 4, 8, 8, 16, 16, 32, 32, 64, 64, 10000, 640, 480, 314, 0, 0, 0,
};

constexpr std::uint8_t GameDatEndBytes[] = {0xC2, 0xC3};

std::string FormatVersion(int hundredths) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%02d", hundredths / 100, hundredths % 100);
    return text;
}

// The message languages before a file was read: its settings bytes set them before its texts, so a
// file that turns out damaged may have changed them already.
struct LanguagesBefore {
    std::int32_t Data = g_DataLanguage;
    std::int32_t Ui = g_UiLanguage;
};

// A file that is there but is no basic data, or cannot be read (why: reason): the game cannot run
// on it, and the callers end the program. Start-up and title processing do not show the game's
// error box, so the report then goes to a message box (and the error log) instead, in the
// languages the player had.
int FailGameDat(DataFileStream& stream, const LanguagesBefore& before, const std::string& reason = "") {
    stream.Release();
    g_DataLanguage = before.Data;
    g_UiLanguage = before.Ui;
    ReportFatalDataError(
        TranslateUiText(u"基本情報データ Game.dat が破損しているか、この実行ファイルが古くて読み込めません"),
        reason, "");
    return -1;
}

// Data language and UI language from settings byte 17 (and 20).
void SetLanguages(const BasicGameInfo& info) {
    int language = static_cast<std::int8_t>(info.Settings[SettingDataLanguage]);
    g_DataLanguage = language < 1 ? 1 : language;
    g_UiLanguage = UiLanguageOfSettings(info);
}

std::int16_t Clamp16(std::int16_t value, std::int16_t low, std::int16_t high) {
    return value < low ? low : value > high ? high : value;
}

} // namespace

BasicGameInfo g_BasicGameInfo;

BasicGameInfo::BasicGameInfo()
    : Settings(std::begin(DefaultSettings), std::end(DefaultSettings)), Texts(BasicTextMinCount),
      TextsW(BasicTextMinCount), Values(std::begin(DefaultValues), std::end(DefaultValues)) {
    Texts[TextGameTitle] = TranslateUiText(u"新規ゲーム名");
}

std::int32_t IsGameDataUtf8() {
    return g_BasicGameInfo.Utf8Flag;
}

int LoadGameDat(BasicGameInfo& info, const std::string& path, bool versionWarning) {
    DataFileStream& stream = g_DataFileStream;
    if (stream.Open(path) != 0) {
        // Only a file that is not there is missing; one that is there but cannot be read (no
        // access, a folder, a pipe or a device in its place) would leave the game running on the
        // built-in settings, taking its own saves for another game's. A path past the system's
        // length limit is reported below as missing, with its reason.
        const bool tooLong = PathTooLong(path);
        if (const std::string unreadable = UnreadableFileNote(path); !tooLong && !unreadable.empty())
            return FailGameDat(stream, LanguagesBefore(), unreadable);
        stream.Release();
        if (versionWarning) {
            ShowDataMessage(
                u"基本情報データ %s が見つかりません。\r\n\r\n以下のどちらかの理由が考えられます。\r\n\r\n"
                u"・ファイルが存在しない。\r\n・暗号化ファイルとPirvo.exeのバージョンが異なる。",
                u"読み込みエラー", Win32::MB_OKCANCEL, {path}, UnreadableFileNote(path));
            // Past the system's length limit nothing beside it can be read either: the game cannot run.
            if (tooLong) return -1;
        }
        return 0;
    }
    return ReadGameDatBody(stream, info, versionWarning);
}

int ParseGameDat(std::vector<std::uint8_t> bytes, BasicGameInfo& info, bool versionWarning) {
    g_DataFileStream.Attach(std::move(bytes));
    return ReadGameDatBody(g_DataFileStream, info, versionWarning);
}

int ReadGameDatBody(DataFileStream& stream, BasicGameInfo& info, bool versionWarning) {
    const LanguagesBefore before;
    DatFileHeader header;
    if (OpenDatBody(stream, DatFileKind::GameDat, header) != 0) return FailGameDat(stream, before);
    info.Utf8Flag = header.Utf8 ? 1 : 0;

    std::int32_t count = stream.ReadInt32();
    if (stream.ReadPastEnd || !stream.CheckCount(count, 1)) return FailGameDat(stream, before);
    if (info.Settings.size() < static_cast<std::size_t>(count))
        info.Settings.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) info.Settings[static_cast<std::size_t>(i)] = stream.ReadByte();
    // The texts below already convert with the new data language.
    SetLanguages(info);

    count = stream.ReadInt32();
    if (stream.ReadPastEnd || !stream.CheckCount(count, 4)) return FailGameDat(stream, before);
    if (info.Texts.size() < static_cast<std::size_t>(count))
        info.Texts.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        if (!ReadLimitedString(stream, BasicTextLimit, info.Texts[static_cast<std::size_t>(i)])) {
            return FailGameDat(stream, before);
        }
    }
    std::int32_t endOffset = stream.ReadInt32();
    stream.ReadInt32(); // entries of the two tables
    count = stream.ReadInt32();
    if (stream.ReadPastEnd || !stream.CheckCount(count, 2)) return FailGameDat(stream, before);
    if (info.Values.size() < static_cast<std::size_t>(count))
        info.Values.resize(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) info.Values[static_cast<std::size_t>(i)] = stream.ReadInt16();

    if (versionWarning && info.Values[ValueEditorVersion] > PlayerVersionMajor * 100 + PlayerVersionMinor) {
        ShowDataMessage(u"編集されたゲームデータのバージョンよりPirvo."
                        u"exeのバージョンの方が\r\n古いため、クラッシュする可能性"
                        u"があります。\r\nその場合は新しいPirvo."
                        u"exeを使用してください。\r\n\r\nゲームデータのバージョン:%s"
                        u"\r\nPirvo.exeのバージョン:%s",
                        u"エラー", Win32::MB_OK,
                        {FormatVersion(info.Values[ValueEditorVersion]),
                         FormatVersion(PlayerVersionMajor * 100 + PlayerVersionMinor)});
    }
    stream.ReadInt32(); // offsets of the two tables, not used
    stream.ReadInt32();
    if (stream.ReadPastEnd || endOffset < 0 || endOffset >= stream.Size()) return FailGameDat(stream, before);
    std::uint8_t endByte = stream.Buffer[static_cast<std::size_t>(endOffset)];
    if (endByte != GameDatEndBytes[0] && endByte != GameDatEndBytes[1]) return FailGameDat(stream, before);
    stream.Release();

    for (int i = ValueMoveFirst; i <= ValueMoveLast; ++i) {
        if (info.Values[i] < 1) info.Values[i] = 1;
    }
    info.Values[ValueScreenWidth] = Clamp16(info.Values[ValueScreenWidth], 100, 1920);
    info.Values[ValueScreenHeight] = Clamp16(info.Values[ValueScreenHeight], 100, 1440);
    if (info.Settings[SettingCustomScreenSize] == 0) {
        info.Values[ValueScreenWidth] = static_cast<std::int16_t>(20 * info.Settings[SettingChipSize]);
        info.Values[ValueScreenHeight] = static_cast<std::int16_t>(15 * info.Settings[SettingChipSize]);
    }
    if (info.Utf8Flag == 0 && info.Values[ValueGameDataVersion] >= 10000)
        info.Values[ValueGameDataVersion] = 229;
    return 1;
}

bool BuildGameDatFile(const BasicGameInfo& info, const DatWriteOptions& options,
                      const GameDatFileOptions& fileOptions, std::vector<std::uint8_t>& file) {
    // Texts are stored in the code page the reader will convert them from.
    std::int32_t savedLanguage = g_DataLanguage;
    int language = static_cast<std::int8_t>(info.Settings.size() > SettingDataLanguage
                                                ? info.Settings[SettingDataLanguage]
                                                : DefaultSettings[SettingDataLanguage]);
    g_DataLanguage = language < 1 ? 1 : language;

    DataFileWriter writer;
    writer.Utf8Flag = options.Utf8 ? 1 : 0;
    writer.WriteInt32(static_cast<std::int32_t>(info.Settings.size()));
    writer.WriteBlock(info.Settings.data(), info.Settings.size());
    writer.WriteInt32(static_cast<std::int32_t>(info.Texts.size()));
    bool ok = true;
    for (const auto& text : info.Texts) ok = ok && WriteLimitedString(writer, text, BasicTextLimit);
    g_DataLanguage = savedLanguage;
    if (!ok) return false;

    std::size_t tableEntries = std::max(fileOptions.Table1.size(), fileOptions.Table2.size());
    // Offsets are absolute: the header and a protected body's extra block come first.
    std::int64_t base = DatFileHeaderSize;
    if (options.Form == DatFileForm::Protected)
        base += ProtectedBlockFixedSize + options.ProtectedExtra.size();
    std::int64_t table1 = base + writer.Bytes.size() + 4 + 4 + 4 + 2 * info.Values.size() + 4 + 4;
    std::int64_t table2 = table1 + 2 * tableEntries;
    std::int64_t endOffset = table2 + 2 * tableEntries;
    writer.WriteInt32(static_cast<std::int32_t>(endOffset));
    writer.WriteInt32(static_cast<std::int32_t>(tableEntries));
    writer.WriteInt32(static_cast<std::int32_t>(info.Values.size()));
    for (std::int16_t value : info.Values) writer.WriteInt16(value);
    writer.WriteInt32(static_cast<std::int32_t>(table1));
    writer.WriteInt32(static_cast<std::int32_t>(table2));
    for (const auto* table : {&fileOptions.Table1, &fileOptions.Table2}) {
        for (std::size_t i = 0; i < tableEntries; ++i) {
            writer.WriteInt16(static_cast<std::int16_t>(i < table->size() ? (*table)[i] : 0));
        }
    }
    writer.WriteByte(fileOptions.EndByte);
    file = WrapDatBody(DatFileKind::GameDat, options, writer.Bytes);
    return true;
}

std::int32_t UiLanguageOfSettings(const BasicGameInfo& info) {
    const int language = static_cast<std::int8_t>(info.Setting(SettingDataLanguage));
    return language >= 2 ? 1 : info.Setting(SettingUiLanguage);
}
