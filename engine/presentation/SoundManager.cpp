/*
 * Plays, fades, queues and releases the music (BGM), background sounds (BGS) and effects (SE) that
 * rows of the system database describe. A request enters PlayById, which goes to one play method
 * per kind; LoadById turns the row's file into a library handle kept in LoadedSlots. BGM and BGS
 * start silent, and UpdateFrame then moves their levels through Fades, PreviousHandle and
 * PlayingHandle, where index 0 is BGM and 1 is BGS. Effects wait in SeEntries until UpdateFrame
 * starts them. MIDI music has no handle and goes to the MIDI player by list number, so
 * PreloadMidiBgm has to run before the first play.
 */
#include "presentation/SoundManager.h"

#include "core/ErrorReports.h"
#include "core/RunValues.h"
#include "data/BasicGameInfo.h"
#include "data/ByteStream.h"
#include "data/DataErrorReport.h"
#include "data/DataPaths.h"
#include "data/FileUtilities.h"
#include "data/GameDatabase.h"
#include "data/GameIni.h"
#include "data/TextEncoding.h"
#include "presentation/MidiPlayer.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"
#include "world/WorldServices.h"
#include "world/WorldSounds.h"

#include "VaGraphics.h"
#include "VaSound.h"

#include <algorithm>
#include <cmath>
#include <cstring>

Game_SoundManager g_SoundManager;

// For an effect, fade is the delay before it starts and startMs is not used; seTag matters to
// effects alone.
void PlayWorldSoundById(std::int32_t kind, std::int32_t id, std::int32_t fade, std::int32_t startMs,
                        std::int32_t seTag) {
    g_SoundManager.PlayById(kind, id, fade, startMs, seTag);
}

std::int32_t PlayWorldSoundFile(std::int32_t kind, std::int32_t fade, std::int32_t loopPointOrKeyShift,
                                std::int32_t volume, std::int32_t tempo, std::int32_t startMs,
                                const std::string& text) {
    return g_SoundManager.PlayFile(kind, fade, loopPointOrKeyShift, volume, tempo, startMs, text);
}

namespace {

// The play id that stands for -1 (the 16-bit id of a stop in the command's flags).
constexpr std::int32_t StopIdAlias = 65535;
// Buffers of a handle made from a file image.
constexpr int LoadBufferCount = 3;
// Play types of the media library.
constexpr int PlayBackground = 1;
constexpr int PlayLoop = 3;
// Game data of this version or lower uses the old volume arithmetic.
constexpr std::int32_t OldVolumeDataVersion = 210;
// Bytes of a file image searched for loop tags.
constexpr std::size_t LoopTagSearchBytes = 1000;
// Rows of the BGM MIDI flags beyond the BGM rows.
constexpr std::int32_t MidiFlagSpareRows = 20;
// A row's key shift is clamped to this many steps either way: 30 plays as 24, -30 as -24.
constexpr std::int32_t MidiKeyShiftLimit = 24;

// The "SEandBGM" setting lets the kind play: BGM and BGS need 2 or 3, SE 1 or 3.
bool SoundKindEnabled(std::int32_t kind) {
    const std::int32_t setting = g_GameIniSettings.SEandBGM;
    return kind == SoundSe ? (setting == 1 || setting == 3) : (setting == 2 || setting == 3);
}

// Database types count from one, so a kind's rows are in type kind + 1. Item 1 is the volume and
// item 2 the tempo; item 3 is the loop point of a sound file, the key shift of a MIDI file, or the
// value an effect carries into the queue.
std::int32_t RowInt(std::int32_t kind, std::int32_t id, std::int32_t item) {
    return g_SystemDatabase.ReadDbInt(kind + 1, id, item);
}

// Item 0 is the file name; it is empty for a row that names no file.
std::string RowText(std::int32_t kind, std::int32_t id) {
    return g_SystemDatabase.ReadDbString(kind + 1, id, 0);
}

// A stored 0 means "not set" and counts as 100 percent; other values, negative ones too, pass
// unchanged.
std::int32_t Or100(std::int32_t percent) {
    return percent == 0 ? 100 : percent;
}

// The first of the kind's ten rows for sounds played by file name.
std::int32_t FileSlotBase(std::int32_t kind) {
    return g_RuntimeState.FileSoundFirstSlot[static_cast<std::size_t>(kind)];
}

std::int32_t MasterPercent(std::int32_t kind) {
    switch (kind) {
    case SoundBgm:
        return g_SystemState.BgmVolumeCorrection;
    case SoundBgs:
        return g_SystemState.BgsVolumeCorrection;
    default:
        return g_SystemState.SeVolumeCorrection;
    }
}

// The product is taken in 64 bits so that it cannot overflow before the division, which drops the
// fraction: 75 at 50 percent gives 37. Tempo uses it as well: a rate of 44100 at 150 percent gives
// 66150.
std::int32_t ScaledVolume(std::int32_t volume, std::int32_t percent) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(volume) * percent / 100);
}

// Only the first line is translated here; callers pass the other two ready to show.
void ReportSoundError(const char16_t* line1, const std::string& line2, const std::string& line3) {
    ReportDataError(1, TranslateUiText(line1), line2, line3);
}

// A row whose file gave no sound (a file that no decoder takes, or whose sound cannot be made),
// named by its file name, whether it was played by its row or by the file's name. Without a sound
// output (no audio device: the player said so once as it started) no file gives a sound, which is
// no fault of the file: the game plays on in silence without a report.
void ReportSoundNotLoaded(std::int32_t kind, std::int32_t id) {
    if (VaVor::IsSoundOutputOpen() == 0) return;
    ReportSoundError(u"サウンドデータを正常に読み込めませんでした", RowText(kind, id), "");
}

// Matches anywhere in the path, and only in all-lower or all-upper case. IsMidiFileName narrows
// the search to the end of the name.
bool ContainsMidiExtension(const std::string& path) {
    return path.find(".mid") != std::string::npos || path.find(".MID") != std::string::npos;
}

Game_MidiPlayer& ThePlayer() {
    return GetMidiPlayer();
}

// A volume in the media library's 0-255 level.
int Level(double factor, std::int64_t volume) {
    return static_cast<int>(factor * static_cast<double>(volume));
}

// Stops at the first byte that is not a digit or at the end of the image. Without a digit the
// result is 0, which ReadOggLoopTags takes as "no tag".
std::int64_t ReadTagDigits(const std::uint8_t* image, std::size_t size, std::size_t at) {
    std::int64_t value = 0;
    // Eighteen digits fit 64 bits; a longer number is absurd for a sample position.
    for (int digits = 0; at < size && image[at] >= '0' && image[at] <= '9' && digits < 18; ++at, ++digits)
        value = value * 10 + (image[at] - '0');
    return value;
}

// Needs at <= size: the subtraction is unsigned and would wrap to a huge length otherwise.
bool TagAt(const std::uint8_t* image, std::size_t size, std::size_t at, const char* tag) {
    const std::size_t length = std::strlen(tag);
    return size - at >= length && std::memcmp(image + at, tag, length) == 0;
}

} // namespace

// ---- SeQueue ----

void SeQueue::Push(std::int32_t handle, std::int32_t delay, std::int32_t item, std::int32_t tag) {
    // The four vectors are parallel: index i in each of them describes the same entry, so they
    // must grow and shrink together. A handle of -1 marks a queued stop instead of a sound.
    Handles.push_back(handle);
    Delays.push_back(delay);
    Items.push_back(item);
    Tags.push_back(tag);
}

void SeQueue::Truncate(std::size_t size) {
    Handles.resize(size);
    Delays.resize(size);
    Items.resize(size);
    Tags.resize(size);
}

void SeQueue::Clear() {
    Truncate(0);
}

// ---- Helpers of the manager ----

bool IsMidiFileName(const std::string& path) {
    // Five characters are enough for ".midi" as well as ".mid": "song.mid" is searched as "g.mid".
    // A folder with ".mid" in its name therefore does not make a sound file count as MIDI.
    const std::string tail = path.size() > 5 ? path.substr(path.size() - 5) : path;
    return ContainsMidiExtension(tail);
}

// Softens the low end of the range. With old data, values of 0 or less are halved, so -50 becomes
// -25. With newer data only the part below -110 is halved: -130 lies 20 below and becomes -120.
std::int32_t MidiVolumeCurve(std::int32_t v) {
    if (g_BasicGameInfo.GameDataVersion() <= OldVolumeDataVersion) return v > 0 ? v : v / 2;
    return v >= -110 ? v : v - (v + 110) / 2;
}

// Fills the loop tables that PlayBgm and PlayBgs consult when the row sets no loop point. The tags
// give a start and a length, but the table needs an end: LOOPSTART=1000 with LOOPLENGTH=5000
// stores a return to 1000 and a jump at 6000.
void ReadOggLoopTags(Game_SoundManager& manager, std::int32_t handle, const std::uint8_t* image,
                     std::size_t size) {
    std::int64_t start = 0;
    std::int64_t length = 0;
    const std::size_t limit = std::min(size, LoopTagSearchBytes);
    // The limit applies to where a tag begins; its digits may run past it, up to the end of the
    // image. If a tag occurs twice, the later one wins.
    for (std::size_t at = 0; at < limit; ++at) {
        if (image[at] != 'L') continue;
        if (TagAt(image, size, at, "LOOPSTART="))
            start = ReadTagDigits(image, size, at + 10);
        else if (TagAt(image, size, at, "LOOPLENGTH="))
            length = ReadTagDigits(image, size, at + 11);
    }
    // Stored after the scan, so the order of the two tags in the file does not matter. A zero
    // leaves no entry, and the play methods then use their defaults.
    if (start != 0) manager.LoopReturns[handle] = start;
    if (length != 0) manager.LoopJumps[handle] = start + length;
}

// A row without a file name is skipped here, since LoadById would report the blank name as an
// error. The tag -1 is not 0, so PlaySe gives each play its own clone of the row's handle.
void PlaySeById(std::int32_t id) {
    if (id >= 0 && !RowText(SoundSe, id).empty()) g_SoundManager.PlayById(SoundSe, id, 0, 0, -1);
}

// 1 marks a MIDI row whose file was read, -1 a MIDI row whose file could not be read, 0 everything
// else, including rows outside the table.
std::int32_t Game_SoundManager::MidiFlagOf(std::int32_t row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= BgmMidiFlags.size()) return 0;
    return BgmMidiFlags[static_cast<std::size_t>(row)];
}

// Grows the table when the row lies beyond it, filling the gap with 0; a negative row is ignored.
void Game_SoundManager::SetMidiFlag(std::int32_t row, std::int32_t flag) {
    if (row < 0) return;
    if (static_cast<std::size_t>(row) >= BgmMidiFlags.size())
        BgmMidiFlags.resize(static_cast<std::size_t>(row) + 1, 0);
    BgmMidiFlags[static_cast<std::size_t>(row)] = flag;
}

void Game_SoundManager::Assign(const Game_SoundManager& other) {
    *this = other;
}

// Drops the entries without stopping or deleting their handles; an effect still waiting for its
// delay will not start. StopSe is the call that also silences.
void Game_SoundManager::ClearRequestLists() {
    SeEntries.Clear();
}

std::int32_t Game_SoundManager::CountLoaded() const {
    std::int32_t count = 0;
    for (const auto& slots : LoadedSlots)
        for (const auto& [row, handle] : slots)
            if (handle != 0) ++count;
    return count;
}

// A negative row count is taken as zero, so the table has at least the spare rows: 50 BGM rows
// give 70 flags.
void Game_SoundManager::SizeTables() {
    const std::int32_t rows = std::max(g_SystemDatabase.GetDbDataCount(SoundBgm + 1), 0);
    BgmMidiFlags.assign(static_cast<std::size_t>(rows + MidiFlagSpareRows), 0);
    LevelFactor = 2.5;
}

// Returns the manager to its state before the first play. With Prepared false, the next PlayById
// reads the MIDI files again. The current rows in g_SystemState are not touched.
void Game_SoundManager::ResetTables() {
    const std::int32_t rows = std::max(g_SystemDatabase.GetDbDataCount(SoundBgm + 1), 0);
    BgmMidiFlags.assign(static_cast<std::size_t>(rows + MidiFlagSpareRows), 0);
    // Has to come before the slots are cleared below, because it finds the handles to delete
    // through them.
    ReleaseHandles(true);
    PreviousHandle = {0, 0};
    PlayingHandle = {0, 0};
    Fades = {};
    OldVolume = {100, 100};
    TempoPercent = {100, 100};
    Prepared = false;
    BgmMidiFlag = 0;
    PreviousBgmMidi = 0;
    for (auto& slots : LoadedSlots) slots.clear();
    BaseFrequencies.clear();
    LoopReturns.clear();
    LoopJumps.clear();
    for (auto& cache : FileSounds) cache.clear();
    SeEntries.Clear();
    SeOverflowHandles.clear();
}

// Reads each MIDI file among the BGM rows once and puts it on the player's list under row + 1, the
// number PlayBgm plays it by. Other rows are left for LoadById at their first play.
void Game_SoundManager::PreloadMidiBgm() {
    if (BgmMidiFlags.empty()) SizeTables();
    // Rows from the file slot base up belong to sounds played by file name and are not preloaded.
    const std::int32_t rows = std::min(g_SystemDatabase.GetDbDataCount(SoundBgm + 1), FileSlotBase(SoundBgm));
    for (std::int32_t row = 0; row < rows; ++row) {
        const std::string name = RowText(SoundBgm, row);
        const std::string path = g_DataFolder + name;
        if (!IsMidiFileName(path)) continue;
        std::vector<std::uint8_t> bytes;
        if (LoadWholeFile(path, bytes) != 0) {
            ReportDataError(
                1, TranslateUiText(u"MIDI読み込みエラー"),
                WithUnreadableFileNote(
                    FormatText(TranslateUiText(u"[初期化]MIDIファイル Type%d-%d:%s が見つかりません\n"),
                               SoundBgm + 1, row, name.c_str()),
                    path),
                "");
            // With -1 PlayBgm skips the row silently, so the missing file is reported here and not
            // again at each play.
            SetMidiFlag(row, -1);
            continue;
        }
        // The flag becomes 1 even when no MIDI output is available. That keeps the row away from
        // the sound file loader; PlayBgm checks g_MidiAvailable itself.
        if (g_MidiAvailable)
            MidiAddListFromMemory(ThePlayer(), bytes.data(), static_cast<int>(bytes.size()), row + 1);
        SetMidiFlag(row, 1);
    }
    Prepared = true;
}

// True does not promise a handle: a stop id, a disabled kind and a row for sounds played by name
// return true with nothing loaded. Callers must look the row up in LoadedSlots afterwards. False
// means a MIDI row, a bad kind or a load that failed.
bool Game_SoundManager::LoadById(std::int32_t kind, std::int32_t id) {
    if (id == -1) return true;
    if (kind < 0 || kind >= SoundKindCount) return false;
    if (!SoundKindEnabled(kind)) return true;
    if (kind == SoundBgm && MidiFlagOf(id) == 1) return false;
    if (id >= FileSlotBase(kind)) return true;
    if (kind == SoundSe) {
        // These are settings of the library, not of one handle, so both branches set both values;
        // otherwise an effect would load with what the last music left behind, and the reverse.
        VaVor::SetLoopInfoSkipFlag(1);
        VaVor::SetSoundCreateDataType(0);
    } else {
        VaVor::SetLoopInfoSkipFlag(0);
        VaVor::SetSoundCreateDataType(2);
    }
    auto& slots = LoadedSlots[static_cast<std::size_t>(kind)];
    // A slot that holds 0 counts as not loaded, and the file is tried again.
    if (const auto found = slots.find(id); found != slots.end() && found->second != 0) return true;

    const std::string name = RowText(kind, id);
    const std::string path = g_DataPath + name;
    std::vector<std::uint8_t> bytes;
    if (LoadWholeFile(path, bytes) != 0) {
        // A blank file name and a file that cannot be read get different messages, since the first
        // is corrected in the database and the second in the data folder.
        const std::string detail =
            name.empty()
                ? FormatText(TranslateUiText(u"ｼｽﾃﾑDBﾀｲﾌﾟ%d-%d のファイル名を読み込もうとしましたが空欄です。"
                                             u"ファイル名を設定してください。"),
                             kind + 1, id)
                : WithUnreadableFileNote(FormatText(TranslateUiText(u"ｼｽﾃﾑDBﾀｲﾌﾟ%d-%d:%s が見つかりません"),
                                                    kind + 1, id, path.c_str()),
                                         path);
        ReportSoundError(u"音声ファイル読み込みエラー", detail, FormatEventLocation());
        return false;
    }
    // Only BGM has a path to the MIDI player, so a MIDI name in a BGS or SE row is an error in the
    // data.
    if (kind != SoundBgm && ContainsMidiExtension(path)) {
        ReportSoundError(kind == SoundBgs ? u"音声ファイル読み込みエラー  BGSにMIDIが設定されています"
                                          : u"音声ファイル読み込みエラー　SEにMIDIが設定されています",
                         path, FormatEventLocation());
        return false;
    }
    const int handle = VaVor::LoadSoundFromMemoryImage(bytes.data(), static_cast<std::uint32_t>(bytes.size()),
                                                       LoadBufferCount, -1);
    if (handle == -1) {
        ReportSoundNotLoaded(kind, id);
        return false;
    }
    slots[id] = handle;
    // Kept as the 100 percent mark for the tempo: the play methods scale this rate by the row's
    // percentage.
    BaseFrequencies[handle] = VaVor::QuerySoundSampleRate(handle);
    // Effects are started without looping, so their tags are not read.
    if (kind != SoundSe) ReadOggLoopTags(*this, handle, bytes.data(), bytes.size());
    return true;
}

// ---- Play ----

void Game_SoundManager::PlayById(std::int32_t kind, std::int32_t id, std::int32_t fade, std::int32_t startMs,
                                 std::int32_t seTag) {
    // Done first, because every later test for a stop compares with -1.
    if (id == StopIdAlias) id = -1;
    if (!Prepared) PreloadMidiBgm();
    if (!SoundKindEnabled(kind)) {
        // The saved state still names the music that would be playing.
        if (kind == SoundBgm && id >= -1) g_SystemState.CurrentBgmRow = id;
        if (kind == SoundBgs && id >= -1) g_SystemState.CurrentBgsRow = id;
        return;
    }
    switch (kind) {
    case SoundBgm:
        PlayBgm(id, fade, startMs);
        break;
    case SoundBgs:
        PlayBgs(id, fade, startMs);
        break;
    case SoundSe:
        PlaySe(id, fade, seTag);
        break;
    default:
        break;
    }
}

// Called for a stop without a fade. A row below the file slot base loses its handle, rate and loop
// points; a row for sounds played by name loses only its mapping, since the handle may still be
// held by FileSounds. An unknown row does nothing.
void Game_SoundManager::ForgetRowHandle(std::int32_t kind, std::int32_t id) {
    auto& slots = LoadedSlots[static_cast<std::size_t>(kind)];
    const auto found = slots.find(id);
    if (found == slots.end()) return;
    const std::int32_t handle = found->second;
    slots.erase(found);
    if (id < FileSlotBase(kind) && handle != 0) {
        VaVor::StopSoundPlayback(handle, 0);
        VaVor::DiscardGraph(handle);
        BaseFrequencies.erase(handle);
        LoopReturns.erase(handle);
        LoopJumps.erase(handle);
    }
}

// Changes the music by overlap: the old handle moves to PreviousHandle and fades out while the new
// one starts at level 0 and rises in UpdateFade. A request for the row already current does not
// restart it unless a start position is given.
void Game_SoundManager::PlayBgm(std::int32_t id, std::int32_t fade, std::int32_t startMs) {
    SoundFade& fader = Fades[0];
    if (id == g_SystemState.CurrentBgmRow) {
        if (id >= 0 && startMs != 0) {
            if (BgmMidiFlag) {
                MidiStop(ThePlayer());
                MidiPlay(ThePlayer(), MidiListNumber, startMs, 0);
            } else {
                VaVor::StopSoundPlayback(PlayingHandle[0], 0);
                VaVor::SeekSoundToTimeMs(startMs, PlayingHandle[0]);
                VaVor::StartSoundPlayback(PlayingHandle[0], PlayLoop, 0);
            }
        }
        if (id >= 0) g_RuntimeState.BgmVolume = Or100(RowInt(SoundBgm, id, 1));
        return;
    }

    // The previous BGM still fading out is cut, unless the new row plays the same handle.
    std::int32_t newHandle = 0;
    // A row not loaded yet leaves newHandle at 0, which no fading handle equals, so the fading one
    // is cut.
    if (id >= 0) {
        const auto found = LoadedSlots[0].find(id);
        if (found != LoadedSlots[0].end()) newHandle = found->second;
    }
    // Only one outgoing handle can be tracked. If A is fading out under B and C is requested, A is
    // released here so that B can take its place below.
    if (PreviousHandle[0] != 0 && PreviousHandle[0] != newHandle) {
        VaVor::SetSoundVolumeLevel(0, PreviousHandle[0]);
        ReleaseHandle(SoundBgm, PreviousHandle[0]);
    }
    // A MIDI piece still fading out under a sound file stops at once, because the flags are about
    // to describe the next pair.
    if (PreviousBgmMidi && !BgmMidiFlag) {
        MidiStop(ThePlayer());
        Win32::Sleep(1);
    }
    // The outgoing music must be noted before the branches below overwrite PlayingHandle and
    // BgmMidiFlag.
    PreviousHandle[0] = PlayingHandle[0];
    PreviousBgmMidi = BgmMidiFlag;

    if (id == -1) {
        OldVolume[0] = fader.TargetVolume;
        fader.TargetVolume = 0;
        BgmMidiFlag = 0;
        // Uses CurrentBgmRow, so it has to run before that is set to -1. With a longer fade the
        // handle stays, and UpdateFade releases it when the fade ends.
        if (fade == 0) ForgetRowHandle(SoundBgm, g_SystemState.CurrentBgmRow);
        g_SystemState.CurrentBgmRow = -1;
        PlayingHandle[0] = 0;
        // The + 1 lets a fade of 0 pass through UpdateFade too: one frame left gives the starting
        // level, none left gives the final level and the clean-up. It also keeps the divisor from
        // being 0 there.
        fader.FramesLeft = fader.TotalFrames = fade + 1;
        fader.StartVolume = 0;
        g_SystemState.BgmFile.clear();
        return;
    }
    if (id < 0) return;

    const std::int32_t midiFlag = MidiFlagOf(id);
    // The row is recorded as current although no MIDI starts, so asking for it again returns early
    // above.
    if (midiFlag == -1 || (midiFlag == 1 && !g_MidiAvailable)) {
        g_SystemState.CurrentBgmRow = id;
        return;
    }
    if (midiFlag == 1) {
        BgmMidiFlag = 1;
        PlayingHandle[0] = 0;
        OldVolume[0] = fader.TargetVolume;
        // Lowered before MidiPlay, so that the piece does not begin at the level of the one before
        // it; UpdateFade raises it from the next update on.
        MidiSetMasterVolume(ThePlayer(), -127);
        const std::int32_t tempo = Or100(RowInt(SoundBgm, id, 2));
        TempoPercent[0] = tempo;
        MidiSetMasterTempo(ThePlayer(), static_cast<float>(tempo * 0.01));
        const std::int32_t rowVolume = Or100(RowInt(SoundBgm, id, 1));
        fader.TargetVolume = ScaledVolume(rowVolume, MasterPercent(SoundBgm));
        g_RuntimeState.BgmVolume = rowVolume;
        fader.StartVolume = 0;
        fader.FramesLeft = fader.TotalFrames = fade + 1;
        // Remembered so that a later request for the same row can restart the piece at another
        // position.
        MidiListNumber = id + 1;
        const std::int32_t keyShift =
            std::clamp(RowInt(SoundBgm, id, 3), -MidiKeyShiftLimit, MidiKeyShiftLimit);
        MidiPlay(ThePlayer(), id + 1, startMs, keyShift);
        // A target of 0 pauses the piece at once. UpdateFade restarts it when a fade runs with a
        // target above 0, going by MidiPaused.
        if (fader.TargetVolume == 0) {
            MidiPause(ThePlayer());
            g_RuntimeState.MidiPaused = 1;
        } else {
            g_RuntimeState.MidiPaused = 0;
        }
        g_SystemState.CurrentBgmRow = id;
        g_SystemState.BgmFile = RowText(SoundBgm, id);
        g_SystemState.BgmVolume = rowVolume;
        g_SystemState.BgmTempo = tempo;
        g_SystemState.BgmLoopPointOrKeyShift = 0;
        return;
    }

    BgmMidiFlag = 0;
    // The failed row still becomes current, so a repeated request does not load and report it
    // again. PlayBgs leaves its current row alone and does try again.
    if (!LoadById(SoundBgm, id)) {
        g_SystemState.CurrentBgmRow = id;
        fader.FramesLeft = fader.TotalFrames = fade + 1;
        fader.TargetVolume = RowInt(SoundBgm, id, 1);
        g_SystemState.BgmVolume = fader.TargetVolume;
        g_SystemState.BgmTempo = RowInt(SoundBgm, id, 2);
        g_SystemState.BgmLoopPointOrKeyShift = RowInt(SoundBgm, id, 3);
        return;
    }
    const auto found = LoadedSlots[0].find(id);
    // LoadById also returns true for a row played by name that has no handle, so 0 is possible
    // here.
    const std::int32_t handle = found != LoadedSlots[0].end() ? found->second : 0;
    if (handle == 0) {
        ReportSoundNotLoaded(SoundBgm, id);
        g_SystemState.CurrentBgmRow = -1;
        PlayingHandle[0] = 0;
        fader.TargetVolume = 0;
        g_RuntimeState.BgmVolume = 0;
        g_SystemState.BgmFile.clear();
        return;
    }
    PlayingHandle[0] = handle;
    OldVolume[0] = fader.TargetVolume;
    const std::int32_t rowVolume = Or100(RowInt(SoundBgm, id, 1));
    // The target combines the row's volume with the player's correction: 80 at 50 percent gives
    // 40. The uncorrected 80 goes to g_RuntimeState and g_SystemState.
    fader.TargetVolume = ScaledVolume(rowVolume, MasterPercent(SoundBgm));
    g_RuntimeState.BgmVolume = rowVolume;
    fader.StartVolume = 0;
    fader.FramesLeft = fader.TotalFrames = fade + 1;

    // The row's own loop point wins over the file's tags. Without it the loop returns to the
    // tagged sample, or to 0 if there is no tag, and the tagged end applies only in this case.
    const std::int32_t loopPointMs = RowInt(SoundBgm, id, 3);
    if (loopPointMs != 0) {
        VaVor::SetSoundLoopPointMs(loopPointMs, handle);
    } else {
        if (const auto loop = LoopReturns.find(handle); loop != LoopReturns.end())
            VaVor::SetSoundLoopPointSamples(loop->second, handle);
        else
            VaVor::SetSoundLoopPointMs(0, handle);
        if (const auto jump = LoopJumps.find(handle); jump != LoopJumps.end())
            VaVor::SetSoundLoopEndSamples(jump->second, handle);
    }
    // The tempo scales the playback rate: 120 on a rate of 44100 gives 52920. Zero or less passes
    // -1 instead of a rate and counts as 100 percent.
    const std::int32_t tempo = RowInt(SoundBgm, id, 2);
    if (tempo > 0) {
        VaVor::SetSoundPlaybackFrequency(ScaledVolume(BaseFrequencies[handle], tempo), handle);
        TempoPercent[0] = tempo;
    } else {
        VaVor::SetSoundPlaybackFrequency(-1, handle);
        TempoPercent[0] = 100;
    }
    // Two rows can share one handle. It is then neither silenced nor started again, so the same
    // music runs on under its new row.
    if (handle != PreviousHandle[0]) VaVor::SetSoundVolumeLevel(0, handle);
    // A start position forces a seek and a new start even on a shared handle.
    if (startMs >= 1) {
        VaVor::SeekSoundToTimeMs(startMs, handle);
        VaVor::StartSoundPlayback(handle, PlayLoop, 0);
    } else if (handle != PreviousHandle[0]) {
        VaVor::StartSoundPlayback(handle, PlayLoop, 1);
    }
    g_SystemState.CurrentBgmRow = id;
    g_SystemState.BgmFile = RowText(SoundBgm, id);
    g_SystemState.BgmVolume = rowVolume;
    g_SystemState.BgmTempo = TempoPercent[0];
    g_SystemState.BgmLoopPointOrKeyShift = loopPointMs;
}

// Follows PlayBgm with index 1 and without MIDI. A request for the current row does nothing here,
// even with a start position.
void Game_SoundManager::PlayBgs(std::int32_t id, std::int32_t fade, std::int32_t startMs) {
    SoundFade& fader = Fades[1];
    if (id == g_SystemState.CurrentBgsRow) return;

    // The fading previous BGS is cut only for a row loaded with another handle, or for a stop.
    if (PreviousHandle[1] != 0) {
        bool cut = id == -1;
        if (id >= 0) {
            const auto found = LoadedSlots[1].find(id);
            cut = found != LoadedSlots[1].end() && found->second != 0 && found->second != PreviousHandle[1];
        }
        if (cut) {
            VaVor::SetSoundVolumeLevel(0, PreviousHandle[1]);
            ReleaseHandle(SoundBgs, PreviousHandle[1]);
        }
    }
    PreviousHandle[1] = PlayingHandle[1];

    if (id == -1) {
        OldVolume[1] = fader.TargetVolume;
        fader.TargetVolume = 0;
        // As for BGM, this needs the current row before the next statement resets it.
        if (fade == 0) ForgetRowHandle(SoundBgs, g_SystemState.CurrentBgsRow);
        g_SystemState.CurrentBgsRow = -1;
        PlayingHandle[1] = 0;
        fader.FramesLeft = fader.TotalFrames = fade + 1;
        fader.StartVolume = 0;
        g_SystemState.BgsFile.clear();
        return;
    }
    if (id < 0) return;

    if (!LoadById(SoundBgs, id)) {
        fader.FramesLeft = fader.TotalFrames = fade + 1;
        fader.TargetVolume = std::max(RowInt(SoundBgs, id, 1), 1);
        return;
    }
    const auto found = LoadedSlots[1].find(id);
    const std::int32_t handle = found != LoadedSlots[1].end() ? found->second : 0;
    if (handle == 0) {
        ReportSoundNotLoaded(SoundBgs, id);
        // No BGS follows; the previous one fades out.
        g_SystemState.CurrentBgsRow = -1;
        PlayingHandle[1] = 0;
        OldVolume[1] = fader.TargetVolume;
        fader.TargetVolume = 0;
        fader.StartVolume = 0;
        fader.FramesLeft = fader.TotalFrames = fade + 1;
        g_SystemState.BgsFile.clear();
        return;
    }
    PlayingHandle[1] = handle;
    OldVolume[1] = fader.TargetVolume;
    const std::int32_t rowVolume = RowInt(SoundBgs, id, 1);
    // The floor of 1 keeps a low volume from rounding to silence: a row volume of 1 at 50 percent
    // would give 0 and becomes 1.
    fader.TargetVolume = std::max(ScaledVolume(Or100(rowVolume), MasterPercent(SoundBgs)), 1);
    g_RuntimeState.BgsVolume = Or100(rowVolume);
    fader.StartVolume = 0;
    fader.FramesLeft = fader.TotalFrames = fade + 1;

    const std::int32_t loopPointMs = RowInt(SoundBgs, id, 3);
    if (loopPointMs != 0) {
        VaVor::SetSoundLoopPointMs(loopPointMs, handle);
    } else if (const auto loop = LoopReturns.find(handle); loop != LoopReturns.end()) {
        VaVor::SetSoundLoopPointSamples(loop->second, handle);
    } else {
        VaVor::SetSoundLoopPointMs(0, handle);
    }
    const std::int32_t tempo = RowInt(SoundBgs, id, 2);
    if (tempo != 0) {
        VaVor::SetSoundPlaybackFrequency(ScaledVolume(BaseFrequencies[handle], tempo), handle);
        TempoPercent[1] = tempo;
    } else {
        VaVor::SetSoundPlaybackFrequency(-1, handle);
        TempoPercent[1] = 100;
    }
    if (startMs >= 1) {
        VaVor::SeekSoundToTimeMs(startMs, handle);
        VaVor::StartSoundPlayback(handle, PlayLoop, 0);
    } else {
        VaVor::StartSoundPlayback(handle, PlayLoop, 1);
    }
    VaVor::SetSoundVolumeLevel(0, handle);
    g_SystemState.CurrentBgsRow = id;
    g_SystemState.BgsFile = RowText(SoundBgs, id);
    // The row's value is saved as it is: an unset volume stays 0 here, while g_RuntimeState holds
    // 100.
    g_SystemState.BgsVolume = rowVolume;
    g_SystemState.BgsTempo = TempoPercent[1];
    g_SystemState.BgsLoopPointMs = loopPointMs;
}

// Queues an effect; UpdateSeQueue starts it, at the next update if the delay is 0. Tag 0 plays the
// row's own handle, so repeats share it. Any other tag plays a clone, which StopSe can end by its
// tag.
void Game_SoundManager::PlaySe(std::int32_t id, std::int32_t delay, std::int32_t seTag) {
    const std::int32_t master = MasterPercent(SoundSe);
    // With the correction at 0 or below nothing is done, and stop requests are skipped as well.
    if (master <= 0) return;
    if (id == -1) {
        if (delay == 0)
            StopSe(seTag);
        else
            SeEntries.Push(-1, delay, -1, seTag);
        return;
    }
    if (id < 0) return;
    // The result is not needed: the slot lookup that follows tells whether there is a sound.
    LoadById(SoundSe, id);
    const auto found = LoadedSlots[2].find(id);
    const std::int32_t rowHandle = found != LoadedSlots[2].end() ? found->second : 0;
    // Without a sound nothing is queued: a failed clone (-1) would read as a queued stop. A file
    // played by name that gave none is reported as the music's are (a row's load reported it).
    if (rowHandle == 0) {
        if (id >= FileSlotBase(SoundSe)) ReportSoundNotLoaded(SoundSe, id);
        return;
    }
    const std::int32_t handle = seTag != 0 ? VaVor::CloneSoundHandle(rowHandle, 1) : rowHandle;
    if (handle == -1) return;
    SeEntries.Push(handle, delay, RowInt(SoundSe, id, 3), seTag);
    const std::int32_t rowVolume = RowInt(SoundSe, id, 1);
    // An unset row volume takes the correction alone. Otherwise 50 at a correction of 80 gives 40,
    // never less than 1, and a LevelFactor of 2.5 makes that level 100.
    const std::int32_t v = rowVolume == 0 ? master : std::max(ScaledVolume(rowVolume, master), 1);
    VaVor::SetSoundVolumeLevel(Level(LevelFactor, v), handle);
    const std::int32_t tempo = RowInt(SoundSe, id, 2);
    // Rates are stored under the row's handle; a clone has no entry of its own.
    const auto rate = BaseFrequencies.find(rowHandle);
    if (tempo != 0 && rate != BaseFrequencies.end())
        VaVor::SetSoundPlaybackFrequency(ScaledVolume(rate->second, tempo), handle);
    else
        VaVor::SetSoundPlaybackFrequency(-1, handle);
}

// ---- Frame update ----

void Game_SoundManager::UpdateFade(int index) {
    // Runs one step of a crossfade in which r counts down from T to 0. With T 4, r 1, an old
    // volume of 100 and a target of 80, the outgoing sound gets 25 and the new one 60; a
    // LevelFactor of 2.5 makes these levels 62 and 150.
    SoundFade& fader = Fades[static_cast<std::size_t>(index)];
    // -1 means no fade is running; 0 is still a step, the one that finishes the fade.
    if (fader.FramesLeft < 0) return;
    const std::int64_t r = fader.FramesLeft;
    const std::int64_t T = std::max(fader.TotalFrames, 1);
    const double left = static_cast<double>(r) / static_cast<double>(T);
    const double done = static_cast<double>(T - r) / static_cast<double>(T);
    // The share of the starting volume shrinks with r: 60 with 1 of 4 frames left adds 15.
    const std::int64_t fromStart = r * fader.StartVolume / T;
    std::int32_t& previous = PreviousHandle[static_cast<std::size_t>(index)];
    const std::int32_t current = PlayingHandle[static_cast<std::size_t>(index)];
    const bool bgm = index == 0;

    // A MIDI piece fades out here only when no other MIDI follows, since both would use the
    // player's one master volume. With an old volume of 100 and 1 of 4 frames left, the value is
    // -12.7 - 95.25, cut to -107 before the curve.
    if (bgm && PreviousBgmMidi && !BgmMidiFlag) {
        const double volume =
            (OldVolume[0] - 110) * 1.27 - static_cast<double>((T - r) * 127) / static_cast<double>(T);
        MidiSetMasterVolume(ThePlayer(), MidiVolumeCurve(static_cast<std::int32_t>(volume)));
        if (r == 0) MidiStop(ThePlayer());
    } else if (previous != 0) {
        // The same handle is both old and new. Clearing the old side leaves its level to the
        // rising part below and keeps the last step from treating it as outgoing.
        if (previous == current) {
            previous = 0;
        } else {
            const auto faded = static_cast<std::int64_t>(left * OldVolume[static_cast<std::size_t>(index)]);
            VaVor::SetSoundVolumeLevel(Level(LevelFactor, faded), previous);
            if (current == 0 && r == 0) VaVor::StopSoundPlayback(previous, 0);
        }
    }

    if (bgm && BgmMidiFlag) {
        const std::int32_t volume = fader.TargetVolume;
        // Once a fade has ended in silence the piece is paused and keeps its place; MidiPaused
        // prevents a second pause.
        if ((volume == 0 || MasterPercent(SoundBgm) == 0) && r == 0) {
            if (!g_RuntimeState.MidiPaused) {
                MidiPause(ThePlayer());
                g_RuntimeState.MidiPaused = 1;
            }
        } else {
            if (g_RuntimeState.MidiPaused && volume != 0) {
                MidiRestart(ThePlayer());
                g_RuntimeState.MidiPaused = 0;
            }
            // Maps the volume onto the player's scale: a target of 80 with three quarters done is
            // 60, and (60 - 110) * 1.27 is cut to -63.
            const double level = (done * volume + static_cast<double>(fromStart) - 110) * 1.27;
            MidiSetMasterVolume(ThePlayer(), MidiVolumeCurve(static_cast<std::int32_t>(level)));
        }
    } else {
        const auto rising = static_cast<std::int64_t>(done * fader.TargetVolume);
        VaVor::SetSoundVolumeLevel(Level(LevelFactor, rising + fromStart), current);
    }

    if (r == 0) {
        // The index doubles as the kind here. Releasing also empties the row's slot, so the next
        // play of that row loads its file again.
        ReleaseHandle(index, previous);
        previous = 0;
        if (bgm) PreviousBgmMidi = 0;
    }
    // The countdown stops at 0 so that a long frame cannot skip the last step: with 2 left and 5
    // ticks passed, -3 would read as "no fade" and the old sound would not be released.
    if (r <= 0)
        fader.FramesLeft = -1;
    else
        fader.FramesLeft =
            static_cast<std::int32_t>(std::max<std::int64_t>(0, r - std::max(g_FrameTicks, 1)));
}

// A delay above 0 is waiting, 0 is due, and -1 has started. With one tick per update, a delay of 3
// counts 2, 1, 0 and starts on the fourth update.
void Game_SoundManager::UpdateSeQueue() {
    // First pass: a sound that is not playing is stopped; one whose delay is up starts; a queued
    // stop whose delay is up runs and ends the pass.
    for (std::size_t i = 0; i < SeEntries.Size(); ++i) {
        const std::int32_t handle = SeEntries.Handles[i];
        if (handle != -1 && VaVor::CheckSoundPlaying(handle) != 1) VaVor::StopSoundPlayback(handle, 0);
        if (SeEntries.Delays[i] != 0) continue;
        if (handle == -1) {
            StopSe(SeEntries.Tags[i]);
            // StopSe removes entries, the stop's own among them because it carries the same tag,
            // so the indices of this loop no longer hold.
            break;
        }
        VaVor::StartSoundPlayback(handle, PlayBackground, 1);
    }
    // Second pass: a started sound that has ended is removed; delays count down. A started
    // untagged entry whose handle an earlier started entry holds goes too: both passes would do to
    // that shared handle only what they do for the earlier one (stop it while silent, release it
    // once ended).
    startedSharedHandles_.clear();
    // Ended handles are collected and released after RemoveIf, when it is known which entries
    // remain.
    endedHandles_.clear();
    SeEntries.RemoveIf([this](std::size_t i) {
        std::int32_t& delay = SeEntries.Delays[i];
        const std::int32_t handle = SeEntries.Handles[i];
        if (delay == -1 && VaVor::CheckSoundPlaying(handle) != 1) {
            endedHandles_.push_back(handle);
            return true;
        }
        // A delay of 0 was dealt with in the first pass, so it becomes -1. A longer one stops at 0
        // and not below, since a negative value would pass for started.
        if (delay <= 0)
            delay = -1;
        else
            delay = std::max(0, delay - std::max(g_FrameTicks, 1));
        if (delay != -1 || SeEntries.Tags[i] != 0 || handle == -1) return false;
        return !startedSharedHandles_.insert(handle).second;
    });
    // An ended sound's handle is released unless an entry left still refers to it: a later play of
    // the same row waiting for its delay keeps the row's handle for its start.
    if (endedHandles_.empty()) return;
    // The set also records what has been released: insert succeeds once per handle, so two ended
    // entries with one handle release it a single time.
    std::unordered_set<std::int32_t> kept(SeEntries.Handles.begin(), SeEntries.Handles.end());
    for (const std::int32_t handle : endedHandles_)
        if (kept.insert(handle).second) ReleaseHandle(SoundSe, handle);
}

// The factor is set before the fades that use it: a volume of 100 becomes level 100 with old data
// and 250 with newer data. PlaySe uses the value left by the last update.
void Game_SoundManager::UpdateFrame() {
    LevelFactor = g_BasicGameInfo.GameDataVersion() <= OldVolumeDataVersion ? 1.0 : 2.5;
    UpdateFade(0);
    UpdateFade(1);
    UpdateSeQueue();
}

// ---- Stop and release ----

void Game_SoundManager::StopSe(std::int32_t tag) {
    // Tag -1 matches every entry, any other tag only its own. Tagged entries hold clones made by
    // PlaySe, which are deleted here; untagged ones hold the row's handle, which stays loaded for
    // the next play.
    SeEntries.RemoveIf([this, tag](std::size_t i) {
        if (tag != -1 && SeEntries.Tags[i] != tag) return false;
        const std::int32_t handle = SeEntries.Handles[i];
        if (handle != -1) {
            VaVor::StopSoundPlayback(handle, 0);
            if (SeEntries.Tags[i] != 0) VaVor::DiscardGraph(handle);
        }
        return true;
    });
    // For tag 0 and -1 the row handles are stopped directly too, because one can be playing
    // without an entry, for example after ClearRequestLists.
    if (tag != 0 && tag != -1) return;
    for (const auto& [row, handle] : LoadedSlots[2])
        if (handle != 0) VaVor::StopSoundPlayback(handle, 0);
    for (std::int32_t handle : SeOverflowHandles)
        if (VaVor::CheckSoundPlaying(handle) == 1) VaVor::StopSoundPlayback(handle, 0);
    SeOverflowHandles.clear();
}

// Forgets every trace of a deleted handle: the rows that map to it, its rate and loop points,
// and the file-cache entries of its group that hold it.
void Game_SoundManager::DropHandle(std::int32_t kind, std::int32_t handle) {
    auto& slots = LoadedSlots[static_cast<std::size_t>(kind)];
    for (auto it = slots.begin(); it != slots.end();)
        it = it->second == handle ? slots.erase(it) : std::next(it);
    BaseFrequencies.erase(handle);
    LoopReturns.erase(handle);
    LoopJumps.erase(handle);
    // Halving the kind gives the cache group: BGM (0) and BGS (1) share cache 0, SE (2) has cache
    // 1.
    auto& cache = FileSounds[static_cast<std::size_t>(kind / 2)];
    for (auto it = cache.begin(); it != cache.end();)
        it = it->second == handle ? cache.erase(it) : std::next(it);
}

// Returns true only if a handle was deleted. Music that is playing is refused; effects are not
// checked, as PlayingHandle has places for BGM and BGS only.
bool Game_SoundManager::ReleaseSound(std::int32_t kind, std::int32_t id) {
    if (id < 0 || kind < 0 || kind >= SoundKindCount) return false;
    auto& slots = LoadedSlots[static_cast<std::size_t>(kind)];
    const auto found = slots.find(id);
    if (found == slots.end() || found->second == 0) return false;
    const std::int32_t handle = found->second;
    if (kind != SoundSe && handle == PlayingHandle[static_cast<std::size_t>(kind)]) return false;
    VaVor::StopSoundPlayback(handle, 0);
    VaVor::DiscardGraph(handle);
    // A sound played by name is also cached under its path, and that entry has to go too, or a
    // later play could find a deleted handle.
    if (id >= FileSlotBase(kind)) {
        auto& cache = FileSounds[static_cast<std::size_t>(kind / 2)];
        const auto cached = cache.find(g_DataFolder + RowText(kind, id));
        if (cached != cache.end()) {
            VaVor::StopSoundPlayback(cached->second, 0);
            VaVor::DiscardGraph(cached->second);
            cache.erase(cached);
        }
    }
    DropHandle(kind, handle);
    return true;
}

// Ignores 0, an unknown kind and the music now playing, so the fade can pass its outgoing handle
// without testing it first.
void Game_SoundManager::ReleaseHandle(std::int32_t kind, std::int32_t handle) {
    if (handle == 0 || kind < 0 || kind >= SoundKindCount) return;
    if (kind != SoundSe && handle == PlayingHandle[static_cast<std::size_t>(kind)]) return;
    VaVor::StopSoundPlayback(handle, 0);
    VaVor::DiscardGraph(handle);
    DropHandle(kind, handle);
}

void Game_SoundManager::ReleaseHandles(bool all) {
    for (std::int32_t kind = 0; kind < SoundKindCount; ++kind) {
        // Works on a copy, because the loop erases from the real map, directly and through
        // DropHandle.
        const auto slots = LoadedSlots[static_cast<std::size_t>(kind)];
        for (const auto& [row, handle] : slots) {
            if (handle != 0 && !all) {
                if (VaVor::CheckSoundPlaying(handle) == 1) continue;
                // An effect waiting for its delay is not playing yet, but the queue will start
                // this handle later.
                if (kind == SoundSe && std::find(SeEntries.Handles.begin(), SeEntries.Handles.end(),
                                                 handle) != SeEntries.Handles.end())
                    continue;
            }
            if (handle != 0) VaVor::DiscardGraph(handle);
            LoadedSlots[static_cast<std::size_t>(kind)].erase(row);
            if (handle != 0) DropHandle(kind, handle);
        }
    }
    if (all) {
        // Also reaches handles that no slot lists, such as clones of tagged effects. The file
        // caches are emptied with it, since their handles no longer exist.
        VaVor::DeleteAllSoundHandles(0);
        for (auto& cache : FileSounds) cache.clear();
    }
}
