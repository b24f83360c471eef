#pragma once

namespace tobble {

// The preference keys that more than one file reads or writes.
struct PreferenceKey {
  // The user id, enciphered (Util::Encrypt); read and written through api/stored_id.h.
  static constexpr const char* TobbleID = "TobbleID";
  // Plays counted for the review prompt; -1 once the store page was opened (counting stops).
  static constexpr const char* PlayCount = "PlayCount";
  // How often the review prompt was opened.
  static constexpr const char* ReviewCount = "ReviewCount";
  // Development builds: the number of the chosen release target.
  static constexpr const char* Environment = "Environment";
};

}  // namespace tobble
