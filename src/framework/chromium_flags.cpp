/*
 * Rewrites a switch string: splits it into arguments, folds the host rules into one switch, adds
 * the flags that are not there yet and puts quotes around text with spaces or tabs.
 */
#include "chromium_flags.h"

#include <sstream>

namespace fw {

namespace {

std::vector<std::string> split_args(const std::string& s) {
    // Whitespace separates switches; double quotes group (Chromium's own rule).
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false, any = false;
    for (char c : s) {
        // Quotes are dropped wherever they stand, so --a="x y" becomes the one argument --a=x y.
        if (c == '"') {
            quoted = !quoted;
            any = true;
        } else if (!quoted && (c == ' ' || c == '\t' || c == '\n')) {
            if (any) out.push_back(cur);
            cur.clear();
            any = false;
        } else {
            cur += c;
            any = true;
        }
    }
    if (any) out.push_back(cur);
    return out;
}

constexpr std::string_view kRules = "--host-resolver-rules=";

}  // namespace

std::string merge_chromium_flags(const std::string& existing, const std::vector<std::string>& flags,
                                 const std::vector<std::string>& host_rules) {
    std::vector<std::string> args;
    std::string rules;
    auto add_rules = [&](const std::string& r) {
        if (r.empty()) return;
        if (!rules.empty()) rules += ",";
        rules += r;
    };
    // The program's rules go first in the list: MAP a b with an existing MAP c d gives MAP a b,MAP
    // c d.
    for (const auto& r : host_rules) add_rules(r);
    for (auto& a : split_args(existing)) {
        if (a.rfind(kRules, 0) == 0)
            add_rules(a.substr(kRules.size()));
        else
            args.push_back(a);
    }
    for (const auto& f : flags) {
        bool have = false;
        // Compared as whole text: --x=1 does not stop --x=2 from being added after it.
        for (const auto& a : args) have = have || a == f;
        if (!have) args.push_back(f);
    }
    std::ostringstream out;
    bool first = true;
    auto put = [&](const std::string& a) {
        if (!first) out << ' ';
        first = false;
        if (a.find_first_of(" \t") != std::string::npos) {
            // Quotes go around the value after the first '=', so --a=x y is written --a="x y",
            // which split_args reads back as one argument.
            auto eq = a.find('=');
            if (eq != std::string::npos)
                out << a.substr(0, eq + 1) << '"' << a.substr(eq + 1) << '"';
            else
                out << '"' << a << '"';
        } else {
            out << a;
        }
    };
    for (const auto& a : args) put(a);
    if (!rules.empty()) put(std::string(kRules) + rules);
    return out.str();
}

bool has_chromium_switch(const std::string& flags, std::string_view name) {
    // The name must be followed by '=' or the end, so --disable-gpu does not match
    // --disable-gpu-compositing.
    for (const auto& a : split_args(flags))
        if (a.rfind(name, 0) == 0 && (a.size() == name.size() || a[name.size()] == '='))
            return true;
    return false;
}

}  // namespace fw
