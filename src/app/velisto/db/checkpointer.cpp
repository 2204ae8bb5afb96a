#include "checkpointer.h"

#include "runtime.h"

namespace db {

std::unique_ptr<Checkpointer> Checkpointer::start(sqlite3* writer) {
    // The file as SQLite resolved it, whatever form its name was given in.
    const char* file = sqlite3_db_filename(writer, "main");
    if (!file || !*file) return nullptr;
    sqlite3* own = nullptr;
    if (sqlite3_open_v2(file, &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
            SQLITE_OK ||
        // A first read finds the log; until then a checkpoint does nothing.
        sqlite3_exec(own, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
        sqlite3_close(own);
        return nullptr;
    }
    return std::unique_ptr<Checkpointer>(new Checkpointer(writer, own));
}

Checkpointer::Checkpointer(sqlite3* writer, sqlite3* own) : writer_(writer), own_(own) {
    thread_ = std::thread([this] { run(); });
    // Replaces the writer's automatic checkpoints.
    sqlite3_wal_hook(writer_, &Checkpointer::on_commit, this);
}

Checkpointer::~Checkpointer() {
    sqlite3_wal_autocheckpoint(writer_, kFrames);
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
    // Closed before the writer, so the writer's close still finds itself the last connection
    // and folds the log into the file.
    sqlite3_close(own_);
}

int Checkpointer::done() const {
    std::lock_guard lock(mu_);
    return done_;
}

int Checkpointer::on_commit(void* self, sqlite3*, const char*, int frames) {
    if (frames < kFrames) return SQLITE_OK;
    auto* c = static_cast<Checkpointer*>(self);
    {
        std::lock_guard lock(c->mu_);
        c->wanted_ = true;
    }
    c->cv_.notify_one();
    return SQLITE_OK;
}

void Checkpointer::run() {
    fw::set_thread_name("velisto db checkpoint");
    std::unique_lock lock(mu_);
    for (;;) {
        cv_.wait(lock, [&] { return wanted_ || stop_; });
        if (stop_) return;
        wanted_ = false;
        lock.unlock();
        // Passive: never waits for the writer or holds it up; a log still in use is finished by
        // the next round.
        sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        ++done_;
    }
}

}  // namespace db
