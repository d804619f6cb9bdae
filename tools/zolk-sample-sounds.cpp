// zolk-sample-sounds: writes the sample game's sounds, made here from scratch (the files in
// games/sample/sound were made with it):
//
//   zolk-sample-sounds OUT_DIR
//
// OUT_DIR/town_theme.ogg  background music: a short tune synthesized here, encoded with
//                         libvorbisenc, looping after its first bar (LOOPSTART, LOOPLENGTH)
// OUT_DIR/chime.ogg       sound effect: a bell-like chime
// OUT_DIR/waltz.mid       MIDI music: a little waltz (standard MIDI file, format 0)
#include "ToolUsage.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr char UsageText[] = "usage: zolk-sample-sounds OUT_DIR\n";
constexpr int Rate = 44100;
constexpr double Pi = 3.14159265358979323846;

// A folder that cannot be created is not reported on its own: the stream then fails to open, the
// write does nothing, and the result is false.
bool WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Equal temperament around MIDI key 69 at 440 Hz: each 12 keys double the frequency, so key 81
// gives 880 Hz and key 60 about 261.6 Hz.
double KeyFrequency(int key) {
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

// ---- The tune: a soft pad of the chord under a plucked melody, two seconds per chord ----

struct Note {
    // Counted from the start of the tune, not of the bar: a Start of 4 is the first beat of the
    // second bar, 2 seconds in.
    double Start, Length; // beats
    int Key;
};

// Eight bars of four beats at 120 beats per minute (16 seconds), ending on the chord it begins
// with, so that it loops.
const int Chords[8][3] = {{48, 55, 64}, {45, 52, 60}, {41, 48, 57}, {43, 50, 59},
                          {48, 55, 64}, {45, 52, 60}, {41, 48, 57}, {43, 50, 62}};
// The order of the notes does not matter, as Tune() adds each into the buffer at its own Start.
// The last one ends on beat 32, where the buffer ends too.
const Note Melody[] = {
    {0, 1, 72},  {1, 1, 76},  {2, 2, 79},  {4, 1, 76},  {5, 1, 72},  {6, 2, 69},  {8, 1, 69},  {9, 1, 72},
    {10, 2, 77}, {12, 1, 74}, {13, 1, 71}, {14, 2, 67}, {16, 1, 72}, {17, 1, 76}, {18, 2, 79}, {20, 1, 81},
    {21, 1, 79}, {22, 2, 76}, {24, 1, 77}, {25, 1, 76}, {26, 2, 72}, {28, 2, 71}, {30, 2, 74},
};

std::vector<float> Tune() {
    constexpr double SecondsPerBeat = 0.5;
    // 32 beats x 0.5 s x 44100 = 705600 frames, or 16 seconds.
    const int frames = static_cast<int>(32 * SecondsPerBeat * Rate);
    std::vector<float> left(static_cast<std::size_t>(frames)), right(static_cast<std::size_t>(frames));
    // The pad: each chord's notes as slowly swelling sines, cross-faded between bars.
    for (int bar = 0; bar < 8; ++bar) {
        const double start = bar * 4 * SecondsPerBeat;
        for (int i = 0; i < 3; ++i) {
            const double frequency = KeyFrequency(Chords[bar][i]);
            for (int f = 0; f < static_cast<int>(2.0 * Rate); ++f) {
                const double t = static_cast<double>(f) / Rate;
                const int at = static_cast<int>(start * Rate) + f;
                if (at >= frames) break;
                // Over a bar's two seconds this goes from 0.4 up to 1.0 at t = 1 and back to 0.4,
                // so the pad does not fall silent where one chord follows another.
                const double envelope = std::sin(Pi * t / 2.0) * 0.6 + 0.4;
                const double value = 0.06 * envelope * std::sin(2 * Pi * frequency * t);
                // Spreads the chord over the stereo field: its lowest note is louder on the left,
                // its highest on the right, and the middle one is at 0.8 on both.
                left[static_cast<std::size_t>(at)] += static_cast<float>(value * (i == 0 ? 1.0 : 0.8));
                right[static_cast<std::size_t>(at)] += static_cast<float>(value * (i == 2 ? 1.0 : 0.8));
            }
        }
    }
    // The melody: a plucked tone with two harmonics and an exponential decay.
    for (const Note& note : Melody) {
        const double frequency = KeyFrequency(note.Key);
        const int begin = static_cast<int>(note.Start * SecondsPerBeat * Rate);
        // Each note rings 0.3 s past its written length, over the start of the next: one beat
        // lasts 0.8 s.
        const int length = static_cast<int>((note.Length * SecondsPerBeat + 0.3) * Rate);
        // The second condition cuts the tail of the last note, which starts at 15 s and would ring
        // until 16.3 s, beyond the buffer.
        for (int f = 0; f < length && begin + f < frames; ++f) {
            const double t = static_cast<double>(f) / Rate;
            // The level rises to full within 5 ms (t x 200 reaches 1), which avoids a click at the
            // start of the note; after one second the decay has brought it to about 5%.
            const double envelope = std::min(1.0, t * 200.0) * std::exp(-3.0 * t);
            const double value = 0.22 * envelope *
                                 (std::sin(2 * Pi * frequency * t) + 0.35 * std::sin(4 * Pi * frequency * t) +
                                  0.1 * std::sin(6 * Pi * frequency * t));
            left[static_cast<std::size_t>(begin + f)] += static_cast<float>(value * 0.9);
            right[static_cast<std::size_t>(begin + f)] += static_cast<float>(value);
        }
    }
    std::vector<float> interleaved;
    interleaved.reserve(static_cast<std::size_t>(frames) * 2);
    for (int f = 0; f < frames; ++f) {
        interleaved.push_back(left[static_cast<std::size_t>(f)]);
        interleaved.push_back(right[static_cast<std::size_t>(f)]);
    }
    return interleaved;
}

// Interleaved samples of the channels as Ogg Vorbis; a loop start of 0 writes no loop tags.
Bytes EncodeVorbis(const std::vector<float>& samples, int channels, const char* title,
                   std::size_t loopStart) {
    vorbis_info info;
    vorbis_info_init(&info);
    // The last argument is the quality on libvorbis's scale from -0.1 to 1. If the encoder refuses
    // the settings, the result is empty, which main() takes as a failure.
    if (vorbis_encode_init_vbr(&info, channels, Rate, 0.1f) != 0) return {};
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "TITLE", title);
    const std::size_t frames = samples.size() / static_cast<std::size_t>(channels);
    // Both tags count frames, not single floats: for the tune, a start of 88200 leaves a length of
    // 705600 - 88200 = 617400. The start must not exceed the frame count, as the unsigned
    // subtraction would wrap.
    if (loopStart != 0) {
        vorbis_comment_add_tag(&comment, "LOOPSTART", std::to_string(loopStart).c_str());
        vorbis_comment_add_tag(&comment, "LOOPLENGTH", std::to_string(frames - loopStart).c_str());
    }
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 20240601);
    Bytes out;
    // Moves finished pages from the Ogg stream to the output. Without flush only pages that libogg
    // considers full come out; with it, whatever is waiting does. A page points into memory owned
    // by the stream, so its bytes are copied before the next call.
    auto pages = [&](bool flush) {
        ogg_page page;
        while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
            out.insert(out.end(), page.header, page.header + page.header_len);
            out.insert(out.end(), page.body, page.body + page.body_len);
        }
    };
    ogg_packet header, commentPacket, codebooks;
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentPacket, &codebooks);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebooks);
    // Vorbis requires the audio to begin on a fresh page, so the three headers are forced out
    // before any audio packet is added.
    pages(true);
    constexpr std::size_t Chunk = 4096;
    for (std::size_t at = 0; at <= frames; at += Chunk) {
        const std::size_t count = std::min(Chunk, frames - at);
        if (count > 0) {
            // libvorbis wants one array per channel, so the samples are separated here: with two
            // channels, frame 4096 of the right one is samples[8193].
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
            for (std::size_t f = 0; f < count; ++f)
                for (int c = 0; c < channels; ++c)
                    buffer[c][f] =
                        samples[(at + f) * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
        }
        vorbis_analysis_wrote(&dsp, static_cast<int>(count));
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            // No packet is asked for here because the block goes through the bitrate manager,
            // which hands out the finished packets below.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                pages(false);
            }
        }
        if (count == 0) break;
    }
    pages(true);
    // The block depends on the dsp state and that on the info, so they are cleared in the reverse
    // order of their setup, with the info last.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

// ---- The chime ----

std::vector<float> Chime() {
    // Multiplying before dividing keeps this exact in integers: 26460 frames, or 0.6 s. By then
    // the decay is down to about 3%, so the end is barely heard.
    const int frames = Rate * 6 / 10;
    std::vector<float> samples;
    for (int f = 0; f < frames; ++f) {
        const double t = static_cast<double>(f) / Rate;
        const double value =
            std::exp(-6.0 * t) * (0.5 * std::sin(2 * Pi * 1046.5 * t) + 0.3 * std::sin(2 * Pi * 2637.0 * t) +
                                  0.15 * std::sin(2 * Pi * 4186.0 * t));
        samples.push_back(static_cast<float>(value * 0.6));
    }
    return samples;
}

// ---- The waltz ----

void PutVarLength(Bytes& out, std::uint32_t v) {
    // Seven bits per group, so 32 bits need at most five. The groups are collected lowest first
    // and written highest first, each but the last with its top bit set: 480 becomes 0x83 0x60.
    std::uint8_t groups[5];
    int count = 0;
    // The body runs once even for 0, which must still be written as a single zero byte.
    do {
        groups[count++] = static_cast<std::uint8_t>(v & 0x7F);
        v >>= 7;
    } while (v != 0);
    while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
    out.push_back(groups[0]);
}

// Tick is absolute, from the start of the track; Waltz() turns it into the distance from the
// previous event only when writing. Data2 is not written for events that take one data byte.
struct MidiEvent {
    std::uint32_t Tick;
    std::uint8_t Status, Data1, Data2;
};

Bytes Waltz() {
    constexpr std::uint32_t Quarter = 480;
    // Bass on beat one, chord on beats two and three; the melody above on channel 0.
    const int bass[8] = {48, 43, 48, 41, 48, 43, 41, 48};
    const int chord[8][2] = {{64, 67}, {62, 65}, {64, 67}, {65, 69}, {64, 67}, {62, 67}, {65, 69}, {64, 67}};
    const int tune[8][3] = {{76, 74, 72}, {71, 72, 74}, {76, 79, 76}, {77, 76, 74},
                            {76, 74, 72}, {74, 72, 71}, {72, 74, 77}, {76, 72, 72}};
    // Instrument and volume for both channels. They come first in the list so that the stable sort
    // keeps them ahead of the notes that also start at tick 0.
    std::vector<MidiEvent> events = {{0, 0xC0, 0, 0}, {0, 0xC1, 0, 0}, {0, 0xB0, 7, 110}, {0, 0xB1, 7, 80}};
    for (std::uint32_t bar = 0; bar < 8; ++bar) {
        const std::uint32_t start = bar * 3 * Quarter;
        events.push_back({start, 0x91, static_cast<std::uint8_t>(bass[bar]), 90});
        // Each note ends a little before the next beat, here at tick 460 of 480, so that a key
        // struck again is released first. The chords leave 40 ticks and the melody 10.
        events.push_back({start + Quarter - 20, 0x81, static_cast<std::uint8_t>(bass[bar]), 0});
        for (std::uint32_t beat = 1; beat < 3; ++beat)
            for (int note : chord[bar]) {
                events.push_back({start + beat * Quarter, 0x91, static_cast<std::uint8_t>(note), 70});
                events.push_back(
                    {start + (beat + 1) * Quarter - 40, 0x81, static_cast<std::uint8_t>(note), 0});
            }
        for (std::uint32_t beat = 0; beat < 3; ++beat) {
            events.push_back({start + beat * Quarter, 0x90, static_cast<std::uint8_t>(tune[bar][beat]), 100});
            events.push_back(
                {start + (beat + 1) * Quarter - 10, 0x80, static_cast<std::uint8_t>(tune[bar][beat]), 0});
        }
    }
    // The events were added voice by voice, but the track needs them in time order: the unsigned
    // distances below would wrap if a tick were smaller than the one before.
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.Tick < b.Tick; });
    Bytes track;
    // Tempo: 150 beats per minute.
    track.insert(track.end(), {0x00, 0xFF, 0x51, 0x03, 0x06, 0x1A, 0x80});
    std::uint32_t last = 0;
    for (const MidiEvent& event : events) {
        PutVarLength(track, event.Tick - last);
        last = event.Tick;
        track.push_back(event.Status);
        track.push_back(event.Data1);
        // Program change (0xC0) and channel pressure (0xD0) carry one data byte, and the mask
        // matches both. A second byte there would shift the reading of all that follows.
        if ((event.Status & 0xE0) != 0xC0) track.push_back(event.Data2);
    }
    // The track ends on the full eighth bar, tick 11520, and not at the last release at 11510, so
    // the final distance is 10.
    PutVarLength(track, 8 * 3 * Quarter - last);
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    Bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, Quarter >> 8, Quarter & 0xFF,
                 'M', 'T', 'r', 'k'};
    const auto size = static_cast<std::uint32_t>(track.size());
    // The chunk length, high byte first. It is known only now that the track, with its end marker,
    // is complete.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(size >> shift));
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

} // namespace

// Both Ogg files are encoded before anything is written, so a failed encoding leaves the folder
// untouched. The writes stop at the first failure, and files written before it stay.
int main(int argc, char** argv) {
    if (ToolUsage::AsksForHelp(argc, argv)) return ToolUsage::Answer("zolk-sample-sounds", UsageText);
    if (argc != 2) return ToolUsage::Refuse(UsageText);
    const std::filesystem::path out = argv[1];
    // After its first bar (two seconds) the tune loops from the second bar to its end.
    const Bytes music = EncodeVorbis(Tune(), 2, "Zolk sample town", 2 * Rate);
    const Bytes chime = EncodeVorbis(Chime(), 1, "Zolk chime", 0);
    if (music.empty() || chime.empty() || !WriteFile(out / "town_theme.ogg", music) ||
        !WriteFile(out / "chime.ogg", chime) || !WriteFile(out / "waltz.mid", Waltz())) {
        std::fprintf(stderr, "zolk-sample-sounds: cannot write the sounds into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
