// Writes one file through WriteFileAtomically under a file-size limit, so a test can watch a
// write die (SIGXFSZ) or fail (disk full) part-way through in a process of its own.
// Usage: localserver_write_probe TARGET SIZE LIMIT kill|full
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "base/files/atomic_file.h"

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  const std::string target = argv[1];
  const std::size_t size = std::strtoull(argv[2], nullptr, 10);
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = std::strtoull(argv[3], nullptr, 10);
  if (std::string(argv[4]) == "full") std::signal(SIGXFSZ, SIG_IGN);
  std::string data(size, 'n');
  if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
  tobble::Status written = tobble::WriteFileAtomically(
      target, std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
  if (written) return 0;
  std::fprintf(stderr, "%s\n", written.error().c_str());
  return 3;
}
