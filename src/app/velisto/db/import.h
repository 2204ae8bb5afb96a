#pragma once
// Carrying an older practice database over from the sibling suite: finding it, copying it in
// as velisto.db (at the first start without a store, or on request), and the error of the
// start-up import that the status shows.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "result.h"

namespace db {

// The older database: in test mode only VL_OLD_DB; else the path the suite's settings name,
// then the suite's default place. Only an existing file counts.
std::optional<std::filesystem::path> find_old_db();

// Copies `source` onto `target` as one compact file. The source is opened read-only, checked
// and copied into a temporary file beside the target, which is migrated and synced before it
// replaces the target; every failure before the replacement leaves the target as it was.
// No connection to `target` may be open.
Result<void> import_db_file(const std::filesystem::path& source,
                            const std::filesystem::path& target);

// Derived names of the import: `path` with its extension replaced.
std::filesystem::path import_temp_path(const std::filesystem::path& target);
// The first backup name not taken: velisto.db.bak, then velisto.db.2.bak, velisto.db.3.bak...
Result<std::filesystem::path> free_backup_path(const std::filesystem::path& target);

// The request: backs the current store up under a fresh name, then imports the older database
// into it. Holds the practice slot (closed) throughout; the next user opens the new file. A
// success clears the start-up import's error. `while_held` runs under the slot's lock before
// anything is copied: the place to disown work that would otherwise write into the new store.
Result<void> import_old_db(const std::function<void()>& while_held = {});

// Setup: when velisto.db does not exist and an older database is found, imports it; a failure
// is logged and kept for the status.
void startup_import();

// The error of the last failed start-up import.
std::optional<std::string> old_db_error();
void set_old_db_error(std::optional<std::string> text);

}  // namespace db
