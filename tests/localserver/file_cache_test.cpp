#include "localserver/file_cache.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace tobble::testing {
namespace {

std::string Text(const FileBody& body) {
  if (!body.bytes()) return "";
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(body.bytes(), &size));
  return std::string(data, size);
}

TEST(FileCacheTest, SettledFileIsKeptAndServedWithoutReadingAgain) {
  TempDir dir;
  WriteFile(dir / "a.js", "alpha");
  FileCache cache(1 << 20, /*settle_seconds=*/0);
  FileBody first = cache.Open(dir / "a.js");
  FileBody second = cache.Open(dir / "a.js");
  EXPECT_EQ(Text(second), "alpha");
  EXPECT_EQ(first.bytes(), second.bytes());  // the same bytes, not a new read
  EXPECT_EQ(cache.entries(), 1u);
}

// Whatever happens to a file, the next open sees it: rewritten in place with the same size
// right away, replaced by a rename, emptied, removed, turned into a directory.
TEST(FileCacheTest, ChangedFilesAreReadAfresh) {
  TempDir dir;
  auto path = dir / "res.json";
  FileCache cache;
  WriteFile(path, "version 1");
  EXPECT_EQ(Text(cache.Open(path)), "version 1");
  WriteFile(path, "version 2");  // same size, same tick
  EXPECT_EQ(Text(cache.Open(path)), "version 2");
  WriteFile(dir / "next", "replaced!");
  std::filesystem::rename(dir / "next", path);
  EXPECT_EQ(Text(cache.Open(path)), "replaced!");
  WriteFile(path, "");
  FileBody emptied = cache.Open(path);
  EXPECT_EQ(emptied.status(), FileBody::Status::Found);
  EXPECT_TRUE(emptied.empty());
  std::filesystem::remove(path);
  EXPECT_EQ(cache.Open(path).status(), FileBody::Status::Missing);
  std::filesystem::create_directory(path);
  EXPECT_EQ(cache.Open(path).status(), FileBody::Status::Missing);
}

TEST(FileCacheTest, StaysWithinItsLimits) {
  TempDir dir;
  const std::size_t map = FileBody::kMapThreshold;
  FileCache cache(10, /*settle_seconds=*/0, /*map_limit=*/2 * map);
  WriteFile(dir / "a", "123456");
  WriteFile(dir / "b", "abcdef");
  EXPECT_EQ(Text(cache.Open(dir / "a")), "123456");
  EXPECT_EQ(Text(cache.Open(dir / "b")), "abcdef");
  EXPECT_LE(cache.bytes(), 10u);
  for (const char* name : {"big1", "big2", "big3"}) {
    std::string big(map, name[3]);
    WriteFile(dir / name, big);
    FileBody body = cache.Open(dir / name);
    EXPECT_EQ(Text(body), big);
    EXPECT_EQ(body.bytes(), cache.Open(dir / name).bytes());  // kept mapped
    EXPECT_LE(cache.mappedBytes(), 2 * map);
  }
  WriteFile(dir / "huge", std::string(3 * map, 'h'));
  EXPECT_EQ(Text(cache.Open(dir / "huge")).size(), 3 * map);  // served, not kept
  EXPECT_LE(cache.mappedBytes(), 2 * map);
}

}  // namespace
}  // namespace tobble::testing
