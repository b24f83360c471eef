/*
 * Checks how picture files become sprites and how images size and draw them, from loading and
 * failure logging to double-density copies. The sprite tests write small PNGs to a temporary
 * directory and load them directly, while the image tests place them in a one-canvas scene. The
 * preferred density is static state of the sprite class, so tests that change it do so through a
 * scope object which puts the old value back. It has to be set before a sprite is loaded, because
 * it decides which file supplies the pixels.
 */
#include <gtest/gtest.h>

#include "platform/app_settings.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/painter.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/sprite.h"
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
  // The length of 16 is passed because the data contains zero bytes, at which a plain C string
  // would end. It covers the 8-byte PNG signature, a 4-byte chunk length and the chunk type, so
  // the file stops before the picture's dimensions.
  WriteFile(dir / "truncated.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  for (const char* name : {"missing.png", "garbage.png", "truncated.png"}) {
    // A fresh capture for each file keeps the count of one line from adding up over the loop.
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
  SpriteSlot good(dir / "b.png");
  // The file is written after the slot was made, so the load can only succeed if the constructor
  // did not try to read it.
  WritePng(dir / "b.png", 5, 6, 0, 1, 0);
  auto first = good.Get();
  ASSERT_NE(first, nullptr);
  // The same pointer comes back, so the second call reuses the decoded sprite.
  EXPECT_EQ(first.get(), good.Get().get());
}

TEST(SpriteTest, RelativeNamesResolveAgainstThePackagedFiles) {
  AppPaths paths = AppPaths::Current();
  paths.packaged = "/opt/tobble-packaged";
  ScopedAppPaths use(paths);
  // Only the paths are compared; neither file has to exist.
  EXPECT_EQ(ResolvePackagedPath("artwork/x.png"),
            std::filesystem::path("/opt/tobble-packaged/artwork/x.png"));
  EXPECT_EQ(ResolvePackagedPath("/abs/y.png"), std::filesystem::path("/abs/y.png"));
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
  // Without a sprite there is no natural size to take, so the rectangle keeps its last width of
  // 300.
  image.SetSprite(nullptr);
  image.SetNativeSize();
  EXPECT_FLOAT_EQ(image.rectTransform().width, 300);
}

// A checkerboard of single pixels: only drawn from its own pixels does it stay a checkerboard.
void WriteChecker(const std::filesystem::path& file, int size) {
  CairoSurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
  unsigned char* data = cairo_image_surface_get_data(surface.get());
  // Rows are stepped by the stride in bytes, which cairo may make larger than size * 4.
  const int stride = cairo_image_surface_get_stride(surface.get());
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      reinterpret_cast<uint32_t*>(data + y * stride)[x] = (x + y) % 2 ? 0xff000000u : 0xffffffffu;
  // Cairo has to be told that the pixels were changed behind its back before it uses the surface
  // again.
  cairo_surface_mark_dirty(surface.get());
  cairo_surface_write_to_png(surface.get(), file.c_str());
}

// The preferred density for one test.
class ScopedDensity {
 public:
  // The old density is saved in the initializer list, before the body replaces it, so the
  // destructor can restore it and scopes can be nested.
  explicit ScopedDensity(int density) : saved_(Sprite::PreferredDensity()) {
    Sprite::SetPreferredDensity(density);
  }
  ~ScopedDensity() { Sprite::SetPreferredDensity(saved_); }

 private:
  int saved_;
};

TEST(SpriteTest, ADoubleSizeCopyBesideThePictureIsDrawnAtTheSameNaturalSize) {
  TempDir dir;
  WritePng(dir / "card.png", 10, 6, 1, 0, 0);
  WritePng(dir / "card@2x.png", 20, 12, 0, 0, 1);
  WritePng(dir / "odd.png", 10, 6, 1, 0, 0);
  // The copy would have to be 20 x 12 to be twice 10 x 6; a width of 21 disqualifies it.
  WritePng(dir / "odd@2x.png", 21, 12, 0, 0, 1);
  {
    // The block ends this scope before the next one starts, so density 1 does not reach the checks
    // below.
    ScopedDensity one(1);
    auto plain = Sprite::Load(dir / "card.png");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->density(), 1) << "at scale 1 the copy is not decoded";
    EXPECT_EQ(cairo_image_surface_get_width(plain->surface()), 10);
  }
  ScopedDensity two(2);
  auto card = Sprite::Load(dir / "card.png");
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(card->width(), 10);
  EXPECT_EQ(card->height(), 6);
  EXPECT_EQ(card->density(), 2);
  // The surface holds 20 pixels across while the sprite still reports a width of 10; the density
  // of 2 links the two.
  EXPECT_EQ(cairo_image_surface_get_width(card->surface()), 20);

  // Capturing starts after the matching card was loaded, so the single line expected below comes
  // from the odd copy.
  LogCapture log;
  auto odd = Sprite::Load(dir / "odd.png");
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->density(), 1) << "a copy that is not twice the size is not used";
  EXPECT_EQ(odd->width(), 10);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].find("odd@2x.png"), std::string::npos) << log.Lines()[0];
}

// On a window of scale 2 every pixel of the double-size copy reaches the screen.
TEST_F(ImageTest, DoubleSizeCopyIsSharpAtScaleTwo) {
  ScopedDensity two(2);
  TempDir dir;
  // The plain picture is uniform grey: if it were drawn instead of the copy, no neighbouring
  // pixels would differ and the count would be 0.
  WritePng(dir / "pic.png", 8, 8, 0.5, 0.5, 0.5);
  WriteChecker(dir / "pic@2x.png", 16);
  Load({{{"name", "C"}, {"components", {{{"type", "Canvas"}}}}},
        {{"name", "Pic"},
         {"components",
          {{{"type", "RectTransform"}, {"canvas", "C"}},
           {{"type", "Image"}, {"sprite", (dir / "pic.png").string()}}}}}});
  Get<Image>("Pic").SetNativeSize();
  CairoSurfacePtr target(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 960 * 2, 640 * 2));
  // With this device scale, drawing still uses 960 x 640 logical units while the surface has 1920
  // x 1280 pixels.
  cairo_surface_set_device_scale(target.get(), 2, 2);
  cairo_t* cr = cairo_create(target.get());
  PaintCanvas(cr, Get<Canvas>("C"));
  cairo_destroy(cr);
  // Pending drawing must reach the memory before the pixels are read directly.
  cairo_surface_flush(target.get());
  // The 8 x 8 picture is centred: logical 476..484 by 316..324, device pixels twice that.
  const unsigned char* data = cairo_image_surface_get_data(target.get());
  const int stride = cairo_image_surface_get_stride(target.get());
  int alternations = 0;
  // The picture covers device columns 952 to 967, and row 640 lies within its rows 632 to 647.
  // Comparing each x from 953 to 966 with its right neighbour stays inside it and makes 14 pairs.
  for (int x = 953; x < 967; ++x) {
    const uint32_t a = reinterpret_cast<const uint32_t*>(data + 640 * stride)[x];
    const uint32_t b = reinterpret_cast<const uint32_t*>(data + 640 * stride)[x + 1];
    // Black against white differs in all 24 colour bits: 0xff000000 ^ 0xffffffff is 0x00ffffff.
    // Any smoothing towards grey breaks this, and the mask leaves alpha out.
    if (((a ^ b) & 0xffffff) == 0xffffff) ++alternations;
  }
  EXPECT_EQ(alternations, 14) << "neighbouring device pixels are black and white";
}

}  // namespace
}  // namespace tobble
