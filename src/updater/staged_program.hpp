#pragma once
// A new version of the installed program, written beside it under a private name and put in its
// place by one rename, so that a failure at any point leaves the old program whole. The writing
// process holds a lock on the file until it is installed or removed (staged_file_claim.hpp), so a
// file left by a process that was killed can be told from one still being written.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace korvane {

// What the name of every staged file of `real_program` starts with: ".<its name>.update-".
std::string staged_name_prefix(const std::filesystem::path& real_program);

class StagedProgram {
 public:
  // Opens and locks an empty private file in the folder of `program` (symbolic links followed,
  // so the real file is the one replaced).
  static std::expected<StagedProgram, std::string> create(const std::filesystem::path& program);

  StagedProgram(StagedProgram&& other) noexcept;
  StagedProgram& operator=(StagedProgram&&) = delete;
  // Removes the staged file unless it was installed.
  ~StagedProgram();

  std::expected<void, std::string> append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  // Hands the whole staged content to `check` (mapped, not copied) and answers its outcome.
  std::expected<void, std::string> check_contents(
      const std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>& check) const;
  // Flushes the content to disk, gives it the program's permissions and renames it over the
  // program, then flushes the folder. The staged file is consumed only when this succeeds.
  std::expected<void, std::string> install();

  const std::filesystem::path& program() const { return program_; }

 private:
  StagedProgram(std::filesystem::path program, std::filesystem::path staged, int fd)
      : program_(std::move(program)), staged_(std::move(staged)), fd_(fd) {}
  std::string failure(std::string_view what) const;

  std::filesystem::path program_;
  std::filesystem::path staged_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool installed_ = false;
};

}  // namespace korvane
