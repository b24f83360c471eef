/*
 * Copies the packaged archive to a temporary file, unpacks that copy beneath the content root and
 * renames it to the marker last. A failed copy, folder or unpacking ends the run with a Failure
 * and its error, while a failed stamp or rename only adds a note and leaves the failure at None.
 */
#include "shell/content/archive_install.h"

#include <unistd.h>

#include "base/files/atomic_file.h"
#include "base/files/beneath.h"
#include "shell/content/internal/content_root.h"
#include "shell/content/kernel_copy.h"

namespace tobble {

ArchiveInstallOutcome InstallArchive(const ArchiveInstallRequest& request,
                                     const std::atomic<bool>& stop) {
  using Failure = ArchiveInstallOutcome::Failure;
  ArchiveInstallOutcome out;
  const std::filesystem::path partial = TemporaryPathFor(request.marker);
  if (Status copied = CopyFileByKernel(request.source, partial, stop); !copied) {
    out.error = copied.error();
    out.failure = Failure::Read;
    return out;
  }
  // The content root is the installer's: a file where the archive's folder goes is removed.
  if (Status placed = MakeDirectoriesBeneath(request.cacheRoot, request.appDir, &out.replaced);
      !placed) {
    out.error = placed.error();
    ::unlink(partial.c_str());
    out.failure = Failure::Unpack;
    return out;
  }
  ExtractOptions options;
  options.cancel = &stop;
  // The copy is unpacked, not the source, so the file that becomes the marker is the one the
  // entries came from.
  out.extract =
      ExtractArchive(partial, request.cacheRoot / request.appDir, request.limits, options);
  if (!out.extract.ok) {
    ::unlink(partial.c_str());
    out.failure = Failure::Unpack;
    out.error = out.extract.error;
    return out;
  }
  // Written after the unpacking, so an entry with the stamp's name cannot replace it.
  const std::string text = request.stamp + "\n";
  if (Status s =
          WriteFileBeneath(request.cacheRoot, request.appDir + "/" + request.stampFile, text);
      !s)
    out.notes.push_back(s.error());
  // Unpacked but not marked: harmless, it is unpacked again next time.
  if (Status s = CommitFileAtomically(partial, request.marker); !s) out.notes.push_back(s.error());
  return out;
}

}  // namespace tobble
