/*
 * Joins two quarter images side by side into one graph and keeps the result, so that half a cell
 * takes one blit. Half finds an entry by slot, frame and shape; on first use it has ComposeHalf
 * build the graph, lets FullyTransparent reject an empty one, and stores either the graph or a
 * negative marker. Count_ follows the graphs held, so code that discards one must also adjust it.
 * A change of the registry's generation empties the store before the next lookup.
 */
#include "world/AutotileCells.h"

#include "world/ImageGrids.h"

#include "VaGraphics.h"
#include "VaSoftImage.h"

#include <cstring>

namespace {

// The markers are negative so that a test for 0 or more picks out the entries that own a graph.
constexpr std::int32_t NotMade = -2;
// Kept apart from NotMade so that a failed composition is not tried again at each draw.
constexpr std::int32_t Unusable = -1;

bool IsSoftFormat(VaVor::TexFormatId id) {
    return id == VaVor::TexFormatSoft16 || id == VaVor::TexFormatSoft16Alpha ||
           id == VaVor::TexFormatSoft32 || id == VaVor::TexFormatSoft32Alpha;
}

// The software store behind a graph, or null when the graph is not a software image.
const VaVor::MEMIMG_STORE* SoftStore(const VaVor::GRAPHREC* record) {
    if (record == nullptr || record->Image == nullptr || !IsSoftFormat(record->Image->FormatId))
        return nullptr;
    if (!VaVor::MemImgIsValid(&record->SoftView)) return nullptr;
    return record->SoftView.Store;
}

// Whether blits from either store take the same path and arithmetic.
bool SameDrawing(const VaVor::MEMIMG_STORE& a, const VaVor::MEMIMG_STORE& b) {
    return a.ColorType == b.ColorType && a.AlphaFlag == b.AlphaFlag && a.PaletteFlag == b.PaletteFlag &&
           a.UseTransparent == b.UseTransparent && a.TransparentColor == b.TransparentColor &&
           a.ColorFormat == b.ColorFormat;
}

// Whether a half leaves every pixel under it as it was: 32-bit units with alpha, drawn with
// transparency, all of alpha 0.
bool FullyTransparent(std::int32_t graph) {
    const VaVor::GRAPHREC* record = VaVor::LookupGraph(graph, 0);
    const VaVor::MEMIMG_STORE* store = SoftStore(record);
    // Any other format answers false, so the half is kept and drawn as usual.
    if (store == nullptr || store->ColorType != VaVor::MemImgColorX8R8G8B8 || !store->AlphaFlag ||
        store->PaletteFlag || !store->UseTransparent)
        return false;
    const VaVor::MEMIMG& view = record->SoftView;
    for (int y = 0; y < view.Height; ++y) {
        // Rows are stepped by the store's pitch, which need not equal the view's width in bytes.
        // Alpha is the fourth byte of each pixel, so pixel 2 is tested at byte 11.
        const std::uint8_t* row = view.Pixels + static_cast<std::ptrdiff_t>(y) * store->Pitch;
        for (int x = 0; x < view.Width; ++x)
            if (row[4 * x + 3] != 0) return false;
    }
    return true;
}

// A graph of 2 size × size holding the two quarters' pixels side by side, or -1.
std::int32_t ComposeHalf(const std::int32_t (&quarters)[2], std::int32_t size) {
    if (size <= 0) return -1;
    const VaVor::GRAPHREC* first = VaVor::LookupGraph(quarters[0], 0);
    const VaVor::MEMIMG_STORE* store = SoftStore(first);
    if (store == nullptr || store->PaletteFlag) return -1;
    // Both quarters must come from the same image, so the format checks made on the first hold for
    // the second too.
    for (const std::int32_t quarter : quarters) {
        const VaVor::GRAPHREC* record = VaVor::LookupGraph(quarter, 0);
        if (record == nullptr || record->Image != first->Image || record->Width != size ||
            record->Height != size)
            return -1;
    }
    const VaVor::TexFormatId format = first->Image->FormatId;
    const bool alpha = format == VaVor::TexFormatSoft16Alpha || format == VaVor::TexFormatSoft32Alpha;
    const bool wide = format == VaVor::TexFormatSoft32 || format == VaVor::TexFormatSoft32Alpha;
    VaVor::GRAPHSETUPOPTIONS settings;
    std::memset(&settings, 0, sizeof settings);
    VaVor::InitPlainGraphSetupOptions(&settings, wide ? 32 : 16, alpha ? 1 : 0, 0);
    const std::int32_t half = VaVor::CreateBlankGraph(&settings, 2 * size, size, 0, 0, 0, 0, 0);
    if (half < 0) return -1;
    const VaVor::GRAPHREC* made = VaVor::LookupGraph(half, 0);
    const VaVor::MEMIMG_STORE* madeStore = SoftStore(made);
    // The format was only requested, so the graph actually made is compared with the source before
    // any pixels are copied.
    bool ok = madeStore != nullptr && made->Image->FormatId == format && SameDrawing(*store, *madeStore);
    // The second quarter goes to x = size, for example 16 for quarters of 16 pixels. The first
    // failed copy ends the loop.
    for (int k = 0; k < 2 && ok; ++k)
        ok = VaVor::CopyGraphRectToGraph(quarters[k], 0, 0, 0, 0, size, size, k * size, 0, half) == 0;
    if (!ok) {
        VaVor::DiscardGraph(half);
        return -1;
    }
    return half;
}

} // namespace

bool Game_AutotileCells::DrawExactly() {
    // The device draws by its own sampling, and a blend graph is read by the source's own pixel
    // positions, which differ between a half and its right quarter.
    return !VaVor::IsHardwareRendering() && VaVor::GraphSys.Draw.BlendGraph <= 0;
}

Game_AutotileCells::~Game_AutotileCells() {
    Clear();
}

void Game_AutotileCells::Clear() {
    for (auto& frames : Halves_)
        for (auto& shapes : frames)
            for (const std::int32_t graph : shapes)
                if (graph >= 0) VaVor::DiscardGraph(graph);
    Halves_.clear();
    Count_ = 0;
}

std::int32_t Game_AutotileCells::Half(std::size_t slot, std::int32_t frame, std::int32_t frames, bool bottom,
                                      std::int32_t left, std::int32_t right,
                                      const std::int32_t (&quarters)[2], std::int32_t size) {
    // Checked before the arguments, so graphs made from earlier images are dropped even when this
    // call then answers -1.
    if (Generation_ != g_ImageGridRegistry.Generation) {
        Clear();
        Generation_ = g_ImageGridRegistry.Generation;
    }
    if (frame < 0 || frame >= frames || left < 0 || left > 4 || right < 0 || right > 4) return -1;
    // Top shapes take 0 to 24 and bottom shapes 25 to 49: a bottom half with digits 3 and 2 is 25
    // + 3 * 5 + 2 = 42.
    const std::size_t shape = (bottom ? 25u : 0u) + static_cast<std::size_t>(left * 5 + right);
    if (Halves_.size() <= slot) Halves_.resize(slot + 1);
    auto& byFrame = Halves_[slot];
    if (byFrame.size() != static_cast<std::size_t>(frames)) {
        // The strip's frame count changed: its halves were made from other images.
        for (auto& shapes : byFrame)
            for (const std::int32_t graph : shapes)
                if (graph >= 0) {
                    VaVor::DiscardGraph(graph);
                    --Count_;
                }
        byFrame.assign(static_cast<std::size_t>(frames), {});
    }
    auto& shapes = byFrame[static_cast<std::size_t>(frame)];
    // A frame gets its table only when it is first drawn.
    if (shapes.empty()) shapes.assign(ShapeCount, NotMade);
    std::int32_t& entry = shapes[shape];
    // Once filled, an entry is returned without looking at the quarters again. Within one
    // generation the caller must therefore pass the same quarters for the same slot, frame and
    // shape.
    if (entry == NotMade) {
        // The entry stays NotMade here, so it can still be composed after Clear has made room.
        if (Count_ >= HalfLimit) return -1;
        entry = ComposeHalf(quarters, size);
        if (entry >= 0 && FullyTransparent(entry)) {
            VaVor::DiscardGraph(entry);
            // No graph is held for this entry, so Count_ does not change.
            entry = Nothing;
        } else if (entry >= 0) {
            ++Count_;
        } else {
            entry = Unusable;
        }
    }
    return entry;
}
