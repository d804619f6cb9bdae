#pragma once

// The engine's control of background music (BGM), background sound (BGS) and sound effects
// (SE). Sounds are rows of the system database (type kind + 1: item 0 the file name, 1 the
// volume percent, 2 the tempo percent, 3 the loop return in ms or the MIDI key shift); a row's
// file is loaded into a media-library sound handle on first use and kept. BGM and BGS fade in
// and out over frames, sound effects wait in a queue for their delay, MIDI music plays through
// the MIDI player, and the current music is recorded in the saved system state. Sounds played
// by file name are registered into the last ten rows of their type (SoundManagerFiles.cpp).
// Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

// 0 BGM, 1 BGS, 2 sound effect: the rows of system database type kind + 1.
enum SoundKind : std::int32_t { SoundBgm = 0, SoundBgs = 1, SoundSe = 2 };
inline constexpr int SoundKindCount = 3;

// A BGM or BGS fade: the frames still to go (-1 when no fade runs), its length (fade frames +
// 1), the volume the sound fades in from and the volume it fades to (row volume times the
// master percent).
struct SoundFade {
    std::int32_t FramesLeft = -1;
    std::int32_t TotalFrames = -1;
    std::int32_t StartVolume = 100;
    std::int32_t TargetVolume = 100;
};

// Queued and playing sound effects, one entry per index of the four lists. Untagged plays of a
// row share its handle: once started they are alike (each would stop and release that one handle
// when it ends), so the frame update keeps one started entry per shared handle, and the queue
// holds the sounds waiting or sounding, however often they were played.
struct SeQueue {
    std::vector<std::int32_t> Handles; // -1 for a queued stop
    std::vector<std::int32_t> Delays;  // frames to wait; -1 once started
    std::vector<std::int32_t> Items;   // item 3 of the row
    std::vector<std::int32_t> Tags;    // group tag (0: the row's own handle, else a clone)

    std::size_t Size() const { return Handles.size(); }
    void Push(std::int32_t handle, std::int32_t delay, std::int32_t item, std::int32_t tag);
    // Asks drop about each entry in order (it may act on the entry and change its delay) and
    // removes those it answers true for, in one pass; the others keep their order.
    template <typename Drop> void RemoveIf(Drop&& drop) {
        std::size_t kept = 0;
        for (std::size_t i = 0; i < Size(); ++i) {
            if (drop(i)) continue;
            if (kept != i) {
                Handles[kept] = Handles[i];
                Delays[kept] = Delays[i];
                Items[kept] = Items[i];
                Tags[kept] = Tags[i];
            }
            ++kept;
        }
        Truncate(kept);
    }
    void Clear();

private:
    void Truncate(std::size_t size);
};

class Game_SoundManager {
public:
    // Per kind: row id to the loaded handle.
    std::array<std::map<std::int32_t, std::int32_t>, SoundKindCount> LoadedSlots;
    // Handle to its own playback frequency, taken when it is loaded.
    std::map<std::int32_t, std::int32_t> BaseFrequencies;
    // Handle to the sample positions of its "LOOPSTART=" tag and of LOOPSTART + "LOOPLENGTH=".
    std::map<std::int32_t, std::int64_t> LoopReturns;
    std::map<std::int32_t, std::int64_t> LoopJumps;
    // Per BGM (0) and BGS (1): the sound fading out, the sound playing (0 none).
    std::array<std::int32_t, 2> PreviousHandle{0, 0};
    std::array<std::int32_t, 2> PlayingHandle{0, 0};
    std::array<SoundFade, 2> Fades{};
    // Volume of the previous sound when its fade-out began.
    std::array<std::int32_t, 2> OldVolume{100, 100};
    // Tempo percent in force.
    std::array<std::int32_t, 2> TempoPercent{100, 100};
    SeQueue SeEntries;
    // Handles of replaced file slots that were still sounding (stopped by StopSe).
    std::vector<std::int32_t> SeOverflowHandles;
    // Per BGM row: 0 sampled, 1 MIDI (list number row + 1), -1 MIDI file missing.
    std::vector<std::int32_t> BgmMidiFlags;
    // The current BGM is MIDI; the previous one was.
    std::uint8_t BgmMidiFlag = 0;
    std::uint8_t PreviousBgmMidi = 0;
    // List number of the MIDI BGM playing (row + 1).
    std::int32_t MidiListNumber = 0;
    // The first-use preparation has run.
    bool Prepared = false;
    // Multiplies volumes into the media library's 0-255 level: 2.5, or 1.0 for old game data.
    double LevelFactor = 2.5;
    // Sounds loaded by file name: path (data folder + name) to handle; group 0 BGM and BGS,
    // group 1 sound effects.
    std::array<std::map<std::string, std::int32_t>, 2> FileSounds;

    // Plays row id of the kind (-1, or 65535, stops it) with a fade (BGM, BGS) or a delay (SE)
    // in frames, from startMs; seTag groups sound effects (0 plays the row's own handle).
    void PlayById(std::int32_t kind, std::int32_t id, std::int32_t fade, std::int32_t startMs,
                  std::int32_t seTag);
    // Loads the row's file unless it is loaded; false when it cannot be.
    bool LoadById(std::int32_t kind, std::int32_t id);
    // Fades, MIDI volume and the sound-effect queue, once per frame.
    void UpdateFrame();
    // Stops queued and playing sound effects of the tag (-1 all).
    void StopSe(std::int32_t tag);
    // Stops and deletes the row's handle unless it is the current BGM or BGS.
    bool ReleaseSound(std::int32_t kind, std::int32_t id);
    // Stops and deletes a handle of the kind's table (not the current BGM or BGS).
    void ReleaseHandle(std::int32_t kind, std::int32_t handle);
    // Deletes the loaded handles: all of them, or those neither playing nor queued.
    void ReleaseHandles(bool all);
    // Rows of the three kinds with a loaded handle.
    std::int32_t CountLoaded() const;
    // Sizes the BGM MIDI flags afresh and releases everything.
    void ResetTables();
    // Sizes the BGM MIDI flags to the BGM rows + 20.
    void SizeTables();
    // Registers the MIDI files of the listed BGM rows with the MIDI player.
    void PreloadMidiBgm();
    // Empties the sound-effect queue.
    void ClearRequestLists();
    void Assign(const Game_SoundManager& other);

    // ---- Sounds by file name ----
    // Loads and registers a file into the kind's next reserved row; the row id, -10 when handled
    // without a play (INITIALIZE, or the music playing updated in place), -1 for a rejected text.
    std::int32_t PlayFile(std::int32_t kind, std::int32_t fade, std::int32_t loopPointOrKeyShift,
                          std::int32_t volume, std::int32_t tempo, std::int32_t startMs,
                          const std::string& text);
    // Loads the file into the file cache (BGM MIDI files into the MIDI player's list).
    void LoadFile(std::int32_t kind, std::int32_t slot, const std::string& name);
    // Deletes and forgets the cached handle of the path in both groups.
    void ForgetCachedSoundFile(const std::string& path);
    // After a save load or a reset: the saved file sound of BGM or BGS into the first reserved
    // row (the cursor advances); the row id.
    std::int32_t RestoreFileSound(std::int32_t kind, const std::string& fileName, std::int32_t volume,
                                  std::int32_t tempo, std::int32_t loopPointOrKeyShift);

    // The MIDI flag of a BGM row (0 beyond the list).
    std::int32_t MidiFlagOf(std::int32_t row) const;
    void SetMidiFlag(std::int32_t row, std::int32_t flag);

private:
    void PlayBgm(std::int32_t id, std::int32_t fade, std::int32_t startMs);
    void PlayBgs(std::int32_t id, std::int32_t fade, std::int32_t startMs);
    void PlaySe(std::int32_t id, std::int32_t delay, std::int32_t seTag);
    void UpdateFade(int index);
    void UpdateSeQueue();
    // The row's handle forgotten (deleted at once unless the row is a file slot).
    void ForgetRowHandle(std::int32_t kind, std::int32_t id);
    void DropHandle(std::int32_t kind, std::int32_t handle);

    // Handles of the started untagged entries met so far by the queue's second pass, and the
    // handles of the entries it removed because their sound ended.
    std::unordered_set<std::int32_t> startedSharedHandles_;
    std::vector<std::int32_t> endedHandles_;
};

extern Game_SoundManager g_SoundManager;

// Reads "LOOPSTART=" and "LOOPLENGTH=" from the first 1,000 bytes of a file image into the
// manager's loop tables of the handle.
void ReadOggLoopTags(Game_SoundManager& manager, std::int32_t handle, const std::uint8_t* image,
                     std::size_t size);
// Plays sound effect row id (a clone, tag -1) when the row names a file.
void PlaySeById(std::int32_t id);
// The MIDI master volume for a volume step (depends on the game-data version).
std::int32_t MidiVolumeCurve(std::int32_t v);
// ".mid" or ".MID" within the last five characters of a path.
bool IsMidiFileName(const std::string& path);
