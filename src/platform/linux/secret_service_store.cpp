// Credentials in the Secret Service: one item per target, found by its `target` attribute.
// Locked items and collections are reported, never unlocked: unlocking would prompt.
#include <libsecret/secret.h>

#include <atomic>

#include "credentials.h"

namespace platform {
namespace {

using tl::unexpected;

const SecretSchema* schema() {
    // DONT_MATCH_NAME: items stored by hand with `secret-tool store ... target NAME` count too.
    static const SecretSchema s = {"com.zorvan.ai.Credential",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

std::string take_error(GError* err, const char* what) {
    std::string text = std::string(what) + ": " + (err && err->message ? err->message : "?");
    if (err) g_error_free(err);
    return text;
}

struct Attrs {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    explicit Attrs(const std::string& target) {
        g_hash_table_insert(table, const_cast<char*>("target"), g_strdup(target.c_str()));
    }
    ~Attrs() { g_hash_table_unref(table); }
    Attrs(const Attrs&) = delete;
    Attrs& operator=(const Attrs&) = delete;
};

struct ItemList {
    GList* items = nullptr;
    ~ItemList() { g_list_free_full(items, g_object_unref); }
};

tl::expected<SecretService*, std::string> service() {
    GError* err = nullptr;
    SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err);
    if (!svc) return unexpected(take_error(err, "khong ket noi duoc kho khoa (Secret Service)"));
    return svc;
}

// Every item of `target`, locked ones included, secrets loaded for the unlocked ones.
tl::expected<void, std::string> search(SecretService* svc, const std::string& target,
                                       ItemList& out) {
    Attrs attrs(target);
    GError* err = nullptr;
    auto flags = static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS);
    out.items = secret_service_search_sync(svc, schema(), attrs.table, flags, nullptr, &err);
    if (err) return unexpected(take_error(err, "khong doc duoc kho khoa"));
    return {};
}

bool any_locked(const ItemList& list) {
    for (GList* l = list.items; l; l = l->next)
        if (secret_item_get_locked(SECRET_ITEM(l->data))) return true;
    return false;
}

const char* kLocked = "kho khoa dang bi khoa: hay mo khoa truoc (khong hoi mat khau o day)";

class SecretServiceStore : public CredentialStore {
  public:
    StoreState state() override {
        auto svc = service();
        if (!svc) return StoreState::Missing;
        GError* err = nullptr;
        SecretCollection* coll = secret_collection_for_alias_sync(
            *svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
        g_object_unref(*svc);
        if (err) g_error_free(err);
        if (!coll) return StoreState::Missing;
        bool locked = secret_collection_get_locked(coll);
        g_object_unref(coll);
        return locked ? StoreState::Locked : StoreState::Ready;
    }

    tl::expected<std::optional<StoredCredential>, std::string> read(
        const std::string& target) override {
        auto svc = service();
        if (!svc) return unexpected(svc.error());
        ItemList list;
        auto found = search(*svc, target, list);
        g_object_unref(*svc);
        if (!found) return unexpected(found.error());
        if (!list.items) return std::optional<StoredCredential>();
        // The most recently changed unlocked item wins; a locked one is an error.
        SecretItem* best = nullptr;
        for (GList* l = list.items; l; l = l->next) {
            auto* item = SECRET_ITEM(l->data);
            if (secret_item_get_locked(item)) continue;
            if (!best || secret_item_get_modified(item) > secret_item_get_modified(best))
                best = item;
        }
        if (!best) return unexpected(std::string(kLocked));
        StoredCredential cred;
        if (SecretValue* value = secret_item_get_secret(best)) {
            gsize len = 0;
            const gchar* bytes = secret_value_get(value, &len);
            cred.secret.assign(bytes, len);
            secret_value_unref(value);
        }
        if (GHashTable* attrs = secret_item_get_attributes(best)) {
            if (auto* user = static_cast<const char*>(g_hash_table_lookup(attrs, "user")))
                cred.user = user;
            g_hash_table_unref(attrs);
        }
        return std::optional<StoredCredential>(std::move(cred));
    }

    tl::expected<void, std::string> write(const std::string& target,
                                          const StoredCredential& cred) override {
        auto svc = service();
        if (!svc) return unexpected(svc.error());
        auto done = write_with(*svc, target, cred);
        g_object_unref(*svc);
        return done;
    }

    tl::expected<void, std::string> remove(const std::string& target) override {
        auto svc = service();
        if (!svc) return unexpected(svc.error());
        auto done = clear(*svc, target);
        g_object_unref(*svc);
        return done;
    }

  private:
    static tl::expected<void, std::string> clear(SecretService* svc, const std::string& target) {
        ItemList list;
        if (auto found = search(svc, target, list); !found) return found;
        if (any_locked(list)) return unexpected(std::string(kLocked));
        for (GList* l = list.items; l; l = l->next) {
            GError* err = nullptr;
            if (!secret_item_delete_sync(SECRET_ITEM(l->data), nullptr, &err))
                return unexpected(take_error(err, "khong xoa duoc khoa"));
        }
        return {};
    }

    static tl::expected<void, std::string> write_with(SecretService* svc, const std::string& target,
                                                      const StoredCredential& cred) {
        // Storing into a locked or missing collection would ask the user: refuse instead.
        GError* err = nullptr;
        SecretCollection* coll = secret_collection_for_alias_sync(
            svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
        if (err) return unexpected(take_error(err, "khong doc duoc kho khoa"));
        if (!coll) return unexpected(std::string("kho khoa chua co bo suu tap mac dinh"));
        bool locked = secret_collection_get_locked(coll);
        g_object_unref(coll);
        if (locked) return unexpected(std::string(kLocked));
        {
            ItemList before;
            if (auto found = search(svc, target, before); !found) return found;
            if (any_locked(before)) return unexpected(std::string(kLocked));
        }

        // Stored first, the other items of the target removed after: a failed store leaves
        // the key that was there.
        Attrs attrs(target);
        g_hash_table_insert(attrs.table, const_cast<char*>("user"), g_strdup(cred.user.c_str()));
        SecretValue* value = secret_value_new(
            cred.secret.data(), static_cast<gssize>(cred.secret.size()), "text/plain");
        bool ok = secret_service_store_sync(svc, schema(), attrs.table, SECRET_COLLECTION_DEFAULT,
                                            target.c_str(), value, nullptr, &err);
        secret_value_unref(value);
        if (!ok) return unexpected(take_error(err, "khong ghi duoc khoa"));
        remove_others(svc, target, cred);
        return {};
    }

    static bool holds(SecretItem* item, const StoredCredential& cred) {
        bool same = false;
        if (SecretValue* value = secret_item_get_secret(item)) {
            gsize len = 0;
            const gchar* bytes = secret_value_get(value, &len);
            same = std::string(bytes, len) == cred.secret;
            secret_value_unref(value);
        }
        if (GHashTable* attrs = secret_item_get_attributes(item)) {
            auto* user = static_cast<const char*>(g_hash_table_lookup(attrs, "user"));
            same = same && cred.user == (user ? user : "");
            g_hash_table_unref(attrs);
        }
        return same;
    }

    // Keeps the newest item holding `cred` and deletes every other item of the target. The new
    // key is in place already, so a failure here only leaves an older item behind, which reads
    // never prefer over the newer one.
    static void remove_others(SecretService* svc, const std::string& target,
                              const StoredCredential& cred) {
        ItemList list;
        if (!search(svc, target, list)) return;
        SecretItem* keep = nullptr;
        for (GList* l = list.items; l; l = l->next) {
            auto* item = SECRET_ITEM(l->data);
            if (secret_item_get_locked(item) || !holds(item, cred)) continue;
            if (!keep || secret_item_get_modified(item) > secret_item_get_modified(keep))
                keep = item;
        }
        if (!keep) return;
        for (GList* l = list.items; l; l = l->next) {
            auto* item = SECRET_ITEM(l->data);
            if (item == keep) continue;
            GError* err = nullptr;
            if (!secret_item_delete_sync(item, nullptr, &err) && err) g_error_free(err);
        }
    }
};

std::atomic<CredentialStore*> g_override{nullptr};

}  // namespace

std::unique_ptr<CredentialStore> make_secret_service_store() {
    return std::make_unique<SecretServiceStore>();
}

CredentialStore& credential_store() {
    if (CredentialStore* s = g_override.load(std::memory_order_acquire)) return *s;
    static auto* system = new SecretServiceStore();
    return *system;
}

void set_credential_store(CredentialStore* store) {
    g_override.store(store, std::memory_order_release);
}

}  // namespace platform
