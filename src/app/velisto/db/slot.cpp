#include "slot.h"

#include "stats.h"

#include <pthread.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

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

// Makes the indexes the store lacks from a thread of its own, one at a time, each under the
// slot's lock, so commands run between them instead of waiting for the whole build at start-up.
struct IndexBuild {
    std::mutex control_mu;  // starts and stops
    std::thread thread;
    std::atomic<bool> stop{false};
    std::mutex running_mu;
    sqlite3* running = nullptr;  // the handle while a statement runs on it
};

IndexBuild& index_build() {
    static auto* b = new IndexBuild();
    return *b;
}

void build_indexes(const Connection* conn, std::vector<ExtraIndex> todo) {
    IndexBuild& b = index_build();
    Slot& s = practice_db();
    for (const ExtraIndex& x : todo) {
        // Polls rather than blocks on the lock, so a stop from a holder of the lock is seen.
        std::unique_lock lock(s.mu, std::defer_lock);
        while (!b.stop && !lock.try_lock())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (s.conn.get() != conn) return;
        {
            // A stop from now on sees the handle and interrupts the statement.
            std::lock_guard g(b.running_mu);
            if (b.stop) return;
            b.running = conn->handle();
        }
        auto r = s.conn->exec(x.sql);
        {
            std::lock_guard g(b.running_mu);
            b.running = nullptr;
        }
        if (!r && !b.stop) log_error("chi muc " + std::string(x.name) + ": " + r.error());
    }
}

// Safe with or without the slot's lock held.
void stop_index_build() {
    IndexBuild& b = index_build();
    std::lock_guard control(b.control_mu);
    if (!b.thread.joinable()) return;
    b.stop = true;
    {
        std::lock_guard g(b.running_mu);
        if (b.running) sqlite3_interrupt(b.running);
    }
    b.thread.join();
    b.stop = false;
}

// Called with the slot's lock held, `conn` being the slot's connection.
void start_index_build(Connection& conn) {
    stop_index_build();
    std::vector<ExtraIndex> todo = indexes_to_build(conn, list_indexes());
    for (const ExtraIndex& x : indexes_to_build(conn, stats_indexes())) todo.push_back(x);
    if (todo.empty()) return;
    std::lock_guard control(index_build().control_mu);
    index_build().thread = std::thread([c = &conn, todo = std::move(todo)]() mutable {
        pthread_setname_np(pthread_self(), "vl-db-indexes");
        build_indexes(c, std::move(todo));
    });
}

}  // namespace

void wait_index_build() {
    IndexBuild& b = index_build();
    std::lock_guard control(b.control_mu);
    if (b.thread.joinable()) b.thread.join();
}

DbGuard lock_db() {
    Slot& s = practice_db();
    return DbGuard(std::unique_lock(s.mu), s.conn);
}

std::filesystem::path practice_db_path() {
    return data_path("velisto.db");
}

Result<Connection*> ensure_open(DbGuard& guard) {
    if (guard.connection()) return guard.connection();
    return open_practice_db(guard, practice_db_path());
}

Result<Connection*> open_practice_db(DbGuard& guard, const std::filesystem::path& path) {
    if (!guard.connection()) {
        VL_TRY(conn, open_db(path, Indexes::later));
        conn->checkpoint_in_background();
        Connection& opened = *conn;
        guard.set(std::move(conn));
        start_index_build(opened);
    }
    return guard.connection();
}

void close_practice_db() {
    stop_index_build();
    DbGuard guard = lock_db();
    guard.set(nullptr);
}

void install_practice_db(std::unique_ptr<Connection> conn) {
    stop_index_build();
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
