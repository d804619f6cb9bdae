// The XAudio2 stand-in (see the header): an engine that processes its source
// voices in passes of 10 ms (441 frames at the device rate), asking each
// started voice's callback for the data the pass needs, resampling it linearly
// at the voice's frequency ratio, applying its channel gains and mixing it
// into the mastering voice, which the audio device pulls. As on a real device
// a playing voice never changes level within one sample: a new volume ramps
// across the next pass, and a voice stopped or destroyed while playing leaves
// the pass it would have played next fading out to the engine's next pass (a
// voice fed pass by pass is asked for that pass's data first, as a pass asks),
// its data and callbacks stopping then; an engine released while sounding stops
// its voices so, and the device plays out the rest of its pass and the next.
#include "platform/audio/XAudio2.h"

#include "platform/audio/AudioDevice.h"
#include "platform/audio/AudioSamples.h"
#include "platform/audio/AudioTesting.h"
#include "platform/audio/OutputFormats.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

namespace Win32 {

namespace {

const GUID IID_IUnknownXAudio2{0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
const GUID IID_IXAudio2{0x2B02E3CF, 0x2E0B, 0x4EC3, {0xBE, 0x45, 0x1B, 0x2A, 0x3F, 0xE7, 0x21, 0x0D}};

constexpr int PassFrames = Audio::DeviceRate / 100;

std::atomic<bool> CreateFails{false};
std::atomic<int> SourceVoiceFailures{0};

class Engine;

class SourceVoice final : public IXAudio2SourceVoice {
public:
    SourceVoice(Engine* engine, const WAVEFORMATEX& format, int sampleBytes, float maxRatio,
                IXAudio2VoiceCallback* callback)
        : Owner(engine), Format(format), SampleBytesEach(sampleBytes), MaxRatio(maxRatio),
          Callback(callback) {
        std::fill(Gains, Gains + 8, 1.0f);
    }

    HRESULT SetChannelVolumes(UINT32 channels, const float* volumes, UINT32) override;
    void DestroyVoice() override;
    HRESULT Start(UINT32, UINT32) override;
    HRESULT Stop(UINT32, UINT32) override;
    HRESULT SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const XAUDIO2_BUFFER_WMA*) override;
    HRESULT FlushSourceBuffers() override;
    HRESULT SetFrequencyRatio(float ratio, UINT32) override;

    // Adds one pass of PassFrames frames into mix (the engine's lock is held).
    void RunPass(float* mix);
    // Adds into mix the pass the voice would play next, fading out to silence, without consuming
    // its queue or calling back, and stops the voice (the engine's lock is held).
    void RenderFadeOut(float* mix);
    // Stops the voice between passes: the pass it would play next fades out in the engine's next
    // pass. A voice fed pass by pass has not been given that pass's data yet: it asks its callback
    // for what is missing, as a pass would, and what the callback does not give is silence.
    void StopFading();
    bool Sounding() const { return Started; }
    // Adds the fade-out pending since a stop into mix (the engine's lock is held).
    void TakeFadeOut(float* mix) {
        if (!FadeOutPending) return;
        for (int i = 0; i < PassFrames * 2; ++i) mix[i] += FadeOut[i];
        FadeOutPending = false;
    }

private:
    // A queued buffer and the frames of it already consumed.
    struct Queued {
        XAUDIO2_BUFFER Buffer;
        UINT32 Frames;
        UINT32 Consumed;
    };

    UINT32 QueuedFrames() const;
    void Consume(UINT32 frames);
    // Frames of the queue that a pass reads.
    UINT32 PassNeeds() const;
    // Reads the frames a pass needs and mixes them into mix, the gains going from `from` to `to`
    // across the pass.
    void MixPass(float* mix, UINT32 needed, const float from[2], const float to[2]);

    Engine* Owner;
    WAVEFORMATEX Format;
    int SampleBytesEach;
    float MaxRatio;
    IXAudio2VoiceCallback* Callback;
    float Gains[8];
    float Ratio = 1.0f;
    // Left and right gains at the end of the last pass.
    float Applied[2] = {0.0f, 0.0f};
    bool Started = false;
    bool InPass = false;
    bool StopAtPassEnd = false;
    bool FreshStart = false; // the next pass starts at the gains set, not ramping to them
    double Fraction = 0.0;   // position inside the first queued frame
    std::deque<Queued> Queue;
    std::vector<float> Frames; // the frames of one pass as float pairs
    // The voice's fade-out after a stop, which the engine's next pass plays unless the voice starts
    // again first (a seek stops and starts it: the sought data plays as it is).
    float FadeOut[PassFrames * 2] = {};
    bool FadeOutPending = false;
};

class MasteringVoice final : public IXAudio2MasteringVoice {
public:
    explicit MasteringVoice(Engine* engine) : Owner(engine) {}
    HRESULT SetChannelVolumes(UINT32 channels, const float* volumes, UINT32) override {
        if (channels != Audio::DeviceChannels || volumes == nullptr) return E_INVALIDARG;
        return S_OK;
    }
    void DestroyVoice() override;

private:
    Engine* Owner;
};

class Engine final : public IXAudio2, public Audio::DeviceClient {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        if (!IsEqualGUID(iid, IID_IXAudio2) && !IsEqualGUID(iid, IID_IUnknownXAudio2)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IXAudio2*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return ++References; }
    ULONG Release() override {
        const ULONG left = --References;
        if (left == 0) {
            DropMaster();
            delete this;
        }
        return left;
    }

    HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT32, float maxRatio,
                              IXAudio2VoiceCallback* callback, const XAUDIO2_VOICE_SENDS* sends,
                              const XAUDIO2_EFFECT_CHAIN* effects) override {
        if (voice == nullptr || format == nullptr) return E_INVALIDARG;
        *voice = nullptr;
        if (sends != nullptr || effects != nullptr) return E_INVALIDARG;
        if (Audio::OutputFormatRefusal(*format, {XAUDIO2_MIN_SAMPLE_RATE, XAUDIO2_MAX_SAMPLE_RATE}) !=
            nullptr)
            return E_INVALIDARG;
        const int bytes = Audio::SampleBytes(*format);
        if (!(maxRatio >= XAUDIO2_MIN_FREQ_RATIO) || maxRatio > 1024.0f) return E_INVALIDARG;
        std::lock_guard guard(Mutex);
        if (Master == nullptr) return XAUDIO2_E_INVALID_CALL;
        if (SourceVoiceFailures > 0) {
            --SourceVoiceFailures;
            return E_OUTOFMEMORY;
        }
        auto* made = new (std::nothrow) SourceVoice(this, *format, bytes, maxRatio, callback);
        if (made == nullptr) return E_OUTOFMEMORY;
        Voices.push_back(made);
        *voice = made;
        return S_OK;
    }

    HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 channels, UINT32 sampleRate, UINT32,
                                 LPCWSTR deviceId, const XAUDIO2_EFFECT_CHAIN* effects,
                                 AUDIO_STREAM_CATEGORY) override {
        if (voice == nullptr) return E_INVALIDARG;
        *voice = nullptr;
        if (deviceId != nullptr || effects != nullptr) return E_INVALIDARG;
        if (channels != XAUDIO2_DEFAULT_CHANNELS && channels != Audio::DeviceChannels) return E_INVALIDARG;
        if (sampleRate != XAUDIO2_DEFAULT_SAMPLERATE && sampleRate != Audio::DeviceRate) return E_INVALIDARG;
        {
            std::lock_guard guard(Mutex);
            if (Master != nullptr) return XAUDIO2_E_INVALID_CALL;
        }
        auto* made = new (std::nothrow) MasteringVoice(this);
        if (made == nullptr) return E_OUTOFMEMORY;
        // The device is attached outside the engine's lock: its thread renders holding its own.
        if (Audio::AttachClient(this) != 0) {
            delete made;
            return XAUDIO2_E_DEVICE_INVALIDATED;
        }
        std::lock_guard guard(Mutex);
        Master = made;
        *voice = made;
        return S_OK;
    }

    void DropMaster() {
        MasteringVoice* master = nullptr;
        {
            std::lock_guard guard(Mutex);
            master = Master;
            Master = nullptr;
            if (master == nullptr) return;
            // The voices still playing stop as a stop does: each fades out over the next pass.
            for (SourceVoice* voice : Voices)
                if (voice->Sounding()) voice->StopFading();
        }
        // The rest of the pass being played and the next one, which holds the fade-outs, end the
        // engine's sound: the device plays them as they are.
        Audio::DetachClientPlayingOut(this);
        {
            std::lock_guard guard(Mutex);
            PassUsed = PassFrames;
            std::fill(std::begin(Tail), std::end(Tail), 0.0f);
        }
        delete master;
    }

    void DropVoice(SourceVoice* voice) {
        std::lock_guard guard(Mutex);
        if (voice->Sounding()) voice->StopFading();
        voice->TakeFadeOut(Tail);
        std::erase(Voices, voice);
        delete voice;
    }

    void Render(float* mix, int frames) override {
        std::lock_guard guard(Mutex);
        while (frames > 0) {
            if (PassUsed == PassFrames) {
                // The fade-outs of voices destroyed since the last pass, then the voices.
                std::copy(std::begin(Tail), std::end(Tail), Pass);
                std::fill(std::begin(Tail), std::end(Tail), 0.0f);
                for (SourceVoice* voice : Voices) voice->TakeFadeOut(Pass);
                // A voice may destroy itself only from another thread; the list is stable here.
                for (SourceVoice* voice : Voices) voice->RunPass(Pass);
                PassUsed = 0;
            }
            const int take = std::min(frames, PassFrames - PassUsed);
            for (int i = 0; i < take * 2; ++i) mix[i] += Pass[PassUsed * 2 + i];
            mix += take * 2;
            frames -= take;
            PassUsed += take;
        }
    }

    // Re-entrant: a voice's callback calls its voice's methods during the pass.
    std::recursive_mutex Mutex;

private:
    ~Engine() = default;

    std::atomic<ULONG> References{1};
    MasteringVoice* Master = nullptr;
    std::vector<SourceVoice*> Voices;
    float Pass[PassFrames * 2] = {};
    float Tail[PassFrames * 2] = {};
    int PassUsed = PassFrames;
};

void MasteringVoice::DestroyVoice() {
    Owner->DropMaster();
}

HRESULT SourceVoice::SetChannelVolumes(UINT32 channels, const float* volumes, UINT32) {
    if (channels != Format.nChannels || volumes == nullptr) return E_INVALIDARG;
    std::lock_guard guard(Owner->Mutex);
    std::copy(volumes, volumes + channels, Gains);
    return S_OK;
}

void SourceVoice::DestroyVoice() {
    Owner->DropVoice(this);
}

HRESULT SourceVoice::Start(UINT32, UINT32) {
    std::lock_guard guard(Owner->Mutex);
    if (!Started) FreshStart = true;
    FadeOutPending = false;
    Started = true;
    StopAtPassEnd = false;
    return S_OK;
}

HRESULT SourceVoice::Stop(UINT32, UINT32) {
    std::lock_guard guard(Owner->Mutex);
    if (InPass)
        StopAtPassEnd = true;
    else
        StopFading();
    return S_OK;
}

void SourceVoice::StopFading() {
    if (!Started) return;
    const UINT32 needed = PassNeeds();
    const UINT32 queued = QueuedFrames();
    if (queued < needed && Callback != nullptr) {
        // A stop the callback makes meanwhile (its data has ended) is this one.
        InPass = true;
        Callback->OnVoiceProcessingPassStart((needed - queued) * Format.nBlockAlign);
        InPass = false;
        StopAtPassEnd = false;
    }
    std::fill(std::begin(FadeOut), std::end(FadeOut), 0.0f);
    FadeOutPending = true;
    RenderFadeOut(FadeOut);
}

HRESULT SourceVoice::SubmitSourceBuffer(const XAUDIO2_BUFFER* buffer, const XAUDIO2_BUFFER_WMA*) {
    if (buffer == nullptr || buffer->pAudioData == nullptr || buffer->AudioBytes == 0 ||
        buffer->AudioBytes % Format.nBlockAlign != 0)
        return E_INVALIDARG;
    std::lock_guard guard(Owner->Mutex);
    if (Queue.size() >= XAUDIO2_MAX_QUEUED_BUFFERS) return XAUDIO2_E_INVALID_CALL;
    Queue.push_back({*buffer, buffer->AudioBytes / Format.nBlockAlign, 0});
    return S_OK;
}

HRESULT SourceVoice::FlushSourceBuffers() {
    std::lock_guard guard(Owner->Mutex);
    while (!Queue.empty()) {
        void* context = Queue.front().Buffer.pContext;
        Queue.pop_front();
        if (Callback != nullptr) Callback->OnBufferEnd(context);
    }
    Fraction = 0.0;
    return S_OK;
}

HRESULT SourceVoice::SetFrequencyRatio(float ratio, UINT32) {
    if (!(ratio == ratio)) return E_INVALIDARG;
    std::lock_guard guard(Owner->Mutex);
    Ratio = std::clamp(ratio, XAUDIO2_MIN_FREQ_RATIO, MaxRatio);
    return S_OK;
}

UINT32 SourceVoice::QueuedFrames() const {
    UINT32 total = 0;
    for (const Queued& queued : Queue) total += queued.Frames - queued.Consumed;
    return total;
}

void SourceVoice::Consume(UINT32 frames) {
    while (frames > 0 && !Queue.empty()) {
        Queued& head = Queue.front();
        const UINT32 take = std::min(frames, head.Frames - head.Consumed);
        head.Consumed += take;
        frames -= take;
        if (head.Consumed == head.Frames) {
            void* context = head.Buffer.pContext;
            Queue.pop_front();
            if (Callback != nullptr) Callback->OnBufferEnd(context);
        }
    }
}

UINT32 SourceVoice::PassNeeds() const {
    const double step = static_cast<double>(Ratio) * Format.nSamplesPerSec / Audio::DeviceRate;
    // With interpolation one more: the neighbour of the last position.
    return step == 1.0 && Fraction == 0.0
               ? PassFrames
               : static_cast<UINT32>(std::floor(Fraction + step * (PassFrames - 1))) + 2;
}

void SourceVoice::MixPass(float* mix, UINT32 needed, const float from[2], const float to[2]) {
    const double step = static_cast<double>(Ratio) * Format.nSamplesPerSec / Audio::DeviceRate;
    const bool direct = step == 1.0 && Fraction == 0.0;
    // Copy the frames the pass reads as float pairs; missing frames are silence.
    Frames.assign(static_cast<std::size_t>(needed) * 2, 0.0f);
    UINT32 filled = 0;
    for (const Queued& queued : Queue) {
        for (UINT32 f = queued.Consumed; f < queued.Frames && filled < needed; ++f, ++filled)
            Audio::ReadFrameStereo(queued.Buffer.pAudioData +
                                       static_cast<std::size_t>(f) * Format.nBlockAlign,
                                   Format, SampleBytesEach, &Frames[filled * 2], &Frames[filled * 2 + 1]);
        if (filled == needed) break;
    }
    for (int i = 0; i < PassFrames; ++i) {
        const float along = static_cast<float>(i + 1) / PassFrames;
        const float gainLeft = from[0] + (to[0] - from[0]) * along;
        const float gainRight = from[1] + (to[1] - from[1]) * along;
        if (direct) {
            mix[i * 2] += Frames[i * 2] * gainLeft;
            mix[i * 2 + 1] += Frames[i * 2 + 1] * gainRight;
        } else {
            const double position = Fraction + step * i;
            const UINT32 index = static_cast<UINT32>(position);
            const double part = position - index;
            const float* a = &Frames[index * 2];
            const float* b = a + 2;
            mix[i * 2] += static_cast<float>(a[0] + (b[0] - a[0]) * part) * gainLeft;
            mix[i * 2 + 1] += static_cast<float>(a[1] + (b[1] - a[1]) * part) * gainRight;
        }
    }
}

void SourceVoice::RunPass(float* mix) {
    if (!Started) return;
    const double step = static_cast<double>(Ratio) * Format.nSamplesPerSec / Audio::DeviceRate;
    const double end = Fraction + step * PassFrames;
    const UINT32 needed = PassNeeds();
    InPass = true;
    if (Callback != nullptr) {
        const UINT32 queued = QueuedFrames();
        Callback->OnVoiceProcessingPassStart(queued >= needed ? 0 : (needed - queued) * Format.nBlockAlign);
    }
    // The gains move from where the last pass left them to the ones set now.
    const float to[2] = {Gains[0], Format.nChannels >= 2 ? Gains[1] : Gains[0]};
    const float from[2] = {FreshStart ? to[0] : Applied[0], FreshStart ? to[1] : Applied[1]};
    MixPass(mix, needed, from, to);
    Applied[0] = to[0];
    Applied[1] = to[1];
    FreshStart = false;
    const UINT32 whole = static_cast<UINT32>(end);
    const UINT32 available = QueuedFrames();
    Consume(std::min(whole, available));
    // A starved voice does not run ahead of its data.
    Fraction = whole <= available ? end - whole : 0.0;
    if (Callback != nullptr) Callback->OnVoiceProcessingPassEnd();
    InPass = false;
    if (StopAtPassEnd) {
        StopAtPassEnd = false;
        // A stop from the voice's own callback comes where its data ends; what is queued beyond
        // fades out.
        std::fill(std::begin(FadeOut), std::end(FadeOut), 0.0f);
        FadeOutPending = true;
        RenderFadeOut(FadeOut);
    }
}

void SourceVoice::RenderFadeOut(float* mix) {
    if (!Started) return;
    const float target[2] = {Gains[0], Format.nChannels >= 2 ? Gains[1] : Gains[0]};
    const float from[2] = {FreshStart ? target[0] : Applied[0], FreshStart ? target[1] : Applied[1]};
    const float to[2] = {0.0f, 0.0f};
    MixPass(mix, PassNeeds(), from, to);
    Started = false;
}

} // namespace

HRESULT XAudio2Create(IXAudio2** engine, UINT32 flags, UINT32 processor) {
    if (engine == nullptr) return E_INVALIDARG;
    *engine = nullptr;
    if (flags != 0) return E_INVALIDARG;
    if (CreateFails.exchange(false)) return E_FAIL;
    auto* made = new (std::nothrow) Engine;
    if (made == nullptr) return E_OUTOFMEMORY;
    *engine = made;
    return S_OK;
}

} // namespace Win32

void Audio::Testing::SetXAudio2CreateFails(bool fails) {
    Win32::CreateFails = fails;
}

void Audio::Testing::SetSourceVoiceFailures(int count) {
    Win32::SourceVoiceFailures = count;
}
