/*
 * Keeps credentials in a map keyed by target name and registers itself as the store the platform
 * code uses. Tests fill or inspect the public fields directly, while the code under test goes
 * through the overridden methods.
 */
#pragma once
// An in-memory credential store, installed for the lifetime of the object. `fail` makes every
// call fail the way a locked or absent keyring does; `fail_writes` only the writes.
#include <map>
#include <string>

#include "credentials.h"

class MemoryCredentialStore : public platform::CredentialStore {
  public:
    MemoryCredentialStore() { platform::set_credential_store(this); }
    // Clears the registration instead of restoring an earlier one, so two of these must not
    // overlap.
    ~MemoryCredentialStore() override { platform::set_credential_store(nullptr); }

    std::map<std::string, platform::StoredCredential> items;
    // The text is also the error returned; empty means no failure.
    std::string fail;
    std::string fail_writes;
    platform::StoreState store_state = platform::StoreState::Ready;
    // Counts reads, writes and removals, failed ones included, but not state().
    int calls = 0;

    platform::StoreState state() override { return store_state; }

    tl::expected<std::optional<platform::StoredCredential>, std::string> read(
        const std::string& target) override {
        ++calls;
        if (!fail.empty()) return tl::unexpected(fail);
        auto it = items.find(target);
        // A missing target is a success holding an empty optional, not an error.
        if (it == items.end()) return std::optional<platform::StoredCredential>();
        return std::optional<platform::StoredCredential>(it->second);
    }
    tl::expected<void, std::string> write(const std::string& target,
                                          const platform::StoredCredential& cred) override {
        ++calls;
        if (!fail.empty()) return tl::unexpected(fail);
        if (!fail_writes.empty()) return tl::unexpected(fail_writes);
        items[target] = cred;
        return {};
    }
    tl::expected<void, std::string> remove(const std::string& target) override {
        ++calls;
        if (!fail.empty()) return tl::unexpected(fail);
        // Removing an absent target succeeds too.
        items.erase(target);
        return {};
    }
};
