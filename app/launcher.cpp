// The program the user starts. The shell links some two hundred libraries, and loading them
// takes about a tenth of a second before its main() runs; a quit signal in that time would end
// the process outright. This program loads only the C library: it blocks the quit signals and
// becomes the shell, which inherits the blocked (and any pending) signals across exec and
// handles them once it is ready. Plain C calls only, so nothing else is loaded.
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "brand_config.h"

#ifndef TOBBLE_SHELL_BESIDE
#define TOBBLE_SHELL_BESIDE TOBBLE_BRAND_PROGRAM "-shell"
#endif
#ifndef TOBBLE_SHELL_INSTALLED
#define TOBBLE_SHELL_INSTALLED "../libexec/" TOBBLE_BRAND_FOLDER "/" TOBBLE_BRAND_PROGRAM "-shell"
#endif

int main(int, char** argv) {
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  sigaddset(&quit, SIGHUP);
  sigprocmask(SIG_BLOCK, &quit, nullptr);

  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0) {
    std::fprintf(stderr, TOBBLE_BRAND_PROGRAM ": cannot find where this program lies: %s\n",
                 std::strerror(errno));
    return 1;
  }
  self[length] = '\0';
  if (char* slash = std::strrchr(self, '/')) slash[1] = '\0';
  // The build tree keeps the shell beside this program; an install under libexec.
  char shell[PATH_MAX + 64];
  int exec_errno = ENOENT;
  for (const char* relative : {TOBBLE_SHELL_BESIDE, TOBBLE_SHELL_INSTALLED}) {
    std::snprintf(shell, sizeof shell, "%s%s", self, relative);
    execv(shell, argv);
    exec_errno = errno;
    if (exec_errno != ENOENT) break;
  }
  std::fprintf(stderr, TOBBLE_BRAND_PROGRAM ": cannot start the shell %s: %s\n", shell,
               std::strerror(exec_errno));
  return 1;
}
