#pragma once

// The files of one tool run made together: each is written as a new file into a fresh folder
// inside the output folder (the stage), and only when every one was written are they moved into
// their places, one rename each; a move that fails puts back every one made before it. So a run
// that fails leaves the output folder as it was: what it held stays, what the run would have
// replaced too, and nothing of the run is left (a run that is killed leaves its stage, a folder
// named as a temporary of ours, Win32::IsTemporaryName).

#include "files/NewFile.h"

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace ToolFiles {

class StagedFolder {
public:
    StagedFolder() = default;
    StagedFolder(const StagedFolder&) = delete;
    StagedFolder& operator=(const StagedFolder&) = delete;
    // Removes the stage, and the folders Begin made when nothing was moved into them.
    ~StagedFolder();

    // Makes the output folder (and the folders above it) when missing, and the stage inside it.
    bool Begin(const std::filesystem::path& outFolder, std::string* failure);

    // Writes the file at relative (below the output folder, "/" between folders) into the stage;
    // a second write of one name replaces the first.
    bool Write(const std::string& relative, const ContentWriter& write, std::string* failure);

    // Moves every file written into its place, making the folders it needs: what stands under a
    // file's name is replaced (a folder there is refused). On a failure the output folder is put
    // back as it was and *failure says which file and why.
    bool Commit(std::string* failure);

private:
    struct MOVE {
        std::filesystem::path Target;
        std::filesystem::path Staged;
        std::filesystem::path SetAside; // what stood under the name, empty when nothing did
    };

    bool MakeFolders(const std::filesystem::path& folder, std::string* failure);
    void Undo(const std::vector<MOVE>& moves);
    void RemoveMadeFolders();

    std::filesystem::path out_, stage_;
    std::vector<std::string> files_; // in the order first written
    std::set<std::string> named_;
    std::vector<std::filesystem::path> madeFolders_; // in the order made
    bool committed_ = false;
};

} // namespace ToolFiles
