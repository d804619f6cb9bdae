// Suites for the test of the batch runner (cmake/TestSuites.cmake), a program of their own: some
// fail, crash or hang only after Polluting has run in the same process, as suites that depend on
// what others leave behind do. They run in the order they are written here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

bool g_Polluted = false;

TEST(Polluting, LeavesItsMarkBehind) {
    g_Polluted = true;
}

TEST(FailsAfterPolluting, FindsNoMark) {
    EXPECT_FALSE(g_Polluted);
}

TEST(CrashesAfterPolluting, FindsNoMark) {
    if (g_Polluted) std::abort();
}

TEST(HangsAfterPolluting, FindsNoMark) {
    while (g_Polluted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

TEST(EndsBadlyAfterPolluting, FindsNoMark) {
    if (g_Polluted) std::atexit([] { std::_Exit(3); });
}

TEST(FailsAlone, Always) {
    ADD_FAILURE() << "fails in any process";
}

TEST(Passes, Always) {
    SUCCEED();
}

// A suite split into parts: First and Third run together, Second alone.
TEST(InParts, First) {
    SUCCEED();
}

TEST(InParts, Second) {
    SUCCEED();
}

TEST(InParts, Third) {
    SUCCEED();
}

} // namespace
