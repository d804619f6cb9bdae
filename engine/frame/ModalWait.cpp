/*
 * Runs the loop body of a modal wait: Poll pumps the messages before it reads the input, and
 * constructor and destructor keep the nesting depth that InsideModalWait reports.
 */
#include "frame/ModalWait.h"

#include "frame/InputPolling.h"

#include "Windows/VaSystemWin.h"
#include "platform/input/InputScript.h"
#include "platform/win32/Win32Objects.h"

#include <cstdlib>

namespace {

// Polls after the input script ran out that a headless wait still gives its keys.
constexpr int IdlePollLimit = 10;
constexpr int PollIntervalMs = 16;

// Modal waits running (one may run inside another).
int g_ModalWaitDepth = 0;

} // namespace

bool InsideModalWait() {
    return g_ModalWaitDepth > 0;
}

ModalInputWait::ModalInputWait(int pumps)
    : pumps_(pumps), headless_(Win32::detail::DisplayServerName().empty()),
      scripted_(std::getenv("ZOLK_INPUT_SCRIPT") != nullptr),
      frameLimit_(VaVor::ParseExitHookFrames(std::getenv("ZOLK_EXIT_AFTER_FRAMES")) >= 0) {
    ++g_ModalWaitDepth;
}

ModalInputWait::~ModalInputWait() {
    --g_ModalWaitDepth;
    // A wait that ended before its first PollInput leaves the frame's earlier edges untouched.
    if (polled_) ConsumeInputEdges();
}

ModalPoll ModalInputWait::Poll() {
    VaVor::CountExitHookFrame();
    for (int i = 0; i < pumps_; ++i)
        if (VaVor::PumpMessages() != 0) return ModalPoll::End;
    PollInput();
    polled_ = true;
    if (headless_ && !frameLimit_) {
        // Script events still to come restart the count, so ten polls in a row without any return
        // Input and the eleventh returns Idle.
        if (Win32::QueryInputScriptEventsLeft() > 0)
            idlePolls_ = 0;
        else if (++idlePolls_ > IdlePollLimit)
            return ModalPoll::Idle;
    }
    return ModalPoll::Input;
}

void ModalInputWait::Pause() {
    VaVor::WaitMs(PollIntervalMs);
}
