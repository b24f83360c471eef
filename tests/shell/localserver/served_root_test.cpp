#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "local_server_fixture.h"
#include "request_handler_fixture.h"
#include "shell/localserver/internal/file_memo.h"
#include "shell/localserver/internal/served_root.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<const std::string> Bytes(std::size_t n, char c) {
  return std::make_shared<const std::string>(n, c);
}

FileStamp Stamp(ino_t inode) {
  FileStamp stamp;
  stamp.device = 1;
  stamp.inode = inode;
  stamp.size = 10;
  stamp.modified = {100, 1};
  stamp.changed = {100, 2};
  return stamp;
}

TEST(FileMemoTest, KeepsWithinItsBoundsDroppingTheLeastRecentlyAnsweredFirst) {
  FileMemo memo(10, 25);
  EXPECT_FALSE(memo.Admits(0));
  EXPECT_TRUE(memo.Admits(10));
  EXPECT_FALSE(memo.Admits(11));
  memo.Put("big", Stamp(9), Bytes(11, 'x'));
  EXPECT_EQ(memo.Entries(), 0u);

  memo.Put("a", Stamp(1), Bytes(10, 'a'));
  memo.Put("b", Stamp(2), Bytes(10, 'b'));
  ASSERT_NE(memo.Find("a", Stamp(1)), nullptr);  // "b" is now the least recent
  memo.Put("c", Stamp(3), Bytes(10, 'c'));
  EXPECT_EQ(memo.Find("b", Stamp(2)), nullptr);
  EXPECT_EQ(*memo.Find("a", Stamp(1)), std::string(10, 'a'));
  EXPECT_EQ(*memo.Find("c", Stamp(3)), std::string(10, 'c'));
  EXPECT_EQ(memo.TotalBytes(), 20u);

  memo.Put("a", Stamp(4), Bytes(5, 'A'));  // a new copy replaces the old one
  EXPECT_EQ(*memo.Find("a", Stamp(4)), "AAAAA");
  EXPECT_EQ(memo.TotalBytes(), 15u);
}

// Many names in and out: exactly the newest that fit are found, whichever names share a place
// in the memo's own look-up structures.
TEST(FileMemoTest, OfManyNamesPutTheNewestThatFitAreFoundAndNoOther) {
  FileMemo memo(10, 10 * 1000);
  auto name = [](int i) { return "/d" + std::to_string(i % 31) + "/" + std::to_string(i) + ".js"; };
  for (int i = 0; i < 5000; ++i)
    memo.Put(name(i), Stamp(static_cast<ino_t>(i)), Bytes(10, static_cast<char>('a' + i % 26)));
  EXPECT_EQ(memo.Entries(), 1000u);
  int found = 0;
  for (int i = 0; i < 5000; ++i) {
    const bool kept = memo.Seek(name(i)) ? true : false;
    EXPECT_EQ(kept, i >= 4000) << name(i);
    found += kept;
  }
  EXPECT_EQ(found, 1000);
  for (int i = 4000; i < 4500; ++i) memo.Put(name(i), Stamp(1), Bytes(10, 'x'));  // replaced
  for (int i = 4000; i < 5000; ++i)
    EXPECT_NE(memo.Find(name(i), i < 4500 ? Stamp(1) : Stamp(static_cast<ino_t>(i))), nullptr);
  memo.Clear();
  for (int i = 4000; i < 5000; ++i) EXPECT_FALSE(memo.Seek(name(i))) << name(i);
}

TEST(FileMemoTest, AnyChangeOfTheFileDropsTheCopy) {
  const std::pair<const char*, std::function<void(FileStamp&)>> changes[] = {
      {"another device", [](FileStamp& s) { s.device = 2; }},
      {"another inode", [](FileStamp& s) { s.inode = 7; }},
      {"another size", [](FileStamp& s) { s.size = 11; }},
      {"modified", [](FileStamp& s) { s.modified.tv_nsec = 5; }},
      {"changed", [](FileStamp& s) { s.changed.tv_sec = 101; }},
  };
  for (const auto& [what, change] : changes) {
    FileMemo memo(10, 100);
    memo.Put("a", Stamp(1), Bytes(10, 'a'));
    FileStamp other = Stamp(1);
    change(other);
    EXPECT_EQ(memo.Find("a", other), nullptr) << what;
    EXPECT_EQ(memo.Entries(), 0u) << what;
    EXPECT_EQ(memo.TotalBytes(), 0u) << what;
  }
}

TEST(FileMemoTest, AFileIsTakenInOnItsSecondRequestAmongTheRecentNames) {
  FileMemo memo(10, 100, /*knock_names=*/3);
  EXPECT_FALSE(memo.Knock("a"));
  EXPECT_TRUE(memo.Knock("a"));
  EXPECT_FALSE(memo.Knock("a")) << "counted afresh once taken in";
  for (const char* name : {"b", "c", "d", "e"}) EXPECT_FALSE(memo.Knock(name)) << name;
  EXPECT_FALSE(memo.Knock("b")) << "asked about before the last three names";
  EXPECT_TRUE(memo.Knock("e"));
}

// The names asked about are kept in a table of their own, without a copy of any: every name of
// a run shorter than the window is taken in on its second request, and a name asked about
// again after the window is counted afresh.
TEST(FileMemoTest, TheRecentNamesAreRememberedAcrossTheirWholeWindow) {
  FileMemo memo(10, 100, /*knock_names=*/2048);
  auto name = [](int i) { return "/d" + std::to_string(i % 97) + "/" + std::to_string(i) + ".js"; };
  for (int i = 0; i < 1500; ++i) ASSERT_FALSE(memo.Knock(name(i))) << name(i);
  for (int i = 0; i < 1500; ++i) EXPECT_TRUE(memo.Knock(name(i))) << name(i);
  for (int i = 0; i < 3000; ++i) ASSERT_FALSE(memo.Knock(name(i))) << name(i);
  for (int i = 0; i < 500; ++i) EXPECT_FALSE(memo.Knock(name(i))) << name(i) << " is too old";
  for (int i = 2500; i < 3000; ++i) EXPECT_TRUE(memo.Knock(name(i))) << name(i);
}

// A content root far larger than the copy in memory is answered from disk and leaves the copy
// alone (each file read in would push another out); a file asked for twice running is kept.
TEST(ServedRootMemoTest, AFileIsKeptOnItsSecondRequestAndALargerRootDoesNotChurnTheCopy) {
  TempDir dir;
  constexpr int kFiles = 9000;  // 3 KiB each, past the copy's 24 MiB and its 8192 names
  const std::string body(3 * 1024, 'x');
  for (int i = 0; i < kFiles; ++i) WriteFile(dir / ("f" + std::to_string(i) + ".js"), body);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));  // settled files only are kept
  ServedRoot root(dir.path());
  auto ask = [&](const std::string& name) {
    listener::Request request;
    request.method = "GET";
    request.target = name;
    ListenerContext context(request, listener::Reply());
    return root.Answer(name, false, context, AnswerHeaders{});
  };
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < kFiles; ++i)
      ASSERT_EQ(ask("/f" + std::to_string(i) + ".js"), ServedRoot::Lookup::Answered);
  EXPECT_EQ(root.memo().Entries(), 0u);
  ask("/f1.js");
  ask("/f1.js");
  EXPECT_EQ(root.memo().Entries(), 1u);
}

// What the local server answers once a small file it keeps in memory (asked for twice), or has
// answered once, changes on disk.
TEST_F(RequestHandlerTest, SmallFilesFollowTheDiskAfterTheyAreKeptInMemory) {
  const fs::path outside = dirs.root() / "outside";
  WriteFile(outside / "c.js", "outside c");
  WriteFile(outside / "e.js", "outside e");
  const fs::path cache = dirs.cache();
  for (const std::string kept : {"twice", "once"}) {
    const std::string in = kept + "/";
    struct Case {
      const char* name;
      std::function<void()> change;
      std::string file;
      int status;
      const char* body;
    };
    const Case cases[] = {
        {"replaced by a rename",
         [&] {
           WriteFile(cache / (in + "a.tmp"), "new a");
           fs::rename(cache / (in + "a.tmp"), cache / (in + "a.js"));
         },
         "a.js", 200, "new a"},
        {"rewritten in place to the same size", [&] { WriteFile(cache / (in + "b.js"), "new b"); },
         "b.js", 200, "new b"},
        {"replaced by a link out of the root",
         [&] {
           fs::remove(cache / (in + "c.js"));
           fs::create_symlink(outside / "c.js", cache / (in + "c.js"));
         },
         "c.js", 404, nullptr},
        {"its folder replaced by a link out of the root",
         [&] {
           fs::remove_all(cache / (in + "d"));
           fs::create_symlink(outside, cache / (in + "d"));
         },
         "d/e.js", 404, nullptr},
        {"removed, with a packaged copy", [&] { fs::remove(cache / (in + "f.js")); }, "f.js", 200,
         "packaged f"},
    };
    for (const Case& c : cases) Cache(in + c.file, std::string("old ") + c.file[0]);
    Package(in + "f.js", "packaged f");
    // A file read just after it was written, then written again in place at once: its times may
    // not have moved, so what was read must not be kept.
    Cache(in + "g.js", "old g");
    ASSERT_EQ(Get("/" + in + "g.js").body, "old g");
    Cache(in + "g.js", "new g");
    EXPECT_EQ(Get("/" + in + "g.js").body, "new g");
    // Files just written are read from disk each time; once left alone they are kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    for (const Case& c : cases) {
      for (int round = 0; round < (kept == "twice" ? 2 : 1); ++round)
        ASSERT_EQ(Get("/" + in + c.file).body, std::string("old ") + c.file[0]) << c.name;
    }
    for (const Case& c : cases) c.change();
    for (const Case& c : cases) {
      Reply reply = Get("/" + in + c.file);
      EXPECT_EQ(reply.status, c.status) << c.name << ", asked for " << kept;
      if (c.body) {
        EXPECT_EQ(reply.body, c.body) << c.name << ", asked for " << kept;
      }
      EXPECT_EQ(reply.body.find("outside"), std::string::npos) << c.name << ", " << kept;
      EXPECT_EQ(reply.body.find("old"), std::string::npos) << c.name << ", " << kept;
    }
  }
  EXPECT_EQ(ReadFile(outside / "c.js"), "outside c");
}

// The content root is kept open; a root replaced on disk is opened again, at once for a file
// only the new one holds (before anything is fetched) and soon for the rest.
TEST_F(RequestHandlerTest, AReplacedContentRootIsOpenedAgain) {
  Cache("x.js", "old root");
  ASSERT_EQ(Get("/x.js").body, "old root");
  fs::rename(dirs.cache(), dirs.root() / "old-cache");
  Cache("x.js", "new root");
  Cache("y.js", "only in the new root");
  EXPECT_EQ(Get("/y.js").body, "only in the new root");
  EXPECT_EQ(content.TotalHits(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Get("/x.js").body, "new root");
}

int OpenDescriptors() {
  return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// The folders are opened when serving starts, so answering from them adds no descriptor however
// many requests come (a fetch is left out: the client keeps its connection to the server).
TEST_F(RequestHandlerTest, ServingHoldsTheSameDescriptorsFromItsFirstRequestOn) {
  Cache("cached.js", "cached");
  Package("packaged.js", "packaged");
  const int before = OpenDescriptors();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(Get("/cached.js").body, "cached");
    ASSERT_EQ(Get("/packaged.js").body, "packaged");
  }
  // The last connection's socket closes once its client has gone, a moment after the answer.
  EXPECT_TRUE(TickUntil(
      engine, [&] { return OpenDescriptors() <= before; }, 5))
      << OpenDescriptors() << " descriptors open, " << before << " before";
}

}  // namespace
}  // namespace tobble::testing
