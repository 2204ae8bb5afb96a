// Reading a command's argument text and every argument reader on what it gives.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "commands.h"
#include "json_fast.h"
#include "json_read.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto args = parse_json_text<json>(text);
    // The quicker reader of long arguments reads nothing the library refuses, and the same
    // value, kinds of number included, where it reads.
    if (auto fast = parse_json_fast(text)) {
        if (!args || fast->dump() != args->dump()) __builtin_trap();
        std::vector<const json*> a{&*fast}, b{&*args};
        while (!a.empty()) {
            const json* x = a.back();
            const json* y = b.back();
            a.pop_back();
            b.pop_back();
            if (x->type() != y->type() || x->size() != y->size()) __builtin_trap();
            if (!x->is_structured()) continue;
            for (auto i = x->begin(), j = y->begin(); i != x->end(); ++i, ++j) {
                a.push_back(&*i);
                b.push_back(&*j);
            }
        }
    }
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
