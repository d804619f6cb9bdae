// The picture list: pictures sorted by number with a small search index, the range operations of
// the picture command, the lookups by number, the PictureWatch lines of test play, the frame
// update that removes erased pictures, the layer drawing and the reload after a graphics loss.

#include "presentation/Pictures.h"

#include "core/ErrorReports.h"
#include "data/DataErrorReport.h"
#include "data/DataPaths.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"
#include "world/MapState.h"
#include "world/MaskScreens.h"
#include "world/SystemState.h"

#include "VaGraphics.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

// Keeps the pictures in one array in ascending number order, so a position search, a range walk
// and a layer draw all rest on the same order. Show and copy commands insert entries at the
// position FindPictureIndex returns. Move, erase and effect commands touch only pictures that are
// already there. Erasing merely flags an entry, and UpdateAllPictures later drops it once its
// queue is empty, rebuilds the search index and then releases unused images. Image handles belong
// to a cache shared by the pictures, so a reload has to renew the cache first and the pictures
// after it.
Game_PictureList g_PictureList;

namespace {

// Stores map, map event, common event and line of the command now running, in that order. The
// callers use it for ShownBy and MovedBy.
void RecordLocation(std::array<std::int32_t, 4>& by) {
    by = {g_CurrentMap.MapNumber, g_ErrorLocation.MapEventId, g_ErrorLocation.CommonEventId,
          g_ErrorLocation.Line};
}

// Reports a range of 10,000 or more numbers (carried out all the same).
void WarnLargeRange(std::int32_t first, std::int32_t last) {
    // Compares the distance between the two numbers, not their count: 0 to 9999 passes silently, 0
    // to 10000 is reported. Widening to 64 bits first keeps the subtraction from overflowing for
    // numbers at opposite ends of the 32-bit range.
    if (std::llabs(static_cast<std::int64_t>(first) - last) < 10000) return;
    ReportDataError(
        1,
        TranslateUiText(u"[ピクチャ表示] 10000枚以上のピクチャを同時表示しようとしています！　クラッシュの危"
                        u"険性があります！"),
        FormatText("%d - %d", first, last), FormatDataEventLocation());
}

// Shows every number of first..last through show, creating the pictures that do not exist.
template <class Show> void ShowRange(std::int32_t first, std::int32_t last, Show show) {
    // The range is walked by position and number together. With pictures 3 and 7 in the list,
    // showing 3 to 5 finds 3 at position 0, meets 7 at position 1 and inserts 4 before it, then
    // inserts 5 the same way, giving 3, 4, 5, 7. A last below first puts end at or before p, so
    // nothing is shown.
    WarnLargeRange(first, last);
    Game_PictureList& list = g_PictureList;
    std::int64_t p = FindPictureIndex(first, list);
    const std::int64_t end = p + (static_cast<std::int64_t>(last) - first) + 1;
    for (std::int64_t number = first; p < end; ++p, ++number) {
        // The count is kept current while entries go in, but the thresholds stay as they were
        // until the rebuild after the loop.
        list.IndexCount = list.Count();
        const bool existing = p < list.Count() && list.Entries[static_cast<std::size_t>(p)].Number == number;
        if (!existing) {
            // Only a new entry can hit the limit, so pictures that already exist are still shown
            // on a full list.
            if (list.Count() >= PictureListLimit) {
                // More pictures than a save can hold: the rest of the range is not shown.
                ReportDataError(
                    1,
                    FormatText(TranslateUiText(
                                   u"ピクチャが多すぎます（%d枚まで）。ピクチャ %d ～ %d は表示されません。"),
                               PictureListLimit, static_cast<int>(number), last),
                    FormatDataEventLocation(), "");
                break;
            }
            list.Entries.insert(list.Entries.begin() + static_cast<std::ptrdiff_t>(p), Game_PictureEntry());
            list.Entries[static_cast<std::size_t>(p)].Number = static_cast<std::int32_t>(number);
        }
        // The reference holds only for this round, because the next insertion can move the whole
        // array.
        Game_PictureEntry& picture = list.Entries[static_cast<std::size_t>(p)];
        show(picture);
        // Written after show, and also when show only queued the operation because of a delay: the
        // location is that of the command, not of the later frame in which it runs.
        RecordLocation(picture.ShownBy);
    }
    // Needed even after an early break, since insertions have shifted the entries the thresholds
    // were taken from.
    RebuildPictureIndex(list);
}

// Runs op on every existing picture numbered first..last.
template <class Op> void ForEachInRange(std::int32_t first, std::int32_t last, Op op) {
    // Starts at the first entry not below the range and stops at the first one above it, so gaps
    // cost nothing and a reversed range runs op on no picture. Entries that share a number all get
    // op. The op may change a picture but must not insert or remove entries, as the walk holds a
    // position and a reference.
    Game_PictureList& list = g_PictureList;
    for (std::int32_t p = FindPictureIndex(first, list); p < list.Count(); ++p) {
        Game_PictureEntry& picture = list.Entries[static_cast<std::size_t>(p)];
        if (picture.Number > last) break;
        if (picture.Number < first) continue;
        op(picture);
    }
}

} // namespace

// ---- The list ----

Game_PictureList::Game_PictureList() {
    // False empties the list alone. The global list can thus be constructed without relying on the
    // global image cache having been constructed before it.
    FreeImageCache(false);
}

// Takes a position in the list, not a picture number, and gives null outside 0 to Count() - 1. The
// pointer is good only until entries are inserted or removed.
Game_PictureEntry* Game_PictureList::At(std::int32_t index) {
    if (index < 0 || index >= Count()) return nullptr;
    return &Entries[static_cast<std::size_t>(index)];
}

const Game_PictureEntry* Game_PictureList::At(std::int32_t index) const {
    if (index < 0 || index >= Count()) return nullptr;
    return &Entries[static_cast<std::size_t>(index)];
}

// Empties the list and its index in either case. With release set it also discards the graphs of
// the shared image cache, so no picture may go on using a cached handle afterwards.
void Game_PictureList::FreeImageCache(bool release) {
    Entries.clear();
    IndexCount = 0;
    Thresholds.fill(0);
    if (!release) return;
    PictureImageCache& cache = g_PictureImageCache;
    for (std::size_t i = 0; i < cache.Size(); ++i) {
        // The cells were cut out of the image, so they are discarded before it.
        for (std::int32_t cell : cache.Cells[i]) VaVor::DiscardGraph(cell);
        VaVor::DiscardGraph(cache.Images[i]);
    }
    cache.Clear();
    // Pending releases refer to the cache just emptied, so they are dropped along with it.
    g_PictureReleaseQueue.Check.clear();
    g_PictureReleaseQueue.Givers.clear();
}

// Returns the position of the first entry whose number is n or more, or Count() when there is
// none. It is therefore both the place of picture n and the place to insert it, and callers must
// check the bound and the number before taking it as a hit. Of several entries with the same
// number it gives the foremost.
std::int32_t FindPictureIndex(std::int32_t n, Game_PictureList& list) {
    std::int64_t position = 0;
    int i = 0;
    // Skips ahead by 32nds of the list. With 64 entries Thresholds[0] is the number at position 2,
    // so an n above it starts at 1 * 64 / 32 = 2 instead of 0. The loop ends at the first
    // threshold that is not below n, leaving a short scan.
    while (i < PictureThresholdCount && list.Thresholds[static_cast<std::size_t>(i)] < n) {
        ++i;
        position = static_cast<std::int64_t>(i) * list.IndexCount / 32;
    }
    // Thresholds of an older list may point past entries: the scan starts inside the list and
    // never after an entry that is not below n.
    position = std::clamp<std::int64_t>(position, 0, list.Count());
    while (position > 0 && list.Entries[static_cast<std::size_t>(position - 1)].Number >= n) --position;
    while (position < list.Count() && list.Entries[static_cast<std::size_t>(position)].Number < n) ++position;
    list.SearchResult = static_cast<std::int32_t>(position);
    return static_cast<std::int32_t>(position);
}

// Threshold i takes the number at position IndexCount * (i + 1) / 32. With 10 entries the first is
// position 0 and neighbouring thresholds often name the same entry, which is harmless. The list
// must be in ascending order here, or the thresholds would not ascend either.
void RebuildPictureIndex(Game_PictureList& list) {
    list.IndexCount = list.Count();
    // An empty list keeps its old thresholds. They do no harm, because with an IndexCount of 0
    // each computed position is 0.
    if (list.IndexCount <= 0) return;
    for (int i = 0; i < PictureThresholdCount; ++i)
        list.Thresholds[static_cast<std::size_t>(i)] =
            list.Entries[static_cast<std::size_t>(static_cast<std::int64_t>(list.IndexCount) * (i + 1) / 32)]
                .Number;
}

// ---- Range operations ----

void ShowPictureRange(std::int32_t first, std::int32_t last, const std::string& sourceName,
                      std::int32_t divisionsX, std::int32_t divisionsY, std::int32_t x, std::int32_t y,
                      std::int32_t pattern, std::int32_t opacity, std::int32_t blend, std::int32_t duration,
                      std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle, std::int32_t anchor,
                      std::int32_t colour, std::int32_t delay, bool relative, bool window) {
    // Each picture gets the same arguments, including the delay, so a delayed command is queued
    // separately in each picture of the range. The window flag only selects the kind handed to
    // ShowImage.
    ShowRange(first, last, [&](Game_PictureEntry& picture) {
        picture.ShowImage(divisionsX, divisionsY, x, y, pattern, opacity, blend, duration, zoomX, zoomY,
                          angle, anchor, colour, delay, relative, window ? PictureWindowKind : 0, sourceName);
    });
}

void ShowPictureCornersRange(std::int32_t first, std::int32_t last, const std::string& sourceName,
                             std::int32_t divisionsX, std::int32_t divisionsY,
                             const std::array<std::int32_t, 8>& corners, std::int32_t pattern,
                             std::int32_t opacity, std::int32_t blend, std::int32_t duration,
                             std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle, std::int32_t anchor,
                             std::int32_t colour, std::int32_t delay, bool relative) {
    ShowRange(first, last, [&](Game_PictureEntry& picture) {
        picture.ShowImageCorners(divisionsX, divisionsY, corners, pattern, opacity, blend, duration, zoomX,
                                 zoomY, angle, anchor, colour, delay, relative, 0, sourceName);
    });
}

void ShowStringPictureRange(std::int32_t first, std::int32_t last, const std::string& text, std::int32_t x,
                            std::int32_t y, std::int32_t pattern, std::int32_t opacity, std::int32_t blend,
                            std::int32_t duration, std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle,
                            std::int32_t anchor, std::int32_t colour, std::int32_t delay, bool relative) {
    ShowRange(first, last, [&](Game_PictureEntry& picture) {
        picture.ShowString(x, y, pattern, opacity, blend, duration, zoomX, zoomY, angle, anchor, colour,
                           delay, relative, text);
    });
}

void MovePictureRange(std::int32_t first, std::int32_t last, std::int32_t x, std::int32_t y,
                      std::int32_t pattern, std::int32_t opacity, std::int32_t blend, std::int32_t duration,
                      std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle, std::int32_t colour,
                      std::int32_t delay, bool relative) {
    ForEachInRange(first, last, [&](Game_PictureEntry& picture) {
        picture.Move(x, y, pattern, opacity, blend, duration, zoomX, zoomY, angle, colour, delay, relative);
        // Moves have a location of their own, so the place where the picture was last shown stays
        // known.
        RecordLocation(picture.MovedBy);
    });
}

void MovePictureCornersRange(std::int32_t first, std::int32_t last,
                             const std::array<std::int32_t, 8>& corners, std::int32_t pattern,
                             std::int32_t opacity, std::int32_t blend, std::int32_t duration,
                             std::int32_t zoomX, std::int32_t zoomY, std::int32_t angle, std::int32_t colour,
                             std::int32_t delay, bool relative) {
    ForEachInRange(first, last, [&](Game_PictureEntry& picture) {
        picture.MoveCorners(corners, pattern, opacity, blend, duration, zoomX, zoomY, angle, colour, delay,
                            relative);
        RecordLocation(picture.MovedBy);
    });
}

// Removes nothing from the list, even with 0 frames: the pictures are flagged, and the next frame
// update takes them out. That is why it can run inside the range walk.
void ErasePictureRange(std::int32_t first, std::int32_t last, std::int32_t frames, std::int32_t delay,
                       std::int32_t colour) {
    ForEachInRange(first, last,
                   [&](Game_PictureEntry& picture) { picture.EraseOverTime(frames, delay, colour); });
}

void ResetPictureDelayRange(std::int32_t first, std::int32_t last) {
    ForEachInRange(first, last, [](Game_PictureEntry& picture) {
        // Both lists run in parallel by index, so they are emptied together. Clearing them also
        // lets an already erased picture go at the next frame update, as nothing queued holds it
        // any longer.
        picture.QueuedNumbers.clear();
        picture.QueuedTexts.clear();
    });
}

void ApplyPictureEffectRange(std::int32_t first, std::int32_t last, std::int32_t kind, std::int32_t p1,
                             std::int32_t p2, std::int32_t p3, std::int32_t frames) {
    // These two kinds act on the list rather than on single pictures: p1 is the number of the
    // source, and 16 moves it where 15 copies it. They insert entries, so they cannot go through
    // ForEachInRange.
    if (kind == 15 || kind == 16) {
        CopyPictureToRange(first, last, p1, kind == 16);
        return;
    }
    // The picture records where the command that last showed it or applied an effect to it ran.
    ForEachInRange(first, last, [&](Game_PictureEntry& picture) {
        picture.ApplyEffect(kind, p1, p2, p3, frames);
        RecordLocation(picture.ShownBy);
    });
}

void CopyPictureToRange(std::int32_t first, std::int32_t last, std::int32_t source, bool eraseSource) {
    Game_PictureList& list = g_PictureList;
    // Nothing to copy without the source picture.
    if (list.Count() == 0) return;
    // The search can return Count() when all numbers are lower, so the position is held to the
    // last entry and the number check then decides.
    const std::int32_t at = std::min(FindPictureIndex(source, list), list.Count() - 1);
    if (list.Entries[static_cast<std::size_t>(at)].Number != source) return;
    // The source as it is now; a move erases it at once.
    const Game_PictureEntry original = list.Entries[static_cast<std::size_t>(at)];
    if (eraseSource) list.Entries[static_cast<std::size_t>(at)].EraseOverTime(0, 0, PictureKeepColour);
    // Each copy replaces (in front of it, erased) a picture of its number; the numbers ascend,
    // so the walk goes on from where the previous copy went in.
    const std::int64_t n = std::llabs(static_cast<std::int64_t>(last) - first) + 1;
    std::int32_t p = FindPictureIndex(first, list);
    for (std::int64_t k = 0; k < n; ++k) {
        const std::int64_t number = first + k;
        if (number > std::numeric_limits<std::int32_t>::max()) break;
        while (p < list.Count() && list.Entries[static_cast<std::size_t>(p)].Number < number) ++p;
        // The source itself may lie in the range. Copying 5 to 4 through 6 inserts 4, then erases
        // the old 5 and puts a copy in front of it, then adds 6. Lookups by number find the copy,
        // since they stop at the foremost entry.
        const bool existing = p < list.Count() && list.Entries[static_cast<std::size_t>(p)].Number == number;
        if (existing) {
            list.Entries[static_cast<std::size_t>(p)].EraseOverTime(0, 0, PictureKeepColour);
        } else if (list.Count() >= PictureListLimit) {
            ReportDataError(
                1,
                FormatText(TranslateUiText(
                               u"ピクチャが多すぎます（%d枚まで）。ピクチャ %d ～ %d は表示されません。"),
                           PictureListLimit, static_cast<int>(number),
                           static_cast<int>(std::min<std::int64_t>(
                               first + n - 1, std::numeric_limits<std::int32_t>::max()))),
                FormatDataEventLocation(), "");
            break;
        }
        // The search index is not rebuilt here. FindPictureIndex copes with that because it
        // corrects its starting point against the real entries, and the next frame update rebuilds
        // it.
        list.Entries.insert(list.Entries.begin() + p, original);
        Game_PictureEntry& copy = list.Entries[static_cast<std::size_t>(p++)];
        copy.Number = static_cast<std::int32_t>(number);
        // The copy shows the cached image: it is in use again even where the erased one let it go.
        MarkPictureImageUse(copy.SourceName, -1, copy.Number);
        if (copy.FilteredImage != -1) {
            // The copy filters its own copy of the unfiltered image; the source's filtered graphs
            // stay the source's.
            copy.Image = copy.UnfilteredImage;
            // The cells are taken over before the unfiltered list is cleared, and -1 marks that no
            // filtered copy exists yet. Keeping the old handles would tie the copy to graphs that
            // go away when the source removes its filters or, in a move, have already gone.
            copy.Cells = copy.UnfilteredCells;
            copy.UnfilteredCells.clear();
            copy.FilteredImage = copy.UnfilteredImage = -1;
            // Walks a copy of the filter list, so the loop stays valid even if applying a filter
            // changes the picture's own list. The order is kept, as each filter works on the
            // result so far.
            for (const std::vector<std::int32_t>& filter :
                 std::vector<std::vector<std::int32_t>>(copy.Filters))
                copy.ApplyImageFilter(filter);
        }
    }
}

// ---- Lookups ----

std::int32_t QueryPictureInfo(std::int32_t n, std::int32_t kind) {
    Game_PictureList& list = g_PictureList;
    const std::int32_t p = FindPictureIndex(n, list);
    if (p < list.Count() && list.Entries[static_cast<std::size_t>(p)].Number == n)
        return list.Entries[static_cast<std::size_t>(p)].QueryInfo(kind);
    // A number not in the list answers -1, except kind 9, which answers 0. An erased picture that
    // has not yet left the list is still queried like any other.
    return kind == 9 ? 0 : -1;
}

std::string GetPictureSourceText(std::int32_t n) {
    Game_PictureList& list = g_PictureList;
    const std::int32_t p = FindPictureIndex(n, list);
    if (p < list.Count() && list.Entries[static_cast<std::size_t>(p)].Number == n) {
        const Game_PictureEntry& picture = list.Entries[static_cast<std::size_t>(p)];
        // For a string picture this is the text before it is laid out, otherwise the image name.
        return picture.IsStringPicture ? picture.TextContext.sourceText : picture.SourceName;
    }
    return "<<NotFound>>";
}

// Only builds the line and leaves the output to the caller. The text is emptied first, so an
// unwatched picture yields an empty string instead of the previous line. Untranslated, picture 12
// with action 1 begins "# PictureWatch=> 12 <Move/D>". A translation of the pattern must keep %d
// before %s, matching the arguments.
void LogPictureWatch(const Game_PictureEntry& picture, std::string& text, std::int32_t action) {
    text.clear();
    if (g_DebugWindowOpen < 1 || g_PictureWatchList.empty() || g_PictureWatchList.count(picture.Number) == 0)
        return;
    std::string label;
    if (action == 0)
        label = TranslateUiText(u"New");
    else if (action == 1)
        label = TranslateUiText(u"Move");
    else if (action == 2)
        label = TranslateUiText(u"Delete");
    label += "/";
    label += TranslateUiText(u"D");
    text = FormatText(TranslateUiText(u"# PictureWatch=> %d <%s>"), picture.Number, label.c_str());
    text += "\r\n    " + DebugLocationSuffix();
}

// ---- Frame ----

void UpdateAllPictures() {
    // Erased pictures without queued operations leave the list; the rest close up in one pass.
    std::vector<Game_PictureEntry>& entries = g_PictureList.Entries;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The update runs before the test, so a picture whose erasure ends in this frame leaves in
        // this frame. One with queued operations stays even when erased, because a delayed show
        // may still bring it back.
        entries[i].UpdateFrame();
        if (entries[i].Erased && entries[i].QueuedNumbers.empty()) continue;
        // Moves survivors forward without changing their order, so the list stays sorted. If the
        // second of three goes, the third moves from slot 2 to slot 1 and the tail is cut after
        // the loop. The test avoids moving an entry onto itself.
        if (kept != i) entries[kept] = std::move(entries[i]);
        ++kept;
    }
    entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(kept), entries.end());
    RebuildPictureIndex(g_PictureList);
    // Comes last, once the queued shows and the erasures of this frame have settled which images
    // are in use.
    ReleaseUnusedPictureImages();
}

// The four layers split the whole 32-bit number range without gap or overlap, for example -100000
// is in layer -2 and -99999 in layer -1. Pictures are drawn in ascending order, so a higher number
// covers a lower one. An unknown layer draws nothing and leaves the mask setting alone.
void DrawPictureLayer(int layer) {
    std::int64_t first = 0, last = 0;
    switch (layer) {
    case -2:
        first = INT32_MIN, last = -100000;
        break;
    case -1:
        first = -99999, last = -1;
        break;
    case 0:
        first = 0, last = 99999;
        break;
    case 1:
        first = 100000, last = INT32_MAX;
        break;
    default:
        return;
    }
    Game_PictureList& list = g_PictureList;
    for (std::int32_t p = FindPictureIndex(static_cast<std::int32_t>(first), list); p < list.Count(); ++p) {
        Game_PictureEntry& picture = list.Entries[static_cast<std::size_t>(p)];
        if (picture.Number > last) break;
        picture.Draw(true);
    }
    SetMaskEnabled(-1);
}

// A plain reload refills the existing graphs, so handles held by pictures stay valid. A full one
// discards them and loads new ones, after which each picture has to fetch its image again. The
// cache loop must therefore finish before the pictures are handled.
void ReloadAllPictureImages(bool full) {
    PictureImageCache& cache = g_PictureImageCache;
    for (std::size_t i = 0; i < cache.Size(); ++i) {
        const std::string& name = cache.Names[i];
        // Screen captures are rebuilt by the system state, not read from files.
        if (!name.empty() && name[0] == '<') continue;
        const std::string path = g_DataPath + name;
        if (!full) {
            VaVor::ReloadGraphFromFile(path.c_str(), cache.Images[i], 0);
        } else {
            for (std::int32_t cell : cache.Cells[i]) VaVor::DiscardGraph(cell);
            VaVor::DiscardGraph(cache.Images[i]);
            cache.Images[i] = VaVor::LoadImageFileToGraph(path.c_str(), 0);
        }
        int width = 0, height = 0;
        VaVor::MeasureGraph(cache.Images[i], &width, &height);
        cache.ImageWidths[i] = width;
        cache.ImageHeights[i] = height;
        // Without a full reload the cells keep their handles and only the measured size is
        // refreshed.
        if (!full) continue;
        std::int32_t dx = cache.DivisionsX[i], dy = cache.DivisionsY[i];
        // Divisions that do not fit the image, or that give 10,000 cells or more, fall back to one
        // cell for the whole image. The stored divisions are left unchanged.
        if (dx < 1 || dy < 1 || dx > width || dy > height || static_cast<std::int64_t>(dx) * dy >= 10000)
            dx = dy = 1;
        cache.CellWidths[i] = width / dx;
        cache.CellHeights[i] = height / dy;
        cache.Cells[i].clear();
        // Cells are stored row by row. A 320 by 240 image divided 4 by 2 has cells of 80 by 120,
        // and cell 5 is the second in the second row.
        for (std::int32_t r = 0; r < dy; ++r)
            for (std::int32_t c = 0; c < dx; ++c)
                cache.Cells[i].push_back(VaVor::CutSubGraph(c * cache.CellWidths[i], r * cache.CellHeights[i],
                                                            cache.CellWidths[i], cache.CellHeights[i],
                                                            cache.Images[i]));
    }
    // Only marks the movie. Position, speed, volume and play state are set again by the picture's
    // next UpdateFrame.
    for (Game_PictureEntry& picture : g_PictureList.Entries)
        if (picture.MoviePosition >= 0) picture.MovieRestorePending = 1;
    g_SystemState.CaptureScreenForPicture(99);
    // The filtered copies are drawn anew from their images, now back, with their filters: a device
    // loss leaves them empty, and only a full reload makes them again.
    if (!full)
        for (Game_PictureEntry& picture : g_PictureList.Entries) picture.RestoreFilterCopy();
    if (full) {
        // The image comes back first and the filters after it, since they are drawn from it. Names
        // starting with '<' have no file to load, and screenshots have their own restore.
        for (Game_PictureEntry& picture : g_PictureList.Entries) {
            if (!picture.SourceName.empty() && picture.SourceName[0] != '<') {
                LoadPictureSourceAgain(picture);
            }
            if (picture.ScreenshotKind > 0) picture.RestoreScreenshotImage();
            if (!picture.Filters.empty()) {
                // The old filtered handle is forgotten first, so the filters start afresh from the
                // restored image.
                picture.FilteredImage = -1;
                for (const auto& filter : std::vector<std::vector<std::int32_t>>(picture.Filters))
                    picture.ApplyImageFilter(filter);
            }
        }
    }
    g_MaskScreens.ReplayAfterDeviceLoss();
}
