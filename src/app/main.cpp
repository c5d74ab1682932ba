// Program entry. The desktop window is not built yet; the program says so and ends.
#include <cstdio>

#include "records/app_data.hpp"

int main() {
  const auto info = korvane::current_app_info();
  std::printf("%s %s (%s, %s): the desktop window is not built yet.\n", info.name.c_str(), info.version.c_str(),
              info.platform.c_str(), info.arch.c_str());
  return 0;
}
