/*
 * Turns the JSON notes of a page into single log lines with a level. DescribePageNote parses a
 * note and picks the wording by its "kind"; on the way ApplyConsoleFormat fills in console
 * directives, and OneLine then escapes and shortens the result. No state is kept between calls,
 * and text that is not valid JSON still yields a line.
 */
#include "platform/webview/page_notes.h"

#include <glib.h>

#include <cstdio>
#include <nlohmann/json.hpp>

namespace tobble {
namespace {

// A missing or null field gives an empty string, and a value that is not a string gives its JSON
// text, so "line": 12 reads as "12".
std::string Text(const nlohmann::json& note, const char* key) {
  auto it = note.find(key);
  if (it == note.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string Where(const nlohmann::json& note) {
  std::string source = Text(note, "source");
  const std::string line = Text(note, "line");
  if (source.empty()) source = "(unknown source)";
  return " (" + OneLine(source, 300) + (line.empty() || line == "0" ? "" : ":" + line) + ")";
}

// An argument that is not an object ignores `key` and shows itself.
std::string Piece(const nlohmann::json& arg, const char* key) {
  if (!arg.is_object()) return arg.is_string() ? arg.get<std::string>() : arg.dump();
  auto it = arg.find(key);
  if (it == arg.end() || !it->is_string()) return std::string(key) == "s" ? "" : "NaN";
  return it->get<std::string>();
}

}  // namespace

// `next` is the first unused argument. "%s: %d%%" with [{"s": "n"}, {"i": "3"}, {"s": "x"}] gives
// "n: 3% x": two directives take one argument each, %% takes none, and the third is appended.
std::string ApplyConsoleFormat(const std::string& format, const nlohmann::json& args) {
  const std::size_t count = args.is_array() ? args.size() : 0;
  std::size_t next = 0;
  std::string out;
  for (std::size_t at = 0; at < format.size(); ++at) {
    const char c = format[at];
    if (c != '%' || at + 1 == format.size()) {
      out += c;
      continue;
    }
    const char directive = format[at + 1];
    if (directive == '%') {
      out += '%';
      ++at;
      continue;
    }
    const char* key = nullptr;
    switch (directive) {
      case 's':
      case 'o':
      case 'O':
        key = "s";
        break;
      case 'd':
      case 'i':
        key = "i";
        break;
      case 'f':
        key = "f";
        break;
      case 'c':
        // Empty rather than null: the directive is known and uses up its argument, but writes
        // nothing.
        key = "";
        break;
      default:
        break;
    }
    if (!key || next == count) {
      out += c;  // not a directive, or nothing left for it: as written
      continue;
    }
    if (*key) out += Piece(args[next], key);
    ++next;
    ++at;
  }
  for (; next < count; ++next) out += " " + Piece(args[next], "s");
  return out;
}

std::string OneLine(const std::string& text, std::size_t limit) {
  std::string out;
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end) {
    // The limit counts bytes already written, escapes included, and is tested before each
    // character. With limit 3, "ab", a line break and "cd" give "ab\n" with the break as a
    // two-byte escape, then the ellipsis because characters remain.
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
    // An invalid byte, or a sequence cut off by the end of the text, becomes U+FFFD and moves the
    // scan by one byte only, so the next good character is not swallowed.
    const gunichar ch = g_utf8_get_char_validated(p, end - p);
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

PageNoteLine DescribePageNote(const std::string& receiver, const std::string& json,
                              const std::string& origin) {
  // Bad JSON gives a discarded value, which is not an object, so `kind` stays empty and the last
  // return describes the note.
  const nlohmann::json note = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  const std::string kind = note.is_object() ? Text(note, "kind") : std::string();
  if (kind == "console") {
    std::string level = Text(note, "level");
    if (level.empty()) level = "log";
    auto format = note.find("format");
    const std::string text = format != note.end() && format->is_string()
                                 ? ApplyConsoleFormat(format->get<std::string>(),
                                                      note.value("args", nlohmann::json::array()))
                                 : Text(note, "text");
    return {level == "error" ? LogLevel::Error : LogLevel::Info,
            "Page console." + OneLine(level, 20) + ": " + OneLine(text) + Where(note)};
  }
  if (kind == "error")
    return {LogLevel::Error, "Page error: " + OneLine(Text(note, "text")) + Where(note)};
  if (kind == "refused")
    return {LogLevel::Info, "WebView " + receiver + ": a message from a frame of " +
                                OneLine(Text(note, "origin"), 300) + " refused (only " + origin +
                                " may send)"};
  return {LogLevel::Info,
          "WebView " + receiver + ": a page note not understood: " + OneLine(json, 300)};
}

}  // namespace tobble
