// Loading images into graphs: files and memory images written by libpng,
// divided loads with their fit check and mirrored numbering, reloads, the
// restore walk from recorded sources, and the copy of rectangles into graphs.
#include "LogTestSupport.h"
#include "VaGraphicsTestSupport.h"

#include "tests/TestSupport/FileContents.h"

#include <fstream>
#include <iterator>

namespace VaGraphicsTest {
namespace {

// Gives each cell of the sheet its own colour: column 1, row 1 is 90, 130, 90. The channels hold
// only up to column 4 and row 2; beyond that a value passes 255 and spills into the bits above.
std::uint32_t CellColour(int column, int row) {
    return static_cast<std::uint32_t>(40 + column * 50) << 16 |
           static_cast<std::uint32_t>(30 + row * 100) << 8 | 90;
}

class LoadTest : public GraphicsTest {
protected:
    // A 32 x 16 picture of 4 x 2 cells of 8 x 8, each one colour with a white top-left pixel.
    static Picture Sheet() {
        Picture p;
        p.Width = 32;
        p.Height = 16;
        p.Pixels.resize(32 * 16);
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 32; ++x)
                p.Pixels[y * 32 + x] = (x % 8 == 0 && y % 8 == 0) ? 0xFFFFFFu : CellColour(x / 8, y / 8);
        return p;
    }
    std::string WriteSheet(const std::string& name) {
        // An absolute path, so the tests can hand the same name to the loader, the file reader and
        // the reload.
        const std::string path = (std::filesystem::current_path() / name).string();
        EXPECT_TRUE(WritePng(path, Sheet()));
        return path;
    }
    // The graph's pixels drawn on a target of its size.
    static Picture Drawn(int graph) {
        int w = 0, h = 0;
        MeasureGraph(graph, &w, &h);
        const int target = MakeTarget(w, h);
        PaintGraph(0, 0, graph, 0);
        Picture p = ReadGraph(target);
        // The target was still selected, so deleting it moves drawing to the front screen. A test
        // that goes on drawing or copying after this call must select its own target again.
        DiscardGraph(target);
        return p;
    }
};

TEST_F(LoadTest, FileAndMemoryImagesLoadWithTheirPixels) {
    const std::string path = WriteSheet("sheet.png");
    const int fromFile = LoadImageFileToGraph(path.c_str(), 0);
    ASSERT_GE(fromFile, 0);
    const std::string bytes = TestSupport::ReadText(path);
    const int fromMemory =
        MakeGraphFromMemoryImage(bytes.data(), static_cast<int>(bytes.size()), nullptr, 0, 1, 0);
    ASSERT_GE(fromMemory, 0);
    // Both loads are compared with the generated picture and not just with each other, so an error
    // they share would show too.
    const Picture sheet = Sheet();
    EXPECT_EQ(Drawn(fromFile).Pixels, sheet.Pixels);
    EXPECT_EQ(Drawn(fromMemory).Pixels, sheet.Pixels);
    // The source is recorded with the absolute file name.
    const GRAPHSOURCE* source = LookupGraph(fromFile, 0)->Source;
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source->FileName, nullptr);
    EXPECT_TRUE(source->FileName[0] == u'/' || source->FileName[0] == u'\\');
}

TEST_F(LoadTest, MissingFileIsReportedAndLeavesNoHandle) {
    VaVorTest::ScopedLogDirectory log;
    const int before = CountGraphHandles();
    EXPECT_EQ(LoadImageFileToGraph("no_such_picture.png", 0), -1);
    EXPECT_EQ(CountGraphHandles(), before);
    // The message is searched in two parts, which leaves the text between them free to change.
    EXPECT_NE(log.ReadLog().find("画像ファイル"), std::string::npos);
    EXPECT_NE(log.ReadLog().find("no_such_picture.png がありません"), std::string::npos) << log.ReadLog();
}

TEST_F(LoadTest, DividedLoadCutsCellsRowByRow) {
    const std::string path = WriteSheet("cells.png");
    int cells[8];
    ASSERT_EQ(LoadDivGraphFromFile(path.c_str(), 8, 4, 2, 8, 8, cells), 0);
    // Lines the eight cells up in one 64 x 8 strip, so a single picture shows both their order and
    // their contents.
    const int target = MakeTarget(64, 8);
    for (int i = 0; i < 8; ++i) {
        int w = 0, h = 0;
        MeasureGraph(cells[i], &w, &h);
        EXPECT_EQ(w, 8);
        EXPECT_EQ(h, 8);
        PaintGraph(i * 8, 0, cells[i], 0);
    }
    ExpectMatchesGolden(ReadGraph(target), "divided_load_cells");
    const Picture row = ReadGraph(target);
    // (3, 3) avoids the white corner pixel of each cell. Numbering runs along a row first: cell 5
    // is column 5 % 4 = 1, row 5 / 4 = 1.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(row.At(i * 8 + 3, 3), CellColour(i % 4, i / 4)) << i;
    // The cells share one source record; the base graph is gone.
    EXPECT_EQ(LookupGraph(cells[0], 0)->Source, LookupGraph(cells[7], 0)->Source);
    EXPECT_EQ(LookupGraph(cells[0], 0)->Source->RefCount, 8);
}

TEST_F(LoadTest, MirroredDividedLoadNumbersCellsFromTheRight) {
    const std::string bytes = TestSupport::ReadText(WriteSheet("mirror.png"));
    int cells[4];
    // The 4 x 1 grid covers only the upper 8 of the sheet's 16 rows. Cells may cover less than the
    // image, but not more.
    ASSERT_EQ(MakeDivGraphFromMemoryImage(bytes.data(), static_cast<int>(bytes.size()), 4, 4, 1, 8, 8, cells,
                                          1, 1, nullptr, 0),
              0);
    // Cell 0 is the original's first cell, mirrored: its white pixel is now top-right.
    const Picture first = Drawn(cells[0]);
    EXPECT_EQ(first.At(7, 0), 0xFFFFFFu);
    EXPECT_EQ(first.At(0, 0), CellColour(0, 0));
    // Mirroring puts the original's last column at the left, and numbering from the right makes it
    // cell 3, so each number keeps its original column.
    EXPECT_EQ(Drawn(cells[3]).At(3, 3), CellColour(3, 0));
}

TEST_F(LoadTest, DividedLoadWhoseCellsDoNotFitFailsWithItsMessage) {
    VaVorTest::ScopedLogDirectory log;
    const std::string path = WriteSheet("small.png");
    const int before = CountGraphHandles();
    // Left unset on purpose of the check below: a failed load has to write -1 into all twelve
    // entries, so that no caller takes a leftover value for a handle.
    int cells[12];
    // Three rows of 8 need 24 lines and the sheet has 16, so the load fails although the width
    // fits.
    EXPECT_EQ(LoadDivGraphFromFile(path.c_str(), 12, 4, 3, 8, 8, cells), -1);
    EXPECT_EQ(CountGraphHandles(), before);
    for (int handle : cells) EXPECT_EQ(handle, -1);
    EXPECT_NE(log.ReadLog().find("分割後の総サイズが分割元の画像よりも大きい指定になってしまっています。 in "
                                 "CreateDivGraphFromGraphImage"),
              std::string::npos)
        << log.ReadLog();
    // More cells than across x down, and absurd sizes, are refused too.
    EXPECT_EQ(LoadDivGraphFromFile(path.c_str(), 9, 4, 2, 8, 8, cells), -1);
    EXPECT_EQ(LoadDivGraphFromFile(path.c_str(), 0, 4, 2, 8, 8, cells), -1);
    EXPECT_EQ(LoadDivGraphFromFile(path.c_str(), 2, 2, 1, -8, 8, cells), -1);
    EXPECT_EQ(CountGraphHandles(), before);
}

TEST_F(LoadTest, ReloadOfAnotherSizeFailsAndKeepsThePicture) {
    const std::string path = WriteSheet("reload.png");
    const int graph = LoadImageFileToGraph(path.c_str(), 0);
    ASSERT_GE(graph, 0);
    const Picture before = Drawn(graph);
    Picture other;
    other.Width = 16;
    other.Height = 16;
    other.Pixels.assign(256, 0x123456);
    const std::string otherPath = (std::filesystem::current_path() / "other.png").string();
    ASSERT_TRUE(WritePng(otherPath, other));
    // The new picture is 16 x 16 and the graph 32 x 16. The size has to be checked before any
    // pixel is written, or the old picture would be damaged by a reload that reports failure.
    EXPECT_EQ(ReloadGraphFromFile(otherPath.c_str(), graph, 0), -1);
    EXPECT_EQ(Drawn(graph).Pixels, before.Pixels);
    EXPECT_EQ(ReloadGraphFromFile(path.c_str(), graph, 1), 0); // mirrored reload
    // Mirroring moves column x to 31 - x, so the white pixel of column 0 ends at 31. Unmirrored,
    // this place would hold the colour of cell (3, 0).
    EXPECT_EQ(Drawn(graph).At(31, 0), 0xFFFFFFu - 0u);
}

TEST_F(LoadTest, BaseImageLoadLeavesTheCallersImageUnmirroredAndEmptyUploadsAnswerZero) {
    BASEIMAGE image;
    ASSERT_EQ(AllocXrgb8BaseImage(4, 1, &image), 0);
    const std::uint32_t row[4] = {1, 2, 3, 4};
    // One copy is enough because the image has a single row, so the distance between rows does not
    // matter.
    std::memcpy(image.Pixels, row, sizeof row);
    const int graph = LoadGraphFromBaseImage(&image, nullptr, 1, 1);
    ASSERT_GE(graph, 0);
    // The graph starts with 4, the row's last pixel, yet the caller's pixels read as before: the
    // mirroring must not remain in the image passed in.
    EXPECT_EQ(std::memcmp(image.Pixels, row, sizeof row), 0);
    EXPECT_EQ(Drawn(graph).At(0, 0), 4u);
    // Left equals right, so there is nothing to upload, and that counts as success.
    // CopyGraphRectToGraph, in contrast, answers -1 for an empty rectangle.
    const RECT empty{2, 0, 2, 1};
    EXPECT_EQ(UploadImageToGraph(&empty, 0, 0, graph, &image, nullptr, 0, 0, 0, 0), 0);
    // The image still belongs to the caller after the load and the upload, so it is freed here.
    FreeBaseImage(&image);
}

TEST_F(LoadTest, RestoreWalkReloadsEveryGraphFromItsSourceAtItsPlacement) {
    const std::string path = WriteSheet("restore.png");
    const int whole = LoadImageFileToGraph(path.c_str(), 0);
    const int cut = CutSubGraph(8, 8, 8, 8, whole);
    const int blank = CreateRenderTargetGraph(8, 8, 0);
    ASSERT_GE(cut, 0);
    // Spoil the pixels of the shared image, then restore.
    FillGraph(whole, 0, 0, 0, 0);
    FillGraph(blank, 9, 9, 9, 0);
    // The cut shares the image of the whole graph, so filling the whole has blanked it too. This
    // shows that the colour found after the restore really came from the reload.
    EXPECT_EQ(Drawn(cut).At(3, 3), 0u);
    ReloadAllGraphsFromSources();
    EXPECT_EQ(Drawn(whole).Pixels, Sheet().Pixels);
    // The cut starts at (8, 8), which is cell (1, 1) of the sheet. The colour of another cell here
    // would mean that the restore lost the placement.
    EXPECT_EQ(Drawn(cut).At(3, 3), CellColour(1, 1));
    // A graph without a source keeps what it holds.
    EXPECT_EQ(Drawn(blank).At(0, 0), 0x090909u);
}

TEST_F(LoadTest, CopiesIntoGraphsCheckTheirRectangles) {
    const int target = MakeTarget(16, 16);
    PaintBox(4, 4, 12, 12, PackScreenColor(200, 100, 50), 1);
    const int dest = CreateRenderTargetGraph(8, 8, 0);
    EXPECT_EQ(CopyDrawTargetToGraph(4, 4, 12, 12, dest), 0);
    // 200, 100, 50 is C8, 64, 32 in hexadecimal.
    EXPECT_EQ(Drawn(dest).At(0, 0), 0xC86432u);
    // 13 - 4 = 9 columns for a graph of 8. Drawn has moved drawing to the front screen by now, but
    // the refusal depends only on the size.
    EXPECT_EQ(CopyDrawTargetToGraph(4, 4, 13, 12, dest), -1); // one wider than the graph
    // Negative destinations and empty or outside rectangles are refused.
    EXPECT_EQ(CopyGraphRectToGraph(target, 0, 0, 0, 0, 4, 4, -1, 0, dest), -1);
    EXPECT_EQ(CopyGraphRectToGraph(target, 0, 0, 0, 0, 4, 4, 0, -1, dest), -1);
    // These three fail for different reasons: left equals right, the right edge 17 lies beyond the
    // source's 16, and 6 + 4 = 10 passes the destination's 8.
    EXPECT_EQ(CopyGraphRectToGraph(target, 0, 0, 4, 0, 4, 4, 0, 0, dest), -1);
    EXPECT_EQ(CopyGraphRectToGraph(target, 0, 0, 10, 10, 17, 12, 0, 0, dest), -1);
    EXPECT_EQ(CopyGraphRectToGraph(target, 0, 0, 0, 0, 4, 4, 6, 6, dest), -1);
    // The limit case: 4 + 4 = 8 ends exactly at the destination's edge and is accepted.
    EXPECT_EQ(CopyGraphRectToGraph(target, 0, 0, 8, 8, 12, 12, 4, 4, dest), 0);
}

TEST_F(LoadTest, ScreenToGraphCopyOfTheBackScreen) {
    SelectDrawTarget(DrawTargetBackScreen);
    WipeDrawTarget(nullptr);
    const int sprite = MakePatternGraph(24, 16, false, [](int x, int y) { return CellColour(x / 8, y / 8); });
    PaintGraph(100, 50, sprite, 0);
    PaintLine(100, 50, 124, 66, PackScreenColor(255, 255, 255));
    const int copy = CreateRenderTargetGraph(32, 24, 0);
    // The rectangle leaves a margin of 4 pixels on each side of the 24 x 16 sprite drawn at (100,
    // 50), so a copy shifted by a pixel or cut short shows in the picture.
    EXPECT_EQ(CopyDrawTargetToGraph(96, 46, 128, 70, copy), 0);
    ExpectMatchesGolden(Drawn(copy), "screen_to_graph_copy");
}

TEST_F(LoadTest, AsynchronousLoadsCompleteOnFirstUse) {
    const std::string path = WriteSheet("async.png");
    SetUseAsyncLoad(1);
    const int graph = LoadImageFileToGraph(path.c_str(), 0);
    const int missing = LoadImageFileToGraph("no_such_async_picture.png", 0);
    int cells[8];
    const int divided = LoadDivGraphFromFile(path.c_str(), 8, 4, 2, 8, 8, cells);
    const int blank = CreateEmptyGraph(10, 6, 0);
    // Switched off before the first ASSERT, which would leave the test at once and hand the
    // asynchronous mode on to later tests.
    SetUseAsyncLoad(0);
    ASSERT_GE(graph, 0);
    ASSERT_GE(missing, 0); // the handle comes at once; the failure shows at its first use
    ASSERT_EQ(divided, 0);
    EXPECT_EQ(Drawn(graph).Pixels, Sheet().Pixels);
    // Checking the handle waits for the load to finish. The load has failed, so a handle that was
    // issued as good is no longer valid.
    EXPECT_EQ(IsGraphHandleValid(missing), 0);
    EXPECT_EQ(Drawn(cells[5]).At(3, 3), CellColour(1, 1));
    int w = 0, h = 0;
    // A blank graph made in asynchronous mode has no file to read, but its size must still be
    // right at first use.
    EXPECT_EQ(MeasureGraph(blank, &w, &h), 0);
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 6);
}

TEST_F(LoadTest, CachedUtilityGraphsAreMadeOnceAndDroppedOnRebuild) {
    const int white = GetPlainWhiteGraph();
    ASSERT_GT(white, 0);
    // The second call returns the cached handle and does not make another graph.
    EXPECT_EQ(GetPlainWhiteGraph(), white);
    int w = 0, h = 0;
    MeasureGraph(white, &w, &h);
    EXPECT_EQ(w, 8);
    EXPECT_EQ(h, 8);
    const int noise = GetSsaoNoiseGraph();
    EXPECT_GT(noise, 0);
    DropRebuildGraphs();
    EXPECT_EQ(IsGraphHandleValid(white), 0);
    // The cache entry must be cleared along with the graph; otherwise the next call would hand out
    // the deleted handle.
    EXPECT_EQ(GraphSys.PlainWhiteGraph, -1);
    const int again = GetPlainWhiteGraph();
    EXPECT_GT(again, 0);
    // The new graph gets a different handle value, so a copy of the old one kept somewhere does
    // not silently refer to it.
    EXPECT_NE(again, white);
}

} // namespace
} // namespace VaGraphicsTest
