#pragma once
// Stored times: UTC milliseconds since the Unix epoch, from one replaceable clock.
#include <cstdint>
#include <functional>

namespace db {

std::int64_t now_ms();

// Replaces the clock (tests); an empty function restores the system clock.
void set_clock(std::function<std::int64_t()> clock);

}  // namespace db
