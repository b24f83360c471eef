/*
 * Keeps key/value settings in memory and mirrors them to one SQLite table. The constructor opens
 * the file and reads its rows into values_, which answers the getters; sets and deletes change
 * values_ at once and note the same change in dirty_. Save writes dirty_ in one transaction and
 * empties it only after the commit, so a failed save loses no pending change. SQLite failures
 * travel as SqliteError, whose code makes the constructor throw, run from memory or start a new
 * file. While db_ is null, a Save with pending changes opens the file first.
 */
#include "platform/preferences.h"

#include <sqlite3.h>

#include <chrono>
#include <stdexcept>

#include "base/brand.h"
#include "base/log.h"
#include "base/threading/main_thread.h"

namespace tobble {
namespace {
// A failure of SQLite with its primary result code, so the caller can tell a lock from a broken
// file from a refused write.
class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& message) : std::runtime_error(message), code(code) {}
  int code;
};

// The mask drops any extended bits so that IsLock and IsBroken can compare primary codes:
// SQLITE_BUSY_SNAPSHOT, 517, becomes 517 & 0xff = 5, which is SQLITE_BUSY. The exception copies
// the message, so it outlives the connection it came from.
[[noreturn]] void Fail(sqlite3* db, int rc) {
  throw SqliteError(rc & 0xff, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
}

struct StatementCloser {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr); rc != SQLITE_OK) Fail(db, rc);
  return Statement(raw);
}

void Exec(sqlite3* db, const char* sql) {
  if (int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr); rc != SQLITE_OK) Fail(db, rc);
}

bool IsLock(int code) {
  return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}
bool IsBroken(int code) {
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

}  // namespace

void Preferences::Closer::operator()(sqlite3* db) const {
  sqlite3_close_v2(db);
}

Preferences::Preferences(std::filesystem::path file) : file_(std::move(file)) {
  try {
    Open();
    Load();
    return;
  } catch (const SqliteError& e) {
    // Load may have failed halfway, so its rows are dropped too; the connection is closed before
    // MoveAside renames the file.
    db_.reset();
    values_.clear();
    if (IsLock(e.code))
      throw PreferencesLocked("preferences file " + file_.string() +
                              " is locked by another process (still after " +
                              std::to_string(kBusyTimeoutMs / 1000) + " s); is " +
                              std::string(brand::kName) + " already running?");
    if (!IsBroken(e.code)) {
      Log::Error("Preferences file " + file_.string() + " cannot be opened (" + e.what() +
                 "); going on with preferences in memory, each save tries the file again");
      // Keeps the first failing Save from logging the same trouble again, and makes the first one
      // that gets through report it.
      refused_ = true;
      return;
    }
    MoveAside(e.what());
  }
  // Only a broken file leads here. Any SQLite failure now, even a lock, means running from memory
  // instead of an exception.
  try {
    Open();
  } catch (const SqliteError& e) {
    db_.reset();
    Log::Error("Preferences file " + file_.string() + " cannot be created (" + e.what() +
               "); going on with preferences in memory, each save tries the file again");
    refused_ = true;
  }
}

Preferences::~Preferences() = default;

void Preferences::MoveAside(const std::string& why) {
  auto aside = file_;
  aside += ".corrupt-" + std::to_string(std::chrono::system_clock::now().time_since_epoch() /
                                        std::chrono::seconds(1));
  std::error_code ec;
  std::filesystem::rename(file_, aside, ec);
  if (ec) {
    Log::Error("Preferences file " + file_.string() + " is broken (" + why +
               ") and cannot be moved aside (" + ec.message() + "); starting empty");
    return;
  }
  Log::Error("Preferences file " + file_.string() + " could not be read (" + why +
             "); moved aside to " + aside.string() + " and starting empty");
}

void Preferences::Open() {
  std::error_code ec;
  // A failure here is left in `ec` unread: without the folder the open below fails and reports it.
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(file_.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite usually hands out a connection even when opening fails, so it is owned before rc is
  // checked and gets closed either way.
  db_.reset(raw);
  if (rc != SQLITE_OK) Fail(raw, rc);
  sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
  // Opening alone does not read the file, so this is where a broken or locked one shows, after the
  // busy time-out is set. `value` has no declared type, so SQLite keeps the text "12" as text and
  // the number 12 as an integer, which Load relies on.
  Exec(db_.get(), "CREATE TABLE IF NOT EXISTS preferences(key TEXT PRIMARY KEY, value)");
}

// A row is kept when its key is there and its value is a number or text; any other row is
// skipped on its own.
void Preferences::Load() {
  auto stmt = Prepare(db_.get(), "SELECT key, value FROM preferences");
  int rc;
  int row = 0;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    ++row;
    const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    const int type = sqlite3_column_type(stmt.get(), 1);
    if (!key || type == SQLITE_NULL || type == SQLITE_FLOAT) {
      Log::Error("Preferences file " + file_.string() + ": row " + std::to_string(row) +
                 (key ? " ('" + std::string(key) + "')" : std::string()) + " skipped: " +
                 (key ? "its value is neither a whole number nor text" : "it has no key"));
      continue;
    }
    if (type == SQLITE_INTEGER) {
      values_[key] = static_cast<long long>(sqlite3_column_int64(stmt.get(), 1));
    } else {
      const auto* text = sqlite3_column_text(stmt.get(), 1);
      // The text is fetched before its byte count, so the count is that of the UTF-8 form; passing
      // it keeps text with embedded zero bytes whole.
      values_[key] = std::string(text ? reinterpret_cast<const char*>(text) : "",
                                 static_cast<size_t>(sqlite3_column_bytes(stmt.get(), 1)));
    }
  }
  // The loop also ends on an error, which must not pass for the end of the table.
  if (rc != SQLITE_DONE) Fail(db_.get(), rc);
}

Preferences& Preferences::Current() {
  TOBBLE_ASSERT_MAIN_THREAD();
  Preferences* installed = CurrentOrNull();
  if (!installed) throw std::logic_error("no preferences are open");
  return *installed;
}

// A key that holds text gives the fallback too; nothing is converted. GetString treats numbers the
// same way.
int Preferences::GetInt(const std::string& key, int fallback) const {
  TOBBLE_ASSERT_MAIN_THREAD();
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<long long>(it->second)) return fallback;
  return static_cast<int>(std::get<long long>(it->second));
}

std::string Preferences::GetString(const std::string& key, const std::string& fallback) const {
  TOBBLE_ASSERT_MAIN_THREAD();
  auto it = values_.find(key);
  if (it == values_.end() || !std::holds_alternative<std::string>(it->second)) return fallback;
  return std::get<std::string>(it->second);
}

void Preferences::SetInt(const std::string& key, int value) {
  TOBBLE_ASSERT_MAIN_THREAD();
  values_[key] = static_cast<long long>(value);
  // One entry per key: a later set or delete replaces the earlier one, so Save writes only the
  // last state.
  dirty_[key] = values_[key];
}

void Preferences::SetString(const std::string& key, const std::string& value) {
  TOBBLE_ASSERT_MAIN_THREAD();
  values_[key] = value;
  dirty_[key] = values_[key];
}

bool Preferences::HasKey(const std::string& key) const {
  return values_.count(key) > 0;
}

void Preferences::DeleteKey(const std::string& key) {
  TOBBLE_ASSERT_MAIN_THREAD();
  values_.erase(key);
  dirty_[key] = std::nullopt;
}

void Preferences::DeleteAll() {
  TOBBLE_ASSERT_MAIN_THREAD();
  // The keys must be marked before values_ is cleared, as they are taken from it. Keys deleted
  // earlier keep their own marks in dirty_.
  for (auto& [key, value] : values_) dirty_[key] = std::nullopt;
  values_.clear();
}

bool Preferences::Save() {
  TOBBLE_ASSERT_MAIN_THREAD();
  if (dirty_.empty()) return true;
  try {
    if (!db_) Open();
    Write();
  } catch (const SqliteError& e) {
    // Reopened at the next try: a connection opened on a read-only file stays read-only.
    db_.reset();
    if (!refused_)
      Log::Error("Preferences cannot be saved to " + file_.string() + " (" + e.what() +
                 "); the values stay in memory and the next save tries again");
    refused_ = true;
    return false;
  }
  if (refused_) Log::Info("Preferences saved to " + file_.string() + " again");
  refused_ = false;
  dirty_.clear();
  return true;
}

void Preferences::Write() {
  sqlite3* db = db_.get();
  // Takes the write lock at the start, so waiting for another process happens here and not after
  // some changes are already written.
  Exec(db, "BEGIN IMMEDIATE");
  try {
    auto put = Prepare(db, "INSERT OR REPLACE INTO preferences(key, value) VALUES(?, ?)");
    auto del = Prepare(db, "DELETE FROM preferences WHERE key = ?");
    for (auto& [key, value] : dirty_) {
      sqlite3_stmt* s = value ? put.get() : del.get();
      // The two statements are reused for each key, and SQLite refuses new bindings on a stepped
      // statement until it is reset.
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
      if (int rc = sqlite3_step(s); rc != SQLITE_DONE) Fail(db, rc);
    }
    Exec(db, "COMMIT");
  } catch (...) {
    // Both statements are already finalized by the unwinding. The result is ignored because the
    // first error is the one to report, and Save then closes the connection.
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace tobble
