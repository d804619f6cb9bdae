/*
 * Checks the table of system functions that is filled at run time, and the text wrappers that call
 * through it. WinApiPreamble loads the table when needed, UnloadWinApiTable frees the libraries
 * and clears it, and load counts show whether the two stay balanced. The table is shared by the
 * whole process, so the tests begin with the preamble and compare counts with earlier readings
 * instead of fixed numbers. The wrapper tests switch between wide and narrow calls through one
 * flag in that table and expect the same results from both.
 */
#include "Windows/VaWinAPI.h"
#include "platform/mediafoundation/MediaFoundation.h"

#include "VaChar.h"
#include "platform/win32/Win32Testing.h"

#include "tests/TestSupport/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace VaVor;

TEST(VaWinAPI, LoadFillsProvidedEntriesAndLeavesMissingOnesNull) {
    WinApiPreamble();
    ASSERT_EQ(LoadedWinApi.Loaded, 1);
    EXPECT_EQ(LoadedWinApi.WideUsable, 1); // GetCurrentDirectoryW works here
    EXPECT_EQ(VA_WINAPI(CreateFileW), &Win32::CreateFileW);
    EXPECT_EQ(VA_WINAPI(timeGetTime), &Win32::timeGetTime);
    EXPECT_EQ(VA_WINAPI(OpenClipboard), &Win32::OpenClipboard);
    EXPECT_EQ(VA_WINAPI(SetProcessDpiAwareness), &Win32::SetProcessDpiAwareness);
    EXPECT_NE(LoadedWinApi.Kernel32Module, nullptr);
    // The same library is loaded twice under two fields; both hold one handle, but each load
    // counts and has to be freed.
    EXPECT_EQ(LoadedWinApi.Ole32SecondModule, LoadedWinApi.Ole32Module);
    EXPECT_EQ(IsWinApiLibraryLoaded(WINAPI_LIBRARY_WINMM), 1);
    EXPECT_EQ(IsWinApiLibraryLoaded(WINAPI_LIBRARY_MFPLAT), 1);
    EXPECT_EQ(VA_WINAPI(MFStartup), &Win32::MFStartup);
    EXPECT_EQ(IsWinApiLibraryLoaded(WINAPI_LIBRARY_USP10), 1);
    EXPECT_NE(LoadedWinApi.ScriptShape, nullptr);

    // Libraries this system does not provide, and entries our libraries lack.
    EXPECT_EQ(IsWinApiLibraryLoaded(WINAPI_LIBRARY_DWMAPI), 0);
    EXPECT_EQ(LoadedWinApi.DwmGetWindowAttribute, nullptr);
    EXPECT_EQ(LoadedWinApi.WSAStartup, nullptr);
    // The count is one past the last valid id, so it must be answered with 0 and not used as an
    // index.
    EXPECT_EQ(IsWinApiLibraryLoaded(static_cast<WINAPI_LIBRARY>(WINAPI_LIBRARY_COUNT)), 0);
}

TEST(VaWinAPI, EverySlotHoldsWhatItsOwnLibraryGivesForItsName) {
    WinApiPreamble();
    // Null wherever the library or the entry is missing: a slot filled from
    // another library or another name shows here.
#define VA_TEST_MODULE(field, id, name, always) LoadedWinApi.field##Module,
#define VA_TEST_NO_ENTRY(library, entry)
    // The list is expanded twice with different macros. This pass keeps the modules and drops the
    // entries, giving an array in list order; the second pass indexes it by library id, so list
    // order and ids have to agree.
    const Win32::HMODULE modules[WINAPI_LIBRARY_COUNT] = {VA_WINAPI_LIST(VA_TEST_MODULE, VA_TEST_NO_ENTRY)};
#define VA_TEST_NO_MODULE(field, id, name, always)
// Looks the entry up again by its own name in its own library and compares the result with the
// slot. The name is added to the message because the expanded checks share one source line.
#define VA_TEST_ENTRY(library, entry)                                                                        \
    EXPECT_EQ(LoadedWinApi.entry, Win32::GetProcAddress(modules[WINAPI_LIBRARY_##library], #entry))          \
        << #entry;                                                                                           \
    ++checked;
    // Counts the entries actually compared, so that a list expanding to nothing cannot pass.
    // Adding or removing an entry changes the total expected below.
    int checked = 0;
    VA_WINAPI_LIST(VA_TEST_NO_MODULE, VA_TEST_ENTRY)
#undef VA_TEST_MODULE
#undef VA_TEST_NO_ENTRY
#undef VA_TEST_NO_MODULE
#undef VA_TEST_ENTRY
    EXPECT_EQ(checked, 361);
}

TEST(VaWinAPI, SecondLoadChangesNothing) {
    WinApiPreamble();
    WINAPI_TABLE before;
    // A byte copy carries any padding along, so the memcmp below sees a difference only if the
    // table was written to.
    std::memcpy(&before, &LoadedWinApi, sizeof before);
    const int kernelCount = Win32::Testing::GetLibraryLoadCount(LoadedWinApi.Kernel32Module);
    const int dpiCalls = Win32::Testing::GetDpiAwarenessCallCount();
    EXPECT_EQ(LoadWinApiTable(), 0);
    WinApiPreamble();
    EXPECT_EQ(std::memcmp(&before, &LoadedWinApi, sizeof before), 0);
    // An unchanged table would not reveal a library loaded again to the same handle; the load
    // count would.
    EXPECT_EQ(Win32::Testing::GetLibraryLoadCount(LoadedWinApi.Kernel32Module), kernelCount);
    EXPECT_EQ(Win32::Testing::GetDpiAwarenessCallCount(), dpiCalls);
}

TEST(VaWinAPI, UnloadFreesTheLibrariesAndThePreambleLoadsAgain) {
    WinApiPreamble();
    // The handles are kept here because unloading clears them from the table, while the counts are
    // still asked for afterwards.
    const Win32::HMODULE kernel = LoadedWinApi.Kernel32Module;
    const Win32::HMODULE ole32 = LoadedWinApi.Ole32Module;
    const int kernelCount = Win32::Testing::GetLibraryLoadCount(kernel);
    const int ole32Count = Win32::Testing::GetLibraryLoadCount(ole32);

    EXPECT_EQ(UnloadWinApiTable(), 0);
    EXPECT_EQ(LoadedWinApi.Loaded, 0);
    EXPECT_EQ(LoadedWinApi.Kernel32Module, nullptr);
    EXPECT_EQ(LoadedWinApi.CreateFileW, nullptr);
    EXPECT_EQ(Win32::Testing::GetLibraryLoadCount(kernel), kernelCount - 1);
    EXPECT_EQ(Win32::Testing::GetLibraryLoadCount(ole32), ole32Count - 2); // both loads of ole32
    // A second free would take the count down once more and could release a library that someone
    // else still holds.
    EXPECT_EQ(UnloadWinApiTable(), 0);                                     // nothing more to free
    EXPECT_EQ(Win32::Testing::GetLibraryLoadCount(kernel), kernelCount - 1);

    const int dpiCalls = Win32::Testing::GetDpiAwarenessCallCount();
    WinApiPreamble();
    EXPECT_EQ(LoadedWinApi.Loaded, 1);
    EXPECT_EQ(VA_WINAPI(CreateFileW), &Win32::CreateFileW);
    EXPECT_EQ(Win32::Testing::GetLibraryLoadCount(kernel), kernelCount);
    // A real load sets the awareness once, in contrast to the repeated load above, which leaves
    // the call count alone.
    EXPECT_EQ(Win32::Testing::GetDpiAwarenessCallCount(), dpiCalls + 1);
    int awareness = 0;
    Win32::GetProcessDpiAwareness(nullptr, &awareness);
    EXPECT_EQ(awareness, 1);
}

namespace {

// A fresh current folder, and the narrow forms of the wrappers on request.
class VaWinAPIText : public testing::Test {
protected:
    void SetUp() override { WinApiPreamble(); }
    // The flag belongs to the shared table. Restoring it here also covers a test that stops at a
    // failed ASSERT, since TearDown still runs.
    void TearDown() override { SetWinApiWideUsable(1); }
    // Creates, writes and closes a file through CallCreateFile.
    static bool CreateThrough(const std::u16string& path) {
        Win32::HANDLE file = CallCreateFile(path.c_str(), Win32::GENERIC_WRITE, 0, nullptr,
                                            Win32::CREATE_ALWAYS, Win32::FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == Win32::INVALID_HANDLE_VALUE) return false;
        Win32::DWORD written = 0;
        // The result is kept instead of returned at once, so the handle is closed even when the
        // write fails, and the file can be deleted afterwards.
        const bool wrote = Win32::WriteFile(file, "ok", 2, &written, nullptr) && written == 2;
        Win32::CloseHandle(file);
        return wrote;
    }

    // As a member it exists before SetUp and is removed after TearDown, so the relative names used
    // in a test stay inside its own folder.
    const TestSupport::TempFolder folder_{"zolk-winapi", TestSupport::TempFolder::CurrentFolder};
};

TEST_F(VaWinAPIText, NarrowFallbackConvertsOnTheStackUpTo512BytesElseOnTheHeap) {
    SetWinApiWideUsable(0);
    struct Case {
        int length;
        int bytes;
        int fromHeap;
    };
    // Both sizes fit 6 bytes for each character plus 16: 80 x 6 + 16 = 496 stays within 512, while
    // 100 x 6 + 16 = 616 does not and goes to the heap.
    for (const Case& c : {Case{80, 496, 0}, Case{100, 616, 1}}) {
        SCOPED_TRACE(c.length);
        // The 4 characters of the extension are part of the length, so 80 means 76 letters and
        // ".txt".
        const std::string name = std::string(static_cast<std::size_t>(c.length) - 4, 'n') + ".txt";
        const std::u16string wideName(name.begin(), name.end());
        ASSERT_TRUE(CreateThrough(wideName));
        // fromHeap starts at -1, which matches neither expected value if the query leaves it
        // untouched. The query has to come before CallDeleteFile, which converts a name of its
        // own.
        int bytes = 0, fromHeap = -1;
        GetLastNarrowTextBuffer(&bytes, &fromHeap);
        EXPECT_EQ(bytes, c.bytes);
        EXPECT_EQ(fromHeap, c.fromHeap);
        // Checked through the system's own stat with the narrow name, independently of the
        // wrappers: the file must hold the 2 bytes written.
        struct stat info {};
        ASSERT_EQ(stat(name.c_str(), &info), 0);
        EXPECT_EQ(info.st_size, 2);
        EXPECT_TRUE(CallDeleteFile(wideName.c_str()));
        EXPECT_NE(stat(name.c_str(), &info), 0);
    }
}

TEST_F(VaWinAPIText, WideAndNarrowFormsGiveTheSameResults) {
    // Message boxes must answer at once here, whatever display the machine has.
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    // Copied because the setenv below may invalidate the text getenv points to; afterwards the
    // pointer serves only to tell whether the variable was set.
    const std::string savedDriver = driver ? driver : "";
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    std::filesystem::create_directory("Sub");
    for (int wide : {1, 0}) {
        SCOPED_TRACE(wide);
        SetWinApiWideUsable(wide);
        // The folder is called "Sub"; the lookup ignores case, and the path read back below has
        // the spelling on disk.
        ASSERT_TRUE(CallSetCurrentDirectory(u"sub"));
        char16_t buffer[1024];
        const Win32::DWORD length = CallGetCurrentDirectory(1024, buffer);
        const std::u16string text(buffer);
        EXPECT_EQ(length, text.size());
        EXPECT_EQ(text.substr(text.size() - 4), u"/Sub");
        // On success the length leaves out the terminator, but a buffer that is too small gets the
        // size including it: a path of 10 units gives 10 and then 11.
        EXPECT_EQ(CallGetCurrentDirectory(3, buffer), length + 1); // the size needed
        // Back to the parent folder, because the paths below and the second pass start from there.
        ASSERT_TRUE(CallSetCurrentDirectory(u".."));

        EXPECT_TRUE(CreateThrough(u"Sub\\File.txt"));
        EXPECT_TRUE(std::filesystem::exists("Sub/File.txt"));
        // Deleting the file also lets the second pass begin from the same state; the repeated call
        // fails because the name is gone.
        EXPECT_TRUE(CallDeleteFile(u"SUB\\FILE.TXT"));
        EXPECT_FALSE(CallDeleteFile(u"SUB\\FILE.TXT"));
        EXPECT_EQ(
            CallCreateFile(u"missing", Win32::GENERIC_READ, 0, nullptr, Win32::OPEN_EXISTING, 0, nullptr),
            Win32::INVALID_HANDLE_VALUE);

        EXPECT_EQ(CallGetModuleHandle(u"KERNEL32.DLL"), LoadedWinApi.Kernel32Module);
        EXPECT_EQ(CallGetModuleHandle(u"dwmapi.dll"), nullptr);
        // Capturing has to begin before the box is shown, since under the dummy driver its caption
        // and text go to stderr.
        testing::internal::CaptureStderr();
        EXPECT_EQ(CallMessageBox(nullptr, u"text", u"caption", Win32::MB_OK), Win32::IDOK);
        const std::string output = testing::internal::GetCapturedStderr();
        EXPECT_NE(output.find("caption"), std::string::npos);
        EXPECT_NE(output.find("text"), std::string::npos);
    }
    // A variable that was not set is removed again, because an empty value is not the same as
    // none.
    if (driver)
        setenv("SDL_VIDEODRIVER", savedDriver.c_str(), 1);
    else
        unsetenv("SDL_VIDEODRIVER");
}

} // namespace
