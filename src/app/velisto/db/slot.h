#pragma once
// The process-wide practice database slot: nothing, or the one open connection to velisto.db.
// No code touches the connection without holding the slot's lock.
#include <filesystem>
#include <memory>
#include <mutex>

#include "connection.h"
#include "result.h"

namespace db {

class DbGuard {
  public:
    explicit DbGuard(std::unique_lock<std::mutex> lock, std::unique_ptr<Connection>& slot)
        : lock_(std::move(lock)), slot_(&slot) {}
    Connection* connection() const { return slot_->get(); }
    void set(std::unique_ptr<Connection> c) { *slot_ = std::move(c); }

  private:
    std::unique_lock<std::mutex> lock_;
    std::unique_ptr<Connection>* slot_;
};

DbGuard lock_db();

// data_path("velisto.db").
std::filesystem::path practice_db_path();

// Opens the slot's connection when it is empty; the connection or the open error. The slot's
// connection has its log checkpointed from a thread of its own (other connections, such as
// the import's, keep SQLite's automatic checkpoints).
Result<Connection*> ensure_open(DbGuard& guard);
// The same with the file named (benches): indexes the file lacks are built afterwards.
Result<Connection*> open_practice_db(DbGuard& guard, const std::filesystem::path& path);

// The connection rule: lock, open when empty, run `fn` on the connection, release.
template <class F>
auto with_db(F&& fn) -> decltype(fn(std::declval<Connection&>())) {
    DbGuard guard = lock_db();
    auto conn = ensure_open(guard);
    if (!conn) return tl::unexpected<std::string>(std::move(conn.error()));
    return fn(**conn);
}

// Waits until the store opened through the slot has the indexes it lacked (tests, benches).
void wait_index_build();

// Empties the slot, closing the connection (exit, import); an index build still running
// stops, leaving the rest for the next open.
void close_practice_db();
// Puts a connection into the slot (tests, import).
void install_practice_db(std::unique_ptr<Connection> conn);

// Start-up: media items still marked as preparing become failed (their worker is gone).
void mark_interrupted_media();

}  // namespace db
