// Fuzz target: the probe of archive headers and the start-up check of the data folder. The
// first byte chooses the layout: the whole data folder as one archive, or a loose data folder
// holding archives of its folders; with a key file in the program's folder and / or in the data
// folder. The rest is split at each "|ZOLK|" into the key file's text (when there is one) and
// the archives' bytes. Every archive is probed, then the player's check runs over the folder.
#include "frame/ArchiveProbe.h"

#include "data_fuzz_support.h"

#include <string_view>

namespace {

constexpr std::string_view kSeparator = "|ZOLK|";
constexpr std::size_t kMaxArchives = 4;

std::vector<std::string_view> Split(std::string_view rest) {
    std::vector<std::string_view> pieces;
    while (pieces.size() <= kMaxArchives) {
        const std::size_t at = rest.find(kSeparator);
        pieces.push_back(rest.substr(0, at));
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + kSeparator.size());
    }
    return pieces;
}

void Put(const std::string& path, std::string_view bytes) {
    FuzzLayout().Put(path, bytes.data(), bytes.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const KeepWorkingFolder keep;
    const std::string& folder = FuzzGameFolder();
    const bool whole = (data[0] & 1) != 0;
    const bool keyInProgramFolder = (data[0] & 2) != 0;
    const bool keyInDataFolder = (data[0] & 4) != 0;
    // The data folder exists when it holds archives or the key file.
    FuzzLayout().Reset(!whole || keyInDataFolder);
    std::vector<std::string_view> pieces =
        Split(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));

    std::string extension = ".zolk";
    std::size_t first = 0;
    if (keyInProgramFolder || keyInDataFolder) {
        std::string key, found;
        if (ParseArchiveKeyFile(pieces[0], key, found) == 0) extension = found;
        if (keyInProgramFolder) Put(folder + "Game.data", pieces[0]);
        if (keyInDataFolder) Put(g_DataPath + "List.bin", pieces[0]);
        first = 1;
    }
    std::vector<std::string> archives;
    for (std::size_t i = first; i < pieces.size(); ++i) {
        if (whole) {
            archives.push_back(folder + "Data" + extension);
            Put(archives.back(), pieces[i]);
            break;
        }
        archives.push_back(g_DataPath + "Folder" + std::to_string(i) + extension);
        Put(archives.back(), pieces[i]);
    }
    for (const std::string& path : archives) ProbeDataArchive(path);
    std::string archiveExtension = ".zolk";
    CheckDataArchives(folder, archiveExtension);
    return 0;
}
