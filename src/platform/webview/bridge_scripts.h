#pragma once

#include <string>

namespace tobble {

// The page side of the message bridge. The native message handlers live in a script world of
// their own, which no page script can enter; the page's top frame talks to them by posting a
// marked message to its own window, and a script of that world passes on what came from the
// allowed origin only (the browser sets each message event's origin from the sending frame).
namespace bridge_scripts {

// The script world that holds the message handlers and the relay.
inline constexpr const char* kWorld = "tobble";
// The handler for the page's notes (console lines, errors, refused senders).
inline constexpr const char* kNotesHandler = "pageNotes";
// Marks a posted message as a bridge command ({kCommandKey: receiver, text}) or a note
// ({kNoteKey: receiver, note}).
inline constexpr const char* kCommandKey = "tobble.bridge";
inline constexpr const char* kNoteKey = "tobble.note";

// The expression the page calls with one text to send it to `receiver`; only a top document
// of `origin` ("http://localhost:50000", as a browser writes it) is listened to.
std::string SendExpression(const std::string& receiver, const std::string& origin);
// Page world, top frame, document start: defines window.NativeHost in documents of `origin`.
std::string NativeHostScript(const std::string& receiver, const std::string& origin);
// Handler world, top frame, document start: relays marked messages from frames of `origin` to
// the handlers `receiver` and kNotesHandler, and notes the first refusal of each other origin.
std::string RelayScript(const std::string& receiver, const std::string& origin);
// Page world, top frame, document start: console.* calls, uncaught errors and unhandled
// rejections as notes, each with its source and line.
std::string ConsoleCaptureScript(const std::string& receiver, const std::string& origin);
// `source` run only when the document is of `origin`.
std::string OnlyInOrigin(const std::string& source, const std::string& origin);

}  // namespace bridge_scripts
}  // namespace tobble
