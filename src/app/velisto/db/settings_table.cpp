/*
 * Keeps settings as JSON text, one row per key; reads fall back, writes report their errors.
 */
#include "settings_table.h"

#include "json_read.h"

namespace db {

// A failed statement, a missing row and unparsable text all give the fallback, so callers cannot
// tell them apart.
json setting_get(Connection& c, std::string_view key, json fallback) {
    auto st = c.prepare("SELECT value FROM settings WHERE key = ?1");
    if (!st || !st->bind(1, key)) return fallback;
    auto row = st->step();
    if (!row || !*row) return fallback;
    auto text = st->col_text(0);
    if (!text) return fallback;
    // Rows written by other tools may hold anything.
    auto v = parse_json_text<json>(*text);
    return v ? std::move(*v) : fallback;
}

Result<void> setting_set(Connection& c, std::string_view key, const json& value) {
    // The upsert relies on key being unique in the table.
    VL_TRY(st, c.prepare("INSERT INTO settings (key, value) VALUES (?1, ?2) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value"));
    DB_CHECK(st.bind_all(key, to_json_text(value)));
    return st.run();
}

}  // namespace db
