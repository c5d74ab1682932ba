#pragma once
// Handing a web address to the system's default handler (the browser) without waiting for it.
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Fails with the system's reason when it refuses; only http and https addresses are opened.
  virtual std::expected<void, std::string> open(std::string_view url) = 0;
};

// The desktop's default handler, through GIO; never a shell.
std::shared_ptr<UrlOpener> make_system_url_opener();

// For tests and the headless harness: remembers every address and tells `observer` about it;
// `failure`, when set, is the refusal every open answers with (after remembering the address).
class FakeUrlOpener final : public UrlOpener {
 public:
  using Observer = std::function<void(const std::string& url)>;
  explicit FakeUrlOpener(Observer observer = {}, std::optional<std::string> failure = std::nullopt)
      : observer_(std::move(observer)), failure_(std::move(failure)) {}

  std::expected<void, std::string> open(std::string_view url) override;
  std::vector<std::string> opened() const;

 private:
  Observer observer_;
  std::optional<std::string> failure_;
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// True for an absolute http or https address (scheme compared without regard to case).
bool is_web_url(std::string_view url);

}  // namespace korvane
