// The faces the text stand-in can use: the installed faces that fontconfig
// lists, the private font files of the run, and the platform face names that
// stand for installed faces; face enumeration and private font files.
#include "platform/gdi_text/GdiTextInternal.h"
#include "platform/win32/Win32FileGuard.h"
#include "platform/win32/Win32FileNames.h"
#include "platform/win32/Win32Text.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SFNT_NAMES_H
#include FT_TRUETYPE_IDS_H

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <memory>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Win32::GdiText {

namespace {

// Platform face names and the installed families that stand for them, in order
// of preference. Japanese names take a Japanese gothic face; Latin names a
// Latin face when there is one, else the Japanese face, which has Latin too.
struct FaceAlias {
    const char16_t* Name;
    const char16_t* Targets[4];
};
const FaceAlias FaceAliases[] = {
    {u"ＭＳ ゴシック", {u"IPAGothic", u"IPAPGothic"}},
    {u"MS Gothic", {u"IPAGothic", u"IPAPGothic"}},
    {u"ＭＳ Ｐゴシック", {u"IPAPGothic", u"IPAGothic"}},
    {u"MS PGothic", {u"IPAPGothic", u"IPAGothic"}},
    {u"MS UI Gothic", {u"IPAPGothic", u"IPAGothic"}},
    {u"メイリオ", {u"IPAPGothic", u"IPAGothic"}},
    {u"Meiryo", {u"IPAPGothic", u"IPAGothic"}},
    {u"Meiryo UI", {u"IPAPGothic", u"IPAGothic"}},
    // The dialog font of a Japanese system.
    {u"MS Shell Dlg", {u"IPAPGothic", u"IPAGothic"}},
    {u"ＭＳ 明朝", {u"IPAMincho", u"IPAGothic"}},
    {u"MS Mincho", {u"IPAMincho", u"IPAGothic"}},
    {u"ＭＳ Ｐ明朝", {u"IPAPMincho", u"IPAPGothic"}},
    {u"MS PMincho", {u"IPAPMincho", u"IPAPGothic"}},
    {u"Malgun Gothic", {u"NanumGothic", u"Noto Sans CJK KR", u"IPAGothic"}},
    {u"Batang", {u"NanumMyeongjo", u"Noto Serif CJK KR", u"IPAGothic"}},
    {u"Gulim", {u"NanumGothic", u"Noto Sans CJK KR", u"IPAGothic"}},
    {u"Microsoft JhengHei", {u"Noto Sans CJK TC", u"IPAGothic"}},
    {u"微軟正黑體", {u"Noto Sans CJK TC", u"IPAGothic"}},
    {u"PMingLiu", {u"Noto Serif CJK TC", u"Noto Sans CJK TC", u"IPAGothic"}},
    {u"新細明體", {u"Noto Serif CJK TC", u"Noto Sans CJK TC", u"IPAGothic"}},
    {u"Microsoft YaHei", {u"Noto Sans CJK SC", u"IPAGothic"}},
    {u"黑体", {u"Noto Sans CJK SC", u"IPAGothic"}},
    {u"SimHei", {u"Noto Sans CJK SC", u"IPAGothic"}},
    {u"KaiTi", {u"Noto Serif CJK SC", u"IPAGothic"}},
    {u"楷体", {u"Noto Serif CJK SC", u"IPAGothic"}},
    {u"SimSun", {u"Noto Serif CJK SC", u"IPAGothic"}},
    {u"宋体", {u"Noto Serif CJK SC", u"IPAGothic"}},
    {u"SimSun-ExtB", {u"Noto Serif CJK SC", u"IPAGothic"}},
    {u"中易宋体", {u"Noto Serif CJK SC", u"IPAGothic"}},
    {u"Arial", {u"DejaVu Sans", u"IPAPGothic"}},
    {u"Segoe UI", {u"DejaVu Sans", u"IPAPGothic"}},
    {u"Tahoma", {u"DejaVu Sans", u"IPAPGothic"}},
    {u"System", {u"DejaVu Sans", u"IPAPGothic"}},
    {u"MS Sans Serif", {u"DejaVu Sans", u"IPAPGothic"}},
    {u"Times New Roman", {u"DejaVu Serif", u"IPAPGothic"}},
    {u"MS Serif", {u"DejaVu Serif", u"IPAPGothic"}},
    {u"Courier New", {u"DejaVu Sans Mono", u"IPAGothic"}},
};
// The face of an empty name.
const char16_t* const DefaultFaces[] = {u"IPAGothic", u"IPAPGothic", u"DejaVu Sans"};

// The languages whose coverage stands for the platform's character sets.
const char* const CoveredLanguages[] = {"en", "ja", "ko", "zh-cn", "zh-tw"};

struct FaceIndex {
    bool Built = false;
    std::vector<FaceEntry> System;
    std::vector<FaceEntry> Private;
};

FaceIndex& Index() {
    static FaceIndex index;
    return index;
}

// The names fontconfig reads from a face: families, styles, the full and the PostScript name.
constexpr FT_UShort QueriedNameIds[] = {TT_NAME_ID_FONT_FAMILY,        TT_NAME_ID_FONT_SUBFAMILY,
                                        TT_NAME_ID_FULL_NAME,          TT_NAME_ID_PS_NAME,
                                        TT_NAME_ID_TYPOGRAPHIC_FAMILY, TT_NAME_ID_TYPOGRAPHIC_SUBFAMILY,
                                        TT_NAME_ID_WWS_FAMILY,         TT_NAME_ID_WWS_SUBFAMILY};
// More faces than any font collection holds: a damaged count is not walked.
constexpr FT_Long MaxFacesInFile = 256;

bool IsControl(std::uint32_t c) {
    return c < 0x20 || c == 0x7F;
}

// A name as UTF-16 (big-endian, the Unicode and Microsoft platforms but their multi-byte code
// pages) must have whole, paired units; any name must hold no control character.
bool NameIsWellFormed(const FT_SfntName& name) {
    if (name.string_len > 0 && name.string == nullptr) return false;
    const bool utf16 = name.platform_id == TT_PLATFORM_APPLE_UNICODE ||
                       (name.platform_id == TT_PLATFORM_MICROSOFT &&
                        (name.encoding_id == TT_MS_ID_SYMBOL_CS || name.encoding_id == TT_MS_ID_UNICODE_CS ||
                         name.encoding_id == TT_MS_ID_UCS_4));
    if (!utf16) {
        for (FT_UInt i = 0; i < name.string_len; ++i)
            if (IsControl(name.string[i])) return false;
        return true;
    }
    if (name.string_len % 2 != 0) return false;
    for (FT_UInt i = 0; i < name.string_len; i += 2) {
        const std::uint32_t unit = static_cast<std::uint32_t>(name.string[i] << 8 | name.string[i + 1]);
        if (IsControl(unit) || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            i += 2;
            if (i >= name.string_len) return false;
            const std::uint32_t low = static_cast<std::uint32_t>(name.string[i] << 8 | name.string[i + 1]);
            if (low < 0xDC00 || low > 0xDFFF) return false;
        }
    }
    return true;
}

bool FaceNamesAreWellFormed(FT_Face face) {
    if (!FT_IS_SFNT(face)) return true;
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    for (FT_UInt i = 0; i < count; ++i) {
        FT_SfntName name{};
        if (FT_Get_Sfnt_Name(face, i, &name) != 0) return false;
        if (std::find(std::begin(QueriedNameIds), std::end(QueriedNameIds), name.name_id) ==
            std::end(QueriedNameIds))
            continue;
        if (!NameIsWellFormed(name)) return false;
    }
    return true;
}

FaceEntry EntryFromPattern(FcPattern* pattern, bool isPrivate) {
    FaceEntry entry;
    FcChar8* text = nullptr;
    for (int i = 0; FcPatternGetString(pattern, FC_FAMILY, i, &text) == FcResultMatch; ++i)
        entry.Families.push_back(Utf8ToUtf16(reinterpret_cast<const char*>(text)));
    if (FcPatternGetString(pattern, FC_FILE, 0, &text) == FcResultMatch)
        entry.File = reinterpret_cast<const char*>(text);
    int value = 0;
    if (FcPatternGetInteger(pattern, FC_INDEX, 0, &value) == FcResultMatch) entry.Index = value;
    if (FcPatternGetInteger(pattern, FC_WEIGHT, 0, &value) == FcResultMatch)
        entry.Weight = FcWeightToOpenType(value);
    if (FcPatternGetInteger(pattern, FC_SLANT, 0, &value) == FcResultMatch)
        entry.Italic = value != FC_SLANT_ROMAN;
    FcLangSet* languages = nullptr;
    if (FcPatternGetLangSet(pattern, FC_LANG, 0, &languages) == FcResultMatch)
        for (const char* language : CoveredLanguages)
            if (FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>(language)) == FcLangEqual)
                entry.Languages.emplace_back(language);
    entry.Private = isPrivate;
    return entry;
}

// The installed faces as fontconfig lists them, appended to faces.
void ReadInstalledFaces(std::vector<FaceEntry>& faces) {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return;
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects =
        FcObjectSetBuild(FC_FAMILY, FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_LANG, nullptr);
    if (FcFontSet* set = FcFontList(config, pattern, objects)) {
        for (int i = 0; i < set->nfont; ++i) {
            FaceEntry entry = EntryFromPattern(set->fonts[i], false);
            if (!entry.Families.empty() && !entry.File.empty()) faces.push_back(std::move(entry));
        }
        FcFontSetDestroy(set);
    }
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
}

// The installed faces read ahead on a thread of their own (PrefetchInstalledFaces). The thread is
// joined before its list is taken, and before any fork of the process: a child forked while
// another thread allocates can stop for good on the allocator's lock, and the display and session
// bus libraries fork helpers as they start. Never freed: a process that ends while the thread
// reads must not free what it writes.
struct FacePrefetch {
    enum class Stage { Idle, Reading, Read, Taken };
    std::mutex Mutex; // guards Now and Reader
    Stage Now = Stage::Idle;
    pthread_t Reader{};           // while Reading
    std::vector<FaceEntry> Faces; // written by the reader, taken once it is joined
};

FacePrefetch& Prefetch() {
    static FacePrefetch& prefetch = *new FacePrefetch;
    return prefetch;
}

// Waits for the reading thread to end; the prefetch's lock is held.
void JoinReader(FacePrefetch& prefetch) {
    if (prefetch.Now != FacePrefetch::Stage::Reading) return;
    pthread_join(prefetch.Reader, nullptr);
    prefetch.Now = FacePrefetch::Stage::Read;
}

// Test hook (Testing::HoldFaceReadingUntilAFork): the reader waits before it reads until a fork
// begins.
std::atomic<bool> g_HoldReadingUntilFork{false};
std::atomic<bool> g_ForkBegun{false};

void* ReadAhead(void*) {
    if (g_HoldReadingUntilFork.load()) {
        for (int waited = 0; waited < 10000 && !g_ForkBegun.load(); ++waited) usleep(1000);
    }
    ReadInstalledFaces(Prefetch().Faces);
    return nullptr;
}

// Around a fork: the reader has ended before it, and the lock is held across it.
void JoinReaderBeforeFork() {
    g_ForkBegun = true;
    FacePrefetch& prefetch = Prefetch();
    prefetch.Mutex.lock();
    JoinReader(prefetch);
}

void ReleaseAfterFork() {
    Prefetch().Mutex.unlock();
}

// At the process's end: a read still running finishes first, so that the process never ends in
// the middle of fontconfig's allocations (the leak check at exit would take what the reader holds
// for lost).
void JoinReaderAtExit() {
    FacePrefetch& prefetch = Prefetch();
    std::lock_guard guard(prefetch.Mutex);
    JoinReader(prefetch);
}

void BuildIndex(FaceIndex& index) {
    if (index.Built) return;
    index.Built = true;
    FacePrefetch& prefetch = Prefetch();
    std::unique_lock guard(prefetch.Mutex);
    JoinReader(prefetch);
    const bool readAhead = prefetch.Now == FacePrefetch::Stage::Read;
    prefetch.Now = FacePrefetch::Stage::Taken;
    if (readAhead) {
        index.System = std::move(prefetch.Faces);
        return;
    }
    guard.unlock();
    ReadInstalledFaces(index.System);
}

char16_t FoldCase(char16_t c) {
    if (c >= u'A' && c <= u'Z') return static_cast<char16_t>(c + 32);
    if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 32); // full-width Latin capitals
    return c;
}

// The best face of a family name among the entries: the wanted style first,
// then the nearest weight. Private faces come before installed ones.
const FaceEntry* BestOfFamily(const std::u16string& name, int weight, bool italic) {
    FaceIndex& index = Index();
    const FaceEntry* best = nullptr;
    long bestScore = LONG_MAX;
    for (const std::vector<FaceEntry>* list : {&index.Private, &index.System})
        for (const FaceEntry& entry : *list) {
            bool named = false;
            for (const std::u16string& family : entry.Families) named = named || SameFaceName(family, name);
            if (!named) continue;
            const long score = (entry.Italic != italic ? 10000 : 0) + std::labs(entry.Weight - weight);
            if (score < bestScore) best = &entry, bestScore = score;
        }
    return best;
}

// A font file mapped read-only, with what identifies its contents: a file written anew (another
// inode, size or time) is mapped anew.
struct MappedFontFile {
    const void* Bytes = MAP_FAILED;
    std::size_t Size = 0;
    dev_t Device = 0;
    ino_t Inode = 0;
    timespec Modified{};
    ~MappedFontFile() {
        if (Bytes != MAP_FAILED) munmap(const_cast<void*>(Bytes), Size);
    }
    bool Same(const struct stat& status) const {
        return Device == status.st_dev && Inode == status.st_ino &&
               Size == static_cast<std::size_t>(status.st_size) && Modified.tv_sec == status.st_mtim.tv_sec &&
               Modified.tv_nsec == status.st_mtim.tv_nsec;
    }
};

// The mapping of the file as it is now, from the kept ones or made; null when the file cannot be
// mapped (the caller then opens it by name). The text lock is held.
std::shared_ptr<MappedFontFile> MapFontFile(const std::string& file) {
    static std::map<std::string, std::shared_ptr<MappedFontFile>> kept;
    const int descriptor = OpenRegularFileForReading(file);
    if (descriptor < 0) return nullptr;
    struct stat status {};
    std::shared_ptr<MappedFontFile> mapped;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0) {
        auto found = kept.find(file);
        if (found != kept.end() && found->second->Same(status)) {
            mapped = found->second;
        } else {
            mapped = std::make_shared<MappedFontFile>();
            mapped->Size = static_cast<std::size_t>(status.st_size);
            mapped->Bytes = mmap(nullptr, mapped->Size, PROT_READ, MAP_PRIVATE, descriptor, 0);
            mapped->Device = status.st_dev;
            mapped->Inode = status.st_ino;
            mapped->Modified = status.st_mtim;
            if (mapped->Bytes == MAP_FAILED)
                mapped = nullptr;
            else
                kept[file] = mapped;
        }
    }
    close(descriptor);
    return mapped;
}

// Whether a font file is a regular file that opens: FreeType reads a file by its name only then,
// since a FIFO or a device in its place would stall or never end its read.
bool IsRegularFontFile(const std::string& file) {
    const int descriptor = OpenRegularFileForReading(file);
    if (descriptor < 0) return false;
    close(descriptor);
    return true;
}

// Ends a face's hold on its mapping (FreeType calls it when the face is done).
void ReleaseFaceMapping(void* object) {
    auto* face = static_cast<FT_Face>(object);
    delete static_cast<std::shared_ptr<MappedFontFile>*>(face->generic.data);
    face->generic.data = nullptr;
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char* folder = getcwd(nullptr, 0);
    if (folder == nullptr) return path;
    std::string absolute = std::string(folder) + "/" + path;
    std::free(folder);
    return absolute;
}

// The file a private font path names, found as the file stand-ins find it (separators, case,
// names that are not UTF-8).
std::string PathFromWide(LPCWSTR path) {
    return AbsolutePath(HostFilePath(detail::WideNameToText(path)));
}

} // namespace

std::recursive_mutex& TextLock() {
    static std::recursive_mutex lock;
    return lock;
}

void* FreeTypeLibrary() {
    static FT_Library library = [] {
        FT_Library made = nullptr;
        return FT_Init_FreeType(&made) == 0 ? made : nullptr;
    }();
    return library;
}

int OpenSharedFace(const std::string& file, long index, void* out) {
    auto* face = static_cast<FT_Face*>(out);
    *face = nullptr;
    auto* library = static_cast<FT_Library>(FreeTypeLibrary());
    if (library == nullptr) return FT_Err_Invalid_Library_Handle;
    std::shared_ptr<MappedFontFile> mapped = MapFontFile(file);
    if (mapped == nullptr) {
        if (!IsRegularFontFile(file)) return FT_Err_Cannot_Open_Resource;
        return FT_New_Face(library, file.c_str(), index, face);
    }
    const FT_Error error = FT_New_Memory_Face(library, static_cast<const FT_Byte*>(mapped->Bytes),
                                              static_cast<FT_Long>(mapped->Size), index, face);
    if (error != 0) {
        *face = nullptr;
        return error;
    }
    (*face)->generic.data = new std::shared_ptr<MappedFontFile>(std::move(mapped));
    (*face)->generic.finalizer = &ReleaseFaceMapping;
    return 0;
}

bool FontFileReadsConsistently(const std::string& file) {
    auto* library = static_cast<FT_Library>(FreeTypeLibrary());
    FT_Face face = nullptr;
    if (library == nullptr || !IsRegularFontFile(file) || FT_New_Face(library, file.c_str(), -1, &face) != 0)
        return false;
    const FT_Long faces = face->num_faces;
    FT_Done_Face(face);
    if (faces < 1 || faces > MaxFacesInFile) return false;
    for (FT_Long index = 0; index < faces; ++index) {
        if (FT_New_Face(library, file.c_str(), index, &face) != 0) return false;
        const bool wellFormed = FaceNamesAreWellFormed(face);
        FT_Done_Face(face);
        if (!wellFormed) return false;
    }
    return true;
}

bool SameFaceName(const std::u16string& a, const std::u16string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (FoldCase(a[i]) != FoldCase(b[i])) return false;
    return true;
}

bool FindFace(const std::u16string& name, int weight, bool italic, FaceEntry* out) {
    std::lock_guard guard(TextLock());
    BuildIndex(Index());
    const FaceEntry* found = nullptr;
    if (name.empty()) {
        for (const char16_t* face : DefaultFaces)
            if (found == nullptr) found = BestOfFamily(face, weight, italic);
        if (found == nullptr && !Index().System.empty()) found = &Index().System.front();
    } else {
        found = BestOfFamily(name, weight, italic);
        for (const FaceAlias& alias : FaceAliases) {
            if (found != nullptr || !SameFaceName(alias.Name, name)) continue;
            for (const char16_t* target : alias.Targets)
                if (found == nullptr && target != nullptr) found = BestOfFamily(target, weight, italic);
        }
    }
    if (found == nullptr) return false;
    *out = *found;
    return true;
}

bool FaceCoversCharset(const FaceEntry& face, int charSet) {
    const char* language = nullptr;
    switch (charSet) {
    case ANSI_CHARSET:
        language = "en";
        break;
    case SHIFTJIS_CHARSET:
        language = "ja";
        break;
    case HANGUL_CHARSET:
        language = "ko";
        break;
    case GB2312_CHARSET:
        language = "zh-cn";
        break;
    case CHINESEBIG5_CHARSET:
        language = "zh-tw";
        break;
    default:
        return true;
    }
    for (const std::string& covered : face.Languages)
        if (covered == language) return true;
    return false;
}

std::vector<std::pair<std::u16string, FaceEntry>> ListFaceNames() {
    std::lock_guard guard(TextLock());
    BuildIndex(Index());
    std::vector<std::pair<std::u16string, FaceEntry>> names;
    const auto add = [&](const std::u16string& name, const FaceEntry& entry) {
        for (const auto& listed : names)
            if (SameFaceName(listed.first, name)) return;
        names.emplace_back(name, entry);
    };
    for (const std::vector<FaceEntry>* list : {&Index().Private, &Index().System})
        for (const FaceEntry& entry : *list) add(entry.Families.front(), entry);
    for (const FaceAlias& alias : FaceAliases) {
        FaceEntry entry;
        if (FindFace(alias.Name, FW_NORMAL, false, &entry)) add(alias.Name, entry);
    }
    return names;
}

std::u16string Utf8ToUtf16(const std::string& text) {
    std::u16string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::uint32_t code = 0xFFFD;
        int length = 1;
        if (c < 0x80)
            code = c;
        else if ((c >> 5) == 6 && i + 1 < text.size())
            code = (c & 0x1F) << 6 | (text[i + 1] & 0x3F), length = 2;
        else if ((c >> 4) == 14 && i + 2 < text.size())
            code = (c & 0x0F) << 12 | (text[i + 1] & 0x3F) << 6 | (text[i + 2] & 0x3F), length = 3;
        else if ((c >> 3) == 30 && i + 3 < text.size())
            code = (c & 0x07) << 18 | (text[i + 1] & 0x3F) << 12 | (text[i + 2] & 0x3F) << 6 |
                   (text[i + 3] & 0x3F),
            length = 4;
        i += length;
        if (code >= 0x10000) {
            out.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(code));
        }
    }
    return out;
}

} // namespace Win32::GdiText

namespace Win32 {

int EnumFontFamiliesExW(HDC, LOGFONTW* font, FONTENUMPROCW procedure, LPARAM data, DWORD) {
    if (font == nullptr || procedure == nullptr) return 0;
    std::u16string name;
    for (int i = 0; i < LF_FACESIZE && font->lfFaceName[i] != 0; ++i) name.push_back(font->lfFaceName[i]);
    std::vector<std::pair<std::u16string, GdiText::FaceEntry>> faces;
    if (name.empty()) {
        faces = GdiText::ListFaceNames();
    } else {
        GdiText::FaceEntry entry;
        if (GdiText::FindFace(name, FW_NORMAL, false, &entry)) {
            std::u16string reported = name;
            for (const std::u16string& family : entry.Families)
                if (GdiText::SameFaceName(family, name)) reported = family;
            faces.emplace_back(reported, entry);
        }
    }
    int answer = 1;
    for (const auto& [faceName, entry] : faces) {
        if (!GdiText::FaceCoversCharset(entry, font->lfCharSet)) continue;
        LOGFONTW reported{};
        reported.lfWeight = entry.Weight;
        reported.lfItalic = entry.Italic ? 1 : 0;
        reported.lfCharSet = font->lfCharSet;
        for (std::size_t i = 0; i < faceName.size() && i + 1 < LF_FACESIZE; ++i)
            reported.lfFaceName[i] = faceName[i];
        const TEXTMETRICW metrics{};
        answer = procedure(&reported, &metrics, TRUETYPE_FONTTYPE, data);
        if (answer == 0) break;
    }
    return answer;
}

void PrefetchInstalledFaces() {
    static std::once_flag forkGuard;
    std::call_once(forkGuard, [] {
        pthread_atfork(&GdiText::JoinReaderBeforeFork, &GdiText::ReleaseAfterFork,
                       &GdiText::ReleaseAfterFork);
        std::atexit(&GdiText::JoinReaderAtExit);
    });
    GdiText::FacePrefetch& prefetch = GdiText::Prefetch();
    std::lock_guard guard(prefetch.Mutex);
    if (prefetch.Now != GdiText::FacePrefetch::Stage::Idle) return;
    // Without a thread to spare, the first font reads the list itself.
    if (pthread_create(&prefetch.Reader, nullptr, &GdiText::ReadAhead, nullptr) == 0)
        prefetch.Now = GdiText::FacePrefetch::Stage::Reading;
}

void Testing::ForgetInstalledFaces() {
    std::lock_guard textGuard(GdiText::TextLock());
    GdiText::FacePrefetch& prefetch = GdiText::Prefetch();
    std::lock_guard guard(prefetch.Mutex);
    GdiText::JoinReader(prefetch);
    prefetch.Now = GdiText::FacePrefetch::Stage::Idle;
    prefetch.Faces.clear();
    GdiText::Index().Built = false;
    GdiText::Index().System.clear();
}

void Testing::HoldFaceReadingUntilAFork(bool hold) {
    GdiText::g_ForkBegun = false;
    GdiText::g_HoldReadingUntilFork = hold;
}

int AddFontResourceExW(LPCWSTR path, DWORD flags, void*) {
    if (path == nullptr || (flags & FR_PRIVATE) == 0) return 0;
    const std::string file = GdiText::PathFromWide(path);
    std::lock_guard guard(GdiText::TextLock());
    GdiText::BuildIndex(GdiText::Index());
    if (!GdiText::FontFileReadsConsistently(file)) return 0;
    FcFontSet* set = FcFontSetCreate();
    if (set == nullptr) return 0;
    FcFreeTypeQueryAll(reinterpret_cast<const FcChar8*>(file.c_str()), -1, nullptr, nullptr, set);
    int added = 0;
    for (int i = 0; i < set->nfont; ++i) {
        GdiText::FaceEntry entry = GdiText::EntryFromPattern(set->fonts[i], true);
        if (entry.Families.empty()) continue;
        entry.File = file;
        GdiText::Index().Private.push_back(std::move(entry));
        ++added;
    }
    FcFontSetDestroy(set);
    return added;
}

BOOL RemoveFontResourceExW(LPCWSTR path, DWORD, void*) {
    if (path == nullptr) return FALSE;
    const std::string file = GdiText::PathFromWide(path);
    std::lock_guard guard(GdiText::TextLock());
    std::vector<GdiText::FaceEntry>& list = GdiText::Index().Private;
    const std::size_t before = list.size();
    std::erase_if(list, [&](const GdiText::FaceEntry& entry) { return entry.File == file; });
    return list.size() != before ? TRUE : FALSE;
}

} // namespace Win32
