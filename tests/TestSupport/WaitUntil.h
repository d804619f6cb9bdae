#pragma once

// Waiting in tests for what other threads or processes do, bounded so that a fault ends the wait.

#include <chrono>
#include <functional>
#include <thread>

namespace TestSupport {

// Waits until ready() holds; false after the limit (which matters only on failure).
inline bool WaitUntil(const std::function<bool()>& ready, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace TestSupport
