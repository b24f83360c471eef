// --screenshot writes what the window shows in its device pixels: twice the window's size in
// each direction at GDK_SCALE=2.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/child_process.h"
#include "support/devserver_fixture.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

namespace fs = std::filesystem;

// A PNG's size from its header (IHDR: width and height, big-endian, at bytes 16 and 20).
bool PngSize(const fs::path& file, uint32_t* width, uint32_t* height) {
  // 24 bytes reach just to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk
  // type, then two 4-byte numbers. A missing or shorter file fails the read, and the outputs keep
  // what the caller put in them.
  std::ifstream in(file, std::ios::binary);
  unsigned char head[24] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return false;
  if (head[1] != 'P' || head[2] != 'N' || head[3] != 'G') return false;
  // Each byte is widened before its shift, since an unsigned char would be promoted to a signed
  // int and a high byte shifted by 24 could overflow it. Bytes 00 00 07 80 give 7 * 256 + 128 =
  // 1920.
  auto be = [&](int at) {
    return uint32_t(head[at]) << 24 | uint32_t(head[at + 1]) << 16 | uint32_t(head[at + 2]) << 8 |
           uint32_t(head[at + 3]);
  };
  *width = be(16);
  *height = be(20);
  return true;
}

struct ScaleCase {
  std::string name;
  // Reaches the shell as GDK_SCALE; the expected width and height are 960 and 640 times this.
  int scale;
  uint32_t width, height;  // of the 960 x 640 window, in device pixels
};

class AppScreenshot : public ::testing::TestWithParam<ScaleCase> {};

TEST_P(AppScreenshot, HoldsTheWindowsDevicePixels) {
  const char* display = std::getenv("DISPLAY");
  if (!(display && *display)) GTEST_SKIP() << "needs a display (the suite runs under Xvfb)";
  TempDir dir;
  DevServerProcess::Options options;
  options.content = BinaryDir() / "devserver-content";
  DevServerProcess server(options);
  const fs::path shot = dir / "shot.png";
  // An X server of its own, large enough for the window at scale 2.
  ChildProcess child("/bin/bash",
                     {"-c",
                      R"sh(
        d=$1
        shift
        Xvfb -displayfd 3 -screen 0 2560x1600x24 -nolisten tcp 3>"$d/display" 2>"$d/xvfb.log" &
        xvfb=$!
        trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null' EXIT
        for _ in $(seq 200); do grep -q . "$d/display" 2>/dev/null && break; sleep 0.05; done
        DISPLAY=":$(head -1 "$d/display")" "$@"
      )sh",
                      "shot",
                      dir.path().string(),
                      (BinaryDir() / "app" / "tobble").string(),
                      "--non-unique",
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
                      "60",
                      "--screenshot",
                      shot.string()},
                     dir.path(),
                     {{"GDK_SCALE", std::to_string(GetParam().scale)},
                      {"GDK_BACKEND", "x11"},
                      {"WAYLAND_DISPLAY", std::nullopt}});
  // The script's last command is the shell, and its EXIT trap doesn't call exit, so bash ends with
  // the shell's own exit code. The 90 s leave room beyond the 60 s of --until-visible for the X
  // server and the start.
  auto status = child.Wait(90);
  ASSERT_TRUE(status.exited && status.code == 0) << child.Stderr();
  uint32_t w = 0, h = 0;
  // Also fails when no file was written, as the stream then can't be read; the shell's log is
  // shown in either case.
  ASSERT_TRUE(PngSize(shot, &w, &h)) << ReadFile(dir / "tobble.log");
  EXPECT_EQ(w, GetParam().width);
  EXPECT_EQ(h, GetParam().height);
}

// The larger case needs 1920 x 1280, which fits the 2560 x 1600 screen of the test's X server. The
// names become test name suffixes, so they must be unique and without spaces.
INSTANTIATE_TEST_SUITE_P(App, AppScreenshot,
                         ::testing::Values(ScaleCase{"Scale1", 1, 960, 640},
                                           ScaleCase{"Scale2", 2, 1920, 1280}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tobble::testing
