// Platform movies: MP4, MPG and AVI files made with the ffmpeg tool, played
// through the Media Foundation reader (frame count and time, the frame at a
// clock time and after a seek against libavcodec's own frames, speed, volume,
// the end, a seek to the frame shown while playing), a movie inside a data archive read through the
// library's stream (no copy in the temporary folder), a damaged file refused by both players, a movie whose sound
// changes from stereo to mono, and the DirectShow graph with the library's renderer filter.
#include "Windows/VaMovieWin.h"
#include "../MovieTestSupport.h"
#include "../VaGraphicsTestSupport.h"
#include "VaArchive_Folder.h"
#include "VaFile.h"
#include "VaMovie.h"
#include "VaSound.h"
#include "Windows/VaMovieRendererWin.h"
#include "platform/directshow/DirectShow.h"
#include "platform/directshow/DirectShowPins.h"

#include "Windows/VaSystemWin.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

using namespace VaVor;
using MovieTest::Picture;
namespace fs = std::filesystem;

namespace {

constexpr int Fps = 25;

struct Format {
    const char* Name;
    const char* Arguments; // after the two test sources
};

const Format Formats[] = {
    {"clip.mp4", "-c:v mpeg4 -q:v 3 -c:a aac"},
    {"clip.mpg", "-c:v mpeg1video -q:v 3 -c:a mp2 -f mpeg"},
    {"clip.avi", "-c:v mpeg4 -q:v 3 -c:a pcm_s16le"},
};

// Made once for the process and removed at its exit.
const fs::path& MovieFolder() {
    static const TestSupport::TempFolder folder("zolk-platform-movies");
    return folder.Path();
}

// Two seconds of a test pattern at 96 x 64 and 25 frames per second, with or without a tone.
fs::path MakeMovie(const char* name, const char* arguments, bool withSound = true) {
    const fs::path path = MovieFolder() / name;
    if (fs::exists(path)) return path;
    std::string sources = "-f lavfi -i testsrc=size=96x64:rate=25:duration=2 ";
    if (withSound) sources += "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 -ac 2 ";
    sources += "-pix_fmt yuv420p ";
    EXPECT_TRUE(MovieTest::RunFfmpeg(sources + arguments, path.string())) << name;
    return path;
}

// The movie of MovieTest::WriteJoinedSoundMovie, made once.
fs::path MakeJoinedSoundMovie() {
    const fs::path path = MovieFolder() / "joined.avi";
    if (!fs::exists(path)) {
        EXPECT_TRUE(MovieTest::WriteJoinedSoundMovie(path));
    }
    return path;
}

// Points the temporary folder at a fresh folder and counts the files created in it.
class TemporaryFolderWatch {
public:
    TemporaryFolderWatch() {
        const char* previous = std::getenv("TMPDIR");
        if (previous != nullptr) previous_ = previous;
        setenv("TMPDIR", folder_.Path().c_str(), 1);
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(inotify_add_watch(inotify_, folder_.Path().c_str(), IN_CREATE), 0);
    }
    ~TemporaryFolderWatch() {
        close(inotify_);
        if (previous_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", previous_.c_str(), 1);
    }
    int Created() const {
        alignas(inotify_event) char events[4096];
        int created = 0;
        for (ssize_t got; (got = read(inotify_, events, sizeof events)) > 0;)
            for (char* at = events; at < events + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                created += (event->mask & IN_CREATE) != 0 ? 1 : 0;
                at += sizeof(inotify_event) + event->len;
            }
        return created;
    }

private:
    const TestSupport::TempFolder folder_{"zolk-movie-temporary"};
    std::string previous_;
    int inotify_ = -1;
};

class PlatformMovies : public VaGraphicsTest::GraphicsTest {
protected:
    // Files are read from the archive of their folder before the disk, with the given key.
    static void UseArchives(const char* key) {
        TerminateArchiveFolders();
        EnableArchiveFolders(1);
        ReplaceStreamFunctionsW(nullptr);
        SetArchiveFileExtensionW(u"zolk");
        SetArchiveKeyText(key);
    }
    // The movie of the format packed alone into "Movie.zolk" of the folder, which is read from the
    // archive from now on; the member's path.
    static fs::path PackedMovie(const Format& format, const char* folder) {
        const fs::path game = MovieFolder() / folder;
        const fs::path source = MakeMovie(format.Name, format.Arguments);
        MovieTest::WriteArchiveOf(game / "Movie.zolk", format.Name, TestSupport::ReadBytes(source),
                                  "PlatformKey");
        UseArchives("PlatformKey");
        return game / "Movie" / format.Name;
    }
    void TearDown() override {
        for (int movie : Opened) DeleteResHandle(movie);
        TerminateArchiveFolders();
        EnableArchiveFolders(0);
        ReplaceStreamFunctionsW(nullptr);
        GraphicsTest::TearDown();
    }
    int OpenPath(const fs::path& path) {
        const std::u16string wide = path.u16string();
        const int movie = OpenMovieForGraph(-1, nullptr, wide.c_str(), nullptr, 0, nullptr, nullptr, 0, 0, 0);
        if (movie >= 0) Opened.push_back(movie);
        return movie;
    }
    // The frame image as the last update, seek or open left it.
    static Picture Shown(int movie) {
        const MOVIE_RECORD* r = LookupMovieRecord(movie);
        return MovieTest::ImagePicture(r->FrameImage.Pixels, r->FrameImage.Pitch, r->FrameImage.Width,
                                       r->FrameImage.Height);
    }
    // The movie clock steps as if exactly the given time had passed since its last step: the real
    // time the test took since then (long on a loaded machine) does not count.
    static void Elapse(int movie, std::int64_t us) {
        LookupMovieRecord(movie)->ClockBaseUs = static_cast<std::int64_t>(GetUsTick()) - us;
        ASSERT_EQ(UpdateMovieFrame(movie, 0), 0);
    }
    // The clock steps to the given play time (from the time the clock holds).
    static void ElapseTo(int movie, std::int64_t us) {
        Elapse(movie, us - LookupMovieRecord(movie)->PlayTimeUs);
    }
    std::vector<int> Opened;
};

TEST_F(PlatformMovies, EachContainerPlaysThroughMediaFoundationWithTheReferenceFrames) {
    for (const Format& format : Formats) {
        SCOPED_TRACE(format.Name);
        const fs::path path = MakeMovie(format.Name, format.Arguments);
        const std::vector<Picture> reference = MovieTest::ReferenceVideoFrames(path.string());
        ASSERT_GE(reference.size(), 48u);
        int width = 0, height = 0;
        const std::u16string wide = path.u16string();
        const int movie = OpenMovieForGraph(-1, nullptr, wide.c_str(), nullptr, 0, &width, &height, 0, 0, 0);
        ASSERT_GE(movie, 0);
        Opened.push_back(movie);
        MOVIE_RECORD* r = LookupMovieRecord(movie);
        ASSERT_NE(r->SourceReader, nullptr);
        EXPECT_EQ(r->IsTheora, 0);
        EXPECT_EQ(width, 96);
        EXPECT_EQ(height, 64);
        EXPECT_EQ(r->FrameCount, static_cast<int>(r->TotalTime100ns * Fps / 10000000));
        EXPECT_NEAR(QueryMovieFrameCount(movie), 50, 2);
        EXPECT_EQ(QueryMovieFrameTimeUs(movie), 40000);
        EXPECT_GE(r->SoundHandle, 0);
        EXPECT_EQ(r->SoundRate, 44100);
        EXPECT_EQ(Shown(movie), reference[0]);

        // The clock, from the frame shown: steps of one frame and jumps.
        ASSERT_EQ(PlayMovieHandle(movie, 1, 0), 0);
        for (int frame : {1, 5, 17, 30}) {
            ElapseTo(movie, (frame * 40000) + 20000);
            EXPECT_EQ(r->TargetFrame, frame);
            EXPECT_EQ(Shown(movie), reference[static_cast<std::size_t>(frame)]) << "frame " << frame;
        }
        const int position = QueryMoviePositionMs(movie); // steps the clock by the time the test took
        EXPECT_EQ(position, r->TargetFrame * 40);
        ASSERT_EQ(PauseMovieHandle(movie, 0), 0);
        EXPECT_EQ(QueryMoviePlaying(movie), 0);

        // Seeks: a frame before and after the current one; the end is refused.
        EXPECT_EQ(SeekMovieHandleMs(movie, 10000), -1);
        for (int ms : {510, 1290, 90}) {
            ASSERT_EQ(SeekMovieHandleMs(movie, ms), 0);
            const int frame = ms / 40;
            EXPECT_EQ(r->TargetFrame, frame);
            EXPECT_EQ(Shown(movie), reference[static_cast<std::size_t>(frame)]) << ms << " ms";
        }
        // Speed reaches the sound's frequency; volume is taken.
        EXPECT_EQ(SetMoviePlaySpeed(movie, 2.0), 0);
        EXPECT_EQ(QuerySoundSampleRate(r->SoundHandle), 88200);
        EXPECT_EQ(SetMovieVolumeDecibelScale(9000, movie), 0);
    }
}

TEST_F(PlatformMovies, AMovieWithoutSoundEndsAtItsLastFrameAndALoopWraps) {
    const fs::path path = MakeMovie("silent.avi", "-c:v mpeg4 -q:v 3", false);
    const std::vector<Picture> reference = MovieTest::ReferenceVideoFrames(path.string());
    const int once = OpenPath(path);
    ASSERT_GE(once, 0);
    MOVIE_RECORD* r = LookupMovieRecord(once);
    EXPECT_EQ(r->SoundHandle, -1);
    ASSERT_EQ(PlayMovieHandle(once, 1, 0), 0);
    Elapse(once, 5000000);
    EXPECT_EQ(r->TargetFrame, r->FrameCount - 1);
    Elapse(once, 1000);
    EXPECT_EQ(QueryMoviePlaying(once), 0);
    EXPECT_EQ(r->Stopped, 1);

    const int loop = OpenPath(path);
    ASSERT_GE(loop, 0);
    MOVIE_RECORD* l = LookupMovieRecord(loop);
    ASSERT_EQ(PlayMovieHandle(loop, 3, 0), 0);
    ElapseTo(loop, 40 * 40000 + 20000);
    ElapseTo(loop, (l->FrameCount + 3) * 40000 + 20000);
    EXPECT_EQ(l->TargetFrame, 3);
    EXPECT_EQ(Shown(loop), reference[3]);
    EXPECT_EQ(QueryMoviePlaying(loop), 1);
}

// A seek of a playing movie to the frame it shows leaves the movie as it is, its sound playing on
// from where it is (a picture's show seeks to the start of the movie its load has just started: a
// restart broke the sound off and played its start again).
TEST_F(PlatformMovies, ASeekToTheFrameAPlayingMovieShowsLeavesItsSoundPlayingOn) {
    const int movie = OpenPath(MakeMovie(Formats[2].Name, Formats[2].Arguments));
    ASSERT_GE(movie, 0);
    MOVIE_RECORD* r = LookupMovieRecord(movie);
    ASSERT_EQ(PlayMovieHandle(movie, 1, 0), 0);
    // The sound plays on while the clock stands in the first frame.
    ElapseTo(movie, 20000);
    ASSERT_EQ(r->TargetFrame, 0);
    ASSERT_EQ(SeekSoundToTimeMs(30, r->SoundHandle), 0);
    const std::int64_t played = QuerySoundPositionMs(r->SoundHandle);
    ASSERT_GE(played, 30);
    ASSERT_EQ(SeekMovieHandleMs(movie, 0), 0);
    EXPECT_GE(QuerySoundPositionMs(r->SoundHandle), played);
    EXPECT_EQ(CheckSoundPlaying(r->SoundHandle), 1);
    EXPECT_EQ(r->TargetFrame, 0);
    // A seek to another frame still moves the sound with it (which plays on in real time meanwhile).
    const auto seekAt = std::chrono::steady_clock::now();
    ASSERT_EQ(SeekMovieHandleMs(movie, 510), 0);
    EXPECT_EQ(r->TargetFrame, 12);
    const std::int64_t position = QuerySoundPositionMs(r->SoundHandle);
    const auto since =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - seekAt);
    EXPECT_GE(position, 480 - 30);
    EXPECT_LE(position, 480 + 30 + since.count());
}

// A movie whose sound changes from stereo to mono mid-way: the sound it loads holds both parts.
TEST_F(PlatformMovies, TheSoundOfAMovieWhoseSoundChangesChannelsHoldsBothParts) {
    const int movie = OpenPath(MakeJoinedSoundMovie());
    ASSERT_GE(movie, 0);
    auto* sound = reinterpret_cast<SOUND_RECORD*>(GetResRecord(LookupMovieRecord(movie)->SoundHandle));
    ASSERT_NE(sound, nullptr);
    SOUND_CONVERTER* converter = &sound->Stream.Sources[0].Converter;
    ASSERT_EQ(converter->Kind, SOUND_CONVERTER_KIND_MEDIA_FOUNDATION);
    ASSERT_EQ(converter->OutputFormat.nChannels, 2);
    ASSERT_EQ(SeekSoundConverter(converter, 0), 0);
    MovieTest::Bytes pcm;
    unsigned char block[4096];
    for (std::uint32_t n; (n = ReadSoundConverter(converter, block, sizeof block)) > 0;)
        pcm.insert(pcm.end(), block, block + n);
    VaVorTest::ExpectJoinedMp3Pcm(pcm, static_cast<int>(converter->OutputFormat.nSamplesPerSec), true);
}

TEST_F(PlatformMovies, AMovieInsideADataArchivePlaysThroughTheLibrarysStreamWithoutACopy) {
    const fs::path packed = PackedMovie(Formats[0], "game");
    const TemporaryFolderWatch watch;
    const int movie = OpenPath(packed);
    ASSERT_GE(movie, 0);
    MOVIE_RECORD* r = LookupMovieRecord(movie);
    EXPECT_NE(r->SourceByteStream, nullptr);
    EXPECT_NE(r->SourceData.Data, nullptr);
    const fs::path source = MakeMovie(Formats[0].Name, Formats[0].Arguments);
    EXPECT_EQ(Shown(movie), MovieTest::ReferenceVideoFrames(source.string())[0]);
    EXPECT_GE(r->SoundHandle, 0);
    ASSERT_EQ(DeleteResHandle(movie), 0);
    Opened.clear();
    EXPECT_EQ(watch.Created(), 0);
}

// A damaged image that no image decoder takes goes on to the movie readers, loose or inside an
// archive: they refuse it without writing anything into the temporary folder.
TEST_F(PlatformMovies, ADamagedImageReachesTheMovieReadersWithoutACopy) {
    MovieTest::Bytes damaged = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    damaged.resize(171, 0x5A);
    const fs::path game = MovieFolder() / "damaged";
    TestSupport::WriteBytes(game / "loose.png", damaged, TestSupport::Folders::Made);
    MovieTest::WriteArchiveOf(game / "Picture.zolk", "packed.png", damaged, "PlatformKey");
    UseArchives("PlatformKey");
    const TemporaryFolderWatch watch;
    for (const char* name : {"loose.png", "Picture/packed.png"}) {
        SCOPED_TRACE(name);
        const std::u16string path = (game / name).u16string();
        EXPECT_EQ(LoadGraphFromFileW(path.c_str(), 0, 0, 0), -1);
    }
    EXPECT_EQ(watch.Created(), 0);
}

TEST_F(PlatformMovies, AFileNeitherPlayerOpensIsRefusedWithoutLeftovers) {
    const fs::path path = MovieFolder() / "broken.mp4";
    MovieTest::Bytes noise(20000);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<unsigned char>(i * 7919 >> 3);
    TestSupport::WriteBytes(path, noise, TestSupport::Folders::Made);
    const auto started = fs::file_time_type::clock::now();
    EXPECT_EQ(OpenPath(path), -1);
    EXPECT_EQ(OpenPath(MovieFolder() / "missing.mp4"), -1);
    // No temporary copy of this size was left behind.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path())) {
        if (!entry.is_regular_file() || entry.path().filename().string().rfind("tmp", 0) != 0) continue;
        if (entry.last_write_time() < started) continue;
        EXPECT_NE(entry.file_size(), noise.size()) << entry.path();
    }
}

// The DirectShow graph on its own: a record opened by the DirectShow path.
class DirectShowMovies : public PlatformMovies {
protected:
    MOVIE_RECORD* OpenDirectShow(const fs::path& path, int* width, int* height) {
        const int handle = AddResHandle(RESHANDLE_KIND_MOVIE, 0, -1);
        if (handle < 0) return nullptr;
        Opened.push_back(handle);
        auto* r = reinterpret_cast<MOVIE_RECORD*>(GetResRecord(handle));
        r->Stopped = 1;
        r->PlayType = 1;
        const std::u16string wide = path.u16string();
        if (OpenDirectShowMovie(r, wide.c_str(), width, height, 0) != 0) return nullptr;
        r->CurrentImage = &r->FrameImage;
        return r;
    }
};

void CountFrame(MOVIE_RECORD* movie, int calls) {
    movie->CallbackData = calls + 1;
}

TEST_F(DirectShowMovies, TheGraphRendersIntoTheMovieRendererAndObeysItsControls) {
    const fs::path path = MakeMovie(Formats[2].Name, Formats[2].Arguments);
    // The renderer turns YV12 samples into images with the image module's own conversion.
    std::vector<Picture> reference;
    for (const MovieTest::Bytes& planes : MovieTest::ReferenceVideoPlanes(path.string())) {
        MovieTest::Bytes yv12(planes.size());
        const std::size_t y = 96 * 64, c = y / 4;
        std::memcpy(yv12.data(), planes.data(), y);
        std::memcpy(yv12.data() + y, planes.data() + y + c, c);
        std::memcpy(yv12.data() + y + c, planes.data() + y, c);
        BASEIMAGE image;
        ASSERT_EQ(AllocXrgb8BaseImage(96, 64, &image), 0);
        ConvertYv12FrameToXrgb(yv12.data(), 96, 64, &image);
        reference.push_back(MovieTest::ImagePicture(image.Pixels, image.Pitch, 96, 64));
        FreeBaseImage(&image);
    }
    int width = 0, height = 0;
    MOVIE_RECORD* r = OpenDirectShow(path, &width, &height);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 64);
    ASSERT_NE(r->Renderer, nullptr);
    EXPECT_EQ(r->Renderer->FormatIndex, MOVIE_RENDERER_YV12);
    EXPECT_EQ(r->Renderer->PlanesOff, 1); // software drawing: frames become X8R8G8B8 images
    EXPECT_NEAR(static_cast<double>(r->TotalTime100ns), 20000000.0, 200000.0);
    EXPECT_EQ(r->StopFrame, r->TotalTime100ns * Fps / 10000000);
    EXPECT_EQ(r->FrameTime100ns, r->TotalTime100ns / r->StopFrame);
    EXPECT_EQ(PlatformQueryMovieFrameCount(r), static_cast<int>(r->StopFrame));
    EXPECT_EQ(PlatformQueryMovieFrameTimeUs(r), r->FrameTime100ns / 10);
    EXPECT_EQ(r->FrameImage.Pixels, nullptr); // no frame before the first sample

    r->FrameCallback = CountFrame;
    r->CallbackData = 0;
    r->Stopped = 0;
    r->Playing = 1;
    ASSERT_EQ(PlatformPlayMovie(r, 1, 0), 0);
    for (int i = 0; i < 200 && r->CallbackData == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        PlatformUpdateMovieFrame(r, 0);
    }
    ASSERT_GT(r->CallbackData, 0);
    ASSERT_NE(r->FrameImage.Pixels, nullptr);
    const Picture shown = MovieTest::ImagePicture(r->FrameImage.Pixels, r->FrameImage.Pitch, 96, 64);
    bool matches = false;
    for (const Picture& frame : reference) matches = matches || frame == shown;
    EXPECT_TRUE(matches) << "the published frame is one of the reference decoder's frames";

    ASSERT_EQ(PlatformPauseMovie(r, 0), 0);
    Win32::FILTER_STATE state = Win32::State_Running;
    ASSERT_EQ(r->MediaControl->GetState(1000, &state), Win32::S_OK);
    EXPECT_EQ(state, Win32::State_Paused);
    ASSERT_EQ(PlatformSeekMovieMs(r, 1000), 0);
    EXPECT_EQ(PlatformQueryMoviePositionMs(r), 1000);

    // Volumes outside 0..10,000 are held to it: -10,000 (silence) and 0 (full) hundredths of a decibel.
    Win32::LONG volume = 1;
    ASSERT_EQ(PlatformSetMovieVolume(r, -5), 0);
    r->BasicAudio->get_Volume(&volume);
    EXPECT_EQ(volume, -10000);
    ASSERT_EQ(PlatformSetMovieVolume(r, 20000), 0);
    r->BasicAudio->get_Volume(&volume);
    EXPECT_EQ(volume, 0);
    EXPECT_EQ(PlatformSetMoviePlaySpeed(r, 1.5), 0);

    // At the stop position a movie that does not loop pauses and stops counting as playing.
    ASSERT_EQ(PlatformSeekMovieMs(r, 2000), 0);
    ASSERT_EQ(PlatformPlayMovie(r, 1, 0), 0);
    for (int i = 0; i < 200 && r->Stopped == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        PlatformUpdateMovieFrame(r, 0);
    }
    EXPECT_EQ(r->Stopped, 1);
    EXPECT_EQ(PlatformQueryMoviePlaying(r), 0);
}

// A seek made while the streaming thread is between decoding and delivering lands where it was
// asked: the thread must not take the seek's emptied queue for the end of the movie.
TEST_F(DirectShowMovies, ASeekRacingTheStreamingThreadLandsWhereItWasAsked) {
    const fs::path path = MakeMovie(Formats[2].Name, Formats[2].Arguments);
    int width = 0, height = 0;
    MOVIE_RECORD* r = OpenDirectShow(path, &width, &height);
    ASSERT_NE(r, nullptr);
    r->Stopped = 0;
    r->Playing = 1;
    for (int round = 0; round < 60; ++round) {
        ASSERT_EQ(PlatformPlayMovie(r, 1, 0), 0);
        std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 8)));
        ASSERT_EQ(PlatformPauseMovie(r, 0), 0);
        ASSERT_EQ(PlatformSeekMovieMs(r, 500), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(PlatformQueryMoviePositionMs(r), 500) << "round " << round;
    }
}

// The graph decodes the sound of a movie whose sound changes from stereo to mono mid-way, into the
// sound output's format, and plays on to the end.
TEST_F(DirectShowMovies, AMovieWhoseSoundChangesChannelsPlaysToItsEnd) {
    int width = 0, height = 0;
    MOVIE_RECORD* r = OpenDirectShow(MakeJoinedSoundMovie(), &width, &height);
    ASSERT_NE(r, nullptr);
    r->Stopped = 0;
    r->Playing = 1;
    ASSERT_EQ(PlatformSeekMovieMs(r, 400), 0);
    ASSERT_EQ(PlatformPlayMovie(r, 1, 0), 0);
    for (int i = 0; i < 1000 && r->Stopped == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        PlatformUpdateMovieFrame(r, 0);
    }
    EXPECT_EQ(r->Stopped, 1);
}

// A movie inside an archive is rendered from a file reader over the library's stream.
TEST_F(DirectShowMovies, AMovieInsideADataArchiveIsReadThroughTheLibrarysStream) {
    const fs::path packed = PackedMovie(Formats[2], "graph");
    const TemporaryFolderWatch watch;
    int width = 0, height = 0;
    MOVIE_RECORD* r = OpenDirectShow(packed, &width, &height);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(width, 96);
    EXPECT_EQ(height, 64);
    EXPECT_NE(r->SourceFilterStream, nullptr);
    EXPECT_NEAR(static_cast<double>(r->TotalTime100ns), 20000000.0, 200000.0);
    EXPECT_EQ(watch.Created(), 0);
}

TEST(MovieRendererFilter, MediaTypesAndFramePitchesFollowTheConnection) {
    Win32::HRESULT result = Win32::E_FAIL;
    D_CMovieRender* renderer = CreateMovieRenderer(nullptr, &result);
    ASSERT_NE(renderer, nullptr);
    renderer->AddRef();
    EXPECT_EQ(result, Win32::S_OK);
    Win32::AM_MEDIA_TYPE type{};
    EXPECT_EQ(renderer->CheckMediaType(nullptr), Win32::E_POINTER);
    type.majortype = Win32::MEDIATYPE_Video;
    type.subtype = Win32::MEDIASUBTYPE_RGB24;
    EXPECT_EQ(renderer->CheckMediaType(&type), Win32::E_INVALIDARG); // not FORMAT_VideoInfo
    type.formattype = Win32::FORMAT_VideoInfo;
    type.majortype = Win32::MEDIATYPE_Audio;
    EXPECT_EQ(renderer->CheckMediaType(&type), Win32::E_FAIL);
    type.majortype = Win32::MEDIATYPE_Video;
    struct Case {
        const Win32::GUID* Subtype;
        int Width;
        int Pitch;
    };
    const Case cases[] = {{&Win32::MEDIASUBTYPE_RGB24, 5, 16},
                          {&Win32::MEDIASUBTYPE_RGB8, 5, 8},
                          {&Win32::MEDIASUBTYPE_RGB565, 5, 12},
                          {&Win32::MEDIASUBTYPE_RGB32, 5, 20},
                          {&Win32::MEDIASUBTYPE_NV11, 640, 2560}};
    Win32::VIDEOINFOHEADER info{};
    type.pbFormat = reinterpret_cast<Win32::BYTE*>(&info);
    type.cbFormat = sizeof info;
    for (const Case& c : cases) {
        type.subtype = *c.Subtype;
        info.bmiHeader.biWidth = c.Width;
        info.bmiHeader.biHeight = 4;
        ASSERT_EQ(renderer->CheckMediaType(&type), Win32::S_OK);
        ASSERT_EQ(renderer->SetMediaType(&type), Win32::S_OK);
        EXPECT_EQ(renderer->FramePitch, c.Pitch) << c.Width;
    }
    EXPECT_EQ(renderer->PlaneUvWidth, 160); // NV11 at 640: 160 pairs, pitch 320, full height
    EXPECT_EQ(renderer->PlaneUvPitch, 320);
    EXPECT_EQ(renderer->PlaneUvHeight, 4);

    // An RGB32 connection with a positive height arrives bottom-up and is flipped.
    type.subtype = Win32::MEDIASUBTYPE_RGB32;
    info.bmiHeader.biWidth = 2;
    info.bmiHeader.biHeight = 2;
    ASSERT_EQ(renderer->CheckMediaType(&type), Win32::S_OK);
    ASSERT_EQ(renderer->SetMediaType(&type), Win32::S_OK);
    std::vector<Win32::BYTE> rows = {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4};
    Win32::IMediaSample* sample = Win32::MakeMediaSample(rows);
    ASSERT_EQ(renderer->DoRenderSample(sample), Win32::S_OK);
    sample->Release();
    ASSERT_NE(renderer->FrameBuffer, nullptr);
    EXPECT_EQ(renderer->FrameBuffer[0], 3);
    EXPECT_EQ(renderer->FrameBuffer[8], 1);
    EXPECT_EQ(renderer->DoRenderSample(nullptr), Win32::E_POINTER);
    renderer->Release();
}

} // namespace
