/*
 * Answers with the system's wall-clock time unless a replacement clock is set, with one mutex
 * guarding the replacement.
 */
#include "clock.h"

#include <chrono>
#include <mutex>

namespace db {

namespace {
std::mutex g_mu;
std::function<std::int64_t()> g_clock;
}  // namespace

std::int64_t now_ms() {
    {
        std::lock_guard lk(g_mu);
        // Called with the lock held, so a replacement must not call now_ms or set_clock.
        if (g_clock) return g_clock();
    }
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void set_clock(std::function<std::int64_t()> clock) {
    std::lock_guard lk(g_mu);
    g_clock = std::move(clock);
}

}  // namespace db
