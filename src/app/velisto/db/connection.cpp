/*
 * Wraps one SQLite handle and reuses its compiled statements. Preparing hands out a Statement that
 * borrows a cache entry marked busy, or owns a private one when the cached copy is taken; its
 * destructor resets the statement and gives the entry back. Statements must therefore end before
 * their connection does. Nothing here locks the cache or the busy flags, so calls on one
 * connection must not overlap.
 */
#include "connection.h"

#include <algorithm>
#include <limits>

#include "checkpointer.h"

namespace db {

namespace {

const char* type_name(int t) {
    switch (t) {
        case SQLITE_INTEGER:
            return "Integer";
        case SQLITE_FLOAT:
            return "Real";
        case SQLITE_TEXT:
            return "Text";
        case SQLITE_BLOB:
            return "Blob";
        default:
            return "Null";
    }
}

}  // namespace

// The source loses its entry, so its destructor does nothing and the entry is given back once.
// Other calls on a moved-from statement would dereference null.
Statement::Statement(Statement&& other) noexcept : conn_(other.conn_), entry_(other.entry_) {
    other.entry_ = nullptr;
}

Statement::~Statement() {
    if (!entry_) return;
    sqlite3_reset(entry_->stmt);
    // A reset keeps the bindings, so they are cleared here: the next user must not inherit values,
    // and blob bindings point into the caller's memory.
    sqlite3_clear_bindings(entry_->stmt);
    if (entry_->owned)
        delete entry_;
    else
        entry_->busy = false;
}

sqlite3_stmt* Statement::raw() const {
    return entry_->stmt;
}

Result<void> Statement::check(int rc) const {
    if (rc == SQLITE_OK) return {};
    return Err(conn_->errmsg());
}

Result<void> Statement::bind(int index, std::int64_t v) {
    return check(sqlite3_bind_int64(raw(), index, v));
}
Result<void> Statement::bind(int index, double v) {
    return check(sqlite3_bind_double(raw(), index, v));
}
Result<void> Statement::bind(int index, std::string_view v) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view may end right after
    // it.
    return check(
        sqlite3_bind_text64(raw(), index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind(int index, std::nullptr_t) {
    return check(sqlite3_bind_null(raw(), index));
}
Result<void> Statement::bind(int index, const Bytes& v) {
    // An empty vector has no data pointer; SQLite would store NULL for it.
    if (v.empty()) return check(sqlite3_bind_zeroblob(raw(), index, 0));
    // SQLITE_STATIC makes no copy: the caller must keep v alive and unchanged until the parameter
    // is rebound or the statement ends.
    return check(sqlite3_bind_blob64(raw(), index, v.data(), v.size(), SQLITE_STATIC));
}

// True means a row is ready for the column readers, false that the statement has finished.
Result<bool> Statement::step() {
    int rc = sqlite3_step(raw());
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return Err(conn_->errmsg());
}

// Steps to the end and discards rows, so statements that return some also complete.
Result<void> Statement::run() {
    for (;;) {
        VL_TRY(row, step());
        if (!row) return {};
    }
}

int Statement::column_type(int i) const {
    return sqlite3_column_type(raw(), i);
}

std::string Statement::type_error(int i) const {
    const char* name = sqlite3_column_name(raw(), i);
    return std::string("Invalid column type ") + type_name(column_type(i)) +
           " at index: " + std::to_string(i) + ", name: " + (name ? name : "?");
}

// Checks the stored type first, because SQLite would otherwise convert: the text '12' is an error
// here, not 12.
Result<std::int64_t> Statement::col_i64(int i) const {
    if (column_type(i) != SQLITE_INTEGER) return Err(type_error(i));
    return sqlite3_column_int64(raw(), i);
}

Result<std::optional<std::int64_t>> Statement::col_opt_i64(int i) const {
    if (column_type(i) == SQLITE_NULL) return std::optional<std::int64_t>();
    VL_TRY(v, col_i64(i));
    return std::optional<std::int64_t>(v);
}

Result<std::optional<double>> Statement::col_opt_f64(int i) const {
    int t = column_type(i);
    if (t == SQLITE_NULL) return std::optional<double>();
    // Integers are accepted too, since a column without REAL affinity may store 3.0 as given or 3
    // as an integer; the latter reads as 3.0.
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) return Err(type_error(i));
    return std::optional<double>(sqlite3_column_double(raw(), i));
}

Result<std::string> Statement::col_text(int i) const {
    VL_TRY(v, col_view(i));
    return std::string(v);
}

// The view points into SQLite's own memory and ends with the next step, reset or the statement
// itself; col_text makes a copy that lasts.
Result<std::string_view> Statement::col_view(int i) const {
    if (column_type(i) != SQLITE_TEXT) return Err(type_error(i));
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(raw(), i));
    // The length comes from SQLite and not from a terminator, so text with embedded zero bytes
    // stays whole.
    return std::string_view(p ? p : "", sqlite3_column_bytes(raw(), i));
}

Result<std::optional<std::string_view>> Statement::col_opt_view(int i) const {
    if (column_type(i) == SQLITE_NULL) return std::optional<std::string_view>();
    VL_TRY(v, col_view(i));
    return std::optional<std::string_view>(v);
}

Result<std::optional<std::string>> Statement::col_opt_text(int i) const {
    if (column_type(i) == SQLITE_NULL) return std::optional<std::string>();
    VL_TRY(v, col_text(i));
    return std::optional<std::string>(std::move(v));
}

Result<std::optional<Bytes>> Statement::col_opt_blob(int i) const {
    int t = column_type(i);
    if (t == SQLITE_NULL) return std::optional<Bytes>();
    if (t != SQLITE_BLOB) return Err(type_error(i));
    auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(raw(), i));
    int n = sqlite3_column_bytes(raw(), i);
    // A zero-length blob comes back as a null pointer with n = 0, which gives an empty vector,
    // distinct from the missing value for NULL.
    return std::optional<Bytes>(Bytes(p, p + n));
}

Connection::Connection(sqlite3* handle) : db_(handle) {}

Connection::~Connection() {
    // Goes first because its destructor still uses db_ to hand checkpointing back.
    checkpointer_.reset();
    cache_.clear();  // statements are finalized before the handle closes
    sqlite3_close(db_);
}

bool Connection::checkpoint_in_background() {
    // A failed start leaves the pointer null, so a later call tries again.
    if (!checkpointer_) checkpointer_ = Checkpointer::start(db_);
    return checkpointer_ != nullptr;
}

Result<void> Connection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminated string, which a view does not promise.
    std::string text(sql);
    char* err = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return {};
    std::string msg = err ? err : errmsg();
    sqlite3_free(err);
    return Err(msg);
}

Result<Statement> Connection::prepare(std::string_view sql) {
    // Matches the exact text, so the same query with other spacing gets an entry of its own.
    auto it =
        std::find_if(cache_.begin(), cache_.end(), [&](const auto& e) { return e->sql == sql; });
    if (it != cache_.end() && !(*it)->busy) {
        // Moves the list node to the front without relocating the entry, so pointers held by other
        // statements stay valid.
        cache_.splice(cache_.begin(), cache_, it);
        cache_.front()->busy = true;
        return Statement(this, cache_.front().get());
    }
    // Joins the cache only after a successful compile; on an error it is freed and the cache is
    // unchanged.
    auto entry = std::make_unique<Statement::Entry>();
    entry->sql = std::string(sql);
    if (sqlite3_prepare_v3(db_, entry->sql.c_str(), int(entry->sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &entry->stmt, nullptr) != SQLITE_OK)
        return Err(errmsg());
    entry->busy = true;
    if (it != cache_.end()) {
        // The cached copy is in use further up the stack: this one lives only for this call.
        entry->owned = true;
        // Ownership passes to the Statement, whose destructor deletes the entry.
        return Statement(this, entry.release());
    }
    // Evict the least recently used statement that nobody holds.
    if (cache_.size() >= kCacheSize) {
        // Walks from the back, where the longest unused entries are. If all are busy nothing is
        // evicted, and the cache grows past kCacheSize instead of freeing a statement in use.
        for (auto e = cache_.end(); e != cache_.begin();) {
            --e;
            if (!(*e)->busy) {
                cache_.erase(e);
                break;
            }
        }
    }
    cache_.push_front(std::move(entry));
    return Statement(this, cache_.front().get());
}

}  // namespace db
