/*
 * Delivers queued POSTs one at a time on a worker thread. post appends to a bounded queue under
 * the mutex and wakes run, which takes the front request, unlocks, and lets perform do the
 * transfer. The destructor sets the stop flag and a deadline, then joins the worker, which goes on
 * with the queue until it is empty or the deadline has passed.
 */
#include <curl/curl.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/signal_stack.hpp"
#include "telemetry/http_post.hpp"

namespace korvane {
namespace {

// Claiming every byte keeps the transfer going; a smaller count would make curl abort it, and with
// no callback curl would write the response to stdout.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void perform(const HttpPost& request, std::chrono::milliseconds timeout) {
  // Only a sender that has something to send sets curl (and the TLS library) up: the program
  // that never reports anything never pays for it.
  init_curl_once();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return;
  curl_slist* headers = nullptr;
  for (const auto& [name, value] : request.headers) {
    headers = curl_slist_append(headers, (name + ": " + value).c_str());
  }
  headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
  const long millis = static_cast<long>(timeout.count());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // curl keeps only this pointer, so request has to outlive the transfer; the explicit size lets
  // the body hold zero bytes.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // we run beside other threads
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, millis);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, millis);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  curl_easy_perform(curl);  // the outcome is nobody's business
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
}

class CurlBackgroundSender final : public HttpPostSender {
 public:
  explicit CurlBackgroundSender(BackgroundSenderOptions options) : options_(options) {
    worker_ = start_thread([this] { run(); });
  }

  ~CurlBackgroundSender() override {
    {
      std::lock_guard lock(mutex_);
      // Set together with the deadline under the lock, so a worker that sees stopping_ also sees a
      // valid deadline_.
      stopping_ = true;
      deadline_ = std::chrono::steady_clock::now() + options_.drain_time;
    }
    wake_.notify_all();
    worker_.join();
  }

  void post(HttpPost request) override {
    {
      std::lock_guard lock(mutex_);
      // A full queue drops the new request and keeps the older ones.
      if (stopping_ || queue_.size() >= options_.queue_capacity) return;
      queue_.push_back(std::move(request));
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // The wait ended with nothing queued, so the sender is stopping.
      if (queue_.empty()) return;
      HttpPost request = std::move(queue_.front());
      queue_.pop_front();
      auto timeout = request.timeout;
      if (stopping_) {
        // Draining at shutdown: nothing may outlive the drain time.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline_ - std::chrono::steady_clock::now());
        // curl takes a limit of 0 as no limit, so less than a whole millisecond left ends the
        // drain. With 1200 ms left, a request allowed 10000 gets 1200.
        if (left.count() <= 0) return;
        timeout = std::min(timeout, left);
      }
      // Unlocked for the transfer, so post does not wait for the network.
      lock.unlock();
      perform(request, timeout);
      lock.lock();
    }
  }

  BackgroundSenderOptions options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<HttpPost> queue_;
  bool stopping_ = false;
  std::chrono::steady_clock::time_point deadline_;
  std::thread worker_;
};

}  // namespace

std::shared_ptr<HttpPostSender> make_background_http_sender(BackgroundSenderOptions options) {
  return std::make_shared<CurlBackgroundSender>(options);
}

}  // namespace korvane
