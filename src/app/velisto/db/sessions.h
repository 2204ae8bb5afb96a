#pragma once
// Translation runs: started, retitled, ended (or dropped when empty), listed, deleted.
#include <cstdint>
#include <optional>
#include <string>

#include "connection.h"
#include "json.h"

namespace db {

struct NewSession {
    std::string kind;
    std::string source_kind;
    std::optional<std::string> source_url;
    std::optional<std::string> title;
    std::string engine;
};

inline constexpr std::int64_t kSessionListLimit = 100;

Result<std::int64_t> session_start(Connection& c, const NewSession& s);
// Stamps the end; a session without a single sentence is removed instead.
Result<void> session_end(Connection& c, std::int64_t id);
// The title is always replaced, the address only when one is given.
Result<void> session_title(Connection& c, std::int64_t id, const std::string& title,
                           const std::optional<std::string>& url);
Result<void> session_delete(Connection& c, std::int64_t id);
// `SessionRow`s, newest first.
Result<json> sessions_list(Connection& c, std::int64_t limit = kSessionListLimit);

}  // namespace db
