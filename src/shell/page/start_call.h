#pragma once

#include <optional>
#include <string>

namespace tobble {

// The values the page's start function receives after every finished load.
struct StartCallValues {
  std::string uuid;
  std::string env;     // "dev", "stg", "cm", "cont"
  std::string locale;  // "ja-jp", ...
  int play = 0;
  int review = 0;
  std::optional<std::string> group;     // the remote test group; none before the first fetch
  std::optional<std::string> js_files;  // the login answer's script list (JSON text)
};

// `text` as a single-quoted script string literal: quotes, backslashes, line breaks and other
// control characters escaped, invalid UTF-8 replaced, so no value can end the literal.
std::string ScriptStringLiteral(const std::string& text);
// `text` unchanged when it is one valid JSON value, otherwise as a string literal; none: null.
std::string ScriptValue(const std::optional<std::string>& text);
// setUuid({uuid: '…', env: '…', locale: '…', play: '…', review: '…', group: …, js_files: …});
std::string BuildStartCall(const StartCallValues& values);

// The bridge shim: once the parent window's document is ready it defines window.NativeHost,
// whose call(msg) hands msg to `send_function` (the web view's page-side send expression).
std::string BuildBridgeShim(const std::string& send_function);
// `shim` run only when the page offers a ready function: without one, parent.$ would throw.
std::string ShimWhereReadyFunction(const std::string& shim);

}  // namespace tobble
