// Picture sources: image and movie files loaded into graphs and cut into cells, kept in one cache
// that all pictures showing the same (name, divisions) share; the release of images no picture
// uses any more, and the refresh of the pictures showing a file that changed on disk.

#include "presentation/Pictures.h"

#include "core/RunValues.h"
#include "data/DataErrorReport.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"
#include "data/TextEncoding.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"

#include "VaFile.h"
#include "VaGraphics.h"
#include "VaHandle.h"

#include <algorithm>
#include <cctype>
#include <cmath>

PictureImageCache g_PictureImageCache;
PictureImageReleaseQueue g_PictureReleaseQueue;

namespace {

// The cast to unsigned char comes first because toupper is undefined for negative values, which
// the bytes of non-ASCII names give where char is signed.
std::string UpperCased(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The length is tested first: without it the subtraction would wrap for a text shorter than the
// suffix and substr would throw.
bool EndsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void ReportLoadError(const std::string& line2) {
    ReportDataError(1, TranslateUiText(u"【ピクチャ表示】ファイル読み込みエラー"), line2,
                    FormatDataEventLocation());
}

// Divisions that cannot divide the image: reported, and the image is used as one cell. A product
// of 10,000 or more cells (only a damaged save brings one here) counts as too large too.
bool DivisionsFit(std::int32_t dx, std::int32_t dy, std::int32_t width, std::int32_t height) {
    // The product is taken in 64 bits because two large divisions can overflow 32. On a 1000 x
    // 1000 image 99 x 101 = 9,999 cells pass and 100 x 100 = 10,000 do not. An image of width or
    // height 0 fits no division, since dx and dy must be at least 1.
    if (dx >= 1 && dy >= 1 && dx <= width && dy <= height && static_cast<std::int64_t>(dx) * dy < 10000)
        return true;
    ReportDataError(
        1,
        FormatText(
            TranslateUiText(u"分割数が画像サイズより大きすぎます！ 横%d分割 縦%d分割  サイズX=%d Y=%d"), dx,
            dy, width, height),
        FormatDataEventLocation(), "");
    return false;
}

} // namespace

// The cell in column c of row r lands at list position r x dx + c: with 3 x 2 cells of 32 x 32,
// position 4 is cut at (32, 32). The divisions must not be negative, as the cast for reserve would
// turn them into a huge size.
std::vector<std::int32_t> CutCells(std::int32_t image, std::int32_t dx, std::int32_t dy,
                                   std::int32_t cellWidth, std::int32_t cellHeight) {
    std::vector<std::int32_t> cells;
    cells.reserve(static_cast<std::size_t>(dx) * static_cast<std::size_t>(dy));
    for (std::int32_t r = 0; r < dy; ++r)
        for (std::int32_t c = 0; c < dx; ++c)
            cells.push_back(VaVor::CutSubGraph(c * cellWidth, r * cellHeight, cellWidth, cellHeight, image));
    return cells;
}

namespace {

// Opens the file and makes a graph of it; reports and gives -1 when it cannot.
std::int32_t LoadImageFile(const std::string& name, const std::string& path) {
    // Movies and images loaded by path use this handle only to learn that the file exists; the
    // test-play branch also reads through it.
    const int file = VaVor::OpenFileHandle(path.c_str(), 0);
    if (file <= 0) {
        // An empty name or the error marker gives -1 without a report.
        if (!name.empty() && name != "<<ERROR>>")
            ReportLoadError(WithUnreadableFileNote(
                FormatText(TranslateUiText(u"%s が見つかりません"), path.c_str()), path));
        return -1;
    }
    int graph = -1;
    const std::string upper = UpperCased(name);
    const bool movie = EndsWith(upper, ".MP4") || EndsWith(upper, ".OGV") || EndsWith(upper, ".MPG") ||
                       EndsWith(upper, ".AVI");
    if (g_TestPlay == 1 && !movie) {
        // Test play reads the file whole first: the editor may be writing it.
        const std::int64_t size = VaVor::GetFileSizeByPath(path.c_str());
        // An empty file, or one of 1 GiB or more, leaves graph at -1 and ends in the report below.
        // The upper limit also keeps the casts of the size to int in range.
        if (size > 0 && size < (std::int64_t{1} << 30)) {
            std::vector<char> bytes(static_cast<std::size_t>(size));
            if (VaVor::ReadFileHandle(bytes.data(), static_cast<int>(size), file) >= 0)
                graph =
                    VaVor::MakeGraphFromMemoryImage(bytes.data(), static_cast<int>(size), nullptr, 0, 1, 0);
        }
    } else {
        graph = VaVor::LoadImageFileToGraph(path.c_str(), 0);
    }
    // Both branches meet here, so the handle is closed whether or not a graph was made.
    VaVor::DeleteResHandle(file);
    if (graph < 0) {
        ReportLoadError(FormatText(
            TranslateUiText(
                u"%s を読み込みましたが画像データにできませんでした。メモリ不足の疑いがあります。"),
            path.c_str()));
        return -1;
    }
    return graph;
}

// Discards the graphs but leaves the entry in place. Follow it with RemoveAt of the same index, or
// the cache would go on handing out dead graphs.
void DiscardEntryGraphs(std::size_t index) {
    for (std::int32_t cell : g_PictureImageCache.Cells[index]) VaVor::DiscardGraph(cell);
    VaVor::DiscardGraph(g_PictureImageCache.Images[index]);
}

} // namespace

// Every list must lose the same index or the rest no longer line up, so a list added to the cache
// needs its line here. Later entries move down by one, and a loop that removes must look at the
// same index again. No graph is discarded.
void PictureImageCache::RemoveAt(std::size_t index) {
    auto erase = [index](auto& list) { list.erase(list.begin() + static_cast<std::ptrdiff_t>(index)); };
    erase(Names);
    erase(DivisionsX);
    erase(DivisionsY);
    erase(Images);
    erase(Cells);
    erase(KindFlags);
    erase(ImageWidths);
    erase(ImageHeights);
    erase(CellWidths);
    erase(CellHeights);
}

// Empties the lists only; the graphs they name are not discarded here.
void PictureImageCache::Clear() {
    *this = PictureImageCache();
}

// The length test comes first, so the index cannot wrap. A bare ".avi" counts as a movie name too.
bool IsMovieFileName(std::string_view name) {
    if (name.size() < 4 || name[name.size() - 4] != '.') return false;
    const std::string extension = UpperCased(std::string(name.substr(name.size() - 3)));
    return extension == "AVI" || extension == "MP4" || extension == "MPG" || extension == "OGV";
}

void LoadPictureSourceAgain(Game_PictureEntry& picture) {
    if (picture.IsWindowPicture) {
        // LoadPictureImage writes the 3 x 3 of the cut into the divisions, which for a window hold
        // its pixel size. A 320 x 96 window would become 3 x 3 without this copy.
        const std::int32_t width = picture.DivisionsX, height = picture.DivisionsY;
        LoadPictureImage(picture, 3, 3, picture.SourceName);
        picture.DivisionsX = width;
        picture.DivisionsY = height;
    } else {
        LoadPictureImage(picture, picture.DivisionsX, picture.DivisionsY, picture.SourceName);
    }
}

// Searches the cache and loads on a miss, then fills the picture from entry i in either case. When
// it gives false, neither the picture nor the cache has changed. The picture gets copies of graph
// numbers that the cache entry also holds, so discarding an entry affects every picture showing
// it.
bool LoadPictureImage(Game_PictureEntry& picture, std::int32_t dx, std::int32_t dy, const std::string& name) {
    PictureImageCache& cache = g_PictureImageCache;
    const std::string path = g_DataPath + name;
    std::size_t i = 0;
    // Names are compared exactly, so two spellings that differ in letter case get separate
    // entries.
    while (i < cache.Size() &&
           !(cache.Names[i] == name && cache.DivisionsX[i] == dx && cache.DivisionsY[i] == dy))
        ++i;
    if (i == cache.Size()) {
        std::int32_t image = -1;
        // A name beginning with "<" is never looked for on disk.
        if (!name.empty() && name[0] == '<') {
            if (name == "<SCREENSHOT>")
                image = ReadPictureCaptureGraph(2);
            else if (name == "<MAP_SCREENSHOT>")
                image = ReadPictureCaptureGraph(1);
            // No capture yet, or a keyword that names no image.
            if (image < 0) return false;
        } else {
            image = LoadImageFile(name, path);
            if (image < 0) return false;
        }
        std::int32_t loops = 0;
        if (StartPictureMovie(image)) {
            // Every load starts a movie from its beginning.
            VaVor::SeekGraphMovie(image, 0);
            VaVor::StartGraphMovie(image, 1, 0);
            VaVor::SetGraphMovieVolume(PictureMovieVolume(100), image);
            // Only these two spellings mark a loop; "_Loop." does not.
            loops =
                name.find("_loop.") != std::string::npos || name.find("_LOOP.") != std::string::npos ? 1 : 0;
            picture.MovieLoops = loops;
            picture.MoviePosition = 0;
            picture.MoviePlaying = 1;
            picture.MovieVolume = 100;
            picture.MovieSpeed = 100;
        }
        int width = 0, height = 0;
        VaVor::MeasureGraph(image, &width, &height);
        std::int32_t cutX = dx, cutY = dy;
        if (!DivisionsFit(dx, dy, width, height)) cutX = cutY = 1;
        // Whole-number division: a width of 100 cut in 3 gives cells of 33, and the last pixel
        // column belongs to no cell.
        const std::int32_t cellWidth = width / std::max(cutX, 1), cellHeight = height / std::max(cutY, 1);
        cache.Names.push_back(name);
        // The key keeps the divisions asked for, even when the image was cut as one cell, so the
        // same request finds this entry again without loading the file.
        cache.DivisionsX.push_back(dx);
        cache.DivisionsY.push_back(dy);
        cache.Images.push_back(image);
        cache.Cells.push_back(CutCells(image, cutX, cutY, cellWidth, cellHeight));
        // A looping movie stores 1 + 2 = 3, one that plays once stores 1, a still image 0. The
        // lines below unpack the bits for the picture.
        cache.KindFlags.push_back((IsMovieFileName(path) ? 1 : 0) + (loops == 1 ? 2 : 0));
        cache.ImageWidths.push_back(width);
        cache.ImageHeights.push_back(height);
        cache.CellWidths.push_back(cellWidth);
        cache.CellHeights.push_back(cellHeight);
        // The picture takes the divisions the image was cut with.
        dx = cutX;
        dy = cutY;
    }
    // After a miss i still equals the old size, which is the index of the entry just appended.
    picture.Image = cache.Images[i];
    // The old cells must be moved out before the next line overwrites them.
    picture.PreviousCells = std::move(picture.Cells);
    picture.Cells = cache.Cells[i];
    picture.PreviousCellWidth = cache.CellWidths[i];
    picture.PreviousCellHeight = cache.CellHeights[i];
    picture.ImageWidth = cache.ImageWidths[i];
    picture.ImageHeight = cache.ImageHeights[i];
    picture.CellWidth = cache.CellWidths[i];
    picture.CellHeight = cache.CellHeights[i];
    picture.IsMovie = cache.KindFlags[i] & 1;
    picture.ShapeKind = -1;
    picture.MovieLoops = (cache.KindFlags[i] >> 1) & 1;
    picture.DivisionsX = dx;
    picture.DivisionsY = dy;
    picture.ShapeFilled = 1;
    return true;
}

// The image and its cells enter no cache entry, so ReleaseUnusedPictureImages and
// DropCachedPictureImages never discard them; that is left to whoever holds the picture.
bool LoadPictureImageUncached(Game_PictureEntry& picture, std::int32_t dx, std::int32_t dy,
                              const std::string& name) {
    const std::string path = g_DataPath + name;
    if (!name.empty() && name[0] == '<') return false;
    const std::int32_t image = LoadImageFile(name, path);
    if (image < 0) return false;
    int width = 0, height = 0;
    VaVor::MeasureGraph(image, &width, &height);
    if (!DivisionsFit(dx, dy, width, height)) dx = dy = 1;
    const std::int32_t cellWidth = width / std::max(dx, 1), cellHeight = height / std::max(dy, 1);
    picture.Image = image;
    picture.PreviousCells = std::move(picture.Cells);
    picture.Cells = CutCells(image, dx, dy, cellWidth, cellHeight);
    // Taken before the new cell size is stored below, so that they describe the cells moved to
    // PreviousCells.
    picture.PreviousCellWidth = picture.CellWidth;
    picture.PreviousCellHeight = picture.CellHeight;
    picture.ImageWidth = width;
    picture.ImageHeight = height;
    picture.CellWidth = cellWidth;
    picture.CellHeight = cellHeight;
    picture.DivisionsX = dx;
    picture.DivisionsY = dy;
    picture.IsMovie = IsMovieFileName(path) ? 1 : 0;
    picture.ShapeKind = -1;
    picture.ShapeFilled = 1;
    return true;
}

// Only notes the name; no graph is discarded until ReleaseUnusedPictureImages runs. A name taken
// up again before then leaves the check set and keeps its images.
void MarkPictureImageUse(const std::string& name, std::int32_t mode, std::int32_t number) {
    if (name.empty()) return;
    if (mode == -1) {
        g_PictureReleaseQueue.Check.erase(name);
        return;
    }
    g_PictureReleaseQueue.Check[name] = 1;
    // One giver is kept per name; a later one replaces it.
    if (mode == 0) g_PictureReleaseQueue.Givers[name] = number;
}

void ReleaseUnusedPictureImages() {
    PictureImageCache& cache = g_PictureImageCache;
    for (const auto& checked : g_PictureReleaseQueue.Check) {
        const std::string& name = checked.first;
        const auto giver = g_PictureReleaseQueue.Givers.find(name);
        const bool hasGiver = giver != g_PictureReleaseQueue.Givers.end();
        // The giver does not count as a user, because its record may still carry the name it gave
        // up. If picture 5 gave up a file, picture 7 showing it keeps the images, while picture 5
        // alone does not.
        const bool inUse = std::any_of(g_PictureList.Entries.begin(), g_PictureList.Entries.end(),
                                       [&](const Game_PictureEntry& picture) {
                                           return !(hasGiver && picture.Number == giver->second) &&
                                                  picture.SourceName == name;
                                       });
        if (inUse) continue;
        // Entries of the name go whatever their divisions. The index stays after a removal because
        // the next entry has moved into its place.
        for (std::size_t i = 0; i < cache.Size();) {
            if (cache.Names[i] != name) {
                ++i;
                continue;
            }
            DiscardEntryGraphs(i);
            cache.RemoveAt(i);
        }
    }
    // Names still in use are forgotten as well; they are checked again only after another picture
    // lets them go.
    g_PictureReleaseQueue.Check.clear();
    g_PictureReleaseQueue.Givers.clear();
}

// Does not ask whether a picture still shows the file. Pictures that do keep the numbers of
// discarded graphs until they are loaded again, so the caller has to reload them.
void DropCachedPictureImages(const std::string& fileName) {
    PictureImageCache& cache = g_PictureImageCache;
    const std::string key = UpperCased(fileName);
    for (std::size_t i = 0; i < cache.Size();) {
        if (UpperCased(cache.Names[i]) != key) {
            ++i;
            continue;
        }
        DiscardEntryGraphs(i);
        cache.RemoveAt(i);
    }
}

// Folds case just as DropCachedPictureImages does, so both agree on which names match. Other
// differences, such as the kind of slash, make the names different.
bool SamePictureFileName(const std::string& a, const std::string& b) {
    return UpperCased(a) == UpperCased(b);
}

// Hands out the system state's own graph number, not a copy of the image. LoadPictureImage takes a
// negative answer as no capture and fails.
std::int32_t ReadPictureCaptureGraph(int kind) {
    if (kind == 1) return g_SystemState.MapCaptureGraph;
    if (kind == 2) return g_SystemState.ScreenCaptureGraph;
    return -1;
}

// Only sets the request; ReadPictureCaptureGraph goes on giving the present graph until a capture
// is made.
void RequestScreenCaptureForPicture() {
    g_SystemState.ScreenCaptureRequested = 1;
}
