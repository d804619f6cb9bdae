#include "interpreter/InterpreterServices.h"

#include <filesystem>
#include <system_error>

DownloadProgress g_DownloadProgress;
std::int32_t g_TitleReturnCause = 0;

void ReloadGameDataForTest() {
    // Stand-in until the test-play reload is built.
}

void RemoveDownloadWorkFolder() {
    std::error_code error;
    std::filesystem::remove_all("_NetDownloadData", error);
}

void WaitForDownloadThread() {
    // Stand-in until the download is built: no download thread runs.
}

void PollDownload() {
    // Stand-in until the download is built: the progress stays as it is.
}
