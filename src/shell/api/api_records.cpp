/*
 * Turns the server's JSON answers into records and builds the login URL. Both readers first
 * require a JSON object, then copy members one by one through the Fill overloads, which leave a
 * field alone when its member is unsuitable.
 */
#include "shell/api/api_records.h"

#include <nlohmann/json.hpp>

namespace tobble {
namespace {

std::optional<nlohmann::json> ParseObject(const std::string& text) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // next test also covers it.
  auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  return json;
}

void Fill(const nlohmann::json& j, const char* key, std::string& field) {
  if (auto it = j.find(key); it != j.end() && it->is_string()) field = it->get<std::string>();
}

void Fill(const nlohmann::json& j, const char* key, int& field) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number_integer()) return;
  auto v = it->get<long long>();
  // A number outside the int range, such as 3000000000, leaves the field as it was instead of
  // being cut down.
  if (v >= INT32_MIN && v <= INT32_MAX) field = static_cast<int>(v);
}

}  // namespace

std::optional<VersionCheckJSON> ReadVersionCheckJSON(const std::string& text) {
  auto j = ParseObject(text);
  if (!j) return std::nullopt;
  VersionCheckJSON out;
  Fill(*j, "version", out.version);
  Fill(*j, "OS", out.OS);
  return out;
}

std::optional<LoginJson> ReadLoginJson(const std::string& text) {
  auto j = ParseObject(text);
  if (!j) return std::nullopt;
  LoginJson out;
  Fill(*j, "session_token", out.session_token);
  Fill(*j, "ga_id", out.ga_id);
  Fill(*j, "uuid", out.uuid);
  Fill(*j, "display_id", out.display_id);
  Fill(*j, "contents", out.contents);
  Fill(*j, "login_count", out.login_count);
  Fill(*j, "index_html", out.index_html);
  Fill(*j, "js_files", out.js_files);
  // Accepted as text or number: both "12" and 12 end up as the string 12.
  if (auto v = j->find("contentVersion"); v != j->end() && (v->is_string() || v->is_number()))
    out.contentVersion = v->is_string() ? v->get<std::string>() : v->dump();
  return out;
}

std::string LoginURL(const std::string& host, const std::string& uuid) {
  std::string url = host + URI{}.LOGIN;
  if (uuid.empty()) return url;
  static constexpr char kHex[] = "0123456789ABCDEF";
  url += "?UUID=";
  // Unsigned, because isalnum must not get a negative value and the shift below needs 0 to 15 as
  // its index.
  for (unsigned char c : uuid) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      // A slash, byte 0x2F, becomes %2F.
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

}  // namespace tobble
