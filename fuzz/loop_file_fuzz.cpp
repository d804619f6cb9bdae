// Fuzz target: loop-point files ("<sound file without its extension>_loop.txt"). The first byte
// gives the length of a sound file's path (UTF-16 units taken from the bytes that follow, and a
// buffer size), whose loop file's path is made; the rest is the loop file, read through the
// library's stream table from memory. An accepted file gives 0 <= loop point < loop end.
#include "memory_files_fuzz_support.h"

#include "VaSound.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzMemoryFiles::InstallOnce();
    if (size == 0) return 0;

    const std::size_t units = std::min<std::size_t>(data[0] & 0x7F, (size - 1) / 2);
    std::u16string path;
    for (std::size_t i = 0; i < units; ++i)
        path += static_cast<char16_t>(data[1 + 2 * i] | (data[2 + 2 * i] << 8));
    path = path.substr(0, path.find(u'\0'));
    // A buffer of the path's size or of a few units, so that the cut at its end is tried too.
    char16_t made[260];
    const int bytes = (data[0] & 0x80) ? static_cast<int>(2 * (units % 16)) : static_cast<int>(sizeof made);
    if (VaVor::MakeLoopFilePath(path.c_str(), made, bytes) == 0 &&
        std::char_traits<char16_t>::find(made, static_cast<std::size_t>(bytes / 2), u'\0') == nullptr)
        std::abort();

    const std::size_t file = 1 + 2 * units;
    FuzzMemoryFiles::Put(u"Music_loop.txt", data + file, size - file);
    int point = -1, end = -1;
    if (VaVor::ReadLoopPointFile(u"BGM/Music_loop.txt", &point, &end) == 0 && (point < 0 || point >= end))
        std::abort();
    return 0;
}
