#pragma once

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "shell/content/archive_extractor.h"

namespace tobble {

// The web content archive's installation, as one piece of blocking work for a thread of its
// own (see BackgroundJob): the packaged archive copied by the kernel to a hidden name beside
// `marker`, the content root's `appDir` made (a file or link in its place removed), the copy
// unpacked there on the workers, the unpacked stamp written beside the entries, and last the
// copy flushed and renamed to `marker`, which says the unpacking went through. Whatever fails,
// no mark is left, so the next start unpacks again.
struct ArchiveInstallRequest {
  std::filesystem::path source;     // the packaged archive
  std::filesystem::path marker;     // its copy in the data folder
  std::filesystem::path cacheRoot;  // the content root
  std::string appDir;               // the archive's folder beneath it
  std::string stampFile;            // beneath `appDir`
  std::string stamp;
  ExtractLimits limits;
};

struct ArchiveInstallOutcome {
  enum class Failure { None, Read, Unpack };
  Failure failure = Failure::None;
  std::string error;  // why, when failure != None
  ExtractResult extract;
  std::vector<std::filesystem::path> replaced;  // in place of the archive's folder
  // Went through but could not be recorded (unpacked again next time): one log line each.
  std::vector<std::string> notes;
};

ArchiveInstallOutcome InstallArchive(const ArchiveInstallRequest& request,
                                     const std::atomic<bool>& stop);

}  // namespace tobble
