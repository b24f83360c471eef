/*
 * Puts the picture for a language on a layer's image and button. Configure reads object names and
 * picture lists from the scene, and Awake checks that the named objects exist. Apply chooses the
 * main lists or a variant's, and PickFor then decides between the entry at the index, a picture
 * from the language's own folder and the English entry. The objects are looked up by name at each
 * use instead of being held, so one that has gone is skipped and not reached through a stale
 * pointer.
 */
#include "shell/dialogs/localize_item.h"

#include "base/log.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"
#include "shell/foundation/game_data.h"

namespace tobble {
namespace {
// A missing key gives an empty list. The order of the entries is kept, since Pick uses the
// language's number as the position.
std::vector<SpriteSlot> ReadSprites(const SettingsReader& settings, const std::string& key) {
  std::vector<SpriteSlot> out;
  for (const auto& entry :
       settings.GetJson(key, nlohmann::json::value_t::array, nlohmann::json::array())) {
    if (!entry.is_string()) settings.Fail(key, "must be a list of picture file names");
    out.emplace_back(ResolvePackagedPath(entry.get<std::string>()));
  }
  return out;
}
}  // namespace

void LocalizeItem::Configure(const SettingsReader& settings) {
  image_name_ = settings.GetString("image", "");
  button_name_ = settings.GetString("button", "");
  text_name_ = settings.GetString("text", "");
  image_sprites_ = ReadSprites(settings, "setImagesSprites");
  button_sprites_ = ReadSprites(settings, "setButtonSprites");
  const nlohmann::json variants =
      settings.GetJson("variants", nlohmann::json::value_t::object, nlohmann::json::object());
  for (auto it = variants.begin(); it != variants.end(); ++it) {
    if (!it.value().is_object()) settings.Fail("variants", "each variant must be an object");
    // The nested reader carries the variant's name in its context, so a fault in one of its lists
    // can be traced to that variant.
    const SettingsReader variant(it.value(), settings.Context() + ": variants." + it.key());
    variants_[it.key()] = {ReadSprites(variant, "setImagesSprites"),
                           ReadSprites(variant, "setButtonSprites")};
  }
  // Layers that nothing else localises (the splash) can put their pictures up themselves.
  apply_on_awake_ = settings.GetBool("applyOnAwake", false);
}

// Gives nullptr alike for an unset name, a missing object and a missing component; Awake tests the
// name to tell the first from the others.
template <typename T>
T* LocalizeItem::Resolve(const std::string& name) const {
  if (name.empty()) return nullptr;
  GameObject* object = engine().Find(name);
  return object ? object->GetComponent<T>() : nullptr;
}

void LocalizeItem::Awake() {
  // A named element that is not there is a scene fault: say which one at load time.
  auto check = [&](const std::string& name, bool found, const char* what) {
    // An unset name is allowed, as a layer need not have all three elements.
    if (!name.empty() && !found)
      throw ConfigError("LocalizeItem on '" + gameObject().name() + "': object '" + name +
                        "' is missing or has no " + what);
  };
  check(image_name_, GetImage() != nullptr, "Image");
  check(button_name_, GetButton() != nullptr, "Button");
  check(text_name_, GetText() != nullptr, "Text");
  // Without a GameData at this moment the pictures stay as the scene set them, with no error.
  if (apply_on_awake_)
    if (GameData* data = GameData::instance())
      Apply(static_cast<int>(data->locale()), data->language());
}

Image* LocalizeItem::GetImage() const {
  return Resolve<Image>(image_name_);
}
Button* LocalizeItem::GetButton() const {
  return Resolve<Button>(button_name_);
}
Text* LocalizeItem::GetText() const {
  return Resolve<Text>(text_name_);
}

std::shared_ptr<const Sprite> LocalizeItem::Pick(const std::vector<SpriteSlot>& list, int index,
                                                 const char* which) const {
  if (list.empty()) return nullptr;
  if (index < 0 || static_cast<size_t>(index) >= list.size()) {
    Log::Info("LocalizeItem on '" + gameObject().name() + "': " + which + " index " +
              std::to_string(index) + " is out of range (" + std::to_string(list.size()) +
              " pictures)");
    return nullptr;
  }
  return list[static_cast<size_t>(index)].Get();
}

std::shared_ptr<const Sprite> LocalizeItem::GetImageSprite(int index) const {
  return Pick(image_sprites_, index, "image picture");
}

std::shared_ptr<const Sprite> LocalizeItem::GetButtonSprite(int index) const {
  return Pick(button_sprites_, index, "button picture");
}

std::shared_ptr<const Sprite> LocalizeItem::PickFor(const std::vector<SpriteSlot>& list, int index,
                                                    const std::string& language,
                                                    const char* which) const {
  constexpr size_t kEnglish = static_cast<size_t>(Locale::EN_US);
  // A list that ends before the English entry has nothing to fall back to, so it is indexed
  // directly.
  if (list.size() <= kEnglish) return Pick(list, index, which);
  // With an error code, is_directory answers false for a path it cannot examine instead of
  // throwing.
  std::error_code ec;
  // A tag that differs from the index's own name marks a language beyond the table. For "fr-fr",
  // "artwork/en-us/title.png" becomes "artwork/fr-fr/title.png", used if the folder
  // "artwork/fr-fr" exists.
  if (language != EnumExtend::ToName(static_cast<Locale>(index))) {
    std::string file = list[kEnglish].file().string();
    const std::string english = "/" + EnumExtend::ToName(Locale::EN_US) + "/";
    // The last match is the one replaced, so an "en-us" folder higher up in the install path is
    // left alone. The slashes on both sides make it match a whole folder name.
    if (auto at = file.rfind(english); at != std::string::npos) {
      file.replace(at, english.size(), "/" + language + "/");
      // Tests the folder, not the file. try_emplace keeps a slot already stored for the file, so
      // repeated calls share one.
      if (std::filesystem::is_directory(std::filesystem::path(file).parent_path(), ec))
        return own_sprites_.try_emplace(file, SpriteSlot(file)).first->second.Get();
    }
    return list[kEnglish].Get();
  }
  // A language of the table whose folder is not there at all has no texts of its own; one
  // picture missing from its folder is a broken install, and says so.
  if (index >= 0 && static_cast<size_t>(index) < list.size() &&
      index != static_cast<int>(kEnglish) &&
      !std::filesystem::is_directory(list[static_cast<size_t>(index)].file().parent_path(), ec))
    return list[kEnglish].Get();
  // An index outside the list also ends here, and Pick logs it and gives nullptr.
  return Pick(list, index, which);
}

// Takes the tag from the index itself, so PickFor finds the two equal and stays within the table.
void LocalizeItem::Apply(int index) const {
  Apply(index, EnumExtend::ToName(static_cast<Locale>(index)));
}

void LocalizeItem::Apply(int index, const std::string& language, const std::string& variant) const {
  // Both start at the main set, which is what an unknown variant leaves in place. A known variant
  // replaces both, so a list it omits counts as empty and is not filled from the main set.
  const std::vector<SpriteSlot>* images = &image_sprites_;
  const std::vector<SpriteSlot>* buttons = &button_sprites_;
  if (!variant.empty()) {
    if (auto it = variants_.find(variant); it != variants_.end()) {
      images = &it->second.image_sprites;
      buttons = &it->second.button_sprites;
    } else {
      Log::Info("LocalizeItem on '" + gameObject().name() + "': no variant '" + variant + "'");
    }
  }
  if (Image* image = GetImage()) {
    image->SetSprite(PickFor(*images, index, language, "image picture"));
    // Must follow SetSprite, as the size to take is that of the new picture.
    image->SetNativeSize();
  }
  if (Button* button = GetButton()) {
    button->image().SetSprite(PickFor(*buttons, index, language, "button picture"));
    button->image().SetNativeSize();
  }
}

}  // namespace tobble
