#pragma once
// The five-box review schedule of starred sentences and media segments.
#include <array>
#include <cstdint>

#include "connection.h"

namespace db {

// Days until the next review, by box.
inline constexpr std::array<std::int64_t, 6> kLeitnerDays{0, 1, 2, 4, 8, 16};
inline constexpr double kPassScore = 0.8;
inline constexpr std::int64_t kDayMs = 86'400'000;

// A pass moves one box up (at most 5), a failure back to box 1. Stored boxes outside 1..5
// are taken as the nearest end, so the result is always a box of the table.
std::int64_t next_box(std::int64_t box, double score);
std::int64_t due_at(std::int64_t now, std::int64_t box);

// The step of a starred sentence after an attempt: writes its new box and due time.
Result<void> apply_sentence_step(Connection& c, std::int64_t sentence_id, std::int64_t box,
                                 double score);

}  // namespace db
