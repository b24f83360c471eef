/*
 * Keeps queued events and named values in a SQLite database, so both outlast the process when the
 * store is a file. The constructor opens it through Open and falls back step by step to a database
 * in memory. Other methods prepare a statement, bind its values and step it, and failed writes
 * throw with SQLite's message. Events form a queue by row id: AddEvent appends, OldestEvents reads
 * from the front and DeleteEventsThrough removes the front once it has been dealt with.
 */
#include "services/cloud/cloud_store.h"

#include <chrono>
#include <stdexcept>

#include "base/log.h"

namespace tobble::cloud {

// Tries the file, then a new file after moving the old one aside, then memory; it throws only if
// all three fail. Errors from creating the directory or renaming are not checked, because the next
// Open fails if they matter.
CloudStore::CloudStore(const std::filesystem::path& file) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  if (Open(file)) return;
  auto aside = file;
  // Seconds since the epoch are added to the name, giving for example cloud.db.corrupt-1700000000,
  // so files set aside at different times do not replace each other.
  aside += ".corrupt-" + std::to_string(std::chrono::system_clock::now().time_since_epoch() /
                                        std::chrono::seconds(1));
  std::filesystem::rename(file, aside, ec);
  Log::Info("Cloud services store " + file.string() + " could not be read; moved aside to " +
            aside.filename().string());
  if (Open(file)) return;
  Log::Info("Cloud services store " + file.string() + " cannot be created; keeping it in memory");
  if (!Open(":memory:")) throw std::runtime_error("the cloud services store cannot be opened");
}

bool CloudStore::Open(const std::filesystem::path& file) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open(file.c_str(), &raw);
  // SQLite can return a handle even when opening fails, and it must be closed, so db_ takes it
  // before the result is checked.
  db_.reset(raw);
  if (rc != SQLITE_OK) return false;
  // Waits up to 2 seconds for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(raw, 2000);
  // AUTOINCREMENT keeps ids from being used again after deletion, so a newer event has a higher id
  // than any before it.
  const char* schema =
      "CREATE TABLE IF NOT EXISTS events(id INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS vals(key TEXT PRIMARY KEY, value TEXT NOT NULL);";
  // SQLite reads the file only when it is first needed, so a damaged one is usually noticed here
  // and not in sqlite3_open.
  if (sqlite3_exec(raw, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    db_.reset();
    return false;
  }
  return true;
}

void CloudStore::Exec(const char* sql) {
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("cloud store: ") + sqlite3_errmsg(db_.get()));
}

// The statement is returned in an owning object, so it is finalized on every path, including when
// a caller throws.
CloudStore::Statement CloudStore::Prepare(const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("cloud store: ") + sqlite3_errmsg(db_.get()));
  return Statement(raw);
}

void CloudStore::AddEvent(const std::string& event_json) {
  auto s = Prepare("INSERT INTO events(body) VALUES(?1)");
  // SQLITE_TRANSIENT makes SQLite take its own copy of the text during the call.
  sqlite3_bind_text(s.get(), 1, event_json.c_str(), static_cast<int>(event_json.size()),
                    SQLITE_TRANSIENT);
  if (sqlite3_step(s.get()) != SQLITE_DONE)
    throw std::runtime_error(std::string("cloud store: ") + sqlite3_errmsg(db_.get()));
}

// Returns up to `limit` rows in rising id order. FlushOnce depends on that order when it deletes
// through the first or last id.
std::vector<std::pair<std::int64_t, std::string>> CloudStore::OldestEvents(int limit) {
  auto s = Prepare("SELECT id, body FROM events ORDER BY id LIMIT ?1");
  sqlite3_bind_int(s.get(), 1, limit);
  std::vector<std::pair<std::int64_t, std::string>> out;
  while (sqlite3_step(s.get()) == SQLITE_ROW) {
    auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 1));
    // The column's text is valid only until the next step, so it is copied into the result here.
    out.emplace_back(sqlite3_column_int64(s.get(), 0), text ? text : "");
  }
  return out;
}

// Removes every row up to and including the id: 7 also deletes 5 and 6 if they are still there.
void CloudStore::DeleteEventsThrough(std::int64_t last_row_id) {
  auto s = Prepare("DELETE FROM events WHERE id <= ?1");
  sqlite3_bind_int64(s.get(), 1, last_row_id);
  if (sqlite3_step(s.get()) != SQLITE_DONE)
    throw std::runtime_error(std::string("cloud store: ") + sqlite3_errmsg(db_.get()));
}

int CloudStore::EventCount() {
  auto s = Prepare("SELECT COUNT(*) FROM events");
  return sqlite3_step(s.get()) == SQLITE_ROW ? sqlite3_column_int(s.get(), 0) : 0;
}

// A missing key gives empty text, which ObtainToken and PollMessages take to mean nothing has been
// saved yet.
std::string CloudStore::GetValue(const std::string& key) {
  auto s = Prepare("SELECT value FROM vals WHERE key = ?1");
  sqlite3_bind_text(s.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(s.get()) != SQLITE_ROW) return "";
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s.get(), 0));
  return text ? text : "";
}

void CloudStore::SetValue(const std::string& key, const std::string& value) {
  // Inserts the key or, if it exists, replaces its value in the same statement; "excluded" is the
  // row that could not be inserted.
  auto s = Prepare(
      "INSERT INTO vals(key, value) VALUES(?1, ?2) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  sqlite3_bind_text(s.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s.get(), 2, value.c_str(), -1, SQLITE_TRANSIENT);
  if (sqlite3_step(s.get()) != SQLITE_DONE)
    throw std::runtime_error(std::string("cloud store: ") + sqlite3_errmsg(db_.get()));
}

}  // namespace tobble::cloud
