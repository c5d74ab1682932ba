/*
 * Checks the text read_log_tail returns for a log folder: which file it picks, how far back it
 * reaches in bytes and in lines, and what it masks or repairs on the way. The tests put log files
 * into a temporary folder, by hand or through init_logging, and compare the returned text with
 * what was written. The last test passes byte strings straight to utf8_lossy, with no file at all.
 */
#include "telemetry/log_tail.hpp"

#include <gtest/gtest.h>

#include <string>

#include "telemetry/logging.hpp"
#include "telemetry_test_support.hpp"

namespace korvane {
namespace {

using korvane::testing::read_file;
using korvane::testing::TempFolder;
using korvane::testing::write_file;

std::string numbered_lines(int count, const std::string& tag = "line") {
  std::string text;
  for (int i = 0; i < count; ++i) text += tag + " " + std::to_string(i) + "\n";
  return text;
}

// Counts line feeds plus one, because a tail comes back without its final line feed: "a\nb" holds
// one and gives 2.
int line_count(const std::string& text) {
  if (text.empty()) return 0;
  return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// The line that once came back from the diagnostics view with the password in clear.
TEST(LogTail, AHostileLineComesBackMasked) {
  TempFolder dir;
  std::string hostile = "password=hunter2 Authorization: Bearer abc.def ";
  // Marks where the run of "token." begins. That run is expected back unchanged, so the expected
  // text takes it from here on. The whole file is 9,233 bytes, which keeps "first" within the
  // tail's default reach.
  const std::size_t prefix = hostile.size();
  while (hostile.size() < 9 * 1024) hostile += "token.";
  write_file(dir.path() / "mcp-korvane.2025-03-14.log", "first\n" + hostile + "\nlast\n");
  EXPECT_EQ(read_log_tail(dir.path()), "first\npassword=[redacted] Authorization: [redacted] [redacted] " +
                                           hostile.substr(prefix) + "\nlast");
}

// A server's error text in JSON is written into the JSON log line with its quotes escaped; the
// diagnostics view once gave such a password back in clear.
TEST(LogTail, ASecretInEscapedJsonComesBackMasked) {
  TempFolder dir;
  {
    LogGuard guard = init_logging(dir.path(), {.filter_expression = "info"});
    log_event(LogLevel::Warn, "mcp_korvane::mcp", "call failed",
              OrderedJson{{"error", R"({"password":"hunter2","detail":{"client_secret": "s3cr3t value"}})"}});
    log_event(LogLevel::Warn, "mcp_korvane::mcp", R"(server said {"error":"{\"password\":\"hunter2\"}"})");
    guard.flush();
  }
  // Takes the first entry of the folder, which relies on the run having left a single log file.
  const auto log_file = std::filesystem::directory_iterator(dir.path() / "logs")->path();
  const std::string written = read_file(log_file);
  // The file itself must hold the passwords in clear, or the masked tail below would prove nothing
  // about the reading side. The error field was escaped once, giving \", while the message already
  // held \" and was escaped again, giving \\\".
  ASSERT_NE(written.find(R"({\"password\":\"hunter2\")"), std::string::npos) << written;
  ASSERT_NE(written.find(R"({\\\"password\\\":\\\"hunter2\\\"})"), std::string::npos) << written;

  const std::string tail = read_log_tail(dir.path() / "logs");
  EXPECT_EQ(tail.find("hunter2"), std::string::npos) << tail;
  EXPECT_EQ(tail.find("s3cr3t"), std::string::npos) << tail;
  // "value" is the second word of the secret, so a mask that stopped at the first blank would
  // leave it here.
  EXPECT_EQ(tail.find("value"), std::string::npos) << tail;
  EXPECT_NE(tail.find(R"("error":"{\"password\":\"[redacted]\",\"detail\":{\"client_secret\": \"[redacted]\"}}")"),
            std::string::npos) << tail;
  EXPECT_NE(tail.find(R"(server said {\"error\":\"{\\\"password\\\":\\\"[redacted]\\\"}\"})"),
            std::string::npos) << tail;
}

TEST(LogTail, EmptyWithoutFolderOrFile) {
  TempFolder dir;
  EXPECT_EQ(read_log_tail(dir.path() / "logs"), "");
  write_file(dir.path() / "other.txt", "not a log\n");
  write_file(dir.path() / "mcp-korvane.log.2025-03-14", "fallback files are not read\n");
  EXPECT_EQ(read_log_tail(dir.path()), "");
}

TEST(LogTail, NewestFileWinsAndTiesGoToTheLaterName) {
  TempFolder dir;
  const auto older = dir.path() / "mcp-korvane.2025-03-13.log";
  const auto newer = dir.path() / "mcp-korvane.2025-03-14.log";
  write_file(older, "from the 13th\n");
  write_file(newer, "from the 14th\n");
  // Both files get the same write time, so the name has to decide. The five seconds added further
  // down then let the file with the earlier date win, which shows that write time counts before
  // the name.
  const auto when = std::filesystem::file_time_type::clock::now();
  std::filesystem::last_write_time(older, when);
  std::filesystem::last_write_time(newer, when);
  EXPECT_EQ(read_log_tail(dir.path()), "from the 14th");
  std::filesystem::last_write_time(older, when + std::chrono::seconds(5));
  EXPECT_EQ(read_log_tail(dir.path()), "from the 13th");
}

TEST(LogTail, CoversTheLast16KibOfALargeFile) {
  TempFolder dir;
  // 20,000 bytes of 40-byte lines; byte 20,000 - 16,384 = 3,616 falls 16 bytes into line 90.
  std::string text;
  for (int i = 0; i < 500; ++i) {
    std::string line = "entry " + std::to_string(i) + " ";
    line.resize(39, '.');
    text += line + "\n";
  }
  ASSERT_EQ(text.size(), 20'000u);
  write_file(dir.path() / "mcp-korvane.2025-03-14.log", text);
  // The line limit is set far above the roughly 410 lines that fit into 16,384 bytes, so the byte
  // limit alone decides where the tail starts.
  const std::string tail = read_log_tail(dir.path(), {.bytes = 16'384, .lines = 1'000});
  EXPECT_EQ(tail.size(), 16'383u);  // the final line feed is not kept
  EXPECT_EQ(tail.substr(0, 24), ".......................\n");  // the partial first line stays
  EXPECT_TRUE(tail.ends_with("entry 499 ............................."));
}

TEST(LogTail, CharacterCutAtTheStartLeavesNoReplacement) {
  TempFolder dir;
  // "é" (2 bytes) and "€" (3 bytes) placed so the 16 KiB cut lands inside them.
  for (const std::string character : {"\xC3\xA9", "\xE2\x82\xAC"}) {
    // The body is 10 + 16,373 = 16,383 bytes, one short of the reach, so the tail begins with the
    // last byte of the character. That stray byte has to vanish rather than turn into U+FFFD.
    const std::string body = "tail line\n" + std::string(16'384 - 10 - 1, 'b');
    const std::string text = "a" + character + body;  // the cut falls after the first byte of it
    ASSERT_EQ(text.size() - 16'384, 1u + 1u + (character.size() - 2));
    write_file(dir.path() / "mcp-korvane.2025-03-14.log", "head\n" + text);
    const std::string tail = read_log_tail(dir.path());
    EXPECT_EQ(tail.find("\xEF\xBF\xBD"), std::string::npos);
    EXPECT_EQ(tail.find(character), std::string::npos);
    EXPECT_TRUE(tail.starts_with("tail line\n")) << tail.substr(0, 20);
  }
}

TEST(LogTail, KeepsTheLastHundredNonBlankLines) {
  TempFolder dir;
  std::string text;
  for (int i = 0; i < 250; ++i) text += "line " + std::to_string(i) + "\r\n   \n\n \xE3\x80\x80\t\n";
  write_file(dir.path() / "mcp-korvane.2025-03-14.log", text);
  const std::string tail = read_log_tail(dir.path(), {.bytes = 1 << 20, .lines = 100});
  EXPECT_EQ(line_count(tail), 100);
  EXPECT_TRUE(tail.starts_with("line 150\nline 151\n"));
  EXPECT_TRUE(tail.ends_with("line 249"));
  EXPECT_EQ(tail.find('\r'), std::string::npos);
  EXPECT_EQ(numbered_lines(0), "");
}

TEST(LogTail, RedactsEachLineButNotTheFile) {
  TempFolder dir;
  const auto path = dir.path() / "mcp-korvane.2025-03-14.log";
  const std::string line = "sending Authorization: Bearer abc123 to the server";
  write_file(path, line + "\n");
  EXPECT_EQ(read_log_tail(dir.path()), "sending Authorization: [redacted] [redacted] to the server");
  // Masking happens on the returned text, and the file keeps its bytes.
  EXPECT_EQ(read_file(path), line + "\n");
}

TEST(LogTail, InvalidBytesBecomeReplacementCharacters) {
  // The literal is split because a hex escape takes in every hex digit after it, and "b" is one.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");                 // a cut character: one
  EXPECT_EQ(utf8_lossy("\x82\xAC"), "\xEF\xBF\xBD\xEF\xBF\xBD");     // lone continuations: each
  // ED may not be followed by A0 in UTF-8, so the sequence breaks after its first byte and the
  // other two count as lone continuations: three replacements.
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  EXPECT_EQ(utf8_lossy("ok \xF0\x9F\x98\x80"), "ok \xF0\x9F\x98\x80");
}

}  // namespace
}  // namespace korvane
