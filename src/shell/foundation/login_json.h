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
};

}  // namespace tobble
