/*
 * Formats bridge messages for the log. DescribeBridgeMessage walks the field names it is given,
 * looks up text members in a table and formats the others by hand; each text then goes through
 * QuotedText or MaskedId. Both of these cut on a character boundary, so a shortened text stays
 * readable.
 */
#include "shell/page/internal/bridge_log.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace tobble {
namespace {

std::string Text(const std::optional<std::string>& text, bool secret) {
  if (!text) return "(none)";
  return secret ? MaskedId(*text) : QuotedText(*text);
}

}  // namespace

// Page scripts passed as callbacks can be long; the start of one is enough to recognise it.
std::string QuotedText(const std::string& text) {
  constexpr std::size_t kShown = 80;
  // Dumping as JSON escapes line breaks and quotes. The replace handler matters for invalid UTF-8,
  // on which the default one throws.
  if (text.size() <= kShown)
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The loop below steps back while the byte at the cut is a UTF-8 continuation byte. A three-byte
  // character starting at byte 79 moves the cut from 80 to 79 and is left out whole.
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return nlohmann::json(text.substr(0, cut))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
         "…(" + std::to_string(text.size()) + " bytes)";
}

std::string MaskedId(const std::string& id) {
  if (id.empty()) return "(none)";
  // At most four bytes are shown, fewer if the fourth would split a character: with three-byte
  // characters the cut moves back from 4 to 3.
  std::size_t cut = std::min<std::size_t>(4, id.size());
  while (cut > 0 && cut < id.size() && (static_cast<unsigned char>(id[cut]) & 0xC0) == 0x80) --cut;
  return id.substr(0, cut) + "…(" + std::to_string(id.size()) + ")";
}

std::string DescribeBridgeMessage(const BridgeData& d, const std::vector<std::string>& fields,
                                  bool secret_fields) {
  using Member = std::optional<std::string> BridgeData::*;
  // Pairs each JSON name with a pointer to its member. A new text member needs a row here, or it
  // is logged as "?".
  static const std::pair<const char*, Member> kTexts[] = {
      {"name", &BridgeData::name},           {"session", &BridgeData::session},
      {"displayId", &BridgeData::displayId}, {"callback", &BridgeData::callback},
      {"unloaded", &BridgeData::unloaded},   {"closed", &BridgeData::closed}};
  std::string line = "Bridge: " + d.type.value_or("(no type)");
  for (const std::string& field : fields) {
    line += " " + field + "=";
    auto text = std::find_if(std::begin(kTexts), std::end(kTexts),
                             [&](const auto& t) { return field == t.first; });
    if (text != std::end(kTexts)) {
      // Masking covers these two members; a displayId in the same message is still quoted in full.
      const bool secret = secret_fields && (field == "name" || field == "session");
      line += Text(d.*(text->second), secret);
    } else if (field == "time") {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", static_cast<double>(d.time));
      line += buf;
    } else if (field == "loop") {
      line += d.loop ? "true" : "false";
    } else if (field == "value") {
      line += std::to_string(d.value);
    } else {
      line += "?";
    }
  }
  return line;
}

}  // namespace tobble
