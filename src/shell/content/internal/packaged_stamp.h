#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/result.h"

namespace tobble {

struct PackagedStamp {
  std::string stamp;
  int hashed = 0;  // files whose bytes were read this time
};

// Names the packaged content an installation came from, so an app update that brings other
// pages or another archive is installed again: SHA-256, in hex, over each listed file's path
// and the SHA-256 of its bytes (or its absence), in the list's order. A file whose size,
// modification time and inode are those kept in `record` (a file in the data folder; none:
// every file is read) is not read again: its kept hash is used, and the record is rewritten
// when a file was hashed.
PackagedStamp PackagedContentStamp(const std::filesystem::path& packaged,
                                   std::span<const char* const> files,
                                   const std::filesystem::path& record = {});

// The same stamp without reading a byte: nullopt when a file must be read (its size, time or
// inode is not the one kept in `record`), which PackagedContentStamp then does.
std::optional<std::string> PackagedStampFromRecord(const std::filesystem::path& packaged,
                                                   std::span<const char* const> files,
                                                   const std::filesystem::path& record);

// The record of the packaged files' hashes, in the persistent data directory.
inline constexpr const char* kPackagedHashesFile = "packaged-files.hashes";

// The file in the persistent data directory that holds the stamp of the last installation that
// went through.
inline constexpr const char* kInstalledStampFile = "installed-content.sha256";

// Its twin inside the unpacked archive's folder of the content root, written once every entry
// is in place: the content root is the system's cache and may be emptied while the data folder
// keeps its record. A hidden name, which the local server never answers.
inline constexpr const char* kUnpackedStampFile = ".unpacked-content.sha256";

// The recorded stamp; empty when there is none.
std::string ReadInstalledStamp(const std::filesystem::path& data);
// Records it atomically; fails with the reason.
Status WriteInstalledStamp(const std::filesystem::path& data, const std::string& stamp);

// The same for any stamp file.
std::string ReadStampFile(const std::filesystem::path& file);
Status WriteStampFile(const std::filesystem::path& file, const std::string& stamp);

}  // namespace tobble
