#include "zorvan_ai/keys.h"

#include <cstdlib>
#include <mutex>

#include "credentials.h"
#include "zorvan_ai/text.h"
#include "zorvan_ai/url.h"

namespace zai {
namespace {

constexpr std::string_view kKeyUser = "Zorvan AI";

// One log line per distinct store failure: a locked keyring must not flood the log on every
// status refresh. The text names the store's problem, never a key.
void log_store_error(const std::string& error) {
    static std::mutex mu;
    static std::string last;
    {
        std::lock_guard lk(mu);
        if (error == last) return;
        last = error;
    }
    ai_log("kho khoa: " + error);
}

}  // namespace

std::string credential_target(std::string_view id) {
    std::string target = "Zorvan AI:" + std::string(id);
    if (ai_test_mode()) {
        target += ":dev";
        if (const char* dev = getenv("ZORVAN_AI_DEV_ID")) target += "-" + std::string(dev);
    }
    return target;
}

std::optional<StoredKey> read_credential(const std::string& target) {
    auto found = platform::credential_store().read(target);
    if (!found) {
        log_store_error(found.error());
        return std::nullopt;
    }
    if (!*found) return std::nullopt;
    auto& cred = **found;
    // A key stored from a shell line ends in a line break; no provider key holds one.
    while (!cred.secret.empty() && (cred.secret.back() == '\n' || cred.secret.back() == '\r'))
        cred.secret.pop_back();
    if (cred.secret.empty() || !valid_utf8(cred.secret)) return std::nullopt;
    return StoredKey{std::move(cred.secret), valid_utf8(cred.user) ? std::move(cred.user) : ""};
}

std::optional<std::string> provider_api_key(std::string_view id) {
    auto row = find_provider(id);
    if (!row) return std::nullopt;
    auto stored = read_credential(credential_target(id));
    if (!stored) return std::nullopt;
    if (id == "custom") {
        // The key belongs to the server it was entered for.
        std::string origin = url_origin(provider_base_url(load_ai_config(), **row));
        if (stored->user != origin) return std::nullopt;
    }
    return std::move(stored->key);
}

Result<void> set_provider_key(std::string_view id, std::string_view key) {
    auto row = find_provider(id);
    if (!row) return tl::unexpected(row.error());
    std::string_view trimmed = valid_utf8(key) ? trim_unicode(key) : key;
    std::string target = credential_target(id);
    if (trimmed.empty()) {
        // Deleting is best effort: a missing credential is the wanted state anyway.
        (void)platform::credential_store().remove(target);
        return {};
    }
    if (id == "local") return tl::unexpected(std::string("local khong dung khoa"));
    if (trimmed.size() > 2000) return tl::unexpected(std::string("khoa dai qua 2000 ky tu"));
    for (char c : trimmed)
        if (c < '!' || c > '~') return tl::unexpected(std::string("khoa co ky tu khong hop le"));
    std::string user(kKeyUser);
    if (id == "custom") {
        std::string base = provider_base_url(load_ai_config(), **row);
        if (base.empty()) return tl::unexpected(std::string("chua co dia chi may chu rieng"));
        user = url_origin(base);
    }
    return platform::credential_store().write(target, {std::string(trimmed), user});
}

KeyStoreState key_store_state() {
    return platform::credential_store().state();
}

}  // namespace zai
