/*
 * Creates the cloud endpoints' tables on demand and wraps SQLite's prepared statements so that
 * failures to prepare or step become exceptions. A caller first runs EnsureCloudTables on its
 * connection, since preparing a statement against a missing table throws. It then builds a
 * Statement, binds its values, steps it and reads the columns of the current row. The statement is
 * finalized when the object goes out of scope.
 */
#include "cloud_db.h"

#include <chrono>

namespace devserver {

// Remembers the last connection it set up, so repeated calls cost one comparison. A different
// connection runs the schema again, which IF NOT EXISTS makes harmless.
void EnsureCloudTables(sqlite3* db) {
  static sqlite3* ready = nullptr;
  if (ready == db) return;
  const char* schema =
      "CREATE TABLE IF NOT EXISTS analytics_events("
      "  seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT UNIQUE NOT NULL, batch INTEGER NOT NULL,"
      "  app_instance_id TEXT NOT NULL, name TEXT NOT NULL, params TEXT NOT NULL,"
      "  timestamp_ms INTEGER NOT NULL, received_ms INTEGER NOT NULL);"
      "CREATE TABLE IF NOT EXISTS push_tokens(token TEXT PRIMARY KEY, registered_ms INTEGER);"
      "CREATE TABLE IF NOT EXISTS push_topics(token TEXT NOT NULL, topic TEXT NOT NULL,"
      "  PRIMARY KEY(token, topic));"
      "CREATE TABLE IF NOT EXISTS push_topic_requests(seq INTEGER PRIMARY KEY AUTOINCREMENT,"
      "  token TEXT NOT NULL, topic TEXT NOT NULL, action TEXT NOT NULL);"
      "CREATE TABLE IF NOT EXISTS push_messages(id INTEGER PRIMARY KEY AUTOINCREMENT,"
      "  token TEXT NOT NULL, sender TEXT NOT NULL, data TEXT NOT NULL);";
  char* error = nullptr;
  if (sqlite3_exec(db, schema, nullptr, nullptr, &error) != SQLITE_OK) {
    // Copied before sqlite3_free releases SQLite's own buffer.
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("cannot create the cloud tables: " + message);
  }
  // Set only after success, so a failed setup is tried again on the next call.
  ready = db;
}

Statement::Statement(sqlite3* db, const char* sql) : db_(db) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db));
  stmt_.reset(raw);
}

// Parameters count from 1, columns from 0. SQLITE_TRANSIENT makes SQLite copy the text, so a
// temporary string may be passed, as Ingest does.
Statement& Statement::Bind(int index, const std::string& text) {
  sqlite3_bind_text(stmt_.get(), index, text.c_str(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
  sqlite3_bind_int64(stmt_.get(), index, value);
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_.get());
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw std::runtime_error(std::string("sqlite: ") + sqlite3_errmsg(db_));
}

// A NULL column has no text pointer and reads as an empty string.
std::string Statement::Text(int column) const {
  auto* t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_.get(), column));
  return t ? t : "";
}

std::int64_t Statement::Int(int column) const {
  return sqlite3_column_int64(stmt_.get(), column);
}

// Wall-clock milliseconds since the Unix epoch; they can step back when the system clock is set.
std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace devserver
