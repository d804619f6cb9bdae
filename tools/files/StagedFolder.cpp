#include "files/StagedFolder.h"

#include "platform/win32/Win32FileGuard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ToolFiles {

namespace fs = std::filesystem;

StagedFolder::~StagedFolder() {
    std::error_code error;
    if (!stage_.empty()) fs::remove_all(stage_, error);
    if (!committed_) RemoveMadeFolders();
}

bool StagedFolder::MakeFolders(const fs::path& folder, std::string* failure) {
    // The folders missing above it, the highest first, to be removed again after a failure.
    std::vector<fs::path> missing;
    std::error_code error;
    for (fs::path step = folder; !step.empty() && !fs::exists(fs::symlink_status(step, error));
         step = step.parent_path()) {
        missing.insert(missing.begin(), step);
        if (step == step.parent_path()) break;
    }
    fs::create_directories(folder, error);
    madeFolders_.insert(madeFolders_.end(), missing.begin(), missing.end());
    std::error_code statusError;
    if (fs::is_directory(folder, statusError)) return true;
    *failure = fs::exists(fs::symlink_status(folder, statusError))
                   ? "a file stands in the place of its folder"
               : error ? error.message()
                       : std::strerror(ENOTDIR);
    return false;
}

void StagedFolder::RemoveMadeFolders() {
    // Only an empty folder is removed: one that something else filled in the meantime stays.
    for (auto folder = madeFolders_.rbegin(); folder != madeFolders_.rend(); ++folder)
        ::rmdir(folder->c_str());
    madeFolders_.clear();
}

bool StagedFolder::Begin(const fs::path& outFolder, std::string* failure) {
    out_ = outFolder;
    if (!MakeFolders(out_, failure)) return false;
    const fs::path stage = out_ / Win32::NewTemporaryName();
    if (::mkdir(stage.c_str(), 0700) != 0) {
        *failure = std::strerror(errno);
        return false;
    }
    stage_ = stage;
    std::error_code error;
    fs::create_directory(stage_ / "new", error);
    if (!error) fs::create_directory(stage_ / "old", error);
    if (error) {
        *failure = error.message();
        return false;
    }
    return true;
}

bool StagedFolder::Write(const std::string& relative, const ContentWriter& write, std::string* failure) {
    const fs::path staged = stage_ / "new" / relative;
    std::error_code error;
    fs::create_directories(staged.parent_path(), error);
    if (error) {
        *failure = error.message();
        return false;
    }
    if (!WriteNewFile(staged, write, failure)) return false;
    if (named_.insert(relative).second) files_.push_back(relative);
    return true;
}

void StagedFolder::Undo(const std::vector<MOVE>& moves) {
    for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        ::rename(move->Target.c_str(), move->Staged.c_str());
        if (!move->SetAside.empty()) ::rename(move->SetAside.c_str(), move->Target.c_str());
    }
}

bool StagedFolder::Commit(std::string* failure) {
    std::vector<MOVE> moves;
    for (std::size_t i = 0; i < files_.size(); ++i) {
        MOVE move{out_ / files_[i], stage_ / "new" / files_[i], {}};
        std::string reason;
        bool moved = MakeFolders(move.Target.parent_path(), &reason);
        struct stat info {};
        if (moved && ::lstat(move.Target.c_str(), &info) == 0) {
            // What stands under the name is set aside in the stage until every file is in place.
            if (S_ISDIR(info.st_mode)) {
                reason = FolderInPlace;
                moved = false;
            } else {
                move.SetAside = stage_ / "old" / std::to_string(i);
                moved = ::rename(move.Target.c_str(), move.SetAside.c_str()) == 0;
                if (!moved) reason = std::strerror(errno);
            }
        }
        if (moved && ::rename(move.Staged.c_str(), move.Target.c_str()) != 0) {
            reason = std::strerror(errno);
            if (!move.SetAside.empty()) ::rename(move.SetAside.c_str(), move.Target.c_str());
            moved = false;
        }
        if (!moved) {
            Undo(moves);
            *failure = files_[i] + ": " + reason;
            return false;
        }
        moves.push_back(std::move(move));
    }
    committed_ = true;
    madeFolders_.clear();
    return true;
}

} // namespace ToolFiles
