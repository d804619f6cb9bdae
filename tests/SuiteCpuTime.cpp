// With ZOLK_SUITE_CPU=FILE each suite's processor time is appended to FILE, one line per suite:
// "<suite> <seconds>", the user and system time of the test process's threads (a GL rasteriser's
// included) and of the processes it waited for (players, tools, death tests). Processor time, not
// wall-clock time, so that the figures of a loaded machine compare with those of an idle one; the
// start and the leak check at the exit of the process belong to no suite.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

double ProcessorSeconds() {
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return seconds(self.ru_utime) + seconds(self.ru_stime) + seconds(children.ru_utime) +
           seconds(children.ru_stime);
}

class SuiteCpuTime : public testing::EmptyTestEventListener {
public:
    explicit SuiteCpuTime(std::string path) : path_(std::move(path)) {}
    void OnTestSuiteStart(const testing::TestSuite&) override { start_ = ProcessorSeconds(); }
    void OnTestSuiteEnd(const testing::TestSuite& suite) override {
        // Appended and closed at once: the suites of other processes write to the same file.
        if (std::FILE* file = std::fopen(path_.c_str(), "a")) {
            std::fprintf(file, "%s %.2f\n", suite.name(), ProcessorSeconds() - start_);
            std::fclose(file);
        }
    }

private:
    std::string path_;
    double start_ = 0;
};

const bool SuiteCpuTimeListening = [] {
    if (const char* path = std::getenv("ZOLK_SUITE_CPU"); path != nullptr && *path != '\0')
        testing::UnitTest::GetInstance()->listeners().Append(new SuiteCpuTime(path));
    return true;
}();

} // namespace
