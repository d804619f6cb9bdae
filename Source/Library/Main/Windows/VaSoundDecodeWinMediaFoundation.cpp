// The sound converter's Media Foundation decoder (kind 5): a source reader over
// a byte stream of the converter's own stream, asked for PCM on the first audio
// stream; each sample read is kept in a buffer from which the converter's output
// blocks are copied.
#include "VaBase.h"
#include "VaMemory.h"
#include "Windows/VaMovieRendererWin.h"
#include "Windows/VaMovieWin.h"
#include "Windows/VaSoundDecodeWin.h"
#include "Windows/VaSystemWin.h"
#include "Windows/VaWinAPI.h"
#include "platform/mediafoundation/MediaFoundation.h"

namespace VaVor {

namespace {

// This is only a first size: when a sample does not fit, DecodeMediaFoundationBlock replaces the
// buffer with one 4096 bytes larger than the sample, so a sample of 10000 bytes gives a capacity
// of 14096.
constexpr int SampleBufferStart = 4096;

// The decoder's state, kept in the converter's own state storage. The four interfaces are released
// and remade together when a read fails, while the sample buffer and its two positions survive
// that.
struct MF_DECODER_STATE {
    Win32::IMFSourceReader* Reader;
    Win32::IMFMediaType* CurrentType;
    Win32::IMFMediaType* RequestedType;
    D_SoundConvertMFByteStream* ByteStream;
    std::int64_t Duration; // 100-ns units
    int Capacity;
    unsigned char* SampleBuffer;
    // Both positions count bytes in SampleBuffer, and ReadPosition does not pass ValidBytes. The
    // bytes between them are still to be handed out; equal values make the next decode call read a
    // new sample.
    int ReadPosition;
    int ValidBytes;
};

MF_DECODER_STATE* MfStateOf(SOUND_CONVERTER* converter) {
    return SoundConverterState<MF_DECODER_STATE>(converter);
}

// Leaves the sample buffer and its positions alone, because RebuildReader still needs ValidBytes
// after this call. The byte stream goes last, after the reader that reads from it.
void ReleaseReader(MF_DECODER_STATE* s) {
    ReleaseInterface(s->Reader);
    ReleaseInterface(s->CurrentType);
    ReleaseInterface(s->RequestedType);
    ReleaseInterface(s->ByteStream);
}

// The product is held in 128 bits, so a long duration times a byte rate cannot overflow before the
// division. The divisor must not be zero.
std::uint64_t MulDiv128(std::uint64_t a, std::uint64_t b, std::uint64_t divisor) {
    UINT128 product;
    MulU64By64(&a, &b, &product);
    std::uint64_t quotient = 0;
    DivU128By64(&product, &divisor, &quotient);
    return quotient;
}

// The byte stream, the reader, the PCM request and the current type's format (freed by the caller with
// CoTaskMemFree); -1 at the first failure.
int BuildReader(SOUND_CONVERTER* converter, std::int64_t length, Win32::WAVEFORMATEX** format) {
    MF_DECODER_STATE* s = MfStateOf(converter);
    s->ByteStream = CreateSoundConvertMFByteStream(&converter->Stream, length);
    // A failure here or below leaves what was already made in the state. The opener's fail path
    // releases it; after a failed rebuild, the next rebuild or the close does.
    if (s->ByteStream == nullptr) return -1;
    // Comes before the reader is made, because creating a source reader already reads the stream
    // to recognise its format.
    s->ByteStream->StartReadWorker();
    if (VA_WINAPI(MFCreateSourceReaderFromByteStream)(s->ByteStream, nullptr, &s->Reader) != Win32::S_OK) {
        s->Reader = nullptr;
        return -1;
    }
    if (VA_WINAPI(MFCreateMediaType)(&s->RequestedType) != Win32::S_OK) {
        s->RequestedType = nullptr;
        return -1;
    }
    // Only the major type and PCM are asked for. Rate, channels and bit depth are left to the
    // decoder, which is why the current type is read back afterwards.
    s->RequestedType->SetGUID(Win32::MF_MT_MAJOR_TYPE, Win32::MFMediaType_Audio);
    s->RequestedType->SetGUID(Win32::MF_MT_SUBTYPE, Win32::MFAudioFormat_PCM);
    if (s->Reader->SetCurrentMediaType(Win32::MF_SOURCE_READER_FIRST_AUDIO_STREAM, nullptr,
                                       s->RequestedType) != Win32::S_OK ||
        s->Reader->GetCurrentMediaType(Win32::MF_SOURCE_READER_FIRST_AUDIO_STREAM, &s->CurrentType) !=
            Win32::S_OK ||
        s->Reader->SetStreamSelection(Win32::MF_SOURCE_READER_FIRST_AUDIO_STREAM, 1) != Win32::S_OK)
        return -1;
    Win32::UINT32 size = 0;
    if (VA_WINAPI(MFCreateWaveFormatExFromMFMediaType)(s->CurrentType, format, &size, 0) != Win32::S_OK) {
        *format = nullptr;
        return -1;
    }
    return 0;
}

// Takes the pointer by reference and clears it, so the opener's fail path can run after the format
// has already been freed.
void FreeFormat(Win32::WAVEFORMATEX*& format) {
    if (format != nullptr) VA_WINAPI(CoTaskMemFree)(format);
    format = nullptr;
}

// Measures by seeking to the end, then puts the stream back where it was.
std::int64_t StreamLength(SOUND_CONVERTER* converter) {
    const std::int64_t position = SoundStreamTell(converter);
    SoundStreamSeek(converter, 0, SeekFromEnd);
    const std::int64_t length = SoundStreamTell(converter);
    SoundStreamSeek(converter, position, SeekFromStart);
    return length;
}

int ReadOneSample(MF_DECODER_STATE* s, Win32::DWORD* flags, Win32::LONGLONG* time,
                  Win32::IMFSample** sample) {
    // Success does not promise a sample: ReadSample can return S_OK with a null sample, at the end
    // of the stream for instance, so the decode loop looks at the flags and the pointer as well.
    return s->Reader->ReadSample(Win32::MF_SOURCE_READER_FIRST_AUDIO_STREAM, 0, nullptr, flags, time,
                                 sample) == Win32::S_OK
               ? 0
               : -1;
}

// The failed read's rebuild: a new byte stream and reader positioned at the converter's position.
int RebuildReader(SOUND_CONVERTER* converter) {
    MF_DECODER_STATE* s = MfStateOf(converter);
    ReleaseReader(s);
    SoundStreamSeek(converter, 0, SeekFromEnd);
    const std::int64_t length = SoundStreamTell(converter);
    // The new reader has to recognise the file from its beginning, so the stream is left at the
    // start and not at its former position.
    SoundStreamSeek(converter, 0, SeekFromStart);
    Win32::WAVEFORMATEX* format = nullptr;
    const int built = BuildReader(converter, length, &format);
    // The format is needed only at opening; OutputFormat keeps the values set there.
    FreeFormat(format);
    if (built < 0) return -1;
    const Win32::WAVEFORMATEX& out = converter->OutputFormat;
    const std::uint64_t frames =
        (converter->Position + static_cast<std::uint64_t>(s->ValidBytes)) / out.nBlockAlign;
    Win32::PROPVARIANT position{};
    position.vt = Win32::VT_I8;
    // Bytes become frames and then 100-ns units: 176400 bytes at 4 bytes a frame are 44100 frames,
    // which at 44100 Hz give 10000000, one second.
    position.hVal = static_cast<Win32::LONGLONG>(frames * 10000000ull / out.nSamplesPerSec);
    s->Reader->SetCurrentPosition(Win32::GUID_NULL, position);
    return 0;
}

} // namespace

// Builds the reader, decodes one sample to learn the final format, rewinds, and fills in the
// converter's output format and sizes. Returns 0, or -1 with the reader, buffer and format
// released.
int OpenMediaFoundationDecoder(SOUND_CONVERTER* converter) {
    WinApiPreamble();
    if (!IsWinApiLibraryLoaded(WINAPI_LIBRARY_MFPLAT) || !IsWinApiLibraryLoaded(WINAPI_LIBRARY_MFREADWRITE) ||
        VA_WINAPI(MFStartup) == nullptr || VA_WINAPI(MFCreateSourceReaderFromURL) == nullptr ||
        VA_WINAPI(MFCreateSourceReaderFromByteStream) == nullptr || VA_WINAPI(MFCreateMediaType) == nullptr ||
        VA_WINAPI(MFCreateAttributes) == nullptr || VA_WINAPI(MFCreateAsyncResult) == nullptr ||
        VA_WINAPI(MFInvokeCallback) == nullptr || VA_WINAPI(MFCreateWaveFormatExFromMFMediaType) == nullptr)
        return -1;
    const std::int64_t length = StreamLength(converter);
    MF_DECODER_STATE* s = MfStateOf(converter);
    *s = MF_DECODER_STATE{};
    // The flag is shared by all converters, so later openings do not call MFStartup again.
    if (!MediaFoundationStarted) {
        MediaFoundationStarted = 1;
        if (VA_WINAPI(MFStartup)(Win32::MF_VERSION, Win32::MFSTARTUP_FULL) != Win32::S_OK) return -1;
    }

    Win32::WAVEFORMATEX* format = nullptr;
    Win32::IMFSample* first = nullptr;
    // Usable from any point below, because the state was cleared above and every pointer handled
    // here starts as null.
    auto fail = [&] {
        ReleaseInterface(first);
        ReleaseReader(s);
        MemFree(s->SampleBuffer);
        s->SampleBuffer = nullptr;
        FreeFormat(format);
        return -1;
    };
    if (length < 0 || BuildReader(converter, length, &format) < 0) return fail();
    Win32::DWORD flags = 0;
    Win32::LONGLONG time = 0;
    // This sample is read for its flags alone: a decoder may settle its real output format only
    // once it has decoded something.
    if (ReadOneSample(s, &flags, &time, &first) < 0) return fail();
    if (flags & Win32::MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
        // The old type and format are released first, since the calls below store new pointers in
        // the same variables.
        ReleaseInterface(s->CurrentType);
        FreeFormat(format);
        Win32::UINT32 size = 0;
        if (s->Reader->GetCurrentMediaType(Win32::MF_SOURCE_READER_FIRST_AUDIO_STREAM, &s->CurrentType) !=
                Win32::S_OK ||
            VA_WINAPI(MFCreateWaveFormatExFromMFMediaType)(s->CurrentType, &format, &size, 0) != Win32::S_OK)
            return fail();
    }
    ReleaseInterface(first);
    Win32::PROPVARIANT zero{};
    zero.vt = Win32::VT_I8;
    // Goes back to the start, or the sample just discarded would be missing from the output.
    // GUID_NULL means the position is in 100-ns units, which must be passed as VT_I8.
    s->Reader->SetCurrentPosition(Win32::GUID_NULL, zero);
    Win32::PROPVARIANT duration{};
    if (s->Reader->GetPresentationAttribute(Win32::MF_SOURCE_READER_MEDIASOURCE, Win32::MF_PD_DURATION,
                                            &duration) != Win32::S_OK)
        return fail();
    s->Duration = duration.hVal < 0 ? 0 : duration.hVal;
    s->Capacity = SampleBufferStart;
    s->SampleBuffer = static_cast<unsigned char*>(VA_MEMALLOC(static_cast<std::size_t>(s->Capacity)));
    if (s->SampleBuffer == nullptr) return fail();
    s->ReadPosition = s->ValidBytes = 0;

    // Formats whose frames or rates are empty cannot be handed out.
    const int channels = format->nChannels, bits = format->wBitsPerSample;
    const Win32::DWORD rate = format->nSamplesPerSec;
    // The block align and the rate are used as divisors later, and fewer than 8 bits would make
    // bits / 8 zero.
    if (channels <= 0 || bits < 8 || rate == 0) return fail();
    Win32::WAVEFORMATEX& out = converter->OutputFormat;
    out = {};
    out.wFormatTag = Win32::WAVE_FORMAT_PCM;
    out.nChannels = static_cast<Win32::WORD>(channels);
    out.nSamplesPerSec = rate;
    out.wBitsPerSample = static_cast<Win32::WORD>(bits);
    out.nBlockAlign = static_cast<Win32::WORD>(bits / 8 * channels);
    out.nAvgBytesPerSec = out.nBlockAlign * out.nSamplesPerSec;
    // Rounds 4096 up to whole frames: 24-bit stereo has 6 bytes a frame, so (4096 + 5) / 6 * 6
    // gives 4098.
    converter->OutputBufferSize = (4096 + out.nBlockAlign - 1) / out.nBlockAlign * out.nBlockAlign;
    // Needs Duration and nAvgBytesPerSec, so it comes after both are set.
    converter->DataSize = GetMediaFoundationPcmSize(converter);
    FreeFormat(format);
    converter->Kind = SOUND_CONVERTER_KIND_MEDIA_FOUNDATION;
    return 0;
}

// Hands out at most one output block per call, taken from a single sample, and reads a new sample
// only when the last one is used up. The end of the stream and a failure both return -1.
int DecodeMediaFoundationBlock(SOUND_CONVERTER* converter) {
    MF_DECODER_STATE* s = MfStateOf(converter);
    // A rebuild can fail before there is a new reader; later calls then stop here.
    if (s->Reader == nullptr) return -1;
    Win32::IMFSample* sample = nullptr;
    Win32::IMFMediaBuffer* buffer = nullptr;
    auto done = [&](int result) {
        ReleaseInterface(buffer);
        ReleaseInterface(sample);
        return result;
    };
    if (s->ValidBytes == s->ReadPosition) {
        // Allows one rebuild per call, so a source that keeps failing ends in -1 instead of an
        // endless loop.
        bool rebuilt = false;
        for (;;) {
            // The continue statements below come back with the last round's sample and buffer
            // still held.
            ReleaseInterface(buffer);
            ReleaseInterface(sample);
            Win32::DWORD flags = 0;
            Win32::LONGLONG time = 0;
            if (ReadOneSample(s, &flags, &time, &sample) < 0) {
                sample = nullptr;
                if (rebuilt || RebuildReader(converter) < 0) return done(-1);
                rebuilt = true;
                if (ReadOneSample(s, &flags, &time, &sample) < 0) {
                    sample = nullptr;
                    return done(-1);
                }
            }
            if (flags & Win32::MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) continue;
            if (flags & Win32::MF_SOURCE_READERF_ENDOFSTREAM) return done(-1);
            if (sample == nullptr) return done(-1);
            // The sample's first frame, rounded to the nearest frame: a time stamp that falls a fraction
            // of a frame short of the current position is not a sample from before it.
            const Win32::WAVEFORMATEX& out = converter->OutputFormat;
            // At 44100 Hz, frame 1024 may be stamped 232199. Doubled, that gives 2047 half frames,
            // and (2047 + 1) / 2 is 1024, where plain truncation would give 1023.
            const std::uint64_t frame =
                time <= 0
                    ? 0
                    : (MulDiv128(static_cast<std::uint64_t>(time), 2ull * out.nSamplesPerSec, 10000000ull) +
                       1) /
                          2;
            const std::uint64_t bytePosition = frame * out.nBlockAlign;
            Win32::BYTE* data = nullptr;
            Win32::DWORD maxLength = 0, length = 0;
            if (sample->ConvertToContiguousBuffer(&buffer) != Win32::S_OK) return done(-1);
            if (buffer->Lock(&data, &maxLength, &length) != Win32::S_OK || length == 0) return done(-1);
            // A sample from before the position (after a seek, which lands before its target) is passed
            // over, and one that reaches past the position is handed out from the position on: a seek
            // to a frame resumes at that frame.
            const std::uint64_t skip =
                bytePosition < converter->Position ? converter->Position - bytePosition : 0;
            // With the position at 8000, a 4096-byte sample starting at byte 4096 has a skip of
            // 3904, so its last 192 bytes are handed out. A sample of 3904 bytes or fewer would be
            // passed over whole.
            if (skip >= length) {
                if (buffer->Unlock() != Win32::S_OK) return done(-1);
                continue;
            }
            if (length > static_cast<Win32::DWORD>(s->Capacity)) {
                // The old contents are already used up, so nothing is carried over to the new
                // buffer.
                MemFree(s->SampleBuffer);
                // Samples larger than the int range are not handled.
                if (length > 0x7FFFFFFFu - 4096u) {
                    s->SampleBuffer = nullptr;
                    s->Capacity = 0;
                    buffer->Unlock();
                    return done(-1);
                }
                s->Capacity = static_cast<int>(length) + 4096;
                s->SampleBuffer =
                    static_cast<unsigned char*>(VA_MEMALLOC(static_cast<std::size_t>(s->Capacity)));
                // The capacity goes to 0 along with the null pointer, so the next sample allocates
                // again instead of being copied to null.
                if (s->SampleBuffer == nullptr) {
                    s->Capacity = 0;
                    buffer->Unlock();
                    return done(-1);
                }
            }
            CopyBytes(s->SampleBuffer, data, length);
            s->ValidBytes = static_cast<int>(length);
            s->ReadPosition = static_cast<int>(skip);
            if (buffer->Unlock() != Win32::S_OK) return done(-1);
            break;
        }
    }
    const std::uint64_t align = converter->OutputFormat.nBlockAlign;
    std::uint64_t n = static_cast<std::uint64_t>(s->ValidBytes - s->ReadPosition);
    if (n > converter->OutputBufferSize) n = converter->OutputBufferSize;
    n = (n + align - 1) / align * align;
    // Rounding up to a whole frame can pass the end of the sample: 10 bytes left with 4-byte
    // frames round to 12 and are cut back to 10.
    if (n > static_cast<std::uint64_t>(s->ValidBytes - s->ReadPosition)) n = s->ValidBytes - s->ReadPosition;
    CopyBytes(converter->OutputBuffer, s->SampleBuffer + s->ReadPosition, n);
    s->ReadPosition += static_cast<int>(n);
    converter->ValidBytes = n;
    return done(0);
}

// Derived from the duration, not from decoded data: 25000000 units (2.5 s) at 176400 bytes a
// second give 441000 bytes.
std::int64_t GetMediaFoundationPcmSize(SOUND_CONVERTER* converter) {
    MF_DECODER_STATE* s = MfStateOf(converter);
    return static_cast<std::int64_t>(MulDiv128(converter->OutputFormat.nAvgBytesPerSec,
                                               static_cast<std::uint64_t>(s->Duration), 10000000ull));
}

// Negative targets count as 0. The reader may land before the target, so Position is set to the
// exact byte and the decode loop drops what lies before it.
int SeekMediaFoundationDecoder(SOUND_CONVERTER* converter, std::int64_t sample) {
    MF_DECODER_STATE* s = MfStateOf(converter);
    const std::uint64_t frames = sample < 0 ? 0 : static_cast<std::uint64_t>(sample);
    Win32::PROPVARIANT position{};
    position.vt = Win32::VT_I8;
    position.hVal =
        static_cast<Win32::LONGLONG>(MulDiv128(frames, 10000000ull, converter->OutputFormat.nSamplesPerSec));
    if (s->Reader != nullptr) s->Reader->SetCurrentPosition(Win32::GUID_NULL, position);
    // Equal positions throw away the buffered sample, so the next decode call reads from the new
    // place.
    s->ReadPosition = s->ValidBytes = 0;
    converter->ValidBytes = 0;
    converter->ReadOffset = 0;
    converter->Position = frames * converter->OutputFormat.nBlockAlign;
    return 0;
}

// Media Foundation itself stays started, since other converters may be using it.
int CloseMediaFoundationDecoder(SOUND_CONVERTER* converter) {
    MF_DECODER_STATE* s = MfStateOf(converter);
    ReleaseReader(s);
    MemFree(s->SampleBuffer);
    s->SampleBuffer = nullptr;
    return 0;
}

} // namespace VaVor
