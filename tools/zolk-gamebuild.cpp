// zolk-gamebuild: writes a game folder from a JSON description (see tools/gamejson/README.md).
//
//   zolk-gamebuild DESC OUT_DIR

#include "VaLog.h"
#include "gamejson/GameJson.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>

int main(int argc, char** argv) {
    // A tool keeps no log: the library's "Log.txt" would go to the current folder, perhaps a game
    // folder whose player's log it would replace.
    VaVor::LogSetEnabled(0);
    if (argc != 3) {
        std::fprintf(stderr, "usage: zolk-gamebuild DESC OUT_DIR\n");
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path description = argv[1];
    try {
        std::ifstream in(description, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "zolk-gamebuild: %s: cannot read the description\n", argv[1]);
            return 1;
        }
        GameJson::Json json = GameJson::ParseDescription(in);
        fs::path folder = description.parent_path().empty() ? fs::path(".") : description.parent_path();
        GameJson::BuildGameFolder(json, folder, argv[2]);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "zolk-gamebuild: %s: %s\n", argv[1], error.what());
        return 1;
    }
}
