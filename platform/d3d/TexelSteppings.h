// The texel steppings noted for the triangles of the next draw (TexelStepping, D3DExecutor.h).
//
// A back end notes each triangle's stepping right after it appends the triangle to its vertex batch,
// and draws a batch before it appends anything that does not fit in it: the steppings noted since
// the last draw are those of the next draw's triangles. The next draw takes them and drops the rest,
// so that what is noted for a batch that is never drawn (dropped on a lost device, a failed map)
// lives only until then and memory never grows with the frames.
//
// A triangle is known by its corners. Where several noted triangles have the same corners (the same
// picture drawn twice in one place, or a batch dropped before a draw of the same place), the draw's
// last triangle with those corners takes the last of them, the one before it the one before that, and
// so on: the newest notes go with the draw's triangles, stale ones left over from before a drop with
// none.
#pragma once

#include "platform/d3d/D3DExecutor.h"

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace Win32::D3D {

class NotedSteppings {
public:
    struct Noted {
        TriangleCorners Corners;
        TexelStepping Stepping;
    };
    // A batch holds at most a few thousand triangles; beyond this, notes are left aside (their
    // triangles take interpolated coordinates).
    static constexpr std::size_t MostNoted = 1 << 14;

    void Note(const TriangleCorners& corners, const TexelStepping& stepping);
    // The draw's triangles visited from its last to its first: the stepping of each, or null.
    const TexelStepping* TakeLast(const TriangleCorners& corners);
    void Clear();
    bool Empty() const { return Notes_.empty(); }
    // The notes in the order noted.
    const std::vector<Noted>& Notes() const { return Notes_; }

private:
    struct CornersHash {
        std::size_t operator()(const TriangleCorners& c) const;
    };
    // Equal as the bits the vertices carry (a float compare would take -0 for 0).
    struct CornersEqual {
        bool operator()(const TriangleCorners& a, const TriangleCorners& b) const;
    };
    static constexpr std::uint32_t None = 0xFFFFFFFFu;
    // Made at the first triangle of a draw that is not the newest note not yet taken (a triangle
    // drawn without a stepping, stale notes): per note the one before it with the same corners, and
    // the latest note of each corners.
    void MakeIndex();
    std::vector<Noted> Notes_;
    std::vector<std::uint8_t> Taken_;
    std::size_t Untaken_ = 0; // the notes from here on are all taken: the draw's triangles and the
                              // notes go backwards together while they agree
    bool Indexed_ = false;
    std::vector<std::uint32_t> Earlier_;
    std::unordered_map<TriangleCorners, std::uint32_t, CornersHash, CornersEqual> Latest_;
};

} // namespace Win32::D3D
