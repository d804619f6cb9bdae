#pragma once

// The names a source file declares and defines, read by a small scanner (no compiler): functions
// and variables at namespace and class scope, qualified by their namespaces and classes as the
// linker sees them ("Win32::MessageBoxW", "Game_VariableStore::ReadSystemValue"). Comments,
// literals and preprocessor lines are skipped; what a name inside an anonymous namespace or marked
// static at namespace scope names is left out (no other file can see it). Function bodies and
// initialisers are skipped whole, so that nothing inside them counts as declared or defined; only
// the names they use are noted.

#include <functional>
#include <set>
#include <string>
#include <string_view>

struct SourceNames {
    // Functions declared without a body (not defaulted, deleted or pure), variables declared extern
    // and static data members.
    std::set<std::string> Declared;
    // Functions with a body or defaulted outside their class, and variables defined.
    std::set<std::string> Defined;
    // The names that function bodies and braced initialisers call or take as a value (a name alone
    // between separators: an argument, an initialiser, what is assigned), without their qualifiers;
    // locals among them. Not members ("." or "->" before them) and not what stands in decltype,
    // sizeof or alignof.
    std::set<std::string, std::less<>> Used;
};

SourceNames ScanSourceNames(std::string_view text);
