// Reading a command's argument text and every argument reader on what it gives.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "commands.h"
#include "json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto args = parse_json_text<json>(text);
    if (!args) return 0;
    // What was read prints and reads back as the same value.
    auto again = parse_json_text<json>(to_json_text(*args));
    if (!again || *again != *args) __builtin_trap();

    fw::Invoke inv;
    inv.name = "fuzz";
    inv.args = std::move(*args);
    inv.channel_maker = [](long long id) { return fw::Channel(id, nullptr); };
    for (std::string_view key : {"a", "key", "value", "patch", "bytes", ""}) {
        (void)cmd::arg_string(inv, key);
        (void)cmd::arg_opt_string(inv, key);
        (void)cmd::arg_i64(inv, key);
        (void)cmd::arg_u32(inv, key);
        (void)cmd::arg_f64(inv, key);
        (void)cmd::arg_opt_f64(inv, key);
        (void)cmd::arg_bool(inv, key);
        (void)cmd::arg_opt_bool(inv, key);
        (void)cmd::arg_json_value(inv, key);
        (void)cmd::arg_string_list(inv, key);
        if (auto b = cmd::arg_opt_bytes(inv, key); b && *b) (void)cmd::bytes_json(*b);
        (void)cmd::arg_channel(inv, key);
    }
    return 0;
}
