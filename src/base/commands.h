#pragma once
// The command dispatcher: every page command by exact name, run on the main thread (sync), on
// the async pool (async) or on the blocking pool (pool), with its typed argument readers.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channel.h"
#include "invoke.h"
#include "json.h"
#include "result.h"

namespace cmd {

using fw::Invoke;

enum class Kind { Sync, Async, Pool };
using Body = std::function<Result<json>(const Invoke&)>;

// Registers a command; done once per command before the event loop runs.
void register_command(std::string name, Kind kind, Body body);
// Drops every registration (tests).
void clear_commands();

// Routes by exact, case-sensitive name. False (and the message untouched) when unknown.
bool dispatch_command(Invoke& inv);
bool invoke_handler(Invoke& inv);

// The invalid-arguments text of the framework.
std::string invalid_args(std::string_view name, std::string_view key, std::string_view reason);

// Argument readers: the value, or the invalid-arguments error naming the key.
Result<std::string> arg_string(const Invoke& inv, std::string_view key);
Result<std::optional<std::string>> arg_opt_string(const Invoke& inv, std::string_view key);
Result<std::int64_t> arg_i64(const Invoke& inv, std::string_view key);
Result<std::uint32_t> arg_u32(const Invoke& inv, std::string_view key);
Result<double> arg_f64(const Invoke& inv, std::string_view key);
Result<std::optional<double>> arg_opt_f64(const Invoke& inv, std::string_view key);
Result<bool> arg_bool(const Invoke& inv, std::string_view key);
Result<std::optional<bool>> arg_opt_bool(const Invoke& inv, std::string_view key);
Result<json> arg_json_value(const Invoke& inv, std::string_view key);
Result<std::vector<std::string>> arg_string_list(const Invoke& inv, std::string_view key);
Result<std::optional<fw::Bytes>> arg_opt_bytes(const Invoke& inv, std::string_view key);
Result<fw::Channel> arg_channel(const Invoke& inv, std::string_view key);

// Answers for byte results: a JSON array of numbers, or null. The bytes are held as one
// binary value that the answer's text writes as the array; use it as a whole answer only.
json bytes_json(const std::optional<fw::Bytes>& bytes);

}  // namespace cmd
