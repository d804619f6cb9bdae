// The sound manager: music, background sound and sound effects by system database row, with
// their fades counted in frames, the sound-effect queue, releases, loop tags and MIDI music.
#include "SoundManagerTestSupport.h"

#include "../../Library/Main/SoundEncoders.h"
#include "platform/midi/MidiTesting.h"
#include "tests/TestSupport/TempFolder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>

namespace {

using namespace SoundTest;

// The levels of the current and previous handles after an update, and the frames left.
struct Step {
    int Current, Previous, FramesLeft;
};

class SoundManagerTest : public testing::Test {
protected:
    void SetUp() override {
        scene_.WriteFile("BGM/a.wav", ToneWave(88200));
        scene_.WriteFile("BGM/b.wav", ToneWave(88200, 660));
        scene_.WriteFile("BGS/rain.wav", ToneWave(44100, 200));
        scene_.WriteFile("SE/ding.wav", ToneWave(4410, 880));
        scene_.SetRows({{"BGM/a.wav"}, {"BGM/b.wav", 80}, {"BGM/missing.wav"}}, // BGM
                       {{"BGS/rain.wav"}, {"BGS/x.mid"}, {"BGS/noise.wav"}},    // BGS
                       {{"SE/ding.wav", 50}, {"SE/ding.wav"}, {"SE/y.MID"}});   // SE
    }

    std::vector<Step> Updates(int count, std::int32_t current, std::int32_t previous) {
        std::vector<Step> steps;
        for (int i = 0; i < count; ++i) {
            g_SoundManager.UpdateFrame();
            steps.push_back({SoundScene::LevelOf(current), SoundScene::LevelOf(previous),
                             g_SoundManager.Fades[0].FramesLeft});
        }
        return steps;
    }

    // Plays the device on past row 0's effect: the next update releases its handle and leaves the
    // queue empty.
    void ExpectRow0ReleasedAtItsEnd(std::int32_t handle) {
        scene_.Advance(8820);
        g_SoundManager.UpdateFrame();
        EXPECT_EQ(g_SoundManager.SeEntries.Size(), 0u);
        EXPECT_EQ(SoundScene::Loaded(SoundSe, 0), 0) << "released at its end";
        EXPECT_EQ(SoundScene::Playing(handle), -1);
    }

    SoundScene scene_;
};

bool operator==(const Step& a, const Step& b) {
    return a.Current == b.Current && a.Previous == b.Previous && a.FramesLeft == b.FramesLeft;
}

void PrintTo(const Step& s, std::ostream* out) {
    *out << "{" << s.Current << "," << s.Previous << "," << s.FramesLeft << "}";
}

TEST_F(SoundManagerTest, ANewBgmFadesInOverItsFramesWhileThePreviousFadesOutAndIsReleased) {
    g_SoundManager.PlayById(SoundBgm, 0, 0, 0, 0);
    const std::int32_t first = g_SoundManager.PlayingHandle[0];
    ASSERT_GT(first, 0);
    EXPECT_EQ(SoundScene::Playing(first), 1);
    g_SoundManager.UpdateFrame();
    g_SoundManager.UpdateFrame();
    EXPECT_EQ(SoundScene::LevelOf(first), 250); // volume 100 at the level factor 2.5

    // Row 1 at volume 80 with the BGM master at 50: target 40, over 3 + 1 frames.
    g_SystemState.BgmVolumeCorrection = 50;
    g_SoundManager.PlayById(SoundBgm, 1, 3, 0, 0);
    const std::int32_t second = g_SoundManager.PlayingHandle[0];
    EXPECT_NE(second, first);
    EXPECT_EQ(g_SystemState.CurrentBgmRow, 1);
    EXPECT_EQ(g_SystemState.BgmFile, "BGM/b.wav");
    EXPECT_EQ(g_RuntimeState.BgmVolume, 80);
    // New: trunc(2.5 x trunc(40 x done)); old: trunc(2.5 x trunc(100 x left)); the old one is
    // released when the fade ends.
    const std::vector<Step> expected = {{0, 250, 3}, {25, 187, 2}, {50, 125, 1}, {75, 62, 0}, {100, -1, -1}};
    EXPECT_EQ(Updates(5, second, first), expected);
    EXPECT_EQ(SoundScene::Playing(first), -1);
    EXPECT_EQ(SoundScene::Loaded(SoundBgm, 0), 0);
    EXPECT_EQ(SoundScene::Playing(second), 1);
}

TEST_F(SoundManagerTest, AZeroFrameFadeSwitchesAtTheSecondUpdate) {
    g_SoundManager.PlayById(SoundBgm, 0, 0, 0, 0);
    const std::int32_t first = g_SoundManager.PlayingHandle[0];
    g_SoundManager.UpdateFrame();
    g_SoundManager.UpdateFrame();
    g_SoundManager.PlayById(SoundBgm, 1, 0, 0, 0);
    const std::int32_t second = g_SoundManager.PlayingHandle[0];
    // The first update keeps the old BGM at its level and the new one silent; the second sets the
    // new one (80) and releases the old one.
    const std::vector<Step> expected = {{0, 250, 0}, {200, -1, -1}};
    EXPECT_EQ(Updates(2, second, first), expected);
}

TEST_F(SoundManagerTest, TheCurrentBgmGoesOnAndAStartPositionRestartsItThere) {
    g_SoundManager.PlayById(SoundBgm, 0, 0, 0, 0);
    const std::int32_t handle = g_SoundManager.PlayingHandle[0];
    g_SoundManager.UpdateFrame();
    g_SoundManager.UpdateFrame();
    scene_.Advance(22050);
    const std::int64_t before = VaVor::QuerySoundPositionMs(handle);
    EXPECT_GE(before, 400);
    g_SoundManager.PlayById(SoundBgm, 0, 30, 0, 0);
    EXPECT_EQ(g_SoundManager.PlayingHandle[0], handle);
    EXPECT_EQ(g_SoundManager.Fades[0].FramesLeft, -1) << "no new fade";
    EXPECT_GE(VaVor::QuerySoundPositionMs(handle), before);
    g_SoundManager.PlayById(SoundBgm, 0, 0, 1500, 0);
    EXPECT_EQ(SoundScene::Playing(handle), 1);
    EXPECT_NEAR(static_cast<double>(VaVor::QuerySoundPositionMs(handle)), 1500.0, 30.0);
}

TEST_F(SoundManagerTest, StoppingFadesTheBgmOutAndClearsTheSavedMusic) {
    g_SoundManager.PlayById(SoundBgm, 0, 0, 0, 0);
    const std::int32_t handle = g_SoundManager.PlayingHandle[0];
    g_SoundManager.UpdateFrame();
    g_SoundManager.UpdateFrame();
    g_SoundManager.PlayById(SoundBgm, 65535, 1, 0, 0);
    EXPECT_EQ(g_SystemState.CurrentBgmRow, -1);
    EXPECT_EQ(g_SystemState.BgmFile, "");
    EXPECT_EQ(g_SoundManager.PlayingHandle[0], 0);
    const std::vector<Step> expected = {{-1, 250, 1}, {-1, 125, 0}, {-1, -1, -1}};
    EXPECT_EQ(Updates(3, 0, handle), expected);
}

TEST_F(SoundManagerTest, TheSoundSettingGatesEachKind) {
    g_GameIniSettings.SEandBGM = 1; // sound effects only
    g_SoundManager.PlayById(SoundBgm, 1, 0, 0, 0);
    g_SoundManager.PlayById(SoundBgs, 0, 0, 0, 0);
    EXPECT_EQ(g_SystemState.CurrentBgmRow, 1);
    EXPECT_EQ(g_SystemState.CurrentBgsRow, 0);
    EXPECT_EQ(g_SoundManager.CountLoaded(), 0);
    g_SoundManager.PlayById(SoundSe, 1, 0, 0, 0);
    EXPECT_EQ(g_SoundManager.CountLoaded(), 1);

    g_GameIniSettings.SEandBGM = 2; // music only
    g_SoundManager.PlayById(SoundSe, 0, 0, 0, 0);
    EXPECT_EQ(g_SoundManager.SeEntries.Size(), 1u);
    EXPECT_TRUE(g_SoundManager.LoadById(SoundSe, 0)) << "a gated load counts as done";
    EXPECT_EQ(SoundScene::Loaded(SoundSe, 0), 0);
}

TEST_F(SoundManagerTest, BackgroundSoundStartsSilentAndFadesToItsVolume) {
    g_SystemState.BgsVolumeCorrection = 0;
    g_SoundManager.PlayById(SoundBgs, 0, 1, 0, 0);
    const std::int32_t handle = g_SoundManager.PlayingHandle[1];
    EXPECT_EQ(SoundScene::Playing(handle), 1);
    EXPECT_EQ(SoundScene::LevelOf(handle), 0);
    // With the master at 0 the volume is still at least 1.
    EXPECT_EQ(g_SoundManager.Fades[1].TargetVolume, 1);
    for (int i = 0; i < 3; ++i) g_SoundManager.UpdateFrame();
    EXPECT_EQ(SoundScene::LevelOf(handle), 2);
    // The same row again changes nothing.
    g_SoundManager.PlayById(SoundBgs, 0, 5, 0, 0);
    EXPECT_EQ(g_SoundManager.Fades[1].FramesLeft, -1);
}

TEST_F(SoundManagerTest, SoundEffectsStartWhenTheirDelayIsUpAndStopByTag) {
    g_SoundManager.PlayById(SoundSe, 0, 0, 0, 0);
    g_SoundManager.PlayById(SoundSe, 1, 30, 0, 0);
    const std::int32_t now = g_SoundManager.SeEntries.Handles[0];
    const std::int32_t later = g_SoundManager.SeEntries.Handles[1];
    EXPECT_EQ(now, SoundScene::Loaded(SoundSe, 0)) << "tag 0 plays the row's own handle";
    EXPECT_EQ(SoundScene::LevelOf(now), 125);   // volume 50 of the master 100
    EXPECT_EQ(SoundScene::LevelOf(later), 250); // volume 0: the master percent
    EXPECT_EQ(SoundScene::Playing(now), 0);
    g_SoundManager.UpdateFrame();
    EXPECT_EQ(SoundScene::Playing(now), 1);
    int startedAt = 0;
    for (int update = 2; update <= 40 && startedAt == 0; ++update) {
        g_SoundManager.UpdateFrame();
        if (SoundScene::Playing(later) == 1) startedAt = update;
    }
    EXPECT_EQ(startedAt, 31);

    // A queued effect stopped before it starts never plays.
    g_SoundManager.PlayById(SoundSe, 1, 10, 0, 0);
    g_SoundManager.StopSe(-1);
    EXPECT_EQ(g_SoundManager.SeEntries.Size(), 0u);
    EXPECT_EQ(SoundScene::Playing(later), 0);
}

TEST_F(SoundManagerTest, TaggedEffectsPlayOnClonesThatTheirStopDeletes) {
    g_SoundManager.PlayById(SoundSe, 1, 0, 0, 5);
    g_SoundManager.PlayById(SoundSe, 1, 0, 0, 5);
    g_SoundManager.PlayById(SoundSe, 0, 0, 0, 7);
    ASSERT_EQ(g_SoundManager.SeEntries.Size(), 3u);
    const std::int32_t row = SoundScene::Loaded(SoundSe, 1);
    const std::int32_t a = g_SoundManager.SeEntries.Handles[0];
    const std::int32_t b = g_SoundManager.SeEntries.Handles[1];
    EXPECT_NE(a, row);
    EXPECT_NE(b, row);
    EXPECT_NE(a, b);
    g_SoundManager.UpdateFrame();
    EXPECT_EQ(SoundScene::Playing(a), 1);
    EXPECT_EQ(SoundScene::Playing(b), 1);
    g_SoundManager.StopSe(5);
    EXPECT_EQ(SoundScene::Playing(a), -1);
    EXPECT_EQ(SoundScene::Playing(b), -1);
    EXPECT_EQ(SoundScene::Playing(row), 0) << "the row's own handle stays loaded";
    ASSERT_EQ(g_SoundManager.SeEntries.Size(), 1u);
    EXPECT_EQ(g_SoundManager.SeEntries.Tags[0], 7);
    // A delayed stop of every effect runs when its delay is up.
    g_SoundManager.PlayById(SoundSe, -1, 2, 0, -1);
    g_SoundManager.UpdateFrame();
    g_SoundManager.UpdateFrame();
    EXPECT_EQ(g_SoundManager.SeEntries.Size(), 2u);
    g_SoundManager.UpdateFrame();
    EXPECT_EQ(g_SoundManager.SeEntries.Size(), 0u);
}

TEST_F(SoundManagerTest, AFinishedEffectIsReleasedFromTheQueue) {
    g_SoundManager.PlayById(SoundSe, 1, 0, 0, 3);
    const std::int32_t clone = g_SoundManager.SeEntries.Handles[0];
    g_SoundManager.UpdateFrame();
    scene_.Advance(8820);
    g_SoundManager.UpdateFrame();
    EXPECT_EQ(g_SoundManager.SeEntries.Size(), 0u);
    EXPECT_EQ(SoundScene::Playing(clone), -1);
}

// A play of a row delayed by 60 frames behind one played at once: the first ends long before the
// delay is up, and the row's handle stays loaded for the second, which starts at its frame. It is
// released once that one ends as well.
TEST_F(SoundManagerTest, ADelayedPlayOutlastsTheEndOfAnEarlierPlayOfItsRow) {
    g_SoundManager.PlayById(SoundSe, 0, 0, 0, 0);
    g_SoundManager.PlayById(SoundSe, 0, 60, 0, 0);
    const std::int32_t handle = SoundScene::Loaded(SoundSe, 0);
    ASSERT_NE(handle, 0);
    g_SoundManager.UpdateFrame();
    EXPECT_EQ(SoundScene::Playing(handle), 1);
    scene_.Advance(8820);
    std::vector<int> playing; // updates 2 to 62
    for (int update = 2; update <= 62; ++update) {
        g_SoundManager.UpdateFrame();
        playing.push_back(SoundScene::Playing(handle));
    }
    std::vector<int> expected(61, 0);
    expected[59] = expected[60] = 1; // from update 61
    EXPECT_EQ(playing, expected);
    EXPECT_EQ(SoundScene::Loaded(SoundSe, 0), handle);
    ExpectRow0ReleasedAtItsEnd(handle);
}

// An effect played again and again while it sounds, once or twenty times a frame: its plays share
// the row's handle, and the queue keeps one entry for it however long the game plays it. When it
// ends, the next update releases the handle and leaves the queue empty.
TEST_F(SoundManagerTest, AnEffectPlayedEveryFrameKeepsOneEntryAndItsEndEmptiesTheQueue) {
    for (const int plays : {1, 20}) {
        SCOPED_TRACE(std::to_string(plays) + " plays a frame");
        std::size_t longest = 0;
        for (int frame = 0; frame < 30; ++frame) {
            for (int play = 0; play < plays; ++play) g_SoundManager.PlayById(SoundSe, 0, 0, 0, 0);
            g_SoundManager.UpdateFrame();
            longest = std::max(longest, g_SoundManager.SeEntries.Size());
        }
        EXPECT_EQ(longest, 1u);
        const std::int32_t handle = SoundScene::Loaded(SoundSe, 0);
        ASSERT_NE(handle, 0);
        EXPECT_EQ(SoundScene::Playing(handle), 1);
        ExpectRow0ReleasedAtItsEnd(handle);
    }
}

// Plays every frame of an untagged effect (row 0) and a tagged one (row 1, tag 2); in frame 1 a stop
// of the untagged ones is queued for 3 frames on. At frame 4 it acts in its place in the queue: row
// 0 stops and its play of that frame never starts, the clones started before go on, and the tagged
// play queued behind the stop in that frame is dropped unheard. A release of what is not in use then
// spares a handle queued with a delay, which starts when its delay is up.
TEST_F(SoundManagerTest, AQueuedStopAmongRepeatedPlaysActsAtItsFrameInItsPlace) {
    std::vector<std::pair<int, int>> heard; // row 0 playing, clones playing
    for (int frame = 0; frame < 7; ++frame) {
        g_SoundManager.PlayById(SoundSe, 0, 0, 0, 0);
        g_SoundManager.PlayById(SoundSe, 1, 0, 0, 2);
        if (frame == 1) g_SoundManager.PlayById(SoundSe, -1, 3, 0, 0);
        g_SoundManager.UpdateFrame();
        const SeQueue& queue = g_SoundManager.SeEntries;
        int clones = 0;
        for (std::size_t i = 0; i < queue.Size(); ++i)
            clones += queue.Tags[i] == 2 && SoundScene::Playing(queue.Handles[i]) == 1;
        heard.emplace_back(SoundScene::Playing(SoundScene::Loaded(SoundSe, 0)), clones);
    }
    const std::vector<std::pair<int, int>> expected = {{1, 1}, {1, 2}, {1, 3}, {1, 4},
                                                       {0, 4}, {1, 5}, {1, 6}};
    EXPECT_EQ(heard, expected);

    g_SoundManager.StopSe(-1);
    const std::int32_t row0 = SoundScene::Loaded(SoundSe, 0);
    g_SoundManager.PlayById(SoundSe, 0, 5, 0, 0);
    g_SoundManager.ReleaseHandles(false);
    EXPECT_EQ(SoundScene::Loaded(SoundSe, 0), row0) << "queued";
    EXPECT_EQ(SoundScene::Loaded(SoundSe, 1), 0) << "neither playing nor queued";
    std::vector<int> playing;
    for (int update = 0; update < 7; ++update) {
        g_SoundManager.UpdateFrame();
        playing.push_back(SoundScene::Playing(row0));
    }
    EXPECT_EQ(playing, (std::vector<int>{0, 0, 0, 0, 0, 1, 1}));
}

// The sound-effect queue as its rules state it, one entry for every play, over numbered sounds (a
// row's loaded sound, a clone made for a tagged play) each playing, silent or deleted. A sound ends
// only when the test plays the device on past its length.
class SeQueueModel {
public:
    enum State { Deleted = -1, Silent = 0, Playing = 1 };
    std::vector<State> Sounds;
    std::map<int, int> Rows; // row -> its loaded sound

    // The sounds made for the play, in the order made: the row's when it was not loaded, a clone.
    std::vector<int> Play(int row, int delay, int tag) {
        std::vector<int> made;
        if (row == -1) {
            if (delay == 0)
                StopSe(tag);
            else
                queue_.push_back({-1, delay, tag});
            return made;
        }
        if (Rows.count(row) == 0) made.push_back(Rows[row] = Make());
        const int sound = tag != 0 ? Make() : Rows[row];
        if (tag != 0) made.push_back(sound);
        queue_.push_back({sound, delay, tag});
        return made;
    }

    void Update() {
        for (const Entry& entry : queue_) {
            if (entry.Delay != 0) continue;
            if (entry.Sound == -1) {
                StopSe(entry.Tag);
                break;
            }
            Sounds[static_cast<std::size_t>(entry.Sound)] = Playing;
        }
        std::vector<Entry> kept;
        std::vector<int> ended;
        for (Entry entry : queue_) {
            if (entry.Delay == -1 &&
                (entry.Sound == -1 || Sounds[static_cast<std::size_t>(entry.Sound)] != Playing)) {
                ended.push_back(entry.Sound);
                continue;
            }
            entry.Delay = entry.Delay <= 0 ? -1 : std::max(0, entry.Delay - 1);
            kept.push_back(entry);
        }
        queue_ = kept;
        for (const int sound : ended)
            if (sound != -1 && !Queued(sound)) Delete(sound);
    }

    // A release of what is not in use: row sounds neither playing nor queued.
    void ReleaseUnused() {
        std::vector<int> unused;
        for (const auto& [row, sound] : Rows)
            if (Sounds[static_cast<std::size_t>(sound)] != Playing && !Queued(sound)) unused.push_back(sound);
        for (const int sound : unused) Delete(sound);
    }
    void EndAll() {
        for (State& state : Sounds)
            if (state == Playing) state = Silent;
    }
    void ForgetQueue() { queue_.clear(); }
    void DeleteAll() {
        for (State& state : Sounds) state = Deleted;
        Rows.clear();
        queue_.clear();
    }

private:
    struct Entry {
        int Sound, Delay, Tag; // sound -1 for a queued stop
    };
    std::vector<Entry> queue_;

    int Make() {
        Sounds.push_back(Silent);
        return static_cast<int>(Sounds.size()) - 1;
    }
    void Stop(int sound) {
        if (Sounds[static_cast<std::size_t>(sound)] == Playing)
            Sounds[static_cast<std::size_t>(sound)] = Silent;
    }
    void Delete(int sound) {
        Sounds[static_cast<std::size_t>(sound)] = Deleted;
        std::erase_if(Rows, [sound](const auto& row) { return row.second == sound; });
    }
    bool Queued(int sound) const {
        return std::any_of(queue_.begin(), queue_.end(),
                           [sound](const Entry& e) { return e.Sound == sound; });
    }
    void StopSe(int tag) {
        std::vector<Entry> kept;
        for (const Entry& entry : queue_) {
            if (tag != -1 && entry.Tag != tag) {
                kept.push_back(entry);
                continue;
            }
            if (entry.Sound == -1) continue;
            Stop(entry.Sound);
            if (entry.Tag != 0) Sounds[static_cast<std::size_t>(entry.Sound)] = Deleted;
        }
        queue_ = kept;
        if (tag == 0 || tag == -1)
            for (const auto& [row, sound] : Rows) Stop(sound);
    }
};

// Four hundred frames of plays of two effect rows, one to three a frame, at once or delayed, on the
// row's handle or tagged on clones, with queued and immediate stops among them; every few frames the
// device plays on past the effects' end. Now and then a map transfer releases what is not in use, a
// save is loaded (the queue forgotten, its sounds going on), and once the title resets the sound.
// After each frame every sound made is playing, silent or deleted, and each row loaded with its
// sound, as the model says.
TEST_F(SoundManagerTest, RandomPlaysStopsAndReleasesFollowAModelOfTheQueue) {
    SeQueueModel model;
    std::vector<std::int32_t> handles; // of the model's sounds
    std::uint32_t seed = 20240607;
    const auto pick = [&seed](int count) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<std::uint32_t>(count));
    };
    const auto check = [&](int frame) {
        for (std::size_t s = 0; s < handles.size(); ++s)
            ASSERT_EQ(SoundScene::Playing(handles[s]), model.Sounds[s])
                << "frame " << frame << " sound " << s;
        for (const int row : {0, 1}) {
            const auto found = model.Rows.find(row);
            ASSERT_EQ(SoundScene::Loaded(SoundSe, row),
                      found != model.Rows.end() ? handles[static_cast<std::size_t>(found->second)] : 0)
                << "frame " << frame << " row " << row;
        }
    };
    constexpr int Delays[] = {0, 0, 0, 0, 2, 5, 20}, Tags[] = {0, 0, 0, 2, -1}, StopTags[] = {0, 2, -1};
    for (int frame = 0; frame < 400; ++frame) {
        if (pick(8) == 0) {
            scene_.Advance(8820);
            model.EndAll();
        }
        if (pick(40) == 0) {
            g_SoundManager.ReleaseHandles(false);
            model.ReleaseUnused();
        }
        if (pick(60) == 0) {
            g_SoundManager.ClearRequestLists();
            model.ForgetQueue();
        }
        if (frame == 200) {
            g_SoundManager.PlayById(SoundSe, -1, 0, 0, -1);
            model.Play(-1, 0, -1);
            for (int update = 0; update < 3; ++update) {
                g_SoundManager.UpdateFrame();
                model.Update();
            }
            VaVor::DeleteAllSoundHandles(0);
            g_SoundManager.Assign(Game_SoundManager());
            g_SoundManager.SizeTables();
            model.DeleteAll();
        }
        for (int play = 1 + pick(3); play > 0; --play) {
            const bool stop = pick(20) == 0;
            const int row = stop ? -1 : pick(2);
            const int delay = stop ? 3 * pick(2) : Delays[pick(7)];
            const int tag = stop ? StopTags[pick(3)] : Tags[pick(5)];
            const std::vector<int> made = model.Play(row, delay, tag);
            g_SoundManager.PlayById(SoundSe, row, delay, 0, tag);
            // The handles of the sounds made: the row's as loaded, a clone as queued by the play.
            const bool cloned = tag != 0 && !made.empty();
            if (made.size() > (cloned ? 1u : 0u)) handles.push_back(SoundScene::Loaded(SoundSe, row));
            if (cloned) handles.push_back(g_SoundManager.SeEntries.Handles.back());
        }
        g_SoundManager.UpdateFrame();
        model.Update();
        check(frame);
        if (HasFatalFailure()) return;
    }
}

// What is heard of an effect (0.1 s, six frames of 735 device frames) played every frame, three
// times in two frames, with two delayed plays and a tagged one among them: the capture holds, sample
// for sample, the effect started straight through the sound layer at each play's frame (the frame
// it is queued in plus its delay), on a handle of three buffers as a row is loaded, at the level of
// its volume 50 (2.5 x 50), and on a clone of it for the tagged play.
TEST(SoundEffectQueueHeard, EachPlayStartsTheEffectAtItsFrame) {
    constexpr int FrameSamples = 735, Frames = 40;
    struct Play {
        int Frame, Delay, Tag;
    };
    std::vector<Play> plays;
    for (int frame = 0; frame < 20; ++frame) {
        for (int play = 0; play < (frame == 5 || frame == 6 ? 3 : 1); ++play) plays.push_back({frame, 0, 0});
        if (frame == 3) plays.push_back({frame, 9, 0});
        if (frame == 8) plays.push_back({frame, 0, 4});
        if (frame == 14) plays.push_back({frame, 8, 0});
    }
    const VaVorTest::Bytes& effect = ToneWave(4410, 880);
    const TestSupport::TempFolder folder("zolk-se-heard");

    std::vector<std::int16_t> heard;
    {
        VaVorTest::ScopedCapture capture(folder.Path() / "manager.wav");
        {
            SoundScene scene;
            scene.WriteFile("SE/ding.wav", effect);
            scene.SetRows({}, {}, {{"SE/ding.wav", 50}});
            for (int frame = 0; frame < Frames; ++frame) {
                for (const Play& play : plays)
                    if (play.Frame == frame) g_SoundManager.PlayById(SoundSe, 0, play.Delay, 0, play.Tag);
                g_SoundManager.UpdateFrame();
                scene.Advance(FrameSamples);
            }
            EXPECT_EQ(g_SoundManager.SeEntries.Size(), 0u);
            EXPECT_EQ(SoundScene::Loaded(SoundSe, 0), 0) << "released at its end";
        }
        heard = capture.Samples();
    }

    std::vector<std::int16_t> model;
    {
        VaVorTest::ScopedCapture capture(folder.Path() / "model.wav");
        {
            VaVorTest::ScopedSoundLayer layer(VaVorTest::SoundRoute::XAudio2);
            VaVor::SetLoopInfoSkipFlag(1);
            VaVor::SetSoundCreateDataType(0);
            const int row = VaVorTest::LoadSound(effect, 3);
            ASSERT_GE(row, 0);
            std::vector<int> handles; // each play's
            for (int frame = 0; frame < Frames; ++frame) {
                for (const Play& play : plays) {
                    if (play.Frame != frame) continue;
                    handles.push_back(play.Tag != 0 ? VaVor::CloneSoundHandle(row, 1) : row);
                    VaVor::SetSoundVolumeLevel(125, handles.back());
                }
                // In the order the plays were queued.
                for (std::size_t p = 0; p < handles.size(); ++p)
                    if (plays[p].Frame + plays[p].Delay == frame) VaVor::StartSoundPlayback(handles[p], 1, 1);
                layer.AdvanceServiced(FrameSamples);
            }
        }
        model = capture.Samples();
    }
    ASSERT_GE(heard.size(), 2u * FrameSamples * Frames);
    EXPECT_GT(std::count_if(model.begin(), model.end(), [](std::int16_t v) { return std::abs(v) > 1000; }),
              10000);
    std::size_t differing = 0;
    for (std::size_t n = 0; n < heard.size() && n < model.size(); ++n)
        if (heard[n] != model[n] && ++differing <= 3)
            ADD_FAILURE() << "frame " << n / 2 << ": " << heard[n] << " expected " << model[n];
    EXPECT_EQ(heard.size(), model.size());
    EXPECT_EQ(differing, 0u);
}

TEST_F(SoundManagerTest, ReleasesSpareTheMusicPlayingAndWhatIsStillHeard) {
    g_SoundManager.PlayById(SoundBgm, 0, 0, 0, 0);
    g_SoundManager.PlayById(SoundBgs, 0, 0, 0, 0);
    g_SoundManager.PlayById(SoundBgs, -1, 0, 0, 0);
    EXPECT_TRUE(g_SoundManager.LoadById(SoundSe, 0));
    EXPECT_TRUE(g_SoundManager.LoadById(SoundBgm, 1));
    EXPECT_EQ(g_SoundManager.CountLoaded(), 3) << "a BGS stopped at once is forgotten";
    EXPECT_FALSE(g_SoundManager.ReleaseSound(SoundBgm, 0)) << "the current BGM";
    EXPECT_FALSE(g_SoundManager.ReleaseSound(SoundBgm, 5)) << "nothing loaded";
    const std::int32_t bgm1 = SoundScene::Loaded(SoundBgm, 1);
    EXPECT_TRUE(g_SoundManager.ReleaseSound(SoundBgm, 1));
    EXPECT_EQ(SoundScene::Playing(bgm1), -1);
    // Without all, what is neither playing nor queued goes.
    g_SoundManager.ReleaseHandles(false);
    EXPECT_EQ(g_SoundManager.CountLoaded(), 1);
    EXPECT_NE(SoundScene::Loaded(SoundBgm, 0), 0);
    g_SoundManager.ReleaseHandles(true);
    EXPECT_EQ(g_SoundManager.CountLoaded(), 0);
}

// A missing file, MIDI given for background sound or an effect, a reserved row without a file, a file
// that is no sound and an empty file name are reported. Files that hold sound load whole, as the
// player's converter decodes them (its platform decoders started as at the library's start): MPEG
// audio in WAVE with an ID3v2 tag at the start of its data or a data size of 0. A file from which
// nothing can be decoded is said once, by row as by file name, as music (streamed) and as a sound
// effect (decoded whole): a PCM WAVE file of its header alone, MPEG audio in WAVE whose data holds a
// tag and no frame, chained Vorbis of links of headers only.
TEST_F(SoundManagerTest, FilesThatCannotBeLoadedAreSaidByRowAndByName) {
    const struct {
        std::int32_t Kind, Row;
        const char* Line1;
    } cases[] = {
        {SoundBgs, 1, "音声ファイル読み込みエラー  BGSにMIDIが設定されています"},
        {SoundSe, 2, "音声ファイル読み込みエラー　SEにMIDIが設定されています"},
        {SoundBgm, 2, "音声ファイル読み込みエラー"},
        {SoundBgm, 3, "サウンドデータを正常に読み込めませんでした"}, // a reserved row without a file
        {SoundBgs, 2, "サウンドデータを正常に読み込めませんでした"}, // a file that is no sound
    };
    scene_.WriteFile("BGS/x.mid", MidiTest::Melody({60}));
    scene_.WriteFile("BGS/noise.wav", std::vector<std::uint8_t>(300, 7));
    scene_.WriteFile("SE/y.MID", MidiTest::Melody({60}));
    for (const auto& c : cases) {
        g_Reports.clear();
        g_SoundManager.PlayById(c.Kind, c.Row, 0, 0, 0);
        ASSERT_EQ(g_Reports.size(), 1u) << c.Line1;
        EXPECT_EQ(g_Reports[0].Line1, c.Line1);
        EXPECT_EQ(SoundScene::Loaded(c.Kind, c.Row), 0);
    }
    EXPECT_EQ(g_SoundManager.PlayingHandle[1], 0);
    EXPECT_EQ(g_SoundManager.SeEntries.Size(), 0u);
    // An empty file name says so.
    g_SystemDatabase.WriteDbString(1, 0, 0, "");
    g_Reports.clear();
    EXPECT_FALSE(g_SoundManager.LoadById(SoundBgm, 0));
    ASSERT_EQ(g_Reports.size(), 1u);
    EXPECT_NE(g_Reports[0].Line2.find("のファイル名を読み込もうとしましたが空欄です"), std::string::npos);

    const bool platformStarted = VaVor::StartSoundConverterPlatform() == 0;
    using VaVorTest::Bytes;
    const Bytes frames = VaVorTest::EncodeMp3(VaVorTest::TestSignal(2, 44100, 11025), 2, 44100, 128);
    const std::int64_t samples =
        static_cast<std::int64_t>(VaVorTest::ReferenceMp3(frames, 2, 44100).size() / 4);
    Bytes tagged = VaVorTest::Id3v2Tag(Bytes(2000, 0));
    tagged.insert(tagged.end(), frames.begin(), frames.end());
    const struct {
        const char* Name;
        Bytes File;
        std::int64_t Samples; // 0: nothing to decode
    } files[] = {
        {"BGM/tag-first.wav", VaVorTest::Mp3InWave(tagged, 2, 44100), samples},
        {"BGM/data-size-0.wav", VaVorTest::Mp3InWave(frames, 2, 44100, 0), samples},
        {"BGM/header-alone.wav", VaVorTest::SimpleWave(1, 2, 44100, 4, 16, {}), 0},
        {"BGM/tag-alone.wav", VaVorTest::Mp3InWave(VaVorTest::Id3v2Tag(Bytes(2000, 0)), 2, 44100), 0},
        {"BGM/empty-links.ogg", VaVorTest::ChainedOgg({{{0}, 22050, 0}, {{0, 0}, 44100, 0}}, false), 0},
    };
    std::vector<Row> rows;
    for (const auto& file : files) {
        scene_.WriteFile(file.Name, file.File);
        rows.push_back({file.Name});
    }
    scene_.SetRows(rows, {}, rows);
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(std::size(files)); ++i) {
        for (const auto& [kind, byName] : {std::pair{SoundBgm, false}, {SoundBgm, true}, {SoundSe, false}}) {
            SCOPED_TRACE(std::string(files[i].Name) + (kind == SoundSe ? " as SE" : " as BGM") +
                         (byName ? " by name" : ""));
            g_Reports.clear();
            const std::int32_t row =
                byName ? g_SoundManager.PlayFile(kind, 0, 0, 100, 100, 0, files[i].Name) : i;
            g_SoundManager.PlayById(kind, row, 0, 0, 0);
            if (files[i].Samples == 0) {
                ASSERT_EQ(g_Reports.size(), 1u);
                EXPECT_EQ(g_Reports[0].Line1, "サウンドデータを正常に読み込めませんでした");
                EXPECT_EQ(g_Reports[0].Line2, files[i].Name);
                EXPECT_EQ(SoundScene::Loaded(kind, row), 0);
            } else {
                EXPECT_TRUE(g_Reports.empty());
                EXPECT_EQ(VaVor::QuerySoundLengthSamples(SoundScene::Loaded(kind, row)), files[i].Samples);
            }
        }
    }
    if (platformStarted) VaVor::StopSoundConverterPlatform();
}

// Without a sound output (no audio device) no file gives a sound, which is no fault of the files:
// music, background sound and effects, by row and by file name, play on in silence without a
// report; so does a file that holds no sound, which is said where an output is open (above). A
// fault that is seen without making the sound (a missing file, MIDI given for a background sound)
// is still said.
TEST_F(SoundManagerTest, WithoutASoundOutputSoundsPlaySilentAndOnlyFaultsOfTheirFilesAreSaid) {
    scene_.WriteFile("BGS/x.mid", MidiTest::Melody({60}));
    scene_.WriteFile("BGS/noise.wav", std::vector<std::uint8_t>(300, 7));
    scene_.CloseSoundOutput();
    const struct {
        std::int32_t Kind;
        std::int32_t Row;     // played by row when no file name is given
        const char* FileName; // played by file name when not null
        const char* Line1;    // the report's first line; null: none
    } cases[] = {
        {SoundBgm, 0, nullptr, nullptr},
        {SoundBgs, 0, nullptr, nullptr},
        {SoundSe, 0, nullptr, nullptr},
        {SoundBgm, 0, "BGM/b.wav", nullptr},
        {SoundBgs, 0, "BGS/rain.wav", nullptr},
        {SoundSe, 0, "SE/ding.wav", nullptr},
        {SoundBgs, 2, nullptr, nullptr}, // a file that is no sound
        {SoundBgs, 0, "BGS/noise.wav", nullptr},
        {SoundBgm, 2, nullptr, "音声ファイル読み込みエラー"}, // its file is missing
        {SoundBgs, 1, nullptr, "音声ファイル読み込みエラー  BGSにMIDIが設定されています"},
        {SoundSe, 0, "SE/gone.wav", "音声ファイル読み込みエラー"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.Kind << ", " << (c.FileName ? c.FileName : "by row"));
        g_Reports.clear();
        const std::int32_t row =
            c.FileName != nullptr ? g_SoundManager.PlayFile(c.Kind, 0, 0, 100, 100, 0, c.FileName) : c.Row;
        g_SoundManager.PlayById(c.Kind, row, 0, 0, 0);
        g_SoundManager.UpdateFrame();
        if (c.Line1 == nullptr) {
            EXPECT_TRUE(g_Reports.empty()) << g_Reports[0].Line1;
        } else {
            ASSERT_EQ(g_Reports.size(), 1u);
            EXPECT_EQ(g_Reports[0].Line1, c.Line1);
        }
        EXPECT_EQ(SoundScene::Loaded(c.Kind, row), 0);
    }
    EXPECT_EQ(g_SoundManager.PlayingHandle[0], 0);
    EXPECT_EQ(g_SoundManager.PlayingHandle[1], 0);
    EXPECT_EQ(g_SoundManager.SeEntries.Size(), 0u);
}

// ---- Loop tags ----

std::vector<std::uint8_t> TextBytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(OggLoopTags, AreReadFromTheFirstThousandBytes) {
    const struct {
        std::string Image;
        std::int64_t Return, Jump; // 0: none stored
    } cases[] = {
        {"..LOOPSTART=44100.LOOPLENGTH=88200..", 44100, 132300},
        {"LOOPLENGTH=500 LOOPSTART=100", 100, 600},
        {"LOOPSTART=1 LOOPSTART=7", 7, 0},
        {"LOOPSTART=x LOOPLENGTH=20", 0, 20},
        {"LOOPSTART=", 0, 0},
        {std::string(995, ' ') + "LOOPSTART=12345", 12345, 0},
        {std::string(1000, ' ') + "LOOPSTART=12345", 0, 0},
    };
    for (const auto& c : cases) {
        Game_SoundManager manager;
        const std::vector<std::uint8_t> image = TextBytes(c.Image);
        ReadOggLoopTags(manager, 9, image.data(), image.size());
        EXPECT_EQ(manager.LoopReturns.count(9) ? manager.LoopReturns[9] : 0, c.Return) << c.Image;
        EXPECT_EQ(manager.LoopJumps.count(9) ? manager.LoopJumps[9] : 0, c.Jump) << c.Image;
    }
    // The comments of an Ogg Vorbis file made by the reference encoder.
    const VaVorTest::Bytes ogg =
        VaVorTest::EncodeVorbis(VaVorTest::TestSignal(2, 44100, 4410), 2, 44100,
                                {"TITLE=loop", "LOOPSTART=44100", "LOOPLENGTH=88200"});
    Game_SoundManager manager;
    ReadOggLoopTags(manager, 3, ogg.data(), ogg.size());
    EXPECT_EQ(manager.LoopReturns[3], 44100);
    EXPECT_EQ(manager.LoopJumps[3], 132300);
}

// A WAVE file whose extra chunk carries the loop tags (the decoder itself ignores that chunk).
VaVorTest::Bytes TaggedWave(int frames) {
    VaVorTest::Bytes chunks;
    VaVorTest::Bytes tags;
    VaVorTest::PutText(tags, "LOOPSTART=44100 LOOPLENGTH=88200");
    VaVorTest::PutChunk(chunks, "fmt ", VaVorTest::FormatBody(1, 2, 44100, 4, 16));
    VaVorTest::PutChunk(chunks, "note", tags);
    VaVorTest::Bytes data;
    for (int value : VaVorTest::Tone(frames, 2, 300.0, 9000))
        VaVorTest::Put16(data, static_cast<std::uint32_t>(value) & 0xFFFF);
    VaVorTest::PutChunk(chunks, "data", data);
    return VaVorTest::RiffWave(chunks);
}

TEST_F(SoundManagerTest, LoopTagsSetTheLoopUnlessTheRowGivesALoopReturn) {
    scene_.WriteFile("BGM/tagged.wav", TaggedWave(176400));
    scene_.WriteFile("BGM/tagged2.wav", TaggedWave(176400));
    scene_.SetRows({{"BGM/tagged.wav"}, {"BGM/tagged2.wav", 0, 0, 500}}, {}, {});
    g_SoundManager.PlayById(SoundBgm, 0, 0, 0, 0);
    auto* sound =
        reinterpret_cast<VaVor::SOUND_RECORD*>(VaVor::GetResRecord(g_SoundManager.PlayingHandle[0]));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->Stream.Sources[0].Loop.LoopPoint, 44100);
    EXPECT_EQ(sound->Stream.Sources[0].Loop.LoopEnd, 132300);
    g_SoundManager.PlayById(SoundBgm, 1, 0, 0, 0);
    sound = reinterpret_cast<VaVor::SOUND_RECORD*>(VaVor::GetResRecord(g_SoundManager.PlayingHandle[0]));
    ASSERT_NE(sound, nullptr);
    EXPECT_EQ(sound->Stream.Sources[0].Loop.LoopPoint, 22050) << "500 ms";
    EXPECT_EQ(sound->Stream.Sources[0].Loop.LoopEnd, -1) << "the tags are ignored";
}

// ---- MIDI ----

TEST(MidiVolumeCurve, HalvesQuietVolumesByTheGameDataVersion) {
    const BasicGameInfo saved = g_BasicGameInfo;
    if (g_BasicGameInfo.Values.size() <= ValueGameDataVersion)
        g_BasicGameInfo.Values.resize(ValueGameDataVersion + 1);
    const struct {
        std::int16_t Version;
        std::int32_t In, Out;
    } cases[] = {
        {211, 5, 5}, {211, 0, 0}, {211, -12, -12}, {211, -110, -110}, {211, -111, -111}, {211, -139, -125},
        {200, 5, 5}, {200, 0, 0}, {200, -12, -6},  {200, -139, -69},  {210, -13, -6},
    };
    for (const auto& c : cases) {
        g_BasicGameInfo.Value(ValueGameDataVersion) = c.Version;
        EXPECT_EQ(MidiVolumeCurve(c.In), c.Out) << c.Version << " " << c.In;
    }
    g_BasicGameInfo = saved;
}

class MidiBgmTest : public SoundManagerTest {
protected:
    void SetUp() override {
        SoundManagerTest::SetUp();
        scene_.WriteFile("BGM/theme.mid", MidiTest::Melody({60, 64, 67, 72, 67, 64}));
        scene_.SetRows({{"BGM/a.wav"}, {"BGM/theme.mid", 0, 0, 30}, {"BGM/gone.mid"}}, {}, {});
    }
    static Win32::GGS4_PLAYER_STATUS Status() {
        Win32::GGS4_PLAYER_STATUS status{};
        MidiGetPlayerStatus(GetMidiPlayer(), &status);
        return status;
    }
};

TEST_F(MidiBgmTest, PlaysThroughTheMidiPlayerAndSettlesAtTheCurvedVolume) {
    if (!Win32::MidiLibraryPresent()) GTEST_SKIP() << "no General MIDI sound font installed";
    ASSERT_EQ(LoadMidiLibrary(), 0);
    ASSERT_EQ(MidiOpenDevice(GetMidiPlayer(), -1), 0);
    g_MidiAvailable = 1;
    g_SoundManager.PlayById(SoundBgm, 1, 2, 0, 0);
    ASSERT_EQ(g_Reports.size(), 1u) << "the missing MIDI file of row 2 is reported once, at preparation";
    EXPECT_EQ(g_Reports[0].Line1, "MIDI読み込みエラー");
    EXPECT_EQ(g_SoundManager.MidiFlagOf(1), 1);
    EXPECT_EQ(g_SoundManager.MidiFlagOf(2), -1);
    EXPECT_EQ(g_SoundManager.BgmMidiFlag, 1);
    EXPECT_EQ(Status().State, Win32::GGS4_STATE_PLAYING);
    EXPECT_EQ(Status().ListNumber, 2);
    EXPECT_EQ(Status().MasterVolume, -127);
    // (0 - 110) x 1.27 curved, then (33 - 110) x 1.27 and (66 - 110) x 1.27, then (100 - 110) x 1.27.
    const std::vector<std::int32_t> expected = {-125, -97, -55, -12};
    std::vector<std::int32_t> volumes;
    for (int i = 0; i < 4; ++i) {
        g_SoundManager.UpdateFrame();
        volumes.push_back(Status().MasterVolume);
    }
    EXPECT_EQ(volumes, expected);
    // The MIDI library's own thread attaches it to the device.
    Midi::Testing::Settle();
    scene_.Advance(22050);
    EXPECT_NEAR(Status().Time, 500, 40);

    // Game data of version 210 or lower halves it.
    g_BasicGameInfo.Value(ValueGameDataVersion) = 200;
    g_SystemState.BgmVolumeCorrection = 100;
    g_SoundManager.Fades[0] = SoundFade{0, 1, 100, 100};
    g_SoundManager.UpdateFrame();
    EXPECT_EQ(Status().MasterVolume, -6);

    // A sampled BGM takes over: the MIDI song fades out and stops.
    g_SoundManager.PlayById(SoundBgm, 0, 1, 0, 0);
    g_SoundManager.UpdateFrame();
    g_SoundManager.UpdateFrame();
    EXPECT_EQ(Status().State, Win32::GGS4_STATE_PLAYING);
    EXPECT_LT(Status().MasterVolume, -12);
    g_SoundManager.UpdateFrame();
    EXPECT_EQ(Status().State, Win32::GGS4_STATE_STOPPED);
    EXPECT_EQ(SoundScene::Playing(g_SoundManager.PlayingHandle[0]), 1);
}

TEST_F(MidiBgmTest, WithoutTheMidiLibraryTheRowIsRecordedAndNothingPlays) {
    g_MidiAvailable = 0;
    g_SoundManager.PlayById(SoundBgm, 1, 0, 0, 0);
    EXPECT_EQ(g_SystemState.CurrentBgmRow, 1);
    EXPECT_EQ(g_SoundManager.BgmMidiFlag, 0);
    EXPECT_EQ(Status().State, Win32::GGS4_STATE_STOPPED);
    // A MIDI file whose row is missing is recorded too.
    g_SoundManager.PlayById(SoundBgm, 2, 0, 0, 0);
    EXPECT_EQ(g_SystemState.CurrentBgmRow, 2);
    EXPECT_EQ(g_SoundManager.PlayingHandle[0], 0);
}

} // namespace
