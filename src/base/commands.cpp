/*
 * Keeps the table of named commands, runs them and converts their arguments from JSON.
 * dispatch_command looks up the name and runs the body on the calling thread or hands it to the
 * runtime, according to its Kind; run_body then turns the result, or an exception, into the answer
 * to the call. Bodies fetch their arguments through the arg_ functions, which share lookup for
 * finding the key and invalid_args for the error text. A failed conversion comes back as an error
 * Result, which the body can return to reject the call.
 */
#include "commands.h"

#include <limits>
#include <mutex>
#include <unordered_map>

#include "runtime.h"

namespace cmd {

namespace {

struct Command {
    Kind kind;
    Body body;
};

std::unordered_map<std::string, Command>& table() {
    // Allocated once and never freed, so the table stays usable while other static objects are
    // being destroyed at exit.
    static auto* t = new std::unordered_map<std::string, Command>();
    return *t;
}

void settle(const Invoke& inv, Result<json> r) {
    if (r)
        inv.resolve_json(*r);
    else
        inv.reject(std::move(r.error()));
}

void run_body(const Invoke& inv, const Body& body, bool pool) {
    try {
        settle(inv, body(inv));
    } catch (const std::exception& e) {
        // Only Pool commands get the "task ... failed" frame around the exception's text; Sync and
        // Async pass the text on alone. An exception that is not a std::exception has no text, so
        // the name has to do.
        inv.reject(pool ? "task " + inv.name + " failed: " + e.what() : std::string(e.what()));
    } catch (...) {
        inv.reject("task " + inv.name + " failed");
    }
}

// The JSON reader's description of what it found.
std::string describe(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return "null";
        case json::value_t::boolean:
            return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
            return "integer `" + v.dump() + "`";
        case json::value_t::number_float:
            return "floating point `" + v.dump() + "`";
        case json::value_t::string:
            return "string " + v.dump();
        case json::value_t::array:
            return "sequence";
        case json::value_t::object:
            return "map";
        // Binary values end up here, as bytes_json makes them.
        default:
            return "value";
    }
}

std::string mismatch(const json& v, std::string_view expected) {
    return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

// The value of `key`, or the error for a missing key / byte payload. `optional`: absent gives
// a null value instead of an error.
Result<const json*> lookup(const Invoke& inv, std::string_view key, bool optional) {
    // Static because its address is returned and has to outlive the call.
    static const json kNull = nullptr;
    if (std::holds_alternative<fw::Bytes>(inv.args))
        return Err(invalid_args(inv.name, key,
                                "command " + inv.name + " expected a value for key " +
                                    std::string(key) + " but the IPC call used a bytes payload"));
    const json& obj = std::get<json>(inv.args);
    if (obj.is_object()) {
        auto it = obj.find(std::string(key));
        // Points into inv.args, so it is valid only as long as `inv` is. A key present with the
        // value null is found here and does not count as missing, even for a required argument.
        if (it != obj.end()) return &*it;
    }
    // Arguments that are not a JSON object are treated as having no keys: null for an optional
    // key, an error for a required one.
    if (optional) return &kNull;
    return Err(invalid_args(inv.name, key,
                            "command " + inv.name + " missing required key " + std::string(key)));
}

Result<std::int64_t> read_i64(const Invoke& inv, std::string_view key, const json& v,
                              std::string_view expected) {
    // nlohmann counts unsigned values as integers too: test unsigned first.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Larger values would not fit the signed result: 9223372036854775808 is one too many and
        // is reported as an invalid value, not as a wrong type.
        if (u <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::int64_t(u);
        return Err(invalid_args(
            inv.name, key,
            "invalid value: integer `" + v.dump() + "`, expected " + std::string(expected)));
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return Err(invalid_args(inv.name, key, mismatch(v, expected)));
}

}  // namespace

std::string invalid_args(std::string_view name, std::string_view key, std::string_view reason) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(name) +
           "`: " + std::string(reason);
}

void register_command(std::string name, Kind kind, Body body) {
    // Registering a name again replaces the earlier command.
    table()[std::move(name)] = Command{kind, std::move(body)};
}

void clear_commands() {
    table().clear();
}

bool dispatch_command(Invoke& inv) {
    auto it = table().find(inv.name);
    // False means that no such command exists, and `inv` is left untouched. True means only that
    // the call was taken on; a failure of the body reaches the caller as a rejection.
    if (it == table().end()) return false;
    const Command& c = it->second;
    switch (c.kind) {
        case Kind::Sync:
            // The body has finished by the time dispatch_command returns.
            run_body(inv, c.body, false);
            break;
        case Kind::Async:
        case Kind::Pool: {
            bool pool = c.kind == Kind::Pool;
            // The task owns the call and a copy of the body, because it can run after this
            // function has returned and after clear_commands has emptied the table. The caller's
            // `inv` is moved from and must not be used for an answer any more.
            auto task = [inv = std::move(inv), body = c.body, pool] { run_body(inv, body, pool); };
            auto& rt = fw::Runtime::instance();
            // Refused at exit: the message is dropped, which rejects the call.
            pool ? rt.spawn_blocking(task) : rt.spawn(task);
            break;
        }
    }
    return true;
}

bool invoke_handler(Invoke& inv) {
    return dispatch_command(inv);
}

Result<std::string> arg_string(const Invoke& inv, std::string_view key) {
    VL_TRY(v, lookup(inv, key, false));
    if (!v->is_string()) return Err(invalid_args(inv.name, key, mismatch(*v, "a string")));
    return v->get<std::string>();
}

Result<std::optional<std::string>> arg_opt_string(const Invoke& inv, std::string_view key) {
    VL_TRY(v, lookup(inv, key, true));
    // Absent and null both arrive as null here and give an empty optional; a value of another type
    // is still an error.
    if (v->is_null()) return std::optional<std::string>();
    if (!v->is_string()) return Err(invalid_args(inv.name, key, mismatch(*v, "a string")));
    return std::optional<std::string>(v->get<std::string>());
}

Result<std::int64_t> arg_i64(const Invoke& inv, std::string_view key) {
    VL_TRY(v, lookup(inv, key, false));
    return read_i64(inv, key, *v, "i64");
}

Result<std::uint32_t> arg_u32(const Invoke& inv, std::string_view key) {
    VL_TRY(v, lookup(inv, key, false));
    if (v->is_number_integer()) {
        // is_number_integer covers signed and unsigned storage, so the sign is checked before the
        // value is read as unsigned. -1 and 4294967296 are both reported as invalid values, while
        // 3.5 fails as an invalid type.
        bool neg = !v->is_number_unsigned() && v->get<std::int64_t>() < 0;
        if (!neg && v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
            return std::uint32_t(v->get<std::uint64_t>());
        return Err(invalid_args(inv.name, key,
                                "invalid value: integer `" + v->dump() + "`, expected u32"));
    }
    return Err(invalid_args(inv.name, key, mismatch(*v, "u32")));
}

Result<double> arg_f64(const Invoke& inv, std::string_view key) {
    VL_TRY(v, lookup(inv, key, false));
    // Integers are accepted too: 3 gives 3.0.
    if (!v->is_number()) return Err(invalid_args(inv.name, key, mismatch(*v, "f64")));
    return v->get<double>();
}

Result<std::optional<double>> arg_opt_f64(const Invoke& inv, std::string_view key) {
    VL_TRY(v, lookup(inv, key, true));
    if (v->is_null()) return std::optional<double>();
    if (!v->is_number()) return Err(invalid_args(inv.name, key, mismatch(*v, "f64")));
    return std::optional<double>(v->get<double>());
}

Result<bool> arg_bool(const Invoke& inv, std::string_view key) {
    VL_TRY(v, lookup(inv, key, false));
    if (!v->is_boolean()) return Err(invalid_args(inv.name, key, mismatch(*v, "a boolean")));
    return v->get<bool>();
}

Result<std::optional<bool>> arg_opt_bool(const Invoke& inv, std::string_view key) {
    VL_TRY(v, lookup(inv, key, true));
    if (v->is_null()) return std::optional<bool>();
    if (!v->is_boolean()) return Err(invalid_args(inv.name, key, mismatch(*v, "a boolean")));
    return std::optional<bool>(v->get<bool>());
}

Result<json> arg_json_value(const Invoke& inv, std::string_view key) {
    VL_TRY(v, lookup(inv, key, false));
    // Copies the value out, so it does not depend on `inv`. Null is a legitimate value here; only
    // a missing key fails.
    return *v;
}

Result<std::vector<std::string>> arg_string_list(const Invoke& inv, std::string_view key) {
    VL_TRY(v, lookup(inv, key, false));
    if (!v->is_array()) return Err(invalid_args(inv.name, key, mismatch(*v, "a sequence")));
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        // One wrong element rejects the whole list. The message describes that element but names
        // the argument, not the position.
        if (!e.is_string()) return Err(invalid_args(inv.name, key, mismatch(e, "a string")));
        out.push_back(e.get<std::string>());
    }
    return out;
}

Result<std::optional<fw::Bytes>> arg_opt_bytes(const Invoke& inv, std::string_view key) {
    VL_TRY(v, lookup(inv, key, true));
    if (v->is_null()) return std::optional<fw::Bytes>();
    if (!v->is_array()) return Err(invalid_args(inv.name, key, mismatch(*v, "a sequence")));
    const auto& list = v->get_ref<const json::array_t&>();
    // Sized up front and filled by index, one byte per element; an empty list gives empty bytes,
    // unlike null, which gives none.
    fw::Bytes out(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const json& e = list[i];
        // Parsed numbers are unsigned; values built in the program are signed.
        if (e.is_number_unsigned()) {
            auto u = e.get_ref<const json::number_unsigned_t&>();
            if (u <= 255) {
                out[i] = static_cast<unsigned char>(u);
                continue;
            }
        } else if (e.is_number_integer()) {
            auto n = e.get_ref<const json::number_integer_t&>();
            if (n >= 0 && n <= 255) {
                out[i] = static_cast<unsigned char>(n);
                continue;
            }
        }
        // Reached only by an element that is no byte. 256 and -1 are integers out of range and
        // give "invalid value"; "a" or 1.5 gives "invalid type".
        std::string reason = e.is_number_integer()
                                 ? "invalid value: integer `" + e.dump() + "`, expected u8"
                                 : mismatch(e, "u8");
        return Err(invalid_args(inv.name, key, reason));
    }
    return std::optional<fw::Bytes>(std::move(out));
}

Result<fw::Channel> arg_channel(const Invoke& inv, std::string_view key) {
    VL_TRY(v, lookup(inv, key, false));
    static constexpr std::string_view kPrefix = "__CHANNEL__:";
    if (v->is_string()) {
        const auto& s = v->get_ref<const std::string&>();
        // Accepts 1 to 15 characters after the prefix. Fifteen digits stay below 10^15, so `id`
        // cannot overflow.
        if (s.rfind(kPrefix, 0) == 0 && s.size() > kPrefix.size() &&
            s.size() < kPrefix.size() + 16) {
            long long id = 0;
            bool digits = true;
            // "__CHANNEL__:42" gives id 4, then 4 * 10 + 2 = 42. Any other character, a minus sign
            // included, spoils the id.
            for (char c : s.substr(kPrefix.size())) {
                if (c < '0' || c > '9')
                    digits = false;
                else
                    id = id * 10 + (c - '0');
            }
            // Without a channel_maker even a well-formed id falls through to the error below.
            if (digits && inv.channel_maker) return inv.channel_maker(id);
        }
    }
    return Err(invalid_args(inv.name, key, mismatch(*v, "a channel")));
}

json bytes_json(const std::optional<fw::Bytes>& bytes) {
    // No bytes become null, whereas an empty byte string stays an empty binary value.
    if (!bytes) return nullptr;
    return json::binary(*bytes);
}

}  // namespace cmd
