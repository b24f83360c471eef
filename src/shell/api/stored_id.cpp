/*
 * Keeps the user id enciphered under one preference key: StoreId writes and saves it, and
 * ReadStoredId deciphers it, deleting text that raises CipherError.
 */
#include "shell/api/stored_id.h"

#include "base/log.h"
#include "platform/preferences.h"
#include "shell/api/util.h"
#include "shell/foundation/preference_keys.h"

namespace tobble {

std::string ReadStoredId() {
  auto& prefs = Preferences::Current();
  const std::string stored = prefs.GetString(PreferenceKey::TobbleID, "");
  // Nothing stored is no failure: it returns before Decrypt and logs nothing.
  if (stored.empty()) return "";
  try {
    return Util::Decrypt(stored);
  } catch (const CipherError& e) {
    Log::Info(std::string("Stored user id cannot be read (") + e.what() + "); it is dropped");
    prefs.DeleteKey(PreferenceKey::TobbleID);
    prefs.Save();
    return "";
  }
}

void StoreId(const std::string& uuid) {
  auto& prefs = Preferences::Current();
  prefs.SetString(PreferenceKey::TobbleID, Util::Encrypt(uuid));
  prefs.Save();
}

}  // namespace tobble
