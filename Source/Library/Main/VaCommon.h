// Definitions shared by every source file of the media library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VaVor {

namespace detail {
// A source path with '/' turned into '\', built at compile time, so that the
// allocator's tags and the lock records name files the way the library's own
// paths are written ("Source\Library\Main\VaHeap.cpp").
template <std::size_t N> struct SourcePathLiteral {
    char text[N]{};
    consteval SourcePathLiteral(const char (&path)[N]) {
        for (std::size_t i = 0; i < N; ++i) text[i] = path[i] == '/' ? '\\' : path[i];
    }
};
template <SourcePathLiteral Path> struct SourcePath { static constexpr const char* value = Path.text; };
} // namespace detail

} // namespace VaVor

// The calling source file's path relative to the project root, with backslashes.
#define VA_FILE (::VaVor::detail::SourcePath<::VaVor::detail::SourcePathLiteral(__FILE__)>::value)

// Marks a function whose loops only move pixels or samples: fuzzing builds leave it without
// coverage tracing, which would otherwise cost more than the work on large images and tells the
// fuzzer nothing about the input's structure.
#if defined(__clang__)
#define VA_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define VA_NO_COVERAGE
#endif
