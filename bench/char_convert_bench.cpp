// Text conversion of a long text with ConvertTextEncoding, against the C
// library's iconv doing the same conversion on the same input.
#include "VaChar.h"

#include <benchmark/benchmark.h>
#include <iconv.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace VaVor;

namespace {

// About a megabyte of message text: Japanese with ASCII mixed in (0), or
// English only (1).
const std::string& Utf8Text(int kind) {
    // One text per kind, filled on the first request; an empty string means not made yet. Later
    // calls return the same string, so references to it stay good.
    static std::string texts[2];
    std::string& text = texts[kind];
    if (text.empty()) {
        const char* line =
            kind == 0 ? "「こんにちは、勇者よ。」村の長老は言った。HPが 120 回復した！魔王城へ向かえ。\n"
                      : "\"Hello, hero.\" said the village elder. You recovered 120 HP! Go to the castle.\n";
        while (text.size() < (1 << 20)) text += line;
    }
    return text;
}

// The same text in code page 932, converted by iconv.
const std::string& Cp932Text(int kind) {
    static std::string texts[2];
    std::string& text = texts[kind];
    if (text.empty()) {
        const std::string& source = Utf8Text(kind);
        iconv_t cd = iconv_open("WINDOWS-31J", "UTF-8");
        // The UTF-8 size is room enough: the Japanese characters here shrink from three bytes to
        // two, and ASCII stays at one.
        text.resize(source.size());
        char* in = const_cast<char*>(source.data());
        std::size_t inLeft = source.size();
        char* out = text.data();
        std::size_t outLeft = text.size();
        if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<std::size_t>(-1))
            throw std::runtime_error("iconv cannot convert the benchmark text");
        // iconv lowers outLeft by what it wrote, so the rest is unused room and is cut off.
        text.resize(text.size() - outLeft);
        iconv_close(cd);
    }
    return text;
}

void RunOurs(benchmark::State& state, const std::string& source, CHAR_FORMAT from, CHAR_FORMAT to) {
    // Ample for both directions: UTF-8 to UTF-16 at most doubles the bytes, and a one-byte
    // katakana of code page 932 takes three in UTF-8.
    std::vector<char> destination(source.size() * 4 + 8);
    int size = static_cast<int>(destination.size());
    ConvertTextEncoding(source.c_str(), -1, from, destination.data(), size, to); // builds the tables
    for (auto _ : state) {
        int written = ConvertTextEncoding(source.c_str(), -1, from, destination.data(), size, to);
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    // Counts source bytes, as RunIconv does, so the two rates can be compared directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * source.size());
}

void RunIconv(benchmark::State& state, const std::string& source, const char* from, const char* to) {
    std::vector<char> destination(source.size() * 4 + 8);
    // Opened once outside the loop, so that only converting is timed, just as RunOurs builds its
    // tables beforehand.
    iconv_t cd = iconv_open(to, from);
    for (auto _ : state) {
        // A call without buffers puts the descriptor back into its initial state, so each pass
        // starts afresh.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // iconv moves both pointers and lowers both counts as it works, so all four are set again
        // for each pass; otherwise the second pass would find no input left.
        char* in = const_cast<char*>(source.data());
        std::size_t inLeft = source.size();
        char* out = destination.data();
        std::size_t outLeft = destination.size();
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &out, &outLeft));
        benchmark::ClobberMemory();
    }
    iconv_close(cd);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * source.size());
}

void BM_Utf8ToUtf16_ConvertTextEncoding(benchmark::State& state) {
    RunOurs(state, Utf8Text(static_cast<int>(state.range(0))), CHAR_FORMAT_UTF8, CHAR_FORMAT_UTF16LE);
}
void BM_Utf8ToUtf16_Iconv(benchmark::State& state) {
    RunIconv(state, Utf8Text(static_cast<int>(state.range(0))), "UTF-8", "UTF-16LE");
}
void BM_Cp932ToUtf8_ConvertTextEncoding(benchmark::State& state) {
    // The source was itself made by iconv, and both sides get the same bytes, so neither converts
    // a different text.
    RunOurs(state, Cp932Text(static_cast<int>(state.range(0))), CHAR_FORMAT_SHIFTJIS, CHAR_FORMAT_UTF8);
}
void BM_Cp932ToUtf8_Iconv(benchmark::State& state) {
    RunIconv(state, Cp932Text(static_cast<int>(state.range(0))), "WINDOWS-31J", "UTF-8");
}

} // namespace

// Argument: 0 Japanese text, 1 English text.
BENCHMARK(BM_Utf8ToUtf16_ConvertTextEncoding)->Arg(0)->Arg(1);
BENCHMARK(BM_Utf8ToUtf16_Iconv)->Arg(0)->Arg(1);
BENCHMARK(BM_Cp932ToUtf8_ConvertTextEncoding)->Arg(0)->Arg(1);
BENCHMARK(BM_Cp932ToUtf8_Iconv)->Arg(0)->Arg(1);

BENCHMARK_MAIN();
