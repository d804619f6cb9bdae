// Movie pictures: a small Theora movie made here with libtheoraenc shown as a picture plays,
// advances, loops by its name, answers the movie effects, comes back from a save where it was,
// and a movie-like name over an ordinary image stays an image. The movie clock is stepped by
// setting the time of its last step, so that the machine's speed does not count.

#include "PictureTestSupport.h"

#include "../../Library/Main/MovieTestSupport.h"
#include "tests/engine/data/SaveLayoutTestSupport.h"

#include "VaMovie.h"
#include "VaSound.h"
#include "world/SystemState.h"

#include "tests/TestSupport/FileContents.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <thread>

namespace {

using namespace PictureTest;

// 64 x 48 at 30 frames a second, 45 frames: 46 time frames of 33,333 us, the last at 1,500 ms.
const MovieTest::Bytes& SilentMovie() {
    static const MovieTest::Bytes file = MovieTest::MakeTheoraMovie({64, 48, 30, 45, 16, 0});
    return file;
}

// The same with a Vorbis track, whose sound shows the movie's volume.
const MovieTest::Bytes& SoundMovie() {
    static const MovieTest::Bytes file = MovieTest::MakeTheoraMovie({64, 48, 30, 45, 16, 1.0});
    return file;
}

class PictureMovieTest : public PictureFixture {
protected:
    void SetUp() override {
        PictureFixture::SetUp();
        savedMaster_ = g_SystemState.BgmVolumeCorrection;
        g_SystemState.BgmVolumeCorrection = 100;
    }
    void TearDown() override {
        g_SystemState.BgmVolumeCorrection = savedMaster_;
        PictureFixture::TearDown();
    }
    void WriteMovie(const std::string& name, const MovieTest::Bytes& file = SilentMovie()) {
        TestSupport::WriteBytes(folder_ / name, file, TestSupport::Folders::Made);
    }
    static int MovieHandleOf(const Game_PictureEntry& p) {
        return VaVor::LookupGraph(p.Image, 0)->Image->MovieHandle;
    }
    static VaVor::MOVIE_RECORD* MovieOf(const Game_PictureEntry& p) {
        return VaVor::LookupMovieRecord(MovieHandleOf(p));
    }
    // The movie's clock finds that us microseconds passed since its last step.
    static void Elapse(const Game_PictureEntry& p, std::uint64_t us) {
        MovieOf(p)->ClockUs = VaVor::GetUsTick() - us;
    }

private:
    std::int32_t savedMaster_ = 100;
};

TEST_F(PictureMovieTest, AMovieFilePlaysFromItsStartAndAdvances) {
    WriteMovie("Movie/clip.ogv");
    // The movie's clock runs in real time from its show on.
    const std::uint64_t showStart = VaVor::GetUsTick();
    Show(1, "Movie/clip.ogv", 10, 20);
    Game_PictureEntry* p = Picture(1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->ImageMissing, 0);
    EXPECT_EQ(p->IsMovie, 1);
    EXPECT_EQ((std::vector<std::int32_t>{p->MoviePosition, p->MoviePlaying, p->MovieLoops, p->MovieVolume,
                                         p->MovieSpeed, p->ImageWidth, p->ImageHeight}),
              (std::vector<std::int32_t>{0, 1, 0, 100, 100, 64, 48}));
    EXPECT_EQ(VaVor::IsGraphMoviePlaying(p->Image), 1);
    // Length: 33,333 us x 46 frames / 1000.
    EXPECT_EQ(p->QueryInfo(22), 1533);

    // Half a second later the picture holds time frame 15 (500 ms), or a later one by the real
    // time that passed since the show on a loaded machine.
    Elapse(*p, 505000);
    Frames(1);
    const int realMs = int((VaVor::GetUsTick() - showStart) / 1000);
    EXPECT_GE(p->MoviePosition, 500);
    EXPECT_LE(p->MoviePosition, 505 + realMs);
    EXPECT_EQ(p->MoviePlaying, 1);
    EXPECT_EQ(p->QueryInfo(21), p->MoviePosition);
    // Drawing shows the movie's frame of its position (time frame t shows decoded frame t - 1),
    // once the decoding thread (slow on a loaded machine) has made it; steps that add no time
    // keep the movie at its frame meanwhile.
    const int target = MakeTarget(128, 96);
    const std::vector<MovieTest::Picture> reference = MovieTest::ReferenceTheoraFrames(SilentMovie());
    std::uint32_t shown = 0, expected = 1;
    for (int attempt = 0; attempt < 200 && shown != expected; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        Elapse(*p, 0);
        Frames(1);
        DrawPictureLayer(0);
        const int timeFrame = (p->MoviePosition * 30 + 29) / 1000;
        ASSERT_GE(timeFrame, 1);
        ASSERT_LE(timeFrame, int(reference.size()));
        expected = reference[timeFrame - 1].Pixels[20 * 64 + 30];
        shown = ReadGraph(target).At(10 + 30, 20 + 20);
    }
    EXPECT_EQ(shown, expected);

    // Showing it again restarts it: the position is no further than the real time the show took
    // (a loaded machine may take a few frames' time to open the movie) plus the frames the decoder
    // may already hold ahead; without the restart it would be past 500 plus that time.
    Elapse(*p, 0);
    const std::uint64_t restartStart = VaVor::GetUsTick();
    Show(1, "Movie/clip.ogv", 10, 20);
    const int restarted = VaVor::ReadGraphMoviePosition(p->Image);
    const int showMs = int((VaVor::GetUsTick() - restartStart) / 1000);
    EXPECT_GE(restarted, 0);
    EXPECT_LE(restarted, showMs + 3 * 34);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(PictureMovieTest, ALoopNameRestartsAtTheEndAndAnotherStaysEnded) {
    struct Case {
        std::string Name;
        std::int32_t Loops;
    };
    const Case cases[] = {
        {"Movie/a_loop.ogv", 1}, {"Movie/b_LOOP.Ogv", 1}, {"Movie/c.OGV", 0}, {"Movie/loop.ogv", 0}};
    std::int32_t n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteMovie(c.Name);
        Show(n, c.Name, 0, 0);
        Game_PictureEntry* p = Picture(n++);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->MovieLoops, c.Loops);
        // The clock passes the end, then finds the last frame again: the movie has ended.
        Elapse(*p, 3000000);
        p->UpdateFrame();
        EXPECT_EQ(p->MoviePosition, 1500);
        Elapse(*p, 1000);
        p->UpdateFrame();
        if (c.Loops == 1) {
            EXPECT_EQ(p->MoviePlaying, 1);
            EXPECT_EQ(p->MoviePosition, 0);
            EXPECT_EQ(VaVor::IsGraphMoviePlaying(p->Image), 1);
            EXPECT_EQ(VaVor::ReadGraphMoviePosition(p->Image), 0);
        } else {
            EXPECT_EQ(p->MoviePlaying, 0);
            EXPECT_EQ(p->MoviePosition, 1500);
            EXPECT_EQ(VaVor::IsGraphMoviePlaying(p->Image), 0);
            // Ended 33 ms before the length: the position, not the length.
            EXPECT_EQ(p->QueryInfo(21), 1500);
        }
    }
}

TEST_F(PictureMovieTest, MovieEffectsPauseSeekAndSetSpeedAndVolume) {
    WriteMovie("Movie/clip.ogv", SoundMovie());
    Show(1, "Movie/clip.ogv", 0, 0);
    Game_PictureEntry* p = Picture(1);
    ASSERT_NE(p, nullptr);
    VaVor::MOVIE_RECORD* movie = MovieOf(*p);
    ASSERT_GE(movie->Sound, 0);
    // Loading set full volume: 10000 on the movie's scale.
    const int full = VaVor::QuerySoundChannelVolume(0, movie->Sound);

    p->ApplyMovieEffect(18, 0);
    EXPECT_EQ(p->MovieSpeed, 0);
    EXPECT_EQ(p->MoviePlaying, 0);
    EXPECT_EQ(VaVor::IsGraphMoviePlaying(p->Image), 0);
    p->ApplyMovieEffect(19, 1010);
    EXPECT_EQ(p->MoviePosition, 1010);
    Frames(1);
    EXPECT_EQ(p->MoviePosition, 1000); // time frame 30
    EXPECT_EQ(p->MoviePlaying, 0);

    p->ApplyMovieEffect(18, 150);
    EXPECT_EQ(p->MovieSpeed, 150);
    EXPECT_EQ(p->MoviePlaying, 1);
    EXPECT_DOUBLE_EQ(movie->Speed, 1.5);
    EXPECT_EQ(VaVor::IsGraphMoviePlaying(p->Image), 1);

    p->ApplyMovieEffect(20, 50);
    EXPECT_EQ(p->MovieVolume, 50);
    // The sound carries what the movie scale 8750 gives.
    VaVor::SetMovieVolumeDecibelScale(8750, MovieHandleOf(*p));
    const int expected = VaVor::QuerySoundChannelVolume(0, movie->Sound);
    p->ApplyMovieEffect(20, 100);
    EXPECT_EQ(VaVor::QuerySoundChannelVolume(0, movie->Sound), full);
    p->ApplyMovieEffect(20, 50);
    EXPECT_EQ(VaVor::QuerySoundChannelVolume(0, movie->Sound), expected);
    EXPECT_NE(expected, full);
}

TEST_F(PictureMovieTest, ASaveBringsMoviesBackWhereTheyWere) {
    WriteMovie("Movie/clip.ogv", SoundMovie());
    WriteMovie("Movie/still.ogv");
    Show(1, "Movie/clip.ogv", 0, 0);
    Show(2, "Movie/still.ogv", 0, 0);
    Picture(1)->ApplyMovieEffect(19, 700);
    Picture(1)->ApplyMovieEffect(18, 150);
    Picture(1)->ApplyMovieEffect(20, 50);
    // Paused before the seek, so that the clock cannot pass a frame between the two on a loaded
    // machine.
    Picture(2)->ApplyMovieEffect(18, 0);
    Picture(2)->ApplyMovieEffect(19, 1010);
    Elapse(*Picture(1), 0);
    Frames(1);
    const std::vector<std::uint8_t> written =
        SaveLayout::Written([](SaveDataStream& s) { WritePicturesToSave(g_PictureList, s); });
    // What the volume 50 gave the sound before the save.
    const int expectedVolume = VaVor::QuerySoundChannelVolume(0, MovieOf(*Picture(1))->Sound);

    g_PictureList.FreeImageCache(true);
    SaveDataStream stream = SaveLayout::ReaderOver(written, 140);
    ASSERT_TRUE(ReadPicturesFromSave(g_PictureList, true, stream));
    Game_PictureEntry* playing = Picture(1);
    Game_PictureEntry* paused = Picture(2);
    ASSERT_NE(playing, nullptr);
    ASSERT_NE(paused, nullptr);
    EXPECT_EQ(playing->MovieRestorePending, 1);
    EXPECT_EQ(paused->MovieRestorePending, 1);
    EXPECT_EQ((std::vector<std::int32_t>{playing->MoviePosition, playing->MoviePlaying, playing->MovieVolume,
                                         playing->MovieSpeed}),
              (std::vector<std::int32_t>{700, 1, 50, 150}));
    EXPECT_EQ((std::vector<std::int32_t>{paused->MoviePosition, paused->MoviePlaying, paused->MovieSpeed}),
              (std::vector<std::int32_t>{1000, 0, 0}));

    // The first update puts them back; the clocks start from that update.
    Elapse(*playing, 0);
    Elapse(*paused, 0);
    const std::uint64_t updateStart = VaVor::GetUsTick();
    Frames(1);
    const int updateMs = int((VaVor::GetUsTick() - updateStart) / 1000);
    EXPECT_EQ(playing->MovieRestorePending, 0);
    EXPECT_EQ(VaVor::IsGraphMoviePlaying(playing->Image), 1);
    EXPECT_DOUBLE_EQ(MovieOf(*playing)->Speed, 1.5);
    // At 1.5 times speed the playing one moves on by what the update itself took (a loaded machine
    // may take some frames' time to seek and restart it).
    EXPECT_GE(playing->MoviePosition, 700);
    EXPECT_LE(playing->MoviePosition, 700 + updateMs * 3 / 2);
    EXPECT_EQ(VaVor::QuerySoundChannelVolume(0, MovieOf(*playing)->Sound), expectedVolume);
    EXPECT_EQ(VaVor::IsGraphMoviePlaying(paused->Image), 0);
    EXPECT_EQ(paused->MoviePosition, 1000);
    EXPECT_EQ(paused->MoviePlaying, 0);
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(PictureMovieTest, AMovieNameOverAnOrdinaryImageStaysAnImage) {
    WriteImage("Picture/fake.OGV", 20, 10);
    WriteImage("Picture/fake_loop.ogv", 20, 10);
    for (std::int32_t n : {1, 2}) {
        const std::string name = n == 1 ? "Picture/fake.OGV" : "Picture/fake_loop.ogv";
        Show(n, name, 0, 0);
        Game_PictureEntry* p = Picture(n);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(VaVor::IsMovieGraph(p->Image), 0);
        EXPECT_EQ(p->ImageMissing, 0);
        EXPECT_EQ(p->ImageWidth, 20);
        // Named as a movie, but nothing was started: no loop, the movie fields as they were.
        EXPECT_EQ(p->IsMovie, 1);
        EXPECT_EQ(p->MovieLoops, 0);
        EXPECT_EQ(p->MoviePlaying, -1);
        // The graph answers the movie queries with 0.
        p->UpdateFrame();
        EXPECT_EQ(p->MoviePosition, 0);
        EXPECT_EQ(p->MoviePlaying, 0);
        EXPECT_EQ(p->QueryInfo(21), 0);
        EXPECT_EQ(p->QueryInfo(22), 0);
        p->ApplyMovieEffect(18, 100);
        p->UpdateFrame();
        EXPECT_EQ(p->MoviePlaying, 0);
    }
    EXPECT_TRUE(g_Reports.empty());
}

TEST_F(PictureMovieTest, DamagedMoviesAreReportedOrPlayWhatTheyHold) {
    // Cut inside its first header page: no player takes it, the show is reported and erased.
    const MovieTest::Bytes& whole = SilentMovie();
    WriteMovie("Movie/cut.ogv", MovieTest::Bytes(whole.begin(), whole.begin() + 100));
    Show(1, "Movie/cut.ogv", 0, 0);
    EXPECT_EQ(Picture(1)->Erased, 1);
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_EQ(g_Reports[0].Line1, "【ピクチャ表示】ファイル読み込みエラー");
    // Cut in the middle of its frames: it plays what it holds and ends.
    g_Reports.clear();
    WriteMovie("Movie/half.ogv", MovieTest::Bytes(whole.begin(), whole.begin() + whole.size() / 2));
    Show(2, "Movie/half.ogv", 0, 0);
    Game_PictureEntry* p = Picture(2);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Erased, 0);
    EXPECT_EQ(VaVor::IsMovieGraph(p->Image), 1);
    for (int i = 0; i < 3; ++i) {
        Elapse(*p, 3000000);
        p->UpdateFrame();
    }
    EXPECT_EQ(p->MoviePlaying, 0);
    EXPECT_LT(p->MoviePosition, 1500);
    EXPECT_TRUE(g_Reports.empty());
}

TEST(PictureMovieVolume, FollowsTheCubeOfThePercentages) {
    struct Case {
        std::int32_t Volume, Master, Expected;
    };
    // 10000 - trunc((100 - v x m / 100)^3) / 100, the percentage held within 0 to 100.
    const Case cases[] = {
        {100, 100, 10000},
        {50, 100, 8750},
        {100, 50, 8750},
        {30, 70, 5070}, // 79^3 = 493039
        {0, 100, 0},
        {90, 100, 9990},
        {99, 100, 10000},
        {1, 100, 298}, // 99^3 = 970299
        // Out of range: held at the ends of the scale.
        {150, 100, 10000},
        {-20, 100, 0},
        {INT_MAX, INT_MAX, 10000},
        {INT_MIN, 100, 0},
    };
    const std::int32_t saved = g_SystemState.BgmVolumeCorrection;
    for (const Case& c : cases) {
        g_SystemState.BgmVolumeCorrection = c.Master;
        EXPECT_EQ(PictureMovieVolume(c.Volume), c.Expected) << c.Volume << " at " << c.Master;
    }
    g_SystemState.BgmVolumeCorrection = saved;
}

} // namespace
