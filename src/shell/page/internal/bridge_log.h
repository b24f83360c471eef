#pragma once

#include <string>
#include <vector>

#include "shell/page/bridge_data.h"

namespace tobble {

// The user id logs a player in, so the log shows only enough of it to tell ids apart:
// "4d2c…(36)", or "(none)".
std::string MaskedId(const std::string& id);

// `text` as a JSON string, cut after 80 bytes with its length: one line whatever it holds.
std::string QuotedText(const std::string& text);

// The developer mode's one line for a bridge message: its type and the members `fields` names,
// text as JSON strings cut when long, e.g. `Bridge: PlaySE name="tap" loop=false`. With
// `secret_fields` the name and session (a user id, a session token) are masked like MaskedId.
std::string DescribeBridgeMessage(const BridgeData& d, const std::vector<std::string>& fields,
                                  bool secret_fields);

}  // namespace tobble
