#pragma once
// velisto.db: opening a file and bringing it to the current schema.
#include <filesystem>
#include <memory>

#include "connection.h"

namespace db {

// The schema this program writes. Files of a later version are used as they are.
inline constexpr std::int64_t kSchemaVersion = 2;

// Opens (creating if missing) and migrates; the connection or an error text.
Result<std::unique_ptr<Connection>> open_db(const std::filesystem::path& path);

// True when the file's version is not above this program's: only such files gain the indexes
// this program adds beyond the migrations (a newer program's file is left exactly as it is).
bool schema_is_ours(Connection& c);

// The migration scripts, by step (0 = first migration); for tests that build older files.
std::string_view migration_script(int step);

}  // namespace db
