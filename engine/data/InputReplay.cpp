/*
 * Turns eight input states per frame into run-length entries and later hands them back one frame
 * per call. RecordReplayFrame keeps the open run in CurrentMask and CurrentRun of the shared
 * g_ReplayRecorder; it reaches the entry vectors when the mask changes, the run is full or
 * FlushReplayRun is called, so playback can't see the last frames until a flush. PlayReplayFrame
 * walks the same vectors from ReadPosition and counts the run codes down in place, which uses the
 * entries up. ReadReplayBlock can fill the vectors from a save stream instead.
 */
#include "data/InputReplay.h"

#include "core/EngineRandom.h"
#include "data/ByteStream.h"
#include "data/DataErrorReport.h"
#include "translation/MessageTranslation.h"

#include <cstdio>
#include <utility>

Game_ReplayRecorder g_ReplayRecorder;
std::uint8_t g_ReplayPlayback = 0;
std::uint8_t g_ReplayEnded = 0;

namespace {

// Seed checks at the first entries are passed over without a test.
constexpr std::int32_t SeedCheckFirstPosition = 10;
// The smallest stored entry: a code byte and a one-byte value.
constexpr std::int64_t SmallestEntryBytes = 2;

void StoreEntry(Game_ReplayRecorder& recorder, ReplayEntryCode code, std::int32_t value) {
    recorder.EntryCodes.push_back(code);
    recorder.EntryValues.push_back(value);
}

void SetFlag(std::uint8_t* flag, std::uint8_t value) {
    if (flag) *flag = value;
}

} // namespace

void InitReplayRecorder(Game_ReplayRecorder& recorder) {
    recorder.EntryCodes.clear();
    recorder.EntryValues.clear();
    recorder.CurrentMask = 0;
    recorder.CurrentRun = 0;
    recorder.ReadPosition = 0;
    // Adding the seed flushes the open run, so CurrentRun must already be 0 here; otherwise frames
    // of the old recording would land ahead of the seed.
    AddReplaySeedEntry(recorder, static_cast<std::int32_t>(EngineRandom(EngineRandomCurrent, 0)));
    recorder.PlayedFrames = 0;
}

void AddReplaySeedEntry(Game_ReplayRecorder& recorder, std::int32_t seed) {
    FlushReplayRun(recorder);
    StoreEntry(recorder, ReplaySeedEntry, seed);
}

void FlushReplayRun(Game_ReplayRecorder& recorder) {
    if (recorder.CurrentRun != 0)
        StoreEntry(recorder, static_cast<ReplayEntryCode>(recorder.CurrentRun), recorder.CurrentMask);
    recorder.CurrentRun = 0;
    recorder.CurrentMask = 0;
}

void RecordReplayFrame(int up, int down, int left, int right, int decide, int cancel, int sub, int trigger) {
    const std::uint8_t mask = static_cast<std::uint8_t>(
        (up ? ReplayMaskUp : 0) | (down ? ReplayMaskDown : 0) | (left ? ReplayMaskLeft : 0) |
        (right ? ReplayMaskRight : 0) | (decide ? ReplayMaskDecide : 0) | (cancel ? ReplayMaskCancel : 0) |
        (sub ? ReplayMaskSub : 0) | (trigger ? ReplayMaskTrigger : 0));
    Game_ReplayRecorder& recorder = g_ReplayRecorder;
    if (mask == recorder.CurrentMask) {
        // A full run is stored but the mask stays, so the same input goes on counting from 0: 500
        // equal frames give two entries of 240 and leave CurrentRun at 20.
        if (++recorder.CurrentRun == ReplayRunMax) {
            StoreEntry(recorder, ReplayRunMax, recorder.CurrentMask);
            recorder.CurrentRun = 0;
        }
        return;
    }
    // The run is 0 here when a full one was just stored or nothing has been recorded since a
    // reset.
    if (recorder.CurrentRun != 0)
        StoreEntry(recorder, static_cast<ReplayEntryCode>(recorder.CurrentRun), recorder.CurrentMask);
    recorder.CurrentMask = mask;
    recorder.CurrentRun = 1;
}

void PlayReplayFrame(std::uint8_t* up, std::uint8_t* down, std::uint8_t* left, std::uint8_t* right,
                     std::uint8_t* decide, std::uint8_t* cancel, std::uint8_t* sub, std::uint8_t* trigger) {
    // The order must match the mask bits, since flag n receives bit n: up is 0x01, trigger 0x80.
    std::uint8_t* const flags[8] = {up, down, left, right, decide, cancel, sub, trigger};
    for (std::uint8_t* flag : flags) SetFlag(flag, 0);

    Game_ReplayRecorder& recorder = g_ReplayRecorder;
    const std::int32_t count = static_cast<std::int32_t>(recorder.EntryCodes.size());
    while (recorder.ReadPosition >= 0 && recorder.ReadPosition < count) {
        const std::size_t at = static_cast<std::size_t>(recorder.ReadPosition);
        const ReplayEntryCode code = recorder.EntryCodes[at];
        const std::int32_t value = at < recorder.EntryValues.size() ? recorder.EntryValues[at] : 0;
        // Used-up runs and codes from 250 take no frame, so the loop moves on until a run supplies
        // one.
        if (code == 0 || code > ReplayRunPlayableMax) {
            if (code == ReplaySeedCheck && recorder.ReadPosition >= SeedCheckFirstPosition) {
                const auto current = static_cast<std::int32_t>(EngineRandom(EngineRandomCurrent, 0));
                if (value != current) {
                    char line[256];
                    std::snprintf(line, sizeof line, TranslateUiText(u"乱数シードが違います 保存=%d 現在=%d"),
                                  value, current);
                    ReportDataError(1, line, "", "");
                }
            }
            ++recorder.ReadPosition;
            continue;
        }
        for (int bit = 0; bit < 8; ++bit) SetFlag(flags[bit], (value >> bit) & 1);
        // A run of 3 goes 3, 2, 1, 0 over three calls; ReadPosition passes it only when the next
        // call finds the 0.
        recorder.EntryCodes[at] = static_cast<ReplayEntryCode>(code - 1);
        ++recorder.PlayedFrames;
        return;
    }
    // ReadPosition stays put, so every further call reports the end again, with all flags at 0.
    ReportDataError(1, TranslateUiText(u"リプレイデータが終了しました"), "", "");
    g_ReplayEnded = 1;
    ++recorder.PlayedFrames;
}

bool WriteReplayBlock() {
    return WriteReplayBlock(g_SaveDataStream);
}

bool WriteReplayBlock(SaveDataStream& stream) {
    stream.WriteByte(0);
    return true;
}

bool ReadReplayBlock(Game_ReplayRecorder& recorder) {
    return ReadReplayBlock(g_SaveDataStream, recorder);
}

bool ReadReplayBlock(SaveDataStream& stream, Game_ReplayRecorder& recorder) {
    std::uint8_t present = 0;
    if (!stream.ReadByte(present)) return false;
    if (present != 1) return true;
    std::int32_t rawCount = 0;
    if (!stream.ReadInt32(rawCount)) return false;
    // Taken as unsigned, a negative count becomes a huge one for the bound below to judge; with 10
    // bytes left, at most 5 entries pass.
    const std::uint32_t count = static_cast<std::uint32_t>(rawCount);
    // Refuse a count the remaining bytes cannot hold before sizing anything by it.
    const std::int64_t remaining = static_cast<std::int64_t>(stream.Size) - stream.Position;
    if (static_cast<std::int64_t>(count) > remaining / SmallestEntryBytes) {
        // No read has failed yet, so the flag is set by hand.
        stream.ReadPastEnd = true;
        return false;
    }
    // Filled locally and moved over at the end, so a failure midway leaves the recorder intact.
    std::vector<ReplayEntryCode> codes(count);
    std::vector<std::int32_t> values(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!stream.ReadByte(codes[i])) return false;
        // Seeds need four bytes, a mask only one: the bytes 3, 0x11 mean three frames of up and
        // decide.
        if (codes[i] >= ReplaySeedEntry) {
            if (!stream.ReadInt32(values[i])) return false;
        } else {
            std::uint8_t small = 0;
            if (!stream.ReadByte(small)) return false;
            values[i] = small;
        }
    }
    // Only the entries are replaced; playback continues from whatever ReadPosition holds.
    recorder.EntryCodes = std::move(codes);
    recorder.EntryValues = std::move(values);
    return true;
}

void DestroyReplayRecorder(Game_ReplayRecorder& recorder) {
    recorder.EntryCodes.clear();
    // Clearing alone would keep the vector's capacity.
    recorder.EntryCodes.shrink_to_fit();
    recorder.EntryValues.clear();
    recorder.EntryValues.shrink_to_fit();
    recorder.CurrentMask = 0;
    recorder.CurrentRun = 0;
    recorder.ReadPosition = 0;
    recorder.PlayedFrames = 0;
}
