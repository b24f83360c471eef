#include "shell/content/archive_extractor.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <thread>

#include "base/files/beneath.h"
#include "base/files/beneath_writer.h"
#include "base/threading/mutex.h"
#include "platform/bundles/zip_handle.h"
#include "shell/content/archive_plan.h"
#include "shell/content/entry_writer.h"
#include "shell/content/internal/archive_space.h"
#include "shell/content/internal/content_root.h"
#include "shell/content/internal/safe_path.h"
#include "shell/content/raw_entry_reader.h"
#include "shell/content/zip_places.h"

namespace tobble {
namespace {

namespace fs = std::filesystem;

constexpr size_t kBufferSize = 1 << 20;
constexpr int kMostWorkers = 8;
// Folders kept open for the workers, so a file's write starts at its folder (at most half the
// descriptors this process may open, less some for the rest); the files of folders beyond these
// are written by a walk from the root.
size_t MostOpenFolders() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1024;
  const rlim_t half = limit.rlim_cur / 2;
  return half > 128 ? static_cast<size_t>(std::min<rlim_t>(half - 64, 4096)) : 0;
}

// Opens the temporary file of one entry beneath the root.
bool OpenEntry(const FileJob& job, int root_fd, const fs::path& directory, EntryWriter& out,
               std::string& error) {
  const bool at_folder = job.folder_fd >= 0;
  if (Status opened = out.Open(at_folder ? job.folder_fd : root_fd,
                               at_folder ? (directory / job.relative).parent_path() : directory,
                               at_folder ? job.leaf : job.relative, at_folder && job.fresh_folder);
      !opened) {
    error = "cannot write " + job.name + ": " + opened.error();
    return false;
  }
  return true;
}

bool CommitEntry(const FileJob& job, EntryWriter& out, std::string& error) {
  if (Status stored = out.Commit(); !stored) {
    error = "cannot write " + job.name + ": " + stored.error();
    return false;
  }
  return true;
}

// Copies one entry through libzip into its temporary file beneath the root; no more than the
// size it declared.
bool CopyEntry(zip_t* zip, const FileJob& job, int root_fd, const fs::path& directory,
               uint8_t* buffer, const std::atomic<bool>& stop, const std::atomic<bool>* cancel,
               std::string& error) {
  zip_stat_t st;
  zip_stat_init(&st);
  zip_stat_index(zip, job.index, 0, &st);
  ZipFilePtr in(zip_fopen_index(zip, job.index, 0));
  if (!in) {
    error = "cannot read " + job.name + ": " + ZipErrorText(zip);
    return false;
  }
  EntryWriter out;
  if (!OpenEntry(job, root_fd, directory, out, error)) return false;
  uint64_t written = 0;
  for (;;) {
    if (stop.load(std::memory_order_relaxed) || (cancel && cancel->load(std::memory_order_relaxed)))
      return false;  // another entry failed, or the caller stopped it: said elsewhere
    zip_int64_t n = zip_fread(in.get(), buffer, kBufferSize);
    if (n < 0) {
      // Truncated data or a checksum mismatch: the archive is damaged.
      error = "cannot read " + job.name + ": " + zip_file_strerror(in.get());
      return false;
    }
    if (n == 0) break;
    written += static_cast<uint64_t>(n);
    if ((st.valid & ZIP_STAT_SIZE) && written > st.size) {
      error = "cannot read " + job.name + ": more data than its declared size";
      return false;
    }
    if (Status wrote = out.Write(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
        !wrote) {
      error = "cannot write " + job.name + ": " + wrote.error();
      return false;
    }
  }
  return CommitEntry(job, out, error);
}

// Copies a direct entry, read with pread from `archive_fd`, into its temporary file. Damaged
// data is never committed: the unnamed or hidden temporary file goes with the writer.
bool CopyDirectEntry(RawEntryReader& reader, int archive_fd, uint64_t data_end, const FileJob& job,
                     int root_fd, const fs::path& directory, const std::atomic<bool>& stop,
                     const std::atomic<bool>* cancel, std::string& error) {
  EntryWriter out;
  if (!OpenEntry(job, root_fd, directory, out, error)) return false;
  bool write_failed = false;
  const RawEntryReader::Outcome outcome = reader.Copy(
      archive_fd, data_end, job.raw,
      [&](std::span<const uint8_t> bytes) {
        Status wrote = out.Write(bytes);
        write_failed = !wrote;
        return wrote;
      },
      stop, cancel, error);
  if (outcome == RawEntryReader::Outcome::kStopped) return false;  // said elsewhere
  if (outcome == RawEntryReader::Outcome::kFailed) {
    error = (write_failed ? "cannot write " : "cannot read ") + job.name + ": " + error;
    return false;
  }
  return CommitEntry(job, out, error);
}

// The workers' shared state: the next job to take and the first failure in archive order.
class Work {
 public:
  Work(std::vector<FileJob*> jobs, const std::atomic<bool>* cancel)
      : jobs_(std::move(jobs)), cancel_(cancel) {}

  const FileJob* Next() {
    if (stop_.load(std::memory_order_relaxed) ||
        (cancel_ && cancel_->load(std::memory_order_relaxed)))
      return nullptr;
    const size_t at = next_.fetch_add(1, std::memory_order_relaxed);
    return at < jobs_.size() ? jobs_[at] : nullptr;
  }
  void Fail(zip_uint64_t index, std::string error) {
    MutexLock lock(mutex_);
    if (error_.empty() || index < error_index_) {
      error_ = std::move(error);
      error_index_ = index;
    }
    stop_.store(true, std::memory_order_relaxed);
  }
  void Wrote() { files_.fetch_add(1, std::memory_order_relaxed); }
  void Removed(std::vector<fs::path> folders) {
    MutexLock lock(mutex_);
    for (auto& f : folders) removed_.push_back(std::move(f));
  }
  std::vector<fs::path> removed() {
    MutexLock lock(mutex_);
    return removed_;
  }
  const std::atomic<bool>& stop() const { return stop_; }
  const std::atomic<bool>* cancel() const { return cancel_; }
  size_t files() const { return files_.load(); }
  std::string error() {
    MutexLock lock(mutex_);
    return error_;
  }

 private:
  std::vector<FileJob*> jobs_;
  const std::atomic<bool>* cancel_;
  std::atomic<size_t> next_{0};
  std::atomic<size_t> files_{0};
  std::atomic<bool> stop_{false};
  Mutex mutex_;
  std::string error_ TOBBLE_GUARDED_BY(mutex_);
  zip_uint64_t error_index_ TOBBLE_GUARDED_BY(mutex_) = 0;
  std::vector<fs::path> removed_ TOBBLE_GUARDED_BY(mutex_);
};

// The archive as the workers read it: the file for the direct entries, and its path for the
// others, which each worker reads through a libzip handle of its own, opened when it first meets
// one (libzip's handles are not shared between threads).
struct ArchiveSource {
  fs::path path;
  int fd = -1;
  uint64_t dataEnd = 0;
};

void RunWorker(Work& work, const ArchiveSource& archive, int root_fd, const fs::path& directory) {
  std::string error;
  RawEntryReader reader;
  ZipPtr zip;
  std::unique_ptr<uint8_t[]> buffer;
  while (const FileJob* job = work.Next()) {
    // A folder from an earlier version where this file goes: it goes.
    std::vector<fs::path> removed;
    if (!job->fresh_folder) {
      if (Status cleared =
              RemoveDirectoryWhereFileGoesAt(root_fd, directory, job->relative, &removed);
          !cleared) {
        work.Fail(job->index, cleared.error());
        return;
      }
    }
    if (!removed.empty()) work.Removed(std::move(removed));
    bool copied = false;
    if (job->direct) {
      copied = CopyDirectEntry(reader, archive.fd, archive.dataEnd, *job, root_fd, directory,
                               work.stop(), work.cancel(), error);
    } else {
      if (!zip) {
        Result<ZipPtr> opened = OpenZipFile(archive.path);
        if (!opened) {
          work.Fail(0, "cannot open " + archive.path.string() + ": " + opened.error());
          return;
        }
        zip = std::move(opened).value();
        buffer = std::make_unique<uint8_t[]>(kBufferSize);
      }
      copied = CopyEntry(zip.get(), *job, root_fd, directory, buffer.get(), work.stop(),
                         work.cancel(), error);
    }
    if (!copied) {
      if (!error.empty()) work.Fail(job->index, std::move(error));
      return;
    }
    work.Wrote();
  }
}

// Joins its threads however the scope is left.
class Workers {
 public:
  ~Workers() {
    for (auto& t : threads_) t.join();
  }
  template <typename F>
  void Start(F f) {
    threads_.emplace_back(std::move(f));
  }
  void Join() {
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

 private:
  std::vector<std::thread> threads_;
};

// The plan's folders as made: the open ones (for the files to be written from them) and those
// this unpacking made.
struct Folders {
  std::map<std::string, UniqueFd> open;
  std::set<std::string> fresh;
  std::vector<fs::path> replaced;  // files or links that stood where a folder goes
};

// The folders below one top-level name, made by one thread in order (a folder's parent comes
// before it).
struct FolderTree {
  std::vector<const std::string*> folders;
  Folders made;
  std::string failedAt;  // the folder that could not be made, with the reason
  std::string error;
};

// Makes `folders` (sorted) beneath the root on `threads` threads, a top-level tree each; stops
// with the first failure in the folders' order. At most MostOpenFolders() are kept open.
Status MakeFolders(const std::set<std::string>& folders, int root_fd, const fs::path& directory,
                   int threads, Folders& out) {
  std::map<std::string_view, FolderTree> by_top;
  for (const std::string& folder : folders)
    by_top[std::string_view(folder).substr(0, folder.find('/'))].folders.push_back(&folder);
  std::vector<FolderTree*> trees;
  trees.reserve(by_top.size());
  for (auto& [top, tree] : by_top) trees.push_back(&tree);
  const size_t most_open = MostOpenFolders();
  std::atomic<size_t> next{0}, opened{0};
  auto make = [&] {
    for (size_t at = next.fetch_add(1); at < trees.size(); at = next.fetch_add(1)) {
      FolderTree& tree = *trees[at];
      for (const std::string* folder : tree.folders) {
        UniqueFd fd;
        bool created = false;
        // Parents come first: a folder whose parent is open is made from there, in one step.
        const fs::path path(*folder);
        auto parent = tree.made.open.find(path.parent_path().native());
        const bool from_parent = parent != tree.made.open.end();
        const bool keep = opened.fetch_add(1, std::memory_order_relaxed) < most_open;
        if (Status made =
                MakeDirectoriesBeneathAt(from_parent ? parent->second.get() : root_fd,
                                         from_parent ? directory / parent->first : directory,
                                         from_parent ? path.filename() : path, &tree.made.replaced,
                                         keep ? &fd : nullptr, &created);
            !made) {
          tree.failedAt = *folder;
          tree.error = made.error();
          break;
        }
        if (fd.valid()) tree.made.open.emplace(*folder, std::move(fd));
        if (created) tree.made.fresh.insert(*folder);
      }
    }
  };
  {
    Workers helpers;
    const int helping = std::min<int>(threads, static_cast<int>(trees.size())) - 1;
    for (int i = 0; i < helping; ++i) helpers.Start(make);
    make();
    helpers.Join();
  }
  const FolderTree* failed = nullptr;
  for (FolderTree* tree : trees) {
    if (!tree->error.empty() && (!failed || tree->failedAt < failed->failedAt)) failed = tree;
    out.open.merge(tree->made.open);
    out.fresh.merge(tree->made.fresh);
    for (auto& path : tree->made.replaced) out.replaced.push_back(std::move(path));
  }
  std::sort(out.replaced.begin(), out.replaced.end());
  return failed ? Status::Error(failed->error) : Status::Ok();
}

}  // namespace

int DefaultExtractWorkers() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return std::clamp(cores, 1, kMostWorkers);
}

ExtractResult ExtractArchive(const fs::path& archive, const fs::path& directory,
                             const ExtractLimits& limits, const ExtractOptions& options) {
  ExtractResult result;
  Result<ZipPtr> opened = OpenZipFile(archive);
  if (!opened) {
    result.error = "cannot open " + archive.string() + ": " + opened.error();
    return result;
  }
  ZipPtr zip = std::move(opened).value();
  if (!CheckUnpackedSize(zip.get(), directory, limits, result)) return result;
  Plan plan;
  if (Status planned = MakePlan(zip.get(), plan, &result.refused); !planned) {
    result.error = planned.error();
    return result;
  }
  const auto entries =
      static_cast<uint64_t>(std::max<zip_int64_t>(0, zip_get_num_entries(zip.get(), 0)));
  zip.reset();
  // The entries' places, for the workers to read them without libzip; the archive is read
  // through libzip where they cannot be had.
  ArchiveSource source{archive};
  UniqueFd archive_fd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  Result<ZipPlaces> places = archive_fd.valid() ? ReadZipPlaces(archive_fd.get())
                                                : Result<ZipPlaces>(Status::Error("not open"));
  PlaceFiles(plan, places ? &*places : nullptr, entries);
  source.fd = archive_fd.get();
  source.dataEnd = places ? places->dataEnd : 0;
  std::error_code ec;
  fs::create_directories(directory, ec);
  UniqueFd root(::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root.valid()) {
    result.error = "cannot create " + directory.string() + ": " +
                   (ec ? ec.message() : std::string(std::strerror(errno)));
    return result;
  }
  const int count = std::min<int>(options.workers > 0 ? options.workers : DefaultExtractWorkers(),
                                  std::max<int>(1, static_cast<int>(plan.files.size())));
  Folders folders;
  if (Status made = MakeFolders(plan.folders, root.get(), directory, count, folders); !made) {
    result.error = made.error();
    return result;
  }
  result.replaced = std::move(folders.replaced);
  auto& open_folders = folders.open;
  auto& fresh_folders = folders.fresh;
  std::vector<FileJob*> jobs;
  jobs.reserve(plan.files.size());
  for (auto& [relative, job] : plan.files) {
    const fs::path path(relative);
    const std::string folder = path.parent_path().native();
    if (auto open = open_folders.find(folder); open != open_folders.end()) {
      job.folder_fd = open->second.get();
      job.leaf = path.filename().native();
    }
    job.fresh_folder = fresh_folders.count(folder) > 0;
    jobs.push_back(&job);
  }
  // The largest first, so no worker is left with a big one at the end.
  std::stable_sort(jobs.begin(), jobs.end(),
                   [](const FileJob* a, const FileJob* b) { return a->packed > b->packed; });
  Work work(std::move(jobs), options.cancel);
  {
    Workers workers;
    for (int i = 0; i < count; ++i)
      workers.Start([&] { RunWorker(work, source, root.get(), directory); });
    workers.Join();
  }
  result.files = work.files();
  result.replacedFolders = work.removed();
  std::sort(result.replacedFolders.begin(), result.replacedFolders.end());
  if (std::string failed = work.error(); !failed.empty()) {
    result.error = std::move(failed);
    return result;
  }
  if (options.cancel && options.cancel->load()) {
    result.error = "the unpacking was stopped";
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace tobble
