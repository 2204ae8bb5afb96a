#pragma once
// Everything that touches a window or a web view runs on the main (GUI) thread.
#include <functional>

namespace fw {

bool is_main_thread();
// Runs fn now when called on the main thread, else posts it. Without an application
// (unit tests) fn runs at once.
void run_on_main(std::function<void()> fn);
// Posts fn and waits for it. Never call from the main thread (it runs fn inline there).
void run_on_main_wait(std::function<void()> fn);

// Called once the event loop has returned: later waits give up instead of hanging.
void mark_main_loop_ended();

}  // namespace fw
