// The filter graph manager of the DirectShow stand-in, over FFmpeg: RenderFile
// and Render build the decoding part of a graph (a decoder filter per stream,
// connected to the renderer filters in the graph, to the filters that accept
// PCM, and to the audio renderer it adds), and a streaming thread delivers the
// decoded samples downstream, paced by the graph's clock (its rate, pauses and
// seeks) unless the sync source was set to none. The audio renderer plays into
// the process's audio device.
#include "platform/audio/AudioDevice.h"
#include "platform/directshow/DirectShowFilters.h"
#include "platform/directshow/DirectShowPins.h"
#include "platform/media/MediaFile.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <new>
#include <thread>

namespace Win32 {

namespace {

using Clock = std::chrono::steady_clock;

// Audio is delivered this far ahead of the clock.
constexpr LONGLONG AudioLead100ns = 3000000;

// Describes planar 4:2:0 video at 12 bits per pixel. The caller owns the format block; if that
// cannot be allocated, the type comes back with a length of 0 and no block.
AM_MEDIA_TYPE VideoType(int width, int height) {
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_YV12;
    type.bFixedSizeSamples = 1;
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof(VIDEOINFOHEADER);
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
    if (type.pbFormat != nullptr) {
        VIDEOINFOHEADER info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        info.bmiHeader.biHeight = height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 12;
        std::memcpy(type.pbFormat, &info, sizeof info);
    } else {
        type.cbFormat = 0;
    }
    // One luma plane and two chroma planes of halved, rounded-down dimensions, the same sum that
    // MakeVideoSample uses. 320 by 240 gives 76800 + 2 * 19200 = 115200 bytes, and 5 by 3 gives 15
    // + 2 * 2 * 1 = 19.
    type.lSampleSize = static_cast<ULONG>(width * height + 2 * (width / 2) * (height / 2));
    return type;
}

// Describes interleaved 16-bit PCM. Two channels at 44100 Hz give a block of 4 bytes and 44100 * 4
// = 176400 bytes per second. Ownership and a failed allocation work as in VideoType.
AM_MEDIA_TYPE PcmType(int channels, int rate) {
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Audio;
    type.subtype = MEDIASUBTYPE_PCM;
    type.bFixedSizeSamples = 1;
    type.lSampleSize = static_cast<ULONG>(2 * channels);
    type.formattype = FORMAT_WaveFormatEx;
    type.cbFormat = sizeof(WAVEFORMATEX);
    type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(WAVEFORMATEX)));
    if (type.pbFormat != nullptr) {
        WAVEFORMATEX wave{};
        wave.wFormatTag = WAVE_FORMAT_PCM;
        wave.nChannels = static_cast<WORD>(channels);
        wave.nSamplesPerSec = static_cast<DWORD>(rate);
        wave.wBitsPerSample = 16;
        wave.nBlockAlign = static_cast<WORD>(2 * channels);
        wave.nAvgBytesPerSec = wave.nBlockAlign * wave.nSamplesPerSec;
        std::memcpy(type.pbFormat, &wave, sizeof wave);
    } else {
        type.cbFormat = 0;
    }
    return type;
}

// A filter with fixed pins.
class SimpleFilter : public FilterBase {
protected:
    ~SimpleFilter() override = default;
    std::vector<IPin*> PinList() override { return Pins; }
    // Derived constructors fill this with pointers to their own member pins, so the list holds no
    // references and such a filter must not be copied.
    std::vector<IPin*> Pins;
};

class OfferingPin : public PinBase {
public:
    // Takes over the format block of the type passed in, without copying it, and frees it in the
    // destructor. The caller must not free it as well.
    OfferingPin(IBaseFilter* owner, AM_MEDIA_TYPE offered)
        : PinBase(owner, PINDIR_OUTPUT), Offered(offered) {}
    ~OfferingPin() override { FreeMediaType(Offered); }
    HRESULT EnumMediaType(int index, AM_MEDIA_TYPE* type) override {
        if (index != 0) return VFW_E_NOT_FOUND;
        return CopyMediaType(type, &Offered);
    }

private:
    AM_MEDIA_TYPE Offered;
};

// The decoder of one stream: an input pin (when it reads from a source filter) and an output pin.
class DecoderFilter : public SimpleFilter {
public:
    // The input pin always exists but is listed only on request. A decoder fed directly from a
    // file hides it, so that ConnectToGraph does not find a free input there.
    DecoderFilter(AM_MEDIA_TYPE output, bool withInput) : Output(this, output), Input(this, PINDIR_INPUT) {
        if (withInput) Pins.push_back(&Input);
        Pins.push_back(&Output);
    }
    OfferingPin Output;
    PinBase Input;
};

// The default audio renderer: plays 16-bit PCM into the audio device, with a volume in hundredths of a
// decibel.
class AudioRenderer : public SimpleFilter, public Audio::DeviceClient {
public:
    AudioRenderer() : Pin(this) { Pins.push_back(&Pin); }
    // The device holds a plain pointer to this object, so it has to be detached before the members
    // go away.
    ~AudioRenderer() override {
        if (Attached) Audio::DetachClient(this);
    }
    // Attaches to the device on the first run with a connected pin and stays attached through
    // pauses and stops, when Render adds nothing.
    HRESULT SetState(FILTER_STATE state) override {
        bool attach = false;
        {
            std::lock_guard guard(Mutex);
            Running = state == State_Running;
            // A renderer left unconnected (swapped out of a graph) plays nothing and takes no device.
            attach = Running && !Attached && Pin.Peer() != nullptr;
            // Set before the device is called, so that a second SetState arriving in between does
            // not attach twice. It is taken back below if the device refuses.
            if (attach) Attached = true;
        }
        // The device calls Render with its own lock held: attach outside ours.
        if (attach && Audio::AttachClient(this) != 0) {
            std::lock_guard guard(Mutex);
            Attached = false;
        }
        return S_OK;
    }
    // Adds to the mix instead of overwriting it, so other clients stay audible. When the queue
    // runs dry, the remaining frames are left as they were.
    void Render(float* mix, int frames) override {
        std::lock_guard guard(Mutex);
        if (!Running) return;
        for (int i = 0; i < frames && Queue.size() >= 2; ++i) {
            mix[2 * i] += Queue.front() * Gain;
            Queue.pop_front();
            mix[2 * i + 1] += Queue.front() * Gain;
            Queue.pop_front();
        }
    }
    void SetVolume(LONG volume) {
        std::lock_guard guard(Mutex);
        Volume = volume;
        // Turns hundredths of a decibel into a linear factor: 0 gives 1.0, -2000 gives 10^-1 =
        // 0.1, and -10000 or less is full silence rather than a very small factor.
        Gain = volume <= -10000 ? 0.0f : static_cast<float>(std::pow(10.0, volume / 2000.0));
    }
    LONG GetVolume() {
        std::lock_guard guard(Mutex);
        return Volume;
    }
    void Flush() {
        std::lock_guard guard(Mutex);
        Queue.clear();
    }
    // Converts a block to stereo floats at the device's rate and queues it. Mono goes to both
    // sides, and channels after the second are dropped.
    void Accept(const BYTE* data, LONG length) {
        std::lock_guard guard(Mutex);
        if (Channels <= 0 || Rate <= 0) return;
        const int frames = length / (2 * Channels);
        // Nearest-sample conversion to the device's rate and stereo.
        const double step = static_cast<double>(Rate) / Audio::DeviceRate;
        // Phase is the read position in source frames. At half the device's rate the step is 0.5
        // and each frame is used twice; at double the rate the step is 2 and every other frame is
        // skipped.
        for (; Phase < frames; Phase += step) {
            const int i = static_cast<int>(Phase);
            const auto* sample =
                reinterpret_cast<const std::int16_t*>(data) + static_cast<std::size_t>(i) * Channels;
            const float left = sample[0] / 32768.0f;
            const float right = Channels > 1 ? sample[1] / 32768.0f : left;
            Queue.push_back(left);
            Queue.push_back(right);
        }
        // Carries the remainder into the next block so that the spacing stays even. With 5 frames
        // and a step of 2, frames 0, 2 and 4 are read, Phase ends at 6, and the next block starts
        // at its frame 1.
        Phase -= frames;
    }

private:
    class RendererPin : public PinBase {
    public:
        explicit RendererPin(AudioRenderer* owner) : PinBase(owner, PINDIR_INPUT), Renderer(owner) {}
        HRESULT Receive(IMediaSample* sample) override {
            BYTE* data = nullptr;
            sample->GetPointer(&data);
            if (data != nullptr) Renderer->Accept(data, sample->GetActualDataLength());
            return S_OK;
        }

    protected:
        HRESULT AcceptType(const AM_MEDIA_TYPE* type) override {
            if (!IsEqualGUID(type->majortype, MEDIATYPE_Audio) ||
                !IsEqualGUID(type->subtype, MEDIASUBTYPE_PCM) || type->pbFormat == nullptr ||
                type->cbFormat < sizeof(WAVEFORMATEX))
                return VFW_E_TYPE_NOT_ACCEPTED;
            // Copied out because the format block is a plain byte buffer. Its length was checked
            // above, and a longer block with extra data is accepted.
            WAVEFORMATEX wave;
            std::memcpy(&wave, type->pbFormat, sizeof wave);
            if (wave.wBitsPerSample != 16 || wave.nChannels == 0 || wave.nSamplesPerSec == 0)
                return VFW_E_TYPE_NOT_ACCEPTED;
            std::lock_guard guard(Renderer->Mutex);
            Renderer->Channels = wave.nChannels;
            Renderer->Rate = static_cast<int>(wave.nSamplesPerSec);
            // A remainder left over from the previous format would mean nothing at the new rate.
            Renderer->Phase = 0;
            return S_OK;
        }

    private:
        AudioRenderer* Renderer;
    };
    RendererPin Pin;
    std::mutex Mutex;
    std::deque<float> Queue;
    bool Running = false;
    bool Attached = false;
    int Channels = 0;
    int Rate = 0;
    double Phase = 0;
    LONG Volume = 0;
    float Gain = 1.0f;
};

// Bytes of a file reader's output pin.
class AsyncReaderSource : public Media::ByteSource {
public:
    explicit AsyncReaderSource(IAsyncReader* reader) : Reader(reader) { Reader->AddRef(); }
    ~AsyncReaderSource() override { Reader->Release(); }
    // Returns the number of bytes read, 0 at or past the end, and -1 when the reader fails. The
    // request is cut to what is left, so the last read may be shorter than asked.
    int Read(std::uint8_t* buffer, int size) override {
        const LONGLONG total = Size();
        if (Position >= total) return 0;
        const LONG n = static_cast<LONG>(total - Position < size ? total - Position : size);
        if (FAILED(Reader->SyncRead(Position, n, buffer))) return -1;
        Position += n;
        return n;
    }
    std::int64_t Seek(std::int64_t offset, int whence) override {
        // The origin is the start for 0, the current position for 1, and the end for other values.
        // An offset of -128 from the end of 1000 bytes gives position 872.
        const std::int64_t base = whence == 0 ? 0 : whence == 1 ? Position : Size();
        if (base + offset < 0) return -1;
        // A position past the end is accepted here, and Read then returns 0.
        Position = base + offset;
        return Position;
    }
    std::int64_t Size() override {
        LONGLONG total = 0, available = 0;
        Reader->Length(&total, &available);
        return total;
    }

private:
    IAsyncReader* Reader;
    std::int64_t Position = 0;
};

// One object behind six interfaces. Callers' threads change the state under Mutex and signal Wake,
// and one streaming thread decodes, waits for the clock and delivers. The build steps, Render or
// RenderFile, come before the first Run, which starts that thread only if media is open.
class FilterGraph : public IGraphBuilder,
                    public IMediaControl,
                    public IMediaSeeking,
                    public IBasicAudio,
                    public IMediaEvent,
                    public IMediaFilter {
public:
    // Each interface is a separate base with its own address, so every case casts to the exact
    // base asked for. The reference is added only after a match.
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (IsEqualGUID(iid, IID_IGraphBuilder) || IsEqualGUID(iid, IID_IFilterGraph))
            *object = static_cast<IGraphBuilder*>(this);
        else if (IsEqualGUID(iid, IID_IMediaControl))
            *object = static_cast<IMediaControl*>(this);
        else if (IsEqualGUID(iid, IID_IMediaSeeking))
            *object = static_cast<IMediaSeeking*>(this);
        else if (IsEqualGUID(iid, IID_IBasicAudio))
            *object = static_cast<IBasicAudio*>(this);
        else if (IsEqualGUID(iid, IID_IMediaEvent))
            *object = static_cast<IMediaEvent*>(this);
        else if (IsEqualGUID(iid, IID_IMediaFilter))
            *object = static_cast<IMediaFilter*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++Count; }
    ULONG Release() override {
        const ULONG count = --Count;
        if (count == 0) delete this;
        return count;
    }

    // ---- IFilterGraph / IGraphBuilder ----
    HRESULT AddFilter(IBaseFilter* filter, LPCWSTR) override {
        if (filter == nullptr) return E_POINTER;
        std::lock_guard guard(Mutex);
        // New filters start with a count of 0, so for the decoders and the audio renderer made
        // here this is the reference that keeps them alive. The destructor drops it.
        filter->AddRef();
        Filters.push_back(filter);
        return S_OK;
    }
    HRESULT EnumFilters(IEnumFilters** filters) override {
        if (filters == nullptr) return E_POINTER;
        std::lock_guard guard(Mutex);
        *filters = new (std::nothrow) FilterEnumerator(Filters);
        return *filters != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    // Offers the output's first type only. The input decides before the output is told, so a
    // refusal leaves the output unchanged. Both pins keep copies, and the local type is freed
    // either way.
    HRESULT Connect(IPin* output, IPin* input) override {
        if (output == nullptr || input == nullptr) return E_POINTER;
        AM_MEDIA_TYPE type{};
        if (output->EnumMediaType(0, &type) != S_OK) return VFW_E_CANNOT_RENDER;
        HRESULT result = input->ReceiveConnection(output, &type);
        if (result == S_OK) output->CompleteConnection(input, &type);
        FreeMediaType(type);
        return result;
    }
    HRESULT Disconnect(IPin* pin) override { return pin != nullptr ? pin->Disconnect() : E_POINTER; }
    HRESULT RenderFile(LPCWSTR file, LPCWSTR) override {
        if (file == nullptr) return E_POINTER;
        // A graph holds one media file for its lifetime. Once one is open, further calls to
        // RenderFile and Render are refused.
        if (Media != nullptr) return E_FAIL;
        Media = Media::MediaFile::Open(Media::OpenFileSource(file));
        if (Media == nullptr) return VFW_E_UNSUPPORTED_STREAM;
        return RenderStreams();
    }
    // The decoders of the opened media's video and audio, connected to the renderers of the graph.
    HRESULT RenderStreams() {
        bool rendered = false;
        if (Media->HasVideo()) {
            // The video size is needed before any frame is decoded, because the type offered to
            // the renderers carries it.
            const Media::VideoInfo& v = Media->Video();
            VideoDecoder = new DecoderFilter(VideoType(v.Width, v.Height), false);
            AddFilter(VideoDecoder, u"Video Decoder");
            rendered = ConnectToGraph(&VideoDecoder->Output);
            if (!rendered) VideoDecoder->Output.Disconnect();
        }
        if (Media->HasAudio()) {
            // Has the media deliver PCM in the device's own format, so the type below names the
            // device's rate and channels and not those of the file.
            Media->SetAudioOutput(Audio::DeviceRate, Audio::DeviceChannels);
            AudioDecoder = new DecoderFilter(PcmType(Audio::DeviceChannels, Audio::DeviceRate), false);
            AddFilter(AudioDecoder, u"Audio Decoder");
            // The call stands before the or, so the audio is connected even when the video already
            // was. One connected stream is enough for success.
            rendered = ConnectAudioRenderer(&AudioDecoder->Output) || rendered;
        }
        FinishBuild();
        return rendered ? S_OK : VFW_E_CANNOT_RENDER;
    }
    HRESULT Render(IPin* output) override {
        if (output == nullptr) return E_POINTER;
        if (Media != nullptr) return E_FAIL;
        IAsyncReader* reader = nullptr;
        if (output->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader)) != S_OK)
            return VFW_E_CANNOT_RENDER;
        AM_MEDIA_TYPE offered{};
        // Looks at the offered type only to tell an MPEG audio source from other content; the copy
        // is freed again at once.
        output->EnumMediaType(0, &offered);
        const bool mpegSource = IsEqualGUID(offered.subtype, MEDIASUBTYPE_MPEG1Audio);
        FreeMediaType(offered);
        Media = Media::MediaFile::Open(std::make_unique<AsyncReaderSource>(reader));
        // The byte source has added its own reference by now, so the one from QueryInterface is no
        // longer needed.
        reader->Release();
        // A source of a movie (a reader offering no MPEG audio) is split as a file is.
        if (Media != nullptr && !mpegSource && Media->HasVideo()) return RenderStreams();
        // The system's MPEG audio decoder is the one decoder for an MPEG audio source.
        if (Media == nullptr || !Media->HasAudio() || (mpegSource && !Media->Audio().MpegAudio)) {
            // Closing the media lets a later Render or RenderFile try again, as both refuse while
            // one is open.
            Media.reset();
            return VFW_E_CANNOT_RENDER;
        }
        Media->SelectStreams(false, true);
        const Media::AudioInfo& a = Media->Audio();
        // The PCM keeps the source's own channels and rate, so a sample grabber sees the original
        // format. The audio renderer converts it to the device's rate on arrival.
        AudioDecoder = new DecoderFilter(PcmType(a.Channels, a.Rate), true);
        AddFilter(AudioDecoder, u"Audio Decoder");
        AM_MEDIA_TYPE sourceType{};
        output->EnumMediaType(0, &sourceType);
        // The decoder's input is joined to the source before the search below, so it counts as
        // taken and the decoder is not offered as a target for the filters that follow it.
        AudioDecoder->Input.ReceiveConnection(output, &sourceType);
        output->CompleteConnection(&AudioDecoder->Input, &sourceType);
        FreeMediaType(sourceType);
        // Through the filters that take PCM (a sample grabber), then into the audio renderer.
        IPin* end = &AudioDecoder->Output;
        IPin* next = nullptr;
        while ((next = ConnectThroughGraph(end)) != nullptr) end = next;
        const bool rendered = ConnectAudioRenderer(end);
        FinishBuild();
        return rendered ? S_OK : VFW_E_CANNOT_RENDER;
    }

    // ---- IMediaControl ----
    HRESULT Run() override { return ChangeState(State_Running); }
    HRESULT Pause() override { return ChangeState(State_Paused); }
    HRESULT Stop() override { return ChangeState(State_Stopped); }
    HRESULT GetState(LONG, FILTER_STATE* state) override {
        if (state == nullptr) return E_POINTER;
        std::lock_guard guard(Mutex);
        *state = State;
        return S_OK;
    }

    // ---- IMediaSeeking ----
    HRESULT SetTimeFormat(const GUID* format) override {
        if (format == nullptr) return E_POINTER;
        if (!IsEqualGUID(*format, TIME_FORMAT_MEDIA_TIME) && !IsEqualGUID(*format, TIME_FORMAT_FRAME))
            return E_INVALIDARG;
        std::lock_guard guard(Mutex);
        // Affects only how positions are given and returned. Inside, the graph counts in units of
        // 100 ns throughout.
        FrameFormat = IsEqualGUID(*format, TIME_FORMAT_FRAME);
        return S_OK;
    }
    HRESULT GetDuration(LONGLONG* duration) override {
        if (duration == nullptr) return E_POINTER;
        std::lock_guard guard(Mutex);
        *duration = ToFormat(DurationOf());
        return S_OK;
    }
    // No separate stop position is kept, so the end of the media is the answer.
    HRESULT GetStopPosition(LONGLONG* stop) override { return GetDuration(stop); }
    HRESULT GetCurrentPosition(LONGLONG* current) override {
        if (current == nullptr) return E_POINTER;
        std::lock_guard guard(Mutex);
        const LONGLONG duration = DurationOf();
        // After the last sample the clock is no longer consulted and the position is the full
        // duration. Before that, the clock may run slightly past the end, so the value is capped.
        LONGLONG position = Ended ? duration : StreamTime();
        if (position > duration) position = duration;
        *current = ToFormat(position);
        return S_OK;
    }
    // Only an absolute start position is acted on. A missing one, or other flags, changes nothing
    // and still returns S_OK, and the stop arguments are ignored.
    HRESULT SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG*, DWORD) override {
        if (current == nullptr || currentFlags != AM_SEEKING_AbsolutePositioning) return S_OK;
        // MediaMutex is taken before Mutex, and the streaming thread does not hold Mutex while it
        // waits for MediaMutex. Taking them the other way round anywhere would allow a deadlock.
        // Waiting here also lets a decode in progress finish.
        std::lock_guard media(MediaMutex);
        std::lock_guard guard(Mutex);
        if (Media == nullptr) return E_FAIL;
        LONGLONG time = FrameFormat ? FromFrames(*current) : *current;
        if (time < 0) time = 0;
        Media->Seek(time);
        // Samples decoded before the seek belong to the old position and are dropped.
        HaveVideo = HaveAudio = false;
        // A stream that had run out is switched on again, since after a seek it may have samples
        // once more.
        VideoActive = Media->HasVideo() && VideoDecoder != nullptr;
        AudioActive = Media->HasAudio() && AudioDecoder != nullptr;
        Base = time;
        SkipUntil = time;
        LastDelivered = time;
        // Base and the start time move together: the clock now counts from the new position,
        // whether or not the graph is running.
        RunStart = Clock::now();
        Ended = false;
        Completion = 0;
        // Tells the streaming thread that what it decoded or is waiting to deliver is out of date.
        ++SeekGeneration;
        if (Renderer != nullptr) Renderer->Flush();
        Wake.notify_all();
        return S_OK;
    }
    HRESULT SetRate(double rate) override {
        // Written as a negation so that NaN is refused together with zero and negative rates.
        if (!(rate > 0)) return E_INVALIDARG;
        std::lock_guard guard(Mutex);
        // The time run so far is fixed at the old rate before the new one applies. Ten seconds at
        // rate 1 followed by rate 2 go on from 10 s; without this the position would jump to 20 s.
        Base = StreamTime();
        RunStart = Clock::now();
        Rate = rate;
        Wake.notify_all();
        return S_OK;
    }

    // ---- IBasicAudio ----
    HRESULT put_Volume(LONG volume) override {
        if (volume > 0 || volume < -10000) return E_INVALIDARG;
        // The audio renderer comes into being while the graph is built, so the volume can be set
        // only after Render or RenderFile.
        if (Renderer == nullptr) return E_FAIL;
        Renderer->SetVolume(volume);
        return S_OK;
    }
    HRESULT get_Volume(LONG* volume) override {
        if (volume == nullptr) return E_POINTER;
        if (Renderer == nullptr) return E_FAIL;
        *volume = Renderer->GetVolume();
        return S_OK;
    }

    // ---- IMediaEvent ----
    HRESULT WaitForCompletion(LONG timeoutMs, LONG* eventCode) override {
        if (eventCode == nullptr) return E_POINTER;
        std::unique_lock lock(Mutex);
        // Waiting releases the mutex, so streaming goes on meanwhile. The completion code stays
        // set until a seek clears it, and later calls therefore return at once.
        if (!Wake.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                           [this] { return Completion != 0; })) {
            *eventCode = 0;
            return E_ABORT;
        }
        *eventCode = Completion;
        return S_OK;
    }

    // ---- IMediaFilter ----
    HRESULT SetSyncSource(IReferenceClock* clock) override {
        std::lock_guard guard(Mutex);
        // Only the presence of a clock matters; the object is not kept. With null, samples are
        // delivered as fast as they can be decoded and taken.
        Clocked = clock != nullptr;
        return S_OK;
    }

private:
    virtual ~FilterGraph() {
        {
            std::lock_guard guard(Mutex);
            // Set under the lock so that the streaming thread cannot miss it between testing its
            // condition and going to sleep.
            Quit = true;
            Wake.notify_all();
        }
        // The thread uses the pins, the filters and the media, so it has to be finished before any
        // of them is released.
        if (Streamer.joinable()) Streamer.join();
        for (IBaseFilter* filter : Filters) filter->Release();
        // A source made from a reader pin still holds a reference on its filter, which is dropped
        // only here. The source filter therefore outlives the loop above.
        Media.reset();
    }

    LONGLONG DurationOf() const { return Media != nullptr ? Media->Duration100ns() : 0; }
    LONGLONG ToFormat(LONGLONG time) const {
        if (!FrameFormat || Media == nullptr || !Media->HasVideo()) return time;
        const Media::VideoInfo& v = Media->Video();
        // Frames are seconds times the frame rate, rounded down. At 30000/1001 frames per second,
        // 10010000 units (1.001 s) give frame 30.
        return static_cast<LONGLONG>(static_cast<double>(time) * v.RateNum / (v.RateDen * 10000000.0));
    }
    LONGLONG FromFrames(LONGLONG frames) const {
        if (Media == nullptr || !Media->HasVideo()) return frames;
        const Media::VideoInfo& v = Media->Video();
        // The reverse of ToFormat: at 25 frames per second, frame 10 gives 10 * 10000000 / 25 =
        // 4000000 units, or 0.4 s.
        return static_cast<LONGLONG>(static_cast<double>(frames) * v.RateDen * 10000000.0 / v.RateNum);
    }
    // The graph's time (under the lock).
    LONGLONG StreamTime() const {
        // Without a clock there is no running time, so the position is that of the last delivered
        // sample.
        if (!Clocked) return LastDelivered;
        if (State != State_Running) return Base;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - RunStart).count();
        // Elapsed nanoseconds become units of 100 ns, scaled by the rate. Two seconds at rate 1.5
        // add 30000000 to Base, which is 3 s of media.
        return Base + static_cast<LONGLONG>(static_cast<double>(elapsed) / 100.0 * Rate);
    }

    // Offers the output to every filter in the graph with a free input pin; true once one took it.
    bool ConnectToGraph(IPin* output) {
        std::vector<IBaseFilter*> filters;
        {
            std::lock_guard guard(Mutex);
            // Works on a copy so that the mutex is free while pins are tried, since accepting a
            // type runs the filters' own code.
            filters = Filters;
        }
        for (IBaseFilter* filter : filters) {
            // A pass-through filter has an input of its own, and without this test its output
            // could be connected back to it.
            if (filter == output->OwnerFilter()) continue;
            IEnumPins* pins = nullptr;
            if (filter->EnumPins(&pins) != S_OK) continue;
            IPin* pin = nullptr;
            ULONG fetched = 0;
            bool connected = false;
            while (!connected && pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
                PIN_DIRECTION direction;
                IPin* peer = nullptr;
                if (pin->QueryDirection(&direction) == S_OK && direction == PINDIR_INPUT &&
                    pin->ConnectedTo(&peer) != S_OK)
                    connected = Connect(output, pin) == S_OK;
                // ConnectedTo and the enumerator both hand out counted references, which are
                // released for every pin, taken or not.
                if (peer != nullptr) peer->Release();
                pin->Release();
            }
            pins->Release();
            if (connected) return true;
        }
        return false;
    }
    // Connects the output into a pass-through filter of the graph and answers that filter's output pin.
    IPin* ConnectThroughGraph(IPin* output) {
        if (!ConnectToGraph(output)) return nullptr;
        // The cast requires the output to derive from PinBase, which holds for the decoder's and
        // the sample grabber's pins. Other pin classes must not be passed in.
        IPin* input = static_cast<PinBase*>(output)->Peer();
        if (input == nullptr) return nullptr;
        IBaseFilter* filter = input->OwnerFilter();
        IEnumPins* pins = nullptr;
        if (filter->EnumPins(&pins) != S_OK) return nullptr;
        IPin* pin = nullptr;
        IPin* found = nullptr;
        ULONG fetched = 0;
        while (found == nullptr && pins->Next(1, &pin, &fetched) == S_OK && fetched == 1) {
            PIN_DIRECTION direction;
            // The pin is returned without a reference of its own, as its release follows at once.
            // The graph's hold on the filter keeps it valid.
            if (pin->QueryDirection(&direction) == S_OK && direction == PINDIR_OUTPUT) found = pin;
            pin->Release();
        }
        pins->Release();
        return found;
    }
    bool ConnectAudioRenderer(IPin* output) {
        // Renderer is a plain pointer used later for volume and flushing; the reference taken by
        // AddFilter is what keeps it valid.
        Renderer = new (std::nothrow) AudioRenderer;
        if (Renderer == nullptr) return false;
        AddFilter(Renderer, u"Audio Renderer");
        IEnumPins* pins = nullptr;
        Renderer->EnumPins(&pins);
        IPin* input = nullptr;
        ULONG fetched = 0;
        pins->Next(1, &input, &fetched);
        pins->Release();
        const bool connected = input != nullptr && Connect(output, input) == S_OK;
        if (input != nullptr) input->Release();
        return connected;
    }
    void FinishBuild() {
        // Video without a connected output is not decoded at all. Audio stays active as soon as it
        // has a decoder, and a sample without a target is dropped on delivery.
        VideoActive = VideoDecoder != nullptr && VideoDecoder->Output.Peer() != nullptr;
        AudioActive = AudioDecoder != nullptr;
        Media->SelectStreams(VideoActive, AudioActive);
    }

    HRESULT ChangeState(FILTER_STATE state) {
        std::vector<IBaseFilter*> filters;
        {
            std::lock_guard guard(Mutex);
            // Only a real start resets the clock. A second Run on a running graph would otherwise
            // lose the time elapsed since the first.
            if (state == State_Running && State != State_Running) RunStart = Clock::now();
            // StreamTime depends on State, so the position has to be taken before State changes.
            // It then stands still until the next run.
            if (state != State_Running && State == State_Running) Base = StreamTime();
            // Stopping does not rewind: the position becomes that of the last delivered sample,
            // replacing the clock's value from the line above.
            if (state == State_Stopped) Base = LastDelivered;
            State = state;
            filters = Filters;
            // The thread is started once, on the first run with media open, and then sleeps
            // through pauses, stops and the end of the stream.
            if (state == State_Running && !Streamer.joinable() && Media != nullptr)
                Streamer = std::thread([this] { Stream(); });
            Wake.notify_all();
        }
        // Done without the graph's mutex, since the filters take their own locks and the audio
        // renderer calls into the device.
        for (IBaseFilter* filter : filters) filter->SetState(state);
        return S_OK;
    }

    // The streaming thread: decodes the next sample of each active stream and delivers the earlier one.
    void Stream() {
        std::unique_lock lock(Mutex);
        for (;;) {
            Wake.wait(lock, [this] { return Quit || (State == State_Running && !Ended); });
            if (Quit) return;
            // Remembered before the lock is dropped, so that a seek made while decoding can be
            // noticed afterwards.
            const std::uint64_t decodedFor = SeekGeneration;
            lock.unlock();
            {
                // Decoding can take long, so only the media is locked and callers can still ask
                // for the position or pause. One sample per stream is kept pending, and a stream
                // that returns none is switched off.
                std::lock_guard media(MediaMutex);
                if (VideoActive && !HaveVideo) {
                    if (Media->NextVideo(&PendingVideo) == 0)
                        HaveVideo = true;
                    else
                        VideoActive = false;
                }
                if (AudioActive && !HaveAudio) {
                    if (Media->NextAudio(&PendingAudio) == 0)
                        HaveAudio = true;
                    else
                        AudioActive = false;
                }
            }
            lock.lock();
            // A seek made during the decode emptied the queue: that is not the end of the movie.
            if (SeekGeneration != decodedFor) continue;
            if (!HaveVideo && !HaveAudio) {
                // Downstream code may call back into the graph, and the mutex is not recursive, so
                // it is released around these calls and around Receive below.
                lock.unlock();
                if (VideoDecoder != nullptr && VideoDecoder->Output.Peer() != nullptr)
                    VideoDecoder->Output.Peer()->EndOfStream();
                if (AudioDecoder != nullptr && AudioDecoder->Output.Peer() != nullptr)
                    AudioDecoder->Output.Peer()->EndOfStream();
                lock.lock();
                // Sends the loop back to sleep until a seek clears the flag, and makes the
                // reported position the full duration.
                Ended = true;
                Completion = EC_COMPLETE;
                Wake.notify_all();
                continue;
            }
            // Delivers the earlier sample, video first on a tie. When only one stream has a sample
            // pending, that one is chosen.
            const bool video = HaveVideo && (!HaveAudio || PendingVideo.Time100ns <= PendingAudio.Time100ns);
            const LONGLONG time = video ? PendingVideo.Time100ns : PendingAudio.Time100ns;
            const std::uint64_t generation = SeekGeneration;
            if (Clocked) {
                // Video is due at its own time and audio 0.3 s earlier: a block stamped 10000000
                // goes out once the clock reaches 7000000, so the device's queue does not run
                // empty.
                const LONGLONG due = video ? time : time - AudioLead100ns;
                while (!Quit && State == State_Running && StreamTime() < due &&
                       SeekGeneration == generation) {
                    // Converts media time into real microseconds: 400000 units ahead at rate 2
                    // wait 400000 / 2 / 10 = 20000. The added 1 makes up for rounding down. The
                    // loop computes this anew after each wake, so a rate change takes effect at
                    // once.
                    const double wait = static_cast<double>(due - StreamTime()) / Rate / 10.0;
                    Wake.wait_for(lock, std::chrono::microseconds(static_cast<long long>(wait) + 1));
                }
                // A pause or stop keeps the pending sample for the next run, while a seek has
                // already discarded it.
                if (Quit || State != State_Running || SeekGeneration != generation) continue;
            }
            IMediaSample* sample = nullptr;
            IPin* target = nullptr;
            if (video) {
                HaveVideo = false;
                // After a seek, decoding may begin at an earlier frame, and frames before the
                // target are dropped. One unit of tolerance absorbs rounding: for a target of
                // 400000, a frame at 399999 is shown and one at 399998 is not. Without a clock no
                // frame is dropped.
                if (time + 1 >= SkipUntil || !Clocked) {
                    target = VideoDecoder->Output.Peer();
                    sample = MakeVideoSample(PendingVideo);
                }
            } else {
                HaveAudio = false;
                target = AudioDecoder->Output.Peer();
                sample = MakeMediaSample(std::move(PendingAudio.Pcm));
            }
            // With a clock the value only moves forward, so frames decoded ahead of a seek target
            // do not pull the position back. Without one it follows each sample.
            if (!Clocked || time > LastDelivered) LastDelivered = time;
            lock.unlock();
            if (sample != nullptr) {
                if (target != nullptr) target->Receive(sample);
                // The thread drops its own reference; a receiver that wants to keep the sample has
                // to add one.
                sample->Release();
            }
            lock.lock();
        }
    }

    // I420 into YV12 (V before U).
    IMediaSample* MakeVideoSample(const Media::VideoFrame& frame) {
        const Media::VideoInfo& v = Media->Video();
        const std::size_t y = static_cast<std::size_t>(v.Width) * v.Height;
        const std::size_t c = static_cast<std::size_t>(v.Width / 2) * (v.Height / 2);
        std::vector<BYTE> data(frame.Planes.size());
        // A frame with too few bytes for the stated size gives no sample, and the streaming loop
        // then delivers nothing for it.
        if (data.size() < y + 2 * c) return nullptr;
        std::memcpy(data.data(), frame.Planes.data(), y);
        // For 320 by 240, y is 76800 and c is 19200: V is read from offset 96000 and written at
        // 76800, and the next copy puts U the other way round.
        std::memcpy(data.data() + y, frame.Planes.data() + y + c, c);
        std::memcpy(data.data() + y + c, frame.Planes.data() + y, c);
        return MakeMediaSample(std::move(data));
    }

    std::atomic<ULONG> Count{0};
    std::mutex Mutex;      // the graph's state
    std::mutex MediaMutex; // the media file (decoding and seeking)
    std::condition_variable Wake;
    std::vector<IBaseFilter*> Filters;
    std::unique_ptr<Media::MediaFile> Media;
    // These three point to filters that are also in Filters and hold no references themselves.
    DecoderFilter* VideoDecoder = nullptr;
    DecoderFilter* AudioDecoder = nullptr;
    AudioRenderer* Renderer = nullptr;
    std::thread Streamer;
    FILTER_STATE State = State_Stopped;
    bool Quit = false;
    bool Ended = false;
    bool Clocked = true;
    bool FrameFormat = false;
    // Active means that a stream may still yield samples, Have that one is decoded and waiting in
    // the Pending members below.
    bool VideoActive = false, AudioActive = false;
    bool HaveVideo = false, HaveAudio = false;
    Media::VideoFrame PendingVideo;
    Media::AudioBlock PendingAudio;
    LONG Completion = 0;
    // The media time at RunStart while running, and the standing position otherwise, in units of
    // 100 ns.
    LONGLONG Base = 0;
    LONGLONG SkipUntil = 0;
    LONGLONG LastDelivered = 0;
    double Rate = 1.0;
    Clock::time_point RunStart = Clock::now();
    std::uint64_t SeekGeneration = 0;
};

} // namespace

HRESULT CreateFilterGraphObject(REFIID iid, void** object) {
    // The graph's filters decode through FFmpeg: without it the class is not registered.
    if (!Media::MediaLibraryPresent()) return REGDB_E_CLASSNOTREG;
    auto* graph = new (std::nothrow) FilterGraph;
    if (graph == nullptr) return E_OUTOFMEMORY;
    // Holds the new graph during the query. If the query fails, the release below takes the count
    // back to 0 and the graph deletes itself; if it succeeds, the caller's reference remains.
    graph->AddRef();
    const HRESULT result = graph->QueryInterface(iid, object);
    graph->Release();
    return result;
}

} // namespace Win32
