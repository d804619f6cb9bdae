// Ogg Vorbis (vorbisfile) and Ogg Opus (opusfile) decoders of the sound
// converter, reading through the converter's DATA_STREAM. Chained streams play
// every link from the first, in one output format (OggOutputFormat), to which
// links of another layout are converted (VaOggLinks). Three to eight channels
// are handed out in the wave order.
#include "VaOgg.h"

#include "VaCharString.h"
#include "VaOggLinks.h"

#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace VaVor {

namespace {

struct VORBIS_DECODER_STATE {
    int Open;
    OggVorbis_File File;
    int SampleWidth; // bytes per output sample, 1 or 2
    std::int64_t LoopStart;
    std::int64_t LoopEnd;
    OggLinkConverter* Links; // links of other layouts converted; null when every link has the first's
};

struct OPUS_DECODER_STATE {
    int Open;
    OggOpusFile* File;
    int BlockAlign;          // channels x 2
    OggLinkConverter* Links; // as for Vorbis
};

VORBIS_DECODER_STATE* VorbisState(SOUND_CONVERTER* converter) {
    return SoundConverterState<VORBIS_DECODER_STATE>(converter);
}

OPUS_DECODER_STATE* OpusState(SOUND_CONVERTER* converter) {
    return SoundConverterState<OPUS_DECODER_STATE>(converter);
}

// Both decoders hand out at most this many bytes per decode step.
constexpr std::uint64_t OggOutputBufferBytes = 4096;
// Holes in a row that one Vorbis decode step reads past before it gives up.
constexpr int MaxVorbisHolesPerBlock = 64;

constexpr char LoopStartKey[] = "LOOPSTART=";
constexpr char LoopLengthKey[] = "LOOPLENGTH=";

// The value of a comment that begins with the key (case matters), or nothing.
bool ReadLoopComment(const char* comment, int length, const char* key, std::size_t keyLength,
                     std::int64_t* value) {
    if (comment == nullptr || length < static_cast<int>(keyLength)) return false;
    if (std::strncmp(comment, key, keyLength) != 0) return false;
    *value = ParseInt64Text(CHAR_FORMAT_ASCII, comment + keyLength);
    return true;
}

// The loop area of the comment blocks, read in order (a later value replaces an earlier one), by the
// rules of the loop tags.
void ReadLoopComments(const std::vector<const vorbis_comment*>& blocks, std::int64_t totalSamples,
                      VORBIS_DECODER_STATE* state) {
    state->LoopStart = -1;
    state->LoopEnd = -1;
    bool startGiven = false;
    bool lengthGiven = false;
    std::int64_t start = 0;
    std::int64_t length = 0;
    for (const vorbis_comment* comments : blocks) {
        if (comments == nullptr) continue;
        for (int i = 0; i < comments->comments; ++i) {
            const char* text = comments->user_comments[i];
            const int textLength = comments->comment_lengths != nullptr ? comments->comment_lengths[i] : 0;
            if (ReadLoopComment(text, textLength, LoopStartKey, sizeof LoopStartKey - 1, &start))
                startGiven = true;
            if (ReadLoopComment(text, textLength, LoopLengthKey, sizeof LoopLengthKey - 1, &length))
                lengthGiven = true;
        }
    }
    if (!startGiven || start < 0) {
        if (lengthGiven && length > 0) {
            state->LoopStart = 0;
            state->LoopEnd = length;
        }
        return;
    }
    state->LoopStart = start;
    if (lengthGiven && length > 0) {
        // A sum past the 64-bit range stands for a loop end beyond any sound.
        if (__builtin_add_overflow(start, length, &state->LoopEnd)) {
            state->LoopEnd = std::numeric_limits<std::int64_t>::max();
        }
    } else {
        state->LoopEnd = totalSamples;
    }
}

// Samples x block align, held inside the 64-bit range (hostile files claim any length).
std::int64_t SamplesToBytes(std::int64_t samples, std::int64_t blockAlign) {
    if (samples <= 0 || blockAlign <= 0) return 0;
    if (samples > std::numeric_limits<std::int64_t>::max() / blockAlign) {
        return std::numeric_limits<std::int64_t>::max() / blockAlign * blockAlign;
    }
    return samples * blockAlign;
}

DATA_STREAM* StreamOf(void* source) {
    return static_cast<DATA_STREAM*>(source);
}

// ---- The links of chained streams ----

// 16-bit PCM of the next link data through vorbisfile, past holes; frames read, 0 at the end.
int ReadVorbisLink(void* context, std::int16_t* buffer, int capacity, int* link) {
    auto* state = static_cast<VORBIS_DECODER_STATE*>(context);
    for (int holes = 0; holes < MaxVorbisHolesPerBlock; ++holes) {
        const long got = ov_read(&state->File, reinterpret_cast<char*>(buffer), capacity * 2, 0, 2, 1, link);
        if (got == OV_HOLE) continue;
        const vorbis_info* info = got > 0 ? ov_info(&state->File, *link) : nullptr;
        if (info == nullptr || info->channels <= 0) return 0;
        return static_cast<int>(got / (2 * info->channels));
    }
    return 0;
}

void SeekVorbisLink(void* context, std::int64_t sample) {
    ov_pcm_seek(&static_cast<VORBIS_DECODER_STATE*>(context)->File, sample);
}

int ReadOpusLink(void* context, std::int16_t* buffer, int capacity, int* link) {
    const int got = op_read(static_cast<OPUS_DECODER_STATE*>(context)->File, buffer, capacity, link);
    return got > 0 ? got : 0;
}

void SeekOpusLink(void* context, std::int64_t sample) {
    op_pcm_seek(static_cast<OPUS_DECODER_STATE*>(context)->File, sample);
}

// The links of the stream as vorbisfile reports them (one for a stream that is not chained).
std::vector<OGG_LINK> VorbisLinks(OggVorbis_File* file) {
    const long count = ov_streams(file);
    std::vector<OGG_LINK> links;
    for (long i = 0; i < count; ++i) {
        const vorbis_info* info = ov_info(file, static_cast<int>(i));
        OGG_LINK link{};
        link.Channels = info != nullptr ? info->channels : 0;
        link.Rate = info != nullptr && info->rate > 0 && info->rate <= std::numeric_limits<int>::max()
                        ? static_cast<int>(info->rate)
                        : 0;
        link.SourceLength = std::max<ogg_int64_t>(ov_pcm_total(file, static_cast<int>(i)), 0);
        link.OggOrder = true;
        links.push_back(link);
    }
    return links;
}

std::vector<OGG_LINK> OpusLinks(OggOpusFile* file) {
    const int count = op_link_count(file);
    std::vector<OGG_LINK> links;
    for (int i = 0; i < count; ++i) {
        const OpusHead* head = op_head(file, i);
        OGG_LINK link{};
        link.Channels = head != nullptr ? head->channel_count : 0;
        link.Rate = 48000;
        link.SourceLength = std::max<ogg_int64_t>(op_pcm_total(file, i), 0);
        link.OggOrder = head != nullptr && head->mapping_family == 1;
        links.push_back(link);
    }
    return links;
}

} // namespace

// ---- Stream callbacks ----

std::size_t VorbisReadCallback(void* buffer, std::size_t size, std::size_t count, void* source) {
    // A read result is a count: a missing source reads nothing.
    if (source == nullptr) return 0;
    return StreamOf(source)->Table.Read(buffer, size, count, StreamOf(source)->Data);
}

int StreamSeekCallback(void* source, std::int64_t offset, int origin) {
    if (source == nullptr) return -1;
    return StreamOf(source)->Table.Seek(StreamOf(source)->Data, offset, origin);
}

long VorbisTellCallback(void* source) {
    if (source == nullptr) return -1;
    return static_cast<long>(StreamOf(source)->Table.Tell(StreamOf(source)->Data));
}

int OpusReadCallback(void* source, unsigned char* buffer, int byteCount) {
    if (source == nullptr) return -1;
    if (byteCount <= 0) return 0;
    return static_cast<int>(
        StreamOf(source)->Table.Read(buffer, 1, static_cast<std::size_t>(byteCount), StreamOf(source)->Data));
}

std::int64_t OpusTellCallback(void* source) {
    if (source == nullptr) return -1;
    return StreamOf(source)->Table.Tell(StreamOf(source)->Data);
}

// The stream belongs to the converter's caller and stays open.
int OggCloseCallback(void*) {
    return 0;
}

namespace {

int VorbisSeekThunk(void* source, ogg_int64_t offset, int origin) {
    return StreamSeekCallback(source, offset, origin);
}

const ov_callbacks VorbisCallbacks{VorbisReadCallback, VorbisSeekThunk, OggCloseCallback, VorbisTellCallback};

int OpusSeekThunk(void* source, opus_int64 offset, int origin) {
    return StreamSeekCallback(source, offset, origin);
}
opus_int64 OpusTellThunk(void* source) {
    return OpusTellCallback(source);
}

const OpusFileCallbacks OpusCallbacks{OpusReadCallback, OpusSeekThunk, OpusTellThunk, OggCloseCallback};

} // namespace

// ---- Ogg Vorbis ----

int OpenVorbisDecoder(SOUND_CONVERTER* converter) {
    VORBIS_DECODER_STATE* state = VorbisState(converter);
    state->Open = 0;
    void* source = &converter->Stream;
    if (converter->AlternativeVorbisReader) {
        // The two-stage open: test, then complete.
        if (ov_test_callbacks(source, &state->File, nullptr, 0, VorbisCallbacks) != 0) return -1;
        if (ov_test_open(&state->File) != 0) {
            ov_clear(&state->File);
            return -1;
        }
    } else if (ov_open_callbacks(source, &state->File, nullptr, 0, VorbisCallbacks) != 0) {
        return -1;
    }
    state->Open = 1;
    state->Links = nullptr;
    // vorbisfile may leave the stream past its start after the open (at a later link of a chained
    // stream; at the end of a short track whose first audio page comes after a movie's pages): every
    // play starts at the first sample.
    if (ov_streams(&state->File) > 1 || ov_pcm_tell(&state->File) != 0) ov_pcm_seek(&state->File, 0);

    // The output format is the one the link converter takes (a link of headers only, first in a
    // chain, plays nothing). The loop comments are those of the link whose rate it has, after those
    // of the links of headers only before it (the first link's when it holds samples).
    const std::vector<OGG_LINK> links = VorbisLinks(&state->File);
    const OGG_OUTPUT_FORMAT format = OggOutputFormat(links);
    const int width = converter->VorbisSampleWidth == 1 ? 1 : 2;
    if (format.Channels <= 0 || format.Rate <= 0 ||
        format.Rate > std::numeric_limits<std::int32_t>::max() / (width * format.Channels)) {
        CloseVorbisDecoder(converter);
        return -1;
    }
    state->SampleWidth = width;
    state->Links = OggLinkConverter::Create(links, {state, ReadVorbisLink, SeekVorbisLink}, width);
    std::vector<const vorbis_comment*> comments;
    for (std::size_t link = 0; link <= format.Link; ++link)
        comments.push_back(ov_comment(&state->File, static_cast<int>(link)));
    ReadLoopComments(comments,
                     state->Links != nullptr ? state->Links->TotalSamples() : ov_pcm_total(&state->File, -1),
                     state);

    Win32::WAVEFORMATEX& output = converter->OutputFormat;
    output = {};
    output.wFormatTag = Win32::WAVE_FORMAT_PCM;
    output.nChannels = static_cast<Win32::WORD>(format.Channels);
    output.nSamplesPerSec = static_cast<Win32::DWORD>(format.Rate);
    output.wBitsPerSample = static_cast<Win32::WORD>(8 * width);
    output.nBlockAlign = static_cast<Win32::WORD>(width * format.Channels);
    output.nAvgBytesPerSec = output.nBlockAlign * output.nSamplesPerSec;

    converter->OutputBufferSize = OggOutputBufferBytes;
    converter->DataSize = GetVorbisPcmSize(converter);
    converter->Kind = SOUND_CONVERTER_KIND_VORBIS;
    return 0;
}

int DecodeVorbisBlock(SOUND_CONVERTER* converter) {
    VORBIS_DECODER_STATE* state = VorbisState(converter);
    if (!state->Open) return -1;
    if (state->Links != nullptr) return state->Links->Decode(converter);
    const int width = state->SampleWidth;
    for (int holes = 0; holes < MaxVorbisHolesPerBlock; ++holes) {
        int link = 0;
        const long got =
            ov_read(&state->File, reinterpret_cast<char*>(converter->OutputBuffer),
                    static_cast<int>(converter->OutputBufferSize), 0, width, width == 2 ? 1 : 0, &link);
        // A hole in the data is skipped; the reading goes on after it.
        if (got == OV_HOLE) continue;
        if (got <= 0) return -1;
        // Every link has the output's layout here (the link converter takes the others).
        const vorbis_info* info = ov_info(&state->File, link);
        if (info == nullptr || info->channels != converter->OutputFormat.nChannels ||
            info->rate != static_cast<long>(converter->OutputFormat.nSamplesPerSec)) {
            return -1;
        }
        VorbisToWaveOrder(converter->OutputBuffer,
                          static_cast<std::size_t>(got) / converter->OutputFormat.nBlockAlign, info->channels,
                          width);
        converter->ValidBytes = static_cast<std::uint64_t>(got);
        return 0;
    }
    return -1;
}

std::int64_t GetVorbisPcmSize(SOUND_CONVERTER* converter) {
    VORBIS_DECODER_STATE* state = VorbisState(converter);
    if (!state->Open) return 0;
    return SamplesToBytes(state->Links != nullptr ? state->Links->TotalSamples()
                                                  : ov_pcm_total(&state->File, -1),
                          converter->OutputFormat.nBlockAlign);
}

int SeekVorbisDecoder(SOUND_CONVERTER* converter, std::int64_t sample) {
    VORBIS_DECODER_STATE* state = VorbisState(converter);
    if (state->Links != nullptr) {
        state->Links->Seek(sample);
    } else if (state->Open) {
        ov_pcm_seek(&state->File, sample);
    }
    converter->ValidBytes = 0;
    converter->ReadOffset = 0;
    converter->Position = static_cast<std::uint64_t>(sample) * converter->OutputFormat.nBlockAlign;
    return 0;
}

int CloseVorbisDecoder(SOUND_CONVERTER* converter) {
    VORBIS_DECODER_STATE* state = VorbisState(converter);
    if (state->Open == 1) {
        delete state->Links;
        state->Links = nullptr;
        ov_clear(&state->File);
        state->Open = 0;
    }
    return 0;
}

int GetVorbisLoopArea(SOUND_CONVERTER* converter, std::int64_t* loopStart, std::int64_t* loopEnd) {
    const VORBIS_DECODER_STATE* state = VorbisState(converter);
    if (state->LoopStart < 0 || state->LoopEnd < 0) return -1;
    if (loopStart != nullptr) *loopStart = state->LoopStart;
    if (loopEnd != nullptr) *loopEnd = state->LoopEnd;
    return 0;
}

// ---- Ogg Opus ----

int OpenOpusDecoder(SOUND_CONVERTER* converter) {
    OPUS_DECODER_STATE* state = OpusState(converter);
    state->Open = 0;
    state->File = op_open_callbacks(&converter->Stream, &OpusCallbacks, nullptr, 0, nullptr);
    if (state->File == nullptr) return -1;
    state->Open = 1;
    state->Links = nullptr;

    // The output takes the channels the link converter takes, as for Vorbis.
    const std::vector<OGG_LINK> links = OpusLinks(state->File);
    const OGG_OUTPUT_FORMAT format = OggOutputFormat(links);
    if (format.Channels <= 0) {
        CloseOpusDecoder(converter);
        return -1;
    }
    Win32::WAVEFORMATEX& output = converter->OutputFormat;
    output = {};
    output.wFormatTag = Win32::WAVE_FORMAT_PCM;
    output.nChannels = static_cast<Win32::WORD>(format.Channels);
    output.nSamplesPerSec = 48000;
    output.wBitsPerSample = 16;
    output.nBlockAlign = static_cast<Win32::WORD>(format.Channels * 2);
    output.nAvgBytesPerSec = output.nBlockAlign * output.nSamplesPerSec;
    state->BlockAlign = output.nBlockAlign;
    state->Links = OggLinkConverter::Create(links, {state, ReadOpusLink, SeekOpusLink}, 2);

    converter->OutputBufferSize = OggOutputBufferBytes;
    converter->DataSize = GetOpusPcmSize(converter);
    converter->Kind = SOUND_CONVERTER_KIND_OPUS;
    return 0;
}

int DecodeOpusBlock(SOUND_CONVERTER* converter) {
    OPUS_DECODER_STATE* state = OpusState(converter);
    if (!state->Open) return -1;
    if (state->Links != nullptr) return state->Links->Decode(converter);
    int link = 0;
    const int got = op_read(state->File, reinterpret_cast<opus_int16*>(converter->OutputBuffer),
                            static_cast<int>(OggOutputBufferBytes) / state->BlockAlign, &link);
    if (got <= 0) return -1;
    // Every link has the output's channel count here (the link converter takes the others).
    const OpusHead* head = op_head(state->File, link);
    if (head == nullptr || head->channel_count * 2 != state->BlockAlign) return -1;
    if (head->mapping_family == 1)
        VorbisToWaveOrder(converter->OutputBuffer, static_cast<std::size_t>(got), head->channel_count, 2);
    converter->ValidBytes = static_cast<std::uint64_t>(got) * state->BlockAlign;
    return 0;
}

std::int64_t GetOpusPcmSize(SOUND_CONVERTER* converter) {
    OPUS_DECODER_STATE* state = OpusState(converter);
    if (!state->Open) return 0;
    return SamplesToBytes(state->Links != nullptr ? state->Links->TotalSamples()
                                                  : op_pcm_total(state->File, -1),
                          state->BlockAlign);
}

int SeekOpusDecoder(SOUND_CONVERTER* converter, std::int64_t sample) {
    OPUS_DECODER_STATE* state = OpusState(converter);
    if (state->Links != nullptr) {
        state->Links->Seek(sample);
    } else if (state->Open) {
        op_pcm_seek(state->File, sample);
    }
    converter->ValidBytes = 0;
    converter->ReadOffset = 0;
    converter->Position = static_cast<std::uint64_t>(sample) * state->BlockAlign;
    return 0;
}

int CloseOpusDecoder(SOUND_CONVERTER* converter) {
    OPUS_DECODER_STATE* state = OpusState(converter);
    if (state->Open == 1) {
        delete state->Links;
        state->Links = nullptr;
        op_free(state->File);
        state->File = nullptr;
        state->Open = 0;
    }
    return 0;
}

} // namespace VaVor
