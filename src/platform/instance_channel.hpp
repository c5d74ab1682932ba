#pragma once
// How a later start reaches the process that owns a data folder, to have it show its window: a
// Unix socket in the abstract namespace named after the folder and the user. Abstract, so that
// nothing in the file system goes stale after a crash and no limit on socket paths meets a deep
// folder: the kernel frees the name with its last descriptor. Each side hears only processes of
// its own user.
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

namespace korvane {

// The socket's name, without the abstract namespace's leading zero byte: the user id and a hash
// of the folder's canonical path.
std::string instance_channel_name(const std::filesystem::path& folder);

class InstanceChannel {
 public:
  // Binds and listens at once, so that a request sent before serve() waits in the backlog.
  // Fails with "address in use" while another process listens for the same folder.
  static std::expected<std::unique_ptr<InstanceChannel>, std::error_code> open(const std::filesystem::path& folder);
  ~InstanceChannel();  // stops serving and frees the name
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  // From now on serves requests on a thread of its own: `on_present` runs there for each request
  // to show the window, then the asker gets its answer. Called at most once.
  void serve(std::function<void()> on_present);

 private:
  InstanceChannel(int listener, int stop_read, int stop_write);
  void serve_requests();
  void answer(int connection);

  int listener_;
  int stop_read_;
  int stop_write_;
  std::function<void()> on_present_;
  std::thread thread_;
};

// Asks the process that listens for `folder` to show its window, and waits up to `limit` for it
// to say it has. Fails with why: nothing listens there, or it did not answer.
std::expected<void, std::string> ask_to_present(const std::filesystem::path& folder,
                                                std::chrono::milliseconds limit);

}  // namespace korvane
