// Test support for the asynchronous loader: its allowed running count as a fresh process has it,
// put back afterwards.
#pragma once

#include "VaASyncLoad.h"

namespace VaVorTest {

// No running count set, so that a start of the loader derives it from the processor count it is
// given; the count found is put back on destruction. A start keeps the count it derived through
// the loader's end, where a later start would take it as one the program had set (a window set-up
// with no processor count leaves one thread allowed, too few for a forced load that queues another).
class ScopedAsyncThreadCount {
public:
    ScopedAsyncThreadCount() : saved_(VaVor::AsyncAllowedCount) { VaVor::AsyncAllowedCount = 0; }
    ~ScopedAsyncThreadCount() { VaVor::AsyncAllowedCount = saved_; }
    ScopedAsyncThreadCount(const ScopedAsyncThreadCount&) = delete;
    ScopedAsyncThreadCount& operator=(const ScopedAsyncThreadCount&) = delete;

private:
    int saved_;
};

} // namespace VaVorTest
