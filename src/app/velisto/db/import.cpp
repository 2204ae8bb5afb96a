#include "import.h"

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <system_error>

#include "atomic_file.h"
#include "i18n.h"
#include "log.h"
#include "private_files.h"
#include "schema.h"
#include "slot.h"
#include "zorvan_ai/suite.h"

namespace db {

namespace fs = std::filesystem;

namespace {

struct OldDbError {
    std::mutex mu;
    std::optional<std::string> text;
};

OldDbError& old_db_error_slot() {
    static auto* s = new OldDbError();
    return *s;
}

fs::path with_extension(const fs::path& path, const std::string& ext) {
    fs::path out = path;
    out.replace_extension(ext);
    return out;
}

void remove_quietly(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

void remove_with_logs(const fs::path& path) {
    remove_quietly(path);
    remove_quietly(fs::path(path.string() + "-wal"));
    remove_quietly(fs::path(path.string() + "-shm"));
}

std::optional<fs::path> existing_file(const fs::path& path) {
    std::error_code ec;
    if (!path.empty() && fs::is_regular_file(path, ec)) return path;
    return std::nullopt;
}

Result<std::unique_ptr<Connection>> open_raw(const fs::path& path, int flags) {
    sqlite3* handle = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &handle, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string e = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
        sqlite3_close(handle);
        return Err(e);
    }
    return std::make_unique<Connection>(handle);
}

// Checks that the source is a sound practice database and writes a compact copy of it.
Result<void> copy_source(const fs::path& source, const fs::path& temp) {
    // Read-only: the older program's file, log included, is never changed.
    VL_TRY(src, open_raw(source, SQLITE_OPEN_READONLY));
    {
        auto count = [&]() -> Result<std::int64_t> {
            VL_TRY(q, src->prepare("SELECT COUNT(*) FROM sentences"));
            VL_TRY(row, q.step());
            if (!row) return Err(src->errmsg());
            return q.col_i64(0);
        }();
        if (!count) return Err(translate("vl.err.not_vldb") + ": " + count.error());
    }
    {
        // A damaged file could still copy, silently missing rows: refuse it instead.
        VL_TRY(q, src->prepare("PRAGMA integrity_check"));
        VL_TRY(row, q.step());
        if (!row) return Err(src->errmsg());
        VL_TRY(verdict, q.col_text(0));
        if (verdict != "ok")
            return Err(std::string(sqlite3_errstr(SQLITE_CORRUPT)) + ": " + verdict);
    }
    // The copy is the user's alone from its first byte: an empty file is a valid target.
    std::ofstream(temp, std::ios::binary).close();
    platform::make_private_file(temp);
    VL_TRY(vacuum, src->prepare("VACUUM INTO ?1"));
    DB_CHECK(vacuum.bind(1, temp.string()));
    return vacuum.run();
}

// Brings the copy to the current schema and leaves it as one file on disk.
Result<void> settle_copy(const fs::path& temp) {
    {
        VL_TRY(conn, open_db(temp, Indexes::later));
        // Back to a rollback journal, so no log of the copy is left behind to be renamed away
        // from it; the store's next open switches it to WAL again.
        VL_TRY(q, conn->prepare("PRAGMA journal_mode = DELETE"));
        VL_TRY(row, q.step());
        if (!row) return Err(conn->errmsg());
        VL_TRY(mode, q.col_text(0));
        if (mode != "delete") return Err(std::string(sqlite3_errstr(SQLITE_BUSY)));
    }
    return platform::sync_path(temp);
}

// Folds the target's log back into it and leaves it without one, so removing the log files loses
// nothing even when the replacement then fails. Leaving WAL mode needs the only connection to
// the file: one still open elsewhere refuses the import instead of reading a vanished file.
Result<void> settle_target(const fs::path& target) {
    if (existing_file(target)) {
        VL_TRY(conn, open_raw(target, SQLITE_OPEN_READWRITE));
        VL_TRY(q, conn->prepare("PRAGMA journal_mode = DELETE"));
        VL_TRY(row, q.step());
        if (!row) return Err(conn->errmsg());
        VL_TRY(mode, q.col_text(0));
        if (mode != "delete") return Err(std::string(sqlite3_errstr(SQLITE_BUSY)));
    }
    remove_quietly(fs::path(target.string() + "-wal"));
    remove_quietly(fs::path(target.string() + "-shm"));
    return {};
}

}  // namespace

fs::path import_temp_path(const fs::path& target) {
    return with_extension(target, "db.import.tmp");
}

Result<fs::path> free_backup_path(const fs::path& target) {
    // An earlier backup may be the only copy of data the user cared about: never reuse a name.
    for (int n = 1; n < 100000; ++n) {
        fs::path p = with_extension(target, n == 1 ? "db.bak" : "db." + std::to_string(n) + ".bak");
        std::error_code ec;
        if (fs::symlink_status(p, ec).type() == fs::file_type::not_found) return p;
    }
    return Err("khong con ten trong cho ban sao luu: " + target.string());
}

std::optional<fs::path> find_old_db() {
    if (is_test_mode()) {
        const char* v = getenv("VL_OLD_DB");
        if (!v) return std::nullopt;
        return existing_file(v);
    }
    if (auto settings = zai::read_json_object_file(zai::suite_settings_path())) {
        if (auto named = zai::json_text_at(*settings, {"app", "modules_cfg", "velisto", "dbPath"}))
            if (auto found = existing_file(*named)) return found;
    }
    return existing_file(zai::local_dir() / "Zorvan Pandex" / "modules" / "velisto" / "data" /
                         "velisto.db");
}

Result<void> import_db_file(const fs::path& source, const fs::path& target) {
    if (!existing_file(source)) return Err(translate("vl.err.no_file") + ": " + source.string());
    if (target.has_parent_path()) {
        std::error_code ec;
        fs::create_directories(target.parent_path(), ec);
        if (ec) return Err(ec.message());
    }
    const fs::path temp = import_temp_path(target);
    remove_with_logs(temp);

    auto copied = copy_source(source, temp);
    if (copied) copied = settle_copy(temp);
    if (copied) copied = settle_target(target);
    if (!copied) {
        remove_with_logs(temp);
        return copied;
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        remove_with_logs(temp);
        return Err(ec.message());
    }
    // The rename reaches the disk with the folder; the copy is complete either way.
    (void)platform::sync_path(target.has_parent_path() ? target.parent_path() : fs::path("."));
    return {};
}

Result<void> import_old_db(const std::function<void()>& while_held) {
    auto source = find_old_db();
    if (!source) return Err(translate("vl.err.no_file"));
    const fs::path target = practice_db_path();
    {
        // Held until the new file is in place: nobody reopens the old one meanwhile.
        DbGuard guard = lock_db();
        guard.set(nullptr);
        if (while_held) while_held();
        if (existing_file(target)) {
            VL_TRY(backup, free_backup_path(target));
            DB_CHECK(import_db_file(target, backup));
        }
        DB_CHECK(import_db_file(*source, target));
    }
    set_old_db_error(std::nullopt);
    return {};
}

void startup_import() {
    std::optional<std::string> failed;
    {
        // Nothing else may open the store while it is being put in place.
        DbGuard guard = lock_db();
        if (guard.connection()) return;
        const fs::path target = practice_db_path();
        // Only a store that is really absent is replaced; any other stat error leaves it be.
        std::error_code ec;
        (void)fs::status(target, ec);
        if (ec != std::errc::no_such_file_or_directory) return;
        auto source = find_old_db();
        if (!source) return;
        if (auto done = import_db_file(*source, target)) {
            log_info("da chep CSDL cu: " + source->string());
        } else {
            log_error("chep CSDL cu loi: " + done.error());
            failed = done.error();
        }
    }
    if (failed) set_old_db_error(std::move(failed));
}

std::optional<std::string> old_db_error() {
    auto& s = old_db_error_slot();
    std::lock_guard lk(s.mu);
    return s.text;
}

void set_old_db_error(std::optional<std::string> text) {
    auto& s = old_db_error_slot();
    std::lock_guard lk(s.mu);
    s.text = std::move(text);
}

}  // namespace db
