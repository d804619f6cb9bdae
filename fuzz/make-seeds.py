#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets other than the sound ones: one folder per target in
OUT_DIR (OUT_DIR/<target>), each with a few small valid inputs in the target's own layout (its
leading option bytes included). Made from the built sample game, the test font, ffmpeg's encoders
(images and movies), the archive tool, and the targets that write their own seeds (the archive
codecs and the archive-folder layer, with ZOLK_FUZZ_WRITE_SEEDS).

usage: make-seeds.py OUT_DIR SOURCE_DIR SAMPLE_DIR FUZZ_BIN_DIR ARCHIVE_TOOL
"""
import io
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

out, source, sample, fuzz_bin, archive_tool = sys.argv[1:6]
basic = os.path.join(sample, "Data", "BasicData")


def seed(target, name, data):
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def ffmpeg(*args):
    subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", *args], check=True)


def picture(path, *codec, size="8x6", frames=1, rate=1):
    ffmpeg("-f", "lavfi", "-i", f"testsrc=size={size}:rate={rate}", "-frames:v", str(frames),
           "-map_metadata", "-1", "-fflags", "+bitexact", "-flags", "+bitexact", *codec, path)
    return read(path)


def self_written(target):
    """Runs a target that writes its own seeds into its seed folder."""
    folder = os.path.join(out, target)
    os.makedirs(folder, exist_ok=True)
    with tempfile.TemporaryDirectory() as empty:
        env = dict(os.environ, ZOLK_FUZZ_WRITE_SEEDS=folder)
        subprocess.run([os.path.join(fuzz_bin, target), "-runs=0", empty], env=env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


shutil.rmtree(out, ignore_errors=True)
os.makedirs(out)
work = tempfile.mkdtemp()
try:
    # ---- Game data: the sample game's files (the data targets clear the seed bytes themselves).
    seed("game_dat_fuzz", "Game.dat", read(os.path.join(basic, "Game.dat")))
    seed("common_event_fuzz", "CommonEvent.dat", read(os.path.join(basic, "CommonEvent.dat")))
    seed("map_file_fuzz", "Map000.mps", read(os.path.join(sample, "Data", "MapData", "Map000.mps")))
    seed("tileset_fuzz", "TileSetData.dat", read(os.path.join(basic, "TileSetData.dat")))
    # A database pair: the first byte splits the input at 1 + (size - 1) * byte / 255.
    for kind, name in enumerate(("DataBase", "CDataBase", "SysDataBase")):
        dat = read(os.path.join(basic, name + ".dat"))
        project = read(os.path.join(basic, name + ".project"))
        for pad in range(0, 4096):
            total = len(dat) + len(project) + pad
            split = next((b for b in range(256) if (total * b) // 255 == len(dat) and b % 3 == kind), None)
            if split is not None:
                seed("database_fuzz", name, bytes([split]) + dat + project + b"\0" * pad)
                break
    seed("save_file_fuzz", "SaveData.sav",
         read(os.path.join(source, "tests", "engine", "world", "fixtures", "sample_previous.sav")))

    # ---- Start-up files.
    seed("game_ini_fuzz", "Game.ini",
         b"[Environment]\r\nStart=0\r\nSoftModeFlag=0\r\nWindowModeFlag=1\r\nSEandBGM=3\r\nFrameSkip=0\r\n"
         b"Display_Number=0\r\nProxy=127.0.0.1\r\nProxyPort=8080\r\n")
    key_file = b"ZOLKKEY\n# seed\nkey=SeedKey-1000\nextension=.zolk\n"
    seed("archive_key_file_fuzz", "Game.zolk", b"\x00" + key_file)
    seed("archive_key_file_fuzz", "Data2.pak", b"\x12" + b"\xef\xbb\xbfZOLKKEY\r\nkey=Other\r\nextension=pak\r\n")
    seed("csv_import_fuzz", "rows.csv", b"\x24" + b"name,a,b,c\n1,first,10,x\n2,second,20,y\n3,\"quoted, text\",30,z\n")
    seed("csv_import_fuzz", "many.csv", b"\x41" + b"h\n" + b",".join(str(i).encode() for i in range(40)) + b"\n")

    # ---- Archives: made by the archive tool from a small folder, and by the targets themselves.
    members = os.path.join(work, "members")
    os.makedirs(os.path.join(members, "BasicData"))
    os.makedirs(os.path.join(members, "Picture"))
    with open(os.path.join(members, "BasicData", "Game.dat"), "wb") as f:
        f.write(read(os.path.join(basic, "Game.dat")))
    with open(os.path.join(members, "Picture", "note.txt"), "wb") as f:
        f.write(b"a note a note a note a note\n" * 4)
    archives = {}
    for kind, codec, extra in (("10", "both", []), ("12", "none", []), ("1000", "lz", ["--key", "SeedKey-1000"])):
        path = os.path.join(work, f"kind{kind}.zolk")
        subprocess.run([archive_tool, "pack", members, path, "--kind", kind, "--codec", codec, *extra], check=True,
                       stdout=subprocess.DEVNULL)
        archives[kind] = read(path)
    seed("archive_reader_fuzz", "kind10.zolk", archives["10"])
    seed("archive_reader_fuzz", "kind12.zolk", archives["12"])
    # The probe: a layout byte, then the key file's text and the archives, split at "|ZOLK|".
    seed("archive_probe_fuzz", "whole", b"\x01" + b"|ZOLK|" + archives["10"])
    seed("archive_probe_fuzz", "loose-key", b"\x02" + key_file + b"|ZOLK|" + archives["1000"] + b"|ZOLK|" + archives["1000"])
    for target in ("archive_folder_fuzz", "archive_lz_fuzz", "archive_huffman_fuzz"):
        self_written(target)

    # ---- Zip files: the archive itself (first byte even) and described entries (first byte odd:
    # flags, name length, name, 16-bit data length, data).
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as z:
        z.writestr("readme.txt", "downloaded text\n", compress_type=zipfile.ZIP_STORED)
        z.writestr("folder/data.bin", bytes(range(64)) * 4, compress_type=zipfile.ZIP_DEFLATED)
        z.writestr(zipfile.ZipInfo("folder/empty/"), b"")
    seed("zip_extract_fuzz", "plain.zip", b"\x00" + buffer.getvalue())
    entries = b""
    for flags, name, data in ((0, b"a.txt", b"text"), (1 | 2, "日本.txt".encode(), b"deflated " * 8)):
        entries += bytes([flags, len(name)]) + name + struct.pack("<H", len(data)) + data
    seed("zip_extract_fuzz", "entries", b"\x01" + entries)
    # A journal of an extraction (its parts' size byte first): planned, with its folders and a stage
    # folder told apart, and committed, its staged files told.
    head = b"ZOLK ZIP JOURNAL 1\t0123456789abcdef\t1700000000123456789\t"
    seed("zip_journal_fuzz", "planned",
         b"\x0f" + head + b"P\nF\tdest/new\nE\tdest/new/a.txt\nE\tdest/link.txt\nT\tdest/Kept\n")
    seed("zip_journal_fuzz", "committed",
         b"\xff" + head + "C\nE\tdest/a.txt\nE\tデータ/100%25.png\nS\t0\t12\t5\t1700000000123456789\t0badcafe\t"
         "dest/a.txt\nS\t1\t13\t0\t17\t00000000\tData/100%25.png\n".encode())

    # ---- The download: an options byte, then the URL, the POST body, the first answer and the
    # later answers, split at zero bytes.
    answer = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"
    redirect = b"HTTP/1.1 302 Found\r\nLocation: http://example.invalid/next.txt\r\nContent-Length: 0\r\n\r\n"
    seed("download_fuzz", "get", b"\x02" + b"http://example.invalid/file.txt\0\0" + answer + b"\0" + answer)
    seed("download_fuzz", "post-redirect",
         b"\x01" + b"http://example.invalid/form?x=1\0<<CONTENT>>text/plain<<CONTENT_END>>a=b\0" + redirect + b"\0" + answer)

    # ---- Text: control codes, the icon list, loop files.
    seed("text_codes_fuzz", "codes", b"\x00" + b"@1 \\v[1] \\s[2] \\c[2]red\\c[0] \\f[20]big \\i[1] \\r[kanji,kana] "
         b"\\cdb[0:0:0] \\udb[0:0:1] \\sdb[0:0:0] \\self[0] \\sys[0] \\pic[1] \\font[1] \\m[1] \\space[2]\n2nd line")
    seed("text_codes_fuzz", "wrapped", b"\x0e" + "\\cself[5]\\img[pic.png]\\ax[3]\\ay[4]日本語\\bx[2]".encode())
    seed("icon_list_fuzz", "list", b"\x00" + b"icon0001.png\r\nicon0002.png\r\nicon0010.png\r\nicon1000.png\r\nnone.png\r\n")
    seed("icon_list_fuzz", "list-test-play", b"\x01" + b"icon9999.png\nicon0001.png\n")
    path = "BGM/Music.ogg".encode("utf-16-le")
    seed("loop_file_fuzz", "ascii", bytes([len(path) // 2]) + path + b"LOOPSTART=1000\r\nLOOPLENGTH=5000\r\n")
    seed("loop_file_fuzz", "utf16", bytes([0x80 | len(path) // 2]) + path + b"\xff\xfe" +
         "LOOPSTART=20\r\nLOOPEND=400\r\n".encode("utf-16-le"))

    # ---- Fonts: the tests' own font (the first byte chooses height and weight).
    font = read(os.path.join(source, "tests", "fixtures", "fonts", "ZolkTestSans.ttf"))
    seed("private_font_fuzz", "ZolkTestSans", b"\x10" + font)
    seed("private_font_fuzz", "ZolkTestSans-bold", b"\xd0" + font)

    # ---- MIDI and movies.
    waltz = read(os.path.join(source, "games", "sample", "sound", "waltz.mid"))
    seed("midi_file_fuzz", "waltz.mid", waltz)
    # The sequencer's target starts also from songs that once kept it from returning: a header
    # declaring more tracks than the file holds, and a song of no length.
    note = bytes([0, 0x90, 69, 100, 0x83, 0x60, 0x80, 69, 0, 0, 0xFF, 0x2F, 0])
    track = b"MTrk" + struct.pack(">I", len(note)) + note
    seed("midi_play_fuzz", "waltz.mid", waltz)
    seed("midi_play_fuzz", "short-of-tracks.mid", b"MThd" + struct.pack(">IHHH", 6, 1, 2, 480) + track)
    seed("midi_play_fuzz", "65535-tracks.mid", b"MThd" + struct.pack(">IHHH", 6, 1, 0xFFFF, 480) + track)
    seed("midi_play_fuzz", "empty-track.mid",
         b"MThd" + struct.pack(">IHHH", 6, 0, 1, 480) + b"MTrk" + struct.pack(">I", 4) + bytes([0, 0xFF, 0x2F, 0]))
    seed("theora_fuzz", "tiny.ogv", picture(os.path.join(work, "tiny.ogv"), "-c:v", "libtheora", "-g", "2",
                                            size="16x16", frames=4, rate=10))
    for byte, name, codec in ((0, "mpeg4.mp4", ["-c:v", "mpeg4"]), (1, "mpeg1.mpg", ["-c:v", "mpeg1video"]),
                              (0, "x264.mp4", ["-c:v", "libx264", "-preset", "ultrafast"])):
        movie = picture(os.path.join(work, name), *codec, "-pix_fmt", "yuv420p", size="16x16", frames=3, rate=25)
        seed("platform_movie_fuzz", name, bytes([byte]) + movie)

    # ---- Images: each decoder's own format in its common forms.
    images = {
        "image_bmp_fuzz": [("24.bmp", ["-pix_fmt", "bgr24"]), ("32.bmp", ["-pix_fmt", "bgra"]),
                           ("pal8.bmp", ["-pix_fmt", "pal8"]), ("565.bmp", ["-pix_fmt", "rgb565le"]),
                           ("mono.bmp", ["-pix_fmt", "monob"])],
        "image_tga_fuzz": [("24.tga", ["-pix_fmt", "bgr24"]), ("32-rle.tga", ["-pix_fmt", "bgra", "-rle", "1"]),
                           ("pal8.tga", ["-pix_fmt", "pal8", "-rle", "0"]), ("gray.tga", ["-pix_fmt", "gray"])],
        "image_tiff_fuzz": [("rgb.tif", ["-pix_fmt", "rgb24", "-compression_algo", "raw"]),
                            ("rgba-lzw.tif", ["-pix_fmt", "rgba", "-compression_algo", "lzw"]),
                            ("gray-deflate.tif", ["-pix_fmt", "gray", "-compression_algo", "deflate"]),
                            ("pal8-packbits.tif", ["-pix_fmt", "pal8", "-compression_algo", "packbits"])],
        "image_jpeg_fuzz": [("420.jpg", ["-pix_fmt", "yuvj420p"]), ("444.jpg", ["-pix_fmt", "yuvj444p"]),
                            ("422.jpg", ["-pix_fmt", "yuvj422p"])],
        "image_png_fuzz": [("rgb.png", ["-pix_fmt", "rgb24"]), ("rgba.png", ["-pix_fmt", "rgba"]),
                           ("pal8.png", ["-pix_fmt", "pal8"]), ("gray16.png", ["-pix_fmt", "gray16be"]),
                           ("rgba64.png", ["-pix_fmt", "rgba64be"])],
    }
    images["image_libpng_fuzz"] = images["image_png_fuzz"]
    made = {}
    for target, forms in images.items():
        for name, options in forms:
            if name not in made:
                try:
                    made[name] = picture(os.path.join(work, name), *options)
                except subprocess.CalledProcessError:
                    continue  # a form this ffmpeg does not write
            seed(target, name, made[name])

    # DDS: 4 x 4 pictures, uncompressed 32-bit with alpha, DXT1 and DXT5 (one block each).
    def dds(flags, fourcc, bits, masks, data, pitch):
        pixel_format = struct.pack("<II4sI4I", 32, flags, fourcc, bits, *masks)
        header = struct.pack("<7I44x", 124, 0x1 | 0x2 | 0x4 | 0x1000 | (0x8 if pitch else 0x80000), 4, 4,
                             pitch or len(data), 0, 0)
        caps = struct.pack("<5I", 0x1000, 0, 0, 0, 0)
        return b"DDS " + header + pixel_format + caps + data
    pixels = bytes((x * 40, y * 60, 200, 255 - x * y * 10)[c] for y in range(4) for x in range(4) for c in range(4))
    seed("image_dds_fuzz", "argb.dds", dds(0x41, b"\0\0\0\0", 32, (0xFF0000, 0xFF00, 0xFF, 0xFF000000), pixels, 16))
    seed("image_dds_fuzz", "dxt1.dds", dds(0x4, b"DXT1", 0, (0, 0, 0, 0), b"\x1f\xf8\xe0\x07\x1b\x6c\xc6\xe4", 0))
    seed("image_dds_fuzz", "dxt5.dds", dds(0x4, b"DXT5", 0, (0, 0, 0, 0),
                                           b"\xff\x00\x24\x92\x49\x24\x92\x49" + b"\x1f\xf8\xe0\x07\x1b\x6c\xc6\xe4", 0))

    # The raw "BGRA" file (8- and 16-bit channels) and "DBIM" (plain channels, bit masks, a palette).
    seed("image_bgra_fuzz", "8.bgra", b"BGRA" + struct.pack("<III", 0x08080808, 2, 2) + bytes(range(16)))
    seed("image_bgra_fuzz", "16.bgra", b"BGRA" + struct.pack("<III", 0x10101010, 2, 1) + bytes(range(16)))

    def dbim(width, height, pitch, head, extra, data):
        fields = struct.pack("<5i", width, height, pitch, 0, 0)
        offset = 4 + len(fields) + 4 + 8 + len(head) + len(extra)
        return b"DBIM" + fields + struct.pack("<IQ", offset, len(data)) + head + extra + data
    seed("image_dbim_fuzz", "plain.dbim", dbim(2, 2, 8, bytes([0, 4, 8, 0, 4]), b"", bytes(range(16))))
    masks = bytes([32, 0, 0, 8, 8, 8, 8, 16, 8, 0, 24]) + struct.pack("<5I", 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0)
    seed("image_dbim_fuzz", "masks.dbim", dbim(2, 2, 8, bytes([0, 0, 0, 0, 4]), masks, bytes(range(16))))
    palette = bytes([8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]) + struct.pack("<5I", 0, 0, 0, 0, 0)
    palette += struct.pack("<i", 3) + bytes(c for i in range(256) for c in (i, i, 255 - i, 255))
    seed("image_dbim_fuzz", "palette.dbim", dbim(4, 2, 4, bytes([0, 0, 0, 0, 1]), palette, bytes([0, 1, 2, 3] * 2)))

    # The decoder chain: an options byte, the transparent colour, the image's 16-bit length, the
    # image, then the alpha image.
    def chain(options, image, alpha=b""):
        return bytes([options, 0xFF, 0x00, 0xFF]) + struct.pack("<H", len(image)) + image + alpha
    seed("image_chain_fuzz", "png", chain(0x00, made["rgba.png"]))
    seed("image_chain_fuzz", "bmp-alpha-side", chain(0x02, made["24.bmp"], made["422.jpg"]))
    seed("image_chain_fuzz", "jpeg-alpha-memory", chain(0x10 | 0x08, made["420.jpg"], made["pal8.png"]))
    seed("image_chain_fuzz", "tga-header", chain(0x40 | 0x20, made["32-rle.tga"]))
finally:
    shutil.rmtree(work, ignore_errors=True)
