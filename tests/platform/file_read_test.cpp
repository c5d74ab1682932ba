/*
 * Puts different kinds of entry in the place of a file, reads them with read_whole_file and checks
 * how read_fault sorts the error: missing, unusable, or a failure of the system. The table of
 * cases covers entries on disk; the single tests cover a missing parent folder, used-up
 * descriptors and bare error codes. The last test lowers this process's own open-file limit and
 * therefore has to put it back.
 */
#include "platform/file_read.hpp"

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/descriptors_used_up.hpp"
#include "platform/open_file_limit.hpp"
#include "support/files.hpp"
#include "support/temp_folder.hpp"

namespace korvane {
namespace {

struct FaultCase {
  // Ends up in the test's name through the generator below, so it must be unique and made of
  // letters, digits or underscores.
  const char* name;
  std::function<void(const std::filesystem::path& entry)> make;
  ReadFault fault;
};

// It is bind that creates the entry in the file system, and the entry stays after the descriptor
// is closed.
void make_socket(const std::filesystem::path& entry) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The array starts zeroed and its last byte is never copied to, so the path stays terminated.
  std::strncpy(address.sun_path, entry.c_str(), sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

class FileReadFaults : public ::testing::TestWithParam<FaultCase> {};

// What a reader of the state file or the secret store learns from each kind of entry; a FIFO
// without a writer must not block the read.
TEST_P(FileReadFaults, TellsMissingAndUnusableEntriesApart) {
  testing::TempFolder temp;
  const auto entry = temp / "app_state.json";
  GetParam().make(entry);
  auto read = read_whole_file(entry);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read_fault(read.error()), GetParam().fault) << read.error().message();
}

// A dangling link counts as missing because following it ends at no file, while a link to itself
// is an entry that cannot be resolved. /dev/null would open and read as empty, so its case passes
// only if the kind of entry is looked at.
INSTANTIATE_TEST_SUITE_P(
    Entries, FileReadFaults,
    ::testing::Values(
        FaultCase{"Nothing", [](const auto&) {}, ReadFault::Missing},
        FaultCase{"DanglingLink", [](const auto& e) { std::filesystem::create_symlink(e.parent_path() / "gone", e); },
                  ReadFault::Missing},
        FaultCase{"Folder", [](const auto& e) { std::filesystem::create_directory(e); }, ReadFault::Unusable},
        FaultCase{"LinkLoop", [](const auto& e) { std::filesystem::create_symlink(e, e); }, ReadFault::Unusable},
        FaultCase{"Fifo", [](const auto& e) { ASSERT_EQ(::mkfifo(e.c_str(), 0600), 0); }, ReadFault::Unusable},
        FaultCase{"Socket", make_socket, ReadFault::Unusable},
        FaultCase{"Device", [](const auto& e) { std::filesystem::create_symlink("/dev/null", e); }, ReadFault::Unusable}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileRead, AMissingFolderOnThePathIsMissing) {
  testing::TempFolder temp;
  auto read = read_whole_file(temp / "no-folder" / "app_state.json");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read_fault(read.error()), ReadFault::Missing);
}

TEST(FileRead, WithoutFreeDescriptorsTheReadIsTheSystemsFailure) {
  testing::TempFolder temp;
  testing::write_file(temp / "app_state.json", "{}");
  // Declared outside the block so that the descriptors are free again before the result is
  // checked.
  std::expected<std::string, std::error_code> read;
  {
    testing::DescriptorsUsedUp used_up;
    read = read_whole_file(temp / "app_state.json");
  }
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), std::errc::too_many_files_open);
  EXPECT_EQ(read_fault(read.error()), ReadFault::System);
  // The same file now reads well, so the failure came from the shortage and not from the file.
  EXPECT_EQ(read_whole_file(temp / "app_state.json").value(), "{}");
}

TEST(FileRead, EveryOtherErrorIsAFailureOfTheSystem) {
  // Denied permission and a file used as a folder belong here too, although they concern the path.
  for (auto code : {std::errc::too_many_files_open_in_system, std::errc::not_enough_memory, std::errc::io_error,
                    std::errc::permission_denied, std::errc::not_a_directory, std::errc::filename_too_long}) {
    EXPECT_EQ(read_fault(std::make_error_code(code)), ReadFault::System) << std::make_error_code(code).message();
  }
}

TEST(OpenFileLimit, RaisesTheSoftLimitToTheHardLimit) {
  struct rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit lowered = saved;
  // A soft limit above the hard one is refused, hence the minimum: a hard limit of 4096 gives 64,
  // one of 32 stays 32.
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_max, 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  auto raised = raise_open_file_limit();
  struct rlimit now{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &now), 0);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // The result is checked after the saved limit is back, so a failure here does not leave later
  // tests with the lowered one.
  ASSERT_TRUE(raised.has_value()) << raised.error().message();
  EXPECT_EQ(*raised, saved.rlim_max);
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(now.rlim_max, saved.rlim_max);
}

}  // namespace
}  // namespace korvane
