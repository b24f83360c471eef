/*
 * Splits the name at slashes and rebuilds it part by part, so "a//./b" becomes "a/b", while one
 * ".." part rejects the whole name.
 */
#include "shell/content/internal/safe_path.h"

namespace tobble {

std::optional<std::filesystem::path> SafeRelativePath(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.find('\0') != std::string_view::npos)
    return std::nullopt;
  std::filesystem::path out;
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out /= std::filesystem::path(part);
    start = end + 1;
  }
  // Names such as "." or "./" leave no part to join.
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace tobble
