/*
 * Checks how library names become module handles, how loads are counted and how entry names become
 * function addresses. A load by any accepted spelling gives the same handle and raises one count,
 * a free lowers it, and at zero the handle stops working. The counts belong to the whole process
 * and outlast a single test, so tests pair their loads with frees and compare against a count read
 * earlier instead of a fixed number.
 */
#include "platform/win32/Win32.h"
#include "platform/win32/Win32Testing.h"

#include <gtest/gtest.h>

using namespace Win32;

TEST(Win32Modules, LibraryNamesMatchWithoutCaseAndWithOrWithoutExtension) {
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    ASSERT_NE(kernel, nullptr);
    EXPECT_EQ(LoadLibraryA("KERNEL32.DLL"), kernel);
    EXPECT_EQ(LoadLibraryA("Kernel32"), kernel);
    // At least 3, not exactly 3, because other code in the process may hold loads of its own.
    EXPECT_GE(Testing::GetLibraryLoadCount(kernel), 3);
    EXPECT_EQ(GetModuleHandleA("kernel32"), kernel);
    EXPECT_EQ(GetModuleHandleW(u"Kernel32.dll"), kernel);
    EXPECT_NE(GetModuleHandleA(nullptr), nullptr); // the program itself
    // Three frees match the three LoadLibraryA calls; the GetModuleHandle calls only look the
    // module up and add no load.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FreeLibrary(kernel));
}

TEST(Win32Modules, WideNamesLoadTheSameLibrariesAsNarrowOnes) {
    HMODULE xinput = LoadLibraryW(u"XInput1_4.DLL");
    ASSERT_NE(xinput, nullptr);
    EXPECT_EQ(LoadLibraryA("xinput1_4"), xinput);
    EXPECT_NE(GetProcAddress(xinput, "XInputGetState"), nullptr);
    // A neighbouring version, a full path, an empty name and null are all refused. The cast gives
    // null the type of the other elements, without which the list's type could not be deduced.
    for (const char16_t* name :
         {u"xinput1_3.dll", u"C:\\Windows\\xinput1_4.dll", u"", static_cast<const char16_t*>(nullptr)}) {
        // Clearing the error first proves that the failing load set it, not some earlier call.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(name), nullptr);
        EXPECT_NE(GetLastError(), 0u);
    }
    EXPECT_TRUE(FreeLibrary(xinput));
    EXPECT_TRUE(FreeLibrary(xinput));
}

TEST(Win32Modules, EntryPointsResolveToOurFunctionsAndUnknownNamesToNothing) {
    HMODULE kernel = LoadLibraryA("kernel32.dll");
    HMODULE user = LoadLibraryA("User32.dll");
    HMODULE winmm = LoadLibraryA("winmm.dll");
    // Comparing addresses shows that a looked-up function is the very one a direct call reaches.
    EXPECT_EQ(GetProcAddress(kernel, "CreateFileW"), reinterpret_cast<FARPROC>(&CreateFileW));
    EXPECT_EQ(GetProcAddress(user, "MessageBoxW"), reinterpret_cast<FARPROC>(&MessageBoxW));
    EXPECT_EQ(GetProcAddress(winmm, "timeGetTime"), reinterpret_cast<FARPROC>(&timeGetTime));
    EXPECT_EQ(GetProcAddress(kernel, "createfilew"), nullptr); // entry names match exactly
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    // Names that no library of ours exports (the lists grow as stand-ins are written).
    EXPECT_EQ(GetProcAddress(kernel, "NoSuchEntryPoint"), nullptr);
    EXPECT_EQ(GetProcAddress(user, "MessageBoxX"), nullptr);
    EXPECT_EQ(GetProcAddress(nullptr, "CreateFileW"), nullptr);
    // A name pointer with such a small value is an ordinal by Win32 convention. It must be refused
    // before anything reads it as a string, since address 1 is not readable.
    EXPECT_EQ(GetProcAddress(kernel, reinterpret_cast<LPCSTR>(1)), nullptr); // ordinals
    FreeLibrary(kernel);
    FreeLibrary(user);
    FreeLibrary(winmm);
}

TEST(Win32Modules, LibrariesWeDoNotProvideAreAbsent) {
    // A path is refused even when it ends in a library that loads by its bare name, such as
    // kernel32.dll.
    for (const char* name : {"dwmapi.dll", "ws2_32.dll", "C:\\Windows\\kernel32.dll", "./kernel32.dll", ""}) {
        SCOPED_TRACE(name);
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(name), nullptr);
        EXPECT_NE(GetLastError(), 0u);
    }
    EXPECT_EQ(LoadLibraryA("dwmapi.dll"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    EXPECT_EQ(GetModuleHandleA("dwmapi.dll"), nullptr);
}

TEST(Win32Modules, BothSpellingsOfOle32AreOneLibraryWithOneCount) {
    HMODULE first = LoadLibraryA("ole32.dll");
    ASSERT_NE(first, nullptr);
    // Read after the first load, so a base of 1 would go to 2 with the second load and to 0 after
    // both frees.
    const int base = Testing::GetLibraryLoadCount(first);
    HMODULE second = LoadLibraryA("Ole32.dll");
    EXPECT_EQ(second, first);
    EXPECT_EQ(Testing::GetLibraryLoadCount(first), base + 1);
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(Testing::GetLibraryLoadCount(first), base - 1);
}

TEST(Win32Modules, FreeingMoreOftenThanLoadingFails) {
    HMODULE shcore = LoadLibraryA("shcore.dll");
    // Includes loads held from elsewhere, so this many frees bring the count to zero whatever it
    // was before.
    const int count = Testing::GetLibraryLoadCount(shcore);
    for (int i = 0; i < count; ++i) EXPECT_TRUE(FreeLibrary(shcore));
    EXPECT_FALSE(FreeLibrary(shcore));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetProcAddress(shcore, "SetProcessDpiAwareness"), nullptr); // not loaded any more
    EXPECT_EQ(GetModuleHandleA("shcore.dll"), nullptr);
    // Loading again restores what was there.
    for (int i = 0; i < count; ++i) EXPECT_EQ(LoadLibraryA("shcore.dll"), shcore);
}
