// Fuzz target: the player's settings file "Game.ini", read from the program's folder through
// the library's file handles, written back (as the player does at exit) and read again.
#include "data/GameIni.h"

#include "data_fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& folder = FuzzGameFolder();
    WriteFuzzFile(folder + "Game.ini", data, size);
    std::int32_t start = 0, soft = 0, window = 0, sound = 0, frameSkip = 0;
    ReadGameIni(&start, &soft, &window, &sound, &frameSkip);
    WriteGameIni(start, frameSkip);
    ReadGameIni(nullptr, nullptr, nullptr, nullptr, nullptr);
    return 0;
}
