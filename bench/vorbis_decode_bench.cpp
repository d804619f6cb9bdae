// Decoding a three-minute stereo Ogg Vorbis piece (44,100 Hz, quality 4) into
// memory: through the sound converter (whole-sound decode) next to
// libvorbisfile alone reading the same bytes into one buffer.
#include "VaFile.h"
#include "VaMemory.h"
#include "VaSoundDecode.h"
#include "bench_music.h"

#include <benchmark/benchmark.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace VaVor;

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int Rate = 44100;
constexpr int Seconds = 180;

// Encodes the piece in memory: three header packets, then audio in chunks, then the end mark.
// Packets pass from the encoder to the Ogg stream, whose finished pages are appended to `out`.
Bytes EncodePiece() {
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, 2, Rate, 0.4f);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    // 441,000 samples are ten seconds at this rate.
    vorbis_comment_add(&comment, "LOOPSTART=441000");
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state os;
    ogg_stream_init(&os, 7);
    Bytes out;
    // Without `flush`, pages come out only once libogg considers them full enough; with it,
    // whatever is waiting is forced out.
    auto pages = [&](bool flush) {
        ogg_page page;
        while (flush ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    ogg_packet a, b, c;
    vorbis_analysis_headerout(&dsp, &comment, &a, &b, &c);
    ogg_stream_packetin(&os, &a);
    ogg_stream_packetin(&os, &b);
    ogg_stream_packetin(&os, &c);
    // Vorbis in Ogg needs the audio to start on a fresh page, so the headers are flushed before
    // any audio packet goes in.
    pages(true);
    // Takes out every block the encoder has enough samples for; it has to run after each write.
    auto drain = [&] {
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&os, &packet);
                pages(false);
            }
        }
    };
    // The fixed seed makes the noise the same in every run.
    std::mt19937 noise(1);
    const int total = Rate * Seconds;
    for (int at = 0; at < total; at += 4096) {
        // The piece has 7,938,000 frames, so the last chunk is 4,048 instead of 4,096.
        const int n = std::min(4096, total - at);
        FillMusic(vorbis_analysis_buffer(&dsp, n), at, n, Rate, noise);
        vorbis_analysis_wrote(&dsp, n);
        drain();
    }
    // Zero samples tell the encoder that the input has ended. The drain after it collects the
    // remaining blocks, and the flush writes the last, partly filled page.
    vorbis_analysis_wrote(&dsp, 0);
    drain();
    pages(true);
    ogg_stream_clear(&os);
    // The block and the encoder state go before `info`, which the encoder state refers to.
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

const Bytes& Piece() {
    // Encoded once, on first use and before the timed loops, so both benchmarks decode identical
    // bytes.
    static const Bytes piece = EncodePiece();
    return piece;
}

void VorbisDecode3MinOurs(benchmark::State& state) {
    const Bytes& file = Piece();
    FillAccessTables();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        // A new stream and converter for each pass make every decode start at the beginning;
        // opening and closing are part of the measured time.
        MEMORY_STREAM* memory = CreateMemoryStream(file.data(), static_cast<std::uint32_t>(file.size()));
        DATA_STREAM stream{*GetMemoryAccessTable(), memory};
        SOUND_CONVERTER converter;
        std::memset(&converter, 0, sizeof converter);
        if (OpenSoundConverter(&converter, &stream, 0, 2, 0) != 0) {
            state.SkipWithError("open failed");
            break;
        }
        Win32::WAVEFORMATEX format{};
        void* pcm = nullptr;
        DecodeSoundConverterToMemory(&converter, &format, &pcm, &bytes);
        benchmark::DoNotOptimize(pcm);
        MemFree(pcm);
        // The converter reads through the memory stream, so it is closed first.
        CloseSoundConverter(&converter);
        MemoryStreamClose(memory);
    }
    // Counts decoded PCM bytes, not the compressed size; `bytes` keeps the size from the last
    // pass.
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

// libvorbisfile alone: the same bytes from memory, read into one buffer of the whole size.
struct MemoryFile {
    // Borrowed from Piece(), which outlives every pass. Position stays between 0 and the data's
    // size.
    const Bytes* Data;
    std::size_t Position;
};
std::size_t ReadMemory(void* out, std::size_t size, std::size_t count, void* source) {
    auto* m = static_cast<MemoryFile*>(source);
    // Cuts the request to what is left, so a read at the end copies nothing and returns 0, which
    // libvorbisfile takes as end of file.
    const std::size_t n = std::min(size * count, m->Data->size() - m->Position);
    std::memcpy(out, m->Data->data() + m->Position, n);
    m->Position += n;
    return size == 0 ? 0 : n / size;
}
int SeekMemory(void* source, ogg_int64_t offset, int whence) {
    auto* m = static_cast<MemoryFile*>(source);
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->Position : m->Data->size();
    const std::int64_t target = base + offset;
    // A target outside the data is refused and Position stays as it was; the exact end is allowed,
    // since seeking there is how a file's length is found.
    if (target < 0 || target > static_cast<std::int64_t>(m->Data->size())) return -1;
    m->Position = static_cast<std::size_t>(target);
    return 0;
}
long TellMemory(void* source) {
    return static_cast<long>(static_cast<MemoryFile*>(source)->Position);
}

void VorbisDecode3MinLibvorbisfile(benchmark::State& state) {
    const Bytes& file = Piece();
    // No close callback, as ov_clear has nothing to release in the borrowed bytes.
    const ov_callbacks callbacks{ReadMemory, SeekMemory, nullptr, TellMemory};
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        MemoryFile source{&file, 0};
        OggVorbis_File vf;
        ov_open_callbacks(&source, &vf, nullptr, 0, callbacks);
        // Frames times channels times 2 bytes a sample: 7,938,000 × 2 × 2 = 31,752,000 bytes.
        const std::int64_t total = ov_pcm_total(&vf, -1) * ov_info(&vf, -1)->channels * 2;
        std::vector<char> pcm(static_cast<std::size_t>(total));
        std::int64_t at = 0;
        int link = 0;
        long got;
        // ov_read may return less than asked, so `at` advances by what came. The loop ends when
        // the buffer is full, at the end of the stream (0) or on an error (negative). The
        // arguments 0, 2, 1 ask for little-endian, 16-bit, signed samples.
        while (at < total && (got = ov_read(&vf, pcm.data() + at,
                                            static_cast<int>(std::min<std::int64_t>(4096, total - at)), 0, 2,
                                            1, &link)) > 0) {
            at += got;
        }
        benchmark::DoNotOptimize(pcm.data());
        bytes = static_cast<std::uint64_t>(at);
        ov_clear(&vf);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
}

} // namespace

BENCHMARK(VorbisDecode3MinOurs)->Name("vorbis_decode_3min/ours")->Unit(benchmark::kMillisecond);
BENCHMARK(VorbisDecode3MinLibvorbisfile)
    ->Name("vorbis_decode_3min/libvorbisfile")
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
