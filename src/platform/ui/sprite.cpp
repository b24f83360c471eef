/*
 * Loads pictures for the UI, choosing between a plain PNG and its double-size copy. Load needs the
 * plain file to exist even when the copy is the one drawn, and falls back to it when the copy is
 * unusable. SpriteSlot puts off that work until the first Get and keeps the result. The preferred
 * density is process-wide and is read at load time, so changing it leaves sprites already loaded
 * as they are.
 */
#include "platform/ui/sprite.h"

#include <fstream>
#include <system_error>

#include "base/log.h"
#include "platform/app_settings.h"

namespace tobble {

namespace {

int g_preferred_density = 1;

std::filesystem::path DoubleCopyOf(const std::filesystem::path& file) {
  return file.parent_path() / (file.stem().string() + "@2x" + file.extension().string());
}

// nullptr with `why` set when the file cannot be decoded.
CairoSurfacePtr DecodePng(const std::filesystem::path& file, std::string* why) {
  CairoSurfacePtr surface(cairo_image_surface_create_from_png(file.c_str()));
  const cairo_status_t status = cairo_surface_status(surface.get());
  // Cairo reports a failed load through an error surface, not a null pointer, so the status has to
  // be asked for.
  if (status != CAIRO_STATUS_SUCCESS || cairo_image_surface_get_width(surface.get()) <= 0) {
    *why = cairo_status_to_string(status);
    return nullptr;
  }
  return surface;
}

// The words the picture shows, from "name.txt" beside it: one entry a line, empty without one.
std::vector<std::string> ReadWords(const std::filesystem::path& file) {
  std::vector<std::string> words;
  std::ifstream in(std::filesystem::path(file).replace_extension(".txt"));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) words.push_back(line);
  return words;
}

}  // namespace

void Sprite::SetPreferredDensity(int density) {
  g_preferred_density = density >= 2 ? 2 : 1;
}
int Sprite::PreferredDensity() {
  return g_preferred_density;
}

Sprite::Sprite(std::string name, CairoSurfacePtr surface, int density)
    : name_(std::move(name)), surface_(std::move(surface)), density_(density) {
  // Uses name_ because the parameter has been moved from. It is the plain file's name even at
  // density 2, so both versions share one word list.
  words_ = ReadWords(name_);
  // Natural size: 200 pixels at density 2 count as 100, the same as a plain 100-pixel picture.
  width_ = cairo_image_surface_get_width(surface_.get()) / density;
  height_ = cairo_image_surface_get_height(surface_.get()) / density;
}

std::shared_ptr<const Sprite> Sprite::Load(const std::filesystem::path& file) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    Log::Info("Sprite: picture file " + file.string() + " is missing");
    return nullptr;
  }
  std::string why, twice_why;
  const std::filesystem::path twice = DoubleCopyOf(file);
  if (g_preferred_density == 2 && std::filesystem::is_regular_file(twice, ec)) {
    CairoSurfacePtr surface = DecodePng(twice, &twice_why);
    // An odd side has no whole natural size: 101 / 2 would be cut to 50.
    if (surface && cairo_image_surface_get_width(surface.get()) % 2 == 0 &&
        cairo_image_surface_get_height(surface.get()) % 2 == 0)
      return std::shared_ptr<const Sprite>(new Sprite(file.string(), std::move(surface), 2));
    if (surface) twice_why = "odd size";
  }
  CairoSurfacePtr surface = DecodePng(file, &why);
  if (!surface) {
    Log::Info("Sprite: picture file " + file.string() + " cannot be decoded (" + why + ")");
    return nullptr;
  }
  // Reached only when the plain file did decode, so a bad copy costs a log line and not the
  // picture.
  if (!twice_why.empty())
    Log::Info("Sprite: picture file " + twice.string() + " is not a double-size copy (" +
              twice_why + "); drawing " + file.string());
  return std::shared_ptr<const Sprite>(new Sprite(file.string(), std::move(surface), 1));
}

std::shared_ptr<const Sprite> SpriteSlot::Get() const {
  if (!tried_ && !file_.empty()) {
    // Set before loading, so a failed load is neither repeated nor logged again on later calls.
    tried_ = true;
    sprite_ = Sprite::Load(file_);
  }
  return sprite_;
}

std::filesystem::path ResolvePackagedPath(const std::string& name) {
  std::filesystem::path p(name);
  // An empty name stays empty instead of becoming the packaged directory, so a SpriteSlot made
  // from it still counts as empty.
  if (p.is_absolute() || name.empty()) return p;
  return AppPaths::Current().packaged / p;
}

}  // namespace tobble
