// The judgement of the places where writes land (Win32FileGuard.h): one chain for each thread, the
// innermost judging; and the rule of the player's own writes, standing for a thread.
#include "platform/win32/Win32FileGuard.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>

namespace Win32 {

namespace {

thread_local LandingJudgement* CurrentJudgement = nullptr;
thread_local bool OwnWritesStanding = false;
thread_local std::uint64_t RefusedLandings = 0;

} // namespace

std::string PathOfOpenFolder(int folder) {
    const std::string link = "/proc/self/fd/" + std::to_string(folder);
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink(link.c_str(), path.data(), path.size());
        if (length <= 0 || !path.starts_with('/')) return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

LandingJudgement::LandingJudgement(Judge judge) : judge_(std::move(judge)), outer_(CurrentJudgement) {
    CurrentJudgement = this;
}

LandingJudgement::~LandingJudgement() {
    CurrentJudgement = outer_;
}

int JudgeLanding(int folder, const std::string& name, LandingKind kind) {
    LandingJudgement* judgement = CurrentJudgement;
    if (judgement == nullptr) return 0;
    const std::string held = PathOfOpenFolder(folder);
    if (held.empty()) return EACCES;
    // What the judge writes itself is not judged.
    CurrentJudgement = nullptr;
    const int answer = judgement->judge_(held == "/" ? "/" + name : held + "/" + name, kind);
    CurrentJudgement = judgement;
    if (answer != 0) ++RefusedLandings;
    return answer;
}

std::uint64_t LandingsRefused() {
    return RefusedLandings;
}

OwnWrites::OwnWrites() : outer_(OwnWritesStanding) {
    OwnWritesStanding = true;
}

OwnWrites::~OwnWrites() {
    OwnWritesStanding = outer_;
}

bool OwnWritesStand() {
    return OwnWritesStanding;
}

} // namespace Win32
