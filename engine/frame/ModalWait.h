#pragma once

// The input loop of the frame's modal waits (the error box, the screenshot notice, the debug
// views): every 16 ms the window's messages are processed and the input is polled until the
// wait's own keys end it. Headless only the test hooks can end a wait: the input script while it
// has events to come, and the frame limit of ZOLK_EXIT_AFTER_FRAMES. Without either nothing could
// ever press a key, so such a wait ends at once. The input that ends a wait is consumed: what runs
// after it in the same frame does not see its keys newly pressed. Waits nest (a view opened from
// an error box, an error box of a load made in a wait).

// True while a modal wait runs. What it calls (the function keys) may then stand in the middle of
// a command, a load or a message of the debug window, which still holds the state it works on.
bool InsideModalWait();

enum class ModalPoll {
    Input, // the input was polled: the caller looks at its keys
    End,   // the window asks the program to end
    Idle,  // headless, and the input script has had nothing left for a while: the wait ends
};

class ModalInputWait {
public:
    // pumps: message-processing passes per poll.
    explicit ModalInputWait(int pumps = 1);
    // Consumes the just-pressed input of the last poll, when there was one.
    ~ModalInputWait();
    ModalInputWait(const ModalInputWait&) = delete;
    ModalInputWait& operator=(const ModalInputWait&) = delete;

    // False when no input can ever end the wait (headless without the test hooks).
    bool CanWait() const { return !headless_ || scripted_ || frameLimit_; }
    // One poll: counts a frame for the test hooks, processes the messages, polls the input.
    ModalPoll Poll();
    // The pause between two polls.
    static void Pause();

private:
    int pumps_;
    bool headless_;
    bool scripted_;
    bool frameLimit_;
    int idlePolls_ = 0;
    bool polled_ = false;
};
