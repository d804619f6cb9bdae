// Libraries opened at their first use: the loader fills a table from the files it opens (and
// refuses a missing file or entry point); the stand-ins built on FFmpeg, libcurl and FluidSynth
// open nothing until they are first used, open their library then, and take their path for a
// missing system component when it cannot be opened.
#include "platform/loader/OnDemandLibrary.h"

#include "platform/directshow/DirectShow.h"
#include "platform/media/MediaFile.h"
#include "platform/mediafoundation/MediaFoundation.h"
#include "platform/midi/Mci.h"
#include "platform/midi/MidiLibrary.h"
#include "platform/midi/MidiSequencer.h"
#include "platform/midi/MidiTesting.h"
#include "platform/win32/Win32Com.h"
#include "platform/win32/Win32Modules.h"
#include "platform/wininet/WinInet.h"

#include "../midi/MidiTestSupport.h"

#include "tests/TestSupport/FileContents.h"
#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// ---- The loader ----

#define ZLIB_FUNCTIONS(X) X(zlibVersion) X(adler32)
struct ZlibFunctions {
    ZLIB_FUNCTIONS(LOADER_TABLE_FIELD)
};
ZlibFunctions Zlib;
#define LOADER_TABLE Zlib
const Loader::EntryPoint ZlibEntries[] = {ZLIB_FUNCTIONS(LOADER_TABLE_ENTRY)};
#undef LOADER_TABLE

const char* const ZlibFiles[] = {"libz.so.1"};
const char* const MissingFiles[] = {"libz.so.1", "libzolk-nowhere.so.7"};

} // namespace

// An entry point the library does not have, beside one it has.
void zolk_nowhere_function();

namespace {

struct LackingFunctions {
    decltype(&::zlibVersion) zlibVersion = nullptr;
    decltype(&::zolk_nowhere_function) zolk_nowhere_function = nullptr;
};
LackingFunctions Lacking;
const Loader::EntryPoint LackingEntries[] = {{"zlibVersion", &Lacking.zlibVersion},
                                             {"zolk_nowhere_function", &Lacking.zolk_nowhere_function}};

// Marks a library missing for the scope.
class MissingLibrary {
public:
    explicit MissingLibrary(const char* name) : name_(name) {
        Loader::Testing::SetLibraryMissing(name, true);
    }
    ~MissingLibrary() { Loader::Testing::SetLibraryMissing(name_, false); }
    MissingLibrary(const MissingLibrary&) = delete;
    MissingLibrary& operator=(const MissingLibrary&) = delete;

private:
    const char* name_;
};

TEST(OnDemandLibrary, OpensItsFilesOnceAndFillsItsTable) {
    static Loader::OnDemandLibrary zlib("zlib (test)", ZlibFiles, ZlibEntries);
    EXPECT_FALSE(Loader::Testing::LoadTried("zlib (test)"));
    ASSERT_TRUE(zlib.Load());
    EXPECT_TRUE(Loader::Testing::LoadTried("zlib (test)"));
    EXPECT_STREQ(Zlib.zlibVersion(), zlibVersion());
    const Bytef text[] = {'W', 'i', 'k', 'i', 'p', 'e', 'd', 'i', 'a'};
    EXPECT_EQ(Zlib.adler32(1, text, sizeof text), 0x11E60398u);
    EXPECT_TRUE(zlib.Load());

    // A test can make it missing, and give it back.
    {
        const MissingLibrary missing("zlib (test)");
        EXPECT_FALSE(zlib.Load());
    }
    EXPECT_TRUE(zlib.Load());
}

TEST(OnDemandLibrary, AMissingFileOrEntryPointLeavesTheLibraryAbsent) {
    static Loader::OnDemandLibrary withMissingFile("missing file (test)", MissingFiles, ZlibEntries);
    static Loader::OnDemandLibrary withMissingEntry("missing entry (test)", ZlibFiles, LackingEntries);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(withMissingFile.Load());
        EXPECT_FALSE(withMissingEntry.Load());
    }
    EXPECT_TRUE(Loader::Testing::LoadTried("missing file (test)"));
}

// ---- The stand-ins ----

bool Mapped(const std::string& soname) {
    return TestSupport::ReadText("/proc/self/maps").find("/" + soname) != std::string::npos;
}

// Run again in a process of its own, so that nothing else has used the stand-ins before. FFmpeg,
// libcurl and FluidSynth are mapped only by their first use (the test program's own reference
// decoder opens FFmpeg at its first use too).
TEST(OnDemandLibrary, TheFirstUseOfAStandInOpensItsLibrary) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto check = [](bool holds, const char* what) {
                if (holds) return;
                std::fprintf(stderr, "%s\n", what);
                std::_Exit(1);
            };
            check(!Loader::Testing::LoadTried(Media::MediaLibraryName) &&
                      !Loader::Testing::LoadTried(WinInet::CurlLibraryName) &&
                      !Loader::Testing::LoadTried(Midi::SynthLibraryName),
                  "a library was opened before its first use");
            check(!Mapped("libavformat.so") && !Mapped("libcurl.so") && !Mapped("libfluidsynth.so"),
                  "a library was mapped at the start");

            WinInet::HINTERNET internet =
                WinInet::InternetOpenA("zolk", WinInet::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
            check(internet != nullptr && Mapped("libcurl.so"),
                  "the first InternetOpenA did not open libcurl");
            WinInet::InternetCloseHandle(internet);

            check(Win32::MFStartup(Win32::MF_VERSION, 0) == Win32::S_OK &&
                      Loader::Testing::LoadTried(Media::MediaLibraryName) && Mapped("libavformat.so"),
                  "MFStartup did not open FFmpeg");
            Win32::MFShutdown();

            // The MIDI library is found by its sound font alone; FluidSynth is opened, beside the
            // caller, when the MIDI device is opened (as a game that uses MIDI does at its start).
            Win32::HMODULE midi = Win32::LoadLibraryA("GuruGuruSMF4.dll");
            check(!Mapped("libfluidsynth.so") && !Loader::Testing::LoadTried(Midi::SynthLibraryName),
                  "finding the MIDI library opened FluidSynth");
            if (midi != nullptr) {
                const MidiTest::Bytes song = MidiTest::Melody({60});
                check(Win32::GGS4AddListFromMemory(song.data(), static_cast<int>(song.size()), 0, 1) ==
                          Win32::GGS4_OK,
                      "the MIDI library did not take the song");
                check(!Mapped("libfluidsynth.so"), "taking a song opened FluidSynth");
                check(Win32::GGS4OpenDevice(0, nullptr) == Win32::GGS4_OK, "the MIDI device did not open");
                Midi::Testing::Settle();
                check(Mapped("libfluidsynth.so"), "opening the MIDI device did not open FluidSynth");
                check(Win32::GGS4Play(0, 1, 0, 0, 0) == Win32::GGS4_OK, "the song did not play");
                Win32::GGS4Stop(0);
            }
            std::_Exit(0);
        },
        testing::ExitedWithCode(0), "");
}

TEST(OnDemandLibrary, AMissingLibraryTakesTheAbsentPathOfItsStandIns) {
    {
        const MissingLibrary missing(Midi::SynthLibraryName);
        // A sequencer over an installed sound font cannot be prepared, so it plays nothing.
        if (const std::string font = Midi::FindSoundFont(); !font.empty()) {
            const std::unique_ptr<Midi::Sequencer> sequencer = Midi::Sequencer::Create(font);
            ASSERT_NE(sequencer, nullptr);
            EXPECT_FALSE(sequencer->Prepare());
            const MidiTest::Bytes bytes = MidiTest::Melody({60});
            const std::shared_ptr<const Midi::Song> song = Midi::PrepareSong(bytes.data(), bytes.size());
            ASSERT_NE(song, nullptr);
            EXPECT_FALSE(sequencer->Play(song, 0, false, 0));
        }
        // The MCI sequencer cannot open a song.
        const MidiTest::Bytes song = MidiTest::Melody({60});
        const TestSupport::TempFolder folder("zolk-loader");
        const fs::path path = folder.Path() / "song.mid";
        TestSupport::WriteBytes(path, song);
        const std::u16string name = path.u16string();
        Win32::MCI_OPEN_PARMSW open{};
        open.lpstrElementName = name.c_str();
        EXPECT_EQ(Win32::mciSendCommandW(0, Win32::MCI_OPEN, Win32::MCI_OPEN_ELEMENT,
                                         reinterpret_cast<Win32::DWORD_PTR>(&open)),
                  Win32::MCIERR_INVALID_DEVICE_NAME);
    }
    {
        const MissingLibrary missing(Media::MediaLibraryName);
        EXPECT_FALSE(Media::MediaLibraryPresent());
        EXPECT_EQ(Win32::MFStartup(Win32::MF_VERSION, 0), Win32::E_FAIL);
        void* graph = nullptr;
        EXPECT_EQ(Win32::CoCreateInstance(Win32::CLSID_FilterGraph, nullptr, Win32::CLSCTX_INPROC_SERVER,
                                          Win32::IID_IGraphBuilder, &graph),
                  Win32::REGDB_E_CLASSNOTREG);
        EXPECT_EQ(graph, nullptr);
    }
    {
        const MissingLibrary missing(WinInet::CurlLibraryName);
        Win32::SetLastError(0);
        EXPECT_EQ(WinInet::InternetOpenA("zolk", WinInet::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0),
                  nullptr);
        EXPECT_EQ(Win32::GetLastError(), WinInet::ERROR_INTERNET_INTERNAL_ERROR);
    }
    // Given back, each works again.
    EXPECT_TRUE(Media::MediaLibraryPresent());
    WinInet::HINTERNET internet =
        WinInet::InternetOpenA("zolk", WinInet::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
    EXPECT_NE(internet, nullptr);
    WinInet::InternetCloseHandle(internet);
}

} // namespace
