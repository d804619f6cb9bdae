// Fuzz target: the archive key file. The first byte chooses one of the key file's names and
// extensions; the rest is its content, read as text and then found on disk by the player's
// search, in the program's folder and in the data folder. A key file accepted gives a key of
// 1 to 63 bytes and one of the listed extensions.
#include "frame/ArchiveProbe.h"

#include "data_fuzz_support.h"

#include <algorithm>
#include <string_view>

namespace {

void CheckAccepted(const std::string& key, const std::string& extension) {
    const bool listed = std::find_if(KeyFileExtensions.begin(), KeyFileExtensions.end(), [&](const char* e) {
                            return extension == e;
                        }) != KeyFileExtensions.end();
    if (key.empty() || key.size() > kArchiveKeyMaxBytes || !listed) std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string& folder = FuzzGameFolder();
    const std::size_t choice = data[0] % (KeyFileNames.size() * KeyFileExtensions.size());
    const std::string name = std::string(KeyFileNames[choice / KeyFileExtensions.size()]) +
                             KeyFileExtensions[choice % KeyFileExtensions.size()];
    const std::string_view content(reinterpret_cast<const char*>(data + 1), size - 1);

    std::string key, extension;
    if (ParseArchiveKeyFile(content, key, extension) == 0) CheckAccepted(key, extension);

    for (int mode : {-1, 0}) {
        const std::string path = (mode == -1 ? folder : g_DataPath) + name;
        WriteFuzzFile(path, data + 1, size - 1);
        std::string found = ".zolk";
        key = FindArchiveKeyFile(mode, found);
        if (!key.empty()) CheckAccepted(key, found);
        std::filesystem::remove(path);
    }
    return 0;
}
