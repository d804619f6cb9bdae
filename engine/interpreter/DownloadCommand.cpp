// Event command 260: download a file over HTTP or HTTPS into the game folder or a string
// variable, extract a downloaded zip file, or open an address in the web browser.

#include "interpreter/Download.h"

#include "data/BasicGameInfo.h"
#include "data/DataErrorReport.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "interpreter/EventLocation.h"
#include "interpreter/EventRunner.h"
#include "presentation/TextCodes.h"
#include "translation/MessageTranslation.h"
#include "world/VariableStore.h"

#include "platform/win32/Win32Window.h"

namespace {

// Bits of element 1.
constexpr std::int32_t ContentOnlyBit = 1 << 0;
// With this bit the runner's DownloadWait is handed to StartDownload; without it the wait flag is
// null and the runner isn't held.
constexpr std::int32_t WaitBit = 1 << 1;
// Bits of the encoding flags (element 3).
constexpr std::int32_t UrlAsUtf8Bit = 1 << 1;
constexpr std::int32_t UrlEncodeQueryBit = 1 << 2;
constexpr std::int32_t PostBit = 1 << 4;
constexpr std::int32_t BodyAsUtf8Bit = 1 << 5;
constexpr std::int32_t UrlEncodeBodyBit = 1 << 6;
constexpr std::int32_t ContentAsUtf8Bit = 1 << 8;

// Range of references to a variable of the running common event itself; only the last two digits
// select the variable.
constexpr std::int32_t ThisCommonFirst = 1600000;
constexpr std::int32_t ThisCommonLast = 1699999;

} // namespace

// Returns true on every path, refusals and a busy download included, so a failure shows only in
// its error report. The texts are expanded and encoded first, then the browser case is split off,
// and only then is the destination judged and the download started.
bool RunDownloadCommand(Game_EventRunner& runner) {
    const EventCommand& command = *runner.CurrentCommand;
    const std::string original = CommandText(runner, 0);
    std::string url = ExpandRunnerValues(runner, original);
    const std::string destination = FileNameOfText(ExpandRunnerValues(runner, CommandText(runner, 1)));

    const std::int32_t mode = CommandInt(runner, 1);
    std::int32_t* waitFlag = (mode & WaitBit) != 0 ? &runner.DownloadWait : nullptr;
    std::int32_t contentVariable = CommandInt(runner, 2);
    // Rebases the reference onto the running event's block of 100 variables: with CommonEventId
    // 12, 1600005 becomes VarIdCommonSelf.First + 1205. The negative special values fall outside
    // the range and pass unchanged.
    if (contentVariable >= ThisCommonFirst && contentVariable <= ThisCommonLast)
        contentVariable = VarIdCommonSelf.First + 100 * runner.CommonEventId + contentVariable % 100;
    // A command with fewer than four integers has no encoding flags; 0 then means locale bytes, no
    // URL encoding and no POST.
    const std::int32_t encoding = command.Ints.size() >= 4 ? CommandInt(runner, 3) : 0;
    const bool utf8Game = IsGameDataUtf8() != 0;
    const char* locale = GetDataLocaleName();

    // The address as typed, for the browser (narrow paths and addresses are UTF-8 here).
    const std::string browserUrl = url;
    // UTF-8 is kept only when both the flag is set and the game's data is UTF-8; the body and the
    // content follow the same rule.
    if (!((encoding & UrlAsUtf8Bit) != 0 && utf8Game)) url = Utf8ToLocaleBytesString(locale, url);
    const bool convertContent = !((encoding & ContentAsUtf8Bit) != 0 && utf8Game);
    // Must follow the conversion above, so that the bytes encoded are those of the chosen
    // character set. Only the text after the first "?" is encoded; a URL without one stays as it
    // is.
    if ((encoding & UrlEncodeQueryBit) != 0) {
        const std::size_t query = url.find('?');
        if (query != std::string::npos) url = url.substr(0, query + 1) + UrlEncodeText(url.substr(query + 1));
    }

    bool isPost = false;
    std::string body;
    // Without a third text the POST bit is ignored and the request is not a POST.
    if ((encoding & PostBit) != 0 && command.Texts.size() >= 3) {
        isPost = true;
        body = MarkersToEscapeText(ExpandRunnerValues(runner, CommandText(runner, 2)));
        if (!((encoding & BodyAsUtf8Bit) != 0 && utf8Game)) body = Utf8ToLocaleBytesString(locale, body);
        if ((encoding & UrlEncodeBodyBit) != 0) body = UrlEncodeText(body);
    }

    // Handled before the path check because no file is written here, and the wait flag is never
    // passed on. The prefix test keeps other schemes and local paths from reaching ShellExecuteA.
    if (contentVariable == DownloadOpensBrowser) {
        if (browserUrl.starts_with("http://") || browserUrl.starts_with("https://")) {
            Win32::ShellExecuteA(nullptr, nullptr, browserUrl.c_str(), "", nullptr, Win32::SW_SHOWNORMAL);
        } else {
            ReportDataError(1,
                            TranslateUiText(u"【ダウンロード】「http://」または「https://"
                                            u"」から始まるURL以外を開くことはできません。"),
                            browserUrl, FormatEventLocation());
        }
        return true;
    }
    // Checked for content-only downloads too, and before StartDownload, so a refused path starts
    // nothing.
    if (!IsSafeRelativePath(destination, 1)) {
        ReportDataError(
            1,
            TranslateUiText(u"エラー：ゲームフォルダ外部にはファイル出力/読込はできません([./]も使えません)"),
            destination, FormatEventLocation());
        return true;
    }
    // False means another download is still busy; this request is dropped, not queued, and
    // reported with its text before expansion.
    if (!StartDownload(url, destination, (mode & ContentOnlyBit) != 0, contentVariable, waitFlag, isPost,
                       body, convertContent)) {
        ReportDataError(
            1, TranslateUiText(u"前のインターネット接続が未終了です、以下のURLに接続できませんでした"),
            original, "");
    }
    return true;
}
