// The texel steppings noted for the next draw: which triangle of a draw takes which note, where
// triangles share corners, where a draw holds triangles without notes and where notes of a dropped
// batch are left over.
#include "platform/d3d/TexelSteppings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Win32::D3D::NotedSteppings;
using Win32::D3D::TexelStepping;
using Win32::D3D::TriangleCorners;

// Triangle k: corners that differ from those of every other k.
TriangleCorners Triangle(int k) {
    TriangleCorners c{};
    for (std::size_t i = 0; i < c.size(); ++i) c[i] = static_cast<float>(k * 100 + static_cast<int>(i));
    return c;
}
// Note n: a stepping told apart by its X0.
TexelStepping Stepping(int n) {
    TexelStepping s{};
    s.X0 = n;
    return s;
}

struct Case {
    const char* Name;
    std::vector<std::pair<int, int>> Notes; // triangle, note
    std::vector<int> Drawn;                 // the draw's triangles in order
    std::vector<int> Taken;                 // the note each takes, -1 for none
};

TEST(TexelSteppings, EachTriangleOfADrawTakesTheNoteMadeForIt) {
    const Case cases[] = {
        {"in order", {{1, 10}, {2, 20}, {3, 30}}, {1, 2, 3}, {10, 20, 30}},
        {"the same corners twice", {{1, 10}, {1, 11}, {2, 20}}, {1, 1, 2}, {10, 11, 20}},
        {"triangles without notes among them", {{1, 10}, {2, 20}}, {5, 1, 6, 2, 7}, {-1, 10, -1, 20, -1}},
        {"left over from a dropped batch", {{1, 90}, {2, 91}, {1, 10}, {2, 20}}, {1, 2}, {10, 20}},
        {"left over, drawn once more", {{1, 90}, {1, 10}}, {1, 4, 1}, {90, -1, 10}},
        {"more triangles than notes", {{1, 10}}, {1, 1}, {-1, 10}},
        {"drawn in another order", {{1, 10}, {2, 20}, {3, 30}}, {3, 1, 2}, {30, 10, 20}},
        {"the same corners out of order", {{1, 10}, {2, 20}, {1, 11}}, {1, 1, 2}, {10, 11, 20}},
        {"nothing noted", {}, {1, 2}, {-1, -1}},
    };
    for (const Case& c : cases) {
        NotedSteppings noted;
        for (const auto& [triangle, note] : c.Notes) noted.Note(Triangle(triangle), Stepping(note));
        std::vector<int> taken(c.Drawn.size(), -1);
        for (std::size_t t = c.Drawn.size(); t-- > 0;)
            if (const TexelStepping* s = noted.TakeLast(Triangle(c.Drawn[t]))) taken[t] = s->X0;
        EXPECT_EQ(taken, c.Taken) << c.Name;
        noted.Clear();
        EXPECT_TRUE(noted.Empty()) << c.Name;
        EXPECT_EQ(noted.TakeLast(Triangle(1)), nullptr) << c.Name;
    }
}

TEST(TexelSteppings, NotesBeyondTheMostAreLeftAside) {
    NotedSteppings noted;
    for (std::size_t i = 0; i < NotedSteppings::MostNoted + 10; ++i)
        noted.Note(Triangle(static_cast<int>(i)), Stepping(static_cast<int>(i)));
    EXPECT_EQ(noted.Notes().size(), NotedSteppings::MostNoted);
    EXPECT_EQ(noted.TakeLast(Triangle(static_cast<int>(NotedSteppings::MostNoted))), nullptr);
    ASSERT_NE(noted.TakeLast(Triangle(7)), nullptr);
}

} // namespace
