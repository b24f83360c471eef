// The whole shell against a preferences file it may read but not write: the refusal is logged
// once and the game goes on to its start, ending with status 0.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/preferences.h"
#include "support/child_process.h"
#include "support/devserver_fixture.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

// File modes bind root only as someone else: the run's folder goes to `nobody`, and the shell
// runs as that user through setpriv. The build tree may be where `nobody` cannot look (a clone
// in /root), so that run uses a copy of the shell laid out as an install in the run's folder.
constexpr const char* kNobody = "65534";

fs::path InstalledCopy(const fs::path& prefix) {
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "share" / "tobble");
  fs::create_directories(prefix / "libexec" / "tobble");
  fs::copy_file(BinaryDir() / "app" / "tobble", prefix / "bin" / "tobble");
  fs::copy_file(BinaryDir() / "app" / "tobble-shell",
                prefix / "libexec" / "tobble" / "tobble-shell");
  for (const char* folder : {"config", "packaged"})
    fs::copy(BinaryDir() / folder, prefix / "share" / "tobble" / folder,
             fs::copy_options::recursive);
  return prefix / "bin" / "tobble";
}

TEST(AppPreferences, AReadOnlyPreferencesFileIsLoggedOnceAndTheGameStartsAllTheSame) {
  TempDir dir;
  DevServerProcess server;
  const fs::path file = dir / "data" / "preferences.db";
  {
    Preferences prefs(file);
    prefs.SetInt("PlayCount", 1);
    ASSERT_TRUE(prefs.Save());
  }
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  fs::path program = BinaryDir() / "app" / "tobble";
  std::vector<std::string> args = {"--headless",
                                   "--cache",
                                   (dir / "cache").string(),
                                   "--data",
                                   (dir / "data").string(),
                                   "--log",
                                   (dir / "tobble.log").string(),
                                   "--port",
                                   "0",
                                   "--server",
                                   server.url(),
                                   "--until-visible",
                                   "5",
                                   "--report",
                                   (dir / "report.txt").string()};
  if (geteuid() == 0) {
    program = InstalledCopy(dir / "install");
    for (auto& e : fs::recursive_directory_iterator(dir.path()))
      ASSERT_EQ(chown(e.path().c_str(), 65534, 65534), 0) << e.path();
    ASSERT_EQ(chown(dir.path().c_str(), 65534, 65534), 0);
    args.insert(args.begin(), {std::string("--reuid=") + kNobody, std::string("--regid=") + kNobody,
                               "--clear-groups", program.string()});
    program = "/usr/bin/setpriv";
  }
  ChildProcess child(program, args, dir.path(),
                     {{"HOME", dir.path().string()}, {"XDG_RUNTIME_DIR", std::nullopt}});
  auto status = child.Wait(60);
  ASSERT_TRUE(status.exited) << "ended by signal " << status.signal << "\n" << child.Stderr();
  EXPECT_EQ(status.code, 0) << child.Stderr();
  const std::string log = ReadFile(dir / "tobble.log");
  EXPECT_NE(log.find("***** Login new *****"), std::string::npos) << log;
  size_t refusals = 0;
  for (size_t at = log.find("Preferences cannot be saved"); at != std::string::npos;
       at = log.find("Preferences cannot be saved", at + 1))
    ++refusals;
  EXPECT_EQ(refusals, 1u) << log;
  EXPECT_NE(log.find("attempt to write a readonly database"), std::string::npos) << log;
  EXPECT_NE(ReadFile(dir / "report.txt").find("StartGame"), std::string::npos)
      << ReadFile(dir / "report.txt");
  EXPECT_NE(log.find("Tobble stopped"), std::string::npos) << log;
  chmod(file.c_str(), 0644);
  EXPECT_FALSE(Preferences(file).HasKey("TobbleID")) << "nothing reached the file";
}

}  // namespace
}  // namespace tobble::testing
