#pragma once
// A thin RAII wrapper over one SQLite connection with a small cache of prepared statements.
#include <sqlite3.h>

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

// Returns the error of a Result<void> expression from the enclosing function.
#define DB_CHECK(expr)                                                                    \
    do {                                                                                  \
        auto db_check_ = (expr);                                                          \
        if (!db_check_) return tl::unexpected<std::string>(std::move(db_check_.error())); \
    } while (0)

namespace db {

using Bytes = std::vector<unsigned char>;

class Connection;
class Checkpointer;

// A prepared statement borrowed from the cache; reset and unbound when it goes out of scope.
class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    Result<void> bind(int index, std::int64_t v);
    Result<void> bind(int index, int v) { return bind(index, std::int64_t(v)); }
    Result<void> bind(int index, double v);
    Result<void> bind(int index, std::string_view v);
    Result<void> bind(int index, const std::string& v) { return bind(index, std::string_view(v)); }
    Result<void> bind(int index, const char* v) { return bind(index, std::string_view(v)); }
    Result<void> bind(int index, std::nullptr_t);
    Result<void> bind(int index, const Bytes& v);
    template <class T>
    Result<void> bind(int index, const std::optional<T>& v) {
        if (!v) return bind(index, nullptr);
        return bind(index, *v);
    }
    // Binds ?1, ?2, ... in order.
    template <class... A>
    Result<void> bind_all(const A&... a) {
        int i = 0;
        Result<void> r;
        ((r = r ? bind(++i, a) : r), ...);
        return r;
    }

    // True when a row is ready, false when done.
    Result<bool> step();
    // Steps to the end (statements without rows).
    Result<void> run();

    int column_type(int i) const;
    // Typed column readers: the library's error text when the stored type does not fit.
    Result<std::int64_t> col_i64(int i) const;
    Result<std::optional<std::int64_t>> col_opt_i64(int i) const;
    Result<std::optional<double>> col_opt_f64(int i) const;
    Result<std::string> col_text(int i) const;
    Result<std::optional<std::string>> col_opt_text(int i) const;
    // The same text without a copy, valid until the statement steps or resets.
    Result<std::string_view> col_view(int i) const;
    Result<std::optional<std::string_view>> col_opt_view(int i) const;
    Result<std::optional<Bytes>> col_opt_blob(int i) const;

  private:
    friend class Connection;
    class Checkpointer;
    struct Entry;
    explicit Statement(Connection* conn, Entry* entry) : conn_(conn), entry_(entry) {}
    Result<void> check(int rc) const;
    std::string type_error(int i) const;
    sqlite3_stmt* raw() const;

    Connection* conn_;
    Entry* entry_;
};

class Connection {
  public:
    static constexpr std::size_t kCacheSize = 16;

    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Takes ownership of an open handle.
    explicit Connection(sqlite3* handle);

    // Runs a batch of statements.
    Result<void> exec(std::string_view sql);
    // A statement from the cache, prepared on first use.
    Result<Statement> prepare(std::string_view sql);

    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
    int changes() const { return sqlite3_changes(db_); }
    std::string errmsg() const { return sqlite3_errmsg(db_); }
    sqlite3* handle() const { return db_; }
    std::size_t cached_statements() const { return cache_.size(); }

    // From now on the write-ahead log of this connection's file is checkpointed from a thread
    // of its own; false when that cannot start and this connection keeps doing it.
    bool checkpoint_in_background();
    const Checkpointer* checkpointer() const { return checkpointer_.get(); }

  private:
    friend class Statement;
    sqlite3* db_;
    std::unique_ptr<Checkpointer> checkpointer_;
    // Most recently used first.
    std::list<std::unique_ptr<Statement::Entry>> cache_;
};

struct Statement::Entry {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
    bool busy = false;
    bool owned = false;  // prepared outside the cache (a second use while busy)
    ~Entry() { sqlite3_finalize(stmt); }
};

}  // namespace db
