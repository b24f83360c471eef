/*
 * Keeps preferences in memory and mirrors them to SQLite. The constructor opens the database and
 * loads every row into values_, which answers all reads. Setters and deletes change values_ at
 * once and note the same key in dirty_; Save() writes only the dirty_ entries, in one transaction.
 * A key must therefore be changed in both maps together, or memory and disk drift apart.
 */
#include "engine/preferences.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>

#include "engine/log.h"

namespace tobble {
namespace {
Preferences* g_current = nullptr;

struct StatementCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("preferences: ") + sqlite3_errmsg(db));
  return Statement(raw);
}

// SQLite allocates the error text, so it is copied into a string and freed before the throw.
void Exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string message = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("preferences: " + message);
  }
}
}  // namespace

void Preferences::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

// A failure in either Open() or Load() leads to the same recovery: close, rename, start again with
// an empty file. An exception from the second Open() leaves the constructor.
Preferences::Preferences(std::filesystem::path file) : file_(std::move(file)) {
  try {
    Open();
    Load();
  } catch (const std::exception& e) {
    // Closes the connection before the file is renamed, so the new database does not share the old
    // handle.
    db_.reset();
    auto aside = file_;
    // The suffix is the time in whole seconds, which keeps files set aside at different times
    // apart.
    aside += ".corrupt-" + std::to_string(std::chrono::system_clock::now().time_since_epoch() /
                                          std::chrono::seconds(1));
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    Log::Error("Preferences file " + file_.string() + " could not be read (" + e.what() +
               "); moved aside to " + aside.string() + " and starting empty");
    // Load() may have read some rows before it failed; they are dropped so that memory matches the
    // new empty table.
    values_.clear();
    Open();
  }
}

// Does not save: changes still in dirty_ are lost.
Preferences::~Preferences() = default;

void Preferences::Open() {
  std::error_code ec;
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually hands back a handle even when opening fails, so db_ takes it before rc is
  // checked and it gets closed either way.
  db_.reset(raw);
  if (rc != SQLITE_OK) throw std::runtime_error(raw ? sqlite3_errmsg(raw) : "cannot open");
  sqlite3_busy_timeout(db_.get(), 2000);
  // The value column has no declared type, so SQLite stores integers and text as they were bound,
  // and Load() can tell them apart.
  Exec(db_.get(), "CREATE TABLE IF NOT EXISTS preferences(key TEXT PRIMARY KEY, value)");
}

void Preferences::Load() {
  auto stmt = Prepare(db_.get(), "SELECT key, value FROM preferences");
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    std::string key = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    if (sqlite3_column_type(stmt.get(), 1) == SQLITE_INTEGER) {
      values_[key] = static_cast<long long>(sqlite3_column_int64(stmt.get(), 1));
    } else {
      // The text is fetched before its byte count, since the fetch may convert the value; the
      // count keeps embedded zero bytes. A NULL value loads as an empty string.
      const auto* text = sqlite3_column_text(stmt.get(), 1);
      values_[key] = std::string(text ? reinterpret_cast<const char*>(text) : "",
                                 static_cast<size_t>(sqlite3_column_bytes(stmt.get(), 1)));
    }
  }
  // The loop also ends on an error, so anything but SQLITE_DONE means that rows may be missing.
  if (rc != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_.get()));
}

Preferences& Preferences::Current() {
  if (!g_current) throw std::logic_error("no preferences are open");
  return *g_current;
}
Preferences* Preferences::CurrentOrNull() { return g_current; }
void Preferences::SetCurrent(Preferences* prefs) { g_current = prefs; }

int Preferences::GetInt(const std::string& key, int fallback) const {
  auto it = values_.find(key);
  // No conversion between types: after SetString("n", "5"), GetInt("n", 7) returns 7.
  if (it == values_.end() || !std::holds_alternative<long long>(it->second)) return fallback;
  return static_cast<int>(std::get<long long>(it->second));
}

std::string Preferences::GetString(const std::string& key, const std::string& fallback) const {
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<std::string>(it->second)) return fallback;
  return std::get<std::string>(it->second);
}

void Preferences::SetInt(const std::string& key, int value) {
  values_[key] = static_cast<long long>(value);
  dirty_[key] = values_[key];
}

void Preferences::SetString(const std::string& key, const std::string& value) {
  values_[key] = value;
  dirty_[key] = values_[key];
}

bool Preferences::HasKey(const std::string& key) const { return values_.count(key) > 0; }

void Preferences::DeleteKey(const std::string& key) {
  values_.erase(key);
  // The deletion has to be remembered, because the row may still be on disk. For a key that was
  // never saved, the later DELETE just matches nothing.
  dirty_[key] = std::nullopt;
}

void Preferences::DeleteAll() {
  // Marks the keys before values_ is cleared, as they are read from there. Keys deleted earlier
  // already have their mark.
  for (auto& [key, value] : values_) dirty_[key] = std::nullopt;
  values_.clear();
}

void Preferences::Save() {
  if (dirty_.empty()) return;
  sqlite3* db = db_.get();
  // Takes the write lock at the start, waiting up to the 2000 ms busy timeout, rather than failing
  // halfway through. It stands outside the try because without a transaction there is nothing to
  // roll back.
  Exec(db, "BEGIN IMMEDIATE");
  try {
    auto put = Prepare(db, "INSERT OR REPLACE INTO preferences(key, value) VALUES(?, ?)");
    auto del = Prepare(db, "DELETE FROM preferences WHERE key = ?");
    for (auto& [key, value] : dirty_) {
      sqlite3_stmt* s = value ? put.get() : del.get();
      // A statement that has been stepped must be reset before it accepts new bindings.
      sqlite3_reset(s);
      sqlite3_bind_text(s, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      if (value) {
        if (auto* i = std::get_if<long long>(&*value)) {
          sqlite3_bind_int64(s, 2, *i);
        } else {
          const auto& text = std::get<std::string>(*value);
          sqlite3_bind_text(s, 2, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
      }
      if (sqlite3_step(s) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
    }
    Exec(db, "COMMIT");
  } catch (...) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // Reached only after the commit. When a step throws, dirty_ is kept, so a later Save() tries the
  // same changes again.
  dirty_.clear();
}

}  // namespace tobble
