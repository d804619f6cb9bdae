// The simple image files through the decoder chain: each reaches its own
// decoder (no earlier decoder takes it) and comes out with its size.
#include "VaImageFilesTestUtil.h"

#include <gtest/gtest.h>

using namespace VaVor;
using namespace VaVorTest;

namespace {

TEST(VaImageFilesChain, EachFileReachesItsDecoder) {
    struct Case {
        const char* what;
        Bytes file;
        int width, height;
    };
    // The file size 58 is 54 bytes of headers plus one row: three bytes of pixel and one of
    // padding.
    ByteWriter bmp;
    bmp.Text("BM").U32(58).U32(0).U32(54).U32(40).U32(1).U32(1).U16(1).U16(24).Zeros(24).U8(1).U8(2).U8(3).U8(
        0);
    ByteWriter tga;
    // Type 2 is an uncompressed true-colour image, and 0x20 puts its origin at the top left. The
    // six zeros are two 24-bit pixels.
    tga.U8(0).U8(0).U8(2).Zeros(9).U16(2).U16(1).U8(24).U8(0x20).Zeros(6);
    ByteWriter dds;
    // The height comes before the width in this header, so the 1 and the 3 mean 3 x 1. The masks
    // are 5-6-5, giving six bytes of pixels.
    dds.Text("DDS ").U32(124).U32(0x1007).U32(1).U32(3).Zeros(56).U32(32).U32(0x40).U32(0).U32(16);
    dds.U32(0xF800).U32(0x07E0).U32(0x001F).U32(0).U32(0x1000).Zeros(16).Zeros(6);
    ByteWriter bgra;
    bgra.Text("BGRA").U32(0x08080808).U32(1).U32(2).Zeros(8);
    ByteWriter dbim;
    dbim.Text("DBIM").U32(2).U32(2).U32(32).U32(0).U32(0).U32(41).U32(64).U32(0);
    dbim.U8(0).U8(4).U8(32).U8(1).U8(16).Zeros(64);
    const Case cases[] = {
        {"BMP", bmp.bytes, 1, 1},   {"TGA", tga.bytes, 2, 1},   {"DDS", dds.bytes, 3, 1},
        {"BGRA", bgra.bytes, 1, 2}, {"DBIM", dbim.bytes, 2, 2},
    };
    for (const Case& c : cases) {
        OwnedImage image;
        // The call names no decoder; the chain has to find it from the bytes alone.
        ASSERT_EQ(DecodeImageFileOrMemory(nullptr, c.file.data(), static_cast<int>(c.file.size()), 1, 0, 0, 0,
                                          image.get(), nullptr, nullptr),
                  0)
            << c.what;
        EXPECT_EQ(image->Width, c.width) << c.what;
        EXPECT_EQ(image->Height, c.height) << c.what;
        EXPECT_NE(image->Pixels, nullptr) << c.what;
    }
}

} // namespace
