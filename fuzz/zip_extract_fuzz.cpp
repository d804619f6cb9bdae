// libFuzzer target of the zip extraction front end. The first byte chooses the input's form:
// even, the rest is the archive itself; odd, the rest describes entries (names, data, stated
// sizes and CRCs) from which a well-formed archive is written, so that names and sizes are
// explored behind a valid structure. Each archive is extracted into the destination folder of a
// scratch folder; anything that appears beside the destination folder ends the run as a finding.

#include "interpreter/Download.h"

#include "../tests/engine/interpreter/ZipWriter.h"
#include "data_fuzz_support.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return size_ == 0; }
    std::uint32_t Take(int bytes) {
        std::uint32_t value = 0;
        for (int k = 0; k < bytes && size_ > 0; ++k, ++data_, --size_)
            value |= std::uint32_t{*data_} << (8 * k);
        return value;
    }
    std::string TakeText(std::size_t count) {
        count = std::min(count, size_);
        std::string text(reinterpret_cast<const char*>(data_), count);
        data_ += count;
        size_ -= count;
        return text;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

// Entries: flags (bit 0 deflate, bit 1 UTF-8 name, bit 2 stated size, bit 3 stated CRC), name
// length and name, data length (16 bits) and data, then the stated values.
std::string ArchiveOfEntries(Input input) {
    std::vector<DownloadTest::ZipEntry> entries;
    while (!input.Empty() && entries.size() < 16) {
        DownloadTest::ZipEntry entry;
        const std::uint32_t flags = input.Take(1);
        entry.Name = input.TakeText(input.Take(1));
        entry.Data = input.TakeText(input.Take(2));
        entry.Deflate = (flags & 1) != 0;
        entry.Utf8Name = (flags & 2) != 0;
        if ((flags & 4) != 0) entry.StatedSize = input.Take(4);
        if ((flags & 8) != 0) entry.StatedCrc = input.Take(4);
        entries.push_back(std::move(entry));
    }
    return DownloadTest::MakeZip(entries);
}

// The scratch folder of the process (removed at exit), holding only "game" with the archive
// file and the destination folder, which every input reuses.
const fs::path& Scratch() {
    static const fs::path root = [] {
        fs::path path = MakeFuzzTempFolder("zolk-zip-fuzz");
        fs::create_directories(path / "game" / "dest");
        return path;
    }();
    return root;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    g_ZipExtractLimit = std::uint64_t{1} << 20;
    const std::string archive = (data[0] & 1) != 0
                                    ? ArchiveOfEntries(Input(data + 1, size - 1))
                                    : std::string(reinterpret_cast<const char*>(data + 1), size - 1);
    const fs::path game = Scratch() / "game";
    const fs::path zip = game / "in.zip_tmp";
    const fs::path destination = game / "dest";
    std::ofstream(zip, std::ios::binary) << archive;
    ExtractZipFile(zip.string(), destination.string() + "\\", "jpn_jpn.932");
    for (const auto& entry : fs::directory_iterator(Scratch())) {
        if (entry.path().filename() != "game") std::abort();
    }
    for (const auto& entry : fs::directory_iterator(game)) {
        const fs::path name = entry.path().filename();
        if (name != "in.zip_tmp" && name != "dest") std::abort();
    }
    for (const auto& entry : fs::directory_iterator(destination)) fs::remove_all(entry.path());
    return 0;
}
