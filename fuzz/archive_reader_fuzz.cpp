// libFuzzer target: the archive reader on an arbitrary image, opened with and
// without keeping it scrambled; every member found by a search is read whole.
#include "VaArchive_Reader.h"
#include "VaMemory.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Runs a search through the whole list of a directory.
void Search(VaVor::ARCHIVE_STATE* state, const char* pattern) {
    VaVor::FOUND_FILE_W found;
    VaVor::ARCHIVE_FIND* find = VaVor::ArchiveFindFirst(state, pattern, &found);
    if (!find) return;
    while (VaVor::ArchiveFindNext(find, &found) == 0) {
    }
    VaVor::MemFree(find);
}

// Opens and reads every member, walking the tables; paths in the archive's names.
void ReadDirectory(VaVor::ARCHIVE_STATE* state, std::uint64_t offset, const std::string& prefix, int depth) {
    VaVor::ARCHIVE_DIRECTORY directory;
    if (depth > 8 || VaVor::ReadArchiveDirectory(state, offset, &directory) != 0) return;
    for (std::uint64_t i = 0; i < directory.Count && i < 64; ++i) {
        VaVor::ARCHIVE_FILE_ENTRY entry;
        const std::uint8_t* upper;
        const std::uint8_t* written;
        int words;
        if (VaVor::ReadArchiveFileEntry(state, directory.FirstEntryOffset + i * VaVor::ArchiveFileEntrySize,
                                        &entry) != 0 ||
            VaVor::GetArchiveEntryName(state, &entry, &upper, &written, &words) != 0)
            return;
        const std::string path =
            prefix + "\\" +
            std::string(reinterpret_cast<const char*>(written),
                        strnlen(reinterpret_cast<const char*>(written), 4 * static_cast<std::size_t>(words)));
        if (entry.Attributes & VaVor::ArchiveAttributeDirectory) {
            ReadDirectory(state, entry.DataOffset, path, depth + 1);
            continue;
        }
        VaVor::ARCHIVE_FILE_STREAM stream;
        if (VaVor::ArchiveStreamOpen(&stream, state, path.c_str(), 0) != 0) continue;
        std::uint8_t buffer[4096];
        while (VaVor::ArchiveStreamRead(&stream, buffer, sizeof(buffer)) != 0) {
        }
        VaVor::ArchiveStreamClose(&stream);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (int keepScrambled = 0; keepScrambled < 2; ++keepScrambled) {
        std::vector<std::uint8_t> image(data, data + size);
        VaVor::ARCHIVE_STATE state;
        VaVor::ClearArchiveState(&state);
        if (VaVor::OpenArchiveImage(&state, image.data(), image.size(), 0, keepScrambled, nullptr, nullptr) !=
            0)
            continue;
        Search(&state, "*");
        ReadDirectory(&state, 0, "", 0);
        VaVor::CloseArchiveState(&state);
    }
    return 0;
}
