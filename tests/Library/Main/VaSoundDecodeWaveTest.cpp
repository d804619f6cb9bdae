// The sound converter's front end over the WAVE and RF64 decoder: formats,
// loops, malformed headers, block reads, seeks and the whole-sound decode.
#include "SoundTestSupport.h"

#include "tests/TestSupport/FileContents.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace VaVorTest {
namespace {

using namespace VaVor;

Bytes Ramp(std::size_t count) {
    Bytes data(count);
    for (std::size_t i = 0; i < count; ++i) data[i] = static_cast<unsigned char>(i * 7 + 3);
    return data;
}

Bytes FloatBytes(const std::vector<float>& samples) {
    Bytes out;
    for (float f : samples) {
        std::uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Put32(out, bits);
    }
    return out;
}

// Integer PCM of every width is handed out unchanged, in the file's own format.
TEST(SoundDecodeWave, IntegerPcmIsHandedOutUnchanged) {
    struct Case {
        int channels, bits;
    };
    for (Case c : {Case{1, 8}, Case{2, 16}, Case{2, 24}, Case{1, 32}}) {
        SCOPED_TRACE(c.bits);
        const int blockAlign = c.channels * c.bits / 8;
        const Bytes data = Ramp(blockAlign * 333);
        MemoryConverter converter(SimpleWave(1, c.channels, 22050, blockAlign, c.bits, data));
        ASSERT_TRUE(converter.Opened());
        EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_WAVE);
        Win32::WAVEFORMATEX format{};
        EXPECT_EQ(converter.DecodeAll(&format), data);
        EXPECT_EQ(format.wFormatTag, 1);
        EXPECT_EQ(format.wBitsPerSample, c.bits);
        EXPECT_EQ(format.nBlockAlign, blockAlign);
        EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(data.size()));
        // Block reads deliver the same bytes.
        SeekSoundConverter(converter.get(), 0);
        EXPECT_EQ(converter.ReadAll(777), data);
    }
}

// Float samples become 16-bit PCM: scaled by 32,768, truncated toward zero,
// clamped; NaN becomes silence.
TEST(SoundDecodeWave, FloatSamplesBecomeSixteenBitPcm) {
    const std::vector<float> samples = {
        1.0f, -1.0f, 1.5f, 0.99999f, -0.99999f, 0.5f, -2.0f, 0.0f, std::numeric_limits<float>::quiet_NaN(),
        1e-6f};
    const std::vector<int> expected = {32767, -32768, 32767, 32767, -32767, 16384, -32768, 0, 0, 0};
    MemoryConverter converter(SimpleWave(3, 2, 44100, 8, 32, FloatBytes(samples)));
    ASSERT_TRUE(converter.Opened());
    Win32::WAVEFORMATEX format{};
    const Bytes pcm = converter.DecodeAll(&format);
    EXPECT_EQ(format.wFormatTag, 1);
    EXPECT_EQ(format.wBitsPerSample, 16);
    EXPECT_EQ(format.nBlockAlign, 4);
    EXPECT_EQ(format.nAvgBytesPerSec, 4u * 44100);
    ASSERT_EQ(pcm.size(), expected.size() * 2);
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(Sample16(pcm.data(), i), expected[i]) << i;
    EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(samples.size() * 2));
}

// A float header whose average byte rate disagrees with its rate: every decode
// step still fits the output buffer (the buffer invariant of the converter).
TEST(SoundDecodeWave, FloatBlocksFitTheOutputBufferWhateverTheHeaderSays) {
    Bytes format = FormatBody(3, 1, 320, 4, 32);
    format[8] = 0x16, format[9] = 0x7D, format[10] = 0, format[11] = 0; // 32,022 bytes per second
    Bytes chunks;
    PutChunk(chunks, "fmt ", format);
    PutChunk(chunks, "data", FloatBytes(std::vector<float>(4000, 0.5f)));
    MemoryConverter converter(RiffWave(chunks));
    ASSERT_TRUE(converter.Opened());
    EXPECT_EQ(converter.Read(2).size(), 2u);
    EXPECT_LE(converter->ValidBytes + converter->ReadOffset, converter->OutputBufferSize);
    const Bytes rest = converter.ReadAll(999);
    EXPECT_EQ(rest.size(), 4000u * 2 - 2);
    for (std::size_t i = 0; i + 1 < rest.size(); i += 2) ASSERT_EQ(rest[i] | (rest[i + 1] << 8), 16384) << i;
}

// A 16-byte format chunk takes the sample width from the block align.
TEST(SoundDecodeWave, ShortFormatChunkTakesWidthFromBlockAlign) {
    Bytes chunks;
    PutChunk(chunks, "fmt ", FormatBody(1, 2, 48000, 6, 16, false));
    PutChunk(chunks, "data", Ramp(60));
    MemoryConverter converter(RiffWave(chunks));
    ASSERT_TRUE(converter.Opened());
    Win32::WAVEFORMATEX format{};
    GetSoundConverterFormat(converter.get(), &format);
    EXPECT_EQ(format.wBitsPerSample, 24);
    EXPECT_EQ(format.cbSize, 0);
}

// Odd-sized chunks before the format are skipped with their pad byte; a data
// chunk is cut to whole frames.
TEST(SoundDecodeWave, OddChunksAndPartialFrames) {
    Bytes chunks;
    PutChunk(chunks, "LIST", Ramp(5));
    PutChunk(chunks, "fmt ", FormatBody(1, 2, 8000, 4, 16));
    PutChunk(chunks, "data", Ramp(1001));
    MemoryConverter converter(RiffWave(chunks));
    ASSERT_TRUE(converter.Opened());
    const Bytes data = Ramp(1001);
    EXPECT_EQ(converter.DecodeAll(), Bytes(data.begin(), data.begin() + 1000));
}

// A chunk after an odd-sized one is read where it begins, after the pad byte or, where the writer put
// none, right after the body: an odd-sized "LIST" chunk (an empty one after it) before the format chunk
// or between it and the data, and a "smpl" chunk after odd-sized data, in files of every kind of sample, RIFF
// and RF64, the pad byte a zero, a letter (which begins no chunk there) or left out. Each file decodes to its
// data (float to the 16-bit PCM of the same file without the odd chunk) and gives its loop; every file cut
// short is refused, and so is one whose odd-sized chunk claims more bytes than it holds.
TEST(SoundDecodeWave, AChunkAfterAnOddSizedOneIsReadWithOrWithoutThePadByte) {
    struct Form {
        const char* Name;
        int Tag, Channels, Bits;
        bool Rf64;
    };
    const Form forms[] = {{"8-bit mono", 1, 1, 8, false},
                          {"16-bit stereo", 1, 2, 16, false},
                          {"24-bit stereo", 1, 2, 24, false},
                          {"float stereo", 3, 2, 32, false},
                          {"16-bit stereo RF64", 1, 2, 16, true}};
    enum Where { None, BeforeFormat, BetweenFormatAndData };
    enum Pad { ZeroPad, LetterPad, NoPad };
    Bytes list;
    PutText(list, "INFOICMT");
    Put32(list, 15);
    PutText(list, "tagged by hand");
    list.push_back(0);
    ASSERT_EQ(list.size() % 2, 1u);
    for (const Form& form : forms) {
        const int blockAlign = form.Channels * form.Bits / 8;
        // 333 frames: the data of 8-bit mono is of odd size.
        const Bytes data = Ramp(static_cast<std::size_t>(blockAlign) * 333);
        const auto file = [&](Where where, Pad pad) {
            const auto put = [pad](Bytes& out, const char* id, const Bytes& body, std::int64_t claimed) {
                (pad == NoPad ? PutUnpaddedChunk : PutChunk)(out, id, body, claimed);
                if (pad == LetterPad && body.size() % 2 != 0) out.back() = 'L';
            };
            Bytes chunks;
            // The odd-sized chunk, then an empty one: read from the pad byte on, that would be a chunk
            // of 75 bytes with a letter pad byte.
            const auto putList = [&] {
                put(chunks, "LIST", list, -1);
                PutChunk(chunks, "JUNK", {});
            };
            if (form.Rf64) {
                Bytes ds64;
                Put64(ds64, 0);
                Put64(ds64, data.size());
                Put64(ds64, 333);
                Put32(ds64, 0);
                PutChunk(chunks, "ds64", ds64);
            }
            if (where == BeforeFormat) putList();
            PutChunk(chunks, "fmt ", FormatBody(form.Tag, form.Channels, 44100, blockAlign, form.Bits));
            if (where == BetweenFormatAndData) putList();
            if (form.Rf64) {
                PutChunk(chunks, "data", data, 0xFFFFFFFF);
            } else {
                put(chunks, "data", data, -1);
            }
            PutChunk(chunks, "smpl", SamplerBody(7, 90));
            Bytes out = RiffWave(chunks);
            if (form.Rf64) std::memcpy(out.data(), "RF64", 4);
            return out;
        };
        MemoryConverter plain(file(None, ZeroPad));
        ASSERT_TRUE(plain.Opened()) << form.Name;
        const Bytes expected = plain.DecodeAll();
        if (form.Tag == 1) {
            ASSERT_EQ(expected, data) << form.Name;
        }
        for (const Where where : {BeforeFormat, BetweenFormatAndData}) {
            for (const Pad pad : {ZeroPad, LetterPad, NoPad}) {
                SCOPED_TRACE(testing::Message()
                             << form.Name << (where == BeforeFormat ? ", before" : ", after")
                             << " the format, "
                             << (pad == ZeroPad     ? "a zero pad byte"
                                 : pad == LetterPad ? "a letter pad byte"
                                                    : "unpadded"));
                const Bytes wave = file(where, pad);
                MemoryConverter converter(wave);
                ASSERT_TRUE(converter.Opened());
                EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_WAVE);
                EXPECT_EQ(converter.DecodeAll(), expected);
                std::int64_t start = 0, end = 0;
                EXPECT_EQ(GetSoundConverterLoopArea(converter.get(), &start, &end), 0);
                EXPECT_EQ(start, 7);
                EXPECT_EQ(end, 90);
                if (pad != NoPad || form.Bits != 16 || form.Rf64) continue;
                // Cut short anywhere before the sampler chunk it is refused: at every byte of the
                // chunks before the data, then in steps through the data.
                const std::size_t dataEnd = wave.size() - 8 - 60;
                for (std::size_t size = 0; size < dataEnd; size += size < dataEnd - data.size() ? 1 : 97) {
                    MemoryConverter cut(Bytes(wave.begin(), wave.begin() + static_cast<std::ptrdiff_t>(size)),
                                        SOUND_CONVERTER_SKIP_DIRECTSHOW_MP3 |
                                            SOUND_CONVERTER_SKIP_MEDIA_FOUNDATION);
                    ASSERT_FALSE(cut.Opened()) << size << " bytes";
                }
                // So is the file whose odd-sized chunk claims 0xFFFFFFFF bytes.
                Bytes huge = wave;
                const char listId[] = "LIST";
                const auto list = std::search(huge.begin(), huge.end(), listId, listId + 4);
                std::fill(list + 4, list + 8, 0xFF);
                MemoryConverter claimed(huge, SOUND_CONVERTER_SKIP_DIRECTSHOW_MP3 |
                                                  SOUND_CONVERTER_SKIP_MEDIA_FOUNDATION);
                EXPECT_FALSE(claimed.Opened());
            }
        }
    }
}

// A data size of 0, as a writer that never came back to fill it in leaves it, stands for the rest of
// the file, in whole frames; with nothing after the header the sound is empty, and so it is where
// the file's other chunks follow the header (the last maybe without its pad byte): they are never
// played as sound.
TEST(SoundDecodeWave, ADataSizeOfZeroReadsToTheEndOfTheFile) {
    Bytes list;
    PutChunk(list, "LIST", Bytes(26, 'a'));
    Bytes chunks = list;
    PutText(chunks, "smpl");
    Put32(chunks, 61);
    chunks.insert(chunks.end(), 61, 0);
    const struct {
        const char* Name;
        Bytes After;
        std::size_t Pcm;
    } cases[] = {
        {"1,001 bytes of sound", Ramp(1001), 1000},
        {"nothing", {}, 0},
        {"a LIST chunk", list, 0},
        {"chunks, the last without its pad byte", chunks, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Bytes file;
        PutChunk(file, "fmt ", FormatBody(1, 2, 8000, 4, 16));
        PutChunk(file, "data", {}, 0);
        file.insert(file.end(), c.After.begin(), c.After.end());
        MemoryConverter converter(RiffWave(file));
        ASSERT_TRUE(converter.Opened());
        const Bytes data(c.After.begin(), c.After.begin() + static_cast<std::ptrdiff_t>(c.Pcm));
        EXPECT_EQ(GetSoundConverterPcmSize(converter.get()), static_cast<std::int64_t>(data.size()));
        EXPECT_EQ(converter.DecodeAll(), data);
    }
}

// The first loop of a "smpl" chunk, after or before the data.
TEST(SoundDecodeWave, SamplerLoopBeforeOrAfterData) {
    for (bool before : {false, true}) {
        Bytes chunks;
        PutChunk(chunks, "fmt ", FormatBody(1, 1, 8000, 2, 16));
        if (before) PutChunk(chunks, "smpl", SamplerBody(100, 250));
        PutChunk(chunks, "data", Ramp(1000));
        if (!before) PutChunk(chunks, "smpl", SamplerBody(100, 250));
        MemoryConverter converter(RiffWave(chunks));
        ASSERT_TRUE(converter.Opened());
        std::int64_t start = 0, end = 0;
        EXPECT_EQ(GetSoundConverterLoopArea(converter.get(), &start, &end), 0);
        EXPECT_EQ(start, 100);
        EXPECT_EQ(end, 250);
        // The data still reads from its start.
        EXPECT_EQ(converter.Read(4), Bytes(Ramp(4)));
    }
}

TEST(SoundDecodeWave, NoLoopWithoutUsableSamplerChunk) {
    Bytes shortSampler = SamplerBody(1, 2);
    shortSampler.resize(56);
    for (const Bytes& sampler : {Bytes{}, shortSampler}) {
        Bytes chunks;
        PutChunk(chunks, "fmt ", FormatBody(1, 1, 8000, 2, 16));
        PutChunk(chunks, "data", Ramp(100));
        if (!sampler.empty()) PutChunk(chunks, "smpl", sampler);
        MemoryConverter converter(RiffWave(chunks));
        ASSERT_TRUE(converter.Opened());
        std::int64_t start = 0, end = 0;
        EXPECT_EQ(GetSoundConverterLoopArea(converter.get(), &start, &end), -1);
        EXPECT_EQ(start, -1);
        EXPECT_EQ(end, -1);
    }
}

// An RF64 file of 16-bit stereo PCM at 48,000 Hz: a "ds64" chunk (its claimed size, else its body's)
// that gives the data's size, the format, the data chunk of size 0xFFFFFFFF and a "smpl" loop.
Bytes Rf64Wave(const Bytes& ds64, const Bytes& data, std::int64_t claimedDs64Size = -1) {
    Bytes chunks;
    PutChunk(chunks, "ds64", ds64, claimedDs64Size);
    PutChunk(chunks, "fmt ", FormatBody(1, 2, 48000, 4, 16));
    PutChunk(chunks, "data", data, 0xFFFFFFFF);
    PutChunk(chunks, "smpl", SamplerBody(7, 90));
    Bytes file;
    PutText(file, "RF64");
    Put32(file, 0xFFFFFFFF);
    PutText(file, "WAVE");
    file.insert(file.end(), chunks.begin(), chunks.end());
    return file;
}

// The body of a "ds64" chunk: the RIFF size (not used), the data's size, the sample count (not used),
// then the tail (the table's length and its entries, or whatever else the chunk holds).
Bytes Ds64Body(std::uint64_t dataSize, const Bytes& tail = Ds64TableLength) {
    Bytes body;
    Put64(body, 0);
    Put64(body, dataSize);
    Put64(body, 0);
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
}

// RF64: the data size comes from "ds64", also past the data chunk when looking for "smpl". The walk goes
// on after the whole "ds64" chunk and its pad byte, however long it is (LongDs64s): the file is decoded
// by this decoder, in its own format, never in that of a format chunk inside the "ds64" chunk.
TEST(SoundDecodeWave, Rf64TakesDataSizeFromDs64) {
    const Bytes data = Ramp(400);
    std::vector<LongDs64> layouts = {{"a ds64 chunk of 28 bytes", Ds64TableLength}};
    for (const LongDs64& ds64 : LongDs64s()) layouts.push_back(ds64);
    for (const LongDs64& ds64 : layouts) {
        SCOPED_TRACE(ds64.Name);
        MemoryConverter converter(Rf64Wave(Ds64Body(data.size(), ds64.Tail), data));
        ASSERT_TRUE(converter.Opened());
        EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_WAVE);
        Win32::WAVEFORMATEX format{};
        // The format is read once the decode has filled it.
        const Bytes pcm = converter.DecodeAll(&format);
        EXPECT_EQ(pcm, data);
        EXPECT_EQ(format.wFormatTag, 1);
        EXPECT_EQ(format.nChannels, 2);
        EXPECT_EQ(format.nSamplesPerSec, 48000u);
        EXPECT_EQ(format.nAvgBytesPerSec, 192000u);
        EXPECT_EQ(format.nBlockAlign, 4);
        EXPECT_EQ(format.wBitsPerSample, 16);
        std::int64_t start = 0, end = 0;
        EXPECT_EQ(GetSoundConverterLoopArea(converter.get(), &start, &end), 0);
        EXPECT_EQ(start, 7);
        EXPECT_EQ(end, 90);
    }
}

// An RF64 file written byte by byte by Python's struct module (tests/fixtures/sound/make-long-ds64.py):
// 64 frames of 16-bit stereo at 48,000 Hz, frame i being 512 i - 16,384 on the left and 16,000 - 250 i
// on the right, behind a "ds64" chunk of 52 bytes whose last 24 read as a "fmt " chunk of mono 8,000 Hz.
TEST(SoundDecodeWave, AnRf64FileWrittenElsewhereBehindALongDs64ChunkDecodesInItsOwnFormat) {
    MemoryConverter converter(
        TestSupport::ReadBytes(std::string(ZOLK_SOURCE_DIR) + "/tests/fixtures/sound/long-ds64.wav"));
    ASSERT_TRUE(converter.Opened());
    EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_WAVE);
    Win32::WAVEFORMATEX format{};
    const Bytes pcm = converter.DecodeAll(&format);
    EXPECT_EQ(format.nChannels, 2);
    EXPECT_EQ(format.nSamplesPerSec, 48000u);
    EXPECT_EQ(format.wBitsPerSample, 16);
    std::vector<int> expected;
    for (int i = 0; i < 64; ++i) {
        expected.push_back(512 * i - 16384);
        expected.push_back(16000 - 250 * i);
    }
    ASSERT_EQ(pcm.size(), expected.size() * 2);
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(Sample16(pcm.data(), k), expected[k]) << k;
}

// Headers that cannot describe the data are refused at open (and no other decoder takes them).
TEST(SoundDecodeWave, MalformedHeadersAreRefused) {
    const Bytes data = Ramp(64);
    struct Case {
        const char* name;
        Bytes file;
    };
    Bytes beyond;
    PutChunk(beyond, "fmt ", FormatBody(1, 1, 8000, 2, 16));
    PutChunk(beyond, "data", data, 100000);
    Bytes noData;
    PutChunk(noData, "fmt ", FormatBody(1, 1, 8000, 2, 16));
    Bytes formatBeyond;
    PutChunk(formatBeyond, "fmt ", FormatBody(1, 1, 8000, 2, 16), 5000);
    Bytes notWave = SimpleWave(1, 1, 8000, 2, 16, data);
    std::memcpy(notWave.data() + 8, "AVI ", 4);
    Bytes oneEntryTooMany = Ds64TableLength;
    oneEntryTooMany[0] = 2;
    PutText(oneEntryTooMany, "LIST");
    Put64(oneEntryTooMany, 1000);
    const Case cases[] = {
        {"ds64 shorter than its fields", Rf64Wave(Ds64Body(data.size(), {}), data)},
        {"ds64 past the file", Rf64Wave(Ds64Body(data.size()), data, 100000)},
        {"ds64 table of one entry in no room", Rf64Wave(Ds64Body(data.size(), {1, 0, 0, 0}), data)},
        {"ds64 table of two entries in the room of one",
         Rf64Wave(Ds64Body(data.size(), oneEntryTooMany), data)},
        {"ds64 table of 2^32 - 1 entries", Rf64Wave(Ds64Body(data.size(), Bytes(16, 0xFF)), data)},
        {"no channels", SimpleWave(1, 0, 8000, 2, 16, data)},
        {"no block align", SimpleWave(1, 1, 8000, 0, 16, data)},
        {"no rate", SimpleWave(1, 1, 0, 2, 16, data)},
        {"no bits", SimpleWave(1, 1, 8000, 2, 0, data)},
        {"64-bit float", SimpleWave(3, 1, 8000, 8, 64, data)},
        {"float with wrong block align", SimpleWave(3, 2, 8000, 4, 32, data)},
        {"data beyond the file", RiffWave(beyond)},
        {"format beyond the file", RiffWave(formatBeyond)},
        {"no data chunk", RiffWave(noData)},
        {"not WAVE", notWave},
        {"truncated header", Bytes{'R', 'I', 'F', 'F', 0, 0}},
        {"empty", Bytes{}},
    };
    // The platform decoders (DirectShow, Media Foundation) read what their codecs read: left out here.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryConverter converter(c.file, SOUND_CONVERTER_SKIP_DIRECTSHOW_MP3 |
                                              SOUND_CONVERTER_SKIP_MEDIA_FOUNDATION);
        EXPECT_FALSE(converter.Opened());
        EXPECT_EQ(converter->Initialised, 0);
    }
}

// Reads of any size, the end flag, and reads at the end.
TEST(SoundDecodeWave, ReadsAndTheEnd) {
    const Bytes data = Ramp(1000);
    MemoryConverter converter(SimpleWave(1, 1, 8000, 2, 16, data));
    ASSERT_TRUE(converter.Opened());
    EXPECT_EQ(converter.Read(0).size(), 0u);
    EXPECT_EQ(converter->Position, 0u);
    EXPECT_EQ(converter.Read(10), Bytes(data.begin(), data.begin() + 10));
    const Bytes rest = converter.Read(5000);
    EXPECT_EQ(rest, Bytes(data.begin() + 10, data.end()));
    EXPECT_EQ(IsSoundConverterEnded(converter.get()), 1);
    EXPECT_EQ(converter.Read(10).size(), 0u);
    // A seek to the end position is within reach and changes nothing.
    EXPECT_EQ(SeekSoundConverter(converter.get(), 500), 0);
    EXPECT_EQ(IsSoundConverterEnded(converter.get()), 1);
    EXPECT_EQ(converter.Read(10).size(), 0u);
}

// Seeks land on exact samples; positions outside the sound clamp to it.
TEST(SoundDecodeWave, SeeksLandOnExactSamples) {
    const Bytes data = Ramp(4000);
    MemoryConverter converter(SimpleWave(1, 2, 8000, 4, 16, data));
    ASSERT_TRUE(converter.Opened());
    struct Case {
        std::int64_t sample, expectedSample;
    };
    for (Case c : {Case{123, 123}, Case{999, 999}, Case{5, 5}, Case{-40, 0}, Case{1 << 30, 1000}}) {
        SCOPED_TRACE(c.sample);
        converter.Read(64); // away from the target
        EXPECT_EQ(SeekSoundConverter(converter.get(), c.sample), 0);
        EXPECT_EQ(converter->Position, static_cast<std::uint64_t>(c.expectedSample * 4));
        const Bytes got = converter.Read(8);
        const std::size_t at = static_cast<std::size_t>(c.expectedSample * 4);
        EXPECT_EQ(got, Bytes(data.begin() + std::min(at, data.size()),
                             data.begin() + std::min(at + 8, data.size())));
    }
    // A seek within 15 bytes does nothing.
    SeekSoundConverter(converter.get(), 100);
    converter.Read(8);
    const std::uint64_t before = converter->Position;
    EXPECT_EQ(SeekSoundConverter(converter.get(), 100), 0);
    EXPECT_EQ(converter->Position, before);
}

// The whole-sound decode starts at the data start even after a short read,
// and the converter stays usable.
TEST(SoundDecodeWave, DecodeToMemoryStartsFromTheBeginning) {
    for (int tag : {1, 3}) {
        SCOPED_TRACE(tag);
        const Bytes file = tag == 1
                               ? SimpleWave(1, 1, 8000, 2, 16, Ramp(200))
                               : SimpleWave(3, 1, 8000, 4, 32, FloatBytes(std::vector<float>(50, 0.25f)));
        MemoryConverter converter(file);
        ASSERT_TRUE(converter.Opened());
        const Bytes whole = converter.DecodeAll();
        ASSERT_FALSE(whole.empty());
        SeekSoundConverter(converter.get(), 0);
        converter.Read(6);
        EXPECT_EQ(converter.DecodeAll(), whole);
    }
}

// Skip flags: with every bit but the Vorbis one set, WAVE is not tried.
TEST(SoundDecodeWave, SkipFlagsLeaveWaveOut) {
    MemoryConverter converter(SimpleWave(1, 1, 8000, 2, 16, Ramp(100)), 0x7F & ~2);
    EXPECT_FALSE(converter.Opened());
}

// Closing twice: the second close finds nothing open.
TEST(SoundDecodeWave, CloseOnlyOnce) {
    MemoryConverter converter(SimpleWave(1, 1, 8000, 2, 16, Ramp(100)));
    ASSERT_TRUE(converter.Opened());
    EXPECT_EQ(CloseSoundConverter(converter.get()), 0);
    EXPECT_EQ(CloseSoundConverter(converter.get()), -1);
    EXPECT_EQ(ReadSoundConverter(converter.get(), nullptr, 10), 0u);
    // Open it again for the destructor's close.
    DATA_STREAM stream = converter->Stream;
    EXPECT_EQ(OpenSoundConverter(converter.get(), &stream, 0, 2, 0), 0);
}

// A stream that cannot seek back to the start of the data fails the open, rather than opening with no
// samples to give: whether the data chunk gives its size or (of size 0) runs to the end of the stream.
TEST(SoundDecodeWave, AStreamThatCannotSeekToTheDataFailsTheOpen) {
    constexpr int WaveOnly = 0x7F & ~SOUND_CONVERTER_SKIP_WAVE;
    for (const std::int64_t claimed : {400, 0}) {
        SCOPED_TRACE(claimed);
        Bytes chunks;
        PutChunk(chunks, "fmt ", FormatBody(1, 2, 44100, 4, 16));
        PutChunk(chunks, "data", Ramp(400), claimed);
        const Bytes file = RiffWave(chunks);
        const std::int64_t dataStart = static_cast<std::int64_t>(file.size()) - 400;
        MemoryConverter seeking(file, WaveOnly);
        ASSERT_TRUE(seeking.Opened());
        EXPECT_EQ(seeking->DataStart, dataStart);
        EXPECT_FALSE(MemoryConverter(file, WaveOnly, 2, 0, dataStart).Opened());
    }
}

// A walk over many small chunks reads the stream a block at a time: 100,000 chunks before the format
// chunk, walked twice (for the format chunk and, with no "smpl" chunk after the data, for one before
// it), cost a few thousand reads and seeks of a stream, not one or two for each chunk.
TEST(SoundDecodeWave, AWalkOverManySmallChunksReadsTheStreamABlockAtATime) {
    const Bytes data = Ramp(400);
    Bytes chunks = FillerChunks(100000);
    PutChunk(chunks, "fmt ", FormatBody(1, 2, 44100, 4, 16));
    PutChunk(chunks, "data", data);
    MemoryConverter converter(RiffWave(chunks), 0x7F & ~SOUND_CONVERTER_SKIP_WAVE);
    ASSERT_TRUE(converter.Opened());
    EXPECT_EQ(converter->Kind, SOUND_CONVERTER_KIND_WAVE);
    EXPECT_EQ(converter->DataSize, static_cast<std::int64_t>(data.size()));
    EXPECT_LT(converter.StreamCalls(), 5000);
}

} // namespace
} // namespace VaVorTest
