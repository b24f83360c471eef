#include "base/files/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/files/beneath_walk.h"
#include "base/files/beneath_writer.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

using Opener = std::function<UniqueFd(const fs::path&, std::string_view, int, mode_t)>;

// A root with files of its own and links planted in it, and a folder outside it that nothing
// may read or write through the root.
class BeneathTest : public ::testing::Test {
 protected:
  BeneathTest() {
    WriteFile(root / "inside.txt", "inside");
    WriteFile(root / "etc/passwd", "the root's own etc/passwd");
    WriteFile(root / "sub/file.txt", "sub file");
    WriteFile(outside / "secret.txt", "secret");
    WriteFile(outside / "dir/secret.txt", "secret in a folder");
    fs::create_symlink(outside / "secret.txt", root / "link_file");
    fs::create_symlink(outside / "dir", root / "link_dir");
    fs::create_symlink("../outside/secret.txt", root / "relative_link");
    fs::create_symlink("inside.txt", root / "inner_link");
    fs::create_symlink("..", root / "sub/up");
  }

  // The file's text, or "errno N" when the open failed.
  static std::string Read(const Opener& open, const fs::path& root, std::string_view relative) {
    UniqueFd fd = open(root, relative, O_RDONLY, 0);
    if (!fd.valid()) return "errno " + std::to_string(errno);
    std::string text(4096, '\0');
    ssize_t n = ::read(fd.get(), text.data(), text.size());
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
  }

  std::vector<std::string> OutsideNames() const {
    std::vector<std::string> names;
    for (auto& e : fs::recursive_directory_iterator(outside.path()))
      names.push_back(fs::relative(e.path(), outside.path()));
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir;
  TempDir outside;
  fs::path root = dir / "root";
};

std::string Errno(int err) {
  return "errno " + std::to_string(err);
}

struct ReadCase {
  std::string relative;
  std::string expected;  // the text read, or Errno(...)
};

// Every way of opening: openat2 where the kernel has it, the walk of the fallback, and below a
// root that the caller keeps open.
std::vector<std::pair<std::string, Opener>> Openers() {
  return {
      {"OpenBeneath", [](auto& r, auto rel, int f, mode_t m) { return OpenBeneath(r, rel, f, m); }},
      {"ByComponents", [](auto& r, auto rel, int f,
                          mode_t m) { return beneath::OpenBeneathByComponents(r, rel, f, m); }},
      {"AtOpenRoot", [](auto& r, auto rel, int f, mode_t m) {
         UniqueFd root(::open(r.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
         return OpenBeneathAt(root.get(), rel, f, m);
       }}};
}

TEST_F(BeneathTest, ReadsStayInsideTheRootAndFollowNoLink) {
  const std::string outside_secret = (outside / "secret.txt").string();
  const std::vector<ReadCase> cases = {
      {"inside.txt", "inside"},
      {"/inside.txt", "inside"},
      {"//inside.txt", "inside"},
      {"///sub//./file.txt", "sub file"},
      {"//etc/passwd", "the root's own etc/passwd"},
      {"/" + outside_secret, Errno(ENOENT)},  // names the root's own path of that name
      {"link_file", Errno(ELOOP)},
      {"link_dir/secret.txt", Errno(ELOOP)},
      {"relative_link", Errno(ELOOP)},
      {"inner_link", Errno(ELOOP)},  // even a link that stays inside
      {"sub/up/inside.txt", Errno(ELOOP)},
      {"../outside/secret.txt", Errno(EXDEV)},
      {"sub/../../outside/secret.txt", Errno(EXDEV)},
      {"sub/../inside.txt", Errno(EXDEV)},
      {"..", Errno(EXDEV)},
      {std::string("inside.txt\0../x", 15), Errno(EINVAL)},
      {"sub/file.txt/", Errno(ENOTDIR)},
      {"missing.txt", Errno(ENOENT)},
  };
  for (const auto& [name, open] : Openers())
    for (const auto& c : cases)
      EXPECT_EQ(Read(open, root, c.relative), c.expected) << name << ": '" << c.relative << "'";
}

TEST_F(BeneathTest, OpensFoldersAndCreatesFilesUnderTheSameRules) {
  for (const auto& [name, open] : Openers()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(open(root, "//", O_RDONLY | O_DIRECTORY, 0).valid());
    EXPECT_TRUE(open(root, "sub/", O_RDONLY, 0).valid());
    EXPECT_FALSE(open(root, "link_dir/", O_RDONLY, 0).valid());
    EXPECT_EQ(errno, ELOOP);

    const std::string created = "sub/" + name + ".txt";
    UniqueFd fd = open(root, created, O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(fd.valid()) << std::strerror(errno);
    struct stat st;
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // O_CREAT at a planted link neither writes through it nor creates its target.
    EXPECT_FALSE(open(root, "link_file", O_WRONLY | O_CREAT | O_TRUNC, 0644).valid());
    EXPECT_FALSE(open(root, "link_dir/new.txt", O_WRONLY | O_CREAT, 0644).valid());
  }
  EXPECT_EQ(ReadFile(outside / "secret.txt"), "secret");
  EXPECT_EQ(OutsideNames(), (std::vector<std::string>{"dir", "dir/secret.txt", "secret.txt"}));
}

TEST_F(BeneathTest, UniqueFdOwnsItsDescriptor) {
  UniqueFd a = OpenBeneath(root, "inside.txt", O_RDONLY);
  ASSERT_TRUE(a.valid());
  const int raw = a.get();
  UniqueFd b = std::move(a);
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), raw);
  b = UniqueFd();
  EXPECT_EQ(::fcntl(raw, F_GETFD), -1) << "the descriptor is closed with its owner";
  UniqueFd c = OpenBeneath(root, "inside.txt", O_RDONLY);
  const int kept = c.release();
  EXPECT_FALSE(c.valid());
  EXPECT_NE(::fcntl(kept, F_GETFD), -1);
  ::close(kept);
}

std::string Write(const fs::path& root, std::string_view relative, std::string_view bytes) {
  return WriteFileBeneath(root, relative, bytes).error();
}

TEST_F(BeneathTest, WritesAtomicallyBeneathTheRootCreatingFolders) {
  ASSERT_EQ(Write(root, "//new/deep/file.js", "first"), "");
  ASSERT_EQ(Write(root, "new/deep/file.js", "second"), "");
  EXPECT_EQ(ReadFile(root / "new/deep/file.js"), "second");
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(root / "new/deep")) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"file.js"}) << "no temporary left behind";
  struct stat st;
  ASSERT_EQ(::stat((root / "new/deep/file.js").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // "//" and an absolute path name a file of the root, not the outside one.
  const std::string outside_secret = (outside / "secret.txt").string();
  ASSERT_EQ(Write(root, "/" + outside_secret, "stored inside"), "");
  EXPECT_EQ(ReadFile(root.string() + outside_secret), "stored inside");
  EXPECT_EQ(ReadFile(outside / "secret.txt"), "secret");
}

TEST_F(BeneathTest, WritesNeitherThroughALinkNorAboveTheRoot) {
  // A link at the target's name is replaced by the file; what it pointed to stays as it was.
  ASSERT_EQ(Write(root, "link_file", "replaced"), "");
  EXPECT_FALSE(fs::is_symlink(root / "link_file"));
  EXPECT_EQ(ReadFile(root / "link_file"), "replaced");

  for (const std::string& refused : std::vector<std::string>{
           "link_dir/planted.txt", "link_dir/deeper/planted.txt", "sub/up/planted.txt",
           "../planted.txt", "sub/../../planted.txt", "relative_link/planted.txt", "", "/", "sub/",
           "sub", std::string("a\0b", 3)}) {
    EXPECT_NE(Write(root, refused, "planted"), "") << "'" << refused << "'";
  }
  EXPECT_EQ(ReadFile(outside / "secret.txt"), "secret");
  EXPECT_EQ(OutsideNames(), (std::vector<std::string>{"dir", "dir/secret.txt", "secret.txt"}));
  EXPECT_FALSE(fs::exists(dir / "planted.txt"));
  EXPECT_EQ(ReadFile(root / "sub/file.txt"), "sub file");
}

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Written piece by piece, with either kind of temporary: nothing under the target's name (or
// any other) until Commit, which puts it there whole, over a file or a link already there;
// dropped first, it leaves the folder as it was.
TEST_F(BeneathTest, AWriterShowsItsFileOnlyWholeWithEitherTemporary) {
  using Temporary = BeneathWriter::Temporary;
  auto bytes = [](std::string_view text) {
    return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  for (Temporary temporary : {Temporary::Named, Temporary::Unnamed}) {
    SCOPED_TRACE(temporary == Temporary::Named ? "named" : "unnamed");
    fs::remove_all(root / "w");
    {
      BeneathWriter dropped;
      ASSERT_TRUE(dropped.Open(root, "w/dropped.js", temporary));
      ASSERT_TRUE(dropped.Write(bytes("part")));
    }
    EXPECT_EQ(NamesIn(root / "w"), std::vector<std::string>{}) << "nothing of a dropped writer";

    std::string before;  // what the name holds while the next file is written
    for (const char* text : {"first", "second, over the first"}) {
      BeneathWriter writer;
      ASSERT_TRUE(writer.Open(root, "w/file.js", temporary));
      ASSERT_TRUE(writer.Write(bytes(text)));
      const std::size_t target = before.empty() ? 0 : 1;
      const std::size_t hidden = temporary == Temporary::Named ? 1 : 0;
      EXPECT_EQ(NamesIn(root / "w").size(), target + hidden);
      if (!before.empty()) {
        EXPECT_EQ(ReadFile(root / "w/file.js"), before);
      }
      ASSERT_TRUE(writer.Commit(BeneathWriter::Flush::No, 0600));
      EXPECT_EQ(ReadFile(root / "w/file.js"), text);
      before = text;
    }
    struct stat st;
    ASSERT_EQ(::stat((root / "w/file.js").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link at the name is replaced; what it points to stays as it was.
    fs::create_symlink(outside / "secret.txt", root / "w/link.js");
    BeneathWriter over_link;
    ASSERT_TRUE(over_link.Open(root, "w/link.js", temporary));
    ASSERT_TRUE(over_link.Write(bytes("replaced")));
    ASSERT_TRUE(over_link.Commit(BeneathWriter::Flush::No));
    EXPECT_FALSE(fs::is_symlink(root / "w/link.js"));
    EXPECT_EQ(ReadFile(root / "w/link.js"), "replaced");
    EXPECT_EQ(ReadFile(outside / "secret.txt"), "secret");
    EXPECT_EQ(NamesIn(root / "w"), (std::vector<std::string>{"file.js", "link.js"}));
  }
}

// Every way out, failures included, closes what it opened.
TEST_F(BeneathTest, LeavesNoDescriptorOpen) {
  auto open_count = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
  };
  const auto before = open_count();
  for (int round = 0; round < 200; ++round) {
    for (const auto& [name, open] : Openers())
      for (const char* relative : {"inside.txt", "link_dir/secret.txt", "../x", "missing", "sub/"})
        open(root, relative, O_RDONLY, 0);
    Write(root, "sub/written.txt", "x");
    Write(root, "link_dir/x", "x");
    Write(root, "nowhere/../x", "x");
  }
  EXPECT_EQ(open_count(), before);
}

}  // namespace
}  // namespace tobble::testing
