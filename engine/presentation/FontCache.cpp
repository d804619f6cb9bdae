// The engine's fonts and icons (see FontCache.h).
#include "presentation/FontCache.h"

#include "core/ErrorReports.h"
#include "data/BasicGameInfo.h"
#include "data/DataPaths.h"
#include "data/TextEncoding.h"
#include "world/SystemState.h"
#include "world/WorldServices.h"

#include "VaFile.h"
#include "VaFont.h"
#include "VaPendingServices.h"

#include <algorithm>
#include <cstdlib>

// Text fonts are made on demand and kept as handles in lists chosen by slot, edge width and
// anti-alias mode, with the pixel size as index. A handle does not record its face, so
// SelectDefaultFonts and SetFontSlot empty the whole cache through Clear after changing face
// names, and CreateTextFont then fills it again request by request. Icons live beside the fonts in
// arrays indexed by icon number, which LoadIconImages rebuilds from a list file or a folder
// search.
Game_FontCache g_FontCache;
std::string g_Slot4FontName;

namespace {

// Default face chains by language code; the last name is taken when none is installed.
const std::vector<std::vector<const char*>> FaceChains = {
    {"Meiryo", "MS UI Gothic"},
    {"Malgun Gothic", "Batang", "Gulim", "Malgun Gothic"},
    {"Microsoft JhengHei", "微軟正黑體", "PMingLiu", "新細明體", "Microsoft JhengHei"},
    {"Microsoft YaHei", "黑体", "SimHei", "KaiTi", "楷体", "SimSun", "宋体", "SimSun-ExtB", "中易宋体",
     "Microsoft YaHei"},
    {"Arial", "Segoe UI", "Times New Roman", "MS Serif", "System", "Arial"},
    {"Segoe UI", "Times New Roman", "MS Serif", "Arial"},
};

// An empty name counts as not installed without asking the library.
bool IsInstalled(const std::string& face) {
    return !face.empty() && VaVor::ListInstalledFontFaces(face.c_str(), -1) > 0;
}

// Fonts made since the last Clear above which the next request empties the cache.
constexpr int FontsMadeLimit = 100;

} // namespace

std::string DefaultFaceForLanguage(int languageCode) {
    // The last two decimal digits select the chain: 104 gives 4 and so chain 3, the one starting
    // with "Microsoft YaHei". Remainders 6 and 7 share chain 5, and 8 to 99 have no chain.
    const int l = languageCode % 100;
    int chain = -1;
    // A negative remainder also lands here and takes chain 0, so the index into FaceChains cannot
    // become negative.
    if (l <= 1)
        chain = 0;
    else if (l <= 5)
        chain = l - 1;
    else if (l <= 7)
        chain = 5;
    if (chain < 0) return std::string();
    const std::vector<const char*>& names = FaceChains[static_cast<std::size_t>(chain)];
    for (const char* name : names)
        if (IsInstalled(name)) return name;
    return names.back();
}

// The lists must be zeroed together with the library's fonts, because a non-zero entry makes
// CreateTextFont return early and would leave a deleted handle in use. A handle copied out of a
// list earlier is invalid after this call.
void Game_FontCache::Clear() {
    VaVor::DeleteAllFonts();
    fontsMade = 0;
    for (std::vector<std::int32_t>& list : fontLists) list.assign(200, 0);
}

// The steps build on each other: the default face is settled first, then it fills the slots the
// game data leaves empty, and the cache is cleared once the names are final.
void Game_FontCache::SelectDefaultFonts() {
    for (int i = 0; i < 4; ++i)
        fontNames[static_cast<std::size_t>(i)] =
            g_BasicGameInfo.Text(static_cast<BasicText>(TextFontFirst + i));
    VaVor::SetDefaultFontPixelSize(10);
    VaVor::SetDefaultFontThickness(5);
    const std::string chosen =
        DefaultFaceForLanguage(static_cast<std::int8_t>(g_BasicGameInfo.Setting(SettingDataLanguage)));
    // A language code without a chain gives an empty text, and the previous default face stays.
    if (!chosen.empty()) defaultFontName = chosen;
    textCharFormat = 65001;
    g_Slot4FontName = defaultFontName;
    VaVor::ChangeDefaultFontFace(defaultFontName.c_str(), 7);
    for (std::string& name : fontNames)
        if (name.empty()) name = defaultFontName;
    std::fill(std::begin(charSets), std::end(charSets), 7);
    Clear();
    renderScalePercent = 100;
    // The setting picks the font types used for modes other than 0 and 1. Value 2 also sets 200
    // percent, at which the marked-text renderer halves its font pixels and doubles its drawing
    // scale.
    switch (g_BasicGameInfo.Setting(SettingFontSmoothing)) {
    case 0:
        plainFontType = 34, edgeFontType = 35, antiAliasDefault = 1;
        break;
    case 1:
        antiAliasDefault = 0, plainFontType = 0, edgeFontType = 1;
        break;
    case 2:
        renderScalePercent = 200, plainFontType = 0, edgeFontType = 1;
        break;
    default:
        break;
    }
}

// Makes the font for one key unless its list already holds a handle. Arguments outside slots 0 to
// 4 or edge widths 0 to 9, or a negative size, return without making anything, so readers must be
// ready to find no handle.
void Game_FontCache::CreateTextFont(int slot, int size, int thickness, int edge, int mode) {
    if (slot < 0 || slot > 4 || edge < 0 || edge > 9 || size < 0) return;
    VaVor::SetDefaultFontOption(170);
    int plain = 0, edged = 1;
    if (mode == 1) {
        plain = 34, edged = 35;
    } else if (mode != 0) {
        plain = plainFontType, edged = edgeFontType;
        // The handle is then stored under the default mode, not under the mode number passed in,
        // so the reader has to look in that list.
        mode = antiAliasDefault;
    }
    // This must come before the entry is looked up, since it wipes the lists. It happens even if
    // the requested font already exists.
    if (fontsMade > FontsMadeLimit) Clear();
    std::vector<std::int32_t>& list = fontLists[static_cast<std::size_t>(ListIndex(slot, edge, mode))];
    if (list.size() <= static_cast<std::size_t>(size)) list.resize(static_cast<std::size_t>(size) + 1, 0);
    // Thickness is not part of the key: a font keeps the thickness it was first made with until
    // the next Clear.
    if (list[static_cast<std::size_t>(size)] != 0) return;
    const int type = edge >= 1 ? edged : plain;
    // A reference on purpose: when the default face replaces the name below, the slot keeps it for
    // later requests, and the lambda, which captures by reference, picks it up at once.
    std::string& face = slot < 4 ? fontNames[static_cast<std::size_t>(slot)] : g_Slot4FontName;
    const int charSet = slot < 4 ? charSets[slot] : 7;
    const auto make = [&] {
        return VaVor::CreateFontToHandle(face.c_str(), size, thickness, type, charSet, edge, 0, -1);
    };
    int handle = make();
    if (handle < 1) {
        // The first failure drops all fonts and tries the same face again; a second one is
        // reported and the slot falls back to the default face.
        Clear();
        handle = make();
        if (handle < 1) {
            ReportEngineError(0, face, "This font was not generable.", "");
            face = defaultFontName;
            handle = make();
        }
    }
    // Clear may have cut the list back to 200 entries since the first resize. For size 250 the
    // list had 251 entries, and writing index 250 without growing it again would run past the end.
    fontLists[static_cast<std::size_t>(ListIndex(slot, edge, mode))].resize(
        std::max(fontLists[static_cast<std::size_t>(ListIndex(slot, edge, mode))].size(),
                 static_cast<std::size_t>(size) + 1),
        0);
    fontLists[static_cast<std::size_t>(ListIndex(slot, edge, mode))][static_cast<std::size_t>(size)] = handle;
    ++fontsMade;
}

// The state becomes 1 for an installed face, -1 for a missing one and 0 for an empty name, which
// also takes the fallback branch first.
void SetFontSlot(std::int32_t slot, const std::string& name) {
    if (slot < 0 || slot >= FontSlotCount) return;
    const auto index = static_cast<std::size_t>(slot);
    g_SystemState.FontNames[index] = name;
    std::string& face = slot < 4 ? g_FontCache.fontNames[index] : g_Slot4FontName;
    if (!name.empty() && VaVor::ListInstalledFontFaces(name.c_str(), 7) > 0) {
        g_SystemState.FontStates[index] = 1;
        face = name;
    } else {
        g_SystemState.FontStates[index] = -1;
        // Slot 4 has no text in the basic data, so it falls straight through to the default face.
        const std::string& basic =
            slot < 4 ? g_BasicGameInfo.Text(static_cast<BasicText>(TextFontFirst + slot)) : std::string();
        face = !basic.empty() ? basic : g_FontCache.defaultFontName;
    }
    if (name.empty()) g_SystemState.FontStates[index] = 0;
    // Handles are filed by slot, not by face, so fonts of the old face would otherwise go on being
    // used.
    g_FontCache.Clear();
}

void LoadIconList() {
    g_FontCache.Clear();
    LoadIconImages();
}

void LoadIconImages() {
    for (std::int32_t handle : g_FontCache.iconHandles)
        if (handle > 0) VaVor::DiscardGraph(handle);
    g_FontCache.iconHandles.clear();
    // Both size arrays cover every number accepted below, while the handle list grows only as far
    // as the highest loaded number.
    g_FontCache.iconWidths.assign(10000, 0);
    g_FontCache.iconHeights.assign(10000, 0);
    std::vector<std::pair<std::string, int>> icons;
    const std::string listPath = g_DataPath + "BasicData/EncodedIconList.xxxxx";
    const std::int64_t size = VaVor::GetFileSizeByPath(listPath.c_str());
    // A missing file or one of 16 MiB and more leads to the folder search. An empty list file
    // still counts as a list and loads no icons.
    const int file = size >= 0 && size < (1 << 24) ? VaVor::OpenFileHandle(listPath.c_str(), 0) : 0;
    if (file > 0) {
        std::string text(static_cast<std::size_t>(size), '\0');
        VaVor::ReadFileHandle(text.data(), static_cast<int>(size), file);
        VaVor::DeleteResHandle(file);
        std::erase(text, '\r');
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            const std::string line = text.substr(start, end - start);
            start = end + 1;
            // The number is read from characters 4 to 7, so "icon0012.png" gives 12, and
            // "icon012.png" also gives 12 because atoi stops at the dot.
            if (line.size() < 8) continue;
            icons.emplace_back("BasicData/" + line, std::atoi(line.substr(4, 4).c_str()));
        }
    } else {
        std::vector<std::string> names;
        const std::string folder = g_DataPath + "BasicData/";
        for (int digits : {3, 4}) {
            Win32::WIN32_FIND_DATAW data{};
            const std::u16string pattern =
                Utf8ToWideString(folder + (digits == 3 ? "icon???.png" : "icon????.png"));
            Win32::HANDLE find = Win32::FindFirstFileW(pattern.c_str(), &data);
            if (find == Win32::INVALID_HANDLE_VALUE) continue;
            do {
                const std::string name = WideToUtf8String(data.cFileName);
                // In a Windows search pattern "?" may also match no character before a dot, so the
                // four-digit pattern can return three-digit names; the exact length sorts them
                // out.
                if (name.size() != static_cast<std::size_t>(8 + digits)) continue;
                const int number = std::atoi(name.substr(4, static_cast<std::size_t>(digits)).c_str());
                // Numbers below 1000 belong to the three-digit form, so "icon0012.png" is not
                // taken here.
                if (digits == 4 && number < 1000) continue;
                icons.emplace_back("BasicData/" + name, number);
            } while (Win32::FindNextFileW(find, &data));
            Win32::FindClose(find);
        }
    }
    for (const auto& [path, number] : icons) {
        if (number < 0 || number >= 10000) continue;
        const int graph = LoadSystemImage(nullptr, false, path, 1, 1);
        if (graph < 0) continue;
        // Gaps between icon numbers are filled with 0, which the renderer treats as no icon.
        if (g_FontCache.iconHandles.size() <= static_cast<std::size_t>(number))
            g_FontCache.iconHandles.resize(static_cast<std::size_t>(number) + 1, 0);
        g_FontCache.iconHandles[static_cast<std::size_t>(number)] = graph;
        VaVor::MeasureGraph(graph, &g_FontCache.iconWidths[static_cast<std::size_t>(number)],
                            &g_FontCache.iconHeights[static_cast<std::size_t>(number)]);
    }
}
