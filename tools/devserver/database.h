#pragma once

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>

namespace devserver {

struct User {
  std::string uuid;
  std::string displayId;
  std::string sessionToken;
  int loginCount = 0;
};

// The server's SQLite file: the users, and whatever tables other endpoints create through
// handle(). Every statement is prepared with bound values.
class Database {
 public:
  // Opens or creates the file and its tables; throws std::runtime_error when it cannot.
  explicit Database(const std::string& file);

  // A new user with a random v4 uuid, a short display id and a fresh token, login count 1.
  User CreateUser();
  // Logs a known user in again: count up, new token. Nothing when the uuid is unknown.
  std::optional<User> LoginAgain(const std::string& uuid);
  int UserCount();

  sqlite3* handle() const { return db_.get(); }

 private:
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  std::unique_ptr<sqlite3, Closer> db_;
};

// A fresh random token (hex of 32 random bytes).
std::string RandomToken();

}  // namespace devserver
