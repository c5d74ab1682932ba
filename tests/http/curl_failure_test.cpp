/*
 * Checks how a curl failure is turned into an error kind and a message. A table pairs curl's code,
 * its detail text, an errno and the transfer phase with the expected result, and a separate test
 * covers the idle timeout, which has no curl code. The phase picks the opening words of most
 * messages, while code and detail together pick the kind, so the same curl code can end in
 * different kinds.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <curl/curl.h>

#include "http/curl_failure.hpp"

namespace korvane {
namespace {

// The connect hints shown to the user look for these words, so each failure must carry them.
TEST(HttpFailureTexts, CarryTheWordsTheHintsLookFor) {
  struct Case {
    CURLcode code;
    // Curl's own text for the failure. When it is empty, the message falls back to curl's general
    // text for the code, as with "Weird server reply"; some failures, such as timeouts, ignore it
    // in favour of fixed words.
    std::string detail;
    // Zero means that there is no system error to add. Otherwise its text and number end the
    // message: ECONNRESET turns "Recv failure" into "Recv failure: Connection reset by peer (os
    // error 104)". The numbers expected here are those of Linux.
    int os_errno;
    // Connecting adds "error trying to connect" after the request prefix, AwaitingHead leaves it
    // out, and ReadingBody starts with "error reading response body" instead. A protocol refused
    // while connecting is the exception and is reported as an invalid url.
    TransferPhase phase;
    // A timeout keeps the kind Timeout even while connecting, where other failures, such as a
    // refused connection or a bad certificate, are Connect.
    HttpErrorKind kind;
    std::string expected;
  };
  const std::string url = "http://127.0.0.1:9/mcp";
  // Some rows differ only in detail or phase, and these guard the text matching. CURLE_RECV_ERROR
  // is Transfer for a reset connection but InvalidResponse for bad chunked encoding or oversized
  // headers, and CURLE_UNSUPPORTED_PROTOCOL is InvalidRequest while connecting but InvalidResponse
  // for an HTTP/0.9 answer. The detail strings must therefore match curl's wording.
  const Case cases[] = {
      {CURLE_COULDNT_CONNECT, "Failed to connect", ECONNREFUSED, TransferPhase::Connecting, HttpErrorKind::Connect,
       "error sending request for url (http://127.0.0.1:9/mcp): error trying to connect: tcp connect error: "
       "Connection refused (os error 111)"},
      {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: nowhere.invalid", 0, TransferPhase::Connecting,
       HttpErrorKind::Connect,
       "error sending request for url (http://127.0.0.1:9/mcp): error trying to connect: dns error: Could not "
       "resolve host: nowhere.invalid"},
      {CURLE_OPERATION_TIMEDOUT, "Connection timed out after 15000 ms", 0, TransferPhase::Connecting,
       HttpErrorKind::Timeout,
       "error sending request for url (http://127.0.0.1:9/mcp): error trying to connect: operation timed out"},
      {CURLE_OPERATION_TIMEDOUT, "Operation timed out", 0, TransferPhase::AwaitingHead, HttpErrorKind::Timeout,
       "error sending request for url (http://127.0.0.1:9/mcp): operation timed out"},
      {CURLE_OPERATION_TIMEDOUT, "", 0, TransferPhase::ReadingBody, HttpErrorKind::Timeout,
       "error reading response body from url (http://127.0.0.1:9/mcp): operation timed out"},
      {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem: self-signed certificate", 0,
       TransferPhase::Connecting, HttpErrorKind::Connect,
       "error sending request for url (http://127.0.0.1:9/mcp): error trying to connect: tls error: SSL "
       "certificate problem: self-signed certificate"},
      {CURLE_UNSUPPORTED_PROTOCOL, "Protocol \"file\" not supported", 0, TransferPhase::Connecting,
       HttpErrorKind::InvalidRequest, "invalid url (http://127.0.0.1:9/mcp): Protocol \"file\" not supported"},
      {CURLE_GOT_NOTHING, "", 0, TransferPhase::AwaitingHead, HttpErrorKind::Transfer,
       "error sending request for url (http://127.0.0.1:9/mcp): Server returned nothing (no headers, no data)"},
      // An answer that is not readable HTTP: the caller may go on with the server.
      {CURLE_WEIRD_SERVER_REPLY, "", 0, TransferPhase::AwaitingHead, HttpErrorKind::InvalidResponse,
       "error sending request for url (http://127.0.0.1:9/mcp): Weird server reply"},
      // curl's own refusals of what it could not read, named as the head rules name theirs.
      {CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9 when not allowed", 0, TransferPhase::AwaitingHead,
       HttpErrorKind::InvalidResponse,
       "error sending request for url (http://127.0.0.1:9/mcp): invalid HTTP response: Received HTTP/0.9 when not "
       "allowed"},
      {CURLE_OUT_OF_MEMORY, "Out of memory", 0, TransferPhase::AwaitingHead, HttpErrorKind::InvalidResponse,
       "error sending request for url (http://127.0.0.1:9/mcp): invalid HTTP response: header field too large"},
      {CURLE_RECV_ERROR, "Too large response headers: 307265 > 307200", 0, TransferPhase::AwaitingHead,
       HttpErrorKind::InvalidResponse,
       "error sending request for url (http://127.0.0.1:9/mcp): invalid HTTP response: header limit exceeded"},
      {CURLE_RECV_ERROR, "Out of memory in chunked-encoding", 0, TransferPhase::ReadingBody,
       HttpErrorKind::InvalidResponse,
       "error reading response body from url (http://127.0.0.1:9/mcp): invalid HTTP response: trailer field too "
       "large"},
      {CURLE_RECV_ERROR, "Illegal or missing hexadecimal sequence in chunked-encoding", 0, TransferPhase::ReadingBody,
       HttpErrorKind::InvalidResponse,
       "error reading response body from url (http://127.0.0.1:9/mcp): invalid HTTP response: Illegal or missing "
       "hexadecimal sequence in chunked-encoding"},
      {CURLE_RECV_ERROR, "Recv failure", ECONNRESET, TransferPhase::ReadingBody, HttpErrorKind::Transfer,
       "error reading response body from url (http://127.0.0.1:9/mcp): Recv failure: Connection reset by peer (os "
       "error 104)"},
  };
  for (const auto& c : cases) {
    HttpError error = describe_curl_failure(c.code, url, c.detail, c.os_errno, c.phase);
    EXPECT_EQ(error.message, c.expected);
    // The kind alone does not say which row failed, so the expected message is printed with it.
    EXPECT_EQ(error.kind, c.kind) << c.expected;
  }
}

TEST(HttpFailureTexts, IdleTimeoutSaysTimedOut) {
  // No curl code or detail goes in: the limit of 250 is given in milliseconds and appears in the
  // message, after the same "operation timed out" words that curl's timeouts get.
  HttpError error = describe_idle_timeout("http://h/x", 250, TransferPhase::AwaitingHead);
  EXPECT_EQ(error.kind, HttpErrorKind::Timeout);
  EXPECT_EQ(error.message, "error sending request for url (http://h/x): operation timed out (no data for 250 ms)");
}

}  // namespace
}  // namespace korvane
