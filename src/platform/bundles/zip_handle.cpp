/*
 * Opens zip archives from a file or from memory and turns libzip's error values into text. Both
 * ways return an owning handle or a failed Result.
 */
#include "platform/bundles/zip_handle.h"

namespace tobble {
namespace {
std::string ErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text is copied into the string first, because zip_error_fini may free the original.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}
}  // namespace

Result<ZipPtr> OpenZipFile(const std::filesystem::path& path) {
  int code = 0;
  ZipPtr archive(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!archive) return Status::Error(ErrorText(code));
  return archive;
}

Result<ZipPtr> OpenZipMemory(const uint8_t* data, size_t size) {
  zip_error_t status;
  zip_error_init(&status);
  // The 0 leaves the buffer with the caller: libzip neither copies nor frees it.
  ZipSourcePtr source(zip_source_buffer_create(data, size, 0, &status));
  if (!source) {
    Status failure = Status::Error(zip_error_strerror(&status));
    zip_error_fini(&status);
    return failure;
  }
  // The archive takes over the source only when this succeeds, so until then ZipSourcePtr keeps
  // it.
  ZipPtr archive(zip_open_from_source(source.get(), ZIP_RDONLY, &status));
  if (!archive) {
    Status failure = Status::Error(zip_error_strerror(&status));
    zip_error_fini(&status);
    return failure;  // the source is still ours and freed here
  }
  source.release();  // the archive owns it now
  zip_error_fini(&status);
  return archive;
}

std::string ZipErrorText(zip_t* archive) {
  return zip_strerror(archive);
}

}  // namespace tobble
