#!/usr/bin/env bash
# Writes the seed corpus of the sound converter's fuzz targets into OUT_DIR: one short file of
# every codec and container the converter decodes (WAVE PCM 8/16/24/32-bit and float, each
# with the plain header and the extensible one, and RF64; MS and IMA ADPCM, A-law, mu-law and
# MP3 inside WAVE; MP3 with and without an ID3 tag; Ogg Vorbis with loop comments; Opus; FLAC
# and AAC for the platform decoders; MP3s joined from parts of different channel counts or rates
# for the platform decoders; MP3 inside WAVE with tags, lying sizes and frames of changing format;
# PCM WAVE of a data size of 0; chained Ogg; WAVE samples that fill less than their containers; RF64
# files whose "ds64" chunk holds more than its fields; mu-law behind a "bext" chunk of odd size). Made
# from a tenth of a second of a tone at 8 kHz (16 kHz for one part of a join),
# by ffmpeg and, for the plain headers that ffmpeg writes only up to 16 bits and the WAVE files
# of cut MP3 frames, by Python.
set -euo pipefail

out=${1:?usage: make-sound-seeds.sh OUT_DIR}
mkdir -p "$out"

tone() {
    local name=$1 rate=$2 channels=$3
    shift 3
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
        -i "sine=frequency=440:sample_rate=$rate:duration=0.1" -ac "$channels" -map_metadata -1 \
        -fflags +bitexact -flags:a +bitexact "$@" "$out/$name"
}

tone pcm-u8.wav 8000 1 -c:a pcm_u8
tone pcm-s16.wav 8000 2 -c:a pcm_s16le
tone extensible-s24.wav 8000 1 -c:a pcm_s24le
tone extensible-s32.wav 8000 1 -c:a pcm_s32le
tone extensible-float.wav 8000 1 -c:a pcm_f32le
tone extensible.wav 8000 3 -c:a pcm_s16le
tone rf64.wav 8000 1 -c:a pcm_s16le -rf64 always
tone adpcm-ms.wav 8000 1 -c:a adpcm_ms
tone adpcm-ima.wav 8000 1 -c:a adpcm_ima_wav
tone alaw.wav 8000 1 -c:a pcm_alaw
tone mulaw.wav 8000 1 -c:a pcm_mulaw
tone mp3-in-wave.wav 8000 1 -c:a libmp3lame -b:a 8k -f wav
tone plain.mp3 8000 1 -c:a libmp3lame -b:a 8k -write_xing 0 -id3v2_version 0
tone tagged.mp3 8000 1 -c:a libmp3lame -b:a 8k -metadata title=seed
tone loop.ogg 8000 1 -c:a libvorbis -q:a 0 -metadata LOOPSTART=200 -metadata LOOPLENGTH=400
tone voice.opus 8000 1 -c:a libopus -b:a 6k
tone lossless.flac 8000 1 -c:a flac
tone coded.aac 8000 1 -c:a aac -b:a 8k -f adts

# MP3s of two parts joined, the second of another channel count or rate (as tools that cut and join
# streams make them), raw and inside Matroska; each twice, with a last byte that chooses the
# platform target's decoder (bit 2: DirectShow without it, Media Foundation with it).
parts=$(mktemp -d)
trap 'rm -rf "$parts"' EXIT
part() {
    local name=$1 rate=$2 channels=$3
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
        -i "sine=frequency=440:sample_rate=$rate:duration=0.1" -ac "$channels" -map_metadata -1 \
        -fflags +bitexact -flags:a +bitexact -c:a libmp3lame -b:a 16k -write_xing 0 -id3v2_version 0 \
        "$parts/$name"
}
part stereo-16k.mp3 16000 2
part stereo-8k.mp3 8000 2
part mono-8k.mp3 8000 1
cat "$parts/stereo-8k.mp3" "$parts/mono-8k.mp3" >"$parts/joined-channels.mp3"
cat "$parts/stereo-16k.mp3" "$parts/stereo-8k.mp3" >"$parts/joined-rates.mp3"
ffmpeg -nostdin -hide_banner -loglevel error -y -i "$parts/joined-channels.mp3" -map_metadata -1 \
    -fflags +bitexact -c:a copy "$parts/joined-channels.mka"
for joined in joined-channels.mp3 joined-rates.mp3 joined-channels.mka; do
    { cat "$parts/$joined"; printf '\000'; } >"$out/directshow-$joined"
    { cat "$parts/$joined"; printf '\004'; } >"$out/mediafoundation-$joined"
done

# For the ACM decoders, which convert frames of another rate to the output's: an MP3 that starts at
# a lower rate, and the joined rates inside a WAVE file whose header gives the first frame's format.
cat "$parts/stereo-8k.mp3" "$parts/stereo-16k.mp3" >"$out/lower-rate-first.mp3"
python3 - "$parts/joined-rates.mp3" "$out/mp3-in-wave-joined-rates.wav" <<'PYTHON'
import struct, sys
frames = open(sys.argv[1], "rb").read()
fmt = struct.pack("<HHIIHHHHIHHH", 0x55, 2, 16000, 2000, 1, 0, 12, 1, 2, 72, 1, 1393)
body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(frames)) + frames
if len(frames) & 1:
    body += b"\0"
with open(sys.argv[2], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
PYTHON

# MP3 inside WAVE as tools and interrupted writers leave it: an ID3v2 tag at the start of the data, a
# tag that claims 256 MiB, a data size of 0, frames that switch between 16 kHz stereo and 8 kHz
# mono at every frame, and frames of free format (the 16 kHz frames of 16 kbit/s, 72 bytes and never
# padded, with bit rate index 0).
python3 - "$parts/stereo-16k.mp3" "$parts/mono-8k.mp3" "$out" <<'PYTHON'
import struct, sys
def frames(path):
    data, out, at = open(path, "rb").read(), [], 0
    kbps = [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160]
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] & 0xE0 == 0xE0:
        version, rate_index = (data[at + 1] >> 3) & 3, (data[at + 2] >> 2) & 3
        rate = [22050, 24000, 16000][rate_index] // (2 if version == 0 else 1)
        length = 72000 * kbps[data[at + 2] >> 4] // rate + ((data[at + 2] >> 1) & 1)
        out.append(data[at:at + length])
        at += length
    return out
def wave(name, data, size=None):
    fmt = struct.pack("<HHIIHHHHIHHH", 0x55, 2, 16000, 2000, 1, 0, 12, 1, 2, 72, 1, 1393)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data"
    body += struct.pack("<I", len(data) if size is None else size) + data + b"\0" * (len(data) & 1)
    with open(f"{sys.argv[3]}/{name}", "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
def tag(size, body):
    return b"ID3\3\0\0" + bytes((size >> shift) & 0x7F for shift in (21, 14, 7, 0)) + body
stereo, mono = frames(sys.argv[1]), frames(sys.argv[2])
joined = b"".join(stereo)
wave("mp3-in-wave-tag-first.wav", tag(500, b"\0" * 500) + joined)
wave("mp3-in-wave-huge-tag.wav", tag(0x0FFFFFFF, b"\0" * 100) + joined)
wave("mp3-in-wave-size-0.wav", joined, 0)
wave("mp3-in-wave-switching.wav", b"".join(a + b for a, b in zip(stereo, mono)))
wave("mp3-in-wave-free-format.wav", b"".join(f[:2] + bytes([f[2] & 0x0F]) + f[3:] for f in stereo))
PYTHON

# Plain headers (format tag 1 or 3, no extension) of 24-bit, 32-bit and float samples, and 16-bit
# samples under a data size of 0, with and without a LIST chunk after them.
python3 - "$out" <<'PYTHON'
import math, struct, sys
out = sys.argv[1]
rate, count = 8000, 800
tone = [math.sin(2 * math.pi * 440 * k / rate) * 0.5 for k in range(count)]
def write(name, tag, bits, samples, size=None, after=b""):
    data = b"".join(samples)
    block = bits // 8
    fmt = struct.pack("<HHIIHH", tag, 1, rate, rate * block, block, bits)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data"
    body += struct.pack("<I", len(data) if size is None else size) + data + after
    with open(f"{out}/{name}", "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
write("pcm-s24.wav", 1, 24, [struct.pack("<i", int(v * 0x7FFFFF))[:3] for v in tone])
write("pcm-s32.wav", 1, 32, [struct.pack("<i", int(v * 0x7FFFFFFF)) for v in tone])
write("float.wav", 3, 32, [struct.pack("<f", v) for v in tone])
s16 = [struct.pack("<h", int(v * 0x7FFF)) for v in tone]
write("pcm-size-0.wav", 1, 16, s16, 0)
write("pcm-size-0-list.wav", 1, 16, [], 0, b"LIST" + struct.pack("<I", 26) + b"INFOISFT" + struct.pack("<I", 14) + b"zolk seeds\0\0\0\0")
PYTHON

# Chained Ogg (links one after another, as joining tools and streams make them, each with its own
# serial number): Vorbis of links alike, Vorbis whose second link has another channel count and
# rate, Vorbis whose first link holds headers only, Opus whose second link has another channel
# count.
links=$(mktemp -d)
trap 'rm -rf "$parts" "$links"' EXIT
link() {
    local name=$1 rate=$2 channels=$3 codec=$4 serial=$5
    ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi \
        -i "sine=frequency=440:sample_rate=$rate:duration=0.1" -ac "$channels" -map_metadata -1 \
        -fflags +bitexact -flags:a +bitexact -c:a "$codec" -serial_offset "$serial" "$links/$name"
}
link mono-8k.ogg 8000 1 libvorbis 1
link mono-8k-again.ogg 8000 1 libvorbis 2
link stereo-16k.ogg 16000 2 libvorbis 3
link mono.opus 8000 1 libopus 4
link stereo.opus 8000 2 libopus 5
ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "anullsrc=r=22050:cl=mono" -frames:a 0 \
    -map_metadata -1 -fflags +bitexact -flags:a +bitexact -c:a libvorbis -serial_offset 6 "$links/empty.ogg"
cat "$links/mono-8k.ogg" "$links/mono-8k-again.ogg" >"$out/chained-alike.ogg"
cat "$links/empty.ogg" "$links/stereo-16k.ogg" "$links/mono-8k.ogg" >"$out/chained-empty-first.ogg"
cat "$links/stereo-16k.ogg" "$links/mono-8k.ogg" >"$out/chained-changing.ogg"
cat "$links/mono.opus" "$links/stereo.opus" >"$out/chained-changing.opus"

# Samples that fill less than their containers: extensible headers (24 valid bits in 32, 20 in 24,
# 12 in 16, 8 in 16, floats of 24 valid bits in 32; one in RF64, one after an odd-sized chunk, one of
# valid bits beyond its container; format chunks after 65 other chunks, in BW64, after the data),
# each with a last byte that gives it to the platform target's Media Foundation decoder, and plain
# ones (24 bits in 32, 12 in 16, 8 in 16 after 1,000 chunks) for the WAVE decoder, and one in BW64
# after 64 chunks, which only the platform decoders take, with that last byte; so do Wave64 files (24
# valid bits in 32 after 65 chunks, plain 8 bits in 16), a RIFX file of 24 bits in 32 and an RF64 file
# whose odd-sized "ds64" chunk leads to two chains of chunks.
python3 - "$out" <<'PYTHON'
import math, struct, sys
out = sys.argv[1]
rate, count = 8000, 400
SUBFORMAT_TAIL = bytes([0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71])
def samples(channels, container, bits, floats):
    data = bytearray()
    for k in range(count):
        for c in range(channels):
            v = 0.5 * math.sin(2 * math.pi * (440 + 110 * c) * k / rate)
            if floats:
                data += struct.pack("<f", v)
            else:
                word = (round(v * ((1 << (bits - 1)) - 1)) << (container - bits)) & ((1 << container) - 1)
                data += word.to_bytes(container // 8, "little")
    return bytes(data)
def write(name, fmt, data, form=b"RIFF", before=b"", last=b"", data_first=False, ds64_tail=b"\0\0\0\0"):
    format_chunk = b"fmt " + struct.pack("<I", len(fmt)) + fmt
    data_chunk = b"data" + struct.pack("<I", len(data)) + data
    chunks = before + (data_chunk + format_chunk if data_first else format_chunk + data_chunk)
    if form != b"RIFF":
        # The RIFF size, the data size, the sample count, then the table (its length 0 by default).
        ds64 = struct.pack("<QQQ", 0, len(data), count) + ds64_tail
        chunks = b"ds64" + struct.pack("<I", len(ds64)) + ds64 + bytes(len(ds64) % 2) + chunks
    chunks += last
    with open(f"{out}/{name}", "wb") as f:
        f.write(form + struct.pack("<I", 0xFFFFFFFF if form != b"RIFF" else 4 + len(chunks)) + b"WAVE" + chunks)
def fillers(n):
    # n chunks of 3, 0, 1, 2, 3, ... bytes, the odd ones with their pad byte.
    return b"".join(b"JUNK" + struct.pack("<I", (i + 3) % 4) + bytes((i + 3) % 4 + (i + 3) % 2) for i in range(n))
def extensible(name, channels, mask, container, valid, floats=False, **options):
    block = channels * container // 8
    fmt = struct.pack("<HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, container, 22, valid, mask)
    fmt += struct.pack("<I", 3 if floats else 1) + SUBFORMAT_TAIL
    write(name, fmt, samples(channels, container, min(valid, container), floats), last=b"\4", **options)
def plain(name, channels, container, bits, **options):
    block = channels * container // 8
    fmt = struct.pack("<HHIIHHH", 1, channels, rate, rate * block, block, bits, 0)
    write(name, fmt, samples(channels, container, bits, False), **options)
extensible("containers-24-in-32.wav", 6, 0x3F, 32, 24)
extensible("containers-20-in-24.wav", 6, 0x60F, 24, 20)
extensible("containers-12-in-16.wav", 4, 0x33, 16, 12)
extensible("containers-8-in-16.wav", 3, 0x103, 16, 8)
extensible("containers-float-24-in-32.wav", 6, 0x3F, 32, 24, floats=True)
extensible("containers-rf64-24-in-32.wav", 2, 0x3, 32, 24, form=b"RF64")
extensible("containers-after-odd-chunk.wav", 2, 0x3, 32, 24, before=b"JUNK" + struct.pack("<I", 3) + b"abc\0")
extensible("containers-valid-beyond.wav", 2, 0x3, 16, 24)
plain("containers-plain-24-in-32.wav", 2, 32, 24)
plain("containers-plain-12-in-16.wav", 1, 16, 12)
extensible("containers-after-65-chunks.wav", 2, 0x3, 32, 24, before=fillers(65))
extensible("containers-bw64-16-in-32-after-65.wav", 2, 0x3, 32, 16, form=b"BW64", before=fillers(65))
extensible("containers-format-after-data.wav", 2, 0x3, 32, 24, data_first=True)
plain("containers-plain-8-in-16-after-1000.wav", 1, 16, 8, before=fillers(1000))
plain("containers-plain-bw64-24-in-32.wav", 2, 32, 24, form=b"BW64", before=fillers(64), last=b"\4")
# RF64 files behind "ds64" chunks longer than their fields: one of 52 bytes whose last 24 read as a
# format chunk of mono 8,000 Hz, one of 40 bytes with a table of one entry.
plain("ds64-holding-a-format.wav", 2, 16, 16, form=b"RF64",
      ds64_tail=struct.pack("<I", 0) + b"fmt " + struct.pack("<IHHIIHH", 16, 1, 1, 8000, 16000, 2, 16))
plain("ds64-table-of-one-entry.wav", 2, 16, 16, form=b"RF64",
      ds64_tail=struct.pack("<I", 1) + b"LIST" + struct.pack("<Q", 5 << 30))
# mu-law behind a "bext" chunk of odd size and its pad byte, which only the ACM decoder takes.
write("mulaw-behind-odd-bext.wav", struct.pack("<HHIIHHH", 7, 1, rate, rate, 1, 8, 0), bytes(range(256)) * 3,
      before=b"bext" + struct.pack("<I", 603) + bytes(604))
W64_TAIL = bytes([0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A])
W64_RIFF = b"riff" + bytes([0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00])
def w64_chunk(name, body):
    return name + W64_TAIL + struct.pack("<Q", 24 + len(body)) + body + bytes(-len(body) % 8)
def wave64(name, fmt, data, fillers):
    chunks = b"".join(w64_chunk(b"junk", bytes(i % 4 + 1)) for i in range(fillers))
    chunks += w64_chunk(b"fmt ", fmt) + w64_chunk(b"data", data)
    with open(f"{out}/{name}", "wb") as f:
        f.write(W64_RIFF + struct.pack("<Q", 40 + len(chunks)) + b"wave" + W64_TAIL + chunks + b"\4")
block = 2 * 4
fmt = struct.pack("<HHIIHHHHI", 0xFFFE, 2, rate, rate * block, block, 32, 22, 24, 0x3)
wave64("containers-wave64-24-in-32-after-65.w64", fmt + struct.pack("<I", 1) + SUBFORMAT_TAIL,
       samples(2, 32, 24, False), 65)
wave64("containers-wave64-plain-8-in-16.w64", struct.pack("<HHIIHHH", 1, 1, rate, rate * 2, 2, 8, 0),
       samples(1, 16, 8, False), 0)
data = samples(2, 32, 24, False)
big = bytearray()
for k in range(0, len(data), 4):
    big += data[k:k + 4][::-1]
chunks = b"fmt " + struct.pack(">IHHIIHH", 16, 1, 2, rate, rate * block, block, 24)
chunks += b"data" + struct.pack(">I", len(big)) + big
with open(f"{out}/containers-rifx-24-in-32.wav", "wb") as f:
    f.write(b"RIFX" + struct.pack(">I", 4 + len(chunks) + 1) + b"WAVE" + chunks + b"\4")
# An RF64 file of two chains after a "ds64" chunk of 29 bytes: padded, it leads to a format chunk of 32
# bits in 32; unpadded, as FFmpeg walks it, through a chunk "xJUN" of 0x14B bytes to one of 24 bits in 32.
chain = bytearray(b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE")
chain += b"ds64" + struct.pack("<IQQQI", 29, 0, len(data), count, 0) + b"\0"
chain += b"xJUNK" + struct.pack("<I", 1) + b"\0\0"
chain += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * block, block, 32)
chain += bytes(49 + 8 + 0x14B - len(chain))
chain += b"fmt " + struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * block, block, 24)
chain += b"data" + struct.pack("<I", 0xFFFFFFFF) + data + b"\4"
with open(f"{out}/containers-rf64-two-chains.wav", "wb") as f:
    f.write(chain)
PYTHON
