#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "base/result.h"

namespace tobble {

// Owning handles for libzip objects. A read-only archive is released with zip_discard, so
// nothing is ever written back by closing it.
struct ZipDiscard {
  void operator()(zip_t* archive) const {
    if (archive) zip_discard(archive);
  }
};
using ZipPtr = std::unique_ptr<zip_t, ZipDiscard>;

struct ZipFileClose {
  void operator()(zip_file_t* file) const {
    if (file) zip_fclose(file);
  }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileClose>;

struct ZipSourceFree {
  void operator()(zip_source_t* source) const {
    if (source) zip_source_free(source);
  }
};
using ZipSourcePtr = std::unique_ptr<zip_source_t, ZipSourceFree>;

// Opens an archive read-only; fails with libzip's reason.
Result<ZipPtr> OpenZipFile(const std::filesystem::path& path);
// Opens an archive over bytes that the caller keeps alive for as long as the archive is open.
Result<ZipPtr> OpenZipMemory(const uint8_t* data, size_t size);
// libzip's text for the archive's last error.
std::string ZipErrorText(zip_t* archive);

}  // namespace tobble
