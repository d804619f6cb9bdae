// Stream sounds: one ring buffer refilled ahead of the play cursor from up to
// three sources, each decoded while it plays, with the loop point and loop
// end of source 0; the tracking of the played position across ring wraps and
// loop wraps; playing, position queries and seeking of stream sounds.
//
// Everything here runs under the Sound kind's lock (re-entrant), so the sound
// thread's refill never sees a half-changed stream. Public operations finish
// a pending load before they take the lock: a load on a loader thread takes
// the same lock.
#include "VaSound.h"

#include "VaLog.h"

namespace VaVor {

namespace {

// Holds the Sound kind's lock for one scope, so an early return gives it back too. Copying is
// deleted because a copy would release the lock twice.
class StreamSoundLock {
public:
    StreamSoundLock() { VA_ENTER_LOCK(SoundKindLock()); }
    ~StreamSoundLock() { LeaveTrackedLock(SoundKindLock()); }
    StreamSoundLock(const StreamSoundLock&) = delete;
    StreamSoundLock& operator=(const StreamSoundLock&) = delete;
};

// The loop end that bounds a source: a loop of no length counts as none, so that it cannot spin.
std::int64_t EffectiveLoopEnd(const STREAM_SOURCE* source) {
    if (source->Loop.LoopEnd < 0) return -1;
    // Only a source with a PassCount of 255 returns to LoopPoint, so for others an end at or
    // before the point still bounds the source.
    if (source->PassCount == 255 && source->Loop.LoopEnd <= source->Loop.LoopPoint) return -1;
    return source->Loop.LoopEnd;
}

// Clearing Active makes the next SetupStreamSound seek the converter and fill the ring anew. While
// it is set, that call changes nothing.
void Rewind(STREAM_SOUND_STATE& state) {
    state.WrapPending = 0;
    state.PassedOnce = 0;
    state.DecodedPosition = 0;
    state.PlayedPosition = 0;
    state.PassCounter = 0;
    state.CurrentSource = 0;
    state.Active = 0;
}

// An eighth of a second in bytes, cut to whole frames. With 176400 bytes per second and 4-byte
// frames, 176400 / 8 = 22050, which holds 5512 frames, so 22048 bytes. nBlockAlign must not be
// zero; RefillStreamSound checks this before calling.
std::uint32_t EighthSecond(const SOUND_RECORD* sound) {
    const std::uint32_t align = sound->Format.nBlockAlign;
    return align * (sound->Format.nAvgBytesPerSec / 8 / align);
}

// The length of a sound in samples, from its record.
std::int64_t LengthSamples(const SOUND_RECORD* sound) {
    if (sound->Stream.Kind == 1) return sound->Stream.TotalSamples;
    // A record without a frame size gives 0, and SetLoopField then refuses every position but -1.
    return sound->Format.nBlockAlign != 0 ? sound->PcmBytes / sound->Format.nBlockAlign : 0;
}

} // namespace

// A shared ring in use by another sound counts as not playing. While Paused is set, the answer
// comes from WasPlaying and not from the buffer.
int CheckStreamRecord(int handle, SOUND_RECORD* sound) {
    SOUND_BUFFER_SLOT* ring = nullptr;
    if (ResolveStreamBuffer(handle, sound, &ring, 0) != 0) return 0;
    if (sound->Paused[0]) return sound->WasPlaying[0];
    return SndBufIsPlaying(ring);
}

int CheckStreamPlaying(int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    return CheckStreamRecord(handle, sound);
}

// Readies a stopped stream and makes its first fill. A stream that is still Active keeps its
// queued data and ring position. The result is 0 in each case, so it tells a caller nothing about
// the fill.
int SetupStreamSound(int handle, int fromLoader) {
    SOUND_RECORD* sound = LookupSound(handle, fromLoader);
    if (sound == nullptr || sound->Stream.Kind != 1) return 0;
    SOUND_BUFFER_SLOT* ring = nullptr;
    if (ResolveStreamBuffer(handle, sound, &ring, 0) != 0) return 0;
    STREAM_SOUND_STATE& state = sound->Stream;
    if (state.Active) return 0;
    if (!fromLoader && SndBufIsPlaying(ring) == 1) return 0;
    SndBufSetPosition(ring, 0);
    // StreamFirstFill marks a ring with nothing written yet. RefillStreamSound then fills from
    // offset 0 although the buffer is not playing, and puts a real offset in its place.
    state.WritePosition = StreamFirstFill;
    state.GuardPosition = -1;
    state.LastRingPosition = 0;
    state.EndWritten = 0;
    SeekSoundConverter(&state.Sources[state.CurrentSource].Converter,
                       state.DecodedPosition / sound->Format.nBlockAlign);
    {
        StreamSoundLock lock;
        // Must come before the refill, which returns at once for a stream that is not Active.
        state.Active = 1;
    }
    RefillStreamSound(handle, fromLoader);
    return 0;
}

// Picks an amount by state: silence after the end of the data, the shortfall while playing, one
// first fill while stopped. It locks that part of the ring, decodes into it and moves the write
// position. Gives -1 for a missing sound, a ring without room or a failed lock, otherwise 0.
int RefillStreamSound(int handle, int fromLoader) {
    SOUND_RECORD* sound = LookupSound(handle, fromLoader);
    if (sound == nullptr) return -1;
    SOUND_BUFFER_SLOT* ring = nullptr;
    if (sound->Stream.Kind != 1 || ResolveStreamBuffer(handle, sound, &ring, 0) != 0 || !sound->Stream.Active)
        return 0;
    StreamSoundLock lock;
    // The first lookup ran without the lock, so the record is fetched again now that it cannot
    // change.
    sound = LookupSound(handle, 1);
    if (sound == nullptr) return -1;
    // Comes before the decoding because it clears WrapPending once playback has passed the wrap;
    // until then AdvanceStreamSource refuses another one.
    UpdateStreamPlayPosition(handle, -1, fromLoader);
    STREAM_SOUND_STATE& state = sound->Stream;
    // Targets in 1/256 s: T queued ahead, F the first fill.
    const std::int64_t targetAhead = state.HasFileSource ? 3072 : 96;
    // With a file source this means 12 s ahead and a first fill of 12.75 s, otherwise 0.375 s and
    // 0.75 s.
    const std::int64_t firstFill = state.HasFileSource ? 3264 : 192;
    const std::int64_t size = state.RingSize;
    const std::int64_t align = sound->Format.nBlockAlign;
    const std::int64_t rate = sound->Format.nAvgBytesPerSec;
    if (size <= 0 || align <= 0 || rate <= 0) return 0;
    std::int64_t write = state.WritePosition;
    const std::int64_t guard = state.GuardPosition;
    std::uint32_t playCursor = 0;
    // The cursor is in the gap after the write position: less than a quarter second of room.
    auto noRoom = [&](std::int64_t play) {
        // In a ring of 1000 bytes with write 100 and guard 350, a cursor at 200 refuses the refill
        // and one at 600 allows it. With write 900 and guard 150 the gap runs across the ring end,
        // hence the second form.
        return write < guard ? (write < play && play < guard)
                             : (write > guard && (play < guard || play > write));
    };
    std::int64_t amount = 0;
    bool silence = false;
    if (state.EndWritten) {
        SndBufGetPosition(ring, &playCursor, nullptr);
        const std::int64_t play = playCursor;
        const std::int64_t end = state.DataEnd;
        const std::int64_t atEnd = state.EndPlayPosition;
        // Playback is done once the cursor has left the stretch from where it stood when the end
        // was written up to the end of the data. With atEnd 600 and end 200, cursors at 700 and
        // 100 are still inside, 300 is past the end.
        const bool finished = atEnd < end ? (play < atEnd || play > end) : (end < play && play < atEnd);
        if (finished) {
            SndBufStop(ring, 0);
            // Resets what Rewind does except PassedOnce, which StreamPlayPrepare still needs to
            // see that the sound has run through.
            state.EndWritten = 0;
            state.WrapPending = 0;
            state.DecodedPosition = 0;
            state.PlayedPosition = 0;
            state.PassCounter = 0;
            state.CurrentSource = 0;
            state.Active = 0;
            return 0;
        }
        if (noRoom(play)) return -1;
        amount = EighthSecond(sound);
        silence = true;
    } else if (SndBufIsPlaying(ring) == 1) {
        amount = EighthSecond(sound);
        SndBufGetPosition(ring, &playCursor, nullptr);
        const std::int64_t play = playCursor;
        if (noRoom(play)) return -1;
        // A cursor level with the write position counts as nothing queued.
        const std::int64_t queued = write >= play ? write - play : write - play + size;
        const std::int64_t ahead = queued * 512 / rate;
        // Both sides are in 1/512 s. At 176400 bytes per second with 35280 queued, ahead is 102;
        // against 192 the shortfall of 90 is 31007 bytes, cut to 31004 for 4-byte frames. At or
        // above the target, the eighth of a second stays.
        if (ahead < 2 * targetAhead) amount = align * (((2 * targetAhead - ahead) * rate / 512) / align);
    } else {
        // A stopped buffer gets its first fill and nothing more.
        if (write != StreamFirstFill) return 0;
        amount = align * ((rate * firstFill / 256) / align);
        write = 0;
    }
    if (amount <= 0) return 0;
    if (amount > size) amount = size;

    void* pointer1 = nullptr;
    void* pointer2 = nullptr;
    std::uint32_t length1 = 0, length2 = 0;
    if (SndBufLock(ring, static_cast<std::uint32_t>(write), static_cast<std::uint32_t>(amount), &pointer1,
                   &length1, &pointer2, &length2) != 0)
        return -1;
    // A range that runs over the ring end comes back as two pieces, the second at the start of the
    // ring. A null second pointer gets no remaining bytes, so nothing is written through it.
    STREAM_LOCK_REGIONS regions{static_cast<int>(write),
                                static_cast<unsigned char*>(pointer1),
                                static_cast<unsigned char*>(pointer2),
                                static_cast<int>(length1),
                                static_cast<int>(length2),
                                0,
                                0,
                                length1,
                                pointer2 != nullptr ? length2 : 0};
    if (silence) {
        WriteStreamSilence(sound, &regions, static_cast<std::uint32_t>(amount));
    } else {
        std::int64_t remaining = amount;
        while (remaining > 0 && !state.EndWritten) {
            const int current = state.CurrentSource;
            STREAM_SOURCE* source = &state.Sources[current];
            const std::int64_t loopEnd = EffectiveLoopEnd(source);
            std::int64_t copy = remaining;
            bool limited = false;
            // Positions count bytes, loop ends samples. With 4-byte frames and a loop end of 1000,
            // a decoder at byte 3600 asked for 1000 bytes may give only 400.
            if (loopEnd >= 0 && state.DecodedPosition + remaining > align * loopEnd) {
                copy = align * loopEnd - state.DecodedPosition;
                // Decoding can already be past a loop end that was moved forward; the source then
                // wraps at once.
                if (copy < 0) copy = 0;
                limited = true;
            }
            const std::uint32_t read = copy > 0
                                           ? FillLockedRegionFromConverter(&regions, &source->Converter,
                                                                           static_cast<std::uint32_t>(copy))
                                           : 0;
            state.DecodedPosition += read;
            remaining -= read;
            if (read == 0) {
                // No bytes from a decoder that has not ended only means none for now, so the fill
                // stops with what it has. An ended decoder or a reached loop end moves the source
                // on.
                if (!IsSoundConverterEnded(&source->Converter) && !limited) break;
                if (AdvanceStreamSource(sound, &regions, static_cast<int>(playCursor)) != 0) break;
                continue;
            }
            // The fill stops exactly at the loop end. The next refill finds nothing left to copy
            // and goes on through AdvanceStreamSource.
            if (state.CurrentSource == current && loopEnd >= 0 && state.DecodedPosition >= align * loopEnd)
                break;
        }
    }
    // Reports the bytes really written, which can be fewer than were locked.
    SndBufUnlock(ring, pointer1, static_cast<std::uint32_t>(regions.written1), pointer2,
                 static_cast<std::uint32_t>(regions.written2));
    const std::int64_t written = regions.written1 + regions.written2;
    if (state.WritePosition == StreamFirstFill) {
        state.WritePosition = static_cast<int>(written);
        state.GuardPosition = 0;
        return 0;
    }
    state.WritePosition = static_cast<int>((write + written) % size);
    // Lets the cursor trail the write position by one first fill at most. In a ring of 200000
    // bytes with write at 20000 and a first fill of 132300, the guard is 20000 - 132300 + 200000 =
    // 87700.
    std::int64_t newGuard = state.WritePosition - align * ((rate * firstFill / 256 + align - 1) / align);
    if (newGuard < 0) newGuard += size;
    state.GuardPosition = static_cast<int>(newGuard);
    return 0;
}

// ---- Play, position and seek ----

int StreamPlayPrepare(int handle, SOUND_RECORD* sound, int playType, int fromTop,
                      SOUND_BUFFER_SLOT** buffer) {
    SOUND_BUFFER_SLOT* ring = nullptr;
    // Takes a shared ring over, stopping the sound that uses it.
    if (ResolveStreamBuffer(handle, sound, &ring, 1) != 0) return -1;
    STREAM_SOUND_STATE& state = sound->Stream;
    // The 1 for a sound already playing becomes -1 in StartStreamPlayback, and playback goes on
    // untouched.
    if (!fromTop && SndBufIsPlaying(ring) == 1) return 1;
    StopStreamSound(handle, 0);
    // After a full pass, a change of the 2 bit in the play type starts the sound over instead of
    // resuming it.
    if (((playType & 2) != (state.PlayType & 2)) && state.PassedOnce) Rewind(state);
    if (fromTop == 1) {
        state.PassedOnce = 0;
        if (state.PlayedPosition != 0) Rewind(state);
    }
    // Set before SetupStreamSound, because a short sound can reach its end in the first fill,
    // where AdvanceStreamSource reads both fields.
    state.PlayType = playType;
    state.StopAtLoopEnd = 0;
    SetupStreamSound(handle, 0);
    ApplySoundSettingsToBuffer(sound, ring);
    *buffer = ring;
    return 0;
}

int StartStreamPlayback(int handle, int playType, int fromTop) {
    if (!SoundSystemStarted || !IsSoundOutputOpen()) return -1;
    if (LookupSound(handle) == nullptr) return -1;
    {
        StreamSoundLock lock;
        SOUND_RECORD* sound = LookupSound(handle, 1);
        if (sound == nullptr) return -1;
        SOUND_BUFFER_SLOT* ring = nullptr;
        if (StreamPlayPrepare(handle, sound, playType, fromTop, &ring) != 0) return -1;
        if (SndBufPlay(ring, 1) != 0) return -1;
        LinkPlayedSound(handle, sound);
    }
    // Waits outside the lock, since the sound thread needs it to refill the ring.
    if (playType == 0) WaitForSoundEnd(handle);
    return 0;
}

// Reads the cursor first, so the position is current. If another sound holds the ring, the last
// known position is returned.
std::int64_t QueryStreamPositionBytes(int handle) {
    if (LookupSound(handle) == nullptr) return -1;
    StreamSoundLock lock;
    SOUND_RECORD* sound = LookupSound(handle, 1);
    if (sound == nullptr) return -1;
    UpdateStreamPlayPosition(handle, -1, 0);
    return sound->Stream.PlayedPosition;
}

std::int64_t QueryStreamPositionMs(int handle) {
    if (LookupSound(handle) == nullptr) return -1;
    StreamSoundLock lock;
    SOUND_RECORD* sound = LookupSound(handle, 1);
    if (sound == nullptr) return -1;
    UpdateStreamPlayPosition(handle, -1, 0);
    const int rate = static_cast<int>(sound->Format.nSamplesPerSec);
    const std::int64_t position = SamplesToMs(rate, sound->Stream.PlayedPosition / sound->Format.nBlockAlign);
    const std::int64_t length = SamplesToMs(rate, sound->Stream.TotalSamples);
    // The cursor also runs through the silence behind the data, so the position is held to the
    // length.
    return position < length ? position : length;
}

// Stops the sound, moves both positions and restarts it if it was playing. After a refused seek it
// restarts from where it was, and the result is -1.
int SeekStreamCore(std::int64_t bytes, int handle, int fromLoader) {
    SOUND_RECORD* sound = LookupSound(handle, fromLoader);
    const bool wasPlaying = sound != nullptr && CheckStreamRecord(handle, sound) == 1;
    if (sound != nullptr) StopStreamSound(handle, 0);
    if (!SoundSystemStarted || !IsSoundOutputOpen() || sound == nullptr) return -1;
    int result = -1;
    int playType = 0;
    {
        StreamSoundLock lock;
        sound = LookupSound(handle, 1);
        if (sound == nullptr) return -1;
        STREAM_SOUND_STATE& state = sound->Stream;
        const std::int64_t align = sound->Format.nBlockAlign;
        // A position between frames goes back to the frame it lies in.
        if (bytes >= 0 && align > 0) bytes -= bytes % align;
        // The exact end is allowed. Sounds of several sources are refused, as the position counts
        // within a single source here.
        if (bytes >= 0 && align > 0 && state.TotalSamples >= bytes / align && state.SourceCount <= 1) {
            state.PassCounter = 0;
            state.WrapPending = 0;
            state.CurrentSource = 0;
            state.PlayedPosition = bytes;
            state.DecodedPosition = bytes;
            // Drops the queued data: the next SetupStreamSound seeks the converter to
            // DecodedPosition and fills from offset 0.
            state.Active = 0;
            result = 0;
        }
        playType = state.PlayType;
    }
    if (wasPlaying) StartStreamPlayback(handle, playType, 0);
    return result;
}

int SetStreamPositionBytes(std::int64_t bytes, int handle) {
    return SeekStreamCore(bytes, handle, 0);
}

int SeekStreamToTimeMs(std::int64_t milliseconds, int handle) {
    SOUND_RECORD* sound = LookupSound(handle);
    if (sound == nullptr) return -1;
    const std::int64_t samples = MsToSamples(static_cast<int>(sound->Format.nSamplesPerSec), milliseconds);
    return SeekStreamCore(samples * sound->Format.nBlockAlign, handle, 0);
}

// ---- Loop points ----

namespace {

enum class LoopField { Point, End };

int SetLoopField(LoopField field, std::int64_t samples, int handle, int fromLoader) {
    if (!SoundSystemStarted || !IsSoundOutputOpen()) return -1;
    if (LookupSound(handle, fromLoader) == nullptr) return -1;
    StreamSoundLock lock;
    SOUND_RECORD* sound = LookupSound(handle, 1);
    if (sound == nullptr) return -1;
    // A sound of 100 samples takes 0 to 99, and -1 to remove the setting.
    if (samples >= LengthSamples(sound) || samples < -1) return -1;
    // Handled before the conversion below, so removing a loop from a sound that is no stream
    // succeeds without converting it.
    if (samples == -1) {
        if (sound->Stream.Kind == 1) {
            STREAM_SOURCE& source = sound->Stream.Sources[0];
            if (field == LoopField::Point) {
                source.Loop.LoopPoint = 0;
                source.PassCount = 0;
            } else {
                source.Loop.LoopEnd = -1;
            }
        }
        return 0;
    }
    if (sound->Stream.Kind != 1) {
        // Loop points need a stream, so other sounds are converted first, but not from a loader.
        // The record is looked up again afterwards.
        if (fromLoader || ConvertSoundToStream(handle) != 0) return -1;
        sound = LookupSound(handle, 1);
        if (sound == nullptr) return -1;
    }
    STREAM_SOUND_STATE& state = sound->Stream;
    if (state.SourceCount >= 2) {
        LogWriteUTF16(field == LoopField::Point ? u"二つ以上の音声ファイルから作成されたサウンドハンドルにル"
                                                  u"ープポイントを指定する事は出来ません\n"
                                                : u"二つ以上の音声ファイルから作成されたサウンドハンドルにル"
                                                  u"ープ開始位置を指定する事は出来ません\n");
        return -1;
    }
    STREAM_SOURCE& source = state.Sources[0];
    if (field == LoopField::Point) {
        source.Loop.LoopPoint = samples;
        SetSoundConverterLoopStartHint(&source.Converter, samples);
        // Makes the source return to LoopPoint without limit, until StopAtLoopEnd is set.
        source.PassCount = 255;
        return 0;
    }
    source.Loop.LoopEnd = samples;
    if (state.DecodedPosition > static_cast<std::int64_t>(sound->Format.nBlockAlign) * samples) {
        // Decoding restarts from where playback is, so that it meets the new loop end.
        UpdateStreamPlayPosition(handle, -1, fromLoader);
        SeekStreamCore(state.PlayedPosition, handle, fromLoader);
    }
    return 0;
}

// Passes -1 through as the request to remove. A missing sound gives -2, which the callers tell
// apart by testing for less than -1.
std::int64_t MsFormToSamples(std::int64_t milliseconds, int handle, int fromLoader) {
    if (milliseconds == -1) return -1;
    SOUND_RECORD* sound = LookupSound(handle, fromLoader);
    if (sound == nullptr) return -2;
    return MsToSamples(static_cast<int>(sound->Format.nSamplesPerSec), milliseconds);
}

} // namespace

int SetSoundLoopPointCore(std::int64_t samples, int handle, int fromLoader) {
    return SetLoopField(LoopField::Point, samples, handle, fromLoader);
}

int SetSoundLoopEndCore(std::int64_t samples, int handle, int fromLoader) {
    return SetLoopField(LoopField::End, samples, handle, fromLoader);
}

int SetSoundLoopPointSamples(std::int64_t samples, int handle) {
    return SetSoundLoopPointCore(samples, handle, 0);
}

int SetSoundLoopEndSamples(std::int64_t samples, int handle) {
    return SetSoundLoopEndCore(samples, handle, 0);
}

int SetSoundLoopPointMs(std::int64_t milliseconds, int handle) {
    return SetSoundLoopPointMsEx(milliseconds, handle, 0);
}

int SetSoundLoopPointMsEx(std::int64_t milliseconds, int handle, int fromLoader) {
    const std::int64_t samples = MsFormToSamples(milliseconds, handle, fromLoader);
    if (samples < -1) return -1;
    return SetSoundLoopPointCore(samples, handle, fromLoader);
}

int SetSoundLoopEndMs(std::int64_t milliseconds, int handle, int fromLoader) {
    const std::int64_t samples = MsFormToSamples(milliseconds, handle, fromLoader);
    if (samples < -1) return -1;
    return SetSoundLoopEndCore(samples, handle, fromLoader);
}

// The point is set first, and if it is refused the end stays as it was. Should the new point lie
// behind the old end for a moment, EffectiveLoopEnd ignores that end.
int SetSoundLoopAreaSamples(std::int64_t loopPoint, std::int64_t loopEnd, int handle, int fromLoader) {
    if (loopPoint >= loopEnd) return -1;
    if (SetSoundLoopPointCore(loopPoint, handle, fromLoader) != 0) return -1;
    return SetSoundLoopEndCore(loopEnd, handle, fromLoader);
}

// Compares in milliseconds, before either value is converted to samples.
int SetSoundLoopAreaMs(std::int64_t loopPoint, std::int64_t loopEnd, int handle, int fromLoader) {
    if (loopPoint >= loopEnd) return -1;
    if (SetSoundLoopPointMsEx(loopPoint, handle, fromLoader) != 0) return -1;
    return SetSoundLoopEndMs(loopEnd, handle, fromLoader);
}

} // namespace VaVor
