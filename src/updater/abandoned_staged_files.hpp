#pragma once
// Staged update files that no running update owns: a download killed before it could remove its
// file (SIGTERM, a crash, a power cut) leaves one beside the installed program, and each could be
// as large as a package. The updater removes them once, when it is built.
#include <filesystem>
#include <string>
#include <vector>

namespace korvane {

struct StagedSweep {
  std::vector<std::filesystem::path> removed;
  std::vector<std::string> failures;  // files that looked abandoned but could not be removed, and why
};

// Removes the regular files named like a staged file of `program` (staged_program.hpp) in its
// real folder whose lock can be taken (staged_file_claim.hpp). A file another process is writing,
// a symbolic link (which is never followed), a folder or anything else is left as it is.
StagedSweep remove_abandoned_staged_files(const std::filesystem::path& program);

}  // namespace korvane
