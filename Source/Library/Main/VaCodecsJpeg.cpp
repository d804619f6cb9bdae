// JPEG through libjpeg: the decoder with its source manager over a
// DATA_STREAM, the error exit that turns libjpeg errors into a failed call,
// and the writer with its destination manager.
#include "VaCodecs.h"

#include "VaBase.h"
#include "VaFile.h"
#include "VaLog.h"
#include "VaMemory.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

// libjpeg's headers need size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace VaVor {

namespace {

// Decodes JPEG data from a DATA_STREAM into grey or blue-green-red rows, and encodes a BASEIMAGE
// as JPEG through a write callback. DecodeJpegStream installs source callbacks that refill one
// buffer from the stream when libjpeg runs dry, checks the image size against the amount of data,
// then converts row by row. EncodeJpeg mirrors this with destination callbacks that drain a buffer
// of the same size. In both directions the libjpeg object, its error record and the pointers to
// free share one zeroed heap block, so that a jump out of libjpeg lands where they can be
// released.
constexpr std::size_t JpegBufferSize = 4096;
// Limit on pitch times height of a decode; it also keeps the pitch within the signed 32-bit field
// of the image.
constexpr std::uint64_t MaxJpegBytes = 0x7FFFFFFF;

// The standard error manager followed by the call's recovery point.
struct JPEG_ERROR_RECORD {
    // Has to stay the first member: JpegErrorExit casts libjpeg's pointer to the manager back to
    // the whole record.
    jpeg_error_mgr Manager;
    // Filled by setjmp in DecodeJpegStream or EncodeJpeg, and valid only while that call is still
    // running.
    std::jmp_buf Jump;
};

// libjpeg knows only Public, which has to stay first so that the callbacks can cast cinfo->src
// back to this record and reach the stream.
struct JPEG_SOURCE_RECORD {
    jpeg_source_mgr Public;
    JOCTET* Buffer;
    // 1 until the first fill succeeds; it separates an empty input, which is an error, from one
    // that ends early, which is a warning.
    int StartOfFile;
    int AtEnd; // the data is used up: the buffer holds the inserted end marker
    DATA_STREAM* Stream;
    std::int64_t Size; // bytes from the position at installation to the end
};

// Public comes first for the same cast as in the source record, here from cinfo->dest.
struct JPEG_DESTINATION_RECORD {
    jpeg_destination_mgr Public;
    // Borrowed from the caller of EncodeJpeg, so it has to outlive the whole encode.
    const WholeFileWrite* Write;
    JOCTET* Buffer;
};

// Takes the place of libjpeg's default exit, which ends the process. It must not return, because
// libjpeg does not expect to continue after an error; the message goes out before the jump, while
// the failing object still exists.
[[noreturn]] void JpegErrorExit(j_common_ptr common) {
    auto* record = reinterpret_cast<JPEG_ERROR_RECORD*>(common->err);
    (*common->err->output_message)(common);
    std::longjmp(record->Jump, 1);
}

void JpegInitSource(j_decompress_ptr cinfo) {
    reinterpret_cast<JPEG_SOURCE_RECORD*>(cinfo->src)->StartOfFile = 1;
}

// Refills the buffer from its start and returns TRUE even at the end of the data, so libjpeg never
// suspends and waits for more input.
boolean JpegFillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<JPEG_SOURCE_RECORD*>(cinfo->src);
    DATA_STREAM* s = src->Stream;
    // Tell counts from the start of the stream, so this is the rest of the data only because
    // DecodeJpegStream seeks to 0 before the source is installed.
    const std::int64_t remaining = src->Size - s->Table.Tell(s->Data);
    // A full buffer when at least 4,096 bytes remain, else exactly the rest: the read below asks
    // for one item of this size, which would fail as a whole if it ran past the end.
    std::size_t want = remaining > static_cast<std::int64_t>(JpegBufferSize - 1) ? JpegBufferSize
                       : remaining > 0 ? static_cast<std::size_t>(remaining)
                                       : 0;
    std::size_t count = 0;
    if (want > 0 && s->Table.Read(src->Buffer, want, 1, s->Data) == 1) count = want;
    // A failed read is treated like the end of the data. After the first fill an end marker is
    // inserted, so a truncated file still decodes, with a warning, instead of failing.
    if (count == 0) {
        if (src->StartOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        src->Buffer[0] = 0xFF;
        src->Buffer[1] = JPEG_EOI;
        count = 2;
        src->AtEnd = 1;
    }
    src->Public.next_input_byte = src->Buffer;
    src->Public.bytes_in_buffer = count;
    src->StartOfFile = 0;
    return TRUE;
}

// Drops whole buffers until the rest of the skip lies inside the current one. With 1,000 bytes
// buffered, a skip of 3,000 uses those up, refills, and moves 2,000 bytes into the new buffer.
void JpegSkipInputData(j_decompress_ptr cinfo, long count) {
    // A negative count would move the pointer back and enlarge the byte count.
    if (count <= 0) return;
    auto* record = reinterpret_cast<JPEG_SOURCE_RECORD*>(cinfo->src);
    jpeg_source_mgr* src = cinfo->src;
    while (count > static_cast<long>(src->bytes_in_buffer)) {
        count -= static_cast<long>(src->bytes_in_buffer);
        JpegFillInputBuffer(cinfo);
        // A skip past the end of the data stops at the inserted end marker, which the decoder then
        // reads, instead of using up end markers two bytes at a time for the rest of the length.
        if (record->AtEnd) return;
    }
    src->next_input_byte += count;
    src->bytes_in_buffer -= static_cast<std::size_t>(count);
}

void JpegTermSource(j_decompress_ptr) {}

void InstallJpegStreamSource(j_decompress_ptr cinfo, DATA_STREAM* stream) {
    // Both blocks come from the permanent pool, so jpeg_destroy_decompress frees them and no code
    // here does. A second installation on the same object reuses them.
    if (cinfo->src == nullptr) {
        auto* src = static_cast<JPEG_SOURCE_RECORD*>((*cinfo->mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(cinfo), JPOOL_PERMANENT, sizeof(JPEG_SOURCE_RECORD)));
        src->Buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo),
                                                                      JPOOL_PERMANENT, JpegBufferSize));
        cinfo->src = &src->Public;
    }
    auto* src = reinterpret_cast<JPEG_SOURCE_RECORD*>(cinfo->src);
    src->Public.init_source = JpegInitSource;
    src->Public.fill_input_buffer = JpegFillInputBuffer;
    src->Public.skip_input_data = JpegSkipInputData;
    src->Public.resync_to_restart = jpeg_resync_to_restart;
    src->Public.term_source = JpegTermSource;
    src->Stream = stream;
    // The size is measured by seeking to the end, after which the old position is restored for the
    // first fill.
    const std::int64_t position = stream->Table.Tell(stream->Data);
    stream->Table.Seek(stream->Data, 0, SeekFromEnd);
    src->Size = stream->Table.Tell(stream->Data) - position;
    stream->Table.Seek(stream->Data, position, SeekFromStart);
    // An empty buffer makes libjpeg call the fill function before it reads its first byte.
    src->Public.bytes_in_buffer = 0;
    src->Public.next_input_byte = nullptr;
    src->AtEnd = 0;
}

// What a decode owns, released on every way out.
struct JPEG_DECODE_STATE {
    jpeg_decompress_struct Info;
    JPEG_ERROR_RECORD Error;
    std::uint8_t* Pixels;
};

// Stores one decoded row of c components (grey, RGB, or four with the last one scaling the
// others) as grey or B8G8R8 samples.
VA_NO_COVERAGE void StoreJpegRow(const JSAMPLE* in, int c, std::uint32_t width, std::uint8_t* out) {
    // Grey rows need no reordering, so they are copied as they are.
    if (c == 1) {
        std::memcpy(out, in, width);
    } else if (c == 3) {
        for (std::uint32_t x = 0; x < width; ++x, in += 3, out += 3)
            out[0] = in[2], out[1] = in[1], out[2] = in[0];
    } else {
        for (std::uint32_t x = 0; x < width; ++x, in += 4, out += 3) {
            // The fourth sample acts as a brightness for the other three: 255 leaves them
            // unchanged, and a sample of 200 with k = 128 becomes 200 * 128 / 255 = 100.
            const int k = in[3];
            out[0] = static_cast<std::uint8_t>(in[2] * k / 255);
            out[1] = static_cast<std::uint8_t>(in[1] * k / 255);
            out[2] = static_cast<std::uint8_t>(in[0] * k / 255);
        }
    }
}

// A size the player can use and, for a full decode, enough data to code it: Huffman coding
// spends at least one bit on every block of a scan, and every scan of the whole image has at
// least one block per unit of 8 x 8 pixels times the largest sampling factors. (Arithmetic
// coding can spend less, so only the size limit applies to it.)
bool JpegDataCanFill(const jpeg_decompress_struct* info, int headerOnly) {
    if (!DecodedImageSizeAllowed(info->image_width, info->image_height)) return false;
    if (headerOnly != 0 || info->arith_code) return true;
    const std::int64_t unitWidth =
        8 * std::int64_t{info->max_h_samp_factor > 0 ? info->max_h_samp_factor : 1};
    const std::int64_t unitHeight =
        8 * std::int64_t{info->max_v_samp_factor > 0 ? info->max_v_samp_factor : 1};
    // Both divisions round up, because a partly covered unit is coded too. 1920 x 1080 with
    // factors of 2 gives 120 * 68 = 8,160 units, which at one bit each take 1,020 bytes.
    const std::int64_t units = (info->image_width + unitWidth - 1) / unitWidth *
                               ((info->image_height + unitHeight - 1) / unitHeight);
    const auto* src = reinterpret_cast<const JPEG_SOURCE_RECORD*>(info->src);
    return CodedDataCanFill(src->Size, units, 8);
}

} // namespace

int DecodeJpegStream(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly) {
    std::uint8_t first = 0;
    // A JPEG starts with a marker, whose first byte is 0xFF, so other formats are turned away
    // before anything is allocated.
    if (stream->Table.Read(&first, 1, 1, stream->Data) != 1) return -1;
    stream->Table.Seek(stream->Data, 0, SeekFromStart);
    if (first != 0xFF) return -1;

    auto* st = static_cast<JPEG_DECODE_STATE*>(VA_MEMALLOC_ZERO(sizeof(JPEG_DECODE_STATE)));
    if (st == nullptr) return -1;
    // The error manager has to be in place before jpeg_create_decompress, which can already report
    // errors through it.
    st->Info.err = jpeg_std_error(&st->Error.Manager);
    st->Error.Manager.error_exit = JpegErrorExit;
    // Errors from libjpeg and from the ERREXIT calls below come back here. st itself does not
    // change after setjmp, and Pixels is read from the heap block, so both hold their latest
    // values.
    if (setjmp(st->Error.Jump) != 0) {
        jpeg_destroy_decompress(&st->Info);
        if (st->Pixels != nullptr) MemFree(st->Pixels);
        MemFree(st);
        return -1;
    }
    jpeg_create_decompress(&st->Info);
    InstallJpegStreamSource(&st->Info, stream);
    jpeg_read_header(&st->Info, TRUE);
    // No pixels exist yet at this point, so only the libjpeg object and the state are released.
    if (!JpegDataCanFill(&st->Info, headerOnly)) {
        jpeg_destroy_decompress(&st->Info);
        MemFree(st);
        return -1;
    }
    // A header call reports the size alone: Pitch is 0, Pixels is null and the colour format is
    // left untouched.
    if (headerOnly != 0) {
        image->Width = static_cast<std::int32_t>(st->Info.image_width);
        image->Height = static_cast<std::int32_t>(st->Info.image_height);
        image->Pitch = 0;
        image->Pixels = nullptr;
        jpeg_destroy_decompress(&st->Info);
        MemFree(st);
        return 0;
    }
    jpeg_start_decompress(&st->Info);
    // The output fields are final only after jpeg_start_decompress, so the component count is read
    // here.
    const int c = st->Info.output_components;
    const std::uint32_t width = st->Info.output_width, height = st->Info.output_height;
    // Only grey, RGB and four-component output is converted.
    if (c != 1 && c != 3 && c != 4) ERREXIT(&st->Info, JERR_BAD_IN_COLORSPACE);
    // Four components shrink to three, as the last one is multiplied into the others. Rows are not
    // padded: a width of 100 gives a pitch of 100 for grey and 300 otherwise.
    const int n = c == 4 ? 3 : c;
    const std::uint64_t pitch = static_cast<std::uint64_t>(width) * n;
    if (width == 0 || height == 0 || pitch * height > MaxJpegBytes) ERREXIT(&st->Info, JERR_IMAGE_TOO_BIG);
    JSAMPARRAY sample = (*st->Info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&st->Info), JPOOL_IMAGE,
                                                      width * static_cast<JDIMENSION>(c), 1);
    // Taken from the library's heap instead of a libjpeg pool, because the pixels outlive the
    // decompress object.
    st->Pixels = static_cast<std::uint8_t*>(VA_MEMALLOC(pitch * height));
    if (st->Pixels == nullptr) ERREXIT(&st->Info, JERR_OUT_OF_MEMORY);
    while (st->Info.output_scanline < height) {
        // Computed before the read, since jpeg_read_scanlines advances output_scanline.
        std::uint8_t* out = st->Pixels + pitch * st->Info.output_scanline;
        if (jpeg_read_scanlines(&st->Info, sample, 1) != 1) ERREXIT(&st->Info, JERR_INPUT_EOF);
        StoreJpegRow(sample[0], c, width, out);
    }
    // This call can still fail, so the image receives the pixels only afterwards; until then the
    // error path owns them.
    jpeg_finish_decompress(&st->Info);
    image->Width = static_cast<std::int32_t>(width);
    image->Height = static_cast<std::int32_t>(height);
    image->Pitch = static_cast<std::int32_t>(pitch);
    image->Pixels = st->Pixels;
    if (c == 1)
        SetGray8ColorFormat(&image->ColorFormat);
    else
        SetRgb888ColorFormat(&image->ColorFormat);
    jpeg_destroy_decompress(&st->Info);
    MemFree(st);
    return 0;
}

int LoadJpegImage(DATA_STREAM* stream, BASEIMAGE* image, int headerOnly) {
    return DecodeJpegStream(stream, image, headerOnly);
}

// ---- Writing ----

namespace {

// Called from jpeg_start_compress. The buffer lives in the image pool, which lasts until
// jpeg_finish_compress has run JpegTermDestination.
void JpegInitDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JPEG_DESTINATION_RECORD*>(cinfo->dest);
    dest->Buffer = static_cast<JOCTET*>(
        (*cinfo->mem->alloc_small)(reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, JpegBufferSize));
    dest->Public.next_output_byte = dest->Buffer;
    dest->Public.free_in_buffer = JpegBufferSize;
}

// libjpeg calls this with the buffer full, so the whole buffer is written whatever the two public
// fields say; they need not be up to date at that moment.
boolean JpegEmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JPEG_DESTINATION_RECORD*>(cinfo->dest);
    // A failed write ends the encode as a failure instead of a truncated success.
    if (!(*dest->Write)(dest->Buffer, JpegBufferSize)) ERREXIT(cinfo, JERR_FILE_WRITE);
    dest->Public.next_output_byte = dest->Buffer;
    dest->Public.free_in_buffer = JpegBufferSize;
    return TRUE;
}

// Writes the tail that never filled a buffer: with 96 bytes free, 4,000 are left to write. An
// encode that fails earlier does not get here.
void JpegTermDestination(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JPEG_DESTINATION_RECORD*>(cinfo->dest);
    const std::size_t count = JpegBufferSize - dest->Public.free_in_buffer;
    if (count > 0 && !(*dest->Write)(dest->Buffer, count)) ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct JPEG_ENCODE_STATE {
    jpeg_compress_struct Info;
    JPEG_ERROR_RECORD Error;
    JSAMPROW* Rows;
    int RowCount;
};

// Also works on a half-built state: zeroed memory leaves missing rows null, and
// jpeg_destroy_compress accepts an object that was never created. The state goes last, as it
// contains that object.
void ReleaseJpegEncode(JPEG_ENCODE_STATE* st) {
    if (st->Rows != nullptr) {
        for (int i = 0; i < st->RowCount; ++i)
            if (st->Rows[i] != nullptr) MemFree(st->Rows[i]);
        MemFree(st->Rows);
    }
    jpeg_destroy_compress(&st->Info);
    MemFree(st);
}

// Encodes the image as JPEG through write; false, after its log line, when it cannot.
bool EncodeJpeg(BASEIMAGE* image, int quality, const WholeFileWrite& write) {
    auto* st = static_cast<JPEG_ENCODE_STATE*>(VA_MEMALLOC_ZERO(sizeof(JPEG_ENCODE_STATE)));
    if (st == nullptr) {
        LogWrite("JPEG writer: out of memory\n");
        return false;
    }
    st->Info.err = jpeg_std_error(&st->Error.Manager);
    st->Error.Manager.error_exit = JpegErrorExit;
    if (setjmp(st->Error.Jump) != 0) {
        ReleaseJpegEncode(st);
        LogWrite("JPEG writer: the image cannot be written\n");
        return false;
    }
    jpeg_create_compress(&st->Info);
    if (st->Info.dest == nullptr) {
        auto* dest = static_cast<JPEG_DESTINATION_RECORD*>((*st->Info.mem->alloc_small)(
            reinterpret_cast<j_common_ptr>(&st->Info), JPOOL_PERMANENT, sizeof(JPEG_DESTINATION_RECORD)));
        dest->Public.init_destination = JpegInitDestination;
        dest->Public.empty_output_buffer = JpegEmptyOutputBuffer;
        dest->Public.term_destination = JpegTermDestination;
        dest->Write = &write;
        st->Info.dest = &dest->Public;
    }
    st->Info.image_width = static_cast<JDIMENSION>(image->Width);
    st->Info.image_height = static_cast<JDIMENSION>(image->Height);
    st->Info.input_components = 3;
    st->Info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&st->Info);
    // Has to follow jpeg_set_defaults, which sets a quality of its own. TRUE limits the
    // quantization values to the baseline range.
    jpeg_set_quality(&st->Info, quality, TRUE);
    jpeg_start_compress(&st->Info, TRUE);
    st->Rows = static_cast<JSAMPROW*>(VA_MEMALLOC_ZERO(sizeof(JSAMPROW) * image->Height));
    if (st->Rows == nullptr) ERREXIT(&st->Info, JERR_OUT_OF_MEMORY);
    // Set only once Rows exists; rows not yet allocated are null, so a failure part way through
    // the loop releases just the finished ones.
    st->RowCount = image->Height;
    for (int y = 0; y < image->Height; ++y) {
        st->Rows[y] = static_cast<JSAMPROW>(VA_MEMALLOC(static_cast<std::size_t>(3) * image->Width));
        if (st->Rows[y] == nullptr) ERREXIT(&st->Info, JERR_OUT_OF_MEMORY);
        for (int x = 0; x < image->Width; ++x) {
            int r = 0, g = 0, b = 0, a = 0;
            // The pixel reader handles the image's own format. Alpha is read but dropped, as these
            // rows hold three samples.
            ReadBaseImagePixelRgba255(image, x, y, &r, &g, &b, &a);
            st->Rows[y][3 * x] = static_cast<JSAMPLE>(r);
            st->Rows[y][3 * x + 1] = static_cast<JSAMPLE>(g);
            st->Rows[y][3 * x + 2] = static_cast<JSAMPLE>(b);
        }
    }
    jpeg_write_scanlines(&st->Info, st->Rows, static_cast<JDIMENSION>(image->Height));
    jpeg_finish_compress(&st->Info);
    ReleaseJpegEncode(st);
    return true;
}

} // namespace

int WriteJpegFile(const char16_t* path, const char* narrowPath, BASEIMAGE* image, int quality,
                  int samplingOption) {
    // Checked before the file is touched; EncodeJpeg relies on positive sizes for its allocations
    // and loops.
    if (image == nullptr || image->Width <= 0 || image->Height <= 0 || image->Pixels == nullptr) {
        LogWrite("JPEG writer: the image has no pixels\n");
        return -1;
    }
    return WriteEncodedImageFile(path, narrowPath, "JPEG writer", [&](const WholeFileWrite& write) {
        return EncodeJpeg(image, quality, write);
    });
}

int SaveBaseImageAsJpeg(const char16_t* path, BASEIMAGE* image, int quality, int samplingOption) {
    return WriteJpegFile(path, nullptr, image, quality, samplingOption);
}

} // namespace VaVor
