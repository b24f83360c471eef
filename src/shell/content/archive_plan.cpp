#include "shell/content/archive_plan.h"

#include <filesystem>

#include "platform/bundles/zip_handle.h"
#include "shell/content/internal/safe_path.h"

namespace tobble {
namespace {

namespace fs = std::filesystem;

// Adds `folder` and those above it; a file of an earlier entry in the way is dropped, as the
// sequential unpacking would replace it by the folder.
void PlanFolder(Plan& plan, const fs::path& folder) {
  // A planned folder has its parents planned and no file at its name or theirs (a file planned
  // later takes the folder and all inside it): the usual case of a second file in one folder.
  if (plan.folders.count(folder.native())) return;
  fs::path at;
  for (const auto& part : folder) {
    at /= part;
    plan.files.erase(at.native());
    plan.folders.insert(at.native());
  }
}

// A file of a later entry replaces a folder of an earlier one, with everything planned in it.
void PlanFile(Plan& plan, FileJob job) {
  const std::string& path = job.relative;
  if (plan.folders.erase(path)) {
    const std::string inside = path + "/", after = path + "0";  // '0' follows '/'
    plan.folders.erase(plan.folders.lower_bound(inside), plan.folders.lower_bound(after));
    plan.files.erase(plan.files.lower_bound(inside), plan.files.lower_bound(after));
  }
  plan.files.insert_or_assign(path, std::move(job));
}

}  // namespace

Status MakePlan(zip_t* zip, Plan& plan, std::vector<std::string>* refused) {
  zip_int64_t count = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip, index, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) {
      return Status::Error("cannot read entry " + std::to_string(i) + ": " + ZipErrorText(zip));
    }
    std::string name(st.name);
    auto relative = SafeRelativePath(name);
    if (!relative) {
      refused->push_back(name);
      continue;
    }
    if (name.back() == '/') {
      PlanFolder(plan, *relative);
      continue;
    }
    PlanFolder(plan, relative->parent_path());
    const uint64_t packed = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    FileJob job;
    job.index = index;
    job.name = name;
    job.relative = relative->native();
    job.packed = packed;
    constexpr zip_uint64_t kDirect = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC |
                                     ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
    // Its place comes later (PlaceFiles).
    job.raw = RawEntry{0, packed, st.size, st.crc, st.comp_method == ZIP_CM_DEFLATE};
    job.direct = (st.valid & kDirect) == kDirect && st.encryption_method == ZIP_EM_NONE &&
                 (st.comp_method == ZIP_CM_STORE || st.comp_method == ZIP_CM_DEFLATE);
    PlanFile(plan, std::move(job));
  }
  return Status::Ok();
}

void PlaceFiles(Plan& plan, const ZipPlaces* places, uint64_t entries) {
  const bool known = places && places->entries.size() == entries;
  for (auto& [relative, job] : plan.files) {
    if (!job.direct) continue;
    const ZipPlace* place = known ? &places->entries[job.index] : nullptr;
    job.direct = place && place->packed == job.raw.packed && place->crc == job.raw.crc;
    if (job.direct) job.raw.header = place->header;
  }
}

}  // namespace tobble
