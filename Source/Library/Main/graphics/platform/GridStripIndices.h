// The 16-bit index lists that draw a grid of columns x rows vertices (row-major) as triangle
// strips, shared by the hardware back ends: each pair of rows is one strip, strips are joined by
// repeated indices into lists of at most GridStripMaxIndices, and each full list is handed to the
// caller's draw.
#pragma once

#include <cstdint>

namespace VaVor {

constexpr int GridStripMaxIndices = 1000;

// The grid can be drawn: at least 2 x 2 vertices, one pair of rows fits a list, and every vertex
// has a 16-bit index.
inline bool GridStripsFit(int columns, int rows) {
    return columns >= 2 && rows >= 2 && (columns + 1) * 2 <= GridStripMaxIndices && rows <= 65536 / columns;
}

// Calls draw(indices, count) for each list; the grid must fit (GridStripsFit).
template <class Draw> void ForEachGridStripBatch(int columns, int rows, Draw draw) {
    std::uint16_t indices[GridStripMaxIndices];
    int count = 0;
    for (int row = 0; row + 1 < rows; ++row) {
        const int first = row * columns;
        if (count + (columns + 1) * 2 > GridStripMaxIndices) {
            draw(static_cast<const std::uint16_t*>(indices), count);
            count = 0;
        } else if (count > 0) {
            indices[count++] = static_cast<std::uint16_t>(columns + first);
        }
        for (int c = 0; c < columns; ++c) {
            indices[count++] = static_cast<std::uint16_t>(first + c + columns);
            indices[count++] = static_cast<std::uint16_t>(first + c);
        }
        if (row + 2 < rows) {
            indices[count] = indices[count - 1];
            ++count;
        }
    }
    if (count > 0) draw(static_cast<const std::uint16_t*>(indices), count);
}

} // namespace VaVor
