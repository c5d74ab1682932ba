/*
 * Turns captured messages and the crash files of earlier runs into scrubbed events and posts them
 * to the service named by a DSN. init_crash_reports parses the DSN, builds a client, starts a
 * thread that goes through the pending files, and publishes the client in a global that
 * capture_crash_message looks up. Both routes meet in capture, which adds the identity, scrubs,
 * and hands an envelope to the sender. The guard undoes this in a fixed order: unpublish, join the
 * pending thread, release the sender.
 */
#include "telemetry/crash_reports.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/signal_stack.hpp"
#include "records/product.hpp"
#include "telemetry/crash_breadcrumbs.hpp"
#include "telemetry/crash_event.hpp"
#include "telemetry/crash_handlers.hpp"
#include "telemetry/crash_pending.hpp"
#include "telemetry/install_id.hpp"
#include "telemetry/log_line.hpp"
#include "telemetry/redactor.hpp"
#include "telemetry/service_settings.hpp"
#include "telemetry/switches.hpp"

namespace korvane {

std::optional<CrashReportDsn> parse_crash_report_dsn(std::string_view dsn) {
  const auto scheme_end = dsn.find("://");
  if (scheme_end == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = dsn.substr(0, scheme_end);
  if (scheme != "https" && scheme != "http") return std::nullopt;
  std::string_view rest = dsn.substr(scheme_end + 3);
  const auto at = rest.find('@');
  const auto slash = rest.rfind('/');
  // Rejects an empty key, host or project id: "k@/4" has at 1 and slash 2, below at + 2, so no
  // host character lies between them.
  if (at == 0 || at == std::string_view::npos || slash == std::string_view::npos || slash < at + 2 ||
      slash + 1 == rest.size()) {
    return std::nullopt;
  }
  return CrashReportDsn{.origin = std::string(scheme) + "://" + std::string(rest.substr(at + 1, slash - at - 1)),
                        .public_key = std::string(rest.substr(0, at)),
                        .project_id = std::string(rest.substr(slash + 1))};
}

class CrashReportClient {
 public:
  CrashReportClient(CrashReportDsn dsn, CrashReportOptions options)
      : dsn_(std::move(dsn)), options_(std::move(options)) {
    sender_ = options_.sender ? options_.sender
                              : make_background_http_sender({.queue_capacity = 64, .drain_time = options_.shutdown_wait});
    // options_ must not keep a second reference, or release_sender would not be dropping the
    // client's last one.
    options_.sender.reset();
  }

  ~CrashReportClient() { join_pending(); }

  // The thread uses a bare this, so it has to be joined before the client goes; the destructor
  // sees to that.
  void start_pending_sender() {
    if (options_.report_dir.empty()) return;
    pending_thread_ = start_thread([this] { send_pending_reports(); });
  }

  void join_pending() {
    // Several callers may want to join; the lock lets one do it, and the next finds the thread no
    // longer joinable.
    std::lock_guard lock(join_mutex_);
    if (pending_thread_.joinable()) pending_thread_.join();
  }

  void capture(CrashEvent event) {
    fill_identity(event);
    // The hook runs here, on the capturing thread, and reads the switch at this moment.
    if (auto scrubbed = scrub_crash_event(std::move(event))) send(*scrubbed);
  }

  // Dropping the sender makes its release wait (bounded) for the queued reports.
  void release_sender() {
    std::lock_guard lock(sender_mutex_);
    sender_.reset();
  }

 private:
  void send_pending_reports() {
    for (const auto& path : pending_crash_reports(options_.report_dir)) {
      if (auto event = read_pending_crash_report(path)) capture(std::move(*event));
      // A file that gave no event is removed too, so it does not come back at the next start.
      std::error_code ignored;
      std::filesystem::remove(path, ignored);  // one attempt per report
    }
  }

  void fill_identity(CrashEvent& event) const {
    std::string id = new_uuid_v4();
    // The event id goes out as 32 hex digits, without the four hyphens.
    id.erase(std::remove(id.begin(), id.end(), '-'), id.end());
    event.event_id = std::move(id);
    // A pending report can bring the time of its crash, which must not be replaced by the time of
    // sending.
    if (event.timestamp.empty()) event.timestamp = rfc3339_utc(std::chrono::system_clock::now());
    event.release = crash_release_name();
    // What a crash client reports of the machine by default; the scrubber keeps only "os".
    utsname system{};
    if (::uname(&system) == 0) {
      event.contexts["os"] = {{"type", "os"}, {"name", system.sysname}, {"version", system.release}};
      event.contexts["device"] = {{"type", "device"}, {"arch", system.machine}};
    }
    // One byte less than the buffer is offered, so a name cut short still ends in a zero.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) event.server_name = host;
  }

  void send(const CrashEvent& event) const {
    // With replace, invalid UTF-8 becomes replacement characters, where the default handler would
    // throw.
    const std::string payload = crash_event_json(event).dump(-1, ' ', false, Json::error_handler_t::replace);
    const Json envelope_header = {{"event_id", event.event_id}, {"sent_at", rfc3339_utc(std::chrono::system_clock::now())}};
    // The length counts the payload's bytes without the newline that follows it in the body.
    const Json item_header = {{"type", "event"}, {"length", payload.size()}};
    const std::string body = envelope_header.dump() + "\n" + item_header.dump() + "\n" + payload + "\n";
    const std::string auth = "Sentry sentry_version=7, sentry_key=" + dsn_.public_key +
                             ", sentry_client=mcp-korvane/" + std::string(kProductVersion);
    std::shared_ptr<HttpPostSender> sender;
    {
      // Only the copy is made under the lock. It keeps the sender alive through post even if
      // release_sender runs meanwhile.
      std::lock_guard lock(sender_mutex_);
      sender = sender_;
    }
    if (sender) {
      sender->post({.url = dsn_.origin + "/api/" + dsn_.project_id + "/envelope/",
                    .body = body,
                    .headers = {{"Content-Type", "application/x-sentry-envelope"}, {"X-Sentry-Auth", auth}},
                    .timeout = options_.timeout});
    }
  }

  CrashReportDsn dsn_;
  CrashReportOptions options_;
  mutable std::mutex sender_mutex_;
  std::shared_ptr<HttpPostSender> sender_;
  std::mutex join_mutex_;
  std::thread pending_thread_;
};

namespace {

std::mutex installed_mutex;
std::shared_ptr<CrashReportClient> installed_crash_client;

// Hands out a counted reference, so the client stays alive for a capture that overlaps the guard's
// release.
std::shared_ptr<CrashReportClient> current_client() {
  std::lock_guard lock(installed_mutex);
  return installed_crash_client;
}

}  // namespace

CrashReportGuard::CrashReportGuard(std::shared_ptr<CrashReportClient> client) : client_(std::move(client)) {}

CrashReportGuard& CrashReportGuard::operator=(CrashReportGuard&& other) noexcept {
  if (this != &other) {
    // The old client moves into a temporary whose destructor releases it at the end of the block,
    // after the new one is in place.
    CrashReportGuard released(std::move(*this));
    client_ = std::move(other.client_);
  }
  return *this;
}

CrashReportGuard::~CrashReportGuard() {
  if (!client_) return;
  {
    std::lock_guard lock(installed_mutex);
    // A later init may have installed another client, which this guard must leave alone.
    if (installed_crash_client == client_) installed_crash_client.reset();
  }
  // Joined before the sender goes, because the pending thread still posts through it.
  client_->join_pending();
  client_->release_sender();
}

void CrashReportGuard::wait_for_pending_reports() const {
  if (client_) client_->join_pending();
}

CrashReportGuard init_crash_reports(const std::filesystem::path& data_dir) {
  // An empty data_dir has to stay empty, since joining it would give the relative path
  // "crash-reports".
  return init_crash_reports(CrashReportOptions{
      .dsn = std::string(built_in_crash_report_dsn()),
      .report_dir = data_dir.empty() ? std::filesystem::path() : data_dir / "crash-reports",
      .sender = nullptr});
}

CrashReportGuard init_crash_reports(CrashReportOptions options) {
  auto dsn = parse_crash_report_dsn(options.dsn);
  if (!dsn) return {};  // the built-in one is checked when the program is built
  // Must come before the options are moved into the client.
  if (!options.report_dir.empty()) install_crash_handlers(options.report_dir);
  auto client = std::make_shared<CrashReportClient>(std::move(*dsn), std::move(options));
  client->start_pending_sender();
  {
    std::lock_guard lock(installed_mutex);
    installed_crash_client = client;
  }
  return CrashReportGuard(std::move(client));
}

void capture_crash_message(std::string_view text, std::string_view level) {
  if (!crash_reports_enabled.load(std::memory_order_relaxed)) return;
  auto client = current_client();
  if (!client) return;
  CrashEvent event;
  event.level = std::string(level);
  event.message = std::string(text);
  event.breadcrumbs = crash_breadcrumbs();
  client->capture(std::move(event));
}

void capture_frontend_error(std::string_view message, std::optional<std::string_view> source) {
  if (!crash_reports_enabled.load(std::memory_order_relaxed)) return;
  std::string text(message);
  if (source && !source->empty()) {
    text += "\n  at ";
    text += *source;
  }
  // Redacted after joining, so the source is covered as well as the message.
  capture_crash_message(redact_text(text), "error");
}

}  // namespace korvane
