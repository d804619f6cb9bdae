// Cost of the message lookups, which the title bar and the debug views call every frame.

#include "translation/MessageTable.h"
#include "translation/MessageTranslation.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Callers build the key as a wide string each time, as the engine does.
std::vector<std::u16string> AllKeys() {
    std::vector<std::u16string> keys;
    for (const Game_MessageRow& row : GetMessageTable()) keys.emplace_back(row.key);
    return keys;
}

void BM_TranslateUiText(benchmark::State& state) {
    g_UiLanguage = static_cast<std::int32_t>(state.range(0));
    const std::vector<std::u16string> keys = AllKeys();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TranslateUiText(keys[i]));
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_TranslateUiText)->Arg(0)->Arg(1);

void BM_TranslateUiTextW(benchmark::State& state) {
    g_UiLanguage = 1;
    const std::vector<std::u16string> keys = AllKeys();
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(TranslateUiTextW(keys[i]));
        if (++i == keys.size()) i = 0;
    }
}
BENCHMARK(BM_TranslateUiTextW);

void BM_TranslateUiTextMissingKey(benchmark::State& state) {
    g_UiLanguage = 1;
    const std::u16string key = u"この行は表にない";
    for (auto _ : state) benchmark::DoNotOptimize(TranslateUiText(key));
}
BENCHMARK(BM_TranslateUiTextMissingKey);

} // namespace

BENCHMARK_MAIN();
