// The software mixer: renders every playing slot of SoftMixPlayList into one
// block of device samples. Each slot's frames are brought to a 16-bit scale,
// resampled linearly when their rate differs from the output's, weighted by
// the slot's volume and pan, summed into the accumulation buffer (float or
// 32-bit integer cells), limited by a peak limiter with a linear release and
// written in the device's sample format. Each combination of path, channel
// layout, sample width, mode and gain use has its own loop (templates below),
// so that nothing is decided per sample.
#include "VaSoundBuffer.h"

#include "VaLog.h"
#include "VaMemory.h"

#include <cstdint>
#include <cstring>

namespace VaVor {

// Turns the entries of the play list into device samples, one request at a time. SoftMixRender
// takes SoftMixLock, grows the accumulation buffer or splits the request, and calls RenderBlock
// for each piece. RenderBlock clears the cells, lets MixSlot add each listed slot to them, then
// hands the sums to LimitAndWrite. SetupSoftMixBuffer sets the mode that decides whether those
// cells are floats or 32-bit integers, so adding and writing must follow the same mode. Positions
// stay in the slots and the limiter's gain and counter in SoftMixState, which is how one block
// carries on from the last.
SOFTMIX_STATE SoftMixState;
TRACKED_LOCK SoftMixLock;
// RenderBlock starts behind the head and stops at the node whose Next is null, so the tail must be
// linked in before the first render and is itself not mixed.
RESHANDLE_NODE3 SoftMixPlayListHead;
RESHANDLE_NODE3 SoftMixPlayListTail;
// Indexed by the raw unsigned byte of an 8-bit sample. As a global it starts as zeros, so 8-bit
// slots mix as silence until it is filled.
std::int16_t Sound8To16Table[256];

namespace {

// Channel layouts of a slot.
constexpr int LayoutMono = 0;
constexpr int LayoutStereo = 1;
// Only the first two channels of such a frame are heard; the stride steps over the others.
constexpr int LayoutMore = 2;

// One source frame on the 16-bit scale. stride: bytes per frame.
template <int Layout, int Bits>
inline void ReadFrame(const unsigned char* data, std::uint32_t index, std::uint32_t stride, int* left,
                      int* right) {
    // Widened before the multiplication, so that on a 64-bit build the byte offset of a late frame
    // does not wrap at 32 bits.
    const unsigned char* frame = data + static_cast<std::size_t>(index) * stride;
    auto one = [](const unsigned char* at) -> int {
        // The bytes are joined low byte first and the cast restores the sign: 0x00, 0x80 gives
        // 0x8000, which is -32768.
        if constexpr (Bits == 16)
            return static_cast<std::int16_t>(at[0] | (at[1] << 8));
        else if constexpr (Bits == 24)
            return static_cast<std::int16_t>(at[1] | (at[2] << 8)); // the lowest byte is dropped
        else
            return Sound8To16Table[at[0]];
    };
    *left = one(frame);
    // A mono sample goes to both sides, so gains and pan work on it as on a stereo frame.
    if constexpr (Layout == LayoutMono)
        *right = *left;
    else
        *right = one(frame + Bits / 8);
}

struct SlotGains {
    float Left;
    float Right;
};

// Ends a slot's play: positions at its end, out of the play list.
void EndSlot(SOUND_BUFFER_SLOT* slot) {
    // Both positions rest at the length, the state MixSlot looks for when the slot is played
    // again.
    slot->submitFrame = slot->lengthFrames;
    slot->playFrame = slot->lengthFrames;
    slot->playing = 0;
    slot->inMixList = 0;
    ResNodeRemove3(&slot->mixLink);
}

// Adds one value pair into cell m.
template <bool FloatMode, bool UseGains>
inline void Accumulate(void* cells, std::uint32_t m, double left, double right, const SlotGains& gains) {
    // Float cells use the gains whatever UseGains says; ChooseMode therefore asks for the float
    // loops with gains only.
    if constexpr (FloatMode) {
        float* cell = static_cast<float*>(cells) + m * 2;
        cell[0] += static_cast<float>(left) * gains.Left;
        cell[1] += static_cast<float>(right) * gains.Right;
    } else {
        std::int32_t* cell = static_cast<std::int32_t*>(cells) + m * 2;
        if constexpr (UseGains) {
            // Each product is truncated toward zero before it is added: 1001 at gain 0.5 adds 500,
            // not 500.5.
            cell[0] += static_cast<std::int32_t>(left * gains.Left);
            cell[1] += static_cast<std::int32_t>(right * gains.Right);
        } else {
            cell[0] += static_cast<std::int32_t>(left);
            cell[1] += static_cast<std::int32_t>(right);
        }
    }
}

// The direct path: one source frame per output frame.
template <int Layout, int Bits, bool FloatMode, bool UseGains>
void MixDirect(SOUND_BUFFER_SLOT* slot, void* cells, std::uint32_t frames, const SlotGains& gains) {
    const unsigned char* data = slot->pcm->Data;
    const std::uint32_t stride = slot->format.nBlockAlign;
    const std::uint32_t length = static_cast<std::uint32_t>(slot->lengthFrames);
    const bool looping = slot->loop == 1;
    // The loop works on a local copy and stores it once at the end. MixSlot has made sure that it
    // starts below length.
    std::uint32_t position = static_cast<std::uint32_t>(slot->submitFrame.load());
    for (std::uint32_t m = 0; m < frames; ++m) {
        int left, right;
        ReadFrame<Layout, Bits>(data, position, stride, &left, &right);
        // Without gains the integer samples are added as they are, with no detour through double.
        if constexpr (FloatMode || UseGains)
            Accumulate<FloatMode, UseGains>(cells, m, left, right, gains);
        else {
            std::int32_t* cell = static_cast<std::int32_t*>(cells) + m * 2;
            cell[0] += left;
            cell[1] += right;
        }
        // Testing for equality is enough because the position moves by one from a start below
        // length: with 4 frames, 3 becomes 4 and either wraps to 0 or ends the slot.
        if (++position == length) {
            if (!looping) {
                EndSlot(slot);
                // The cells after this frame stay untouched, so this slot is silent there while
                // others still sound. The stores below are skipped because EndSlot has set the
                // positions.
                return;
            }
            position = 0;
        }
    }
    slot->submitFrame = static_cast<int>(position);
    slot->playFrame = static_cast<int>(position);
}

// The resampling path: linear interpolation at f / output rate source frames per output frame.
template <int Layout, int Bits, bool FloatMode, bool UseGains>
void MixResample(SOUND_BUFFER_SLOT* slot, void* cells, std::uint32_t frames, const SlotGains& gains) {
    const unsigned char* data = slot->pcm->Data;
    const std::uint32_t stride = slot->format.nBlockAlign;
    const std::uint32_t length = static_cast<std::uint32_t>(slot->lengthFrames);
    const bool looping = slot->loop == 1;
    // A frequency of 0 stands for the data's own rate.
    const double rate = slot->frequency > 0 ? slot->frequency : slot->format.nSamplesPerSec;
    // 22050 Hz data on a 44100 Hz output gives 0.5, so each source frame spans two output frames;
    // 88200 Hz data gives 2.
    const double step = rate / SoftMixState.SampleRate;
    std::uint32_t position = static_cast<std::uint32_t>(slot->submitFrame.load());
    // fracFrame holds the whole position plus the fraction: 10.25 at frame 10 leaves 0.25. Code
    // that moves submitFrame has to move fracFrame with it, or the interpolation starts from a
    // wrong fraction.
    double frac = slot->fracFrame - position;
    // The frame after index: frame 0 after the last one when looping, else silence.
    auto next = [&](std::uint32_t index, int* left, int* right) {
        if (index + 1 < length)
            ReadFrame<Layout, Bits>(data, index + 1, stride, left, right);
        else if (looping)
            ReadFrame<Layout, Bits>(data, 0, stride, left, right);
        else
            *left = *right = 0;
    };
    int l0, r0, l1, r1;
    ReadFrame<Layout, Bits>(data, position, stride, &l0, &r0);
    next(position, &l1, &r1);
    for (std::uint32_t m = 0; m < frames; ++m) {
        // Weights the two neighbouring frames: 100 and 200 at a fraction of 0.25 give 125.
        const double left = (l1 - l0) * frac + l0;
        const double right = (r1 - r0) * frac + r0;
        Accumulate<FloatMode, UseGains>(cells, m, left, right, gains);
        frac += step;
        // A step above 1 can pass several frames at once: 0.25 plus 2.5 is 2.75, which moves two
        // frames on and leaves 0.75. Going one by one keeps the frame pair and the end test right.
        while (frac >= 1.0) {
            frac -= 1.0;
            if (++position < length) {
                l0 = l1;
                r0 = r1;
                next(position, &l1, &r1);
            } else if (looping) {
                position = 0;
                // After the wrap the pair is read anew from the start. A looping sound of a single
                // frame gets frame 0 as its own neighbour.
                ReadFrame<Layout, Bits>(data, 0, stride, &l0, &r0);
                next(0, &l1, &r1);
            } else {
                EndSlot(slot);
                // EndSlot leaves fracFrame alone, so it is brought to the end here to agree with
                // the other positions.
                slot->fracFrame = slot->lengthFrames;
                return;
            }
        }
    }
    slot->submitFrame = static_cast<int>(position);
    slot->playFrame = static_cast<int>(position);
    slot->fracFrame = position + frac;
}

using MixFunction = void (*)(SOUND_BUFFER_SLOT*, void*, std::uint32_t, const SlotGains&);

// Last step of a chain from ChooseBits through ChooseMode: each turns one run-time choice into a
// template argument, and the result is a pointer to the finished loop.
template <int Layout, int Bits, bool FloatMode, bool UseGains> MixFunction ChoosePath(bool resampling) {
    return resampling ? &MixResample<Layout, Bits, FloatMode, UseGains>
                      : &MixDirect<Layout, Bits, FloatMode, UseGains>;
}

template <int Layout, int Bits> MixFunction ChooseMode(bool resampling, bool floatMode, bool useGains) {
    if (floatMode) return ChoosePath<Layout, Bits, true, true>(resampling);
    return useGains ? ChoosePath<Layout, Bits, false, true>(resampling)
                    : ChoosePath<Layout, Bits, false, false>(resampling);
}

template <int Layout> MixFunction ChooseBits(int bits, bool resampling, bool floatMode, bool useGains) {
    if (bits == 16) return ChooseMode<Layout, 16>(resampling, floatMode, useGains);
    if (bits == 24) return ChooseMode<Layout, 24>(resampling, floatMode, useGains);
    // Any width other than 16 and 24 takes the 8-bit loop and its table.
    return ChooseMode<Layout, 8>(resampling, floatMode, useGains);
}

// Settles all that holds for the whole block, namely a start position below the length, the gains
// and the path, then runs one loop. The loops repeat none of these checks and rely on them.
void MixSlot(SOUND_BUFFER_SLOT* slot, void* cells, std::uint32_t frames) {
    // A slot without data, or played again from its end without looping, has nothing to give.
    if (slot->pcm == nullptr || slot->lengthFrames <= 0 || slot->format.nBlockAlign == 0) {
        EndSlot(slot);
        return;
    }
    if (slot->submitFrame >= slot->lengthFrames) {
        if (slot->loop != 1) {
            EndSlot(slot);
            return;
        }
        slot->submitFrame = 0;
        slot->fracFrame = 0.0;
    }
    const bool floatMode = SoftMixState.FloatMode != 0;
    const float v = slot->volumeFactor;
    const float p = slot->panFactor;
    // Pan only lowers the side it moves away from: volume 0.5 with pan 0.5 gives left 0.25 and
    // right 0.5, and with pan -0.5 the two are swapped.
    SlotGains gains{v, v};
    if (p > 0) gains.Left = v * (1 - p);
    if (p < 0) gains.Right = v * (1 + p);
    // Full volume in the centre needs no multiplication, so integer output then takes the plain
    // adding loop.
    const bool useGains = v != 1.0f || p != 0 || SoftMixState.FloatOutput;
    if (SoftMixState.FloatOutput) {
        // Brings the 16-bit scale to that of float output: -32768 becomes -1.0.
        gains.Left *= 1.0f / 32768.0f;
        gains.Right *= 1.0f / 32768.0f;
    }
    // Once set, the flag keeps the slot on the resampling path in later blocks. MixDirect does not
    // keep fracFrame up to date, so it takes the current position at the switch.
    if (slot->resampling == 0 && slot->format.nSamplesPerSec != SoftMixState.SampleRate) {
        slot->resampling = 1;
        slot->fracFrame = slot->submitFrame;
    }
    const bool resampling = slot->resampling != 0;
    const int channels = slot->format.nChannels;
    const int bits = slot->format.wBitsPerSample;
    MixFunction mix = channels == 1   ? ChooseBits<LayoutMono>(bits, resampling, floatMode, useGains)
                      : channels == 2 ? ChooseBits<LayoutStereo>(bits, resampling, floatMode, useGains)
                                      : ChooseBits<LayoutMore>(bits, resampling, floatMode, useGains);
    mix(slot, cells, frames, gains);
}

// The peak limiter over the block, then the samples in the device's format.
template <bool FloatMode>
void LimitAndWrite(void* cells, unsigned char* left, unsigned char* right, int step, std::uint32_t frames) {
    using Cell = std::conditional_t<FloatMode, float, std::int32_t>;
    Cell* cell = static_cast<Cell*>(cells);
    const float upper = FloatMode ? 1.0f : 32767.0f;
    const float lower = FloatMode ? -1.0f : -32768.0f;
    SOFTMIX_STATE& state = SoftMixState;
    auto scale = [](float g, Cell value) -> Cell {
        if constexpr (FloatMode)
            return g * value;
        else
            return static_cast<std::int32_t>(g * static_cast<float>(value));
    };
    // First pass: every frame is limited in place. Gain and counter live in SoftMixState, so a
    // release begun in one block goes on in the next.
    for (std::uint32_t m = 0; m < frames; ++m) {
        Cell& l = cell[m * 2];
        Cell& r = cell[m * 2 + 1];
        float g = 1.0f;
        // The gain climbs back to 1 in a straight line: from 0.5, at 50 of 100 release frames, it
        // is 0.75. A release length of 0 avoids the division and uses the held gain.
        if (state.LimiterActive)
            g = state.ReleaseLength > 0 ? state.LimiterGain + (1.0f - state.LimiterGain) *
                                                                  static_cast<float>(state.LimiterCounter) /
                                                                  static_cast<float>(state.ReleaseLength)
                                        : state.LimiterGain;
        const Cell candidateLeft = scale(g, l);
        Cell candidateRight = scale(g, r);
        bool limited = false;
        if (candidateLeft > upper || candidateLeft < lower) {
            // The new gain is taken from the unscaled sample so that it lands on the bound: 65534
            // against 32767 gives 0.5. For a negative sample the bound is negative too, so the
            // gain stays positive.
            state.LimiterGain = (candidateLeft > upper ? upper : lower) / static_cast<float>(l);
            g = state.LimiterGain;
            // Both sides share one gain, so the right sample is judged again under the new one.
            candidateRight = scale(g, r);
            limited = true;
        }
        // If the right side still exceeds its bound, the gain can only shrink further, so the left
        // side remains within its own.
        if (candidateRight > upper || candidateRight < lower) {
            state.LimiterGain = (candidateRight > upper ? upper : lower) / static_cast<float>(r);
            g = state.LimiterGain;
            limited = true;
        }
        if (limited) {
            state.LimiterActive = 1;
            // A new peak restarts the release from its own gain.
            state.LimiterCounter = 0;
        } else if (!state.LimiterActive) {
            // Here the gain is 1 and no release is running, so there is nothing to scale or count.
            continue;
        }
        l = scale(g, l);
        r = scale(g, r);
        // With a release length of 0 or 1 the limiter acts on the peak's frame alone.
        if (++state.LimiterCounter >= state.ReleaseLength) {
            state.LimiterActive = 0;
            state.LimiterCounter = 0;
        }
    }
    const bool mono = state.Channels == 1;
    // Second pass. step is the distance in bytes between two frames of one channel, so interleaved
    // and separate channel buffers both work: for interleaved 16-bit stereo it is 4, with right
    // two bytes after left. Mono output writes through left only.
    for (std::uint32_t m = 0; m < frames; ++m, left += step, right += step) {
        const Cell l = cell[m * 2];
        const Cell r = cell[m * 2 + 1];
        if constexpr (FloatMode) {
            if (mono) {
                const float mean = (l + r) * 0.5f;
                // Copied as bytes, so the device address needs no float alignment.
                std::memcpy(left, &mean, 4);
            } else {
                std::memcpy(left, &l, 4);
                std::memcpy(right, &r, 4);
            }
        } else {
            auto put = [&](unsigned char* at, std::int32_t value) {
                // The limiter has kept the value within 16 bits, so the cut loses nothing: -2
                // becomes 0xFFFE.
                const std::uint16_t low = static_cast<std::uint16_t>(value);
                if (state.ValidBits == 16) {
                    at[0] = static_cast<unsigned char>(low);
                    at[1] = static_cast<unsigned char>(low >> 8);
                } else if (state.ValidBits == 24 && state.ContainerBits == 32) {
                    const std::uint32_t word = static_cast<std::uint32_t>(low) << 8;
                    std::memcpy(at, &word, 4);
                } else if (state.ValidBits == 24) {
                    // The 16 bits go into the upper two bytes of the three: 0x1234 is written as
                    // 00 34 12.
                    at[0] = 0;
                    at[1] = static_cast<unsigned char>(low);
                    at[2] = static_cast<unsigned char>(low >> 8);
                } else if (state.ValidBits == 32) {
                    // The 16 bits fill the upper half of the word: 0x1234 becomes 0x12340000.
                    const std::uint32_t word =
                        static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(low)))
                        << 16;
                    std::memcpy(at, &word, 4);
                }
            };
            if (mono) {
                // Both sides fit 16 bits, so the sum cannot overflow.
                put(left, (l + r) >> 1);
            } else {
                put(left, l);
                put(right, r);
            }
        }
    }
}

// Mixes and writes frames frames (at most the capacity) into the output.
void RenderBlock(unsigned char* left, unsigned char* right, int step, std::uint32_t frames) {
    void* cells = SoftMixState.Accumulation;
    // A frame takes two cells of four bytes. The slots add to what is there, so old sums must go
    // first; zero bytes are 0 in float and integer cells alike.
    std::memset(cells, 0, static_cast<std::size_t>(frames) * 8);
    // Each entry's successor is taken first: the mix may unlink the entry.
    RESHANDLE_NODE3* node = SoftMixPlayListHead.Next;
    while (node != nullptr && node->Next != nullptr) {
        RESHANDLE_NODE3* following = node->Next;
        MixSlot(static_cast<SOUND_BUFFER_SLOT*>(node->Record), cells, frames);
        node = following;
    }
    // Limiting comes after the whole list is summed, because only the sum shows whether the bounds
    // are exceeded.
    if (SoftMixState.FloatMode)
        LimitAndWrite<true>(cells, left, right, step, frames);
    else
        LimitAndWrite<false>(cells, left, right, step, frames);
}

} // namespace

// May be called again to change mode or size: the former buffer is released first. SoftMixLock is
// not taken here, so the caller has to keep SoftMixRender from running meanwhile.
int SetupSoftMixBuffer(int floatMode, std::uint32_t capacityFrames) {
    SoftMixState.FloatMode = floatMode;
    SoftMixState.Capacity = capacityFrames;
    MemFree(SoftMixState.Accumulation);
    SoftMixState.Accumulation = VA_MEMALLOC_ZERO(static_cast<std::size_t>(capacityFrames) * 8);
    if (SoftMixState.Accumulation == nullptr) {
        // Capacity must not promise cells that do not exist.
        SoftMixState.Capacity = 0;
        LogWriteUTF16(u"自前ミキシング処理用のメモリの確保に失敗しました\n");
        return -1;
    }
    return 0;
}

int FreeSoftMixBuffer() {
    MemFree(SoftMixState.Accumulation);
    SoftMixState.Accumulation = nullptr;
    SoftMixState.Capacity = 0;
    return 0;
}

int SoftMixRender(void* left, void* right, int step, std::uint32_t frames) {
    // When software mixing is off, the caller's buffers are left unwritten.
    if (SoftMixState.SoftMixEnabled.load() == 0) return -1;
    VA_ENTER_LOCK(&SoftMixLock);
    if (SoftMixState.Capacity < frames) {
        // The result is held apart, so a failed growth keeps the former buffer and its capacity in
        // use.
        void* grown = VA_MEMREALLOC(SoftMixState.Accumulation, static_cast<std::size_t>(frames) * 8);
        if (grown != nullptr) {
            SoftMixState.Accumulation = grown;
            SoftMixState.Capacity = frames;
        }
    }
    // A buffer that could not grow mixes the block in pieces of what it holds.
    auto* leftBytes = static_cast<unsigned char*>(left);
    auto* rightBytes = static_cast<unsigned char*>(right);
    std::uint32_t remaining = frames;
    const std::uint32_t piece = SoftMixState.Capacity;
    // With room for 480 frames, a request for 1000 is done as 480, 480 and 40. A capacity of 0 has
    // to stop the loop, since remaining would never shrink.
    while (remaining > 0 && piece > 0 && SoftMixState.Accumulation != nullptr) {
        const std::uint32_t count = remaining < piece ? remaining : piece;
        RenderBlock(leftBytes, rightBytes, step, count);
        leftBytes += static_cast<std::ptrdiff_t>(count) * step;
        rightBytes += static_cast<std::ptrdiff_t>(count) * step;
        remaining -= count;
    }
    SoftMixState.SoftMixClock += frames;
    LeaveTrackedLock(&SoftMixLock);
    return 0;
}

} // namespace VaVor
