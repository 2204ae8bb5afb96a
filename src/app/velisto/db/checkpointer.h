#pragma once
// Moves velisto.db's write-ahead log into the file from a thread and connection of its own,
// so a commit on the command thread never waits for a checkpoint.
#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace db {

class Checkpointer {
  public:
    // Frames in the log that start a checkpoint (SQLite's own automatic threshold).
    static constexpr int kFrames = 1000;

    // Takes over checkpointing from `writer`: its automatic checkpoints stop and each of its
    // commits reports the log's size here. Null when the second connection cannot be opened
    // or the writer has no file (the writer then keeps checkpointing itself).
    static std::unique_ptr<Checkpointer> start(sqlite3* writer);
    // Hands checkpointing back to the writer and joins the thread.
    ~Checkpointer();

    // Checkpoints done so far (tests, benches).
    int done() const;

  private:
    Checkpointer(sqlite3* writer, sqlite3* own);
    static int on_commit(void* self, sqlite3*, const char*, int frames);
    void run();

    sqlite3* writer_;
    sqlite3* own_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool wanted_ = false;
    bool stop_ = false;
    int done_ = 0;
    std::thread thread_;
};

}  // namespace db
