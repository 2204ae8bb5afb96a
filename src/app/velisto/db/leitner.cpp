/*
 * Turns a score into the next box and due time, and writes both to a sentence with one UPDATE.
 */
#include "leitner.h"

#include <algorithm>

#include "clock.h"

namespace db {

std::int64_t next_box(std::int64_t box, double score) {
    // Negated so that a NaN score fails too. Boxes 4 and 5 both pass to 5.
    if (!(score >= kPassScore)) return 1;
    return std::clamp<std::int64_t>(box, 1, 4) + 1;
}

std::int64_t due_at(std::int64_t now, std::int64_t box) {
    return now + kLeitnerDays[std::size_t(std::clamp<std::int64_t>(box, 0, 5))] * kDayMs;
}

Result<void> apply_sentence_step(Connection& c, std::int64_t sentence_id, std::int64_t box,
                                 double score) {
    std::int64_t nb = next_box(box, score);
    VL_TRY(st, c.prepare("UPDATE sentences SET box = ?1, due_at = ?2 WHERE id = ?3"));
    DB_CHECK(st.bind_all(nb, due_at(now_ms(), nb), sentence_id));
    return st.run();
}

}  // namespace db
