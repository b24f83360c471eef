#pragma once

#include <optional>
#include <string>

namespace tobble {

// One message of the page: the JSON object that NativeHost.call carries. Member names are the
// JSON names; a text member the message leaves out is absent, `time` and `value` are 0 and
// `loop` is false.
struct BridgeData {
  std::optional<std::string> type;
  std::optional<std::string> name;
  float time = 0;
  bool loop = false;
  std::optional<std::string> session;
  std::optional<std::string> displayId;
  std::optional<std::string> callback;
  std::optional<std::string> unloaded;
  std::optional<std::string> closed;
  int value = 0;

  bool HasName() const { return name.has_value(); }
  bool NameNotEmpty() const { return name.has_value() && !name->empty(); }
};

// What a command needs of its message before it acts.
enum class BridgeCondition {
  None,
  NamePresent,   // the message carries a `name`
  NameNotEmpty,  // the message carries a `name` that is not ""
};
bool Holds(BridgeCondition condition, const BridgeData& d);
// "name present", "name not empty", or "" for None.
const char* ToText(BridgeCondition condition);

// Parses `msg` into `out`. False, with the reason in `error`, when the text is not a JSON
// object or a member has the wrong JSON type (a JSON null counts as left out). Unknown members
// are ignored; a message without `type` parses but names no command. `type` is read first: a
// message refused for a later member keeps it in `out`, so the refusal can name the command.
bool ParseBridgeData(const std::string& msg, BridgeData& out, std::string& error);

}  // namespace tobble
