#pragma once
// The crash-report client: records crashes through the crash handlers, sends them at the next
// start, and sends the errors the window reports at once; every event passes
// scrub_crash_event first, and nothing leaves while crash reports are off.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "telemetry/http_post.hpp"

namespace korvane {

// The parts of "<scheme>://<public key>@<host>/<project id>".
struct CrashReportDsn {
  std::string origin;  // scheme and host (with port)
  std::string public_key;
  std::string project_id;
};
std::optional<CrashReportDsn> parse_crash_report_dsn(std::string_view dsn);

struct CrashReportOptions {
  std::string dsn;
  // Where crash handlers leave pending reports; empty: crashes are not recorded.
  std::filesystem::path report_dir;
  // Null: libcurl on a background thread of its own.
  std::shared_ptr<HttpPostSender> sender;
  std::chrono::milliseconds timeout{10'000};
  // How long the guard's release keeps delivering what is still queued.
  std::chrono::milliseconds shutdown_wait{2'000};
};

class CrashReportClient;

// Keeps the client installed; releasing it waits (bounded) for queued reports to go out.
class CrashReportGuard {
 public:
  CrashReportGuard() = default;
  explicit CrashReportGuard(std::shared_ptr<CrashReportClient> client);
  CrashReportGuard(CrashReportGuard&&) noexcept = default;
  CrashReportGuard& operator=(CrashReportGuard&&) noexcept;
  ~CrashReportGuard();
  CrashReportGuard(const CrashReportGuard&) = delete;
  CrashReportGuard& operator=(const CrashReportGuard&) = delete;

  // Waits until the pending reports of earlier runs have been handed to the sender.
  void wait_for_pending_reports() const;

 private:
  std::shared_ptr<CrashReportClient> client_;
};

// The program's client: the built-in service, pending reports in "<data_dir>/crash-reports"
// (no recording when data_dir is empty). Starts the sender thread for earlier runs' reports.
CrashReportGuard init_crash_reports(const std::filesystem::path& data_dir);
CrashReportGuard init_crash_reports(CrashReportOptions options);

// A message event through the installed client; nothing without one or while reports are off.
void capture_crash_message(std::string_view text, std::string_view level = "error");

// The window's error report: the message, then "\n  at <source>" when a source is given; the
// text is redacted and sent as an error-level message while crash reports are on.
void capture_frontend_error(std::string_view message, std::optional<std::string_view> source);

}  // namespace korvane
