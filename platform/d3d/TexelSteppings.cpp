// The texel steppings noted for the next draw (TexelSteppings.h).
#include "platform/d3d/TexelSteppings.h"

#include <cstring>

namespace Win32::D3D {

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
    if (Notes_.size() >= MostNoted) return;
    const auto index = static_cast<std::uint32_t>(Notes_.size());
    Notes_.push_back(Noted{corners, stepping});
    const auto [at, made] = Latest_.try_emplace(corners, index);
    Earlier_.push_back(made ? None : at->second);
    at->second = index;
}

const TexelStepping* NotedSteppings::TakeLast(const TriangleCorners& corners) {
    if (Notes_.empty()) return nullptr;
    const auto at = Latest_.find(corners);
    if (at == Latest_.end() || at->second == None) return nullptr;
    const std::uint32_t index = at->second;
    at->second = Earlier_[index];
    return &Notes_[index].Stepping;
}

void NotedSteppings::Clear() {
    Notes_.clear();
    Earlier_.clear();
    Latest_.clear();
}

} // namespace Win32::D3D
