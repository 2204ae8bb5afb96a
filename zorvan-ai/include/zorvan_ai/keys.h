#pragma once
// Provider keys in the user's credential store, shared with the companion application.
#include <optional>
#include <string>
#include <string_view>

#include "credentials.h"
#include "zorvan_ai/lib.h"

namespace zai {

struct StoredKey {
    std::string key;
    std::string user;
};

// "Zorvan AI:{id}"; in test mode "Zorvan AI:{id}:dev", then "-{ZORVAN_AI_DEV_ID}" when set.
std::string credential_target(std::string_view id);
// Trailing CR and LF are dropped. Nothing when missing, empty, not UTF-8 or unreadable (the store's
// error goes to the log).
std::optional<StoredKey> read_credential(const std::string& target);
std::optional<std::string> provider_api_key(std::string_view id);
// Stores the trimmed key; a key that trims to nothing deletes the credential.
Result<void> set_provider_key(std::string_view id, std::string_view key);

using KeyStoreState = platform::StoreState;
// Whether keys can be read and stored now (the reason for "no key" when they cannot).
KeyStoreState key_store_state();

}  // namespace zai
