/*
 * Builds the JavaScript text that the web view manager evaluates in the page: the setUuid start
 * call and the bridge script. Text values pass through ScriptStringLiteral, or through ScriptValue
 * when optional, so quotes or line breaks in them cannot end the literal.
 */
#include "webview/start_call.h"

#include <glib.h>

#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

namespace tobble {

std::string ScriptStringLiteral(const std::string& text) {
  // Invalid UTF-8 is replaced first, so the byte tests below see whole sequences.
  std::unique_ptr<gchar, decltype(&g_free)> valid(
      g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
  const std::string s(valid.get());
  std::string out = "'";
  out.reserve(s.size() + 2);
  for (size_t i = 0; i < s.size(); ++i) {
    // Unsigned, so UTF-8 bytes from 0x80 up are not negative and miss the control range below.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '\'':
        out += "\\'";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02X", c);
          out += buf;
        } else if (c == 0xE2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
          // U+2028 and U+2029 end a line in older script engines.
          out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
          // The two trailing bytes are consumed here; the loop's own step passes the first.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += "'";
  return out;
}

std::string ScriptValue(const std::optional<std::string>& text) {
  if (!text) return "null";
  // JSON goes in unquoted, so [1] arrives as an array and 12 as a number; other text such as abc
  // becomes 'abc'.
  if (nlohmann::json::accept(*text)) return *text;
  return ScriptStringLiteral(*text);
}

std::string BuildStartCall(const StartCallValues& v) {
  std::string call;
  call += "setUuid({uuid: ";
  call += ScriptStringLiteral(v.uuid);
  call += ", env: " + ScriptStringLiteral(v.env);
  call += ", locale: " + ScriptStringLiteral(v.locale);
  // The counts are sent as quoted strings: 3 becomes play: '3'.
  call += ", play: '" + std::to_string(v.play);
  call += "', review: '" + std::to_string(v.review);
  call += "', group: " + ScriptValue(v.group);
  call += ", js_files: " + ScriptValue(v.js_files);
  call += "});";
  return call;
}

std::string BuildBridgeShim(const std::string& send_function) {
  return "parent.$(function() {  window.NativeHost = {    call:function(msg) {      " +
         send_function + "(msg);    }  };});";
}

}  // namespace tobble
