#pragma once
// A folder of the process's own for targets that read files: made once, emptied for every input,
// removed when the process ends, so parallel fuzzers and replays never share a file.
#include <filesystem>
#include <string_view>

namespace korvane::fuzz {

class TempFolder {
 public:
  explicit TempFolder(std::string_view name);
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder();

  const std::filesystem::path& path() const { return path_; }
  // Removes everything in it (files a loader set aside included).
  void clear() const;
  // Writes `bytes` as the file `name` in the folder and returns its path.
  std::filesystem::path write(std::string_view name, std::string_view bytes) const;

 private:
  std::filesystem::path path_;
};

}  // namespace korvane::fuzz
