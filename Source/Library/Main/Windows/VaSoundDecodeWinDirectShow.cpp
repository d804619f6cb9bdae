// The sound converter's DirectShow MP3 decoder (kind 4): the whole file is
// copied into memory and run, without a clock, through a filter graph (memory
// source, the system's MPEG audio decoder, a sample grabber, a null renderer in
// place of the audio renderer); the grabber's callback gathers all the PCM,
// from which the converter then copies block by block.
#include "VaLog.h"
#include "VaMemory.h"
#include "Windows/VaSoundDecodeWin.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "platform/directshow/DirectShowFilters.h"

#include <cstring>
#include <new>

namespace VaVor {

namespace {

// Step by which Mp3GrabberCallback enlarges the PCM buffer once the first estimate is used up, 1
// MiB at a time, so that a long file does not cause a reallocation for every sample.
constexpr int PcmGrowthBytes = 1048576;

// Everything that outlives the open: the filter graph is gone by then, and the decode, seek and
// size functions work on this PCM alone. While PcmBuffer is set, DecodedBytes never exceeds
// Capacity.
struct DS_DECODER_STATE {
    // Owned here. A null during the graph run also serves as the callback's failure flag, which
    // the open checks at the end.
    unsigned char* PcmBuffer;
    int Capacity;
    int DecodedBytes;
    // Byte offset of the next block. After a seek it may lie beyond DecodedBytes, which
    // DecodeDirectShowMp3Block treats as the end.
    int ReadPosition;
};

DS_DECODER_STATE* DsStateOf(SOUND_CONVERTER* converter) {
    return SoundConverterState<DS_DECODER_STATE>(converter);
}

// Fits the callback to the grabber's signature; user is the converter handed to SetCallback. It
// reports S_OK even when the buffer could not grow, so the graph runs on to its normal completion
// and the open finds the failure afterwards.
Win32::HRESULT GrabberThunk(Win32::IMediaSample* sample, Win32::REFERENCE_TIME*, Win32::REFERENCE_TIME*,
                            Win32::BOOL, void* user) {
    Mp3GrabberCallback(sample, 0, 0, 0, static_cast<SOUND_CONVERTER*>(user));
    return Win32::S_OK;
}

// All the objects of one open, released in one place.
struct Mp3Graph {
    unsigned char* FileCopy = nullptr;
    // Held by plain ownership and deleted, unlike the reference-counted interfaces around it.
    Win32::D_CMemStream* Stream = nullptr;
    Win32::D_CMemReader* Reader = nullptr;
    Win32::IBaseFilter* NullRenderer = nullptr;
    Win32::IGraphBuilder* Graph = nullptr;
    Win32::D_CSampleGrabber* Grabber = nullptr;
    Win32::IMediaFilter* MediaFilter = nullptr;
    Win32::IMediaControl* Control = nullptr;
    Win32::IMediaEvent* Event = nullptr;

    // The order matters: the graph is stopped before any reference is dropped, and the memory goes
    // from user to used, first Reader, then the Stream it was built on, then the FileCopy under
    // that stream. It runs on every return from the open, success included.
    ~Mp3Graph() {
        if (Control != nullptr) Control->Stop();
        ReleaseInterface(Event);
        ReleaseInterface(MediaFilter);
        ReleaseInterface(Control);
        ReleaseInterface(Graph);
        ReleaseInterface(Grabber);
        ReleaseInterface(NullRenderer);
        ReleaseInterface(Reader);
        delete Stream;
        MemFree(FileCopy);
    }
};

// Common exit for failures during the open: it drops any PCM gathered so far and resets the state,
// so nothing half decoded stays behind. It returns -1 so that callers can write return Fail(...);
// the graph objects are left to the destructor of Mp3Graph.
int Fail(SOUND_CONVERTER* converter, const char16_t* message) {
    if (message != nullptr) LogWriteCP932Text(message);
    DS_DECODER_STATE* s = DsStateOf(converter);
    MemFree(s->PcmBuffer);
    *s = DS_DECODER_STATE{};
    return -1;
}

// The first pin of a filter in a direction, with the enumeration's reference.
Win32::IPin* FindPin(Win32::IBaseFilter* filter, Win32::PIN_DIRECTION direction) {
    return FindFilterPin(filter, direction);
}

} // namespace

// Looks only at the direction, not at whether the pin is connected. The caller must release the
// returned pin.
Win32::IPin* FindFilterPin(Win32::IBaseFilter* filter, Win32::PIN_DIRECTION direction) {
    Win32::IEnumPins* pins = nullptr;
    if (filter->EnumPins(&pins) != Win32::S_OK || pins == nullptr) return nullptr;
    Win32::IPin* found = nullptr;
    Win32::IPin* pin = nullptr;
    Win32::ULONG fetched = 0;
    // found is tested before Next is called; the other way round, a further pin would be fetched
    // after the match and its reference lost.
    while (found == nullptr && pins->Next(1, &pin, &fetched) == Win32::S_OK && fetched == 1) {
        Win32::PIN_DIRECTION own = Win32::PINDIR_INPUT;
        if (pin->QueryDirection(&own) == Win32::S_OK && own == direction)
            found = pin;
        else
            pin->Release();
    }
    pins->Release();
    return found;
}

// Runs while the open waits for completion. The return value is always 0; a failed growth shows
// only as a null PcmBuffer.
int Mp3GrabberCallback(Win32::IMediaSample* sample, int, int, int, SOUND_CONVERTER* converter) {
    DS_DECODER_STATE* s = DsStateOf(converter);
    // After a failed growth the remaining samples are dropped here, because the data would have a
    // gap anyway.
    if (s->PcmBuffer == nullptr) return 0;
    Win32::BYTE* data = nullptr;
    sample->GetPointer(&data);
    const long length = sample->GetActualDataLength();
    if (data == nullptr || length <= 0) return 0;
    // The sum is formed in 64 bits, since two int-sized values could overflow. For example, with
    // 9,999,000 bytes held, a capacity of 10,000,000 and 4,608 arriving, the need is 10,003,608
    // and one step raises the capacity to 11,048,576.
    if (static_cast<long long>(s->DecodedBytes) + length > s->Capacity) {
        long long capacity = s->Capacity;
        while (static_cast<long long>(s->DecodedBytes) + length > capacity) capacity += PcmGrowthBytes;
        // Sizes are kept as int, so a capacity above 0x7FFFFFFF is treated like a failed
        // allocation.
        auto* grown = capacity <= 0x7FFFFFFF
                          ? static_cast<unsigned char*>(VA_MEMALLOC(static_cast<std::size_t>(capacity)))
                          : nullptr;
        if (grown == nullptr) {
            MemFree(s->PcmBuffer);
            s->PcmBuffer = nullptr;
            return 0;
        }
        std::memcpy(grown, s->PcmBuffer, static_cast<std::size_t>(s->DecodedBytes));
        MemFree(s->PcmBuffer);
        s->PcmBuffer = grown;
        s->Capacity = static_cast<int>(capacity);
    }
    std::memcpy(s->PcmBuffer + s->DecodedBytes, data, static_cast<std::size_t>(length));
    s->DecodedBytes += static_cast<int>(length);
    return 0;
}

int OpenDirectShowMp3Decoder(SOUND_CONVERTER* converter) {
    WinApiPreamble();
    DS_DECODER_STATE* s = DsStateOf(converter);
    *s = DS_DECODER_STATE{};
    Mp3Graph g;

    // The length is found by seeking to the end; the seek back to the start is needed so that the
    // read below begins at the first byte.
    SoundStreamSeek(converter, 0, SeekFromEnd);
    const std::int64_t length = SoundStreamTell(converter);
    SoundStreamSeek(converter, 0, SeekFromStart);
    // The PCM buffer starts at ten times the file: files past that range are not decoded here.
    if (length <= 0 || length > 0x7FFFFFFF / 10) return -1;
    g.FileCopy = static_cast<unsigned char*>(VA_MEMALLOC(static_cast<std::size_t>(length)));
    if (g.FileCopy == nullptr) return -1;
    SoundStreamRead(converter, g.FileCopy, static_cast<std::size_t>(length));

    g.Stream = new (std::nothrow) Win32::D_CMemStream(g.FileCopy, length);
    if (g.Stream == nullptr) return Fail(converter, u"MP3変換用 D_CMemStream の作成に失敗しました");
    Win32::AM_MEDIA_TYPE sourceType{};
    sourceType.majortype = Win32::MEDIATYPE_Stream;
    sourceType.subtype = Win32::MEDIASUBTYPE_MPEG1Audio;
    Win32::HRESULT result = Win32::S_OK;
    g.Reader = new (std::nothrow) Win32::D_CMemReader(g.Stream, &sourceType, &result);
    if (g.Reader == nullptr || result != Win32::S_OK)
        return Fail(converter, u"MP3変換用 D_CMemReader の作成に失敗しました");
    // This reference is the one that the destructor of Mp3Graph gives back; the same holds for the
    // grabber below.
    g.Reader->AddRef();

    auto coCreate = VA_WINAPI(CoCreateInstance);
    if (coCreate == nullptr ||
        coCreate(Win32::CLSID_NullRenderer, nullptr, Win32::CLSCTX_INPROC_SERVER, Win32::IID_IBaseFilter,
                 reinterpret_cast<void**>(&g.NullRenderer)) != Win32::S_OK) {
        g.NullRenderer = nullptr;
        // The first attempt relies on COM being initialised on this thread already. If it fails,
        // COM is initialised here and the creation is tried once more.
        if (auto initialise = VA_WINAPI(CoInitializeEx)) initialise(nullptr, Win32::COINIT_APARTMENTTHREADED);
        if (coCreate == nullptr ||
            coCreate(Win32::CLSID_NullRenderer, nullptr, Win32::CLSCTX_INPROC_SERVER, Win32::IID_IBaseFilter,
                     reinterpret_cast<void**>(&g.NullRenderer)) != Win32::S_OK) {
            g.NullRenderer = nullptr;
            return Fail(converter, u"MP3変換用 NullRender の作成に失敗しました");
        }
    }
    // coCreate needs no null test here, as a null pointer has already led to the return above.
    if (coCreate(Win32::CLSID_FilterGraph, nullptr,
                 Win32::CLSCTX_INPROC_SERVER | Win32::CLSCTX_INPROC_HANDLER, Win32::IID_IGraphBuilder,
                 reinterpret_cast<void**>(&g.Graph)) != Win32::S_OK) {
        g.Graph = nullptr;
        return Fail(converter, u"MP3変換用 IGraphBuilder の作成に失敗しました");
    }
    g.Grabber = new (std::nothrow) Win32::D_CSampleGrabber(nullptr, &result, 0);
    if (g.Grabber == nullptr) return Fail(converter, u"MP3変換用 D_CSampleGrabber の作成に失敗しました");
    g.Grabber->AddRef();
    Win32::AM_MEDIA_TYPE grabType{};
    grabType.majortype = Win32::MEDIATYPE_Audio;
    grabType.subtype = Win32::MEDIASUBTYPE_PCM;
    // The accepted type has to be set before Render, because it steers the connection: only PCM
    // audio may enter the grabber, so a decoder must come between it and the MPEG source.
    if (g.Grabber->SetAcceptedMediaType(&grabType) != Win32::S_OK)
        return Fail(converter, u"サンプルグラバフィルタのメディアタイプの設定に失敗しました");
    // The grabber joins the graph before Render, which tries filters already present when it
    // builds the chain.
    if (g.Graph->AddFilter(g.Grabber, u"SampleGrabber") != Win32::S_OK)
        return Fail(converter, u"サンプルグラバフィルタのグラフへの追加に失敗しました");
    if (g.Graph->AddFilter(g.Reader, u"MemFile") != Win32::S_OK)
        return Fail(converter, u"メモリファイルフィルタのグラフへの追加に失敗しました");
    Win32::IPin* sourcePin = FindPin(g.Reader, Win32::PINDIR_OUTPUT);
    // Only S_OK counts; a success code for a partly rendered stream is refused as well.
    const Win32::HRESULT rendered = sourcePin != nullptr ? g.Graph->Render(sourcePin) : Win32::E_FAIL;
    ReleaseInterface(sourcePin);
    if (rendered != Win32::S_OK) return Fail(converter, u"グラフの構築に失敗しました");
    // Still unconnected at this point, so the search below passes over it: ConnectedTo fails on
    // its input pin.
    if (g.Graph->AddFilter(g.NullRenderer, u"File Renderer") != Win32::S_OK)
        return Fail(converter, u"ヌルレンダラーフィルタのグラフへの追加に失敗しました");

    // The renderer that Render chose: a filter with a connected input pin and no output pin.
    Win32::IPin* upstream = nullptr;
    Win32::IEnumFilters* filters = nullptr;
    if (g.Graph->EnumFilters(&filters) == Win32::S_OK && filters != nullptr) {
        Win32::IBaseFilter* filter = nullptr;
        Win32::ULONG fetched = 0;
        while (upstream == nullptr && filters->Next(1, &filter, &fetched) == Win32::S_OK && fetched == 1) {
            Win32::IPin* input = FindPin(filter, Win32::PINDIR_INPUT);
            Win32::IPin* output = FindPin(filter, Win32::PINDIR_OUTPUT);
            Win32::IPin* connected = nullptr;
            if (input != nullptr && output == nullptr && input->ConnectedTo(&connected) == Win32::S_OK &&
                connected != nullptr) {
                // Disconnect breaks only one side of a connection, so it is called for both pins.
                // The reference from ConnectedTo is kept in upstream until the null renderer has
                // been attached.
                g.Graph->Disconnect(connected);
                g.Graph->Disconnect(input);
                upstream = connected;
            }
            ReleaseInterface(input);
            ReleaseInterface(output);
            filter->Release();
        }
        filters->Release();
    }
    Win32::IPin* nullInput = FindPin(g.NullRenderer, Win32::PINDIR_INPUT);
    const bool swapped =
        upstream != nullptr && nullInput != nullptr && g.Graph->Connect(upstream, nullInput) == Win32::S_OK;
    ReleaseInterface(upstream);
    ReleaseInterface(nullInput);
    if (!swapped) return Fail(converter, u"既存レンダラーをNullレンダラーと交換する処理が失敗しました");

    Win32::AM_MEDIA_TYPE connected{};
    if (g.Grabber->GetConnectedMediaType(&connected) != Win32::S_OK)
        return Fail(converter, u"音声が含まれていないか、オーディオフォーマットの取得に失敗しました。");
    // The format block may lack the trailing two-byte cbSize field, which PCM does not need; wave
    // starts zeroed, so the field then reads as 0.
    const bool waveFormat = Win32::IsEqualGUID(connected.formattype, Win32::FORMAT_WaveFormatEx) &&
                            connected.pbFormat != nullptr &&
                            connected.cbFormat >= Win32::WaveFormatExBytes - 2;
    Win32::WAVEFORMATEX wave{};
    if (waveFormat)
        std::memcpy(&wave, connected.pbFormat,
                    connected.cbFormat < sizeof wave ? connected.cbFormat : sizeof wave);
    // pbFormat belongs to this media type, so it is freed only after the copy into wave.
    Win32::FreeMediaType(connected);
    if (!waveFormat) return Fail(converter, u"サポート外のストリームフォーマットです。");
    if (wave.wFormatTag != Win32::WAVE_FORMAT_PCM || wave.nChannels == 0 || wave.nBlockAlign == 0 ||
        wave.nSamplesPerSec == 0)
        return Fail(converter, u"サポート外のオーディオフォーマットです。");

    Win32::WAVEFORMATEX& out = converter->OutputFormat;
    out = {};
    out.wFormatTag = Win32::WAVE_FORMAT_PCM;
    out.nChannels = wave.nChannels;
    out.nSamplesPerSec = wave.nSamplesPerSec;
    out.nBlockAlign = wave.nBlockAlign;
    // Derived from the block size rather than taken from the decoder: 4 bytes per block at 44,100
    // Hz give 176,400 bytes per second, and for two channels the next line gives 4 * 8 / 2 = 16
    // bits.
    out.nAvgBytesPerSec = static_cast<Win32::DWORD>(wave.nBlockAlign) * wave.nSamplesPerSec;
    out.wBitsPerSample = static_cast<Win32::WORD>(wave.nBlockAlign * 8 / wave.nChannels);

    if (g.Grabber->SetCallback(GrabberThunk, converter) != Win32::S_OK)
        return Fail(converter, u"コールバック関数を設定できません");
    // The length check at the top keeps this within int: at most 214,748,364 * 10 = 2,147,483,640.
    // Ten times is only an estimate: 128 kbit/s is 16,000 bytes per second against 176,400 of
    // 16-bit stereo PCM at 44,100 Hz, about eleven times, so the callback may still have to grow
    // the buffer.
    s->Capacity = static_cast<int>(length * 10);
    s->PcmBuffer = static_cast<unsigned char*>(VA_MEMALLOC(static_cast<std::size_t>(s->Capacity)));
    if (s->PcmBuffer == nullptr) return Fail(converter, u"PCMデータを格納するメモリ領域の確保に失敗しました");
    s->DecodedBytes = 0;

    if (g.Graph->QueryInterface(Win32::IID_IMediaFilter, reinterpret_cast<void**>(&g.MediaFilter)) !=
        Win32::S_OK)
        return Fail(converter, u"IMediaFilter の取得に失敗しました");
    // With no reference clock, samples pass as fast as they are decoded; otherwise the open would
    // take as long as the sound plays.
    g.MediaFilter->SetSyncSource(nullptr);
    if (g.Graph->QueryInterface(Win32::IID_IMediaControl, reinterpret_cast<void**>(&g.Control)) !=
        Win32::S_OK)
        return Fail(converter, u"IMediaControl の取得に失敗しました");
    if (g.Graph->QueryInterface(Win32::IID_IMediaEvent, reinterpret_cast<void**>(&g.Event)) != Win32::S_OK)
        return Fail(converter, u"IMediaEvent の取得に失敗しました");

    g.Control->Run();
    if (PumpMessagesCore() != 0) return Fail(converter, u"MP3変換の途中でソフトが終了しました");
    for (;;) {
        Win32::LONG code = 0;
        // Waiting in slices of 100 ms lets the message pump run in between; a nonzero result from
        // the pump abandons the decode.
        if (g.Event->WaitForCompletion(100, &code) == Win32::S_OK) {
            if (code == Win32::EC_ERRORABORT) return Fail(converter, u"MP3変換の途中でエラーが発生しました");
            if (code == Win32::EC_COMPLETE) break;
        }
        if (PumpMessagesCore() != 0) return Fail(converter, u"MP3変換の途中でソフトが終了しました");
    }
    // The graph completes normally even if the callback ran out of memory, so this is where that
    // failure comes to light.
    if (s->PcmBuffer == nullptr)
        return Fail(converter, u"PCMデータを格納するメモリ領域の再確保に失敗しました");
    converter->Kind = SOUND_CONVERTER_KIND_DIRECTSHOW_MP3;
    // One output block holds one second of PCM.
    converter->OutputBufferSize = out.nAvgBytesPerSec;
    s->ReadPosition = 0;
    return 0;
}

// Copies the next block and returns -1 once nothing is left, leaving ValidBytes as it was. The
// last block may be short: 400,000 decoded bytes with a 176,400-byte buffer come out as 176,400,
// 176,400 and 47,200, then -1.
int DecodeDirectShowMp3Block(SOUND_CONVERTER* converter) {
    DS_DECODER_STATE* s = DsStateOf(converter);
    if (s->ReadPosition >= s->DecodedBytes) return -1;
    std::uint64_t n = static_cast<std::uint64_t>(s->DecodedBytes - s->ReadPosition);
    if (n > converter->OutputBufferSize) n = converter->OutputBufferSize;
    std::memcpy(converter->OutputBuffer, s->PcmBuffer + s->ReadPosition, n);
    converter->ValidBytes = n;
    s->ReadPosition += static_cast<int>(n);
    return 0;
}

// An exact count in bytes, not an estimate, since the whole file was decoded at open.
std::int64_t GetDirectShowMp3PcmSize(SOUND_CONVERTER* converter) {
    return DsStateOf(converter)->DecodedBytes;
}

// A sample here spans all channels: with a block size of 4, sample 1,000 is byte 4,000. A position
// past the end is accepted, and the next decode call then returns -1.
int SeekDirectShowMp3Decoder(SOUND_CONVERTER* converter, std::int64_t sample) {
    DS_DECODER_STATE* s = DsStateOf(converter);
    const std::int64_t position = sample * converter->OutputFormat.nBlockAlign;
    // Discards the block decoded for the old position, so that its bytes are not delivered after
    // the seek.
    converter->ValidBytes = 0;
    converter->ReadOffset = 0;
    // Positions past the int range read as beyond the decoded PCM.
    s->ReadPosition = position < 0 ? 0 : position > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(position);
    return 0;
}

// Only the PCM is left to free, as the graph was released when the open returned. Resetting the
// state leaves no stale pointer or position for a later use of the converter.
int CloseDirectShowMp3Decoder(SOUND_CONVERTER* converter) {
    DS_DECODER_STATE* s = DsStateOf(converter);
    MemFree(s->PcmBuffer);
    *s = DS_DECODER_STATE{};
    return 0;
}

} // namespace VaVor
