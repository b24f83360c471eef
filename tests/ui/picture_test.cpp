/*
 * Checks how pictures are loaded from disk and how an image takes its size from them. The sprite
 * tests write small files into a temporary directory and load them directly or through a slot that
 * waits until first use. The image test builds a small scene and compares the rectangle's size
 * before and after the native size is asked for.
 */
#include <gtest/gtest.h>

#include "engine/app_settings.h"
#include "engine/ui/image.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/sprite.h"
#include "support/test_support.h"
#include "ui_fixture.h"

namespace tobble {
namespace {

using testing::LogCapture;
using testing::TempDir;
using testing::UiFixture;
using testing::WriteFile;
using testing::WritePng;

TEST(SpriteTest, NaturalSizeIsThePixelSize) {
  TempDir dir;
  WritePng(dir / "a.png", 37, 21, 1, 0, 0);
  auto sprite = Sprite::Load(dir / "a.png");
  ASSERT_NE(sprite, nullptr);
  EXPECT_EQ(sprite->width(), 37);
  EXPECT_EQ(sprite->height(), 21);
  EXPECT_EQ(sprite->name(), (dir / "a.png").string());
}

TEST(SpriteTest, UnreadablePicturesGiveNoneAndOneLineNamingTheFile) {
  TempDir dir;
  WriteFile(dir / "garbage.png", "this is not a picture at all");
  // The explicit length keeps the zero bytes, at which a plain C string would end. The 16 bytes
  // are the 8-byte PNG signature, a 4-byte chunk length and the chunk name, with no chunk data
  // after them.
  WriteFile(dir / "truncated.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  for (const char* name : {"missing.png", "garbage.png", "truncated.png"}) {
    LogCapture log;
    EXPECT_EQ(Sprite::Load(dir / name), nullptr) << name;
    ASSERT_EQ(log.Lines().size(), 1u) << name;
    EXPECT_NE(log.Lines()[0].find((dir / name).string()), std::string::npos) << log.Lines()[0];
  }
}

TEST(SpriteTest, SlotDecodesOnceOnFirstUse) {
  TempDir dir;
  SpriteSlot slot(dir / "late.png");
  {
    LogCapture log;
    EXPECT_EQ(slot.Get(), nullptr);
    EXPECT_EQ(slot.Get(), nullptr);
    EXPECT_EQ(log.Lines().size(), 1u);  // a missing file is reported once, not every frame
  }
  // The slot is made before its file exists, so reading the file in the constructor would fail
  // this test.
  SpriteSlot good(dir / "b.png");
  WritePng(dir / "b.png", 5, 6, 0, 1, 0);
  auto first = good.Get();
  ASSERT_NE(first, nullptr);
  // The same pointer twice shows that the picture was kept and not decoded again.
  EXPECT_EQ(first.get(), good.Get().get());
}

TEST(SpriteTest, RelativeNamesResolveAgainstThePackagedFiles) {
  // The paths are shared by the whole process, so they are put back at the end. The checks between
  // are EXPECTs, which do not leave the test before that line.
  const AppPaths saved = AppPaths::Current();
  AppPaths paths = saved;
  paths.packaged = "/opt/tobble-packaged";
  AppPaths::SetCurrent(paths);
  EXPECT_EQ(ResolvePackagedPath("artwork/x.png"),
            std::filesystem::path("/opt/tobble-packaged/artwork/x.png"));
  EXPECT_EQ(ResolvePackagedPath("/abs/y.png"), std::filesystem::path("/abs/y.png"));
  AppPaths::SetCurrent(saved);
}

class ImageTest : public UiFixture {};

TEST_F(ImageTest, NativeSizeFollowsTheSpriteAndKeepsTheSceneSizeWithout) {
  TempDir dir;
  WritePng(dir / "wide.png", 300, 120, 0, 0, 1);
  Load({{{"name", "C"}, {"components", {{{"type", "Canvas"}}}}},
        {{"name", "Pic"},
         {"components",
          {{{"type", "RectTransform"}, {"canvas", "C"}, {"width", 50}, {"height", 40}},
           {{"type", "Image"}, {"sprite", (dir / "wide.png").string()}}}}}});
  Image& image = Get<Image>("Pic");
  ASSERT_NE(image.sprite(), nullptr);
  EXPECT_FLOAT_EQ(image.rectTransform().width, 50);  // set from the scene until asked
  image.SetNativeSize();
  EXPECT_FLOAT_EQ(image.rectTransform().width, 300);
  EXPECT_FLOAT_EQ(image.rectTransform().height, 120);
  image.SetSprite(nullptr);
  image.SetNativeSize();
  // Without a sprite there is no pixel size to take, so the rectangle keeps its last width, 300.
  EXPECT_FLOAT_EQ(image.rectTransform().width, 300);
}

}  // namespace
}  // namespace tobble
