/*
 * Builds the JavaScript that carries messages from a page to the native handlers. Each script is a
 * template whose @NAME@ marks are filled with quoted values. In the page, NativeHost.call and the
 * console capture post marked objects to the page's own window; the relay, in its separate world,
 * picks them up, checks the sender's origin and hands them to a handler. Both sides must be built
 * with the same receiver and origin, or the relay ignores or refuses what the page sends.
 */
#include "platform/webview/bridge_scripts.h"

#include <nlohmann/json.hpp>
#include <string_view>

namespace tobble::bridge_scripts {
namespace {

// A JSON dump is also a script literal, with quotes and backslashes escaped, so a value cannot end
// its string early. The text must be valid UTF-8, or dump throws.
std::string Literal(std::string_view text) {
  return nlohmann::json(std::string(text)).dump();
}

// Replaces every @NAME@ of `script` by the script literal of its value.
std::string Fill(std::string script, const std::string& receiver, const std::string& origin) {
  const std::pair<std::string_view, std::string> values[] = {{"@RECEIVER@", Literal(receiver)},
                                                             {"@ORIGIN@", Literal(origin)},
                                                             {"@COMMAND@", Literal(kCommandKey)},
                                                             {"@NOTE@", Literal(kNoteKey)},
                                                             {"@NOTES@", Literal(kNotesHandler)}};
  for (const auto& [name, value] : values) {
    for (auto at = script.find(name); at != std::string::npos; at = script.find(name, at)) {
      script.replace(at, name.size(), value);
      // Steps past the inserted value, so a value containing its own mark is not replaced again
      // without end.
      at += value.size();
    }
  }
  return script;
}

// Passing the origin to postMessage makes the browser drop the message if the window holds a
// document of another origin.
constexpr const char* kSend =
    "(function (m) { var d = {}; d[@COMMAND@] = @RECEIVER@; d.text = String(m); "
    "window.postMessage(d, @ORIGIN@); })";

constexpr const char* kNativeHost = R"(
(function () {
  if (window.location.origin !== @ORIGIN@) return;
  var send = @SEND@;
  window.NativeHost = { call: function (msg) { send(msg); } };
})();
)";

// Runs where no page script can reach: its window.webkit.messageHandlers are the only ones.
constexpr const char* kRelay = R"(
(function () {
  if (window.location.origin !== @ORIGIN@) return;
  var handlers = window.webkit.messageHandlers;
  var refused = {};
  window.addEventListener('message', function (e) {
    var d = e.data;
    if (d === null || typeof d !== 'object') return;
    var command = d[@COMMAND@] === @RECEIVER@, note = d[@NOTE@] === @RECEIVER@;
    if (!command && !note) return;
    e.stopImmediatePropagation();
    if (e.origin !== @ORIGIN@) {
      if (command && !refused[e.origin]) {
        refused[e.origin] = true;
        handlers[@NOTES@].postMessage(JSON.stringify({kind: 'refused', origin: String(e.origin)}));
      }
      return;
    }
    if (command) handlers[@RECEIVER@].postMessage(String(d.text));
    else handlers[@NOTES@].postMessage(JSON.stringify(d.note));
  }, true);
})();
)";

constexpr const char* kConsole = R"(
(function () {
  if (window.location.origin !== @ORIGIN@) return;
  var post = window.postMessage.bind(window);
  function note(n) {
    var d = {};
    d[@NOTE@] = @RECEIVER@;
    d.note = n;
    try { post(d, @ORIGIN@); } catch (e) {}
  }
  function show(v) {
    if (typeof v === 'string') return v;
    if (v instanceof Error) return v.name + ': ' + v.message;
    try { var j = JSON.stringify(v); if (j !== undefined) return j; } catch (e) {}
    return String(v);
  }
  // The first frame of a stack that names a source: the caller of the wrapper below.
  function where(stack, skip) {
    var lines = String(stack || '').split('\n');
    for (var i = skip; i < lines.length; i++) {
      var m = /^(?:[^@]*@)?(.+):(\d+):\d+$/.exec(lines[i]);
      if (m) return {source: m[1], line: Number(m[2])};
    }
    return {source: '', line: 0};
  }
  // An argument as a format string's directives read it: shown (%s %o %O and the arguments
  // left over), and as %d/%i and %f convert it. Objects count as NaN there: their toString is
  // not called for a log line.
  function piece(v) {
    var p = {s: show(v)}, t = typeof v;
    if (t !== 'object' && t !== 'function' && t !== 'symbol') {
      p.i = String(parseInt(v, 10));
      p.f = String(parseFloat(v));
    }
    return p;
  }
  ['log', 'info', 'warn', 'error', 'debug'].forEach(function (level) {
    var original = console[level];
    console[level] = function () {
      var w = where(new Error().stack, 1);
      var args = Array.prototype.slice.call(arguments);
      var n = {kind: 'console', level: level, source: w.source, line: w.line,
               text: args.map(show).join(' ')};
      if (typeof args[0] === 'string' && args[0].indexOf('%') >= 0) {
        n.format = args[0];
        n.args = args.slice(1).map(piece);
      }
      note(n);
      return original.apply(console, arguments);
    };
  });
  window.addEventListener('error', function (e) {
    note({kind: 'error', text: String(e.message), source: String(e.filename || ''),
          line: Number(e.lineno) || 0});
  });
  window.addEventListener('unhandledrejection', function (e) {
    var r = e.reason, w = r instanceof Error ? where(r.stack, 0) : {source: '', line: 0};
    note({kind: 'error', text: 'Unhandled rejection: ' + show(r),
          source: (r && r.sourceURL) || w.source, line: (r && r.line) || w.line});
  });
})();
)";

}  // namespace

std::string SendExpression(const std::string& receiver, const std::string& origin) {
  return Fill(kSend, receiver, origin);
}

std::string NativeHostScript(const std::string& receiver, const std::string& origin) {
  std::string script = kNativeHost;
  // Fill does not know @SEND@, so it is replaced first; 6 is the length of that mark. The inserted
  // expression is already filled in.
  script.replace(script.find("@SEND@"), 6, SendExpression(receiver, origin));
  return Fill(script, receiver, origin);
}

// Listens in the capture phase and stops marked messages there, so listeners that would run later
// do not see them. Commands are passed on as plain strings and notes as JSON text. From another
// origin, a command is refused with a note but a note is dropped silently.
std::string RelayScript(const std::string& receiver, const std::string& origin) {
  return Fill(kRelay, receiver, origin);
}

std::string ConsoleCaptureScript(const std::string& receiver, const std::string& origin) {
  return Fill(kConsole, receiver, origin);
}

std::string OnlyInOrigin(const std::string& source, const std::string& origin) {
  // The braces keep let and const of `source` local to the block. The closing one follows on the
  // same line, so `source` must not end in a // comment without a line break.
  return "if (window.location.origin === " + Literal(origin) + ") {" + source + "}";
}

}  // namespace tobble::bridge_scripts
