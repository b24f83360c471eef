#pragma once

#include <string>

namespace tobble {

// The game server's login answer; field names are the JSON member names.
struct LoginJson {
  std::string session_token;
  std::string ga_id;
  std::string uuid;
  std::string display_id;
  std::string contents;
  int login_count = 0;
  std::string index_html;
  std::string js_files;
  // The content server's version of the game's files: when it changes, every file fetched
  // from the content server is asked about again. Text or a number in the answer; may be absent.
  std::string contentVersion;
};

}  // namespace tobble
