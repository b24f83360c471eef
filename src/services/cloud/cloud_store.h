#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tobble::cloud {

// What the cloud client keeps on disk: analytics events not yet taken by the server, in the
// order they were logged, and a few values of this install (the push token). One SQLite file;
// used only from the client's worker thread.
class CloudStore {
 public:
  // Opens or creates the file. One that cannot be read is moved aside and started afresh; when
  // even that fails the store lives in memory (events then last only as long as the process).
  explicit CloudStore(const std::filesystem::path& file);

  void AddEvent(const std::string& event_json);
  // The oldest `limit` events: (row id, JSON text).
  std::vector<std::pair<std::int64_t, std::string>> OldestEvents(int limit);
  void DeleteEventsThrough(std::int64_t last_row_id);
  int EventCount();

  std::string GetValue(const std::string& key);
  void SetValue(const std::string& key, const std::string& value);

 private:
  bool Open(const std::filesystem::path& file);
  void Exec(const char* sql);
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  struct Finalizer {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;
  Statement Prepare(const char* sql);
  std::unique_ptr<sqlite3, Closer> db_;
};

}  // namespace tobble::cloud
