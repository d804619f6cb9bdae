// Sound buffer slots (see the header): each operation keeps the slot's own
// record of its settings and hands the platform work to Windows/VaSoundWin,
// or, while the output mixes in software, keeps the software play state that
// the mixer (VaSoundMix.cpp) advances.
#include "VaSoundBuffer.h"

#include "VaMemory.h"
#include "Windows/VaSoundWin.h"

#include <cmath>
#include <cstdint>

namespace VaVor {

namespace {

// Adding 15 and clearing the low four bits gives the next multiple of 16 and leaves an aligned
// address as it is: 0x1009 becomes 0x1010, and 0x1010 stays. The result lies at most 15 bytes
// further on, which is the slack AllocSharedPcm reserves for each aligned area.
unsigned char* AlignUp16(unsigned char* pointer) {
    const auto value = reinterpret_cast<std::uintptr_t>(pointer);
    return reinterpret_cast<unsigned char*>((value + 15) & ~static_cast<std::uintptr_t>(15));
}

// The mode is read anew by each operation and not stored in the slot. A slot created in software
// has no platform object, so the mode has to stay the same from a slot's creation to its release.
bool SoftMode() {
    return SoftMixState.SoftMixEnabled.load() != 0;
}

bool Valid(const SOUND_BUFFER_SLOT* slot) {
    return slot != nullptr && slot->valid != 0;
}

} // namespace

// ---- Shared PCM blocks ----

SHARED_PCM_DATA* AllocSharedPcm(std::uint32_t byteSize, int mirrorFlag) {
    // Header, alignment slack, the data and, with the mirror, slack and twice the data. Cleared, as a
    // new platform buffer is: what is played before anything was written there is silence.
    std::size_t total = sizeof(SHARED_PCM_DATA) + 15 + static_cast<std::size_t>(byteSize);
    // For 1000 bytes of PCM the mirror adds 2015: up to 15 to reach the boundary after the data,
    // then 2000 for the stereo copy.
    if (mirrorFlag) total += 15 + 2 * static_cast<std::size_t>(byteSize);
    auto* block = static_cast<SHARED_PCM_DATA*>(VA_MEMALLOC_ZERO(total));
    if (block == nullptr) return nullptr;
    block->Data = AlignUp16(reinterpret_cast<unsigned char*>(block + 1));
    block->Mirror = mirrorFlag ? AlignUp16(block->Data + byteSize) : nullptr;
    block->ByteSize = byteSize;
    block->RefCount = 1;
    return block;
}

// The count is a plain int changed without a lock, so callers must not retain or release one block
// from two threads at once. Null passes through, which lets SndBufCreate test the result for both
// of its sources.
SHARED_PCM_DATA* RetainSharedPcm(SHARED_PCM_DATA* block) {
    if (block != nullptr) ++block->RefCount;
    return block;
}

void ReleaseSharedPcm(SHARED_PCM_DATA* block) {
    if (block == nullptr) return;
    if (--block->RefCount <= 0) MemFree(block);
}

// ---- Create and release ----

int SndBufCreate(SOUND_BUFFER_SLOT* slot, std::uint32_t byteSize, const Win32::WAVEFORMATEX* format,
                 SOUND_BUFFER_SLOT* source, int option3D) {
    // The valid flag is read before anything is written, so a slot's memory must be zeroed before
    // its first use. A live slot is refused, as overwriting it would lose its reference to the
    // PCM.
    if (slot == nullptr || slot->valid) return -1;
    // With a source, the size and format arguments are not used for the slot's own fields. Without
    // one, a zero block size is refused here because the length below is divided by it.
    if (source != nullptr ? !Valid(source) : (format == nullptr || format->nBlockAlign == 0)) return -1;
    // Cleared first, so that the failure path below releases only a block that this call attached.
    slot->pcm = nullptr;
    if (SoftMode()) {
        slot->pcm = source != nullptr ? RetainSharedPcm(source->pcm) : AllocSharedPcm(byteSize, 0);
        if (slot->pcm == nullptr) return -1;
        slot->platformObject = nullptr;
        slot->callback = nullptr;
    } else if (PlatformBufferCreate(slot, byteSize, format, source, option3D) != 0) {
        ReleaseSharedPcm(slot->pcm);
        slot->pcm = nullptr;
        return -1;
    }
    // Play state starts afresh even for a duplicate; only the settings and the format are taken
    // from the source.
    slot->playing = 0;
    slot->playFrame = 0;
    slot->submitFrame = 0;
    slot->loop = 0;
    slot->fracFrame = 0.0;
    slot->resampling = 0;
    slot->panFactor = 0.0f;
    slot->volumeFactor = 1.0f;
    slot->startRefValid = 0;
    slot->startRef = 0;
    slot->frequencySet = 0;
    slot->inMixList = 0;
    if (source != nullptr) {
        slot->pan = source->pan;
        for (int i = 0; i < 8; ++i) slot->volume[i] = source->volume[i];
        slot->frequency = source->frequency;
        slot->lengthFrames = source->lengthFrames;
        slot->format = source->format;
    } else {
        slot->pan = 0;
        for (int& volume : slot->volume) volume = 0;
        slot->frequency = -1;
        // Length is counted in whole frames: 176400 bytes of 4-byte frames give 44100, and a
        // trailing partial frame is dropped.
        slot->lengthFrames = static_cast<int>(byteSize / format->nBlockAlign);
        slot->format = *format;
    }
    // Set last, so a failed creation leaves the slot invalid and open to another attempt.
    slot->valid = 1;
    return 0;
}

int SndBufDuplicate(SOUND_BUFFER_SLOT* slot, SOUND_BUFFER_SLOT* source, int option3D) {
    if (!Valid(source)) return -1;
    return SndBufCreate(slot, 0, nullptr, source, option3D);
}

int SndBufRelease(SOUND_BUFFER_SLOT* slot) {
    if (!Valid(slot)) return -1;
    // Stopping unlinks the slot from the mix list. Without this the list would keep a node inside
    // a released slot, whose PCM may be freed just below. The link is tested as well as the play
    // flag, since either one calls for a stop.
    if (slot->playing == 1 || slot->inMixList) SndBufStop(slot, 0);
    if (!SoftMode()) PlatformBufferRelease(slot);
    // Drops only this slot's reference; duplicates that share the block keep it alive.
    ReleaseSharedPcm(slot->pcm);
    slot->pcm = nullptr;
    slot->valid = 0;
    return 0;
}

// ---- Data ----

int SndBufLock(SOUND_BUFFER_SLOT* slot, std::uint32_t offset, std::uint32_t count, void** pointer1,
               std::uint32_t* length1, void** pointer2, std::uint32_t* length2) {
    if (!Valid(slot) || pointer1 == nullptr || length1 == nullptr || pointer2 == nullptr ||
        length2 == nullptr)
        return -1;
    if (!SoftMode()) {
        const int result = PlatformBufferLock(slot, offset, count, pointer1, length1, pointer2, length2);
        // A result of 2 means the platform side leaves the request to the shared PCM block,
        // handled below as in software mode.
        if (result != 2) return result;
    }
    // The region lies in the PCM block, wrapping at lengthFrames.
    if (slot->pcm == nullptr) return -1;
    const std::uint32_t frameBytes = slot->format.nBlockAlign;
    const std::uint32_t length = static_cast<std::uint32_t>(slot->lengthFrames);
    const std::uint32_t first = offset / frameBytes;
    const std::uint32_t frames = count / frameBytes;
    // Offsets and counts beyond the data would describe memory outside the block.
    if (first >= length || frames > length) return -1;
    *pointer1 = slot->pcm->Data + offset;
    // With 100 frames of 4 bytes, offset 360 and count 80 start at frame 90 and cover 20 frames:
    // 40 bytes up to the end, then 40 from the start of the data. A region that ends exactly at
    // the end stays in one piece.
    if (first + frames > length) {
        *length1 = (length - first) * frameBytes;
        *pointer2 = slot->pcm->Data;
        *length2 = (first + frames - length) * frameBytes;
    } else {
        *length1 = count;
        *pointer2 = nullptr;
        *length2 = 0;
    }
    return 0;
}

int SndBufUnlock(SOUND_BUFFER_SLOT* slot, void* pointer1, std::uint32_t length1, void* pointer2,
                 std::uint32_t length2) {
    if (!Valid(slot)) return -1;
    // In software the lock gave out pointers into the block itself, so the written data is already
    // in place.
    if (SoftMode()) return 0;
    return PlatformBufferUnlock(slot, pointer1, length1, pointer2, length2) == 0 ? 0 : -1;
}

// ---- Play state ----

int SndBufPlay(SOUND_BUFFER_SLOT* slot, int loopFlag) {
    if (!Valid(slot)) return -1;
    slot->loop = static_cast<std::uint32_t>(loopFlag);
    if (!SoftMode()) return PlatformBufferPlay(slot, loopFlag);
    VA_ENTER_LOCK(&SoftMixLock);
    // A slot that is already linked keeps its place and its time reference; a second play only
    // updates the loop flag and the play flag.
    if (!slot->inMixList) {
        slot->inMixList = 1;
        ResNodeInsert3(&slot->mixLink, slot, SoftMixPlayListHead.Next);
        // The reference is the output time, in frames at the slot's own rate, at which its frame 0
        // would have sounded. With the clock at 96000, output at 48000 Hz, a 44100 Hz slot and
        // submitFrame 4410, it is 88200 - 4410 = 83790.
        const double produced = static_cast<double>(SoftMixState.SoftMixClock) * slot->format.nSamplesPerSec /
                                static_cast<double>(SoftMixState.SampleRate);
        slot->startRef = static_cast<std::int64_t>(produced) - slot->submitFrame;
        slot->startRefValid = 1;
    }
    slot->playing = 1;
    LeaveTrackedLock(&SoftMixLock);
    return 0;
}

int SndBufStop(SOUND_BUFFER_SLOT* slot, int flag) {
    if (!Valid(slot)) return -1;
    if (!SoftMode()) return PlatformBufferStop(slot, flag);
    VA_ENTER_LOCK(&SoftMixLock);
    // The frame positions are left alone, so a later SndBufPlay goes on from here and computes a
    // new time reference. An unlinked slot skips the removal, as its node is in no list.
    if (slot->inMixList) {
        slot->inMixList = 0;
        ResNodeRemove3(&slot->mixLink);
    }
    slot->playing = 0;
    LeaveTrackedLock(&SoftMixLock);
    return 0;
}

int SndBufIsPlaying(SOUND_BUFFER_SLOT* slot) {
    if (!Valid(slot)) return -1;
    if (SoftMode()) return slot->playing;
    return PlatformBufferIsPlaying(slot);
}

// In software the write offset is the frame the mixer has reached, while the play offset is worked
// out from the device clock, because mixed frames are heard later. Either output pointer may be
// null.
int SndBufGetPosition(SOUND_BUFFER_SLOT* slot, std::uint32_t* playOffset, std::uint32_t* writeOffset) {
    if (!Valid(slot)) return -1;
    const std::uint32_t frameBytes = slot->format.nBlockAlign;
    if (!SoftMode()) {
        const int result = PlatformBufferGetPosition(slot, playOffset, writeOffset);
        if (result != 2) return result;
        const std::uint32_t position = static_cast<std::uint32_t>(slot->playFrame.load()) * frameBytes;
        if (playOffset != nullptr) *playOffset = position;
        if (writeOffset != nullptr) *writeOffset = position;
        return 0;
    }
    const std::uint32_t reached = static_cast<std::uint32_t>(slot->playFrame.load()) * frameBytes;
    if (writeOffset != nullptr) *writeOffset = reached;
    if (playOffset == nullptr) return 0;
    const std::uint32_t rate = slot->format.nSamplesPerSec;
    std::uint64_t devicePosition = 0, clockFrequency = 0;
    // The clock calculation assumes steady play at the slot's own rate since the reference was
    // taken. When that does not hold, or the clock cannot be read, the mixer's position is
    // reported. The comparison of rates also catches a duplicate, which copies its source's
    // frequency but starts with frequencySet at 0.
    if (!slot->playing || !slot->startRefValid || slot->frequencySet == 1 ||
        (slot->frequency > 0 && static_cast<std::uint32_t>(slot->frequency) != rate) ||
        ReadWasapiClock(&devicePosition, &clockFrequency) != 0 || clockFrequency == 0) {
        *playOffset = reached;
        return 0;
    }
    // Device position over clock frequency is seconds, times the rate is frames. Continuing the
    // example in SndBufPlay, position 100800 at 48000 gives 92610, and less 83790 that is frame
    // 8820.
    const auto t = static_cast<std::int64_t>(static_cast<double>(rate) * static_cast<double>(devicePosition) /
                                             static_cast<double>(clockFrequency));
    // Frame 0 has not yet been reached on the device's clock; the subtraction would go negative.
    if (t < slot->startRef) {
        *playOffset = 0;
        return 0;
    }
    const std::int64_t played = t - slot->startRef;
    const std::int64_t length = slot->lengthFrames;
    // For a length of 1000 and 2500 frames played, a looping slot reports frame 500 and any other
    // stops at 1000.
    if (played < length)
        *playOffset = static_cast<std::uint32_t>(played) * frameBytes;
    else if (slot->loop == 1 && length > 0)
        *playOffset = static_cast<std::uint32_t>(played % length) * frameBytes;
    else
        *playOffset = static_cast<std::uint32_t>(length) * frameBytes;
    return 0;
}

int SndBufSetPosition(SOUND_BUFFER_SLOT* slot, std::uint32_t offset) {
    if (!Valid(slot)) return -1;
    const std::uint32_t frame = offset / slot->format.nBlockAlign;
    // The end itself is refused too: a slot of 100 frames takes frames 0 to 99.
    if (frame >= static_cast<std::uint32_t>(slot->lengthFrames)) return -1;
    if (!SoftMode()) return PlatformBufferSetPosition(slot, offset);
    VA_ENTER_LOCK(&SoftMixLock);
    slot->playFrame = static_cast<int>(frame);
    slot->submitFrame = static_cast<int>(frame);
    slot->fracFrame = frame;
    // The position is now a whole frame, so at the slot's own rate there is no fraction left to
    // interpolate.
    if (slot->frequency < 0 || static_cast<std::uint32_t>(slot->frequency) == slot->format.nSamplesPerSec)
        slot->resampling = 0;
    // The reference was computed from the old position. Until a stop and a new play set it again,
    // SndBufGetPosition falls back to playFrame.
    slot->startRefValid = 0;
    LeaveTrackedLock(&SoftMixLock);
    return 0;
}

// ---- Frequency, pan and volume ----

int SndBufGetFrequency(SOUND_BUFFER_SLOT* slot, std::uint32_t* frequency) {
    if (!Valid(slot) || frequency == nullptr) return -1;
    if (!SoftMode()) {
        const int result = PlatformBufferGetFrequency(slot, frequency);
        if (result != 2) return result;
    }
    *frequency =
        slot->frequency > 0 ? static_cast<std::uint32_t>(slot->frequency) : slot->format.nSamplesPerSec;
    return 0;
}

// Zero selects the format's own rate, stored as -1, so the field never holds 0 after this call.
int SndBufSetFrequency(SOUND_BUFFER_SLOT* slot, std::uint32_t frequency) {
    if (!Valid(slot)) return -1;
    if (!SoftMode()) {
        slot->frequency = frequency == 0 ? -1 : static_cast<int>(frequency);
        return PlatformBufferSetFrequency(slot, frequency);
    }
    VA_ENTER_LOCK(&SoftMixLock);
    slot->frequency = frequency == 0 ? -1 : static_cast<int>(frequency);
    // Resampling starts from the last submitted frame. On a return to the own rate it ends only
    // when the fractional position meets a whole frame: at 100.5 with submitFrame 100 it stays on,
    // so the half frame is not skipped or repeated.
    if (slot->frequency > 0 && static_cast<std::uint32_t>(slot->frequency) != slot->format.nSamplesPerSec) {
        slot->resampling = 1;
        slot->fracFrame = slot->submitFrame;
    } else if (std::fabs(slot->fracFrame - slot->submitFrame) < 0.0001) {
        slot->resampling = 0;
    }
    // Stays set even when the own rate is restored, since the time already played at another rate
    // would falsify a position taken from the clock.
    slot->frequencySet = 1;
    LeaveTrackedLock(&SoftMixLock);
    return 0;
}

int SndBufGetPan(SOUND_BUFFER_SLOT* slot, int* pan) {
    if (!Valid(slot) || pan == nullptr) return -1;
    *pan = slot->pan;
    return 0;
}

int SndBufSetPan(SOUND_BUFFER_SLOT* slot, int pan) {
    if (!Valid(slot)) return -1;
    // Clamping before storing lets SndBufApplyVolume recognise the extremes by equality: 12000
    // becomes 10000, fully right.
    slot->pan = pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan;
    return SndBufApplyVolume(slot);
}

int SndBufGetChannelVolume(SOUND_BUFFER_SLOT* slot, int channel, int* volume) {
    if (!Valid(slot) || channel < 0 || channel > 7 || volume == nullptr) return -1;
    *volume = slot->volume[channel];
    return 0;
}

int SndBufSetChannelVolume(SOUND_BUFFER_SLOT* slot, int channel, int volume) {
    if (!Valid(slot) || channel < 0 || channel > 7) return -1;
    slot->volume[channel] = volume;
    return SndBufApplyVolume(slot);
}

int SndBufSetVolume(SOUND_BUFFER_SLOT* slot, int volume) {
    if (!Valid(slot)) return -1;
    for (int& each : slot->volume) each = volume;
    return SndBufApplyVolume(slot);
}

// Turns the stored settings into the mixer's factors, so it has to run after a change to volume or
// pan. A volume of -2000 is -20 dB, a factor of 0.1; -10000 and below is silence.
int SndBufApplyVolume(SOUND_BUFFER_SLOT* slot) {
    if (!Valid(slot)) return -1;
    if (!SoftMode()) return PlatformBufferApplyVolume(slot);
    // Only the first channel's volume counts; the pan attenuates the other side by |pan| / 100 dB.
    slot->volumeFactor = slot->volume[0] <= -10000 ? 0.0f : std::pow(10.0f, slot->volume[0] / 2000.0f);
    const int pan = slot->pan;
    if (pan == -10000)
        slot->panFactor = -1.0f;
    else if (pan == 10000)
        slot->panFactor = 1.0f;
    else if (pan == 0)
        slot->panFactor = 0.0f;
    else {
        // The factor is the share taken from the opposite side, and its sign names the side that
        // keeps its level. A pan of 2000 gives 1 - 0.1 = 0.9, and -2000 gives -0.9.
        const float attenuation = 1.0f - std::pow(10.0f, -std::abs(pan) / 2000.0f);
        slot->panFactor = pan > 0 ? attenuation : -attenuation;
    }
    return 0;
}

// This and the next three ignore their arguments and change nothing, so even a valid slot gets -1.
int SndBufSet3DPosition(SOUND_BUFFER_SLOT*, const float*) {
    return -1;
}
int SndBufSet3DRadius(SOUND_BUFFER_SLOT*, float) {
    return -1;
}
int SndBufSet3DVelocity(SOUND_BUFFER_SLOT*, const float*) {
    return -1;
}
int SndBufApply3D(SOUND_BUFFER_SLOT*) {
    return -1;
}

} // namespace VaVor
