#include "platform/instance_channel.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>
#include <vector>

#include "support/temp_folder.hpp"

namespace korvane {
namespace {

using namespace std::chrono_literals;
using korvane::testing::TempFolder;

constexpr auto kGenerous = 30s;  // never reached unless the channel is broken

std::unique_ptr<InstanceChannel> open_channel(const std::filesystem::path& folder) {
  auto channel = InstanceChannel::open(folder);
  if (!channel) ADD_FAILURE() << channel.error().message();
  return channel ? std::move(*channel) : nullptr;
}

// A raw socket on the channel's address, as another program would have it.
sockaddr_un address_of(const std::filesystem::path& folder, socklen_t& length) {
  const std::string name = instance_channel_name(folder);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path + 1, name.data(), name.size());
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return address;
}

int connect_raw(const std::filesystem::path& folder) {
  socklen_t length = 0;
  const sockaddr_un address = address_of(folder, length);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), length), 0) << std::strerror(errno);
  return fd;
}

std::string read_to_end(int fd) {
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

TEST(InstanceChannel, ARequestReachesTheOwnerWhichAnswersIt) {
  TempFolder folder;
  auto channel = open_channel(folder.path());
  ASSERT_TRUE(channel);
  std::atomic<int> presented = 0;
  channel->serve([&] { ++presented; });

  for (int ask = 0; ask < 2; ++ask) {
    auto asked = ask_to_present(folder.path(), kGenerous);
    EXPECT_TRUE(asked.has_value()) << asked.error();
  }
  EXPECT_EQ(presented.load(), 2);
}

// The owner listens from its first moments but serves only once its window is there: a request
// made in between waits and is answered then.
TEST(InstanceChannel, ARequestMadeBeforeServingWaitsForIt) {
  TempFolder folder;
  auto channel = open_channel(folder.path());
  ASSERT_TRUE(channel);
  const int early = connect_raw(folder.path());
  ASSERT_EQ(::send(early, "present\n", 8, MSG_NOSIGNAL), 8);

  std::atomic<int> presented = 0;
  channel->serve([&] { ++presented; });
  EXPECT_EQ(read_to_end(early), "presented\n");
  EXPECT_EQ(presented.load(), 1);
  ::close(early);
}

TEST(InstanceChannel, AnythingButTheRequestIsClosedUnanswered) {
  TempFolder folder;
  auto channel = open_channel(folder.path());
  ASSERT_TRUE(channel);
  std::atomic<int> presented = 0;
  channel->serve([&] { ++presented; });

  const std::vector<std::string> junks = {"presentx\n", "PRESENT\n", "\n", std::string(100, 'p')};
  for (const std::string& junk : junks) {
    const int client = connect_raw(folder.path());
    ASSERT_EQ(::send(client, junk.data(), junk.size(), MSG_NOSIGNAL), static_cast<ssize_t>(junk.size()));
    EXPECT_EQ(read_to_end(client), "") << junk;
    ::close(client);
  }
  EXPECT_EQ(presented.load(), 0);
  EXPECT_TRUE(ask_to_present(folder.path(), kGenerous).has_value());  // and it still serves
}

TEST(InstanceChannel, EachFolderHasItsOwnChannelAndOneOwner) {
  TempFolder folder;
  TempFolder other;
  EXPECT_NE(instance_channel_name(folder.path()), instance_channel_name(other.path()));
  // One folder by two spellings is one channel.
  EXPECT_EQ(instance_channel_name(folder.path()), instance_channel_name(folder.path() / "." / ""));

  auto channel = open_channel(folder.path());
  ASSERT_TRUE(channel);
  auto second = InstanceChannel::open(folder.path());
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error(), std::errc::address_in_use);

  auto elsewhere = ask_to_present(other.path(), kGenerous);
  ASSERT_FALSE(elsewhere.has_value());
  EXPECT_TRUE(elsewhere.error().starts_with("it does not listen for requests: Connection refused")) << elsewhere.error();

  channel.reset();  // the name is free again with the owner's end
  EXPECT_TRUE(InstanceChannel::open(folder.path()).has_value());
}

// An owner that takes the request but never answers does not hold the asker past its limit.
TEST(InstanceChannel, AnOwnerThatDoesNotAnswerIsGivenUpOn) {
  TempFolder folder;
  auto channel = open_channel(folder.path());  // listening, never served
  ASSERT_TRUE(channel);
  auto asked = ask_to_present(folder.path(), 50ms);
  ASSERT_FALSE(asked.has_value());
  EXPECT_EQ(asked.error(), "it did not answer within 50 ms");
}

}  // namespace
}  // namespace korvane
