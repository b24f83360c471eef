/*
 * Builds the scripts that are run in the page, as plain text. Values go in through
 * ScriptStringLiteral or ScriptValue, which decide between a quoted literal, raw JSON and null.
 * The bridge shim is code around a send expression, and a second function wraps it in a check.
 */
#include "shell/page/start_call.h"

#include <glib.h>

#include <cstdio>
#include <nlohmann/json.hpp>

namespace tobble {

std::string ScriptStringLiteral(const std::string& text) {
  std::string out = "'";
  out.reserve(text.size() + 2);
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x80) {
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
          // Control characters without a short form become two hex digits: byte 0x1F is written as
          // \x1F.
          if (c < 0x20 || c == 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++p;
      continue;
    }
    const gunichar ch = g_utf8_get_char_validated(p, end - p);
    // GLib returns -1 for an invalid sequence and -2 for one cut off by the end. Moving on by a
    // single byte keeps the valid characters that follow.
    if (ch == static_cast<gunichar>(-1) || ch == static_cast<gunichar>(-2)) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid character
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (ch == 0x2028 || ch == 0x2029) {
      out += ch == 0x2028 ? "\\u2028" : "\\u2029";  // line ends in older script engines
    } else {
      out.append(p, next);
    }
    p = next;
  }
  out += "'";
  return out;
}

std::string ScriptValue(const std::optional<std::string>& text) {
  if (!text) return "null";
  // Valid JSON goes in unquoted and becomes a script value: the text 12 is a number and {"a":1} an
  // object, while abc is not JSON and becomes 'abc'.
  if (nlohmann::json::accept(*text)) return *text;
  return ScriptStringLiteral(*text);
}

std::string BuildStartCall(const StartCallValues& v) {
  std::string call;
  call += "setUuid({uuid: ";
  call += ScriptStringLiteral(v.uuid);
  call += ", env: " + ScriptStringLiteral(v.env);
  call += ", locale: " + ScriptStringLiteral(v.locale);
  // Both counts are passed as strings, so 3 arrives as '3'. Digits and a minus sign need no
  // escaping.
  call += ", play: '" + std::to_string(v.play);
  call += "', review: '" + std::to_string(v.review);
  call += "', group: " + ScriptValue(v.group);
  call += ", js_files: " + ScriptValue(v.js_files);
  call += "});";
  return call;
}

std::string BuildBridgeShim(const std::string& send_function) {
  // The send expression is inserted as code, unescaped, and must still be callable once "(msg)" is
  // added to it.
  return "parent.$(function() {  window.NativeHost = {    call:function(msg) {      " +
         send_function + "(msg);    }  };});";
}

std::string ShimWhereReadyFunction(const std::string& shim) {
  // A missing function gives 'undefined' under typeof, so the shim is skipped without an error.
  return "if (typeof parent.$ === 'function') {" + shim + "}";
}

}  // namespace tobble
