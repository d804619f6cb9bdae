// Sounds played by file name: a file is loaded once into a handle kept in the file cache,
// registered into one of the ten reserved rows at the end of its kind's system database type,
// and played by that row id, so that fades, saving and restoring work as for listed sounds.

#include "presentation/SoundManager.h"

#include "core/ErrorReports.h"
#include "data/ByteStream.h"
#include "data/DataErrorReport.h"
#include "data/DataPaths.h"
#include "data/DatabaseFiles.h"
#include "data/FileUtilities.h"
#include "data/GameDatabase.h"
#include "data/TextEncoding.h"
#include "presentation/MidiPlayer.h"
#include "translation/MessageTranslation.h"
#include "world/SystemState.h"
#include "world/WorldServices.h"

#include "VaGraphics.h"
#include "VaSound.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Both results are negative, so they can't be mistaken for a row id. They differ because PlayById
// takes -1 as a stop, while -10 tells the caller that there is nothing left to play or stop.
constexpr std::int32_t HandledWithoutPlay = -10;
constexpr std::int32_t RejectedText = -1;
constexpr int FileLoadBufferCount = 3;
constexpr int FilePlayLoop = 3;

// The extension may stand anywhere in the path, and only the all-lower and all-upper spellings
// match.
bool LooksLikeImage(const std::string& path) {
    for (const char* extension : {".png", ".PNG", ".jpg", ".JPG"})
        if (path.find(extension) != std::string::npos) return true;
    return false;
}

// The C library's integer parse (digits after optional blanks and sign; 0 without any).
std::int32_t ParseInt(const std::string& field) {
    return static_cast<std::int32_t>(std::strtol(field.c_str(), nullptr, 10));
}

// The product is formed in 64 bits so that a sample rate times a percent can't overflow. The
// division drops the fraction: 75 at 50 percent gives 37.
std::int32_t ScaledPercent(std::int32_t value, std::int32_t percent) {
    return static_cast<std::int32_t>(static_cast<std::int64_t>(value) * percent / 100);
}

// Callers must have checked the range of kind first, since a negative one would turn into a huge
// index.
std::size_t Index(std::int32_t kind) {
    return static_cast<std::size_t>(kind);
}

// Points the row at the handle (no entry for none).
void MapRow(std::map<std::int32_t, std::int32_t>& slots, std::int32_t row, std::int32_t handle) {
    // The reserved rows are reused in turn, so a row without a handle must lose its entry, or it
    // would go on pointing at the sound it held before.
    if (handle != 0)
        slots[row] = handle;
    else
        slots.erase(row);
}

// The row's cells in system database type kind + 1, and the previous slot's name blanked.
std::int32_t Register(std::int32_t kind, std::int32_t slot, const std::string& name, std::int32_t volume,
                      std::int32_t tempo, std::int32_t loopPointOrKeyShift) {
    const std::int32_t type = kind + 1;
    g_SystemDatabase.WriteDbString(type, slot, 0, name);
    g_SystemDatabase.WriteDbInt(type, slot, 1, volume);
    g_SystemDatabase.WriteDbInt(type, slot, 2, tempo);
    g_SystemDatabase.WriteDbInt(type, slot, 3, loopPointOrKeyShift);
    // The cursor must still be the one slot was computed from, as the row to blank is found from
    // it.
    std::int32_t& next = g_RuntimeState.FileSoundCursor[Index(kind)];
    const std::int32_t base = g_RuntimeState.FileSoundFirstSlot[Index(kind)];
    // Adding the count less one, instead of subtracting one, keeps the remainder from going
    // negative. With ten rows, cursor 3 gives base + 2 and cursor 0 wraps to base + 9.
    const std::int32_t before = base + (next + DbFileSoundSlotCount - 1) % DbFileSoundSlotCount;
    // The type may have been grown only as far as slot, so on the first round the wrapped row base
    // + 9 may not exist yet.
    if (before != slot && before < g_SystemDatabase.GetDbDataCount(type))
        g_SystemDatabase.WriteDbString(type, before, 0, "");
    next = (next + 1) % DbFileSoundSlotCount;
    return slot;
}

} // namespace

void Game_SoundManager::ForgetCachedSoundFile(const std::string& path) {
    // The same path can be cached once as music and once as a sound effect, with a handle of its
    // own in each group.
    for (auto& cache : FileSounds) {
        const auto found = cache.find(path);
        if (found == cache.end()) continue;
        VaVor::DiscardGraph(found->second);
        // While the entry exists, LoadFile takes a sampled file as loaded and returns early.
        // Erasing it makes the next call read the file again.
        cache.erase(found);
    }
}

// Nothing is returned: callers look the path up in FileSounds afterwards, and a missing entry
// means a failed load or a BGM MIDI file, which is never cached.
void Game_SoundManager::LoadFile(std::int32_t kind, std::int32_t slot, const std::string& name) {
    if (kind < 0 || kind >= SoundKindCount) return;
    const std::string path = g_DataFolder + name;
    // Integer division maps kinds 0 and 1 to group 0 and kind 2 to group 1.
    auto& cache = FileSounds[Index(kind / 2)];
    bool midi = false;
    if (kind != SoundSe) {
        midi = IsMidiFileName(path);
        // Set before the early return for cached files, so that a row which last held MIDI is
        // marked as sampled again even when nothing is loaded.
        if (kind == SoundBgm) SetMidiFlag(slot, midi ? 1 : 0);
        if (!midi && cache.count(path) != 0) return;
    } else if (cache.count(path) != 0) {
        return;
    }
    // This only reports; the load is still attempted.
    if (LooksLikeImage(path)) {
        ReportDataError(
            1, TranslateUiText(u"音声ファイル読み込みエラー　強制終了の可能性があります"),
            FormatText(TranslateUiText(u"ｻｳﾝﾄﾞ:ﾌｧｲﾙ「%s」は画像ファイルの可能性があります"), path.c_str()),
            FormatEventLocation());
    }
    std::vector<std::uint8_t> bytes;
    if (LoadWholeFile(path, bytes) != 0) {
        ReportDataError(
            1, TranslateUiText(u"音声ファイル読み込みエラー"),
            WithUnreadableFileNote(
                FormatText(TranslateUiText(u"ｻｳﾝﾄﾞ:ﾌｧｲﾙ「%s」が見つかりません\n"), path.c_str()), path),
            "");
        return;
    }
    // Both branches set both options before the load, so a sound never inherits the settings of
    // the kind loaded before it.
    if (kind == SoundSe) {
        VaVor::SetLoopInfoSkipFlag(1);
        VaVor::SetSoundCreateDataType(0);
    } else {
        VaVor::SetLoopInfoSkipFlag(0);
        VaVor::SetSoundCreateDataType(2);
    }
    const auto size = static_cast<std::uint32_t>(bytes.size());
    if (kind == SoundBgm && midi) {
        // List numbers are row + 1, so row 12 is item 13. A MIDI file is added on each call
        // because its row usually changes from play to play.
        MidiAddListFromMemory(GetMidiPlayer(), bytes.data(), static_cast<int>(size), slot + 1);
        return;
    }
    // The row may have held a MIDI file earlier, and its list item must not outlive it.
    if (kind == SoundBgm) MidiDeleteListItem(GetMidiPlayer(), slot + 1);
    const int handle = VaVor::LoadSoundFromMemoryImage(bytes.data(), size, FileLoadBufferCount, -1);
    // A failed load leaves no cache entry, so the next request for the path tries again.
    if (handle == -1) return;
    cache[path] = handle;
    BaseFrequencies[handle] = VaVor::QuerySoundSampleRate(handle);
    if (kind == SoundBgm) ReadOggLoopTags(*this, handle, bytes.data(), bytes.size());
}

// Prepares a row and returns its id for the caller to play; only a BGM or BGS that is already
// current is changed here directly. The text holds the file name, then optional lines for volume,
// tempo and loop point or key shift, which override the arguments. "a.ogg\n80\n120" sets volume 80
// and tempo 120 and keeps the loop argument.
std::int32_t Game_SoundManager::PlayFile(std::int32_t kind, std::int32_t fade,
                                         std::int32_t loopPointOrKeyShift, std::int32_t volume,
                                         std::int32_t tempo, std::int32_t startMs, const std::string& text) {
    // Tested before kind, so it works whatever kind is passed. The music is stopped first, because
    // ResetTables then releases the handles.
    if (text == "INITIALIZE") {
        PlayById(SoundBgm, -1, 0, 0, -1);
        PlayById(SoundBgs, -1, 0, 0, -1);
        ResetTables();
        return HandledWithoutPlay;
    }
    if (kind < 0 || kind >= SoundKindCount) return RejectedText;
    g_RuntimeState.LastFileSoundVolume = volume;
    const std::int32_t base = g_RuntimeState.FileSoundFirstSlot[Index(kind)];
    const std::int32_t slot = base + g_RuntimeState.FileSoundCursor[Index(kind)];
    // Without a reserved row (a type missing from the system database) there is nowhere to register.
    if (base < 0 || kind + 1 >= g_SystemDatabase.GetDbTypeCount()) return RejectedText;
    // Grows the type just far enough: with 20 rows and slot 25 it gets 26.
    if (g_SystemDatabase.GetDbDataCount(kind + 1) <= slot)
        ResizeDbTypeData(g_SystemDatabase, kind + 1, slot + 1);

    std::string plain;
    plain.reserve(text.size());
    // Without this, text with CRLF line ends would leave a carriage return at the end of the file
    // name.
    for (char c : text)
        if (c != '\r') plain += c;
    const std::size_t firstBreak = plain.find('\n');
    // A break at position 0 or 1 means an empty or one-character first line.
    if (plain.empty() || firstBreak == 0 || firstBreak == 1) return RejectedText;

    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        const std::size_t end = plain.find('\n', from);
        parts.push_back(plain.substr(from, end == std::string::npos ? std::string::npos : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
    const std::string name = parts[0];
    // There is at least one part, so the subtraction can't wrap. Lines after the fourth are
    // ignored. An empty line still counts as a field and parses as 0, so it doesn't keep the
    // argument.
    const std::size_t fields = std::min<std::size_t>(parts.size() - 1, 3);
    if (fields >= 1) volume = ParseInt(parts[1]);
    if (fields >= 2) tempo = ParseInt(parts[2]);
    if (fields >= 3) loopPointOrKeyShift = ParseInt(parts[3]);
    if (fields >= 2) g_RuntimeState.LastFileSoundVolume = volume;

    const std::string path = g_DataFolder + name;
    if (startMs != 0) ForgetCachedSoundFile(path);
    LoadFile(kind, slot, name);
    const auto& cache = FileSounds[Index(kind / 2)];
    const auto cached = cache.find(path);
    const std::int32_t handle = cached != cache.end() ? cached->second : 0;
    auto& slots = LoadedSlots[Index(kind)];

    if (kind != SoundSe) {
        const std::size_t index = Index(kind);
        const bool bgm = kind == SoundBgm;
        // MIDI music has no handle, so it is recognised by the file name in the system state. For
        // sampled sounds the test against 0 matters: PlayingHandle is 0 when nothing plays, and a
        // failed load would otherwise match it.
        const bool same = bgm && BgmMidiFlag ? name == g_SystemState.BgmFile
                                             : handle != 0 && handle == PlayingHandle[index];
        if (same) {
            SoundFade& fader = Fades[index];
            // A fade of 30 runs 31 frames, and a negative one still runs one.
            fader.FramesLeft = fader.TotalFrames = std::max(1, fade + 1);
            // Must come before the new target is stored: going from 80 to 50, the fade starts at
            // the old target, 80.
            fader.StartVolume = OldVolume[index] = fader.TargetVolume;
            TempoPercent[index] = tempo;
            fader.TargetVolume = ScaledPercent(volume, bgm ? g_SystemState.BgmVolumeCorrection
                                                           : g_SystemState.BgsVolumeCorrection);
            if (bgm && BgmMidiFlag) {
                MidiSetMasterTempo(GetMidiPlayer(), static_cast<float>(tempo * 0.01));
                if (startMs != 0) {
                    MidiStop(GetMidiPlayer());
                    MidiPlay(GetMidiPlayer(), MidiListNumber, startMs, 0);
                }
            } else {
                if (bgm && startMs != 0) {
                    VaVor::StopSoundPlayback(handle, 0);
                    VaVor::SeekSoundToTimeMs(startMs, handle);
                    VaVor::StartSoundPlayback(handle, FilePlayLoop, 0);
                }
                // Scaled from the file's own rate and not the current one, so repeated changes
                // don't add up: 44100 at 120 percent is 52920 each time.
                VaVor::SetSoundPlaybackFrequency(ScaledPercent(BaseFrequencies[handle], tempo), handle);
            }
            if (bgm) {
                // The state keeps the volume as requested, without the master correction that went
                // into the fade target.
                g_SystemState.BgmVolume = volume;
                g_SystemState.BgmTempo = tempo;
            } else {
                g_SystemState.BgsVolume = volume;
                g_SystemState.BgsTempo = tempo;
            }
            // Register is skipped, so the cursor stays and the next file gets this same slot.
            return HandledWithoutPlay;
        }
        // A MIDI path loaded earlier as BGS sits in the shared cache group, so handle can be
        // nonzero here; the MIDI row must still get none.
        MapRow(slots, slot, bgm && MidiFlagOf(slot) == 1 ? 0 : handle);
        return Register(kind, slot, name, volume, tempo, loopPointOrKeyShift);
    }

    // A sound effect still sounding from the slot's previous file goes on; StopSe stops it.
    if (const auto before = slots.find(slot);
        before != slots.end() && before->second != 0 && VaVor::CheckSoundPlaying(before->second) == 1 &&
        std::find(SeOverflowHandles.begin(), SeOverflowHandles.end(), before->second) ==
            SeOverflowHandles.end())
        SeOverflowHandles.push_back(before->second);
    // Has to follow the check above, which needs the slot's old handle.
    MapRow(slots, slot, handle);
    return Register(kind, slot, name, volume, tempo, loopPointOrKeyShift);
}

// Uses the first reserved row wherever the cursor stands. Sound effects are refused.
std::int32_t Game_SoundManager::RestoreFileSound(std::int32_t kind, const std::string& fileName,
                                                 std::int32_t volume, std::int32_t tempo,
                                                 std::int32_t loopPointOrKeyShift) {
    if (kind != SoundBgm && kind != SoundBgs) return -1;
    const std::int32_t type = kind + 1;
    const std::int32_t row = g_RuntimeState.FileSoundFirstSlot[Index(kind)];
    if (row < 0 || type >= g_SystemDatabase.GetDbTypeCount()) return -1;
    if (g_SystemDatabase.GetDbDataCount(type) <= row) ResizeDbTypeData(g_SystemDatabase, type, row + 1);
    g_SystemDatabase.WriteDbString(type, row, 0, fileName);
    g_SystemDatabase.WriteDbInt(type, row, 1, volume);
    g_SystemDatabase.WriteDbInt(type, row, 2, tempo);
    g_SystemDatabase.WriteDbInt(type, row, 3, loopPointOrKeyShift);
    LoadFile(kind, row, fileName);
    const auto& cache = FileSounds[Index(kind / 2)];
    const auto cached = cache.find(g_DataFolder + fileName);
    // Relies on LoadFile having just set the row's MIDI flag.
    MapRow(LoadedSlots[Index(kind)], row,
           cached == cache.end() || (kind == SoundBgm && MidiFlagOf(row) == 1) ? 0 : cached->second);
    std::int32_t& next = g_RuntimeState.FileSoundCursor[Index(kind)];
    // From cursor 0 this moves on to 1, so the next PlayFile doesn't overwrite the restored row.
    next = (next + 1) % DbFileSoundSlotCount;
    return row;
}
