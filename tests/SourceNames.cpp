#include "SourceNames.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {

using Tokens = std::vector<std::string_view>;

// What stands for a literal, a number and a skipped brace block among the tokens.
constexpr std::string_view LiteralToken = "\"\"";
constexpr std::string_view NumberToken = "0";
constexpr std::string_view SkippedBraces = "{}";

bool IsIdentifierStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}

bool IsIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool IsIdentifier(std::string_view token) {
    return !token.empty() && IsIdentifierStart(token[0]);
}

bool IsOneOf(std::string_view token, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words)
        if (token == word) return true;
    return false;
}

// True when token is one of the punctuation characters in set.
bool IsPunctuation(std::string_view token, const char* set) {
    return token.size() == 1 && std::strchr(set, token[0]) != nullptr;
}

// Words that may stand before a parenthesis without naming a function.
bool IsReservedBeforeParenthesis(std::string_view token) {
    return IsOneOf(token, {"decltype", "sizeof", "alignof", "noexcept", "static_assert", "requires", "typeid",
                           "if", "while", "for", "switch", "return", "throw"});
}

// The index past the literal whose opening quote is at i (a raw string when raw is set).
std::size_t SkipLiteral(std::string_view text, std::size_t i, bool raw) {
    if (raw) {
        const std::size_t open = text.find('(', i);
        if (open == std::string_view::npos) return text.size();
        const std::string closing = ")" + std::string(text.substr(i + 1, open - i - 1)) + "\"";
        const std::size_t end = text.find(closing, open);
        return end == std::string_view::npos ? text.size() : end + closing.size();
    }
    const char quote = text[i++];
    while (i < text.size() && text[i] != quote && text[i] != '\n') i += text[i] == '\\' ? 2 : 1;
    return std::min(i + 1, text.size());
}

// The index past the preprocessor line that starts at i, with its continued lines.
std::size_t SkipDirective(std::string_view text, std::size_t i) {
    while (i < text.size() && text[i] != '\n') {
        if (text[i] == '\\') {
            std::size_t next = i + 1;
            if (next < text.size() && text[next] == '\r') ++next;
            if (next < text.size() && text[next] == '\n') {
                i = next + 1;
                continue;
            }
        }
        ++i;
    }
    return i;
}

// The tokens of text: identifiers, "::", single punctuation characters, LiteralToken for each
// string or character literal and NumberToken for each number; comments and preprocessor lines
// are dropped.
Tokens Tokenise(std::string_view text) {
    Tokens tokens;
    tokens.reserve(text.size() / 4);
    bool lineStart = true;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        if (c == '\n') {
            lineStart = true;
            ++i;
        } else if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '/' && next == '/') {
            i = std::min(text.find('\n', i), text.size());
        } else if (c == '/' && next == '*') {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else if (c == '#' && lineStart) {
            i = SkipDirective(text, i);
        } else if (c == '"' || c == '\'') {
            i = SkipLiteral(text, i, false);
            tokens.push_back(LiteralToken);
            lineStart = false;
        } else if (IsIdentifierStart(c)) {
            std::size_t end = i;
            while (end < text.size() && IsIdentifierChar(text[end])) ++end;
            const std::string_view word = text.substr(i, end - i);
            const bool quoted = end < text.size() && (text[end] == '"' || text[end] == '\'');
            if (quoted && IsOneOf(word, {"u8", "u", "U", "L", "R", "u8R", "uR", "UR", "LR"})) {
                i = SkipLiteral(text, end, word.back() == 'R' && text[end] == '"');
                tokens.push_back(LiteralToken);
            } else {
                tokens.push_back(word);
                i = end;
            }
            lineStart = false;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   (c == '.' && std::isdigit(static_cast<unsigned char>(next)))) {
            std::size_t end = i + 1;
            while (end < text.size()) {
                const char d = text[end];
                const char before = text[end - 1];
                const bool sign = (d == '+' || d == '-') &&
                                  (before == 'e' || before == 'E' || before == 'p' || before == 'P');
                if (!IsIdentifierChar(d) && d != '.' && d != '\'' && !sign) break;
                ++end;
            }
            tokens.push_back(NumberToken);
            i = end;
            lineStart = false;
        } else {
            const std::size_t length = c == ':' && next == ':' ? 2 : 1;
            tokens.push_back(text.substr(i, length));
            i += length;
            lineStart = false;
        }
    }
    return tokens;
}

// The index of the token that closes the bracket opened at tokens[at], or tokens.size().
std::size_t Matching(const Tokens& tokens, std::size_t at) {
    const std::string_view open = tokens[at];
    const std::string_view close = open == "(" ? ")" : open == "[" ? "]" : open == "<" ? ">" : "}";
    int depth = 0;
    for (std::size_t i = at; i < tokens.size(); ++i) {
        if (tokens[i] == open) ++depth;
        if (tokens[i] == close && --depth == 0) return i;
    }
    return tokens.size();
}

// The tokens without attributes ("[[...]]", "__attribute__((...))", "alignas(...)").
Tokens WithoutAttributes(const Tokens& tokens) {
    Tokens kept;
    kept.reserve(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const bool next = i + 1 < tokens.size();
        const char first = tokens[i][0];
        if (first == '[' && next && tokens[i + 1] == "[") {
            i = Matching(tokens, i);
        } else if ((first == '_' || first == 'a') && next && tokens[i + 1] == "(" &&
                   IsOneOf(tokens[i], {"__attribute__", "alignas", "__declspec"})) {
            i = Matching(tokens, i + 1);
        } else {
            kept.push_back(tokens[i]);
        }
    }
    return kept;
}

// The name that ends at tokens[last] (base when given, else tokens[last]) with the qualifiers
// written before it ("A::B::~B"); template arguments of a qualifier are dropped.
std::string QualifiedName(const Tokens& tokens, std::size_t last, std::string base = {}) {
    std::string name = base.empty() ? std::string(tokens[last]) : std::move(base);
    std::size_t at = last;
    if (at > 0 && tokens[at - 1] == "~") {
        name = "~" + name;
        --at;
    }
    while (at >= 2 && tokens[at - 1] == "::") {
        std::size_t qualifier = at - 2;
        if (tokens[qualifier] == ">") {
            int depth = 0;
            while (qualifier > 0) {
                if (tokens[qualifier] == ">") ++depth;
                if (tokens[qualifier] == "<" && --depth == 0) break;
                --qualifier;
            }
            if (qualifier == 0) break;
            --qualifier;
        }
        if (!IsIdentifier(tokens[qualifier])) break;
        name = std::string(tokens[qualifier]) + "::" + name;
        at = qualifier;
    }
    return name;
}

// What one statement at namespace or class scope is, read from its tokens up to its ";" or "{".
struct Shape {
    bool Ignored = false;   // a type alias, friend, assertion, forward or enum declaration
    bool Namespace = false; // "namespace Name" (Name empty: anonymous)
    bool Linkage = false;   // extern "C"
    std::string ClassName;  // a class head: "struct Name : Base"
    bool Static = false;
    bool Extern = false;
    bool Inline = false; // inline or constexpr
    bool Function = false;
    std::string Name; // the function's or the namespace's name as written
    // A "=" after the function's parameter list, and the word after it (default, delete, 0).
    bool Assigned = false;
    std::string_view AssignedWord;
    // A ":" after the parameter list (a constructor's member initialisers).
    bool MemberInitialisers = false;
    std::vector<std::string> Variables;
};

// The names a variable statement declares, from its first token after the specifiers.
std::vector<std::string> DeclaratorNames(const Tokens& statement, std::size_t first) {
    std::vector<std::string> names;
    std::size_t last = statement.size(); // the last identifier of the current declarator
    auto add = [&] {
        if (last != statement.size()) names.push_back(QualifiedName(statement, last));
        last = statement.size();
    };
    bool initialiser = false;
    int angle = 0;
    for (std::size_t i = first; i < statement.size(); ++i) {
        const std::string_view token = statement[i];
        const bool bracket = token == "(" || token == "[";
        if (initialiser || angle > 0) {
            if (bracket) i = Matching(statement, i);
            if (token == "," && angle == 0) initialiser = false;
            if (token == "<" && !initialiser) ++angle;
            if (token == ">" && !initialiser) --angle;
        } else if (token == "<") {
            ++angle;
        } else if (bracket) {
            add();
            initialiser = token == "(";
            i = Matching(statement, i);
        } else if (IsIdentifier(token)) {
            last = i;
        } else if (token == "=" || token == ":" || token == "," || token == SkippedBraces) {
            add();
            initialiser = token == "=" || token == ":";
        }
    }
    add();
    return names;
}

// A function's name starting at statement[at] ("operator" and its symbol, or the name before the
// parenthesis at), the shape's fields after its parameter list filled in.
void ReadFunction(const Tokens& statement, std::size_t at, Shape& shape) {
    std::size_t open = at;
    if (statement[at] == "operator") {
        std::string name = "operator";
        open = at + 1;
        if (open + 1 < statement.size() && statement[open] == "(" && statement[open + 1] == ")") {
            name += "()";
            open += 2;
        }
        for (; open < statement.size() && statement[open] != "("; ++open) {
            if (IsIdentifier(statement[open]) && IsIdentifierChar(name.back())) name += ' ';
            name += statement[open];
        }
        shape.Name = QualifiedName(statement, at, name);
    } else {
        shape.Name = QualifiedName(statement, at - 1);
    }
    shape.Function = true;
    const std::size_t close = open < statement.size() ? Matching(statement, open) : open;
    for (std::size_t i = close + 1; i < statement.size(); ++i) {
        if (statement[i] == ":") shape.MemberInitialisers = true;
        if (statement[i] == "=") {
            shape.Assigned = true;
            if (i + 1 < statement.size()) shape.AssignedWord = statement[i + 1];
            return;
        }
    }
}

Shape Analyse(const Tokens& statement) {
    Shape shape;
    const std::size_t count = statement.size();
    std::size_t i = 0;
    while (i < count && statement[i] == "template") {
        ++i;
        if (i < count && statement[i] == "<") i = Matching(statement, i) + 1;
    }
    for (; i < count; ++i) {
        const std::string_view token = statement[i];
        if (token == "static") {
            shape.Static = true;
        } else if (token == "extern") {
            shape.Extern = true;
            if (i + 1 < count && statement[i + 1] == LiteralToken) {
                ++i;
                shape.Linkage = i + 1 == count;
            }
        } else if (IsOneOf(token, {"inline", "constexpr"})) {
            shape.Inline = true;
        } else if (!IsOneOf(token,
                            {"virtual", "explicit", "consteval", "constinit", "thread_local", "mutable"})) {
            break;
        }
    }
    if (i == count || shape.Linkage) {
        shape.Ignored = !shape.Linkage;
        return shape;
    }
    const std::string_view first = statement[i];
    if (first == "namespace") {
        shape.Namespace = true;
        for (std::size_t k = i + 1; k < count && statement[k] != "="; ++k)
            if (statement[k] != "inline") shape.Name += statement[k];
        shape.Ignored = std::find(statement.begin(), statement.end(), "=") != statement.end();
        return shape;
    }
    if (IsOneOf(first, {"typedef", "using", "friend", "static_assert"})) {
        shape.Ignored = true;
        return shape;
    }
    int angle = 0;
    for (std::size_t k = i; k < count; ++k) {
        const std::string_view token = statement[k];
        if (token == "operator") {
            ReadFunction(statement, k, shape);
            return shape;
        }
        if (token == "<") ++angle;
        if (token == ">") angle = std::max(0, angle - 1);
        if (angle > 0 || token == ">") continue;
        if (token == "(") {
            const bool pointer = k + 1 < count && (statement[k + 1] == "*" || statement[k + 1] == "&");
            // "Type name(3, 0)": a value where a parameter would begin makes it a variable.
            const bool value = k + 1 < count && IsOneOf(statement[k + 1], {NumberToken, LiteralToken, "-"});
            if (pointer && k + 2 < count && IsIdentifier(statement[k + 2])) {
                shape.Variables.push_back(std::string(statement[k + 2]));
            } else if (value) {
                break;
            } else if (k > i && IsIdentifier(statement[k - 1]) &&
                       !IsReservedBeforeParenthesis(statement[k - 1])) {
                ReadFunction(statement, k, shape);
            } else {
                shape.Ignored = true;
            }
            return shape;
        }
        if (token == "=" || token == "[" || token == "," || token == ":" || token == SkippedBraces) break;
    }
    if (IsOneOf(first, {"class", "struct", "union", "enum"})) {
        // A head: "struct Name", "struct Name final", "struct Name : Base", "struct Name<Args>".
        const bool named = i + 1 < count && IsIdentifier(statement[i + 1]);
        const bool head = named && (i + 2 == count || IsOneOf(statement[i + 2], {":", "final", "<"}));
        if (head && first != "enum") shape.ClassName = statement[i + 1];
        shape.Ignored = shape.ClassName.empty();
        return shape;
    }
    shape.Variables = DeclaratorNames(statement, i);
    return shape;
}

int OpenParentheses(const Tokens& statement) {
    int depth = 0;
    for (std::string_view token : statement) depth += token == "(" ? 1 : token == ")" ? -1 : 0;
    return depth;
}

// A namespace or class the scanner is in.
struct Scope {
    std::string Prefix; // "VaVor::" or "VaVor::D_CFoo::"
    bool Class = false;
    bool Internal = false; // inside an anonymous namespace
};

class Scanner {
public:
    explicit Scanner(Tokens tokens) : tokens_(std::move(tokens)) {}

    SourceNames Run() {
        scopes_.assign(1, Scope{});
        for (std::size_t at = 0; at < tokens_.size(); ++at) {
            const std::string_view token = tokens_[at];
            if (token == "{") {
                at = OpenBrace(at);
            } else if (token == "}") {
                if (scopes_.size() > 1) scopes_.pop_back();
                statement_.clear();
            } else if (token == ";") {
                EndStatement();
                statement_.clear();
            } else if (token == ":" && scopes_.back().Class && statement_.size() == 1 &&
                       IsOneOf(statement_[0], {"public", "protected", "private"})) {
                statement_.clear();
            } else {
                statement_.push_back(token);
            }
        }
        return std::move(names_);
    }

private:
    // Handles the "{" at tokens_[at]: enters a namespace or class, or skips a function body or an
    // initialiser. Returns the index of the last token handled.
    std::size_t OpenBrace(std::size_t at) {
        const Scope scope = scopes_.back();
        if (OpenParentheses(statement_) == 0) {
            const Shape shape = Analyse(statement_);
            if (!shape.Ignored && (shape.Namespace || shape.Linkage || !shape.ClassName.empty())) {
                const std::string name = shape.Namespace ? shape.Name : shape.ClassName;
                scopes_.push_back(
                    {name.empty() ? scope.Prefix : scope.Prefix + name + "::", !shape.ClassName.empty(),
                     scope.Internal || (shape.Namespace && name.empty())});
                statement_.clear();
                return at;
            }
            // A constructor's initialiser "member{...}" follows a name; its body a ")" or "{}".
            const bool initialiser =
                shape.MemberInitialisers && (IsIdentifier(statement_.back()) || statement_.back() == ">");
            if (shape.Function && !shape.Assigned && !initialiser) {
                if (!scope.Internal && (scope.Class || !shape.Static))
                    names_.Defined.insert(scope.Prefix + shape.Name);
                statement_.clear();
                return SkipBraces(at);
            }
        }
        statement_.push_back(SkippedBraces);
        return SkipBraces(at);
    }

    // Skips the braces opened at tokens_[at], noting the names used inside; the index of the
    // closing brace.
    std::size_t SkipBraces(std::size_t at) {
        const std::size_t close = Matching(tokens_, at);
        for (std::size_t i = at + 1; i < close; ++i) {
            const std::string_view token = tokens_[i];
            if (!IsIdentifierStart(token[0])) continue;
            const std::string_view before = tokens_[i - 1];
            const std::string_view after = tokens_[i + 1];
            if (after == "(" && IsOneOf(token, {"decltype", "sizeof", "alignof"})) {
                i = Matching(tokens_, i + 1);
                continue;
            }
            // Called, or a value alone between separators (an argument, an initialiser, what is
            // assigned); not a member.
            const bool call = after == "(" && !IsReservedBeforeParenthesis(token);
            const bool value = IsPunctuation(before, "(,{=") && IsPunctuation(after, "),};");
            if ((!call && !value) || before == "." || (before == ">" && tokens_[i - 2] == "-")) continue;
            if (names_.Used.find(token) == names_.Used.end()) names_.Used.emplace(token);
        }
        return close;
    }

    void EndStatement() {
        const Scope& scope = scopes_.back();
        const Shape shape = Analyse(statement_);
        if (shape.Ignored || shape.Namespace || shape.Linkage || scope.Internal) return;
        if (!scope.Class && shape.Static) return;
        if (shape.Function) {
            if (!shape.Assigned)
                names_.Declared.insert(scope.Prefix + shape.Name);
            else if (shape.AssignedWord == "default")
                names_.Defined.insert(scope.Prefix + shape.Name);
            return;
        }
        for (const std::string& name : shape.Variables) {
            if (shape.Extern || (scope.Class && shape.Static && !shape.Inline))
                names_.Declared.insert(scope.Prefix + name);
            else if (!scope.Class)
                names_.Defined.insert(scope.Prefix + name);
        }
    }

    Tokens tokens_;
    Tokens statement_;
    std::vector<Scope> scopes_;
    SourceNames names_;
};

} // namespace

SourceNames ScanSourceNames(std::string_view text) {
    return Scanner(WithoutAttributes(Tokenise(text))).Run();
}
