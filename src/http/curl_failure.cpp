/*
 * Turns curl failures, idle timeouts, an oversized body and cancellation into an HttpError with a
 * kind and a text. describe_curl_failure goes from the specific to the general: answers curl
 * refused to read, codes with a text of their own, the TLS group, and last a plain transfer error.
 * The transfer phase matters throughout, since it picks the prefix and can change what one curl
 * code means.
 */
#include "http/curl_failure.hpp"

#include <optional>
#include <system_error>

#include <curl/curl.h>

namespace korvane {
namespace {

std::string request_prefix(std::string_view url, TransferPhase phase) {
  if (phase == TransferPhase::ReadingBody) return "error reading response body from url (" + std::string(url) + ")";
  return "error sending request for url (" + std::string(url) + ")";
}

std::string os_error_text(int os_errno) {
  return std::system_category().message(os_errno) + " (os error " + std::to_string(os_errno) + ")";
}

// Takes in local setup failures, such as an unusable certificate file or crypto engine, along with
// failed handshakes; the caller reports them all as Connect errors.
bool is_tls_failure(CURLcode code) {
  switch (code) {
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

// curl's own refusals of an answer it could not read as HTTP, named as the response head rules
// name theirs; none for any other failure.
std::optional<std::string> refused_answer(CURLcode code, const std::string& why, TransferPhase phase) {
  // An answer without a status line (curl takes it for HTTP/0.9).
  if (code == CURLE_UNSUPPORTED_PROTOCOL && phase != TransferPhase::Connecting) return why;
  // curl holds one head line of up to 100 KB and one trailer line of up to 64,000 bytes.
  if (code == CURLE_OUT_OF_MEMORY && phase == TransferPhase::AwaitingHead) return "header field too large";
  // The remaining cases share CURLE_RECV_ERROR and can be told apart only by curl's message. If
  // curl words one differently, it falls through to the general transfer error.
  if (code != CURLE_RECV_ERROR) return std::nullopt;
  if (why.starts_with("Too large response headers")) return "header limit exceeded";
  // Must come before the suffix test below, which this message would match too.
  if (why == "Out of memory in chunked-encoding") return "trailer field too large";
  if (why.ends_with(" in chunked-encoding")) return why;  // a broken chunk
  return std::nullopt;
}

}  // namespace

HttpError describe_curl_failure(int curl_code, std::string_view url, std::string_view detail, int os_errno,
                                TransferPhase phase) {
  const auto code = static_cast<CURLcode>(curl_code);
  // curl's detailed message is preferred, and the general text for the code fills in when there is
  // none. refused_answer compares against this string, so it must stay unedited until then.
  std::string why = detail.empty() ? std::string(curl_easy_strerror(code)) : std::string(detail);
  const std::string prefix = request_prefix(url, phase);
  // Has to run before the switch: once connecting is over, CURLE_UNSUPPORTED_PROTOCOL means an
  // unreadable answer, but the switch would report it as an invalid url.
  if (auto refused = refused_answer(code, why, phase)) {
    return {HttpErrorKind::InvalidResponse, prefix + ": invalid HTTP response: " + *refused};
  }

  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return {HttpErrorKind::InvalidRequest, "invalid url (" + std::string(url) + "): " + why};
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return {HttpErrorKind::Connect, prefix + ": error trying to connect: dns error: " + why};
    case CURLE_COULDNT_CONNECT:
      // An errno of 0 means no system error is known, so curl's text is used. On Linux, 111 gives
      // "Connection refused (os error 111)".
      return {HttpErrorKind::Connect, prefix + ": error trying to connect: tcp connect error: " +
                                          (os_errno != 0 ? os_error_text(os_errno) : why)};
    case CURLE_OPERATION_TIMEDOUT:
      if (phase == TransferPhase::Connecting) {
        return {HttpErrorKind::Timeout, prefix + ": error trying to connect: operation timed out"};
      }
      return {HttpErrorKind::Timeout, prefix + ": operation timed out"};
    default:
      break;
  }
  if (is_tls_failure(code)) {
    return {HttpErrorKind::Connect, prefix + ": error trying to connect: tls error: " + why};
  }
  if (code == CURLE_WEIRD_SERVER_REPLY) return {HttpErrorKind::InvalidResponse, prefix + ": " + why};
  // Only send and receive failures get the system error added at this point; other codes that
  // reach the end leave it out even when it is not 0.
  if (os_errno != 0 && (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR)) {
    return {HttpErrorKind::Transfer, prefix + ": " + why + ": " + os_error_text(os_errno)};
  }
  return {HttpErrorKind::Transfer, prefix + ": " + why};
}

// For a wait that ended because no data came, as opposed to curl's own timeout above; an idle_ms
// of 30000 ends the text with "(no data for 30000 ms)".
HttpError describe_idle_timeout(std::string_view url, long long idle_ms, TransferPhase phase) {
  return {HttpErrorKind::Timeout,
          request_prefix(url, phase) + ": operation timed out (no data for " + std::to_string(idle_ms) + " ms)"};
}

HttpError body_too_large_error(unsigned long long limit) {
  return {HttpErrorKind::BodyTooLarge, "response body exceeds the limit of " + std::to_string(limit) + " bytes"};
}

HttpError cancelled_error(std::string_view why) { return {HttpErrorKind::Cancelled, std::string(why)}; }

}  // namespace korvane
