// Graph handles: cut-out graphs sharing one image, deletion, the keep flags of
// DeleteAllGraphs, the dump line, and the texture pieces of hardware images.
#include "LogTestSupport.h"
#include "VaGraphicsTestSupport.h"

namespace VaGraphicsTest {
namespace {

class HandleTest : public GraphicsTest {
protected:
    // Each pixel stores its own position, x in the second byte and y in the lowest, so one pixel
    // read back tells which source pixel was drawn.
    static int Square(int size) {
        return MakePatternGraph(size, size, false,
                                [](int x, int y) { return static_cast<std::uint32_t>(x << 8 | y); });
    }
};

TEST_F(HandleTest, CutSubGraphChecksItsCornerAndCutsItsSize) {
    const int source = Square(20);
    // A cut that runs past the edge is trimmed: from x 15 a width of 10 leaves 20 - 15 = 5. A
    // corner at 20 is already outside and is refused, as is a negative one.
    struct Case {
        int X, Y, W, H;
        int ExpectWidth, ExpectHeight; // -1: refused
    } cases[] = {
        {0, 0, 20, 20, 20, 20}, {5, 6, 10, 4, 10, 4},  {15, 0, 10, 5, 5, 5},  {0, 18, 3, 9, 3, 2},
        {20, 0, 1, 1, -1, -1},  {0, 20, 1, 1, -1, -1}, {-1, 0, 4, 4, -1, -1},
    };
    for (const Case& c : cases) {
        const int cut = CutSubGraph(c.X, c.Y, c.W, c.H, source);
        if (c.ExpectWidth < 0) {
            EXPECT_EQ(cut, -1) << c.X << "," << c.Y;
            continue;
        }
        ASSERT_GE(cut, 0);
        int w = 0, h = 0;
        EXPECT_EQ(MeasureGraph(cut, &w, &h), 0);
        EXPECT_EQ(w, c.ExpectWidth);
        EXPECT_EQ(h, c.ExpectHeight);
    }
}

TEST_F(HandleTest, CutOfACutAddsOffsetsAndOutlivesItsSource) {
    const int source = Square(20);
    const int first = CutSubGraph(4, 3, 12, 12, source);
    const int second = CutSubGraph(2, 5, 4, 4, first);
    ASSERT_GE(second, 0);
    GRAPHREC* record = LookupGraph(second, 0);
    // Offsets count from the shared image and not from the parent cut: 4 + 2 = 6 across and 3 + 5
    // = 8 down.
    EXPECT_EQ(record->OffsetX, 6);
    EXPECT_EQ(record->OffsetY, 8);
    EXPECT_EQ(record->SourceX, 6);
    EXPECT_EQ(record->SourceY, 8);
    GRAPHTEX* shared = record->Image;
    // The source and both cuts hold one reference each. Deleting two of them leaves the image
    // alive with a count of 1, so reading it through this pointer stays valid until the last cut
    // goes.
    EXPECT_EQ(shared->RefCount, 3);
    EXPECT_EQ(DiscardGraph(source), 0);
    EXPECT_EQ(DiscardGraph(first), 0);
    EXPECT_EQ(IsGraphHandleValid(second), 1);
    EXPECT_EQ(shared->RefCount, 1);
    const int target = MakeTarget(4, 4);
    EXPECT_EQ(PaintGraph(0, 0, second, 0), 0);
    // Pixel (1, 2) of the cut lies at (6 + 1, 8 + 2) = (7, 10) in the source, which the pattern
    // encodes as 7 << 8 | 10.
    EXPECT_EQ(ReadGraph(target).At(1, 2), static_cast<std::uint32_t>(7 << 8 | 10));
    EXPECT_EQ(DiscardGraph(second), 0);
    EXPECT_EQ(IsGraphHandleValid(second), 0);
    EXPECT_EQ(DiscardGraph(second), -1);
}

TEST_F(HandleTest, DeletingTheDrawTargetSelectsTheFrontScreen) {
    const int target = MakeTarget(8, 8);
    // MakeTarget also selects the graph it makes, so the deletion below hits the current draw
    // target.
    EXPECT_EQ(ReadDrawTarget(), target);
    DiscardGraph(target);
    EXPECT_EQ(ReadDrawTarget(), DrawTargetFrontScreen);
    RECT area;
    // The draw area has to follow the change of target; left at 8 x 8 it would clip drawing on the
    // 640 x 480 screen.
    ReadDrawArea(&area);
    EXPECT_EQ(area.right, 640);
    EXPECT_EQ(area.bottom, 480);
}

TEST_F(HandleTest, DeleteAllGraphsKeepsGraphsMadeUndeletableUntilTermination) {
    const int plain = Square(4);
    // The flag takes effect when a graph is made, so only the graph created between these two
    // calls is kept.
    SetNewGraphDeletable(0);
    const int kept = Square(4);
    SetNewGraphDeletable(1);
    // Starts at a value that neither step writes, so the 0 from registering and the 1 from the
    // deletion can be told apart. The variable must outlive the graph, since the deletion writes
    // to it.
    std::int32_t notice = -7;
    EXPECT_EQ(SetGraphNoticeVariable(plain, &notice), 0);
    EXPECT_EQ(notice, 0);
    DeleteAllGraphs();
    EXPECT_EQ(IsGraphHandleValid(plain), 0);
    EXPECT_EQ(notice, 1);
    EXPECT_EQ(IsGraphHandleValid(kept), 1);
    // Termination overrides the keep flag. It is a global switch, so it goes back to 0 right after
    // the call.
    GraphSys.Terminating = 1;
    DeleteAllGraphs();
    GraphSys.Terminating = 0;
    EXPECT_EQ(IsGraphHandleValid(kept), 0);
}

TEST_F(HandleTest, DumpLineNamesTheFileOrNone) {
    // Has to exist before the dump, so that the line lands in the log read below.
    VaVorTest::ScopedLogDirectory log;
    const int graph = Square(6);
    DumpGraphRecord(GetResRecord(graph));
    char line[128];
    std::snprintf(line, sizeof line, "Handle:0x%08x Size:6x6 UsePos:0,0 File:None", graph);
    EXPECT_NE(log.ReadLog().find(line), std::string::npos) << log.ReadLog();
}

TEST_F(HandleTest, AbsurdSizesAreRefusedWithoutAHandleLeft) {
    const int before = CountGraphHandles();
    // The products of the first and last pairs do not fit in 32 bits: 0x7FFFFFFF x 2, for one,
    // wraps to -2. A size check done in plain int could let them through.
    for (const auto& [w, h] :
         {std::pair{100000, 100000}, std::pair{0, 10}, std::pair{10, -1}, std::pair{0x7FFFFFFF, 2}})
        EXPECT_EQ(CreateEmptyGraph(w, h, 0), -1) << w << "x" << h;
    EXPECT_EQ(CountGraphHandles(), before);
}

TEST_F(HandleTest, InvalidStaleAndWrongKindHandlesAreRefused) {
    const int graph = Square(4);
    DiscardGraph(graph);
    const int softImage = MakeSoftImage(4, 4);
    // In order: a negative value, zero, a deleted graph, a live handle of another kind, and the
    // value after the deleted handle.
    for (int handle : {-1, 0, graph, softImage, graph + 1}) {
        EXPECT_EQ(IsGraphHandleValid(handle), 0) << handle;
        EXPECT_EQ(MeasureGraph(handle, nullptr, nullptr), -1) << handle;
        EXPECT_EQ(SetGraphDropOnRebuild(handle, 1), -1) << handle;
        EXPECT_EQ(FillGraph(handle, 1, 2, 3, 4), -1) << handle;
        EXPECT_EQ(CutSubGraph(0, 0, 1, 1, handle), -1) << handle;
        EXPECT_EQ(SelectDrawTarget(handle), -1) << handle;
    }
    DiscardSoftImage(softImage);
}

// The division of hardware images into texture pieces, with the device facts set by hand.
class HardwarePieceTest : public HandleTest {
protected:
    void SetUp() override {
        // The base set-up runs first, so the saved copy holds the values it leaves behind.
        HandleTest::SetUp();
        saved_ = GraphSys;
        GraphSys.HardwareReady = 1;
    }
    void TearDown() override {
        // The graphs go while HardwareReady is still 1, as it was when they were made; the device
        // facts are restored only afterwards.
        DeleteAllGraphs();
        GraphSys.HardwareReady = saved_.HardwareReady;
        GraphSys.MaxTextureSize = saved_.MaxTextureSize;
        GraphSys.PowerOfTwoOnly = saved_.PowerOfTwoOnly;
        HandleTest::TearDown();
    }
    // A copy of the whole state, of which TearDown writes back three fields. A test that changes
    // another field has to restore it itself.
    GRAPHSYS saved_;
};

TEST_F(HardwarePieceTest, PowerOfTwoDeviceGivesOnePieceWithItsUsedSize) {
    GraphSys.MaxTextureSize = 2048;
    GraphSys.PowerOfTwoOnly = 1;
    const int graph = CreateEmptyGraph(300, 200, 0);
    ASSERT_GE(graph, 0);
    const GRAPHTEX* image = LookupGraph(graph, 0)->Image;
    ASSERT_EQ(image->PieceCount, 1);
    // Each side rounds up to a power of two by itself, 300 to 512 and 200 to 256. The used size
    // keeps the picture's own extent, while MeasureGraphTexture reports the rounded one.
    EXPECT_EQ(image->Pieces[0].TextureWidth, 512);
    EXPECT_EQ(image->Pieces[0].TextureHeight, 256);
    EXPECT_EQ(image->Pieces[0].UsedWidth, 300);
    EXPECT_EQ(image->Pieces[0].UsedHeight, 200);
    int w = 0, h = 0;
    EXPECT_EQ(MeasureGraphTexture(graph, &w, &h), 0);
    EXPECT_EQ(w, 512);
    EXPECT_EQ(h, 256);
}

TEST_F(HardwarePieceTest, ACutAcrossPiecesGetsOneDrawPiecePerPieceItTouches) {
    GraphSys.MaxTextureSize = 256;
    GraphSys.PowerOfTwoOnly = 0;
    const int graph = CreateEmptyGraph(1000, 100, 0);
    ASSERT_GE(graph, 0);
    const GRAPHTEX* image = LookupGraph(graph, 0)->Image;
    ASSERT_EQ(image->PieceCount, 4);
    // The fourth piece starts at 3 x 256 = 768, and 1000 - 768 = 232 of its columns are used.
    EXPECT_EQ(image->Pieces[3].X, 768);
    EXPECT_EQ(image->Pieces[3].UsedWidth, 232);
    EXPECT_EQ(LookupGraph(graph, 0)->DrawPieceCount, 4);
    const int cut = CutSubGraph(250, 10, 300, 20, graph);
    ASSERT_GE(cut, 0);
    GRAPHREC* record = LookupGraph(cut, 0);
    ASSERT_EQ(record->DrawPieceCount, 3);
    const GRAPHDRAWPIECE* pieces = GraphDrawPieces(record);
    // The cut covers columns 250 to 549: 6 up to the border at 256, then a full 256, then 38 from
    // 512 on. DestX counts from the cut's left edge, so the pieces start at 0, 6 and 262.
    EXPECT_EQ(pieces[0].SourceX, 250);
    EXPECT_EQ(pieces[0].Width, 6);
    EXPECT_EQ(pieces[1].DestX, 6);
    EXPECT_EQ(pieces[1].Width, 256);
    EXPECT_EQ(pieces[2].DestX, 262);
    EXPECT_EQ(pieces[2].Width, 38);
    // The middle piece uses the full width of its 256 texture, so its right edge is at U = 1.
    EXPECT_FLOAT_EQ(pieces[1].Vertex[3].U, 1.0f);
}

TEST_F(HardwarePieceTest, RenderTargetLargerThanTheMaximumIsRefused) {
    GraphSys.MaxTextureSize = 256;
    // A render target is not divided into pieces as a plain graph is, so one side above the
    // maximum refuses it. Exactly 256 is still accepted.
    EXPECT_EQ(CreateRenderTargetGraph(300, 100, 0), -1);
    EXPECT_GE(CreateRenderTargetGraph(256, 100, 0), 0);
}

} // namespace
} // namespace VaGraphicsTest
