// The default handler of the desktop session, asked through GIO. The address is passed as one
// argument to the handler GIO picks; no shell ever reads it.
#include <gio/gio.h>

#include "platform/url_opener.hpp"

namespace korvane {
namespace {

class GioUrlOpener final : public UrlOpener {
 public:
  std::expected<void, std::string> open(std::string_view url) override {
    // Addresses come from remote metadata: other schemes could start arbitrary local handlers.
    if (!is_web_url(url)) return std::unexpected(std::string("only http and https addresses are opened"));
    const std::string text(url);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
    std::string message = error && error->message ? error->message : "the system refused to open the address";
    if (error) g_error_free(error);
    return std::unexpected(std::move(message));
  }
};

}  // namespace

std::shared_ptr<UrlOpener> make_system_url_opener() { return std::make_shared<GioUrlOpener>(); }

}  // namespace korvane
