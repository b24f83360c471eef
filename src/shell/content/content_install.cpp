// The installation itself: the packaged files into the content root, the web content archive,
// the refresh after an app update and the listed resources. The audio stage is in
// asset_bundle_manager.cpp.
#include <fcntl.h>

#include <system_error>

#include "base/files/atomic_file.h"
#include "base/files/beneath.h"
#include "base/files/beneath_writer.h"
#include "base/log.h"
#include "platform/app_settings.h"
#include "platform/bundles/bundle_request.h"
#include "platform/http/http_client.h"
#include "shell/content/archive_install.h"
#include "shell/content/asset_bundle_manager.h"
#include "shell/content/background_job.h"
#include "shell/content/internal/content_root.h"
#include "shell/content/internal/packaged_read_ahead.h"
#include "shell/content/internal/packaged_stamp.h"
#include "shell/content/internal/safe_path.h"
#include "shell/dialogs/error_code.h"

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

AssetBundleManager::AssetBundleManager() = default;
AssetBundleManager::~AssetBundleManager() = default;

void AssetBundleManager::ReadAhead() {
  if (!read_ahead_) read_ahead_ = std::make_unique<PackagedReadAhead>(AppPaths::Current().cache);
  read_ahead_->From(0, false);
}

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
  // Files missing now are copied whatever the stamp says: their reads may start at once (or
  // did, while the boot's gates waited).
  ReadAhead();
  PackagedReadAhead& ahead = *read_ahead_;

  // An app update brings other packaged content: it replaces what an earlier one installed.
  // Files unchanged since they were hashed are not read again; hashing a large archive takes
  // longer than a frame, so it runs beside the frame loop. A first start copies every file
  // whatever the stamp, and waits for it only at the archive.
  const fs::path record = data / kPackagedHashesFile;
  std::optional<std::string> known =
      PackagedStampFromRecord(paths.packaged, StampedFiles(), record);
  std::optional<BackgroundJob<PackagedStamp>> stamping;
  if (!known)
    stamping.emplace([packaged = paths.packaged, record](const std::atomic<bool>&) {
      return PackagedContentStamp(packaged, StampedFiles(), record);
    });
  const std::string installed = ReadInstalledStamp(data);
  // Without a record, an unpacked archive comes from a version that kept none: refresh it too.
  const bool first = installed.empty() && !fs::exists(marker, ec);
  auto stamp_known = [&]() -> bool {
    if (!known && stamping->Done()) known = stamping->Take().stamp;
    return known.has_value();
  };
  if (!first)
    while (!stamp_known()) co_await NextFrame{};
  const bool refresh = !first && installed != *known;
  if (refresh) {
    Log::Info(kInstallLog +
              "the packaged content differs from the installed one: installing it again");
    fs::remove(marker, ec);
  }

  // 1. Packaged files that the content root lacks, or all of them after an update.
  int copies = 0;
  std::optional<Async<BundleResponse>> first_manifest;
  for (size_t i = 0; i < kPackagedFiles.size(); ++i) {
    const char* file = kPackagedFiles[i];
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
    // A link where the file goes counts as no file: the copy replaces it.
    const bool copy = refresh || !RegularFileBeneath(cache, file);
    Async<HttpResponse> read = copy ? ahead.Take(file) : Async<HttpResponse>();
    ahead.From(i + 1, refresh);
    if (copy) {
      bool copied = false;
      co_await CopyFile(file, cache, std::move(read), &copied);
      if (!copied) co_return;
      if (RegularFileBeneath(cache, file)) ++copies;
    }
    // The audio stage's first request runs during the last file's frame.
    if (i + 1 == kPackagedFiles.size() && bundles >= 1)
      first_manifest = AssetBundleRequest::Get(ManifestUrl(1));
    co_await NextFrame{};
  }

  read_ahead_.reset();

  // 3's decision, and the archive's job started once nothing before it can stop the
  // installation: its copy and unpacking then run while the audio bundles load. The copy in
  // the data directory marks the archive as unpacked, so it is put in place only after every
  // entry is written: an unpacking cut short is redone next time. Its twin in the content root
  // tells whether what was unpacked is still there.
  const fs::path appdir = cache / kAppDir;
  std::optional<bool> unpack;
  std::unique_ptr<BackgroundJob<ArchiveInstallOutcome>> archive;
  auto decide_archive = [&] {
    if (unpack || !stamp_known()) return;
    const std::string unpacked_stamp = std::string(kAppDir) + "/" + kUnpackedStampFile;
    unpack = !fs::exists(marker, ec);
    if (!*unpack && ReadWordBeneath(cache, unpacked_stamp) != *known) {
      Log::Info(kInstallLog +
                "the content root no longer holds the unpacked archive: unpacking it "
                "again");
      unpack = true;
    }
    if (*unpack) archive = StartArchiveInstall(*known);
  };

  // 2. The audio stage.
  bool go_on = true;
  co_await ManifestLoop(bundles, &go_on, std::move(first_manifest), decide_archive);
  if (!go_on) co_return;

  // 3. The archive, once.
  while (!stamp_known()) co_await NextFrame{};
  const std::string stamp = *known;
  decide_archive();
  if (*unpack) {
    bool done = false;
    co_await InstallArchive(std::move(archive), &done);
    if (!done) co_return;
  }
  if (installed != stamp) {
    if (Status recorded = WriteInstalledStamp(data, stamp); !recorded)
      Log::Info(kInstallLog + recorded.error());
  }

  // 4. Listed resources become empty files, which the local server fetches afresh.
  ResetResources(appdir, resources);

  // 5.
  Log::Info(kInstallLog + "installed: " + std::to_string(copies) + " packaged files copied, " +
            (*unpack ? "the archive unpacked" : "the archive already unpacked"));
  if (callBack) callBack(GameState::RoadAssetBundle);
}

// A packaged page or bundle that cannot be read is not worth a stopped start: nothing is
// written for it (a copy an earlier version left goes), and the local server fetches it from
// the content server when it is asked for.
Routine AssetBundleManager::CopyFile(std::string fileName, fs::path root, Async<HttpResponse> read,
                                     bool* copied) {
  *copied = false;
  HttpResponse response = co_await read;
  if (response.connectionError || response.status != 200) {
    std::string why =
        response.error.empty() ? "status " + std::to_string(response.status) : response.error;
    // A game may ship one voice for every language: a language's own voice bundle that is not
    // packaged is not missed (the manifest says which voice is played).
    const fs::path name(fileName);
    const bool language_voice = name.parent_path().filename() == "audio" &&
                                IsVoiceGroup(name.filename().string()) &&
                                name.filename() != VOICE && response.status == 404;
    if (!language_voice)
      Log::Info(kInstallLog + "packaged file missing or unreadable, left to the content server: " +
                fileName + " (" + why + ")");
    RemoveFileBeneath(root, fileName);
    *copied = true;
    co_return;
  }
  const std::string_view bytes(reinterpret_cast<const char*>(response.body.data()),
                               response.body.size());
  if (Status copy = WriteFileBeneath(root, fileName, bytes); !copy) {
    OpenDialog(fileName, "cannot copy the packaged file: " + copy.error(),
               ErrorCode::UnreadableContent);
    co_return;
  }
  *copied = true;
  co_await NextFrame{};
}

std::unique_ptr<BackgroundJob<ArchiveInstallOutcome>> AssetBundleManager::StartArchiveInstall(
    std::string stamp) {
  const AppPaths& paths = AppPaths::Current();
  ArchiveInstallRequest request{
      paths.packaged / kArchive, paths.data / kArchive, paths.cache,   kAppDir,
      kUnpackedStampFile,        std::move(stamp),      UnpackLimits()};
  // The copy, the unpacking on the workers and the mark: the frames tick meanwhile. Dropped
  // with the scene, the job is stopped and waited for, leaving no mark.
  return std::make_unique<BackgroundJob<ArchiveInstallOutcome>>(
      [request = std::move(request)](const std::atomic<bool>& stop) {
        return tobble::InstallArchive(request, stop);
      });
}

Routine AssetBundleManager::InstallArchive(
    std::unique_ptr<BackgroundJob<ArchiveInstallOutcome>> archive, bool* installed) {
  *installed = false;
  BackgroundJob<ArchiveInstallOutcome>& job = *archive;
  while (!job.Done()) co_await NextFrame{};
  ArchiveInstallOutcome out = job.Take();
  LogReplaced(out.replaced);
  for (const auto& name : out.extract.refused)
    Log::Info(kInstallLog + "refused archive entry outside the target directory: " + name);
  LogReplaced(out.extract.replaced);
  LogReplacedFolders(out.extract.replacedFolders);
  for (const auto& note : out.notes) Log::Info(kInstallLog + note);
  switch (out.failure) {
    case ArchiveInstallOutcome::Failure::Read:
      OpenDialog(kArchive, "cannot read the packaged file: " + out.error,
                 ErrorCode::UnreadableContent);
      co_return;
    case ArchiveInstallOutcome::Failure::Unpack:
      OpenDialog(kArchive, "cannot unpack: " + out.error, ErrorCode::UnreadableContent);
      co_return;
    case ArchiveInstallOutcome::Failure::None:
      break;
  }
  Log::Info(kInstallLog + "unpacked the archive: " + std::to_string(out.extract.files) +
            " entries");
  *installed = true;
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
    // Beneath the content root, never through a link: what a link names is not the installer's.
    const std::string file = std::string(kAppDir) + "/" + relative->generic_string();
    if (!RegularFileBeneath(appdir.parent_path(), file)) continue;
    // An empty file has nothing to tear: no flush to wait for on the main thread.
    BeneathWriter emptied;
    Status done = emptied.Open(appdir.parent_path(), file);
    if (done) done = emptied.Commit(BeneathWriter::Flush::No);
    if (!done) Log::Info(kInstallLog + done.error());
  }
}

}  // namespace tobble
