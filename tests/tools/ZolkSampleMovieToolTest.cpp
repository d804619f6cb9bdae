// The sample game's movie, as committed and as the built zolk-sample-movie writes it anew, read
// page by page here from the rules of the Ogg framing and of Theora's mapping onto it, apart from
// libogg and from the player's reader: whole pages in one stream, the headers on pages of their
// own, each page's granule position that of the last packet it completes, and each key frame alone
// on its page, so that a reader that takes key frames from the pages' granule positions finds them.
#include "tests/TestSupport/Commands.h"
#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The CRC of an Ogg page: polynomial 0x04C11DB7, most significant bit first, starting from 0, over
// the page with its checksum field zero.
std::uint32_t OggChecksum(Bytes page) {
    std::memset(&page[22], 0, 4);
    std::uint32_t crc = 0;
    for (const std::uint8_t byte : page) {
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

std::uint32_t Little32(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

struct Page {
    std::uint8_t Flags = 0; // 1 continued packet, 2 first page, 4 last page
    std::int64_t Granule = 0;
    std::vector<Bytes> Completed;   // the packets that end on the page, in order
    bool FirstBeganEarlier = false; // the first completed packet began on an earlier page
    bool EndsInsideAPacket = false; // the page's last segment leaves a packet open
};

// The file's pages, checked as they are read (capture pattern, version, checksum, one stream,
// sequence numbers in order, continuations that continue something, nothing after the last page).
std::vector<Page> ReadPages(const Bytes& file) {
    std::vector<Page> pages;
    Bytes open; // a packet begun and not yet completed
    bool openIsCarried = false;
    std::uint32_t serial = 0;
    for (std::size_t at = 0; at < file.size();) {
        const std::size_t index = pages.size();
        SCOPED_TRACE("page " + std::to_string(index));
        if (file.size() - at < 27 || std::memcmp(&file[at], "OggS", 4) != 0 || file[at + 4] != 0) {
            ADD_FAILURE() << "no page header at byte " << at;
            return pages;
        }
        const std::size_t segments = file[at + 26];
        std::size_t bodySize = 0;
        for (std::size_t s = 0; s < segments && at + 27 + s < file.size(); ++s) bodySize += file[at + 27 + s];
        const std::size_t size = 27 + segments + bodySize;
        if (at + size > file.size()) {
            ADD_FAILURE() << "the page is cut short";
            return pages;
        }
        const Bytes bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
                          file.begin() + static_cast<std::ptrdiff_t>(at + size));
        EXPECT_EQ(Little32(&bytes[22]), OggChecksum(bytes));
        if (index == 0) serial = Little32(&bytes[14]);
        EXPECT_EQ(Little32(&bytes[14]), serial);
        EXPECT_EQ(Little32(&bytes[18]), index);
        Page page;
        page.Flags = bytes[5];
        page.Granule = static_cast<std::int64_t>(static_cast<std::uint64_t>(Little32(&bytes[6])) |
                                                 static_cast<std::uint64_t>(Little32(&bytes[10])) << 32);
        EXPECT_EQ((page.Flags & 1) != 0, !open.empty() || openIsCarried) << "continuation flag";
        bool first = true;
        std::size_t body = 27 + segments;
        for (std::size_t s = 0; s < segments; ++s) {
            const std::size_t length = bytes[27 + s];
            open.insert(open.end(), bytes.begin() + static_cast<std::ptrdiff_t>(body),
                        bytes.begin() + static_cast<std::ptrdiff_t>(body + length));
            body += length;
            if (length == 255) continue;
            if (first) page.FirstBeganEarlier = openIsCarried;
            first = false;
            openIsCarried = false;
            page.Completed.push_back(std::move(open));
            open.clear();
        }
        page.EndsInsideAPacket = segments > 0 && bytes[27 + segments - 1] == 255;
        openIsCarried = page.EndsInsideAPacket;
        pages.push_back(std::move(page));
        at += size;
    }
    EXPECT_FALSE(openIsCarried) << "the last packet is never completed";
    return pages;
}

// Theora's rules for a stream of version 3.2.1 and later: three header packets (first byte 0x80,
// 0x81, 0x82 and "theora"), the identification header alone on the first page and the last header
// ending its page; then data packets (first bit 0), a key frame where the second bit is 0 too, the
// first data packet a key frame. Frames are numbered from 1; a packet's granule position is the
// number of the last key frame, shifted by the header's granule shift, or the frames since it. A
// page's granule position is its last completed packet's, -1 when it completes none.
void ExpectWellFormedTheora(const Bytes& file) {
    const std::vector<Page> pages = ReadPages(file);
    ASSERT_GE(pages.size(), 3u);
    for (std::size_t p = 0; p < pages.size(); ++p) {
        EXPECT_EQ((pages[p].Flags & 2) != 0, p == 0) << "first-page flag on page " << p;
        EXPECT_EQ((pages[p].Flags & 4) != 0, p + 1 == pages.size()) << "last-page flag on page " << p;
    }
    ASSERT_EQ(pages[0].Completed.size(), 1u) << "the identification header is alone on its page";
    const Bytes& identification = pages[0].Completed[0];
    ASSERT_GE(identification.size(), 42u);
    ASSERT_EQ(std::memcmp(identification.data(), "\x80theora", 7), 0);
    ASSERT_GE(identification[7] << 16 | identification[8] << 8 | identification[9], 0x030201);
    const int shift = (identification[40] & 0x03) << 3 | identification[41] >> 5;

    int headers = 0, dataPackets = 0;
    std::int64_t lastKey = 0;
    for (std::size_t p = 0; p < pages.size(); ++p) {
        SCOPED_TRACE("page " + std::to_string(p));
        const Page& page = pages[p];
        std::int64_t granule = -1;
        for (std::size_t k = 0; k < page.Completed.size(); ++k) {
            const Bytes& packet = page.Completed[k];
            if (headers < 3) {
                ASSERT_GE(packet.size(), 7u);
                EXPECT_EQ(packet[0], 0x80 + headers);
                EXPECT_EQ(std::memcmp(&packet[1], "theora", 6), 0);
                if (++headers == 3) {
                    EXPECT_EQ(k + 1, page.Completed.size()) << "a data packet shares the last header's page";
                }
                granule = 0;
                continue;
            }
            const std::int64_t frame = ++dataPackets;
            ASSERT_FALSE(!packet.empty() && (packet[0] & 0x80) != 0) << "a header among the frames";
            const bool key = !packet.empty() && (packet[0] & 0x40) == 0;
            if (dataPackets == 1) {
                EXPECT_TRUE(key) << "the first frame is no key frame";
            }
            if (key) {
                lastKey = frame;
                EXPECT_EQ(page.Completed.size(), 1u) << "key frame " << frame << " shares its page";
                EXPECT_FALSE(page.FirstBeganEarlier || page.EndsInsideAPacket)
                    << "key frame " << frame << " shares its page";
            }
            granule = lastKey << shift | (frame - lastKey);
        }
        EXPECT_EQ(page.Granule, granule);
    }
    EXPECT_EQ(headers, 3);
    EXPECT_GT(dataPackets, 0);
}

TEST(ZolkSampleMovieTool, TheSampleMovieIsAWellFormedOggTheoraFile) {
    {
        SCOPED_TRACE("the committed movie");
        ExpectWellFormedTheora(
            TestSupport::ReadBytes(fs::path(ZOLK_SOURCE_DIR) / "games/sample/movie/waves_loop.ogv"));
    }
#ifdef ZOLK_SAMPLE_MOVIE_TOOL
    SCOPED_TRACE("the movie the tool writes");
    const TestSupport::TempFolder temp("zolk-sample-movie");
    const fs::path movie = temp.Path() / "movie.ogv";
    const TestSupport::CommandRun run = TestSupport::RunCapturing(TestSupport::Quote(ZOLK_SAMPLE_MOVIE_TOOL) +
                                                                  " " + TestSupport::Quote(movie.string()));
    ASSERT_EQ(run.ExitCode, 0) << run.Errors;
    ExpectWellFormedTheora(TestSupport::ReadBytes(movie));
#endif
}

} // namespace
