#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/ui/sprite.h"

namespace tobble {

class Button;
class Image;
class Text;

// One picture per language (in Locale order) for an image and for a button of a UI layer.
// The scene names the image, button and text objects and lists the picture files.
class LocalizeItem : public ComponentOf<LocalizeItem> {
 public:
  static constexpr const char* kTypeName = "LocalizeItem";

  void Configure(const SettingsReader& settings) override;
  void Awake() override;

  // The assigned element, or nullptr when unset or destroyed.
  Image* GetImage() const;
  Button* GetButton() const;
  Text* GetText() const;
  // nullptr for an empty list; an index past the end of a non-empty list is refused with a log
  // line and also gives nullptr, as does a picture that cannot be read.
  std::shared_ptr<const Sprite> GetImageSprite(int index) const;
  std::shared_ptr<const Sprite> GetButtonSprite(int index) const;

  // Puts the pictures for language `index` on the image and the button, each at its own size.
  void Apply(int index) const;
  // The same for the language tag `language` (GameData's), whose Locale is `index`: a language
  // beyond the Locale table takes its pictures from its own folder beside the English ones
  // ("artwork/fr-fr/" for "artwork/en-us/"); one without pictures of its own, and a picture
  // that cannot be read, falls back to the English entry. `variant` names another set of the
  // scene's "variants" (a layer that says one of two things), "" the main one. An unknown variant
  // is a log line and the main set.
  void Apply(int index, const std::string& language, const std::string& variant = "") const;

  const std::vector<SpriteSlot>& ImageSprites() const { return image_sprites_; }
  const std::vector<SpriteSlot>& ButtonSprites() const { return button_sprites_; }

 private:
  template <typename T>
  T* Resolve(const std::string& name) const;
  std::shared_ptr<const Sprite> Pick(const std::vector<SpriteSlot>& list, int index,
                                     const char* which) const;
  std::shared_ptr<const Sprite> PickFor(const std::vector<SpriteSlot>& list, int index,
                                        const std::string& language, const char* which) const;
  // Pictures of languages beyond the table, by file, read once.
  mutable std::map<std::filesystem::path, SpriteSlot> own_sprites_;
  std::string image_name_, button_name_, text_name_;
  std::vector<SpriteSlot> image_sprites_, button_sprites_;
  struct Variant {
    std::vector<SpriteSlot> image_sprites, button_sprites;
  };
  std::map<std::string, Variant> variants_;
  bool apply_on_awake_ = false;
};

}  // namespace tobble
