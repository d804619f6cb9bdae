// Reading "CommonEvent.dat": 5,000 common events of 300 commands each, texts in code page 932,
// parsed from memory (the file layer is left out so that the reader itself is measured).

#include "data/CommonEventData.h"
#include "data/TextEncoding.h"

#include <benchmark/benchmark.h>

namespace {

std::vector<std::uint8_t> BuildLargeFile(DatFileForm form) {
    CommonEventList list(5000);
    for (std::size_t i = 0; i < list.size(); ++i) {
        CommonEventData& event = list[i];
        event.Name = "コモンイベント" + std::to_string(i);
        event.Commands.resize(300);
        for (std::size_t k = 0; k < event.Commands.size(); ++k) {
            EventCommand& command = event.Commands[k];
            command.Ints = {101, static_cast<std::int32_t>(k), 2000000, 3};
            command.Indent = static_cast<std::int8_t>(k % 4);
            if (k % 3 == 0) command.Texts = {"\\cself[0]が現れた！ 「こんにちは」"};
        }
    }
    DatWriteOptions options;
    options.Form = form;
    options.Utf8 = false;
    options.Seeds[0] = 0x12;
    options.Seeds[1] = 0x34;
    options.Seeds[2] = 0x56;
    std::vector<std::uint8_t> file;
    BuildCommonEventFile(list, options, {}, file);
    return file;
}

void ReadCommonEvents(benchmark::State& state, DatFileForm form) {
    g_DataLanguage = 1;
    const std::vector<std::uint8_t> file = BuildLargeFile(form);
    CommonEventList list;
    for (auto _ : state) {
        int result = ParseCommonEventFile(file, "CommonEvent.dat", list);
        benchmark::DoNotOptimize(result);
        if (result != 1) state.SkipWithError("the file was not read");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(file.size()));
}

void BM_ReadCommonEventsPlainCp932(benchmark::State& state) {
    ReadCommonEvents(state, DatFileForm::Plain);
}
void BM_ReadCommonEventsScrambledCp932(benchmark::State& state) {
    ReadCommonEvents(state, DatFileForm::Scrambled);
}

} // namespace

BENCHMARK(BM_ReadCommonEventsPlainCp932)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCommonEventsScrambledCp932)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
