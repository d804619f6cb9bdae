// The ring of stream sounds: which sound plays through a shared ring, stopping a
// stream sound, the played position across ring wraps and loop wraps, and the
// helpers of the stream refill (filling locked ring regions from a decoder or with
// silence, reading a source whole, moving to the next source or back to the loop
// point).
#include "VaSound.h"

#include "VaLog.h"
#include "VaMemory.h"

namespace VaVor {

namespace {

// Taken again in nested calls: StopStreamRecord holds it while UpdateStreamPlayPosition enters it,
// so the lock has to be re-entrant.
class SoundLock {
public:
    SoundLock() { VA_ENTER_LOCK(SoundKindLock()); }
    ~SoundLock() { LeaveTrackedLock(SoundKindLock()); }
    SoundLock(const SoundLock&) = delete;
    SoundLock& operator=(const SoundLock&) = delete;
};

} // namespace

int StopStreamRecord(int handle, SOUND_RECORD* sound, int stopAtLoopEnd) {
    SoundLock lock;
    // Saves how far the sound has played while the ring is still its own; a later resume or query
    // relies on it.
    UpdateStreamPlayPosition(handle, -1, 1);
    SOUND_BUFFER_SLOT* ring = nullptr;
    if (ResolveStreamBuffer(handle, sound, &ring, 0) != 0) return 0;
    STREAM_SOUND_STATE& state = sound->Stream;
    // Only marks the stream, which plays on. AdvanceStreamSource sees the mark at the next loop
    // end or source end, and a PlayType of 1 lets it end there instead of looping.
    if (stopAtLoopEnd == 1) {
        state.StopAtLoopEnd = 1;
        if (state.PlayType == 3) state.PlayType = 1;
        return 0;
    }
    // Frees a shared ring for other sounds. A sound with its own ring stays its user.
    if (state.BufferOwner != -1) {
        if (SOUND_RECORD* owner = LookupSound(state.BufferOwner, 1)) owner->Stream.CurrentUser = -1;
    }
    const int playing = SndBufIsPlaying(ring);
    if (playing == -1) return -1;
    if (playing) SndBufStop(ring, 1);
    // A stopped sound must not start again when a pause ends.
    sound->Paused[0] = 0;
    sound->WasPlaying[0] = 0;
    return 0;
}

// ---- The ring ----

int ResolveStreamBuffer(int handle, SOUND_RECORD* sound, SOUND_BUFFER_SLOT** buffer, int takeOver) {
    if (sound->Stream.Kind != 1) {
        *buffer = &sound->Buffers[0];
        return 0;
    }
    SOUND_RECORD* owner = sound;
    if (sound->Stream.BufferOwner != -1) {
        owner = LookupSound(sound->Stream.BufferOwner, 1);
        if (owner == nullptr) return -1;
    }
    const int user = owner->Stream.CurrentUser;
    if (user != -1 && user != handle) {
        if (!takeOver) return -1;
        // Must come before CurrentUser changes. Otherwise the stop could not resolve the ring for
        // the old user, and neither its position would be saved nor its playback stopped.
        StopStreamSound(user, 0);
    }
    owner->Stream.CurrentUser = handle;
    *buffer = &owner->Buffers[0];
    return 0;
}

// Fills the first region, then the second, and stops early when both are full, so a caller may ask
// for more than fits.
int WriteStreamSilence(SOUND_RECORD* sound, STREAM_LOCK_REGIONS* regions, std::uint32_t bytes) {
    // 8-bit PCM is unsigned, so its silence lies near the middle of the range and not at 0.
    const unsigned char value = sound->Format.wBitsPerSample == 8 ? 127 : 0;
    while (bytes > 0) {
        unsigned char* at = nullptr;
        std::uint32_t count = 0;
        if (regions->remaining1 > 0) {
            count = bytes < regions->remaining1 ? bytes : regions->remaining1;
            at = regions->pointer1 + regions->written1;
            regions->written1 += static_cast<int>(count);
            regions->remaining1 -= count;
        } else if (regions->remaining2 > 0) {
            count = bytes < regions->remaining2 ? bytes : regions->remaining2;
            at = regions->pointer2 + regions->written2;
            regions->written2 += static_cast<int>(count);
            regions->remaining2 -= count;
        } else {
            break;
        }
        for (std::uint32_t i = 0; i < count; ++i) at[i] = value;
        bytes -= count;
    }
    return 0;
}

// Adds the way the cursor has moved since the last call. It has to run at least once per turn of
// the ring, because a whole turn in between cannot be seen.
int UpdateStreamPlayPosition(int handle, int ringPosition, int fromLoader) {
    SoundLock lock;
    SOUND_RECORD* sound = LookupSound(handle, 1);
    if (sound == nullptr) return -1;
    SOUND_BUFFER_SLOT* ring = nullptr;
    if (ResolveStreamBuffer(handle, sound, &ring, 0) != 0) return -1;
    STREAM_SOUND_STATE& state = sound->Stream;
    std::int64_t position = ringPosition;
    if (position == -1) {
        std::uint32_t play = 0;
        if (SndBufGetPosition(ring, &play, nullptr) != 0) return -1;
        position = play;
    }
    const std::int64_t last = state.LastRingPosition;
    if (position == last) return 0;
    const std::int64_t size = state.RingSize;
    const std::int64_t wrap = state.WrapPosition;
    // Tells whether the wrap lies between the last position and this one. The second form is for a
    // cursor that has itself gone over the ring end.
    const bool passedWrap =
        last < position ? (last < wrap && wrap <= position) : (wrap > last || wrap <= position);
    if (state.WrapPending && passedWrap) {
        // In a ring of 1000 bytes with last 900, wrap 950, position 100 and WrapBase 4000, 150
        // bytes were played after the wrap, which gives 4150.
        state.PlayedPosition = state.WrapBase + (position >= wrap ? position - wrap : size - wrap + position);
        state.WrapPending = 0;
    } else {
        state.PlayedPosition += position >= last ? position - last : position - last + size;
    }
    state.LastRingPosition = static_cast<int>(position);
    return 0;
}

int StopStreamSound(int handle, int stopAtLoopEnd) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    return StopStreamRecord(handle, sound, stopAtLoopEnd);
}

// ---- Helpers of the stream refill ----

std::uint32_t FillLockedRegionFromConverter(STREAM_LOCK_REGIONS* regions, SOUND_CONVERTER* converter,
                                            std::uint32_t count) {
    // Goes on after short reads until count is met, both regions are full or the decoder gives
    // nothing. A total of 0 makes RefillStreamSound check whether the source has ended.
    std::uint32_t total = 0;
    while (count > 0) {
        std::uint32_t got = 0;
        if (regions->remaining1 > 0) {
            const std::uint32_t wanted = count < regions->remaining1 ? count : regions->remaining1;
            got = ReadSoundConverter(converter, regions->pointer1 + regions->written1, wanted);
            regions->written1 += static_cast<int>(got);
            regions->remaining1 -= got;
        } else if (regions->remaining2 > 0) {
            const std::uint32_t wanted = count < regions->remaining2 ? count : regions->remaining2;
            got = ReadSoundConverter(converter, regions->pointer2 + regions->written2, wanted);
            regions->written2 += static_cast<int>(got);
            regions->remaining2 -= got;
        } else {
            break;
        }
        total += got;
        count -= got;
        if (got == 0) break;
    }
    return total;
}

// Measures the stream by seeking to its end, then reads it from the start into a new block that
// passes to the caller. On failure memory and size stay untouched.
int ReadWholeStreamToMemory(DATA_STREAM* stream, void** memory, std::uint32_t* size) {
    const STREAM_ACCESS_TABLE& table = stream->Table;
    table.Seek(stream->Data, 0, SeekFromEnd);
    const std::int64_t length = table.Tell(stream->Data);
    table.Seek(stream->Data, 0, SeekFromStart);
    // What one allocation cannot hold counts as missing memory.
    void* block =
        length >= 0 && length <= 0x7FFFFFFF ? VA_MEMALLOC(static_cast<std::size_t>(length)) : nullptr;
    if (block == nullptr) {
        LogWriteUTF16(u"ストリームの読み込みに必要なメモリの確保に失敗しました");
        return -1;
    }
    // The size handed back is what was read, which can be less than the block holds.
    const std::size_t read =
        length > 0 ? table.Read(block, 1, static_cast<std::size_t>(length), stream->Data) : 0;
    *memory = block;
    *size = static_cast<std::uint32_t>(read);
    return 0;
}

// Called when a source has no more data or reached its loop end. It repeats the source, moves to
// the next, goes back to the loop point or writes the end. Gives -1 while an earlier wrap is still
// unplayed, because the state holds only one; the refill tries again later.
int AdvanceStreamSource(SOUND_RECORD* sound, STREAM_LOCK_REGIONS* regions, int ringPosition) {
    STREAM_SOUND_STATE& state = sound->Stream;
    const std::int64_t align = sound->Format.nBlockAlign;
    ++state.PassCounter;
    STREAM_SOURCE* source = &state.Sources[state.CurrentSource];
    auto writeOffset = [&] {
        // Ring offset of the next byte. The second region begins at offset 0, so there its count
        // is the offset. A first region filled to the ring end wraps to 0.
        if (regions->remaining1 > 0 || regions->pointer2 == nullptr) {
            const int offset = regions->start + regions->written1;
            return state.RingSize > 0 ? offset % state.RingSize : offset;
        }
        return regions->written2;
    };
    if (state.StopAtLoopEnd || source->PassCount != 255) {
        // With a PassCount of 2 a source plays three times: counts 1 and 2 restart it from its
        // beginning, 3 moves on.
        if (state.StopAtLoopEnd == 1 || source->PassCount < state.PassCounter) {
            const bool last = state.CurrentSource >= state.SourceCount - 1;
            if (last && state.PlayType == 3 && state.WrapPending) return -1;
            state.PassCounter = 0;
            ++state.CurrentSource;
            if (last) {
                state.PassedOnce = 1;
                if (state.PlayType != 3) {
                    state.EndWritten = 1;
                    state.DataEnd = writeOffset();
                    // RefillStreamSound compares the cursor with these two offsets to see when the
                    // data has been played. The silence that follows keeps old ring data from
                    // being heard until then.
                    state.EndPlayPosition = ringPosition;
                    const std::uint32_t rate = sound->Format.nAvgBytesPerSec;
                    WriteStreamSilence(sound, regions,
                                       static_cast<std::uint32_t>(align * (rate / 8 / align)));
                    // Returns before the seek below, as CurrentSource is now one past the last
                    // source.
                    return 0;
                }
                state.CurrentSource = 0;
                // The whole sound starts over, so the played position counts from 0 after the
                // wrap.
                state.WrapBase = 0;
                state.WrapPending = 1;
                state.WrapPosition = writeOffset();
            }
        }
        state.DecodedPosition = 0;
    } else {
        if (state.WrapPending) return -1;
        state.DecodedPosition = align * source->Loop.LoopPoint;
        // Once the cursor passes WrapPosition, the played position goes on from the loop point.
        state.WrapBase = state.DecodedPosition;
        state.WrapPending = 1;
        state.WrapPosition = writeOffset();
    }
    SeekSoundConverter(&state.Sources[state.CurrentSource].Converter, state.DecodedPosition / align);
    return 0;
}

} // namespace VaVor
