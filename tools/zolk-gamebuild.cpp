// zolk-gamebuild: writes a game folder from a JSON description (see tools/gamejson/README.md).
//
//   zolk-gamebuild DESC OUT_DIR
//
// Exit status: 0 built, and OUT_DIR holds nothing of this builder's but the game's files; 1 failed
// (OUT_DIR is as it was, but for a stage the message names); 2 wrong arguments; 3 built, every file
// in its place, but the stage, named with the system's reason, stays in OUT_DIR (it must not ship
// with the game: the next run into OUT_DIR removes it); 4 built, every file in its place, but OUT_DIR
// holds a folder named as a stage that this builder cannot tell for one of its own (named in a
// warning): it stays as it is, for the user to look into and remove.
//
// An interrupt (SIGINT, SIGTERM) ends the run at once, as a kill does: every stage is one of this
// builder's from its making to its removal, and the next run into OUT_DIR ends or removes what a run
// so ended left.

#include "ToolUsage.h"
#include "VaLog.h"
#include "files/InputFile.h"
#include "files/StagedFolder.h"
#include "gamejson/GameJson.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <istream>
#include <string>
#include <vector>

namespace {

// The most of a description that is read: far above what a game needs (a million common events
// take about 15 MB), and an endless input (a FIFO that never ends) stops here.
constexpr std::size_t MaxDescriptionBytes = std::size_t{1} << 30;

// The status of a build whose files are all in place but whose stage stays: neither 0, which a
// script would take for a clean folder to ship, nor 1, which says that OUT_DIR is as it was.
constexpr int BuiltWithStageLeft = 3;
// Likewise for a build beside a folder named as a stage that is not one of this builder's (perhaps
// one of an older builder's, or the user's): not 0 either, as it must not ship with the game, but no
// run removes it.
constexpr int BuiltBesideUnknownStage = 4;

} // namespace

int main(int argc, char** argv) {
    // A tool keeps no log: the library's "Log.txt" would go to the current folder, perhaps a game
    // folder whose player's log it would replace.
    VaVor::LogSetEnabled(0);
    constexpr char usage[] = "usage: zolk-gamebuild DESC OUT_DIR\n";
    if (ToolUsage::AsksForHelp(argc, argv)) return ToolUsage::Answer("zolk-gamebuild", usage);
    if (argc != 3) return ToolUsage::Refuse(usage);
    namespace fs = std::filesystem;
    const fs::path description = argv[1];
    // What a killed run left in the output folder is finished or undone before anything is built, also
    // when the description is then refused (the output never stays half old and half new), for the
    // files this build writes once its description is read and its paths are checked; for one refused
    // before, for any file but the player's own.
    std::vector<std::string> warnings;
    bool ended = false;
    const auto endKilledRuns = [&](const ToolFiles::SETTLED_FILES& settled) {
        ended = true;
        std::string failure;
        const bool done = ToolFiles::StagedFolder::EndKilledRuns(argv[2], &failure, &warnings, settled);
        for (const std::string& warning : warnings)
            std::fprintf(stderr, "zolk-gamebuild: warning: %s\n", warning.c_str());
        if (!done) std::fprintf(stderr, "zolk-gamebuild: %s: %s\n", argv[2], failure.c_str());
        return done;
    };
    const auto refuse = [&](const std::string& why) {
        if (!ended) endKilledRuns({.Told = false, .Files = {}, .Spared = GameJson::IsPlayersOwnFile});
        std::fprintf(stderr, "zolk-gamebuild: %s: %s\n", argv[1], why.c_str());
        return 1;
    };
    // A killed run's stage that stays (said): nothing is built.
    struct KilledRunStays {};
    std::string failure;
    ToolFiles::InputFile input;
    if (!input.Open(description, &failure)) return refuse("cannot read the description: " + failure);
    ToolFiles::LimitedInputBuffer buffer(input, MaxDescriptionBytes);
    try {
        std::istream in(&buffer);
        GameJson::Json json;
        try {
            json = GameJson::ParseDescription(in);
        } catch (const std::exception&) {
            // A description cut at the limit or by a failed read fails to parse: say why it was cut.
            if (buffer.TooLarge()) throw GameJson::Error(ToolFiles::LargerThan(MaxDescriptionBytes));
            if (!buffer.Failure().empty())
                throw GameJson::Error("cannot read the description: " + buffer.Failure());
            throw;
        }
        fs::path folder = description.parent_path().empty() ? fs::path(".") : description.parent_path();
        std::string stageStays;
        GameJson::BuildGameFolder(std::move(json), folder, argv[2], &stageStays,
                                  [&](const ToolFiles::SETTLED_FILES& settled) {
                                      if (!endKilledRuns(settled)) throw KilledRunStays{};
                                  });
        if (!stageStays.empty()) {
            std::fprintf(stderr, "zolk-gamebuild: %s: built, but %s\n", argv[2], stageStays.c_str());
            return BuiltWithStageLeft;
        }
        if (warnings.empty()) return 0;
        std::fprintf(stderr,
                     "zolk-gamebuild: %s: built, but it holds what the warnings above name, which must "
                     "not ship with the game\n",
                     argv[2]);
        return BuiltBesideUnknownStage;
    } catch (const KilledRunStays&) {
        return 1;
    } catch (const std::exception& error) {
        return refuse(error.what());
    }
}
