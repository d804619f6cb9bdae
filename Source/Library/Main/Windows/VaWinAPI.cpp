// The Windows function table and the wide/narrow text wrappers.
#include "VaWinAPI.h"

#include "VaChar.h"
#include "VaCharString.h"
#include "VaMemory.h"

#include <atomic>
#include <cstddef>
#include <mutex>

namespace VaVor {

// Fills a table of system functions at run time and puts wrappers for wide text on top of it.
// LoadWinApiTable stores module handles and function addresses by their byte offsets, then probes
// whether the wide forms work and sets WideUsable. A wrapper first runs WinApiPreamble, which
// loads the table on first use; those that take text then call the W form directly, or convert
// through NarrowText and call the A form. A slot stays null when its function was not found, so
// the wrappers test it before the call. TableMutex covers loading and unloading, not the calls
// made through the table.
WINAPI_TABLE LoadedWinApi;

namespace {

// One row per library, indexed by its WINAPI_LIBRARY value. ModuleOffset is the place of its
// handle within WINAPI_TABLE, which ModuleSlot turns into a reference.
struct WINAPI_LIBRARY_INFO {
    const char* Name;
    int ResolveWhenMissing; // look the entries up even when the load failed
    std::size_t ModuleOffset;
};

// Ties an exported function name to the library that holds it and to the byte offset of its slot
// in WINAPI_TABLE.
struct WINAPI_ENTRY_INFO {
    WINAPI_LIBRARY Library;
    const char* Name;
    std::size_t SlotOffset;
};

// VA_WINAPI_LIST is expanded twice, with one of its two row macros empty each time. This pass
// produces the library rows and drops the entries; the next does the reverse.
#define VA_WINAPI_LIBRARY_INFO(field, id, name, always) {name, always, offsetof(WINAPI_TABLE, field##Module)},
#define VA_WINAPI_ENTRY_SKIP(library, entry)
// The rows are looked up by WINAPI_LIBRARY value, so the order of libraries in the list must agree
// with that enumeration.
const WINAPI_LIBRARY_INFO LibraryInfos[WINAPI_LIBRARY_COUNT] = {
    VA_WINAPI_LIST(VA_WINAPI_LIBRARY_INFO, VA_WINAPI_ENTRY_SKIP)};
#undef VA_WINAPI_LIBRARY_INFO

#define VA_WINAPI_LIBRARY_SKIP(field, id, name, always)
// The same word serves as export name and as member name, so a slot must be spelled exactly like
// the function it holds.
#define VA_WINAPI_ENTRY_INFO(library, entry)                                                                 \
    {WINAPI_LIBRARY_##library, #entry, offsetof(WINAPI_TABLE, entry)},
// Rows must be grouped by library, in ascending WINAPI_LIBRARY order, because LoadWinApiTable
// walks them once with a single cursor. A row for an earlier library would stop the cursor and
// leave its own slot and those of all later rows null.
const WINAPI_ENTRY_INFO EntryInfos[] = {VA_WINAPI_LIST(VA_WINAPI_LIBRARY_SKIP, VA_WINAPI_ENTRY_INFO)};
#undef VA_WINAPI_LIBRARY_SKIP
#undef VA_WINAPI_ENTRY_INFO
#undef VA_WINAPI_ENTRY_SKIP

// Stops the build when an entry is added or dropped without a deliberate change of this count.
static_assert(sizeof(EntryInfos) / sizeof(EntryInfos[0]) == 361);

// The order in which the libraries are given back.
const WINAPI_LIBRARY UnloadOrder[] = {
    WINAPI_LIBRARY_DWMAPI,   WINAPI_LIBRARY_WINMM,       WINAPI_LIBRARY_KERNEL32,     WINAPI_LIBRARY_OLE32,
    WINAPI_LIBRARY_OLEAUT32, WINAPI_LIBRARY_COMCTL32,    WINAPI_LIBRARY_OLE32_SECOND, WINAPI_LIBRARY_USER32,
    WINAPI_LIBRARY_GDI32,    WINAPI_LIBRARY_ADVAPI32,    WINAPI_LIBRARY_SHELL32,      WINAPI_LIBRARY_NTDLL,
    WINAPI_LIBRARY_MFPLAT,   WINAPI_LIBRARY_MFREADWRITE, WINAPI_LIBRARY_PROPSYS,      WINAPI_LIBRARY_USP10,
    WINAPI_LIBRARY_SHCORE,   WINAPI_LIBRARY_WS2_32,      WINAPI_LIBRARY_IMM32,
};
// Checks the count alone. A library named twice in place of another would still pass, and its
// module would then be freed twice.
static_assert(sizeof(UnloadOrder) / sizeof(UnloadOrder[0]) == WINAPI_LIBRARY_COUNT);

constexpr int WideProbeLength = 1024;
constexpr int NarrowDirectoryLength = 1024;
constexpr int StackTextBufferSize = 512;

// Loads and unloads are serialised; readers test the loaded flag without the lock.
std::mutex TableMutex;

// Gives atomic access to a field that is a plain int in the table. The release store at the end of
// LoadWinApiTable pairs with the acquire load in WinApiPreamble: a thread that sees 1 there also
// sees the filled slots.
std::atomic_ref<int> LoadedFlag() {
    return std::atomic_ref<int>(LoadedWinApi.Loaded);
}

// The index is not checked here, so a caller must pass a value from 0 to WINAPI_LIBRARY_COUNT - 1.
Win32::HMODULE& ModuleSlot(WINAPI_LIBRARY library) {
    return *reinterpret_cast<Win32::HMODULE*>(reinterpret_cast<unsigned char*>(&LoadedWinApi) +
                                              LibraryInfos[library].ModuleOffset);
}

// The slots have different function pointer types; viewing them all as FARPROC lets one loop store
// any address.
Win32::FARPROC& EntrySlot(const WINAPI_ENTRY_INFO& entry) {
    return *reinterpret_cast<Win32::FARPROC*>(reinterpret_cast<unsigned char*>(&LoadedWinApi) +
                                              entry.SlotOffset);
}

// Shared by all threads and written one after the other, so with conversions running at once the
// two values may come from different texts.
std::atomic<int> LastNarrowBufferBytes{0};
std::atomic<int> LastNarrowBufferFromHeap{0};

// A wide-format text converted into the narrow format, in a buffer of
// (length x 6 + 16) bytes on the stack when that is at most 512 bytes, else
// from the heap.
class NarrowText {
public:
    // A copy would be left with Text pointing into the other object's Stack, or would free the
    // same heap buffer a second time.
    NarrowText(const NarrowText&) = delete;
    NarrowText& operator=(const NarrowText&) = delete;
    explicit NarrowText(const char16_t* wide) {
        if (!wide) return; // a null text stays null
        const CHAR_FORMAT wideFormat = GetWideCharFormat();
        const CHAR_FORMAT narrowFormat = GetNarrowCharFormat();
        // A length of 82 needs 82 x 6 + 16 = 508 bytes and stays on the stack; 83 needs 514 and
        // goes to the heap.
        const int size = GetTextLength(wideFormat, wide) * 6 + 16;
        if (size <= StackTextBufferSize) {
            Text = Stack;
        } else {
            Text = static_cast<char*>(VA_MEMALLOC(static_cast<std::size_t>(size)));
            if (!Text) {
                // Text is null here just as for a null input, so this flag is what lets a wrapper
                // tell a failed allocation from a null that the caller passed on purpose.
                Failed = true;
                return;
            }
            // Set only after the allocation succeeded, as the destructor frees Text on the
            // strength of it.
            FromHeap = true;
        }
        LastNarrowBufferBytes.store(size);
        LastNarrowBufferFromHeap.store(FromHeap ? 1 : 0);
        // A text that cannot be converted becomes an empty one while Ok stays true, so the system
        // function is still called, with an empty string.
        if (ConvertTextEncoding(wide, -1, wideFormat, Text, size, narrowFormat) <= 0) Text[0] = '\0';
    }
    ~NarrowText() {
        if (FromHeap) MemFree(Text);
    }
    // The pointer is valid only as long as this object lives. The wrappers therefore keep the
    // NarrowText in a local variable until the system call has returned.
    const char* Get() const { return Text; }
    bool Ok() const { return !Failed; }

private:
    char Stack[StackTextBufferSize];
    char* Text = nullptr;
    bool FromHeap = false;
    bool Failed = false;
};

// A narrow text of the system functions converted into the wide format; false
// when it does not fit.
bool WidenNarrowText(const char* narrow, char16_t* wide, int wideUnits) {
    const CHAR_FORMAT wideFormat = GetWideCharFormat();
    const int unit = GetEncodingUnitSize(wideFormat);
    if (unit <= 0 || wideUnits <= 0) return false;
    // The converter takes its capacity in bytes: 260 units of 2 bytes are passed as 520.
    const int written =
        ConvertTextEncoding(narrow, -1, GetNarrowCharFormat(), wide, wideUnits * unit, wideFormat);
    if (written <= 0) {
        // Leaves an empty text in place of whatever the buffer held, so a caller that ignores the
        // result still reads a terminated string.
        wide[0] = 0;
        return false;
    }
    return true;
}

void WidenFindData(const Win32::WIN32_FIND_DATAA& narrow, Win32::WIN32_FIND_DATAW* wide) {
    *wide = Win32::WIN32_FIND_DATAW{};
    // The structure was cleared first, so the fields that are not copied here read as zero.
    wide->dwFileAttributes = narrow.dwFileAttributes;
    wide->ftCreationTime = narrow.ftCreationTime;
    wide->ftLastAccessTime = narrow.ftLastAccessTime;
    wide->ftLastWriteTime = narrow.ftLastWriteTime;
    wide->nFileSizeHigh = narrow.nFileSizeHigh;
    wide->nFileSizeLow = narrow.nFileSizeLow;
    // The result is ignored on purpose of the flow: a name that does not fit comes out empty while
    // the attributes, times and sizes are still delivered.
    WidenNarrowText(narrow.cFileName, wide->cFileName, static_cast<int>(Win32::MAX_PATH));
    WidenNarrowText(narrow.cAlternateFileName, wide->cAlternateFileName, 14);
}

// Converts a narrow result of the system functions into a caller's wide buffer:
// the units written without the terminator, the units needed with it when the
// buffer is too small, 0 on failure.
Win32::DWORD DeliverNarrowAsWide(const char* narrow, Win32::DWORD bufferLength, char16_t* buffer) {
    const CHAR_FORMAT narrowFormat = GetNarrowCharFormat();
    const CHAR_FORMAT wideFormat = GetWideCharFormat();
    const int unit = GetEncodingUnitSize(wideFormat);
    // With no output buffer the converter only measures, in bytes and with the terminator. With
    // 2-byte units a folder of 7 characters gives 16 bytes, so neededUnits is 8.
    const int needed = ConvertTextEncoding(narrow, -1, narrowFormat, nullptr, 0, wideFormat);
    if (needed <= 0 || unit <= 0) return 0;
    const Win32::DWORD neededUnits = static_cast<Win32::DWORD>(needed / unit);
    // For those 8 units a buffer of 7, or a null one, returns 8 with nothing written; a buffer of
    // 8 is filled and returns 16 / 2 - 1 = 7. A caller can thus tell success by a result below its
    // buffer length.
    if (!buffer || bufferLength < neededUnits) return neededUnits;
    // Passes the measured size instead of bufferLength: the product cannot exceed needed, while a
    // huge bufferLength could overflow an int.
    const int written = ConvertTextEncoding(narrow, -1, narrowFormat, buffer,
                                            static_cast<int>(neededUnits) * unit, wideFormat);
    return written > 0 ? static_cast<Win32::DWORD>(written / unit - 1) : 0;
}

// Asks a narrow form for a folder, in a buffer of 1024 bytes, and hands it to a
// caller's wide buffer as DeliverNarrowAsWide does; 0 when the form is missing
// or fails or the folder does not fit.
Win32::DWORD DeliverNarrowFolder(Win32::DWORD (*getFolder)(Win32::DWORD, Win32::LPSTR),
                                 Win32::DWORD bufferLength, char16_t* buffer) {
    if (!getFolder) return 0;
    char narrow[NarrowDirectoryLength];
    const Win32::DWORD length = getFolder(NarrowDirectoryLength, narrow);
    // The system functions return the size they need when the buffer is too small, so 1024 or more
    // means that narrow was not filled. The longest folder accepted has 1023 bytes.
    if (length == 0 || length >= static_cast<Win32::DWORD>(NarrowDirectoryLength)) return 0;
    return DeliverNarrowAsWide(narrow, bufferLength, buffer);
}

} // namespace

int LoadWinApiTable() {
    std::lock_guard guard(TableMutex);
    // Two threads can both find the flag unset in WinApiPreamble. The second one to get the mutex
    // ends here instead of loading again.
    if (LoadedWinApi.Loaded) return 0;
    // These two are called directly because the table has no usable slots yet.
    auto loadLibrary = &Win32::LoadLibraryA;
    auto getProcAddress = &Win32::GetProcAddress;
    std::size_t entry = 0;
    for (int library = 0; library < WINAPI_LIBRARY_COUNT; ++library) {
        const WINAPI_LIBRARY_INFO& info = LibraryInfos[library];
        Win32::HMODULE& module = ModuleSlot(static_cast<WINAPI_LIBRARY>(library));
        if (!module) module = loadLibrary(info.Name);
        const bool resolve = module || info.ResolveWhenMissing;
        // The cursor moves past the rows of a library that failed to load as well; otherwise the
        // next library would not find its own rows. The skipped slots stay null.
        for (; entry < sizeof(EntryInfos) / sizeof(EntryInfos[0]) && EntryInfos[entry].Library == library;
             ++entry) {
            if (resolve) EntrySlot(EntryInfos[entry]) = getProcAddress(module, EntryInfos[entry].Name);
        }
    }
    // The wide forms work when GetCurrentDirectoryW writes into the buffer, or asks for a larger one
    // for a current directory longer than the buffer.
    LoadedWinApi.WideUsable = 0;
    // Goes to the slot itself. CallGetCurrentDirectory would run WinApiPreamble, find the flag
    // still 0 and lock TableMutex again on the same thread.
    if (auto getCurrentDirectory = VA_WINAPI(GetCurrentDirectoryW)) {
        char16_t probe[WideProbeLength];
        // A marker that a directory path does not begin with; if it is still there after the call,
        // nothing was written.
        probe[0] = 0xFFFF;
        const Win32::DWORD length = getCurrentDirectory(WideProbeLength, probe);
        // A result of 20 with the marker overwritten gives 1, and so does 1500 with the marker
        // intact, as the function answered with the size it needs. A result of 0 with the marker
        // intact gives 0.
        LoadedWinApi.WideUsable = probe[0] != 0xFFFF || length > WideProbeLength ? 1 : 0;
    }
    // Must stay the last step: other threads test this flag without the mutex and then use the
    // slots and WideUsable at once.
    LoadedFlag().store(1, std::memory_order_release);
    return 0;
}

int UnloadWinApiTable() {
    // The mutex keeps out other loads and unloads, but not threads that are inside a table
    // function or hold a pointer taken from a slot. The caller must see to it that none are left.
    std::lock_guard guard(TableMutex);
    if (!LoadedWinApi.Loaded) return 0;
    for (WINAPI_LIBRARY library : UnloadOrder) {
        // The handle stays in its slot during the loop; the assignment below clears them all
        // together, along with the loaded flag.
        if (Win32::HMODULE module = ModuleSlot(library)) Win32::FreeLibrary(module);
    }
    // Every handle and slot is cleared, so that the next load fills the table anew.
    LoadedWinApi = WINAPI_TABLE{};
    return 0;
}

void WinApiPreamble() {
    if (LoadedFlag().load(std::memory_order_acquire)) return;
    LoadWinApiTable();
    // Reached only by a caller that found the table unloaded. The slot is null where the system
    // lacks this function, and a refusal by the system is ignored.
    if (auto setDpiAwareness = VA_WINAPI(SetProcessDpiAwareness)) setDpiAwareness(1);
}

int IsWinApiLibraryLoaded(WINAPI_LIBRARY library) {
    // An enumeration variable can hold other values, and this one is about to index LibraryInfos.
    // The table is not loaded from here, so before the first load the answer is 0.
    if (library < 0 || library >= WINAPI_LIBRARY_COUNT) return 0;
    return ModuleSlot(library) ? 1 : 0;
}

void SetWinApiWideUsable(int flag) {
    // The load comes first because it sets WideUsable from its own probe and would overwrite the
    // flag. The choice lasts until an unload, after which the next load probes anew.
    WinApiPreamble();
    LoadedWinApi.WideUsable = flag ? 1 : 0;
}

// Either pointer may be null. The values describe the last text that got a buffer; null texts and
// failed allocations leave them as they were.
void GetLastNarrowTextBuffer(int* bytes, int* fromHeap) {
    if (bytes) *bytes = LastNarrowBufferBytes.load();
    if (fromHeap) *fromHeap = LastNarrowBufferFromHeap.load();
}

// ---- Wide-text wrappers ----

Win32::HANDLE CallCreateFile(const char16_t* path, Win32::DWORD access, Win32::DWORD shareMode,
                             Win32::SECURITY_ATTRIBUTES* attributes, Win32::DWORD creationDisposition,
                             Win32::DWORD flagsAndAttributes, Win32::HANDLE templateFile) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto createFile = VA_WINAPI(CreateFileW);
        // A missing W form is reported as a failure, with no second try through the A form.
        // CreateFile signals failure with INVALID_HANDLE_VALUE, not null, so callers have one
        // value to test.
        if (!createFile) return Win32::INVALID_HANDLE_VALUE;
        return createFile(path, access, shareMode, attributes, creationDisposition, flagsAndAttributes,
                          templateFile);
    }
    auto createFile = VA_WINAPI(CreateFileA);
    NarrowText narrowPath(path);
    // Without the Ok test a failed allocation would reach the system as a null path.
    if (!createFile || !narrowPath.Ok()) return Win32::INVALID_HANDLE_VALUE;
    return createFile(narrowPath.Get(), access, shareMode, attributes, creationDisposition,
                      flagsAndAttributes, templateFile);
}

Win32::BOOL CallDeleteFile(const char16_t* path) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto deleteFile = VA_WINAPI(DeleteFileW);
        return deleteFile ? deleteFile(path) : Win32::FALSE;
    }
    auto deleteFile = VA_WINAPI(DeleteFileA);
    NarrowText narrowPath(path);
    if (!deleteFile || !narrowPath.Ok()) return Win32::FALSE;
    return deleteFile(narrowPath.Get());
}

Win32::DWORD CallGetCurrentDirectory(Win32::DWORD bufferLength, char16_t* buffer) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto getCurrentDirectory = VA_WINAPI(GetCurrentDirectoryW);
        return getCurrentDirectory ? getCurrentDirectory(bufferLength, buffer) : 0;
    }
    // Both branches answer alike: the length without the terminator on success, the size with it
    // when the buffer is too small, and 0 on failure.
    return DeliverNarrowFolder(VA_WINAPI(GetCurrentDirectoryA), bufferLength, buffer);
}

Win32::BOOL CallSetCurrentDirectory(const char16_t* path) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto setCurrentDirectory = VA_WINAPI(SetCurrentDirectoryW);
        return setCurrentDirectory ? setCurrentDirectory(path) : Win32::FALSE;
    }
    auto setCurrentDirectory = VA_WINAPI(SetCurrentDirectoryA);
    NarrowText narrowPath(path);
    if (!setCurrentDirectory || !narrowPath.Ok()) return Win32::FALSE;
    return setCurrentDirectory(narrowPath.Get());
}

Win32::HANDLE CallFindFirstFile(const char16_t* pattern, Win32::WIN32_FIND_DATAW* data) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto findFirstFile = VA_WINAPI(FindFirstFileW);
        return findFirstFile ? findFirstFile(pattern, data) : Win32::INVALID_HANDLE_VALUE;
    }
    auto findFirstFile = VA_WINAPI(FindFirstFileA);
    NarrowText narrowPattern(pattern);
    // data is tested in this branch because WidenFindData writes through it; the wide branch
    // leaves that to the system.
    if (!findFirstFile || !narrowPattern.Ok() || !data) return Win32::INVALID_HANDLE_VALUE;
    Win32::WIN32_FIND_DATAA narrowData{};
    Win32::HANDLE find = findFirstFile(narrowPattern.Get(), &narrowData);
    // On failure the caller's structure is left untouched.
    if (find != Win32::INVALID_HANDLE_VALUE) WidenFindData(narrowData, data);
    return find;
}

Win32::BOOL CallFindNextFile(Win32::HANDLE find, Win32::WIN32_FIND_DATAW* data) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto findNextFile = VA_WINAPI(FindNextFileW);
        return findNextFile ? findNextFile(find, data) : Win32::FALSE;
    }
    auto findNextFile = VA_WINAPI(FindNextFileA);
    if (!findNextFile || !data) return Win32::FALSE;
    Win32::WIN32_FIND_DATAA narrowData{};
    const Win32::BOOL found = findNextFile(find, &narrowData);
    // At the end of the listing data keeps the previous file, so the result must be tested before
    // it is read.
    if (found) WidenFindData(narrowData, data);
    return found;
}

Win32::DWORD CallGetTempPath(Win32::DWORD bufferLength, char16_t* buffer) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto getTempPath = VA_WINAPI(GetTempPathW);
        return getTempPath ? getTempPath(bufferLength, buffer) : 0;
    }
    return DeliverNarrowFolder(VA_WINAPI(GetTempPathA), bufferLength, buffer);
}

Win32::UINT CallGetTempFileName(const char16_t* folder, const char16_t* prefix, Win32::UINT unique,
                                char16_t* tempFileName) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto getTempFileName = VA_WINAPI(GetTempFileNameW);
        return getTempFileName ? getTempFileName(folder, prefix, unique, tempFileName) : 0;
    }
    auto getTempFileName = VA_WINAPI(GetTempFileNameA);
    NarrowText narrowFolder(folder);
    NarrowText narrowPrefix(prefix);
    if (!getTempFileName || !narrowFolder.Ok() || !narrowPrefix.Ok() || !tempFileName) return 0;
    // MAX_PATH is the buffer size that GetTempFileName expects, as it takes no length argument.
    char narrow[Win32::MAX_PATH];
    const Win32::UINT result = getTempFileName(narrowFolder.Get(), narrowPrefix.Get(), unique, narrow);
    if (result == 0) return 0;
    // tempFileName must have room for MAX_PATH units, since that is the capacity handed to the
    // conversion.
    if (!WidenNarrowText(narrow, tempFileName, static_cast<int>(Win32::MAX_PATH))) return 0;
    return result;
}

int CallMessageBox(Win32::HWND owner, const char16_t* text, const char16_t* caption, Win32::UINT type) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto messageBox = VA_WINAPI(MessageBoxW);
        return messageBox ? messageBox(owner, text, caption, type) : 0;
    }
    auto messageBox = VA_WINAPI(MessageBoxA);
    NarrowText narrowText(text);
    NarrowText narrowCaption(caption);
    // MessageBox returns 0 when it fails, so 0 cannot be mistaken for a button. A null caption
    // passes this test and stays null, which makes the system show its default title.
    if (!messageBox || !narrowText.Ok() || !narrowCaption.Ok()) return 0;
    return messageBox(owner, narrowText.Get(), narrowCaption.Get(), type);
}

void CallOutputDebugString(const char16_t* text) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        if (auto outputDebugString = VA_WINAPI(OutputDebugStringW)) outputDebugString(text);
        // Leaves even when the W slot is null, so the text is then dropped and not sent through
        // the A form.
        return;
    }
    auto outputDebugString = VA_WINAPI(OutputDebugStringA);
    NarrowText narrowText(text);
    if (outputDebugString && narrowText.Ok()) outputDebugString(narrowText.Get());
}

Win32::HMODULE CallGetModuleHandle(const char16_t* name) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto getModuleHandle = VA_WINAPI(GetModuleHandleW);
        return getModuleHandle ? getModuleHandle(name) : nullptr;
    }
    auto getModuleHandle = VA_WINAPI(GetModuleHandleA);
    NarrowText narrowName(name);
    // GetModuleHandle takes a null name as a request for the program's own executable. A null name
    // from the caller must get through, while a failed allocation must stop here or it would
    // return the wrong module.
    if (!getModuleHandle || !narrowName.Ok()) return nullptr;
    return getModuleHandle(narrowName.Get());
}

} // namespace VaVor

// ---- Window functions ----

namespace VaVor {

Win32::ATOM CallRegisterClassEx(const Win32::WNDCLASSEXW* windowClass) {
    WinApiPreamble();
    // Tested ahead of both branches, since the narrow one reads the fields of the structure.
    if (!windowClass) return 0;
    if (LoadedWinApi.WideUsable) {
        auto registerClass = VA_WINAPI(RegisterClassExW);
        return registerClass ? registerClass(windowClass) : 0;
    }
    auto registerClass = VA_WINAPI(RegisterClassExA);
    NarrowText className(windowClass->lpszClassName);
    NarrowText menuName(windowClass->lpszMenuName);
    if (!registerClass || !className.Ok() || !menuName.Ok()) return 0;
    Win32::WNDCLASSEXA narrow{};
    // Must be the size of the narrow structure, so the caller's cbSize is not carried over.
    narrow.cbSize = sizeof narrow;
    narrow.style = windowClass->style;
    // The procedure is passed on unchanged, but a class registered through the A form receives the
    // text in its messages as narrow text.
    narrow.lpfnWndProc = windowClass->lpfnWndProc;
    narrow.cbClsExtra = windowClass->cbClsExtra;
    narrow.cbWndExtra = windowClass->cbWndExtra;
    narrow.hInstance = windowClass->hInstance;
    narrow.hIcon = windowClass->hIcon;
    narrow.hCursor = windowClass->hCursor;
    narrow.hbrBackground = windowClass->hbrBackground;
    narrow.lpszMenuName = windowClass->lpszMenuName ? menuName.Get() : nullptr;
    narrow.lpszClassName = className.Get();
    narrow.hIconSm = windowClass->hIconSm;
    return registerClass(&narrow);
}

Win32::BOOL CallUnregisterClass(const char16_t* className, Win32::HINSTANCE instance) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto unregisterClass = VA_WINAPI(UnregisterClassW);
        return unregisterClass ? unregisterClass(className, instance) : Win32::FALSE;
    }
    auto unregisterClass = VA_WINAPI(UnregisterClassA);
    NarrowText narrowName(className);
    if (!unregisterClass || !narrowName.Ok()) return Win32::FALSE;
    return unregisterClass(narrowName.Get(), instance);
}

Win32::HWND CallCreateWindowEx(Win32::DWORD exStyle, const char16_t* className, const char16_t* windowName,
                               Win32::DWORD style, int x, int y, int width, int height, Win32::HWND parent,
                               Win32::HMENU menu, Win32::HINSTANCE instance, void* parameter) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto createWindow = VA_WINAPI(CreateWindowExW);
        return createWindow ? createWindow(exStyle, className, windowName, style, x, y, width, height, parent,
                                           menu, instance, parameter)
                            : nullptr;
    }
    auto createWindow = VA_WINAPI(CreateWindowExA);
    NarrowText narrowClass(className);
    NarrowText narrowName(windowName);
    // A null window name is allowed and stays null; only a failed allocation or a missing function
    // ends the call here.
    if (!createWindow || !narrowClass.Ok() || !narrowName.Ok()) return nullptr;
    return createWindow(exStyle, narrowClass.Get(), narrowName.Get(), style, x, y, width, height, parent,
                        menu, instance, parameter);
}

Win32::HWND CallFindWindow(const char16_t* className, const char16_t* windowName) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto findWindow = VA_WINAPI(FindWindowW);
        return findWindow ? findWindow(className, windowName) : nullptr;
    }
    auto findWindow = VA_WINAPI(FindWindowA);
    NarrowText narrowClass(className);
    NarrowText narrowName(windowName);
    // FindWindow reads a null name as matching anything. Passing on the null of a failed
    // allocation would widen the search and could return some other window.
    if (!findWindow || !narrowClass.Ok() || !narrowName.Ok()) return nullptr;
    return findWindow(narrowClass.Get(), narrowName.Get());
}

Win32::BOOL CallSetWindowText(Win32::HWND window, const char16_t* text) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto setWindowText = VA_WINAPI(SetWindowTextW);
        return setWindowText ? setWindowText(window, text) : Win32::FALSE;
    }
    auto setWindowText = VA_WINAPI(SetWindowTextA);
    NarrowText narrowText(text);
    if (!setWindowText || !narrowText.Ok()) return Win32::FALSE;
    // The text is already empty here if its conversion failed, so the window title would be
    // cleared.
    return setWindowText(window, narrowText.Get());
}

Win32::LONG CallSetWindowLong(Win32::HWND window, int index, Win32::LONG value) {
    WinApiPreamble();
    // There is no text to convert, so both forms take the same arguments and only the function
    // differs. A result of 0 can be a failure or a previous value of 0.
    auto setWindowLong = LoadedWinApi.WideUsable ? VA_WINAPI(SetWindowLongW) : VA_WINAPI(SetWindowLongA);
    return setWindowLong ? setWindowLong(window, index, value) : 0;
}

Win32::LONG CallGetWindowLong(Win32::HWND window, int index) {
    WinApiPreamble();
    auto getWindowLong = LoadedWinApi.WideUsable ? VA_WINAPI(GetWindowLongW) : VA_WINAPI(GetWindowLongA);
    // As with CallSetWindowLong, 0 may be the stored value or a sign of failure.
    return getWindowLong ? getWindowLong(window, index) : 0;
}

Win32::ULONG_PTR CallSetClassLongPtr(Win32::HWND window, int index, Win32::LONG_PTR value) {
    WinApiPreamble();
    // Uses the W form whatever WideUsable says, and returns 0 when the slot is null.
    auto setClassLong = VA_WINAPI(SetClassLongPtrW);
    return setClassLong ? setClassLong(window, index, value) : 0;
}

Win32::BOOL CallPeekMessage(Win32::MSG* message, Win32::HWND window, Win32::UINT filterMin,
                            Win32::UINT filterMax, Win32::UINT removeFlags) {
    WinApiPreamble();
    // The form decides whether character messages carry wide or narrow codes. CallDispatchMessage
    // chooses by the same flag, so changing WideUsable between the two calls would mix them.
    auto peekMessage = LoadedWinApi.WideUsable ? VA_WINAPI(PeekMessageW) : VA_WINAPI(PeekMessageA);
    return peekMessage ? peekMessage(message, window, filterMin, filterMax, removeFlags) : Win32::FALSE;
}

Win32::LRESULT CallDispatchMessage(const Win32::MSG* message) {
    WinApiPreamble();
    auto dispatchMessage =
        LoadedWinApi.WideUsable ? VA_WINAPI(DispatchMessageW) : VA_WINAPI(DispatchMessageA);
    return dispatchMessage ? dispatchMessage(message) : 0;
}

Win32::LRESULT CallDefWindowProc(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                                 Win32::LPARAM lParam) {
    WinApiPreamble();
    // The default procedure should be of the same form as the one that registered the class, or it
    // misreads text such as the title. CallRegisterClassEx goes by the same flag.
    auto defWindowProc = LoadedWinApi.WideUsable ? VA_WINAPI(DefWindowProcW) : VA_WINAPI(DefWindowProcA);
    return defWindowProc ? defWindowProc(window, message, wParam, lParam) : 0;
}

Win32::LRESULT CallSendMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                               Win32::LPARAM lParam) {
    WinApiPreamble();
    // Pointers inside wParam and lParam are not converted. For a message that carries text the
    // caller must supply the form that WideUsable selects; CallSetWindowText does that conversion
    // for titles.
    auto sendMessage = LoadedWinApi.WideUsable ? VA_WINAPI(SendMessageW) : VA_WINAPI(SendMessageA);
    return sendMessage ? sendMessage(window, message, wParam, lParam) : 0;
}

Win32::BOOL CallPostMessage(Win32::HWND window, Win32::UINT message, Win32::WPARAM wParam,
                            Win32::LPARAM lParam) {
    WinApiPreamble();
    // Posting returns before the message is handled, so anything that wParam or lParam points to
    // must outlive this call. As in CallSendMessage, no text is converted.
    auto postMessage = LoadedWinApi.WideUsable ? VA_WINAPI(PostMessageW) : VA_WINAPI(PostMessageA);
    return postMessage ? postMessage(window, message, wParam, lParam) : Win32::FALSE;
}

Win32::BOOL CallGetMonitorInfo(Win32::HMONITOR monitor, Win32::MONITORINFO* info) {
    WinApiPreamble();
    // MONITORINFO holds no text and has one layout for both forms. The caller must set its cbSize
    // before the call.
    auto getMonitorInfo = LoadedWinApi.WideUsable ? VA_WINAPI(GetMonitorInfoW) : VA_WINAPI(GetMonitorInfoA);
    return getMonitorInfo ? getMonitorInfo(monitor, info) : Win32::FALSE;
}

Win32::BOOL CallSystemParametersInfo(Win32::UINT action, Win32::UINT uiParam, void* pvParam,
                                     Win32::UINT winIni) {
    WinApiPreamble();
    // pvParam goes through as it is, so for an action that reads or writes text its layout must
    // fit the chosen form.
    auto systemParameters =
        LoadedWinApi.WideUsable ? VA_WINAPI(SystemParametersInfoW) : VA_WINAPI(SystemParametersInfoA);
    return systemParameters ? systemParameters(action, uiParam, pvParam, winIni) : Win32::FALSE;
}

Win32::HCURSOR CallLoadCursor(Win32::HINSTANCE instance, std::uintptr_t resourceId) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto loadCursor = VA_WINAPI(LoadCursorW);
        // The number itself is turned into the pointer argument and points to no text, so it must
        // not go through NarrowText. The narrow branch therefore differs only in the pointer type.
        return loadCursor ? loadCursor(instance, Win32::MAKEINTRESOURCE<char16_t>(resourceId)) : nullptr;
    }
    auto loadCursor = VA_WINAPI(LoadCursorA);
    return loadCursor ? loadCursor(instance, Win32::MAKEINTRESOURCE<char>(resourceId)) : nullptr;
}

Win32::HICON CallLoadIcon(Win32::HINSTANCE instance, std::uintptr_t resourceId) {
    WinApiPreamble();
    if (LoadedWinApi.WideUsable) {
        auto loadIcon = VA_WINAPI(LoadIconW);
        // Carries a resource number in place of a name, as CallLoadCursor does.
        return loadIcon ? loadIcon(instance, Win32::MAKEINTRESOURCE<char16_t>(resourceId)) : nullptr;
    }
    auto loadIcon = VA_WINAPI(LoadIconA);
    return loadIcon ? loadIcon(instance, Win32::MAKEINTRESOURCE<char>(resourceId)) : nullptr;
}

Win32::BOOL CallGetVersionEx(Win32::OSVERSIONINFOW* info) {
    WinApiPreamble();
    // The structure is the wide one, so the W form is used even when WideUsable is 0. The caller
    // must fill in its size field first.
    auto getVersion = VA_WINAPI(GetVersionExW);
    return getVersion ? getVersion(info) : Win32::FALSE;
}

Win32::BOOL CallVerifyVersionInfo(Win32::OSVERSIONINFOEXW* info, Win32::DWORD typeMask,
                                  Win32::ULONGLONG conditionMask) {
    WinApiPreamble();
    // Tied to the W form for the same reason. FALSE can mean that the version does not match, that
    // the call failed or that the function is missing.
    auto verifyVersion = VA_WINAPI(VerifyVersionInfoW);
    return verifyVersion ? verifyVersion(info, typeMask, conditionMask) : Win32::FALSE;
}

} // namespace VaVor
