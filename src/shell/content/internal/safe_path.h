#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tobble {

// A relative path that stays inside the directory it is joined to: nullopt for an empty or
// absolute name, or one with a ".." part anywhere. "." parts and doubled slashes are dropped.
std::optional<std::filesystem::path> SafeRelativePath(std::string_view name);

}  // namespace tobble
