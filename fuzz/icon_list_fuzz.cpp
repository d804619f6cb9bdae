// Fuzz target: the icon list file "BasicData/EncodedIconList.xxxxx", whose lines name the icon images
// of the "\i[n]" text code, numbered by the four characters after "icon". The input is the list;
// a small image is there under a few icon names ("icon0001.png", "icon0002.png", "icon0010.png",
// "icon1000.png", "icon9999.png"), and every line that names one has it loaded into a graph and
// measured. Files are served from memory through the library's stream table; the library is
// started once, headless, and each input's list replaces the icons of the one before (the font
// cache, which the player empties with each load of the list, is left alone).
#include "data_fuzz_support.h"
#include "library_fuzz_support.h"
#include "memory_files_fuzz_support.h"

#include "frame/PlayerStartup.h"
#include "presentation/FontCache.h"

namespace {

// A 2 x 3 RGBA image.
constexpr std::uint8_t kIconPng[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x08, 0x06, 0x00, 0x00, 0x00, 0xB9, 0xEA, 0xDE, 0x81, 0x00,
    0x00, 0x00, 0x11, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0x63, 0xF8, 0xDF, 0xC0, 0xF0, 0x1F, 0x84, 0x19,
    0x30, 0x18, 0x00, 0xCB, 0x79, 0x0E, 0xF5, 0xAD, 0xC0, 0x40, 0xE1, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45,
    0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};

bool Start() {
    FuzzGameFolder();
    if (!StartFuzzLibrary()) return false;
    FuzzMemoryFiles::Install();
    for (const char16_t* name : {u"icon0001.png", u"icon0002.png", u"icon0010.png", u"icon1000.png", u"icon9999.png"})
        FuzzMemoryFiles::Put(name, kIconPng, sizeof kIconPng);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool started = Start();
    if (!started || size == 0) return 0;
    // The first byte chooses test play, in which each image is read into memory before it is decoded.
    g_TestPlay = data[0] & 1;
    FuzzMemoryFiles::Put(u"EncodedIconList.xxxxx", data + 1, size - 1);
    LoadIconImages();
    return 0;
}
