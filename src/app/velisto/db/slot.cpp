#include "slot.h"

#include "stats.h"

#include "i18n.h"
#include "log.h"
#include "schema.h"

namespace db {

namespace {

struct Slot {
    std::mutex mu;
    std::unique_ptr<Connection> conn;
};

Slot& practice_db() {
    static auto* s = new Slot();
    return *s;
}

}  // namespace

DbGuard lock_db() {
    Slot& s = practice_db();
    return DbGuard(std::unique_lock(s.mu), s.conn);
}

std::filesystem::path practice_db_path() {
    return data_path("velisto.db");
}

Result<Connection*> ensure_open(DbGuard& guard) {
    if (!guard.connection()) {
        VL_TRY(conn, open_db(practice_db_path()));
        // Built once per file, at open rather than inside the first statistics call.
        if (schema_is_ours(*conn)) (void)ensure_stats_indexes(*conn);
        conn->checkpoint_in_background();
        guard.set(std::move(conn));
    }
    return guard.connection();
}

void close_practice_db() {
    DbGuard guard = lock_db();
    guard.set(nullptr);
}

void install_practice_db(std::unique_ptr<Connection> conn) {
    if (conn) conn->checkpoint_in_background();
    DbGuard guard = lock_db();
    guard.set(std::move(conn));
}

void mark_interrupted_media() {
    DbGuard guard = lock_db();
    auto conn = ensure_open(guard);
    if (!conn) return;
    auto st = (*conn)->prepare(
        "UPDATE media_items SET status = 'failed', error_message = ?1 WHERE status = 'preparing'");
    if (!st) return;
    if (st->bind(1, translate("vl.dict.err.cancelled"))) (void)st->run();
}

}  // namespace db
