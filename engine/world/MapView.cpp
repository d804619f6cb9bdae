// Stand-ins of the map view until the map drawing exists: nothing is drawn or loaded.

#include "world/MapView.h"

#include "data/DataPaths.h"
#include "data/TextEncoding.h"
#include "frame/ErrorReporter.h"
#include "frame/PlayerStartup.h"
#include "translation/MessageTranslation.h"

#include "VaFile.h"
#include "VaGraphics.h"
#include "VaHandle.h"

Game_PanoramaLayer* g_PanoramaLayer = nullptr;
Game_FogLayer* g_FogLayer = nullptr;
Game_ImageGridRegistry g_ImageGridRegistry;

Game_CharacterSprite::Game_CharacterSprite(Game_Character* character) : Character(character) {}

void Game_CharacterSprite::Draw() {}

void Game_CharacterSprite::LoadChip() {}

void Game_TilemapRenderer::BuildTilePriorities() {}

void Game_TilemapRenderer::DrawLayer(int, int) {}

void Game_TilemapRenderer::LoadTilesetImages() {}

void Game_PanoramaLayer::Draw() {}

void Game_PanoramaLayer::Scroll() {}

void Game_PanoramaLayer::SetupFromDatabase(std::int32_t) {}

void Game_FogLayer::Draw() {}

void Game_FogLayer::Scroll() {}

void Game_FogLayer::SetupFromDatabase(std::int32_t) {}

void FreeAllImageGrids() {}

void ReloadAllImageGrids(int) {}

// Returns the handle of the whole image, or -1 when the name is empty, the file does not open or
// no graph comes of it. quiet silences only the report for a file that does not open; a file that
// opens but gives no graph is reported either way. On a -1 return the list keeps its old contents.
std::int32_t LoadSystemImage(std::vector<std::int32_t>* list, bool quiet, const std::string& name,
                             std::int32_t columns, std::int32_t rows) {
    if (name.empty()) return -1;
    const std::string path = g_DataFolder + name;
    const int file = VaVor::OpenFileHandle(path.c_str(), 0);
    if (file <= 0) {
        if (!quiet) ReportEngineError(0, TranslateUiText(u"ファイル読み込みエラー"), name, "");
        return -1;
    }
    int graph = -1;
    if (g_TestPlay) {
        // Read into memory first, as the editor may be writing the file.
        const std::int64_t size = VaVor::GetFileSizeByPath(path.c_str());
        // The limit of 1 GiB keeps the size within the int casts below. An empty or larger file
        // leaves graph at -1 and so ends in the report further down.
        if (size > 0 && size < (std::int64_t{1} << 30)) {
            std::vector<char> bytes(static_cast<std::size_t>(size));
            if (VaVor::ReadFileHandle(bytes.data(), static_cast<int>(size), file) >= 0)
                graph =
                    VaVor::MakeGraphFromMemoryImage(bytes.data(), static_cast<int>(size), nullptr, 0, 0, 0);
        }
        VaVor::DeleteResHandle(file);
    } else {
        // Outside test play the opened file only proves that the path exists; the image is then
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
    // A grid puts the whole image at index 0 and the cells after it row by row, so cell (x, y) is
    // at 1 + y * columns + x. A 1 by 1 request leaves the list untouched.
    if (list != nullptr && (columns > 1 || rows > 1) && columns > 0 && rows > 0) {
        list->clear();
        list->push_back(graph);
        int width = 0, height = 0;
        VaVor::MeasureGraph(graph, &width, &height);
        // Integer division drops a remainder: 100 pixels in 3 columns give cells 33 wide at 0, 33
        // and 66, and the last pixel column belongs to no cell.
        for (std::int32_t y = 0; y < rows; ++y)
            for (std::int32_t x = 0; x < columns; ++x)
                list->push_back(VaVor::CutSubGraph(x * width / columns, y * height / rows, width / columns,
                                                   height / rows, graph));
    }
    return graph;
}
