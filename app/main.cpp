// Start-up of the desktop program. The window layer is not built yet: for now the program checks
// that its core is in place and says so.
#include <cstdio>

#include "app_handle.hpp"

int main() {
  auto dir = qdrc::executable_dir();
  std::printf("Quillbrook DRC core built%s%s.\n", dir ? " in " : "", dir ? dir->c_str() : "");
  std::printf(
      "The desktop window is not part of this build yet; run scripts/test.sh for the tests.\n");
  return 0;
}
