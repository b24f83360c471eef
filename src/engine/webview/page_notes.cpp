/*
 * Turns the JSON notes a web page sends into single log lines. DescribePageNote() parses the note
 * and picks a wording by its kind, Text() reads fields whatever their type, and OneLine() escapes
 * and shortens the page's text so that it cannot start a new line in the log.
 */
#include "engine/webview/page_notes.h"

#include <glib.h>

#include <cstdio>
#include <nlohmann/json.hpp>

namespace tobble {
namespace {

std::string Text(const nlohmann::json& note, const char* key) {
  auto it = note.find(key);
  if (it == note.end() || it->is_null()) return {};
  // Other types are written as JSON, so a line number 12 becomes "12".
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string Where(const nlohmann::json& note) {
  std::string source = Text(note, "source");
  const std::string line = Text(note, "line");
  if (source.empty()) source = "(unknown source)";
  return " (" + OneLine(source, 300) + (line.empty() || line == "0" ? "" : ":" + line) + ")";
}

}  // namespace

std::string OneLine(const std::string& text, std::size_t limit) {
  std::string out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // The limit counts output bytes and is checked before each character, so an escape may run
    // past it but is never cut. With limit 3, "ab", a newline and "cd" give ab\n…, as the escape
    // brings the size from 2 to 4.
    if (out.size() >= limit) {
      out += "…";
      break;
    }
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c == 0x7f) {
      char buf[8];
      if (c == '\n')
        std::snprintf(buf, sizeof buf, "\\n");
      else if (c == '\r')
        std::snprintf(buf, sizeof buf, "\\r");
      else if (c == '\t')
        std::snprintf(buf, sizeof buf, "\\t");
      else
        std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
      ++p;
      continue;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++p;
      continue;
    }
    const gunichar ch = g_utf8_get_char_validated(p, end - p);
    // GLib reports invalid bytes as -1 and a sequence cut off by the end as -2. Only one byte is
    // replaced by U+FFFD before trying again, so valid text right after it is kept.
    if (ch == static_cast<gunichar>(-1) || ch == static_cast<gunichar>(-2)) {
      out += "\xEF\xBF\xBD";
      ++p;
      continue;
    }
    const char* next = g_utf8_next_char(p);
    if (ch == 0x2028 || ch == 0x2029)
      out += ch == 0x2028 ? "\\u2028" : "\\u2029";  // line ends to some viewers
    else
      out.append(p, next);
    p = next;
  }
  return out;
}

std::string DescribePageNote(const std::string& receiver, const std::string& json,
                             const std::string& origin) {
  // With exceptions off, bad JSON gives a discarded value that is not an object; kind then stays
  // empty and the last return reports the raw text.
  const nlohmann::json note = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  const std::string kind = note.is_object() ? Text(note, "kind") : std::string();
  if (kind == "console") {
    std::string level = Text(note, "level");
    if (level.empty()) level = "log";
    return "Page console." + OneLine(level, 20) + ": " + OneLine(Text(note, "text")) + Where(note);
  }
  if (kind == "error") return "Page error: " + OneLine(Text(note, "text")) + Where(note);
  if (kind == "refused")
    return "WebView " + receiver + ": a message from a frame of " +
           OneLine(Text(note, "origin"), 300) + " refused (only " + origin + " may send)";
  return "WebView " + receiver + ": a page note not understood: " + OneLine(json, 300);
}

}  // namespace tobble
