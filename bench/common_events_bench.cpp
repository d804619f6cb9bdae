// Reading "CommonEvent.dat": 5,000 common events of 300 commands each, texts in code page 932,
// parsed from memory (the file layer is left out so that the reader itself is measured).
//
// The memory common events hold once read: 10,000 common events of 24 commands each (messages,
// variable operations, a branch, a loop, labels, comments; no self-variable names or editor data,
// as most events have none), as the counter "heap_KB_per_event" (the heap in use after reading
// into an empty list, less before).

#include "data/CommonEventData.h"
#include "data/TextEncoding.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

namespace {

std::vector<std::uint8_t> BuildLargeFile(DatFileForm form) {
    CommonEventList list(5000);
    for (std::size_t i = 0; i < list.size(); ++i) {
        CommonEventData& event = list[i];
        event.Name = "コモンイベント" + std::to_string(i);
        event.Commands.resize(300);
        for (std::size_t k = 0; k < event.Commands.size(); ++k) {
            EventCommand& command = event.Commands[k];
            // The second number is the command's place, so neighbouring commands are never equal.
            command.Ints = {101, static_cast<std::int32_t>(k), 2000000, 3};
            command.Indent = static_cast<std::int8_t>(k % 4);
            // Commands 0, 3, 6 and so on up to 297 carry a text: 100 of 300, which makes 500,000
            // texts in the whole file.
            if (k % 3 == 0) command.Texts = {"\\cself[0]が現れた！ 「こんにちは」"};
        }
    }
    DatWriteOptions options;
    options.Form = form;
    options.Utf8 = false;
    // The seeds are set whatever the form, so the two reading benchmarks differ only in
    // options.Form.
    options.Seeds[0] = 0x12;
    options.Seeds[1] = 0x34;
    options.Seeds[2] = 0x56;
    std::vector<std::uint8_t> file;
    BuildCommonEventFile(list, options, {}, file);
    return file;
}

void ReadCommonEvents(benchmark::State& state, DatFileForm form) {
    // A global setting, made before the file is built so that building and parsing run under the
    // same value.
    g_DataLanguage = 1;
    const std::vector<std::uint8_t> file = BuildLargeFile(form);
    // Declared outside the loop, so from the second pass on the parser gets a list that already
    // holds the events. The memory benchmark below starts with an empty list each time instead.
    CommonEventList list;
    for (auto _ : state) {
        // A result of 1 means success; anything else marks the benchmark as failed.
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

// Takes its vectors by value and moves them into the command, which keeps the table of commands
// below short. The indent is narrowed to 8 bits, so it must stay between -128 and 127.
EventCommand Command(std::vector<std::int32_t> ints, int indent = 0, std::vector<std::string> texts = {}) {
    EventCommand command;
    command.Ints = std::move(ints);
    command.Indent = static_cast<std::int8_t>(indent);
    command.Texts = std::move(texts);
    return command;
}

std::vector<std::uint8_t> BuildSmallEventsFile(std::size_t count) {
    // Base number to which small offsets are added: V + n % 50 runs from 2000000 to 2000049 and
    // then repeats, so events vary without each being unique.
    constexpr std::int32_t V = 2000000;
    const std::int32_t add = 1 << 12;
    CommonEventList list(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::int32_t>(i);
        list[i].Name = "common " + std::to_string(i);
        // Some texts carry the event's number and so differ in each event, while others, such as
        // "inner" and "end", are the same in all of them. Changing that mix can change the memory
        // measured, if equal texts are held in a shared way.
        list[i].Commands = {Command({121, V + n % 50, V + 1, 1, add}),
                            Command({101}, 0, {"Event " + std::to_string(i) + " says hello"}),
                            Command({111, 1, V + 2, 5, 0}),
                            Command({401, 1}),
                            Command({121, V + 3, V + 4, 2, add}, 1),
                            Command({101}, 1, {"Branch " + std::to_string(i)}),
                            Command({0}, 1),
                            Command({499}),
                            Command({179, 3}),
                            Command({121, V + 5, 1, 0, add}, 1),
                            Command({212}, 1, {"inner"}),
                            Command({0}, 1),
                            Command({498}),
                            Command({103}, 0, {"a comment"}),
                            Command({103}, 0, {"and another"}),
                            Command({121, V + 6, V + 7, 3, add}),
                            Command({121, V + 8, 9, 0, 0}),
                            Command({213}, 0, {"end"}),
                            Command({121, V + 9, 1, 0, add}),
                            Command({101}, 0, {"skipped"}),
                            Command({212}, 0, {"end"}),
                            Command({121, V + 1, V + 2, 0, 0}),
                            Command({101}, 0, {"bye " + std::to_string(i)}),
                            Command({-1})};
    }
    std::vector<std::uint8_t> file;
    // Uses the default write options, unlike BuildLargeFile, which sets the form, encoding and
    // seeds itself.
    BuildCommonEventFile(list, DatWriteOptions{}, {}, file);
    return file;
}

void BM_HeldCommonEvents(benchmark::State& state) {
    constexpr std::size_t Count = 10000;
    const std::vector<std::uint8_t> file = BuildSmallEventsFile(Count);
    double heldBytes = 0;
    for (auto _ : state) {
        CommonEventList list;
        // Taken after the empty list exists and right before parsing, so the file's own bytes are
        // in both readings and cancel out.
        const std::size_t before = mallinfo2().uordblks;
        if (ParseCommonEventFile(file, "CommonEvent.dat", list) != 1)
            state.SkipWithError("the file was not read");
        const std::size_t after = mallinfo2().uordblks;
        // Each reading is turned into a double before subtracting, because the unsigned types
        // would wrap round if the heap had shrunk.
        heldBytes += static_cast<double>(after) - static_cast<double>(before);
        state.PauseTiming();
        // Frees the events while the clock stands still; otherwise the list's destructor would do
        // it at the end of the pass, inside the measured time.
        list = CommonEventList();
        state.ResumeTiming();
    }
    // heldBytes sums all passes, and kAvgIterations divides by their number. With 5 passes of
    // 20,480,000 bytes each, 102,400,000 / 1024 / 10,000 is 10, and a fifth of that is 2 KB per
    // event.
    state.counters["heap_KB_per_event"] = benchmark::Counter(heldBytes / 1024.0 / static_cast<double>(Count),
                                                             benchmark::Counter::kAvgIterations);
}

} // namespace

BENCHMARK(BM_HeldCommonEvents)->Name("held_common_events/10000")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCommonEventsPlainCp932)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadCommonEventsScrambledCp932)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
