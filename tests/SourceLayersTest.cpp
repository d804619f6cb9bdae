// The source tree's layers, read from the includes of every source file: the platform layer includes
// only itself; the media library (Source/) the platform and itself; the engine the platform, the
// library and its own folders, each folder only itself and the folders below it in the order of
// EngineLayerOrder. Every include that breaks this is named with its file and line.
//
// The seams that reach up, read from the declarations and definitions of every source file: a name
// that a lower layer declares and only a higher layer defines is one of KnownUpwardSeams, whose
// header names the file that defines it.

#include "SourceNames.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The engine's folders, bottom to top: each may include only the folders before it and itself.
constexpr std::array<const char*, 7> EngineLayerOrder = {"core",         "translation", "data", "world",
                                                         "presentation", "interpreter", "frame"};

// The parts of the tree, bottom to top, as their folders are named from the root.
enum class TreePart { Platform, Library, Engine, Other };

const fs::path& SourceRoot() {
    static const fs::path root = fs::canonical(ZOLK_SOURCE_DIR);
    return root;
}

fs::path LibraryRoot() {
    return SourceRoot() / "Source" / "Library" / "Main";
}

std::optional<int> EngineLayerRank(const std::string& folder) {
    for (std::size_t i = 0; i < EngineLayerOrder.size(); ++i)
        if (folder == EngineLayerOrder[i]) return static_cast<int>(i);
    return std::nullopt;
}

std::string FirstComponent(const fs::path& relative) {
    return relative.empty() ? std::string() : relative.begin()->string();
}

TreePart PartOf(const fs::path& relative) {
    const std::string top = FirstComponent(relative);
    if (top == "platform") return TreePart::Platform;
    if (top == "Source") return TreePart::Library;
    if (top == "engine") return TreePart::Engine;
    return TreePart::Other;
}

struct Include {
    int Line = 0;
    std::string Name;
};

std::vector<Include> QuotedIncludes(const fs::path& file) {
    std::vector<Include> includes;
    std::ifstream in(file);
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        // #  include "name"
        std::size_t at = text.find_first_not_of(" \t");
        if (at == std::string::npos || text[at] != '#') continue;
        at = text.find_first_not_of(" \t", at + 1);
        if (at == std::string::npos || text.compare(at, 7, "include") != 0) continue;
        at = text.find_first_not_of(" \t", at + 7);
        if (at == std::string::npos || text[at] != '"') continue;
        const std::size_t end = text.find('"', at + 1);
        if (end != std::string::npos) includes.push_back({line, text.substr(at + 1, end - at - 1)});
    }
    return includes;
}

// The file an include names, relative to the root, found as the compiler's include path finds it:
// beside the including file, then from the root, the engine folder and the library folder (the
// include directories of the targets). Empty when it names no file of the tree.
fs::path ResolveInclude(const fs::path& includer, const std::string& name) {
    for (const fs::path& base :
         {includer.parent_path(), SourceRoot(), SourceRoot() / "engine", LibraryRoot()}) {
        const fs::path candidate = (base / name).lexically_normal();
        if (fs::is_regular_file(candidate)) return candidate.lexically_relative(SourceRoot());
    }
    return {};
}

// Why the include breaks the layers, or empty when it is allowed.
std::string LayerViolation(const fs::path& includer, const fs::path& target) {
    const TreePart from = PartOf(includer);
    const TreePart to = PartOf(target);
    if (to == TreePart::Other) return "includes a file outside platform/, Source/ and engine/";
    if (from == TreePart::Platform && to != TreePart::Platform)
        return "the platform layer includes a higher part";
    if (from == TreePart::Library && to == TreePart::Engine) return "the library includes the engine";
    if (from != TreePart::Engine || to != TreePart::Engine) return {};
    const fs::path fromInEngine = includer.lexically_relative("engine");
    const fs::path toInEngine = target.lexically_relative("engine");
    const std::optional<int> toRank = EngineLayerRank(FirstComponent(toInEngine));
    const std::optional<int> fromRank = EngineLayerRank(FirstComponent(fromInEngine));
    if (!toRank || std::next(toInEngine.begin()) == toInEngine.end())
        return "includes an engine folder outside the layer order";
    if (*toRank > *fromRank) return "includes a higher engine layer (" + FirstComponent(toInEngine) + ")";
    return {};
}

bool IsSourceFile(const fs::path& path) {
    const std::string extension = path.extension().string();
    return extension == ".h" || extension == ".hpp" || extension == ".cpp" || extension == ".inl";
}

std::vector<std::string> LayerViolations() {
    std::vector<std::string> violations;
    for (const char* part : {"platform", "Source", "engine"}) {
        for (const auto& entry : fs::recursive_directory_iterator(SourceRoot() / part)) {
            if (!entry.is_regular_file() || !IsSourceFile(entry.path())) continue;
            const fs::path includer = entry.path().lexically_relative(SourceRoot());
            if (PartOf(includer) == TreePart::Engine) {
                const fs::path inEngine = includer.lexically_relative("engine");
                if (std::next(inEngine.begin()) == inEngine.end() ||
                    !EngineLayerRank(FirstComponent(inEngine))) {
                    violations.push_back(includer.string() + ": lies outside the engine's layer folders");
                    continue;
                }
            }
            for (const Include& include : QuotedIncludes(entry.path())) {
                const fs::path target = ResolveInclude(entry.path(), include.Name);
                // A name that is no file of the tree is a generated or system header.
                if (target.empty()) continue;
                const std::string why = LayerViolation(includer, target);
                if (!why.empty())
                    violations.push_back(includer.string() + ":" + std::to_string(include.Line) + ": \"" +
                                         include.Name + "\" " + why);
            }
        }
    }
    std::sort(violations.begin(), violations.end());
    return violations;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::ostringstream text;
    for (const std::string& line : lines) text << line << '\n';
    return text.str();
}

TEST(SourceLayers, EveryIncludePointsToItsOwnLayerOrBelow) {
    const std::vector<std::string> violations = LayerViolations();
    EXPECT_TRUE(violations.empty()) << violations.size() << " includes break the layers:\n"
                                    << Joined(violations);
}

// The checks themselves, on paths made up for them: what the tree walk above relies on.
TEST(SourceLayers, TheRulesAllowDownwardIncludesOnly) {
    struct Case {
        const char* Includer;
        const char* Target;
        bool Allowed;
    };
    const Case cases[] = {
        {"engine/frame/SceneHost.cpp", "engine/core/RunValues.h", true},
        {"engine/world/MapState.cpp", "engine/world/Characters.h", true},
        {"engine/data/VariableStore.cpp", "engine/world/SystemState.h", false},
        {"engine/core/RunValues.cpp", "engine/translation/MessageTable.h", false},
        {"engine/interpreter/EventRunner.cpp", "engine/frame/ErrorReporter.h", false},
        {"engine/world/MapState.cpp", "engine/misc/Helper.h", false},
        {"engine/world/MapState.cpp", "engine/Loose.h", false},
        {"engine/world/MapState.cpp", "platform/win32/Win32.h", true},
        {"engine/world/MapState.cpp", "Source/Library/Main/VaGraphics.h", true},
        {"engine/world/MapState.cpp", "app/main.cpp", false},
        {"Source/Library/Main/VaGraphics.cpp", "platform/win32/Win32.h", true},
        {"Source/Library/Main/VaGraphics.cpp", "engine/core/RunValues.h", false},
        {"platform/win32/Win32Window.cpp", "Source/Library/Main/VaGraphics.h", false},
        {"platform/win32/Win32Window.cpp", "engine/core/RunValues.h", false},
        {"platform/win32/Win32Window.cpp", "platform/win32/Win32.h", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LayerViolation(c.Includer, c.Target).empty(), c.Allowed)
            << c.Includer << " -> " << c.Target;
}

// ---- Seams that reach up ----

// Every seam through which a lower layer reaches up: its header, beside the callers, declares the
// name and names the file that defines it; the higher layer's file defines it; the link joins them.
struct KnownSeam {
    const char* Header;
    const char* Name;
    const char* DefiningFile;
};

constexpr KnownSeam KnownUpwardSeams[] = {
    // The reports of every layer: the frame's error reporter and the interpreter's location texts.
    {"engine/core/ErrorReports.h", "ReportEngineError", "engine/frame/ErrorReporter.cpp"},
    {"engine/core/ErrorReports.h", "FormatEventLocation", "engine/interpreter/EventLocation.cpp"},
    {"engine/core/ErrorReports.h", "DebugLocationSuffix", "engine/interpreter/EventLocation.cpp"},
    // The one way out of the program.
    {"engine/core/ProgramEnd.h", "EndProgram", "engine/frame/PlayerStartup.cpp"},
    {"engine/core/ProgramEnd.h", "LeaveProcess", "engine/frame/PlayerStartup.cpp"},
    // The save files' deferred writes, which a fatal report of the data layer writes first.
    {"engine/data/DataErrorReport.h", "FlushDeferredSaves", "engine/interpreter/SaveFileVariables.cpp"},
    // Running a runner is the interpreter's; so are the pointers into a runner (the runner being
    // dispatched, a download's wait) that its lifetime drops or moves.
    {"engine/world/EventRunnerState.h", "UpdateEventRunner", "engine/interpreter/RunnerUpdate.cpp"},
    {"engine/world/EventRunnerState.h", "ForgetEventRunner", "engine/interpreter/EventRunner.cpp"},
    {"engine/world/EventRunnerState.h", "FollowMovedEventRunner", "engine/interpreter/EventRunner.cpp"},
    {"engine/world/EventRunnerState.h", "RefreshParallelCommonRunner",
     "engine/interpreter/ParallelCommonEvents.cpp"},
    {"engine/world/EventRunnerState.h", "BuildParallelCommonRunners",
     "engine/interpreter/ParallelCommonEvents.cpp"},
    // System values and strings, read and written through the variable store.
    {"engine/world/VariableStore.h", "AccessSystemValue", "engine/interpreter/SystemValues.cpp"},
    // The sounds the world starts, played by the sound manager.
    {"engine/world/WorldSounds.h", "PlayWorldSoundById", "engine/presentation/SoundManager.cpp"},
    {"engine/world/WorldSounds.h", "PlayWorldSoundFile", "engine/presentation/SoundManager.cpp"},
    // What the interpreter's commands and system values ask of the frame.
    {"engine/interpreter/FrameRequests.h", "CloseDebugTextWindow", "engine/frame/ErrorReporter.cpp"},
    {"engine/interpreter/FrameRequests.h", "SaveScreenshotPng", "engine/frame/FunctionKeys.cpp"},
    {"engine/interpreter/FrameRequests.h", "MarkTitleBarForRefresh", "engine/frame/TitleBar.cpp"},
    {"engine/interpreter/FrameRequests.h", "ReloadEngineGraphics", "engine/frame/SceneHost.cpp"},
};

// The rank of a file among the layers, bottom to top: the platform layer 0, the library 1, the
// engine's folders from 2 in the order of EngineLayerOrder; none for a file outside them.
std::optional<int> LayerRank(const fs::path& relative) {
    switch (PartOf(relative)) {
    case TreePart::Platform:
        return 0;
    case TreePart::Library:
        return 1;
    case TreePart::Engine: {
        const fs::path inEngine = relative.lexically_relative("engine");
        if (std::next(inEngine.begin()) == inEngine.end()) return std::nullopt;
        const std::optional<int> rank = EngineLayerRank(FirstComponent(inEngine));
        return rank ? std::optional<int>(2 + *rank) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// The file as an include names it: from the engine folder, the library folder or the root.
std::string IncludeName(const fs::path& relative) {
    const fs::path library = LibraryRoot().lexically_relative(SourceRoot());
    for (const fs::path& root : {fs::path("engine"), library}) {
        const fs::path inside = relative.lexically_relative(root);
        if (!inside.empty() && FirstComponent(inside) != "..") return inside.string();
    }
    return relative.string();
}

// Why name breaks the rule for seams, declared in declaringFile and defined in definingFiles
// (paths from the root): nothing when a file of the declaring layer or below defines it (or none
// of the layers does); otherwise one line for each defining file above that known does not list
// with the declaring file.
std::vector<std::string> UpwardSeamViolations(const std::string& declaringFile, const std::string& name,
                                              const std::vector<std::string>& definingFiles,
                                              std::span<const KnownSeam> known) {
    const std::optional<int> declaringRank = LayerRank(declaringFile);
    if (!declaringRank) return {};
    std::vector<std::string> above;
    for (const std::string& file : definingFiles) {
        const std::optional<int> rank = LayerRank(file);
        if (!rank) continue;
        if (*rank <= *declaringRank) return {};
        above.push_back(file);
    }
    std::vector<std::string> violations;
    for (const std::string& file : above) {
        const bool listed = std::any_of(known.begin(), known.end(), [&](const KnownSeam& seam) {
            return seam.Header == declaringFile && seam.Name == name && seam.DefiningFile == file;
        });
        if (!listed)
            violations.push_back(name + ": declared in " + declaringFile + ", defined only above it in " +
                                 file +
                                 "; an upward call needs a seam: a header beside its callers that names " +
                                 IncludeName(file) + ", listed in KnownUpwardSeams");
    }
    return violations;
}

std::string ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::string text(fs::file_size(file), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    return text;
}

// The names every file of the layers declares and defines, by path from the root (read once).
const std::map<std::string, SourceNames>& TreeNames() {
    static const std::map<std::string, SourceNames> names = [] {
        std::map<std::string, SourceNames> scanned;
        for (const char* part : {"platform", "Source", "engine"}) {
            for (const auto& entry : fs::recursive_directory_iterator(SourceRoot() / part)) {
                if (!entry.is_regular_file() || !IsSourceFile(entry.path())) continue;
                scanned[entry.path().lexically_relative(SourceRoot()).string()] =
                    ScanSourceNames(ReadWhole(entry.path()));
            }
        }
        return scanned;
    }();
    return names;
}

// The files that define each name.
std::map<std::string, std::vector<std::string>> DefiningFiles() {
    std::map<std::string, std::vector<std::string>> definers;
    for (const auto& [file, names] : TreeNames())
        for (const std::string& name : names.Defined) definers[name].push_back(file);
    return definers;
}

TEST(SourceLayers, EveryUpwardCallGoesThroughAKnownSeam) {
    const auto definers = DefiningFiles();
    std::vector<std::string> violations;
    for (const auto& [file, names] : TreeNames()) {
        for (const std::string& name : names.Declared) {
            const auto defined = definers.find(name);
            if (defined == definers.end()) continue;
            for (std::string& violation : UpwardSeamViolations(file, name, defined->second, KnownUpwardSeams))
                violations.push_back(std::move(violation));
        }
    }
    EXPECT_TRUE(violations.empty()) << violations.size() << " names reach up outside the known seams:\n"
                                    << Joined(violations);

    // Each listed seam is still one: its header declares the name, its file defines it above, and a
    // file below that file calls it or takes it as a value (a name whose type alone is used below
    // belongs where it is used).
    std::map<std::string, int> lowestUser; // seam name -> the lowest rank of a file that uses it
    for (const auto& [file, names] : TreeNames()) {
        const std::optional<int> rank = LayerRank(file);
        if (!rank) continue;
        for (const KnownSeam& seam : KnownUpwardSeams) {
            if (names.Used.count(seam.Name) == 0) continue;
            const auto [at, added] = lowestUser.emplace(seam.Name, *rank);
            if (!added) at->second = std::min(at->second, *rank);
        }
    }
    for (const KnownSeam& seam : KnownUpwardSeams) {
        const auto header = TreeNames().find(seam.Header);
        const auto definer = TreeNames().find(seam.DefiningFile);
        const bool declared = header != TreeNames().end() && header->second.Declared.count(seam.Name) != 0;
        const bool defined = definer != TreeNames().end() && definer->second.Defined.count(seam.Name) != 0;
        EXPECT_TRUE(declared && defined && LayerRank(seam.DefiningFile) > LayerRank(seam.Header))
            << "KnownUpwardSeams lists " << seam.Name << " (" << seam.Header << " -> " << seam.DefiningFile
            << "), which is no longer a seam there";
        const auto user = lowestUser.find(seam.Name);
        const bool usedBelow = user != lowestUser.end() && user->second < LayerRank(seam.DefiningFile);
        EXPECT_TRUE(usedBelow) << "KnownUpwardSeams lists " << seam.Name << ", which no file below "
                               << seam.DefiningFile << " uses: declare it beside its users";
    }
}

bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// The files that text names by an engine folder: "frame/SceneHost.cpp", "world/MapState.h".
std::vector<std::string> NamedEngineFiles(const std::string& text) {
    std::vector<std::string> named;
    for (const char* folder : EngineLayerOrder) {
        const std::string prefix = std::string(folder) + "/";
        for (std::size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1)) {
            if (at > 0 && (IsWordChar(text[at - 1]) || text[at - 1] == '/')) continue;
            std::size_t end = at + prefix.size();
            while (end < text.size() && IsWordChar(text[end])) ++end;
            for (const std::string extension : {".cpp", ".h"}) {
                const std::size_t after = end + extension.size();
                if (text.compare(end, extension.size(), extension) == 0 &&
                    (after == text.size() || !IsWordChar(text[after])))
                    named.push_back(text.substr(at, after - at));
            }
        }
    }
    return named;
}

// A seam's header names the file that defines it, and every file an engine header names by its
// folder ("frame/SceneHost.cpp") exists.
TEST(SourceLayers, HeadersNameTheFilesThatDefineTheirSeams) {
    for (const KnownSeam& seam : KnownUpwardSeams) {
        EXPECT_EQ(fs::path(seam.Header).extension(), ".h") << seam.Name << " is declared outside a header";
        const std::string header = ReadWhole(SourceRoot() / seam.Header);
        EXPECT_NE(header.find(IncludeName(seam.DefiningFile)), std::string::npos)
            << seam.Header << " does not name " << IncludeName(seam.DefiningFile) << ", which defines "
            << seam.Name;
    }
    for (const auto& entry : fs::recursive_directory_iterator(SourceRoot() / "engine")) {
        if (entry.path().extension() != ".h") continue;
        for (const std::string& named : NamedEngineFiles(ReadWhole(entry.path())))
            EXPECT_TRUE(fs::is_regular_file(SourceRoot() / "engine" / named))
                << entry.path().lexically_relative(SourceRoot()).string() << " names " << named
                << ", which does not exist";
    }
}

// The seam rule on made-up paths: what the tree walk above relies on.
TEST(SourceLayers, TheRulesAllowUpwardCallsThroughKnownSeamsOnly) {
    const KnownSeam known[] = {{"engine/core/Values.h", "ListedHook", "engine/frame/Hooks.cpp"}};
    struct Case {
        const char* DeclaringFile;
        const char* Name;
        std::vector<std::string> DefiningFiles;
        bool Allowed;
    };
    const Case cases[] = {
        {"engine/world/Map.h", "LoadMap", {"engine/world/Map.cpp"}, true},
        {"engine/world/Map.h", "ReadTiles", {"engine/data/Tiles.cpp"}, true},
        {"engine/world/Map.h", "Overload", {"engine/world/Map.cpp", "engine/frame/Other.cpp"}, true},
        {"engine/world/Map.h", "DrawScene", {"engine/frame/Scene.cpp"}, false},
        {"engine/data/Loader.cpp", "DrawScene", {"engine/interpreter/Scene.cpp"}, false},
        {"engine/core/Values.h", "ListedHook", {"engine/frame/Hooks.cpp"}, true},
        {"engine/core/Values.h", "ListedHook", {"engine/frame/Hooks.cpp", "engine/frame/Second.cpp"}, false},
        {"engine/core/Values.h", "ListedHook", {"engine/interpreter/Hooks.cpp"}, false},
        {"engine/data/Values.h", "ListedHook", {"engine/frame/Hooks.cpp"}, false},
        {"engine/core/Values.h", "g_ListedValue", {"engine/world/Values.cpp"}, false},
        {"Source/Library/Main/VaWindow.h", "EngineHook", {"engine/frame/Hooks.cpp"}, false},
        {"platform/win32/Win32.h", "LibraryHook", {"Source/Library/Main/VaWindow.cpp"}, false},
        {"platform/win32/Win32.h", "CreateWindowExW", {"platform/win32/Win32Window.cpp"}, true},
        {"engine/world/Map.h", "Unused", {}, true},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> violations =
            UpwardSeamViolations(c.DeclaringFile, c.Name, c.DefiningFiles, known);
        EXPECT_EQ(violations.empty(), c.Allowed) << c.Name << " in " << c.DeclaringFile << ":\n"
                                                 << Joined(violations);
        // An unlisted one names the function, its header and the file that defines it.
        for (const std::string& violation : violations)
            for (const std::string& part : {std::string(c.Name), std::string(c.DeclaringFile)})
                EXPECT_NE(violation.find(part), std::string::npos) << violation;
    }
    const std::vector<std::string> named =
        UpwardSeamViolations("engine/world/Map.h", "DrawScene", {"engine/frame/Scene.cpp"}, known);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_NE(named[0].find("engine/frame/Scene.cpp"), std::string::npos) << named[0];
}

// The scanner on the forms the tree uses: each snippet with the names it declares and defines, and
// some it uses and does not use.
TEST(SourceLayers, TheScannerReadsDeclarationsAndDefinitions) {
    struct Case {
        const char* Name;
        const char* Source;
        std::set<std::string> Declared;
        std::set<std::string> Defined;
        std::set<std::string> Used = {};
        std::set<std::string> Unused = {};
    };
    const Case cases[] = {
        {"attributes",
         "[[noreturn]] void EndProgram(int exitCode);\n"
         "[[gnu::format(printf, 1, 2)]] std::string FormatText(const char* format, ...);\n"
         "__attribute__((target(\"avx2\"))) void Mix(int n);",
         {"EndProgram", "FormatText", "Mix"},
         {}},
        {"namespaces",
         "namespace VaVor { int OpenFile(const char16_t* name); namespace Inner { void Step(); } }\n"
         "namespace { int Hidden(); }\nstatic int AlsoHidden();\nextern \"C\" { void Exported(); }",
         {"VaVor::OpenFile", "VaVor::Inner::Step", "Exported"},
         {}},
        {"class members",
         "class Game_Runner {\npublic:\n    Game_Runner();\n    Game_Runner(Game_Runner&& other) noexcept;\n"
         "    ~Game_Runner();\n    Game_Runner& operator=(const Game_Runner& other);\n"
         "    const int* CommandAt(int line) const;\n    int Inline() const { return 1; }\n"
         "    Game_Runner(const Game_Runner&, int) = delete;\n    virtual void Pure() = 0;\n"
         "    bool operator==(const Game_Runner&) const = default;\n    static int s_Count;\n"
         "    int (*Hook)(int flag);\n    int Value = 0;\nprivate:\n    struct Slot { void Clear(); };\n};",
         {"Game_Runner::Game_Runner", "Game_Runner::~Game_Runner", "Game_Runner::operator=",
          "Game_Runner::CommandAt", "Game_Runner::s_Count", "Game_Runner::Slot::Clear"},
         {"Game_Runner::Inline", "Game_Runner::operator=="}},
        {"variables",
         "extern int g_A, g_B[4];\nextern std::map<std::string, std::int32_t> g_Index;\n"
         "extern std::function<void(int)> g_Hook;\nextern Game_Runner* g_Current;",
         {"g_A", "g_B", "g_Index", "g_Hook", "g_Current"},
         {}},
        {"definitions",
         "int Game_Runner::Read(int n) const { if (n) { return n; } return 0; }\n"
         "Game_Runner::Game_Runner() : value_(1), slots_{2, 3} { Start(); }\n"
         "Game_Runner::~Game_Runner() = default;\n"
         "Game_Runner& Game_Runner::operator=(const Game_Runner& other) { return *this; }\n"
         "int g_A = 0, g_B[4] = {1, 2};\nstd::map<std::string, int> g_Index{{\"a\", 1}};\n"
         "Game_Runner* g_Current = nullptr;\nstd::vector<int> g_List(3, 0);\n"
         "template <class T> T Twice(T v) { return v + v; }\n"
         "namespace VaVor { int D_CFile::Read() { return 0; } }\nint VaVor::OpenFile(const char16_t*) { "
         "return 0; }\n"
         "static int Local() { return 0; }\nnamespace { int Hidden() { return 1; } int g_Hidden; }",
         {},
         {"Game_Runner::Read", "Game_Runner::Game_Runner", "Game_Runner::~Game_Runner",
          "Game_Runner::operator=", "g_A", "g_B", "g_Index", "g_Current", "g_List", "Twice",
          "VaVor::D_CFile::Read", "VaVor::OpenFile"},
         {"Start", "n"},
         {"Read", "OpenFile", "Twice"}},
        {"uses",
         "struct Table { decltype(&Shown) Hook = nullptr; };\nbool Shown();\n"
         "void Run(Table& t) { if (Ready() && !VaVor::Check(sizeof(Size))) t.Step(); t.hook->Go(Later); }\n"
         "Table g_Table{Build(), Pointed};",
         {"Shown"},
         {"Run", "g_Table"},
         {"Ready", "Check", "Later", "Build", "Pointed"},
         {"Shown", "VaVor", "Size", "Step", "Go", "Hook"}},
        {"no names",
         "// void Commented();\n/* int Block(); */\n#define MACRO(x) \\\n    int x();\n"
         "const char* g_Text = \"void Quoted(); {\";\nconst char g_Brace = '{';\n"
         "using Callback = void (*)(int);\ntypedef int (*OldCallback)(int);\nclass Forward;\n"
         "enum class Kind : int { A, B };\nstruct Data { int X = 0; };\n"
         "auto g_Lambda = [](int x) { return Inner(x); };",
         {},
         {"g_Text", "g_Brace", "g_Lambda"},
         {"Inner"},
         {"Commented", "Block", "Quoted", "MACRO"}},
    };
    for (const Case& c : cases) {
        const SourceNames names = ScanSourceNames(c.Source);
        EXPECT_EQ(names.Declared, c.Declared) << c.Name;
        EXPECT_EQ(names.Defined, c.Defined) << c.Name;
        for (const std::string& name : c.Used)
            EXPECT_EQ(names.Used.count(name), 1u) << c.Name << ": " << name;
        for (const std::string& name : c.Unused)
            EXPECT_EQ(names.Used.count(name), 0u) << c.Name << ": " << name;
    }
}

} // namespace
