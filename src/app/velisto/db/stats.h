#pragma once
// `PracticeStats`: totals, the last 30 local days, the day streak, the hardest sentences, the
// most-missed words and progress per media lesson, all from one pass over the store.
#include <cstdint>
#include <string>

#include "connection.h"
#include "schema.h"
#include "json.h"

namespace db {

// The local calendar date of a UTC millisecond instant as "%Y-%m-%d"; empty when the instant
// cannot be represented.
std::string local_day_string(std::int64_t ms);

// Builds `PracticeStats`; the clock is `now_ms`.
Result<json> compute_stats(Connection& c);

// Indexes that let the statistics read attempt times and segment scores from an index alone;
// the store's slot makes those a file lacks.
std::span<const ExtraIndex> stats_indexes();

// Registers `vl_stats`.
void register_stats_command();

}  // namespace db
