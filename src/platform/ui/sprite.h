#pragma once

#include <cairo.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace tobble {

struct CairoSurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDeleter>;

// A decoded picture. Its natural size is its pixel size; where a double-resolution copy
// ("name@2x.png") lies beside the file and the preferred density is 2, that copy is drawn
// instead, at the same natural size, so the picture stays sharp on a window of scale 2.
class Sprite {
 public:
  // Decodes a PNG file (or its @2x copy); a missing or undecodable file gives nullptr and one
  // log line naming it.
  static std::shared_ptr<const Sprite> Load(const std::filesystem::path& file);
  // Whether the double-size copies are decoded (2) or not (1, the start): the app sets it from
  // its window's scale, so a scale-1 start decodes a quarter of the pixels.
  static void SetPreferredDensity(int density);
  static int PreferredDensity();

  // The file it was decoded from.
  const std::string& name() const { return name_; }
  int width() const { return width_; }
  int height() const { return height_; }
  // The pixels to draw: 1 or 2 of them per unit of natural size.
  cairo_surface_t* surface() const { return surface_.get(); }
  int density() const { return density_; }
  // The words drawn into the picture (its title first), for screen readers; empty for a
  // picture without words.
  const std::vector<std::string>& words() const { return words_; }

 private:
  Sprite(std::string name, CairoSurfacePtr surface, int density);
  std::string name_;
  CairoSurfacePtr surface_;
  int width_ = 0;
  int height_ = 0;
  int density_ = 1;
  std::vector<std::string> words_;
};

// A sprite named in a scene file, decoded the first time it is asked for.
class SpriteSlot {
 public:
  SpriteSlot() = default;
  explicit SpriteSlot(std::filesystem::path file) : file_(std::move(file)) {}
  const std::filesystem::path& file() const { return file_; }
  bool empty() const { return file_.empty(); }
  std::shared_ptr<const Sprite> Get() const;

 private:
  std::filesystem::path file_;
  mutable std::shared_ptr<const Sprite> sprite_;
  mutable bool tried_ = false;
};

// Scene files name pictures relative to the packaged files.
std::filesystem::path ResolvePackagedPath(const std::string& name);

}  // namespace tobble
