#pragma once

#include <string>

namespace tobble {

// The user id kept in the preferences, enciphered, with one rule for every reader: an id that
// cannot be deciphered is dropped (one log line, the key deleted and saved) and reads as empty,
// so the boot logs in as a new user and the page is told no id.
std::string ReadStoredId();
// Keeps `uuid` enciphered and saves the preferences.
void StoreId(const std::string& uuid);

}  // namespace tobble
