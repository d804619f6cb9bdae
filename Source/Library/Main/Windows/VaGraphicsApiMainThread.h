// The _MainThread forms of the graphics-interface wrappers: the work runs at once
// with the loading-thread flag 0; with it set, it is handed to the main thread
// through a request in this stack frame, which lives until the main thread has
// run it (the asking thread waits inside RunOnMainThread).
#pragma once

#include "VaASyncLoad.h"

#include <type_traits>

namespace VaVor {

template <class Work> int RunGraphicsCall(int loaderThread, Work work) {
    static_assert(std::is_same_v<decltype(work()), int>, "a main-thread form answers an int");
    if (loaderThread == 0) return work();
    struct Request : MAINTHREAD_REQUEST {
        Work* Body;
        static int Run(MAINTHREAD_REQUEST* request) { return (*static_cast<Request*>(request)->Body)(); }
    };
    Request request{};
    request.Function = &Request::Run;
    request.Body = &work;
    return RunOnMainThread(&request);
}

} // namespace VaVor
