#pragma once

#include <filesystem>

#include "platform/bundles/zip_handle.h"
#include "shell/content/archive_extractor.h"

namespace tobble {

// The entries' declared sizes, held against `limits` (the cap, and the free space in the file
// system of `directory` with its margin) before anything is written; false with `result`'s error
// (and refusedBeforeWriting) when the archive does not fit. Sets result.bytes and result.needed.
bool CheckUnpackedSize(zip_t* zip, const std::filesystem::path& directory,
                       const ExtractLimits& limits, ExtractResult& result);

}  // namespace tobble
