// The source tree's layers, read from the includes of every source file: the platform layer includes
// only itself; the media library (Source/) the platform and itself; the engine the platform, the
// library and its own folders, each folder only itself and the folders below it in the order of
// EngineLayerOrder. Every include that breaks this is named with its file and line.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <optional>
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

} // namespace
