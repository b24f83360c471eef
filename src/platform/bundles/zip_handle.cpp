#include "platform/bundles/zip_handle.h"

namespace tobble {
namespace {
std::string ErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}
}  // namespace

ZipPtr OpenZipFile(const std::filesystem::path& path, std::string* error) {
  int code = 0;
  ZipPtr archive(zip_open(path.c_str(), ZIP_RDONLY, &code));
  if (!archive && error) *error = ErrorText(code);
  return archive;
}

ZipPtr OpenZipMemory(const uint8_t* data, size_t size, std::string* error) {
  zip_error_t status;
  zip_error_init(&status);
  ZipSourcePtr source(zip_source_buffer_create(data, size, 0, &status));
  if (!source) {
    if (error) *error = zip_error_strerror(&status);
    zip_error_fini(&status);
    return nullptr;
  }
  ZipPtr archive(zip_open_from_source(source.get(), ZIP_RDONLY, &status));
  if (!archive) {
    if (error) *error = zip_error_strerror(&status);
    zip_error_fini(&status);
    return nullptr;  // the source is still ours and freed here
  }
  source.release();  // the archive owns it now
  zip_error_fini(&status);
  return archive;
}

std::string ZipErrorText(zip_t* archive) {
  return zip_strerror(archive);
}

}  // namespace tobble
