/*
 * Turns image files into graph handles, cuts them into equal cells and keeps the results in
 * parallel arrays of g_ImageGridRegistry, where one index selects a grid's name, counts and
 * handles. LoadImageGrid opens, reads, decodes and checks the counts before it registers anything,
 * so a failed load leaves the registry as it was. ReloadAllImageGrids walks the same arrays and
 * FreeAllImageGrids empties them, and both advance Generation. LoadSystemImage shares the reading
 * and cutting helpers but bypasses the registry and hands its handles to the caller.
 */
#include "world/ImageGrids.h"

#include "core/ErrorReports.h"
#include "core/RunValues.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"

#include "VaFile.h"
#include "VaGraphics.h"
#include "VaHandle.h"

#include <algorithm>
#include <cctype>

Game_ImageGridRegistry g_ImageGridRegistry;

// Index 0 is a valid grid, so callers must compare with -1 and not test for zero.
std::int32_t Game_ImageGridRegistry::Find(const std::string& name) const {
    const auto found = Indexes.find(name);
    return found == Indexes.end() ? -1 : found->second;
}

// The pointer aims into Graphs, so it must be fetched again after a LoadImageGrid that grows the
// vector or after FreeAllImageGrids.
const std::vector<std::int32_t>* Game_ImageGridRegistry::Grid(std::int32_t index) const {
    if (index < 0 || index >= static_cast<std::int32_t>(Graphs.size())) return nullptr;
    return &Graphs[static_cast<std::size_t>(index)];
}

// A registered grid can hold fewer entries than its counts suggest, for example after a reload
// that failed, so k is checked against the actual list and not against Columns and Rows.
std::int32_t Game_ImageGridRegistry::GraphAt(std::int32_t index, std::int32_t k) const {
    const std::vector<std::int32_t>* grid = Grid(index);
    if (grid == nullptr || k < 0 || k >= static_cast<std::int32_t>(grid->size())) return -1;
    return (*grid)[static_cast<std::size_t>(k)];
}

// The count includes the whole image: a fully cut grid of 8 columns and 16 rows has 129 entries.
std::int32_t Game_ImageGridRegistry::EntryCount(std::int32_t index) const {
    const std::vector<std::int32_t>* grid = Grid(index);
    return grid == nullptr ? 0 : static_cast<std::int32_t>(grid->size());
}

namespace {

// Images larger than this are taken as damaged rather than read into memory.
constexpr std::int64_t ImageFileLimit = std::int64_t{1} << 30;

// The whole file through the file layer (loose or from the data archive); false when it cannot
// be opened or read.
bool ReadWholeFile(const std::string& path, int file, std::vector<char>& bytes) {
    // The size is asked by path and the data is read by handle, so both arguments must stand for
    // the same file.
    const std::int64_t size = VaVor::GetFileSizeByPath(path.c_str());
    bool ok = false;
    // An empty file fails here and leaves bytes empty. The upper limit also keeps the size within
    // int for the cast below.
    if (size > 0 && size < ImageFileLimit) {
        bytes.resize(static_cast<std::size_t>(size));
        ok = VaVor::ReadFileHandle(bytes.data(), static_cast<int>(size), file) >= 0;
    }
    // The handle is given up on success and failure alike, so callers must not use or delete it
    // afterwards.
    VaVor::DeleteResHandle(file);
    return ok;
}

bool EndsWithMovieExtension(const std::string& name) {
    std::string upper = name;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // the bytes of non-ASCII names can be.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const char* extension : {".MP4", ".OGV", ".MPG", ".AVI"}) {
        const std::string e = extension;
        // The length test comes first, as the subtraction would wrap around for a name shorter
        // than the extension.
        if (upper.size() >= e.size() && upper.compare(upper.size() - e.size(), e.size(), e) == 0) return true;
    }
    return false;
}

// Appends the cells of an image of width × height cut into columns × rows, row by row.
void CutCells(std::vector<std::int32_t>& list, std::int32_t graph, std::int32_t columns, std::int32_t rows) {
    int width = 0, height = 0;
    VaVor::MeasureGraph(graph, &width, &height);
    // Origins are multiplied before they are divided, so rounding does not add up across the
    // image. A width of 200 in 3 columns gives cells 66 wide starting at 0, 66 and 133.
    for (std::int32_t y = 0; y < rows; ++y)
        for (std::int32_t x = 0; x < columns; ++x)
            list.push_back(VaVor::CutSubGraph(x * width / columns, y * height / rows, width / columns,
                                              height / rows, graph));
}

// Column and row counts that cut an image into cells of at least one pixel and not more cells
// than a grid may hold; false when the counts cannot make such a grid.
bool SaneCellCounts(std::int32_t columns, std::int32_t rows, int width, int height) {
    // Passing this test is the precondition of CutCells: it rules out a division by zero and cells
    // without pixels.
    if (columns < 1 || rows < 1 || columns > width || rows > height) return false;
    // The product is formed in 64 bits so that two large counts cannot overflow and slip under the
    // limit.
    return std::int64_t{columns} * rows <= ImageGridCellLimit;
}

// Entries of -1 are skipped. The list ends up empty but keeps its place in the registry, so the
// indexes of other grids stay valid.
void DiscardGrid(std::vector<std::int32_t>& graphs) {
    // The cells first: they are cut from the whole image.
    for (std::size_t i = graphs.size(); i-- > 0;)
        if (graphs[i] != -1) VaVor::DiscardGraph(graphs[i]);
    graphs.clear();
}

} // namespace

bool LoadImageGrid(int mode, const std::string& name, std::int32_t widthOrColumns,
                   std::int32_t heightOrRows) {
    Game_ImageGridRegistry& registry = g_ImageGridRegistry;
    // Only the name is compared: a second call with other cell sizes keeps the first cutting and
    // still returns true.
    if (name.empty() || registry.Find(name) != -1) return true;
    const std::string path = g_DataFolder + name;
    const int file = VaVor::OpenFileHandle(path.c_str(), 0);
    if (file <= 0) {
        ReportEngineError(
            0, TranslateUiText(u"■LoadGraphic error:以下のファイルが見つかりません"),
            WithUnreadableFileNote(
                FormatText(TranslateUiText(u"■エラー:「%s」が見つかりません\n"), name.c_str()), path),
            TranslateUiText(u"ファイル読み込みエラー　※このままプレイを続行すると強制終了の恐れがあります"));
        return false;
    }
    std::vector<char> bytes;
    int graph = -1;
    if (ReadWholeFile(path, file, bytes))
        graph =
            VaVor::MakeGraphFromMemoryImage(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 0, 0);
    // The handle is also -1 when the bytes could not be read, so this branch covers both reading
    // and decoding failures.
    if (graph == -1) {
        if (EndsWithMovieExtension(name))
            ReportEngineError(0, TranslateUiText(u"■LoadGraphic error:動画ファイルは読み込めません"), name,
                              "");
        else
            ReportEngineError(
                0, TranslateUiText(u"【アクセスエラー】ファイルにアクセスできませんでした。 "),
                TranslateUiText(
                    u"WindowsVistaの場合「管理者として実行」でゲームを起動することで問題が解消されます。"),
                name);
        return false;
    }
    int width = 0, height = 0;
    VaVor::MeasureGraph(graph, &width, &height);
    std::int32_t columns = widthOrColumns, rows = heightOrRows;
    // Cell sizes become counts: a 256 × 512 image with 32 × 32 cells gives 8 columns and 16 rows.
    // A size of zero or less becomes a count of 0, which SaneCellCounts refuses.
    if (mode == 1) {
        columns = widthOrColumns > 0 ? width / widthOrColumns : 0;
        rows = heightOrRows > 0 ? height / heightOrRows : 0;
    }
    // Cells of no pixel (an image smaller than one cell) or absurd counts give no grid: the image
    // is reported as unusable instead of being cut into empty or countless graphs.
    if (!SaneCellCounts(columns, rows, width, height)) {
        // Nothing has been registered yet, so no later call would release this graph.
        VaVor::DiscardGraph(graph);
        ReportEngineError(
            0,
            FormatText(TranslateUiText(u"【ERROR】 ファイル[ %s ]が正常に読み込めませんでした。"),
                       name.c_str()),
            "", "");
        return false;
    }
    // The size of Names before the push is the new grid's index. Names, Columns, Rows and Graphs
    // must each grow by one here, or the shared index falls out of step.
    registry.Indexes[name] = static_cast<std::int32_t>(registry.Names.size());
    registry.Names.push_back(name);
    registry.Columns.push_back(columns);
    registry.Rows.push_back(rows);
    std::vector<std::int32_t> list;
    list.reserve(static_cast<std::size_t>(columns) * rows + 1);
    // The whole image has to be entry 0: GraphAt counts cells from 1, and DiscardGrid releases it
    // last.
    list.push_back(graph);
    CutCells(list, graph, columns, rows);
    registry.Graphs.push_back(std::move(list));
    return true;
}

void ReloadAllImageGrids(int mode) {
    Game_ImageGridRegistry& registry = g_ImageGridRegistry;
    ++registry.Generation;
    for (std::size_t i = 0; i < registry.Names.size(); ++i) {
        const std::string& name = registry.Names[i];
        const std::string path = g_DataFolder + name;
        const int file = VaVor::OpenFileHandle(path.c_str(), 0);
        if (file <= 0) {
            ReportEngineError(0, TranslateUiText(u"ファイル読み込みエラー"),
                              WithUnreadableFileNote(name, path), "");
            return;
        }
        std::vector<char> bytes;
        // This test stands before DiscardGrid, so a file that opens but cannot be read keeps its
        // old graphs.
        if (!ReadWholeFile(path, file, bytes)) continue;
        std::vector<std::int32_t>& graphs = registry.Graphs[i];
        if (mode == 0) {
            // The list is empty when an earlier mode 1 reload could not decode the file; then
            // there is no handle to fill.
            if (!graphs.empty())
                VaVor::ReloadGraphFromMemoryImage(bytes.data(), static_cast<int>(bytes.size()), graphs[0],
                                                  nullptr, 0, 0, 0);
            continue;
        }
        DiscardGrid(graphs);
        const int graph =
            VaVor::MakeGraphFromMemoryImage(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 0, 0);
        // The grid stays registered with an empty list, and GraphAt answers -1 for it.
        if (graph == -1) continue;
        int width = 0, height = 0;
        VaVor::MeasureGraph(graph, &width, &height);
        graphs.push_back(graph);
        // The file may have changed since it was cut: the stored counts are kept when they still fit.
        if (SaneCellCounts(registry.Columns[i], registry.Rows[i], width, height))
            CutCells(graphs, graph, registry.Columns[i], registry.Rows[i]);
    }
}

void FreeAllImageGrids() {
    Game_ImageGridRegistry& registry = g_ImageGridRegistry;
    for (std::vector<std::int32_t>& graphs : registry.Graphs) DiscardGrid(graphs);
    // A new registry starts at Generation 0. Carrying the count over keeps a value remembered from
    // before the free from matching again.
    const std::uint32_t generation = registry.Generation + 1;
    registry = Game_ImageGridRegistry();
    registry.Generation = generation;
}

std::int32_t LoadSystemImage(std::vector<std::int32_t>* list, bool quiet, const std::string& name,
                             std::int32_t columns, std::int32_t rows) {
    if (name.empty()) return -1;
    const std::string path = g_DataFolder + name;
    const int file = VaVor::OpenFileHandle(path.c_str(), 0);
    if (file <= 0) {
        // Here quiet silences the message for a file that cannot be opened; an image that fails to
        // decode is reported regardless.
        if (!quiet)
            ReportEngineError(0, TranslateUiText(u"ファイル読み込みエラー"),
                              WithUnreadableFileNote(name, path), "");
        return -1;
    }
    int graph = -1;
    if (g_TestPlay) {
        // Read into memory first, as the editor may be writing the file.
        std::vector<char> bytes;
        if (ReadWholeFile(path, file, bytes))
            graph = VaVor::MakeGraphFromMemoryImage(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0,
                                                    0, 0);
    } else {
        // Outside test play the handle only proved that the file can be opened; the image is then
        // loaded by path.
        VaVor::DeleteResHandle(file);
        graph = VaVor::LoadImageFileToGraph(path.c_str(), 0);
    }
    if (graph == -1) {
        ReportEngineError(
            0,
            FormatText(TranslateUiText(u"【ERROR】 ファイル[ %s ]が正常に読み込めませんでした。"),
                       name.c_str()),
            "", "");
        return -1;
    }
    if (list != nullptr && (columns > 1 || rows > 1)) {
        int width = 0, height = 0;
        VaVor::MeasureGraph(graph, &width, &height);
        // When the counts do not fit, the list keeps its former contents and the whole image is
        // still returned.
        if (SaneCellCounts(columns, rows, width, height)) {
            list->clear();
            list->push_back(graph);
            CutCells(*list, graph, columns, rows);
        }
    }
    return graph;
}
