// The unpacker's own reading of archive entries (pread and zlib, beside libzip's directory):
// the places it finds, the damage it catches, and the entries it leaves to libzip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <zip.h>
#include <zlib.h>

#include <cstring>

#include "base/files/unique_fd.h"
#include "content_fixture.h"
#include "platform/bundles/zip_handle.h"
#include "shell/content/archive_extractor.h"
#include "shell/content/zip_places.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

struct Entry {
  std::string name;
  std::string bytes;
  zip_int32_t method = ZIP_CM_DEFLATE;
};

// An archive written by libzip with each entry's compression as given, and a comment at its
// end (the end record is then not in the last 22 bytes).
void WriteArchive(const fs::path& file, const std::vector<Entry>& entries,
                  const std::string& comment = "") {
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(zip, nullptr);
  for (const Entry& e : entries) {
    zip_source_t* source = zip_source_buffer(zip, e.bytes.data(), e.bytes.size(), 0);
    const zip_int64_t at = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(at, 0) << zip_strerror(zip);
    ASSERT_EQ(zip_set_file_compression(zip, zip_uint64_t(at), e.method, 0), 0);
  }
  if (!comment.empty())
    zip_set_archive_comment(zip, comment.data(), static_cast<zip_uint16_t>(comment.size()));
  ASSERT_EQ(zip_close(zip), 0);
}

void Put16(std::string& s, uint16_t v) {
  s += char(v & 0xff);
  s += char(v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, uint16_t(v & 0xffff));
  Put16(s, uint16_t(v >> 16));
}
void Put64(std::string& s, uint64_t v) {
  Put32(s, uint32_t(v));
  Put32(s, uint32_t(v >> 32));
}

// One stored entry whose sizes and offset are in zip64 fields, as an archive above 4 GiB has
// them.
std::string Zip64Archive(const std::string& name, const std::string& bytes) {
  std::string zip, cd;
  const uint32_t crc =
      static_cast<uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
  Put32(zip, 0x04034b50);
  Put16(zip, 45);
  Put16(zip, 0x0800);
  Put16(zip, 0);  // stored
  Put32(zip, 0);  // time, date
  Put32(zip, crc);
  Put32(zip, 0xffffffff);
  Put32(zip, 0xffffffff);
  Put16(zip, uint16_t(name.size()));
  Put16(zip, 20);
  zip += name;
  Put16(zip, 0x0001);
  Put16(zip, 16);
  Put64(zip, bytes.size());
  Put64(zip, bytes.size());
  zip += bytes;
  const uint64_t cd_at = zip.size();
  Put32(cd, 0x02014b50);
  Put16(cd, 45);
  Put16(cd, 45);
  Put16(cd, 0x0800);
  Put16(cd, 0);
  Put32(cd, 0);
  Put32(cd, crc);
  Put32(cd, 0xffffffff);
  Put32(cd, 0xffffffff);
  Put16(cd, uint16_t(name.size()));
  Put16(cd, 28);
  Put16(cd, 0);  // comment
  Put16(cd, 0);  // disk
  Put16(cd, 0);  // internal attributes
  Put32(cd, 0);  // external attributes
  Put32(cd, 0xffffffff);
  cd += name;
  Put16(cd, 0x0001);
  Put16(cd, 24);
  Put64(cd, bytes.size());
  Put64(cd, bytes.size());
  Put64(cd, 0);  // the local header's offset
  zip += cd;
  const uint64_t end64_at = zip.size();
  Put32(zip, 0x06064b50);
  Put64(zip, 44);
  Put16(zip, 45);
  Put16(zip, 45);
  Put32(zip, 0);
  Put32(zip, 0);
  Put64(zip, 1);
  Put64(zip, 1);
  Put64(zip, cd.size());
  Put64(zip, cd_at);
  Put32(zip, 0x07064b50);
  Put32(zip, 0);
  Put64(zip, end64_at);
  Put32(zip, 1);
  Put32(zip, 0x06054b50);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, 0xffff);
  Put16(zip, 0xffff);
  Put32(zip, 0xffffffff);
  Put32(zip, 0xffffffff);
  Put16(zip, 0);
  return zip;
}

class DirectReadTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path target = dir / "out";
};

// The places found lead to each entry's local header, and agree with libzip's reading of the
// directory, with an archive comment and with zip64 figures; what is no archive is refused.
TEST_F(DirectReadTest, FindsEveryEntryThatLibzipReads) {
  std::vector<Entry> entries;
  for (int i = 0; i < 30; ++i)
    entries.push_back({"d" + std::to_string(i % 4) + "/f" + std::to_string(i),
                       std::string(size_t(100 + i * 500), char('a' + i % 26)),
                       i % 2 ? ZIP_CM_STORE : ZIP_CM_DEFLATE});
  WriteArchive(dir / "plain.zip", entries);
  WriteArchive(dir / "comment.zip", entries, std::string(300, 'c') + "PK\x05\x06 not the end");
  WriteFile(dir / "zip64.zip", Zip64Archive("big.bin", "stored past 4 GiB"));
  for (const char* name : {"plain.zip", "comment.zip", "zip64.zip"}) {
    SCOPED_TRACE(name);
    UniqueFd fd(::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC));
    Result<ZipPlaces> places = ReadZipPlaces(fd.get());
    ASSERT_TRUE(places) << places.error();
    Result<ZipPtr> zip = OpenZipFile(dir / name);
    ASSERT_TRUE(zip) << zip.error();
    ASSERT_EQ(places->entries.size(), size_t(zip_get_num_entries(zip->get(), 0)));
    const std::string bytes = ReadFile(dir / name);
    for (size_t i = 0; i < places->entries.size(); ++i) {
      zip_stat_t st;
      ASSERT_EQ(zip_stat_index(zip->get(), i, 0, &st), 0);
      const ZipPlace& place = places->entries[i];
      EXPECT_EQ(place.packed, st.comp_size) << i;
      EXPECT_EQ(place.crc, st.crc) << i;
      ASSERT_LT(place.header + 4, bytes.size());
      EXPECT_EQ(bytes.substr(place.header, 4), std::string("PK\3\4")) << i;
      EXPECT_LE(place.header + place.packed, places->dataEnd);
    }
  }
  ExtractResult r = ExtractArchive(dir / "zip64.zip", target);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(ReadFile(target / "big.bin"), "stored past 4 GiB");

  WriteFile(dir / "short.zip", "PK");
  WriteFile(dir / "garbage.zip", std::string(70000, 'x'));
  for (const char* name : {"short.zip", "garbage.zip"}) {
    UniqueFd fd(::open((dir / name).c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(ReadZipPlaces(fd.get())) << name;
  }
}

// A damaged directory is refused or read with every entry's data inside the archive, never
// past it, whichever byte of it is changed.
TEST_F(DirectReadTest, ADamagedDirectoryStaysInBounds) {
  std::vector<Entry> entries;
  for (int i = 0; i < 12; ++i)
    entries.push_back({"f" + std::to_string(i), std::string(size_t(300 + i), 'z')});
  WriteArchive(dir / "x.zip", entries, "a comment");
  const std::string good = ReadFile(dir / "x.zip");
  const size_t cd = good.find("PK\1\2");
  ASSERT_NE(cd, std::string::npos);
  size_t refused = 0;
  for (size_t at = cd; at < good.size(); ++at)
    for (char value : {'\0', '\xff'}) {
      std::string zip = good;
      zip[at] = value;
      UniqueFd fd(::memfd_create("zip", MFD_CLOEXEC));
      ASSERT_EQ(::write(fd.get(), zip.data(), zip.size()), ssize_t(zip.size()));
      Result<ZipPlaces> places = ReadZipPlaces(fd.get());
      if (!places) {
        ++refused;
        continue;
      }
      ASSERT_LE(places->dataEnd, zip.size()) << at;
      for (const ZipPlace& place : places->entries)
        ASSERT_LE(place.header + place.packed, places->dataEnd) << at;
    }
  EXPECT_GT(refused, 0u);
}

// Damage the pread-and-inflate path must catch as libzip did: each stops the unpacking with the
// entry's name, and the entry's file is not left behind whole or half.
TEST_F(DirectReadTest, DamagedEntriesAreRefused) {
  const std::string text = [] {
    std::string t;
    for (int i = 0; i < 4000; ++i) t += "line " + std::to_string(i) + " of the script\n";
    return t;
  }();
  WriteArchive(dir / "good.zip",
               {{"a.txt", "fine"}, {"s.js", text}, {"p.png", text, ZIP_CM_STORE}});
  const std::string good = ReadFile(dir / "good.zip");
  auto u16 = [&](size_t at) {
    return size_t(uint8_t(good[at])) | size_t(uint8_t(good[at + 1])) << 8;
  };
  // The local header of `name` (local headers come first), where its data starts, and its
  // record in the central directory.
  auto local = [&](const std::string& name) { return good.find(name) - 30; };
  auto data = [&](const std::string& name) {
    return local(name) + 30 + u16(local(name) + 26) + u16(local(name) + 28);
  };
  auto record = [&](const std::string& name) { return good.find(name, good.find("PK\1\2")) - 46; };
  struct Case {
    const char* what;
    const char* entry;
    const char* reason;  // nullptr: either a damaged stream or a checksum that does not match
    std::function<void(std::string&)> damage;
  };
  for (const Case& c : std::vector<Case>{
           {"a flipped byte in deflated data", "s.js", nullptr,
            [&](std::string& z) { z[data("s.js") + 200] ^= 0x55; }},
           {"a flipped byte in stored data", "p.png", "its checksum does not match",
            [&](std::string& z) { z[data("p.png") + 3000] ^= 0x55; }},
           {"a declared size below what it inflates to", "s.js", "more data than its declared size",
            [&](std::string& z) {
              z[record("s.js") + 24 + 1] = char(z[record("s.js") + 24 + 1] - 1);
            }},
           {"a declared size above what it inflates to", "s.js", "less data than its declared size",
            [&](std::string& z) {
              z[record("s.js") + 24 + 2] = char(z[record("s.js") + 24 + 2] + 1);
            }},
           {"a packed size that cuts the stream short", "s.js", "its data is truncated",
            [&](std::string& z) {
              z.replace(record("s.js") + 20, 4, std::string("\x64\0\0\0", 4));
            }},
           {"no local header where the directory points", "s.js", "no local header",
            [&](std::string& z) { z[local("s.js")] = 'X'; }},
       }) {
    SCOPED_TRACE(c.what);
    std::string zip = good;
    c.damage(zip);
    WriteFile(dir / "bad.zip", zip);
    fs::remove_all(target);
    ExtractResult r = ExtractArchive(dir / "bad.zip", target, {}, {.workers = 2});
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find(std::string("cannot read ") + c.entry), std::string::npos) << r.error;
    if (c.reason) {
      EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    }
    EXPECT_FALSE(fs::exists(target / c.entry));
  }
}

// Entries larger than one read of the archive or one inflated piece, stored and deflated,
// come out whole.
TEST_F(DirectReadTest, LargeEntriesSpanManyReads) {
  std::string noise(1 << 20, '\0'), text;
  uint32_t x = 1;
  for (char& c : noise) c = char((x = x * 1103515245 + 12345) >> 24);
  while (text.size() < (2 << 20)) text += "score " + std::to_string(text.size() % 9973) + ";\n";
  std::string mixed;  // deflates to more than one read
  for (size_t i = 0; i < noise.size(); i += 2) mixed += {noise[i], 'a'};
  WriteArchive(dir / "large.zip", {{"stored.ogg", noise, ZIP_CM_STORE},
                                   {"text.js", text},
                                   {"mixed.bin", mixed},
                                   {"small.txt", "after them"}});
  ExtractResult r = ExtractArchive(dir / "large.zip", target, {}, {.workers = 2});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_TRUE(ReadFile(target / "stored.ogg") == noise);
  EXPECT_TRUE(ReadFile(target / "text.js") == text);
  EXPECT_TRUE(ReadFile(target / "mixed.bin") == mixed);
  EXPECT_EQ(ReadFile(target / "small.txt"), "after them");
}

// Entries the unpacker does not read itself (another compression method) go through libzip, in
// the same unpacking as the rest.
TEST_F(DirectReadTest, EntriesOfOtherMethodsGoThroughLibzip) {
  if (!zip_compression_method_supported(ZIP_CM_BZIP2, 1)) GTEST_SKIP() << "libzip without bzip2";
  std::vector<Entry> entries;
  for (int i = 0; i < 20; ++i)
    entries.push_back({"f" + std::to_string(i) + ".txt",
                       std::string(size_t(5000 + i), char('A' + i)),
                       i % 3 == 0   ? ZIP_CM_BZIP2
                       : i % 3 == 1 ? ZIP_CM_DEFLATE
                                    : ZIP_CM_STORE});
  WriteArchive(dir / "mixed.zip", entries);
  ExtractResult r = ExtractArchive(dir / "mixed.zip", target, {}, {.workers = 3});
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.files, entries.size());
  for (const Entry& e : entries) EXPECT_EQ(ReadFile(target / e.name), e.bytes) << e.name;
}

}  // namespace
}  // namespace tobble::testing
