/*
 * Tests the decoding of Base64 text back into bytes, written over the text itself, and the packs
 * built on it. PackText and LzPackText make the input; a pack then goes through InitArchivePack,
 * OpenArchivePack, the use of its bytes or members, and CloseArchivePack. The texts are writable
 * and stay alive until their pack is closed.
 */
#include "VaArchive_Pack.h"
#include "VaArchiveTestSupport.h"

#include "VaArchive_Codec.h"
#include "VaArchive_Writer.h"
#include "VaMemory.h"
#include "data/TextEncoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

using Bytes = std::vector<std::uint8_t>;

using ArchiveTest::LzPackText;
using ArchiveTest::PackText;

TEST(ArchivePackTest, DecodesSizeHeaderAndGroupsInPlace) {
    // Six characters hold the size. After them three bytes take four characters, and a rest of one
    // or two bytes takes two or three, so five bytes give 6 + 4 + 3 = 13.
    const struct {
        Bytes Data;
        std::size_t Characters;
    } cases[] = {{{}, 6}, {{0xAB}, 8}, {{1, 2}, 9}, {{1, 2, 3}, 10}, {{0xFF, 0, 0x7F, 0x80, 9}, 6 + 4 + 3}};
    for (const auto& c : cases) {
        std::string text = PackText(c.Data);
        ASSERT_EQ(text.size(), c.Characters);
        // Without an output the call only returns the size and must leave the text whole, because
        // the next call decodes that same text over itself.
        EXPECT_EQ(DecodeBase64Text(text.c_str(), nullptr), static_cast<std::int64_t>(c.Data.size()));
        ASSERT_EQ(DecodeBase64Text(text.data(), text.data()), static_cast<std::int64_t>(c.Data.size()));
        EXPECT_EQ(Bytes(text.begin(), text.begin() + static_cast<long>(c.Data.size())), c.Data);
    }
}

TEST(ArchivePackTest, RefusesShortTextsAndForeignCharacters) {
    EXPECT_EQ(DecodeBase64Text("AAA", nullptr), -1);
    std::string text = PackText({1, 2, 3, 4});
    std::vector<char> out(8);
    // Four bytes make 6 + 4 + 2 = 12 characters, so the cut text has 11 and its last group lacks
    // one.
    std::string cut = text.substr(0, text.size() - 1);
    EXPECT_EQ(DecodeBase64Text(cut.c_str(), out.data()), -1);
    std::string bad = text;
    bad[7] = '=';
    EXPECT_EQ(DecodeBase64Text(bad.c_str(), out.data()), -1);
}

TEST(ArchivePackTest, LayoutPackDecodesOnceAcrossSetUps) {
    Bytes layout(5000);
    for (std::size_t i = 0; i < layout.size(); ++i) layout[i] = static_cast<std::uint8_t>(i / 7);
    std::string text = LzPackText(layout);
    ARCHIVE_PACK pack;
    InitArchivePack(&pack, text.data(), 0);
    // The second round opens a closed pack whose text was already decoded. It must reach the same
    // bytes without decoding again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(OpenArchivePack(&pack), 0) << round;
        EXPECT_EQ(pack.Decoded, 1);
        ASSERT_EQ(pack.Size, layout.size());
        EXPECT_EQ(Bytes(pack.Buffer, pack.Buffer + pack.Size), layout);
        EXPECT_EQ(CloseArchivePack(&pack), 0);
    }
}

TEST(ArchivePackTest, ArchivePackMembersAreUsedInPlace) {
    const Bytes vertex = {'v', 's', 'o', 1, 2, 3};
    const Bytes pixel(3000, 0x5C);
    ARCHIVE_WRITE_ITEM items[2] = {};
    items[0].Path = "Base2DVertexShader.vso";
    items[0].Data = vertex.data();
    items[0].Size = vertex.size();
    items[1].Path = "ps_mask_blend.pso";
    items[1].Data = pixel.data();
    items[1].Size = pixel.size();
    ARCHIVE_WRITE_OPTIONS options{};
    options.Codec = ArchiveCodecNone;
    options.NameFormat = CHAR_FORMAT_SHIFTJIS;
    std::uint8_t* image = nullptr;
    std::uint64_t size = 0;
    ASSERT_EQ(BuildArchiveImage(items, 2, &options, &image, &size), 0);
    // The packed text is made from a copy of the image, so the image can be freed right after.
    std::string text = LzPackText(Bytes(image, image + size));
    MemFree(image);

    ARCHIVE_PACK pack;
    InitArchivePack(&pack, text.data(), 1);
    ASSERT_EQ(OpenArchivePack(&pack), 0);
    const std::uint8_t* data = nullptr;
    std::uint64_t length = 0;
    ASSERT_EQ(GetArchivePackMember(&pack, "base2dvertexshader.vso", &data, &length), 0);
    EXPECT_EQ(Bytes(data, data + length), vertex);
    ASSERT_EQ(GetArchivePackMember(&pack, "ps_mask_blend.pso", &data, &length), 0);
    EXPECT_EQ(Bytes(data, data + length), pixel);
    EXPECT_EQ(GetArchivePackMember(&pack, "missing.pso", &data, &length), -1);
    EXPECT_EQ(CloseArchivePack(&pack), 0);

    // A pack that is not an archive image fails its set-up and keeps nothing.
    std::string notArchive = LzPackText(Bytes(100, 7));
    ARCHIVE_PACK broken;
    InitArchivePack(&broken, notArchive.data(), 1);
    EXPECT_EQ(OpenArchivePack(&broken), -1);
    EXPECT_EQ(broken.Buffer, nullptr);
}

} // namespace
