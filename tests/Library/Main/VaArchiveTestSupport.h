#pragma once

// Pack texts and random member contents; archives with names the writer would never make: an
// archive is built with placeholder names (no key, tables stored as they are), then each
// placeholder in its name table is overwritten with the hostile bytes, in both copies of the name
// record.

#include "VaArchive_Codec.h"
#include "VaArchive_Writer.h"
#include "VaMemory.h"
#include "data/TextEncoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace ArchiveTest {

// The pack text of bytes: the size header (six characters) and the groups without fill.
inline std::string PackText(const std::vector<std::uint8_t>& bytes) {
    const auto size = static_cast<std::uint32_t>(bytes.size());
    const std::uint8_t header[4] = {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
                                    static_cast<std::uint8_t>(size >> 16),
                                    static_cast<std::uint8_t>(size >> 24)};
    std::string body = EncodeBase64(bytes.data(), bytes.size());
    while (!body.empty() && body.back() == '=') body.pop_back();
    return EncodeBase64(header, 4).substr(0, 6) + body;
}

// The pack text of bytes coded as an LZ stream.
inline std::string LzPackText(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> coded(VaVor::GetArchiveLzBound(bytes.size()));
    const std::int64_t size = VaVor::EncodeArchiveLz(bytes.data(), bytes.size(), coded.data(), coded.size());
    EXPECT_GT(size, 0);
    coded.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    return PackText(coded);
}

// Bytes from the seeded generator, each below `alphabet`.
inline std::vector<std::uint8_t> RandomBytes(std::size_t size, unsigned seed, int alphabet = 256) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(random() % alphabet);
    return out;
}

struct PatchedMember {
    std::string Path; // placeholders in upper case, so that both name copies hold them alike
    bool Directory = false;
};

// placeholders: (placeholder, replacement of the same length; zero bytes shorten the name).
inline std::vector<std::uint8_t>
PatchedArchive(const std::vector<PatchedMember>& members,
               const std::vector<std::pair<std::string, std::string>>& patches) {
    static const std::uint8_t data[] = {'h', 'e', 'l', 'l', 'o'};
    std::vector<VaVor::ARCHIVE_WRITE_ITEM> items;
    for (const PatchedMember& m : members)
        items.push_back({m.Path.c_str(), m.Directory ? 1 : 0, m.Directory ? nullptr : data,
                         m.Directory ? 0u : sizeof data, 0, 0, 0});
    VaVor::ARCHIVE_WRITE_OPTIONS options{nullptr, 1, VaVor::ArchiveCodecNone, 255,
                                         VaVor::CHAR_FORMAT_SHIFTJIS};
    std::uint8_t* image = nullptr;
    std::uint64_t size = 0;
    EXPECT_EQ(VaVor::BuildArchiveImage(items.data(), static_cast<int>(items.size()), &options, &image, &size),
              0);
    std::vector<std::uint8_t> out(image, image + size);
    if (image) VaVor::MemFree(image);
    // The table block runs from its offset (header bytes 16 to 23) to the end.
    std::size_t table = 0;
    for (int i = 7; i >= 0; --i) table = table << 8 | out[16 + static_cast<std::size_t>(i)];
    for (const auto& [placeholder, replacement] : patches) {
        EXPECT_EQ(placeholder.size(), replacement.size());
        int found = 0;
        for (std::size_t at = table; at + placeholder.size() <= out.size(); ++at) {
            if (std::memcmp(out.data() + at, placeholder.data(), placeholder.size()) != 0) continue;
            std::memcpy(out.data() + at, replacement.data(), replacement.size());
            ++found;
        }
        EXPECT_EQ(found, 2) << placeholder; // the upper-cased copy and the copy as written
    }
    return out;
}

// Sets the size that the first entry of the root folder declares, in an archive PatchedArchive made
// (tables stored as they are, no key): the member then claims bytes it does not hold.
inline void SetFirstMemberSize(std::vector<std::uint8_t>& image, std::uint64_t size) {
    const auto load = [&image](std::size_t at) {
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = value << 8 | image[at + static_cast<std::size_t>(i)];
        return static_cast<std::size_t>(value);
    };
    const std::size_t table = load(16), fileTable = load(24), directoryTable = load(32);
    // The root folder's record: its first entry's offset in the file table at byte 24.
    const std::size_t entry = table + fileTable + load(table + directoryTable + 24);
    for (int i = 0; i < 8; ++i)
        image[entry + 48 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(size >> (8 * i));
}

// Hostile names, each as (members, patches): a folder named "..", ".", or nothing, a folder
// named with backslashes ("..\\..\\EV", two folders up), file names with a slash or a drive colon.
struct HostileCase {
    const char* Name;
    std::vector<PatchedMember> Members;
    std::vector<std::pair<std::string, std::string>> Patches;
};

inline std::vector<HostileCase> HostileCases() {
    return {
        {"folder ..", {{"QQ\\EVIL.TXT"}}, {{"QQ", ".."}}},
        {"folder .", {{"QQ\\EVIL.TXT"}}, {{"QQ", std::string(".\0", 2)}}},
        {"empty folder name", {{"QQ\\EVIL.TXT"}}, {{"QQ", std::string(2, '\0')}}},
        {"backslashes", {{"QQQQQQQQ\\A.TXT"}}, {{"QQQQQQQQ", std::string("..\\..\\EV")}}},
        {"slash", {{"QQQQEVIL.TXT"}}, {{"QQQQEVIL", std::string("/TMP/EVL")}}},
        {"drive colon", {{"QQEVIL.TXT"}}, {{"QQEVIL", std::string("C:EVIL")}}},
    };
}

} // namespace ArchiveTest
