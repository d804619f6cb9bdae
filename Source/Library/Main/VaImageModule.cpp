// The image module: start and stop, the shared lookup tables built at start,
// and the release of software images.
#include "VaImage.h"

#include "VaBase.h"
#include "VaMemory.h"
#include "Windows/VaImageWin.h"

namespace VaVor {

// Holds lookup tables that replace per-pixel arithmetic, and fills them when the module starts,
// after the WIC factory. A flag pairs each successful start with one stop; releasing an image does
// not depend on it.
std::uint8_t ClampToByteTableStore[1280];
YUVTORGBTABLES YuvToRgbTables;
std::uint8_t PremultiplyTable[256][256];
std::uint8_t UnpremultiplyTable[256][256];

namespace {

int BaseImageModuleStarted = 0;

// Index is value + 512: -3 reads entry 509 (0), 300 reads entry 812 (255).
void BuildClampTable() {
    for (int i = -512; i < 768; ++i)
        ClampToByteTableStore[i + 512] = static_cast<std::uint8_t>(i < 0 ? 0 : i > 255 ? 255 : i);
}

// Luma is 0 at 16 and the chroma terms are 0 at 128, so smaller inputs give negative entries.
void BuildYuvTables() {
    for (int i = 0; i < 256; ++i) {
        YuvToRgbTables.Luma[i] = 19070 * (i - 16);
        YuvToRgbTables.RedFromV[i] = 26148 * (i - 128);
        YuvToRgbTables.GreenFromV[i] = -13320 * (i - 128);
        YuvToRgbTables.GreenFromU[i] = -6406 * (i - 128);
        YuvToRgbTables.BlueFromU[i] = 33062 * (i - 128);
    }
}

void BuildPremultiplyTables() {
    for (int row = 0; row < 256; ++row) {
        for (int column = 0; column < 256; ++column) {
            PremultiplyTable[row][column] = static_cast<std::uint8_t>(row * column / 255);
            // Column is the divisor, with 0 mapped to 0. Row 200, column 100 gives 510, cut to
            // 255.
            const int straight = column == 0 ? 0 : 255 * row / column;
            UnpremultiplyTable[row][column] = static_cast<std::uint8_t>(straight > 255 ? 255 : straight);
        }
    }
}

} // namespace

int StartBaseImageModule() {
    if (BaseImageModuleStarted) return -1;
    if (StartWicFactory() != 0) return -1;
    BuildClampTable();
    BuildYuvTables();
    BuildPremultiplyTables();
    // Set last, so a failed start can be tried again.
    BaseImageModuleStarted = 1;
    return 0;
}

int StopBaseImageModule() {
    if (!BaseImageModuleStarted) return -1;
    if (StopWicFactory() != 0) return -1;
    BaseImageModuleStarted = 0;
    return 0;
}

int FreeBaseImage(BASEIMAGE* image) {
    if (image->Pixels != nullptr) MemFree(image->Pixels);
    // Clearing the record makes a second call harmless.
    FillBytes(image, 0, sizeof(BASEIMAGE));
    return 0;
}

} // namespace VaVor
