#pragma once
// The user's credential store: one secret per target name, with the user name it was stored
// under. On Linux the Secret Service (libsecret); tests put an in-memory store in its place.
#include <memory>
#include <optional>
#include <string>
#include <tl/expected.hpp>

namespace platform {

struct StoredCredential {
    std::string secret;  // the bytes as stored, not checked
    std::string user;
};

enum class StoreState { Ready, Missing, Locked };

class CredentialStore {
  public:
    virtual ~CredentialStore() = default;
    // Missing: no service to ask; Locked: it is there but would have to ask for a password.
    virtual StoreState state() { return StoreState::Ready; }
    // No value when nothing is stored under `target`; an error when the store cannot answer
    // (no service, locked keyring). Never prompts the user.
    virtual tl::expected<std::optional<StoredCredential>, std::string> read(
        const std::string& target) = 0;
    // Replaces whatever `target` held.
    virtual tl::expected<void, std::string> write(const std::string& target,
                                                  const StoredCredential& credential) = 0;
    // Removing a target that holds nothing succeeds.
    virtual tl::expected<void, std::string> remove(const std::string& target) = 0;
};

// The process-wide store: the Secret Service unless replaced.
CredentialStore& credential_store();
// Replaces the process-wide store (tests); nullptr puts the Secret Service back. Call it before
// any other thread uses the store.
void set_credential_store(CredentialStore* store);

std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace platform
