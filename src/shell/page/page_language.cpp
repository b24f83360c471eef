#include "shell/page/internal/page_language.h"

#include <glib.h>

#include "shell/foundation/game_data.h"

namespace tobble {

std::string PageLanguageTag(Locale locale) {
  // "ja-jp": the language in lower case, the region in upper case.
  std::string tag = EnumExtend::ToName(locale);
  const auto dash = tag.find('-');
  for (std::size_t i = dash == std::string::npos ? tag.size() : dash + 1; i < tag.size(); ++i)
    tag[i] = g_ascii_toupper(tag[i]);
  return tag;
}

std::string CurrentPageLanguageTag() {
  const GameData* data = GameData::instance();
  return PageLanguageTag(data ? data->locale() : Locale::EN_US);
}

}  // namespace tobble
