#pragma once
// velisto.db: opening a file and bringing it to the current schema.
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "connection.h"

namespace db {

// The schema this program writes. Files of a later version are used as they are.
inline constexpr std::int64_t kSchemaVersion = 2;

// An index this program adds beyond the migrations, or one of an earlier build that goes.
struct ExtraIndex {
    std::string_view name;
    std::string_view sql;
    bool drop = false;
};

// The indexes that let the lists read everything but the audio from an index alone.
std::span<const ExtraIndex> list_indexes();

// Of `wanted`, those this file still lacks (or still has, for the ones that go); none for a
// newer program's file.
std::vector<ExtraIndex> indexes_to_build(Connection& c, std::span<const ExtraIndex> wanted);

// Whether `open_db` makes the list indexes itself. On a store made without them that reads
// every row past its audio, so a store opened for the user leaves them to a background build.
enum class Indexes { now, later };

// Opens (creating if missing) and migrates; the connection or an error text.
Result<std::unique_ptr<Connection>> open_db(const std::filesystem::path& path,
                                            Indexes when = Indexes::now);

// True when the file's version is not above this program's: only such files gain the indexes
// this program adds beyond the migrations (a newer program's file is left exactly as it is).
bool schema_is_ours(Connection& c);

// The migration scripts, by step (0 = first migration); for tests that build older files.
std::string_view migration_script(int step);

}  // namespace db
