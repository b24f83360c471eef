#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace devserver {

// The tables of the cloud endpoints (analytics, push), made on first use; statements with bound
// values only.
void EnsureCloudTables(sqlite3* db);

class Statement {
 public:
  Statement(sqlite3* db, const char* sql);
  Statement& Bind(int index, const std::string& text);
  Statement& Bind(int index, std::int64_t value);
  bool Step();  // true while there is a row; throws on errors
  std::string Text(int column) const;
  std::int64_t Int(int column) const;
  int Changes() const { return sqlite3_changes(db_); }

 private:
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  sqlite3* db_;
  std::unique_ptr<sqlite3_stmt, Finalizer> stmt_;
};

std::int64_t NowMs();

}  // namespace devserver
