// Movie handles with the library's own Theora decoder: opening from memory,
// from a file and from a data archive, the frame clock against the reference
// decoder's frames (play, speed, seek, loop, end), the window-focus pause,
// volume and the movie's sound (none for a movie without a sound stream), the
// graph that shows a movie, and damaged files refused cleanly.
#include "VaMovie.h"
#include "LogTestSupport.h"
#include "MovieTestSupport.h"
#include "VaArchive_Folder.h"
#include "VaFile.h"
#include "VaGraphicsTestSupport.h"
#include "VaOggTheora.h"
#include "VaSound.h"
#include "Windows/VaSystemWin.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

using namespace VaVor;
using MovieTest::Bytes;
using MovieTest::Picture;

namespace {

constexpr int Fps = 30;
constexpr int DataFrames = 45;

const MovieTest::TheoraMovieShape& Shape() {
    static const MovieTest::TheoraMovieShape shape{64, 48, Fps, DataFrames, 16, 1.0};
    return shape;
}

const Bytes& MovieFile() {
    static const Bytes file = MovieTest::MakeTheoraMovie(Shape());
    return file;
}

const std::vector<Picture>& Reference() {
    static const std::vector<Picture> frames = MovieTest::ReferenceTheoraFrames(MovieFile());
    return frames;
}

// Every page of the test movie ends with a frame whose granule position gives the frame's end
// time, so time frame t shows data frame t - 1 (time frame 0 shows frame 0), one more time frame
// than data frames.
int DataFrameOf(int timeFrame) {
    return timeFrame == 0 ? 0 : timeFrame - 1;
}
constexpr int TimeFrames = DataFrames + 1;

class MovieHandles : public VaGraphicsTest::GraphicsTest {
protected:
    void TearDown() override {
        for (int movie : Opened) DeleteResHandle(movie);
        GraphicsTest::TearDown();
    }
    int OpenMemory(const Bytes& file, int noSound = 0, int* width = nullptr, int* height = nullptr) {
        const int movie = OpenMovieForGraph(-1, nullptr, nullptr, file.data(), static_cast<int>(file.size()),
                                            width, height, 0, noSound, 0);
        if (movie >= 0) Opened.push_back(movie);
        return movie;
    }
    static Picture Shown(int movie) {
        MOVIE_RECORD* record = LookupMovieRecord(movie);
        BASEIMAGE* image = GetTheoraFrameImage(record->Decoder);
        return MovieTest::ImagePicture(image->Pixels, image->Pitch, record->Width, record->Height);
    }
    static int Current(int movie) { return GetTheoraCurrentFrame(LookupMovieRecord(movie)->Decoder); }
    // The clock steps as if exactly the given time had passed since its last step: the real time
    // the test took since then (long on a loaded machine) does not count.
    static void Elapse(int movie, std::uint64_t us) {
        LookupMovieRecord(movie)->ClockUs = GetUsTick() - us;
        ASSERT_EQ(UpdateMovieFrame(movie, 0), 0);
    }
    // The clock steps to the given position (from the position the clock holds).
    static void ElapseTo(int movie, std::uint64_t us) {
        Elapse(movie, us - static_cast<std::uint64_t>(LookupMovieRecord(movie)->PositionUs));
    }
    // The middle of time frame t, in microseconds.
    static std::uint64_t MidFrameUs(double t) {
        return static_cast<std::uint64_t>((t + 0.5) * 1000000.0 / Fps);
    }
    std::vector<int> Opened;
};

TEST_F(MovieHandles, OpensWithItsInformationAndShowsTheFirstFrameBeforePlay) {
    ASSERT_EQ(Reference().size(), static_cast<std::size_t>(DataFrames));
    int width = 0, height = 0;
    const int movie = OpenMemory(MovieFile(), 0, &width, &height);
    ASSERT_GE(movie, 0);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    EXPECT_EQ(QueryMovieFrameCount(movie), TimeFrames);
    EXPECT_EQ(QueryMovieFrameTimeUs(movie), 33333);
    const MOVIE_RECORD* record = LookupMovieRecord(movie);
    EXPECT_EQ(record->LengthMs, static_cast<int>(1000.0 / Fps * TimeFrames));
    EXPECT_GE(record->Sound, 0);
    EXPECT_EQ(record->SoundOutlastsMovie, 0); // 1,000 ms of sound under 1,533 ms of pictures
    EXPECT_EQ(QueryMoviePlaying(movie), 0);
    EXPECT_EQ(QueryMoviePositionMs(movie), 0);
    EXPECT_EQ(Shown(movie), Reference()[0]);
}

TEST_F(MovieHandles, TheFrameAtEachClockTimeIsTheReferenceDecodersFrame) {
    const int movie = OpenMemory(MovieFile(), 1);
    ASSERT_GE(movie, 0);
    ASSERT_EQ(PlayMovieHandle(movie, 1, 0), 0);
    EXPECT_EQ(PlayMovieHandle(movie, 1, 0), 0); // already running: nothing happens
    // Forward in small steps, then jumps across key frames (16, 32) and to the last frame.
    for (int t : {1, 2, 7, 12, 30, 44, 45}) {
        ElapseTo(movie, MidFrameUs(t));
        EXPECT_EQ(Current(movie), t);
        EXPECT_EQ(Shown(movie), Reference()[DataFrameOf(t)]) << "time frame " << t;
        const int position = QueryMoviePositionMs(movie); // steps the clock by the time the test took
        EXPECT_EQ(position, static_cast<int>(Current(movie) * 1000.0 / Fps));
    }
}

TEST_F(MovieHandles, PlaySpeedScalesTheClock) {
    struct Case {
        double Speed;
        std::uint64_t ElapsedUs;
        int Frame;
    };
    // 16.16 fixed point: a speed within a billionth of 1 counts as exactly 1.
    const Case cases[] = {{1.0, MidFrameUs(15), 15},
                          {0.5, 2 * MidFrameUs(15), 15},
                          {2.0, MidFrameUs(15) / 2, 15},
                          {0.9999999995, MidFrameUs(20), 20}};
    for (const Case& c : cases) {
        const int movie = OpenMemory(MovieFile(), 1);
        ASSERT_GE(movie, 0);
        ASSERT_EQ(SetMoviePlaySpeed(movie, c.Speed), 0);
        ASSERT_EQ(PlayMovieHandle(movie, 1, 0), 0);
        Elapse(movie, c.ElapsedUs);
        EXPECT_EQ(Current(movie), c.Frame) << "speed " << c.Speed;
        EXPECT_EQ(Shown(movie), Reference()[DataFrameOf(c.Frame)]) << "speed " << c.Speed;
    }
}

TEST_F(MovieHandles, SeekMovesAPausedPictureAndRefusesTheEnd) {
    const int movie = OpenMemory(MovieFile());
    ASSERT_GE(movie, 0);
    const int length = LookupMovieRecord(movie)->LengthMs;
    EXPECT_EQ(SeekMovieHandleMs(movie, length), -1);
    // Times between frame starts: the frame is the truncation of time / (1,000,000 / rate).
    EXPECT_EQ(SeekMovieHandleMs(movie, 1010), 0);
    EXPECT_EQ(Current(movie), 30);
    EXPECT_EQ(Shown(movie), Reference()[DataFrameOf(30)]);
    EXPECT_EQ(QueryMoviePlaying(movie), 0); // seeking does not start it
    // The clock is re-based on the first microsecond it maps to frame 30 (30 x 1,000,000 / 30).
    EXPECT_EQ(LookupMovieRecord(movie)->PositionUs, 1000000);
    // Back to a frame far from its key frame, then the last frame.
    EXPECT_EQ(SeekMovieHandleMs(movie, 710), 0);
    EXPECT_EQ(Shown(movie), Reference()[DataFrameOf(21)]);
    EXPECT_EQ(SeekMovieHandleMs(movie, length - 1), 0);
    EXPECT_EQ(Current(movie), TimeFrames - 1);
    EXPECT_EQ(Shown(movie), Reference()[DataFrames - 1]);
    // Each frame's position in whole milliseconds (its start, truncated) seeks back to the frame
    // (from time frame 2 on: time frames 0 and 1 show the same data frame).
    for (int t = 2; t < TimeFrames; ++t) {
        ASSERT_EQ(SeekMovieHandleMs(movie, t * 1000 / Fps), 0);
        EXPECT_EQ(Current(movie), t) << "frame " << t;
    }
    // Playing and pausing at once after a seek keep the frame (no step back taken as a wrap).
    ASSERT_EQ(SeekMovieHandleMs(movie, 1000), 0);
    ASSERT_EQ(PlayMovieHandle(movie, 1, 0), 0);
    Elapse(movie, 0);
    EXPECT_EQ(Current(movie), 30);
    ASSERT_EQ(SeekMovieHandleMs(movie, 700), 0);
    LookupMovieRecord(movie)->ClockUs = GetUsTick();
    ASSERT_EQ(PauseMovieHandle(movie, 0), 0);
    EXPECT_EQ(Current(movie), 21);
    EXPECT_EQ(QueryMoviePositionMs(movie), 700);
}

TEST_F(MovieHandles, AMovieStopsAtItsEndAndALoopWraps) {
    const int once = OpenMemory(MovieFile(), 1);
    ASSERT_GE(once, 0);
    ASSERT_EQ(PlayMovieHandle(once, 1, 0), 0);
    Elapse(once, 3000000);
    EXPECT_EQ(Current(once), TimeFrames - 1);
    EXPECT_EQ(QueryMoviePlaying(once), 1);
    Elapse(once, 1000); // the clock finds the last frame again: without sound the movie has ended
    EXPECT_EQ(QueryMoviePlaying(once), 0);
    EXPECT_EQ(LookupMovieRecord(once)->Stopped, 1);
    EXPECT_EQ(Shown(once), Reference()[DataFrames - 1]);

    const int loop = OpenMemory(MovieFile(), 1);
    ASSERT_GE(loop, 0);
    ASSERT_EQ(PlayMovieHandle(loop, 3, 0), 0);
    ElapseTo(loop, MidFrameUs(40));
    ElapseTo(loop, MidFrameUs(TimeFrames + 5)); // passes the end: frame 5 again
    EXPECT_EQ(Current(loop), 5);
    EXPECT_EQ(Shown(loop), Reference()[DataFrameOf(5)]);
    EXPECT_EQ(QueryMoviePlaying(loop), 1);
    EXPECT_GT(LookupMovieRecord(loop)->PositionUs, 1533000); // the clock itself never wraps
}

// A graph load hands the movie the file's bytes and frees them once the open returns; the
// decoding thread reads on, so the movie must not depend on the caller's buffer.
TEST_F(MovieHandles, AMovieOverMemoryPlaysOnAfterTheCallerFreesTheImage) {
    auto image = std::make_unique<Bytes>(MovieFile());
    const int movie = OpenMemory(*image);
    ASSERT_GE(movie, 0);
    std::fill(image->begin(), image->end(), 0);
    image.reset();
    ASSERT_EQ(PlayMovieHandle(movie, 1, 0), 0);
    for (int t : {12, 30, TimeFrames - 1}) {
        ElapseTo(movie, MidFrameUs(t));
        EXPECT_EQ(Shown(movie), Reference()[DataFrameOf(t)]) << "time frame " << t;
    }
}

TEST_F(MovieHandles, FocusPauseKeepsPlayingMoviesToResumeAndStoppedOnesStopped) {
    const int running = OpenMemory(MovieFile(), 1);
    const int stopped = OpenMemory(MovieFile(), 1);
    ASSERT_GE(running, 0);
    ASSERT_GE(stopped, 0);
    ASSERT_EQ(PlayMovieHandle(running, 1, 0), 0);
    Elapse(running, MidFrameUs(10));
    ASSERT_EQ(PauseAllMovies(), 0);
    EXPECT_EQ(LookupMovieRecord(running)->Stopped, 1);
    EXPECT_EQ(QueryMoviePlaying(running), 1);
    EXPECT_EQ(PauseMovieHandle(stopped, 0), 0); // already stopped: nothing happens
    ASSERT_EQ(ResumeMoviesOnActivate(), 0);
    EXPECT_EQ(LookupMovieRecord(running)->Stopped, 0);
    EXPECT_EQ(Current(running), 10); // runs on from the frame it showed
    EXPECT_EQ(LookupMovieRecord(stopped)->Stopped, 1);
    EXPECT_EQ(QueryMoviePlaying(stopped), 0);
    // A resume-only play leaves a stopped movie alone.
    EXPECT_EQ(PlayMovieHandle(stopped, -1, 1), 0);
    EXPECT_EQ(LookupMovieRecord(stopped)->Stopped, 1);
}

TEST_F(MovieHandles, VolumeAndSpeedReachTheSoundWhichLivesAndDiesWithTheMovie) {
    const int movie = OpenMemory(MovieFile());
    ASSERT_GE(movie, 0);
    const int sound = LookupMovieRecord(movie)->Sound;
    ASSERT_GE(sound, 0);
    EXPECT_EQ(LookupMovieRecord(movie)->SoundBaseRate, 44100);
    EXPECT_EQ(SetMovieVolumeDecibelScale(8000, movie), 0);
    EXPECT_EQ(SetMoviePlaySpeed(movie, 1.5), 0);
    EXPECT_EQ(QuerySoundSampleRate(sound), 66150);
    DeleteAllSoundHandles();
    EXPECT_EQ(QuerySoundSampleRate(sound), 66150); // kept by delete-all
    ASSERT_EQ(DeleteResHandle(movie), 0);
    Opened.clear();
    EXPECT_EQ(QuerySoundSampleRate(sound), -1);
    EXPECT_EQ(QueryMoviePlaying(movie), -1);
    EXPECT_EQ(LookupMovieRecord(movie), nullptr);
}

TEST_F(MovieHandles, DamagedMoviesAreRefusedCleanly) {
    const Bytes& good = MovieFile();
    std::vector<std::pair<const char*, Bytes>> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"capture pattern only", Bytes{'O', 'g', 'g', 'S'}});
    cases.push_back({"first page only", Bytes(good.begin(), good.begin() + 100)});
    Bytes noise = {'O', 'g', 'g', 'S'};
    for (int i = 0; i < 5000; ++i) noise.push_back(static_cast<unsigned char>(i * 131 + 7));
    cases.push_back({"noise", noise});
    cases.push_back(
        {"Vorbis only", VaVorTest::EncodeVorbis(VaVorTest::TestSignal(2, 44100, 4410), 2, 44100, {})});
    // The headers alone: the file cut where the first frame's page begins.
    const std::size_t firstData = [&] {
        int pages = 0;
        for (std::size_t i = 0; i + 4 <= good.size(); ++i)
            if (std::memcmp(&good[i], "OggS", 4) == 0 && ++pages == 5) return i;
        return good.size();
    }();
    cases.push_back({"headers only", Bytes(good.begin(), good.begin() + firstData)});
    for (const auto& [name, file] : cases) {
        EXPECT_EQ(OpenMemory(file), -1) << name;
    }
    // Bytes damaged inside the frames: the movie opens and plays through without harm.
    Bytes damaged = good;
    for (std::size_t i = good.size() / 2; i < good.size(); i += 97) damaged[i] ^= 0x5A;
    const int movie = OpenMemory(damaged, 1);
    if (movie >= 0) {
        ASSERT_EQ(PlayMovieHandle(movie, 1, 0), 0);
        for (int t = 1; t < TimeFrames; t += 7) Elapse(movie, 1000000 / Fps * 7);
    }
}

// libtheora is opened at the first movie; while it cannot be, a movie is refused cleanly, and it
// opens again once the library is back.
TEST_F(MovieHandles, WithoutLibtheoraAMovieIsRefused) {
    Loader::Testing::SetLibraryMissing(TheoraLibraryName, true);
    EXPECT_EQ(OpenMemory(MovieFile()), -1);
    Loader::Testing::SetLibraryMissing(TheoraLibraryName, false);
    EXPECT_TRUE(Loader::Testing::LoadTried(TheoraLibraryName));
    EXPECT_GE(OpenMemory(MovieFile(), 1), 0);
}

class MovieFiles : public MovieHandles {
protected:
    void TearDown() override {
        MovieHandles::TearDown();
        TerminateArchiveFolders();
        EnableArchiveFolders(0);
        ReplaceStreamFunctionsW(nullptr);
    }
    const TestSupport::TempFolder Temp{"zolk-movies"};
    const std::filesystem::path& Folder = Temp.Path();
};

TEST_F(MovieFiles, AMovieInsideADataArchivePlaysThroughTheArchivesStreams) {
    TerminateArchiveFolders();
    EnableArchiveFolders(1);
    ReplaceStreamFunctionsW(nullptr);
    SetArchiveFileExtensionW(u"zolk");
    SetArchiveKeyText("MovieKey");
    MovieTest::WriteArchiveOf(Folder / "Movie.zolk", "clip.ogv", MovieFile(), "MovieKey");
    ASSERT_FALSE(std::filesystem::exists(Folder / "Movie" / "clip.ogv"));
    const std::u16string path = (Folder / "Movie" / "clip.ogv").u16string();
    int width = 0, height = 0;
    const int movie = OpenMovieForGraph(-1, nullptr, path.c_str(), nullptr, 0, &width, &height, 0, 0, 0);
    ASSERT_GE(movie, 0);
    Opened.push_back(movie);
    EXPECT_EQ(LookupMovieRecord(movie)->IsTheora, 1);
    EXPECT_GE(LookupMovieRecord(movie)->Sound, 0);
    EXPECT_EQ(QueryMovieFrameCount(movie), TimeFrames);
    ASSERT_EQ(SeekMovieHandleMs(movie, 510), 0);
    EXPECT_EQ(Shown(movie), Reference()[DataFrameOf(15)]);
}

// The movie with the version of its Vorbis identification header made one that no decoder reads,
// the page's checksum set anew: the sound stream is there, whole, and cannot be opened.
Bytes WithUnreadableSound(Bytes file) {
    for (std::size_t at = 0; at + 27 <= file.size();) {
        ogg_page page{&file[at], 27 + file[at + 26], nullptr, 0};
        for (int segment = 0; segment < file[at + 26]; ++segment) page.body_len += file[at + 27 + segment];
        page.body = page.header + page.header_len;
        if (page.body_len > 11 && std::memcmp(page.body, "\001vorbis", 7) == 0) {
            page.body[7] = 1;
            ogg_page_checksum_set(&page);
            return file;
        }
        at += static_cast<std::size_t>(page.header_len + page.body_len);
    }
    ADD_FAILURE() << "the movie has no Vorbis stream";
    return file;
}

// A movie without a sound stream plays silent, with no failed sound load in the log; one whose sound
// stream cannot be opened is said, from memory and from a file alike.
TEST_F(MovieFiles, OnlyASoundStreamThatIsThereIsLoadedAndSaidWhenItFails) {
    const std::string failure = "音声データのオープンに失敗しました";
    MovieTest::TheoraMovieShape silentShape = Shape();
    silentShape.AudioSeconds = 0;
    const struct {
        const char* Name;
        Bytes File;
        bool Plays, Said;
    } cases[] = {
        {"no sound stream", MovieTest::MakeTheoraMovie(silentShape), false, false},
        {"a sound stream", MovieFile(), true, false},
        {"a sound stream that cannot be opened", WithUnreadableSound(MovieFile()), false, true},
    };
    int files = 0;
    for (const auto& c : cases)
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (fromFile ? ", from a file" : ", from memory"));
            const VaVorTest::ScopedLogDirectory log;
            int movie = -1;
            if (fromFile) {
                // A file of its own: the movies opened before read theirs on.
                const std::filesystem::path file = Folder / ("clip" + std::to_string(++files) + ".ogv");
                TestSupport::WriteBytes(file, c.File, TestSupport::Folders::Made);
                const std::u16string path = file.u16string();
                movie = OpenMovieForGraph(-1, nullptr, path.c_str(), nullptr, 0, nullptr, nullptr, 0, 0, 0);
                if (movie >= 0) Opened.push_back(movie);
            } else {
                movie = OpenMemory(c.File);
            }
            ASSERT_GE(movie, 0);
            EXPECT_EQ(LookupMovieRecord(movie)->Sound >= 0, c.Plays);
            ASSERT_EQ(PlayMovieHandle(movie, 1, 0), 0);
            Elapse(movie, MidFrameUs(3));
            EXPECT_EQ(Shown(movie), Reference()[DataFrameOf(3)]);
            const std::string text = log.ReadLog();
            EXPECT_EQ(text.find(failure) != std::string::npos, c.Said) << text;
            if (!c.Said) EXPECT_EQ(text.find("Sound File"), std::string::npos) << text;
        }
}

TEST_F(MovieFiles, AGraphLoadedFromAMovieFileShowsItsFrames) {
    const std::filesystem::path file = Folder / "clip.ogv";
    TestSupport::WriteBytes(file, MovieFile(), TestSupport::Folders::Made);
    const int graph = LoadGraphFromFileW(file.u16string().c_str(), 0, 0, 0);
    ASSERT_GE(graph, 0);
    int width = 0, height = 0;
    MeasureGraph(graph, &width, &height);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    const int movie = LookupGraph(graph, 0)->Image->MovieHandle;
    ASSERT_GE(movie, 0);
    EXPECT_EQ(IsMovieGraph(graph), 1);
    ASSERT_EQ(SeekGraphMovie(graph, 410), 0);
    const int target = MakeTarget(64, 48);
    ASSERT_EQ(PaintGraph(0, 0, graph, 0), 0);
    const VaGraphicsTest::Picture drawn = ReadGraph(target);
    const Picture& expected = Reference()[DataFrameOf(12)];
    int differing = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            if (drawn.At(x, y) != expected.Pixels[static_cast<std::size_t>(y) * 64 + x]) ++differing;
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(LookupMovieRecord(movie)->GraphHasFrame, 1);
    EXPECT_EQ(DiscardGraph(graph), 0);
    EXPECT_EQ(LookupMovieRecord(movie), nullptr); // the graph took its movie with it
    EXPECT_EQ(IsMovieGraph(graph), -1);
}

} // namespace
