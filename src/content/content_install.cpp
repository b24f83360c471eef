// The installation itself: the packaged files into the content root, the web content archive,
// the refresh after an app update and the listed resources. The audio stage is in
// asset_bundle_manager.cpp.
#include <fcntl.h>

#include <system_error>

#include "content/archive_extractor.h"
#include "content/asset_bundle_manager.h"
#include "content/content_root.h"
#include "content/packaged_stamp.h"
#include "content/safe_path.h"
#include "dialogs/error_code.h"
#include "engine/app_settings.h"
#include "engine/atomic_file.h"
#include "engine/beneath.h"
#include "engine/http/http_client.h"
#include "engine/log.h"

namespace tobble {
namespace fs = std::filesystem;

namespace {

const std::string kInstallLog = "AssetBundleManager: ";
// What must stay free on the content root's file system beside the unpacked archive.
constexpr uint64_t kFreeSpaceMargin = 64ull << 20;
constexpr int kDefaultUnpackLimitMiB = 4096;

void LogReplaced(const std::vector<fs::path>& replaced) {
  for (const auto& path : replaced)
    Log::Info(kInstallLog + "removed a file standing where a directory goes: " + path.string());
}

void LogReplacedFolders(const std::vector<fs::path>& replaced) {
  for (const auto& path : replaced)
    Log::Info(kInstallLog + "removed a folder standing where a file goes: " + path.string());
}

// Leftovers of a run that was killed while it wrote: half-written files under hidden names.
void RemoveLeftovers(const fs::path& root) {
  LeftoverSweep sweep = RemoveLeftoverTemporaries(root);
  if (sweep.inUseElsewhere)
    Log::Info(kInstallLog + "another process holds " + root.string() +
              ": its temporary files are left alone");
  for (const auto& path : sweep.removed)
    Log::Info(kInstallLog + "removed a temporary file an interrupted run left: " + path.string());
}

ExtractLimits UnpackLimits() {
  const AppSettings* settings = AppSettings::CurrentOrNull();
  int mib = settings ? settings->GetInt("unpackLimitMiB", kDefaultUnpackLimitMiB)
                     : kDefaultUnpackLimitMiB;
  ExtractLimits limits;
  limits.maxBytes = uint64_t(std::max(mib, 0)) << 20;
  limits.checkFreeSpace = true;
  limits.freeSpaceMargin = kFreeSpaceMargin;
  return limits;
}

std::vector<const char*> StampedFiles() {
  std::vector<const char*> files(AssetBundleManager::kPackagedFiles.begin(),
                                 AssetBundleManager::kPackagedFiles.end());
  files.push_back(AssetBundleManager::kArchive);
  return files;
}

}  // namespace

Routine AssetBundleManager::LoadAllAsset(int bundles, std::vector<std::string> resources,
                                         GameStateCallback callBack) {
  const AppPaths& paths = AppPaths::Current();
  const fs::path cache = paths.cache;
  const fs::path data = paths.data;
  const fs::path marker = data / kArchive;
  std::error_code ec;
  fs::create_directories(cache, ec);
  RemoveLeftovers(cache);
  RemoveLeftovers(data);

  // An app update brings other packaged content: it replaces what an earlier one installed.
  const std::string stamp = PackagedContentStamp(paths.packaged, StampedFiles());
  const std::string installed = ReadInstalledStamp(data);
  // Without a record, an unpacked archive comes from a version that kept none: refresh it too.
  const bool first = installed.empty() && !fs::exists(marker, ec);
  const bool refresh = !first && installed != stamp;
  if (refresh) {
    Log::Info(kInstallLog +
              "the packaged content differs from the installed one: installing it again");
    fs::remove(marker, ec);
  }

  // 1. Packaged files that the content root lacks, or all of them after an update.
  int copies = 0;
  for (const char* file : kPackagedFiles) {
    std::vector<fs::path> replaced, replaced_folders;
    Status placed = MakeDirectoriesBeneath(cache, fs::path(file).parent_path(), &replaced);
    if (placed) placed = RemoveDirectoryWhereFileGoes(cache, file, &replaced_folders);
    LogReplaced(replaced);
    LogReplacedFolders(replaced_folders);
    if (!placed) {
      OpenDialog(file, "cannot copy the packaged file: " + placed.error(),
                 ErrorCode::UnreadableContent);
      co_return;
    }
    if (refresh || !fs::exists(cache / file, ec)) {
      bool copied = false;
      co_await CopyFile(file, cache, &copied);
      if (!copied) co_return;
      if (fs::exists(cache / file, ec)) ++copies;
    }
    co_await NextFrame{};
  }

  // 2. The audio stage.
  bool go_on = true;
  co_await ManifestLoop(bundles, &go_on);
  if (!go_on) co_return;

  // 3. The archive, once. The copy in the data directory marks it as unpacked, so it is put in
  // place only after every entry is written: an unpacking cut short is redone next time. Its
  // twin in the content root tells whether what was unpacked is still there.
  const fs::path appdir = cache / kAppDir;
  const fs::path unpacked_stamp = appdir / kUnpackedStampFile;
  bool unpack = !fs::exists(marker, ec);
  if (!unpack && ReadStampFile(unpacked_stamp) != stamp) {
    Log::Info(kInstallLog +
              "the content root no longer holds the unpacked archive: unpacking it "
              "again");
    unpack = true;
  }
  if (unpack) {
    const fs::path partial = TemporaryPathFor(marker);
    bool copied = false;
    co_await CopyPackaged(kArchive, partial, &copied, /*required=*/true);
    if (!copied) co_return;
    bool extracted = false;
    co_await ExtractFile(partial, appdir, &extracted);
    if (!extracted) {
      fs::remove(partial, ec);
      co_return;
    }
    if (Status written = WriteStampFile(unpacked_stamp, stamp); !written)
      Log::Info(kInstallLog + written.error());
    if (Status marked = CommitFileAtomically(partial, marker); !marked) {
      // Unpacked but not marked: harmless, it is unpacked again next time.
      Log::Info(kInstallLog + marked.error());
    }
  }
  if (installed != stamp) {
    if (Status recorded = WriteInstalledStamp(data, stamp); !recorded)
      Log::Info(kInstallLog + recorded.error());
  }

  // 4. Listed resources become empty files, which the local server fetches afresh.
  ResetResources(appdir, resources);

  // 5.
  Log::Info(kInstallLog + "installed: " + std::to_string(copies) + " packaged files copied, " +
            (unpack ? "the archive unpacked" : "the archive already unpacked"));
  if (callBack) callBack(GameState::RoadAssetBundle);
}

// A packaged page or bundle that cannot be read is not worth a stopped start: nothing is
// written for it (a copy an earlier version left goes), and the local server fetches it from
// the content server when it is asked for.
Routine AssetBundleManager::CopyFile(std::string fileName, fs::path directoryName, bool* copied) {
  co_await CopyPackaged(fileName, directoryName / fileName, copied, /*required=*/false);
}

Routine AssetBundleManager::CopyPackaged(std::string fileName, fs::path target, bool* copied,
                                         bool required) {
  *copied = false;
  HttpResponse response = co_await HttpClient::ReadPackaged(fileName);
  if (response.connectionError || response.status != 200) {
    std::string why =
        response.error.empty() ? "status " + std::to_string(response.status) : response.error;
    if (!required) {
      Log::Info(kInstallLog + "packaged file missing or unreadable, left to the content server: " +
                fileName + " (" + why + ")");
      std::error_code ec;
      if (fs::is_regular_file(fs::symlink_status(target, ec))) fs::remove(target, ec);
      *copied = true;
      co_return;
    }
    OpenDialog(fileName, "cannot read the packaged file: " + why, ErrorCode::UnreadableContent);
    co_return;
  }
  if (Status copy = WriteFileAtomically(target, response.body); !copy) {
    OpenDialog(fileName, "cannot copy the packaged file: " + copy.error(),
               ErrorCode::UnreadableContent);
    co_return;
  }
  *copied = true;
  co_await NextFrame{};
}

Routine AssetBundleManager::ExtractFile(fs::path path, fs::path directoryName, bool* extracted) {
  *extracted = false;
  // The content root is the installer's: a file where the archive's folder goes is removed.
  std::vector<fs::path> replaced;
  const fs::path root = directoryName.parent_path();
  Status placed = MakeDirectoriesBeneath(root, directoryName.filename(), &replaced);
  LogReplaced(replaced);
  if (!placed) {
    OpenDialog(kArchive, "cannot unpack: " + placed.error(), ErrorCode::UnreadableContent);
    co_return;
  }
  // The whole archive in this one step; the frame loop waits for it.
  ExtractResult result = ExtractArchive(path, directoryName, UnpackLimits());
  for (const auto& name : result.refused)
    Log::Info(kInstallLog + "refused archive entry outside the target directory: " + name);
  LogReplaced(result.replaced);
  LogReplacedFolders(result.replacedFolders);
  if (!result.ok) {
    OpenDialog(kArchive, "cannot unpack: " + result.error, ErrorCode::UnreadableContent);
    co_return;
  }
  *extracted = true;
  co_await NextFrame{};
}

void AssetBundleManager::ResetResources(const fs::path& appdir,
                                        const std::vector<std::string>& resources) {
  for (const auto& r : resources) {
    auto relative = SafeRelativePath(r);
    if (!relative) {
      Log::Info(kInstallLog + "resource path refused: " + r);
      continue;
    }
    fs::path file = appdir / *relative;
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    fs::remove(file, ec);
    UniqueFd emptied(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  }
}

}  // namespace tobble
