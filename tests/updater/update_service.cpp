/*
 * Plays a release server for an updater: the setters store what to send, and answer builds a reply
 * from that state for each request, with mutex_ held on both sides. publish signs a package and
 * stores it with its manifest, so a call that replaces just one of the two has to come after it.
 * Delivery settings such as a cut or pieces outlast a later publish, and no method turns them off.
 */
#include "updater/update_service.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "records/json_text.hpp"

namespace korvane::testing {

UpdateService::UpdateService() : server_([this](const RecordedRequest& request) { return answer(request); }) {
  program_ = folder_ / "mcp-korvane";
  write_file(program_, "#!/bin/sh\necho old program\n");
  ::chmod(program_.c_str(), 0755);
}

// server_ is declared last and so destroyed first, while the mutex and the stored replies its
// handler uses still exist.
UpdateService::~UpdateService() = default;

void UpdateService::publish(const std::string& version, const std::string& package, const TestSigningKey* signer,
                            const std::string& platform) {
  const TestSigningKey& signing = signer ? *signer : key;
  // The signature is computed from `package` here, so different bytes swapped in later by
  // serve_package no longer match it.
  OrderedJson manifest{{"version", version},
                       {"notes", "What changed in " + version},
                       {"pub_date", "2026-12-15T10:00:00Z"},
                       {"platforms",
                        {{platform, {{"signature", base64(signing.signature_file(package))},
                                     {"url", server_.url("/package")}}}}}};
  std::lock_guard lock(mutex_);
  manifest_ = write_compact(manifest);
  package_ = package;
}

void UpdateService::serve_manifest(std::string manifest) {
  std::lock_guard lock(mutex_);
  manifest_ = std::move(manifest);
}

void UpdateService::serve_package(std::string bytes) {
  std::lock_guard lock(mutex_);
  package_ = std::move(bytes);
}

void UpdateService::cut_package_after(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  cut_after_ = bytes;
}

void UpdateService::send_package_in_pieces() {
  std::lock_guard lock(mutex_);
  in_pieces_ = true;
}

void UpdateService::announce_package_length(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  announced_length_ = bytes;
}

void UpdateService::send_package_slowly(std::size_t piece_bytes, std::chrono::milliseconds gap) {
  std::lock_guard lock(mutex_);
  slow_piece_bytes_ = piece_bytes;
  slow_gap_ = gap;
}

void UpdateService::hold_package_after(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  held_after_ = bytes;
}

void UpdateService::never_answer_package() {
  std::lock_guard lock(mutex_);
  never_answer_ = true;
}

UpdaterOptions UpdateService::options(std::optional<std::string> pubkey) const {
  UpdaterOptions options;
  options.settings.endpoints = {server_.url("/latest.json")};
  options.settings.pubkey = pubkey ? *pubkey : key.public_key_setting();
  options.current_version = "1.0.2";
  options.program = program_;
  options.platform = "linux-x86_64";
  options.allow_plain_http = true;
  return options;
}

std::vector<std::string> UpdateService::folder_entries() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

ReplyScript UpdateService::answer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  ReplyScript script;
  if (request.target == "/latest.json") {
    script.headers = {{"Content-Type", "application/json"}};
    script.body = manifest_;
  } else if (request.target == "/package") {
    script.headers = {{"Content-Type", "application/octet-stream"}};
    script.body = package_;
    script.cut_after = cut_after_;
    script.announced_length = announced_length_;
    script.never_answer = never_answer_;
    // Pieces of 65536 bytes: a package of 300000 bytes goes out as four whole ones and a last one
    // of 37856.
    for (std::size_t at = 0; in_pieces_ && at < package_.size(); at += 64 * 1024)
      script.pieces.push_back({package_.substr(at, 64 * 1024), {}});
    // The pieces are sent in order, so the one being polled is the one due next.
    auto due = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    // `due` starts at the present, so the first piece is ready at once. Each piece that becomes
    // ready moves `due` to that moment plus the gap, so a late poll delays the later pieces rather
    // than bunching them together.
    for (std::size_t at = 0; slow_piece_bytes_ > 0 && at < package_.size(); at += slow_piece_bytes_)
      script.pieces.push_back({package_.substr(at, slow_piece_bytes_), [due, gap = slow_gap_] {
                                 const auto now = std::chrono::steady_clock::now();
                                 if (now < *due) return false;
                                 *due = now + gap;
                                 return true;
                               }});
    // The second piece waits on a flag held through a shared_ptr, so its closure can outlive this
    // call. The offset may equal the package size but not pass it, where substr throws.
    if (held_after_) {
      script.pieces.push_back({package_.substr(0, *held_after_), {}});
      script.pieces.push_back({package_.substr(*held_after_), [released = released_] { return released->load(); }});
    }
  } else {
    script.status = 404;
  }
  return script;
}

}  // namespace korvane::testing
