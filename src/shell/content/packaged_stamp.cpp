/*
 * Computes one SHA-256 over a list of files, taking a file's own hash from a record when its size,
 * time and inode still match and reading its bytes otherwise. Compute does this for both public
 * stamp functions, which differ in whether it may read a file or must give up with nullopt. The
 * record is loaded into one map and written back from another that is filled during the run. The
 * remaining functions keep a finished stamp as one word in a text file.
 */
#include "shell/content/internal/packaged_stamp.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "base/files/atomic_file.h"

namespace tobble {
namespace {

namespace fs = std::filesystem;

struct DigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

void Add(EVP_MD_CTX* context, const std::string& text) {
  // With its terminating NUL, so no two sequences of texts hash alike.
  EVP_DigestUpdate(context, text.c_str(), text.size() + 1);
}

// Finishes the digest, so the context takes no more data afterwards. Each byte gives two digits,
// high half first: 0xA7 becomes "a7", and the 32 bytes of a SHA-256 become 64 characters.
std::string Hex(EVP_MD_CTX* context) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest;
  unsigned int size = 0;
  EVP_DigestFinal_ex(context, digest.data(), &size);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < size; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The SHA-256 of a file's bytes in hex; empty when it cannot be read.
std::string HashFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  // The last read comes up short and sets failbit, yet gcount still counts its bytes: a file of
  // 1.5 MiB gives 1 MiB through the first condition and 0.5 MiB through the second.
  while (in.read(buffer.data(), std::streamsize(buffer.size())) || in.gcount() > 0)
    EVP_DigestUpdate(context.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  // A read error ends the loop just as the end of the file does; badbit tells them apart, so the
  // hash of half a file is not returned.
  if (in.bad()) return "";
  return Hex(context.get());
}

// What a file was when it was last hashed.
struct FileStamp {
  uint64_t size = 0;
  int64_t mtime_sec = 0;
  int64_t mtime_nsec = 0;
  uint64_t inode = 0;
  std::string hash;
  // Leaves the hash out, because Compute compares while the new stamp's hash is still empty.
  bool SameFile(const FileStamp& other) const {
    return size == other.size && mtime_sec == other.mtime_sec && mtime_nsec == other.mtime_nsec &&
           inode == other.inode;
  }
};

// One line per file: size, seconds, nanoseconds, inode, hash, name (the rest of the line).
std::map<std::string, FileStamp> ReadRecord(const fs::path& record) {
  std::map<std::string, FileStamp> known;
  std::ifstream in(record);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    FileStamp file;
    std::string name;
    // The name is read to the end of the line, so it may hold spaces; get() takes the one
    // separator before it. A line that does not parse, or whose hash is not 64 characters long, is
    // skipped, and its file then counts as unknown.
    if (fields >> file.size >> file.mtime_sec >> file.mtime_nsec >> file.inode >> file.hash &&
        fields.get() == ' ' && std::getline(fields, name) && file.hash.size() == 64)
      known.emplace(name, std::move(file));
  }
  return known;
}

void WriteRecord(const fs::path& record, const std::map<std::string, FileStamp>& files) {
  std::ostringstream text;
  for (const auto& [name, f] : files)
    text << f.size << ' ' << f.mtime_sec << ' ' << f.mtime_nsec << ' ' << f.inode << ' ' << f.hash
         << ' ' << name << '\n';
  const std::string bytes = text.str();
  // Without it the next start hashes again: nothing worse.
  (void)WriteFileAtomically(
      record, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

namespace {

// The stamp over the files, reading those the record does not cover unless `read` is false
// (nullopt then when one would be read).
std::optional<PackagedStamp> Compute(const fs::path& packaged, std::span<const char* const> files,
                                     const fs::path& record, bool read) {
  std::map<std::string, FileStamp> known =
      record.empty() ? std::map<std::string, FileStamp>{} : ReadRecord(record);
  // Filled only with files hashed or matched in this run, so names that left the list drop out
  // when the record is rewritten.
  std::map<std::string, FileStamp> now;
  PackagedStamp out;
  std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  for (const char* name : files) {
    // Name, state word and hash go in by a fixed order. Changing that order or the words would
    // make stamps already recorded stop matching.
    Add(context.get(), name);
    struct stat st {};
    if (::stat((packaged / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      // An absent file needs no reading, so it does not lead to nullopt when `read` is false.
      Add(context.get(), "absent");
      continue;
    }
    FileStamp file{static_cast<uint64_t>(st.st_size), int64_t(st.st_mtim.tv_sec),
                   int64_t(st.st_mtim.tv_nsec), static_cast<uint64_t>(st.st_ino), ""};
    auto kept = known.find(name);
    if (kept != known.end() && kept->second.SameFile(file)) {
      file.hash = kept->second.hash;
    } else if (!read) {
      return std::nullopt;
    } else {
      ++out.hashed;
      file.hash = HashFile(packaged / name);
    }
    if (file.hash.empty()) {
      // Not put into `now`, so no empty hash reaches the record and a later run tries the file
      // again.
      Add(context.get(), "unreadable");
      continue;
    }
    Add(context.get(), "present");
    Add(context.get(), file.hash);
    now.emplace(name, std::move(file));
  }
  out.stamp = Hex(context.get());
  // When nothing was hashed, the old record already covers the files that are present, and the
  // write is saved.
  if (!record.empty() && out.hashed > 0) WriteRecord(record, now);
  return out;
}

}  // namespace

PackagedStamp PackagedContentStamp(const fs::path& packaged, std::span<const char* const> files,
                                   const fs::path& record) {
  // With `read` true, Compute has no path to nullopt, so the dereference holds.
  return *Compute(packaged, files, record, /*read=*/true);
}

std::optional<std::string> PackagedStampFromRecord(const fs::path& packaged,
                                                   std::span<const char* const> files,
                                                   const fs::path& record) {
  std::optional<PackagedStamp> known = Compute(packaged, files, record, /*read=*/false);
  if (!known) return std::nullopt;
  return known->stamp;
}

std::string ReadStampFile(const fs::path& file) {
  // The extraction below stops at the newline that WriteStampFile adds, and a file that cannot be
  // opened leaves the stamp empty.
  std::ifstream in(file);
  std::string stamp;
  in >> stamp;
  return stamp;
}

Status WriteStampFile(const fs::path& file, const std::string& stamp) {
  std::string text = stamp + "\n";
  return WriteFileAtomically(
      file, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

std::string ReadInstalledStamp(const fs::path& data) {
  return ReadStampFile(data / kInstalledStampFile);
}

Status WriteInstalledStamp(const fs::path& data, const std::string& stamp) {
  return WriteStampFile(data / kInstalledStampFile, stamp);
}

}  // namespace tobble
