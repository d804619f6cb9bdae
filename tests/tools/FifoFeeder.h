#pragma once

// A FIFO fed from a thread of its own, for the tests of tools that read a FIFO as their input: the
// writer writes its bytes and closes its end; a reader that stops early makes its next write fail
// (the writer's SIGPIPE is blocked in its thread), and one that never comes is stood in for at the
// end, so that the writer never keeps the test waiting.

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <thread>
#include <vector>

class FifoFeeder {
public:
    FifoFeeder(const std::filesystem::path& fifo, std::vector<std::uint8_t> bytes)
        : fifo_(fifo), bytes_(std::move(bytes)) {
        thread_ = std::thread([this] {
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
            const int end = open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
            if (end < 0) return;
            for (std::size_t at = 0; at < bytes_.size();) {
                const ssize_t put = write(end, bytes_.data() + at, bytes_.size() - at);
                if (put <= 0) break;
                at += static_cast<std::size_t>(put);
            }
            close(end);
        });
    }
    FifoFeeder(const FifoFeeder&) = delete;
    FifoFeeder& operator=(const FifoFeeder&) = delete;
    ~FifoFeeder() {
        // A reader that never came leaves the writer waiting: one comes and goes.
        const int reader = open(fifo_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (reader >= 0) close(reader);
        thread_.join();
    }

private:
    std::filesystem::path fifo_;
    std::vector<std::uint8_t> bytes_;
    std::thread thread_;
};
