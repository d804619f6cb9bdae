// The texel steppings noted for the next draw (TexelSteppings.h).
#include "platform/d3d/TexelSteppings.h"

#include <cstring>

namespace Win32::D3D {

// Pairs a draw's triangles with the steppings noted for them, newest first. Notes are appended
// with a flag that says whether they are taken, and lookups walk back from the end, so while
// triangles and notes agree each lookup compares a single note. The first disagreement builds a
// hash index over the notes, which then serves until a new note or a clear drops it. The hash and
// the equality both work on the bits of the floats, since corners that compare equal must also
// hash equal.
std::size_t NotedSteppings::CornersHash::operator()(const TriangleCorners& c) const {
    std::uint64_t h = 1469598103934665603ull;
    for (const float f : c) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        h = (h ^ bits) * 1099511628211ull;
    }
    return static_cast<std::size_t>(h);
}

bool NotedSteppings::CornersEqual::operator()(const TriangleCorners& a, const TriangleCorners& b) const {
    return std::memcmp(a.data(), b.data(), sizeof(float) * a.size()) == 0;
}

void NotedSteppings::Note(const TriangleCorners& corners, const TexelStepping& stepping) {
    // A full list leaves the new note out and keeps the old ones; the triangle then finds no
    // stepping of its own. The limit also keeps every index far below None.
    if (Notes_.size() >= MostNoted) return;
    Notes_.push_back(Noted{corners, stepping});
    Taken_.push_back(0);
    // The new note is untaken, so the bound returns to the end even if earlier lookups had moved
    // it down.
    Untaken_ = Notes_.size();
    // The index knows nothing of the new note, so the next lookup that needs it must rebuild it.
    Indexed_ = false;
}

void NotedSteppings::MakeIndex() {
    Latest_.clear();
    // None ends a chain: a note that keeps it has no earlier note with the same corners.
    Earlier_.assign(Notes_.size(), None);
    for (std::uint32_t i = 0; i < Notes_.size(); ++i) {
        // try_emplace leaves an existing entry alone, so at->second still holds the previous note
        // with these corners until it is overwritten below. With equal corners in notes 0, 2 and
        // 5, Earlier_[2] becomes 0, Earlier_[5] becomes 2 and Latest_ ends at 5.
        const auto [at, made] = Latest_.try_emplace(Notes_[i].Corners, i);
        if (!made) Earlier_[i] = at->second;
        at->second = i;
    }
    Indexed_ = true;
}

const TexelStepping* NotedSteppings::TakeLast(const TriangleCorners& corners) {
    const CornersEqual equal;
    while (Untaken_ > 0 && Taken_[Untaken_ - 1] != 0) --Untaken_;
    // Reached when nothing was noted or every note is taken.
    if (Untaken_ == 0) return nullptr;
    std::size_t index = Untaken_ - 1;
    if (!equal(Notes_[index].Corners, corners)) {
        // The newest note with these corners that is not yet taken.
        if (!Indexed_) MakeIndex();
        const auto at = Latest_.find(corners);
        if (at == Latest_.end()) return nullptr;
        // The index is not updated when a note is taken, so the chain is walked past the taken
        // ones, whichever path took them.
        std::uint32_t i = at->second;
        while (i != None && Taken_[i] != 0) i = Earlier_[i];
        if (i == None) return nullptr;
        index = i;
    }
    // Untaken_ stays where it is; the loop at the start of the next call moves it past this note
    // and past those taken out of order.
    Taken_[index] = 1;
    // The pointer leads into Notes_, so it holds only until the next Note, which may move the
    // storage, or Clear.
    return &Notes_[index].Stepping;
}

void NotedSteppings::Clear() {
    Notes_.clear();
    Taken_.clear();
    Untaken_ = 0;
    Indexed_ = false;
    Earlier_.clear();
    Latest_.clear();
}

} // namespace Win32::D3D
