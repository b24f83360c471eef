/*
 * Creates a directory path, returning it only when no directory stood there at the check.
 */
#include "shell/api/util.h"

namespace tobble {

std::optional<std::filesystem::path> Util::SafeCreateDirectory(const std::filesystem::path& path) {
  if (std::filesystem::is_directory(path)) return std::nullopt;
  std::filesystem::create_directories(path);
  return path;
}

}  // namespace tobble
