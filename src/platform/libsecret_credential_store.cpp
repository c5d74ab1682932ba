/*
 * Reads and writes credentials through the desktop's Secret Service with blocking calls over
 * D-Bus. Opening an entry first checks that a session bus is configured, then connects, then
 * checks that some process owns the service name; the entry then owns the proxy and uses it for
 * both directions. Lookup and storage build their attributes from the same service and user, so a
 * stored secret is found again. Locked items and collections are reported as errors, and GLib
 * errors become plain text through one helper that also frees them.
 */
#include "platform/libsecret_credential_store.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

namespace korvane {
namespace {

// Items are stored the way other desktop programs store generic passwords, so the user's
// password manager shows them under the service and user names.
const SecretSchema kGenericSchema = {
    "org.freedesktop.Secret.Generic",
    SECRET_SCHEMA_DONT_MATCH_NAME,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"username", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

// Owns one reference to a GObject: it takes over the caller's reference without adding its own and
// drops it on destruction. Copying is off because two owners would release the same reference
// twice. Null is allowed and means nothing to release.
template <class T>
struct GObjectRef {
  T* object = nullptr;
  explicit GObjectRef(T* o = nullptr) : object(o) {}
  GObjectRef(const GObjectRef&) = delete;
  GObjectRef& operator=(const GObjectRef&) = delete;
  ~GObjectRef() {
    if (object != nullptr) g_object_unref(object);
  }
};

// Takes ownership of the error, so a caller must not touch or free it afterwards. The text is
// copied before the free because it belongs to the error; the fallback serves when there is no
// error or it has no text.
std::string take_message(GError* error, std::string_view fallback) {
  if (error == nullptr) return std::string(fallback);
  std::string message = error->message != nullptr ? error->message : std::string(fallback);
  g_error_free(error);
  return message;
}

// Without an address GLib would try to autolaunch a session bus, which may spawn a daemon or
// hang; a bus exists only when the address is given or the per-user socket is there.
bool session_bus_configured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // A non-empty address decides alone, and the per-user socket is then not looked at. With no
  // address and a runtime folder of /run/user/1000, the answer depends on whether
  // /run/user/1000/bus is a socket.
  if (address != nullptr && *address != '\0') return !std::string_view(address).starts_with("autolaunch:");
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir == nullptr || *runtime_dir == '\0') return false;
  struct stat info{};
  return ::stat((std::string(runtime_dir) + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

class LibsecretEntry final : public CredentialEntry {
 public:
  // Takes over the caller's reference to the proxy, which is released together with the entry.
  LibsecretEntry(SecretService* service, std::string service_name, std::string user)
      : service_(service), service_name_(std::move(service_name)), user_(std::move(user)) {}

  std::expected<std::string, CredentialError> get_secret() override {
    GHashTable* attributes = build_attributes();
    GError* error = nullptr;
    // Without SECRET_SEARCH_UNLOCK a locked item stays locked instead of raising a prompt.
    GList* items = secret_service_search_sync(service_.object, &kGenericSchema, attributes,
                                              SECRET_SEARCH_LOAD_SECRETS, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) return other(take_message(error, "search failed"));
    if (items == nullptr) return std::unexpected(CredentialError{CredentialError::Kind::NoEntry, "No matching entry found"});
    // Without SECRET_SEARCH_ALL the search returns at most one item, so the head of the list is
    // the whole result.
    auto* item = static_cast<SecretItem*>(items->data);
    // Starts out as a failure, which stands when the item is unlocked but came back without a
    // secret.
    std::expected<std::string, CredentialError> result = other("the secret could not be loaded");
    if (secret_item_get_locked(item)) {
      result = other("the credential is locked");
    } else if (SecretValue* value = secret_item_get_secret(item); value != nullptr) {
      // Gives null unless the content type is text/plain, the type set_secret stores. The text
      // belongs to the value, so it is copied into the result before the value is released.
      const gchar* text = secret_value_get_text(value);
      result = text != nullptr ? std::expected<std::string, CredentialError>(std::string(text))
                               : other("the secret is not text");
      secret_value_unref(value);
    }
    // Frees the list and drops the reference to the item in it; the item must stay alive until its
    // secret has been read.
    g_list_free_full(items, g_object_unref);
    return result;
  }

  std::expected<void, std::string> set_secret(std::string_view secret) override {
    GError* error = nullptr;
    GObjectRef<SecretCollection> collection(secret_collection_for_alias_sync(
        service_.object, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
    if (error != nullptr) return std::unexpected(take_message(error, "no default collection"));
    // Creating or unlocking the collection would show a prompt; the caller falls back instead.
    if (collection.object == nullptr) return std::unexpected(std::string("the Secret Service has no default collection"));
    if (secret_collection_get_locked(collection.object)) {
      return std::unexpected(std::string("the default collection is locked"));
    }
    GHashTable* attributes = build_attributes();
    // The length is passed explicitly because a string_view need not end in a zero byte.
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    const std::string label = user_ + "@" + service_name_;
    // An item in the collection with the same attributes is updated, so saving again for one
    // service and user replaces the secret instead of adding a second item.
    const gboolean stored = secret_service_store_sync(service_.object, &kGenericSchema, attributes,
                                                      SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (!stored) return std::unexpected(take_message(error, "store failed"));
    return {};
  }

 private:
  GObjectRef<SecretService> service_;
  std::string service_name_;
  std::string user_;

  // The caller owns the returned table and must unref it. The names must match the schema's
  // attributes, and the trailing null ends the argument list.
  GHashTable* build_attributes() const {
    return secret_attributes_build(&kGenericSchema, "service", service_name_.c_str(), "username", user_.c_str(), nullptr);
  }
  static std::unexpected<CredentialError> other(std::string message) {
    return std::unexpected(CredentialError{CredentialError::Kind::Other, std::move(message)});
  }
};

}  // namespace

std::expected<std::unique_ptr<CredentialEntry>, std::string> LibsecretCredentialStore::open_entry(std::string_view service,
                                                                                                  std::string_view user) {
  if (!session_bus_configured()) return std::unexpected(std::string("no D-Bus session bus is available"));
  GError* error = nullptr;
  SecretService* proxy = secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, nullptr, &error);
  if (proxy == nullptr) return std::unexpected(take_message(error, "cannot reach the Secret Service"));
  // The proxy is built even when nobody owns the name (after a failed activation).
  gchar* owner = g_dbus_proxy_get_name_owner(G_DBUS_PROXY(proxy));
  if (owner == nullptr) {
    // No entry has taken over the proxy yet, so this path has to release it itself.
    g_object_unref(proxy);
    return std::unexpected(std::string("no Secret Service is running on the session bus"));
  }
  g_free(owner);
  return std::make_unique<LibsecretEntry>(proxy, std::string(service), std::string(user));
}

std::unique_ptr<CredentialStore> make_system_credential_store() {
  return std::make_unique<LibsecretCredentialStore>();
}

}  // namespace korvane
