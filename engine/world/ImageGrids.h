#pragma once

// Image grids: an image file loaded once and cut into columns × rows equal cells, registered under
// its file name so that every later user of the same file finds the same graphs. Character chips,
// tilesets, autotiles, panoramas and fogs are kept this way; after a device loss or a screen-mode
// change the registered grids are reloaded from their files. System images (window skins, icon
// sheets) are loaded by a sister operation that keeps its graphs in a list of the caller.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class Game_ImageGridRegistry {
public:
    // File name -> grid index (the order of registration).
    std::map<std::string, std::int32_t> Indexes;
    // Names in registration order (the title bar's debug overlay lists them).
    std::vector<std::string> Names;
    // Per grid: entry 0 the whole image, then the cells row by row.
    std::vector<std::vector<std::int32_t>> Graphs;
    std::vector<std::int32_t> Columns;
    std::vector<std::int32_t> Rows;
    // Counts the reloads and frees of the registry, so that what was made from its graphs (the
    // composed autotile cells) knows when to be made again.
    std::uint32_t Generation = 0;

    // The grid index of a registered name, -1 when it is not registered.
    std::int32_t Find(const std::string& name) const;
    // The graphs of grid index, or null for an index that is not registered.
    const std::vector<std::int32_t>* Grid(std::int32_t index) const;
    // Graph entry k of a grid (0 the whole image, k the k-th cell), -1 when there is none.
    std::int32_t GraphAt(std::int32_t index, std::int32_t k) const;
    // Number of graph entries of a grid (0 for an index that is not registered).
    std::int32_t EntryCount(std::int32_t index) const;
};
extern Game_ImageGridRegistry g_ImageGridRegistry;

// Cells a grid may have at most; an image cut finer is refused as damaged.
inline constexpr std::int32_t ImageGridCellLimit = 65536;

// Loads the image file (below the data folder) as a grid unless the name is empty or already
// registered. mode 1: the two sizes are the cell width and height in pixels; mode 0: the column and
// row counts. False when the file is missing or no image (reported).
bool LoadImageGrid(int mode, const std::string& name, std::int32_t widthOrColumns, std::int32_t heightOrRows);
// Reloads every registered grid from its file: mode 0 into the existing whole-image graphs (cell
// handles kept), mode 1 by discarding and cutting again. A missing file is reported and ends the
// reload.
void ReloadAllImageGrids(int mode);
// Deletes every graph of every grid and empties the registry.
void FreeAllImageGrids();

// A system image (window skins, cursors): its whole image's graph handle, -1 for an empty name or
// an image that cannot be loaded (reported unless quiet). With a list and more than one column or
// row, the list receives the whole image and then the cells row by row.
std::int32_t LoadSystemImage(std::vector<std::int32_t>* list, bool quiet, const std::string& name,
                             std::int32_t columns, std::int32_t rows);
