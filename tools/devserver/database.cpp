/*
 * Keeps the server's users in one SQLite table and makes their random identities. The constructor
 * opens the file and creates the table if needed, so the other methods can rely on it. CreateUser
 * inserts a fresh identity, and LoginAgain counts a return visit and issues a new session token.
 * Values reach SQL only through bound parameters, and the identifiers are all drawn from the
 * kernel's random source through Fill.
 */
#include "database.h"

#include <glib.h>
#include <sys/random.h>

#include <stdexcept>

namespace devserver {
namespace {

struct StatementFinalizer {
  void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Statement Prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK)
    throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db));
  return Statement(raw);
}

// SQLite copies the text at once, which LoginAgain needs: it binds a token that is gone by the end
// of the statement.
void Bind(sqlite3_stmt* s, int index, const std::string& text) {
  sqlite3_bind_text(s, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

std::string Column(sqlite3_stmt* s, int index) {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, index));
  return text ? text : "";
}

// getrandom may return fewer bytes than asked, so p and size advance until the buffer is full. A
// failure throws, so no identifier is built from unfilled memory.
void Fill(void* out, size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0) throw std::runtime_error("no random bytes");
    p += n;
    size -= static_cast<size_t>(n);
  }
}

std::string RandomDisplayId() {
  // Eight characters without look-alikes (no 0/O, 1/I).
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  unsigned char bytes[8];
  Fill(bytes, sizeof bytes);
  std::string id;
  // The alphabet has 32 characters and 256 is a multiple of 32, so each is equally likely. Byte 33
  // gives index 1, "B". A change in the alphabet's length must change the divisor too.
  for (unsigned char b : bytes) id += kAlphabet[b % 32];
  return id;
}

std::string RandomUuid() {
  unsigned char b[16];
  Fill(b, sizeof b);
  b[6] = (b[6] & 0x0F) | 0x40;  // version 4
  b[8] = (b[8] & 0x3F) | 0x80;  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the usual groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 15];
  }
  return out;
}

}  // namespace

// 32 random bytes written as 64 lowercase hex digits, high half of each byte first.
std::string RandomToken() {
  unsigned char b[32];
  Fill(b, sizeof b);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

Database::Database(const std::string& file) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // Stored before rc is checked, because SQLite usually hands back a handle even when opening
  // fails; it must still be owned, and it holds the error text.
  db_.reset(raw);
  if (rc != SQLITE_OK)
    throw std::runtime_error("cannot open database " + file + ": " +
                             (raw ? sqlite3_errmsg(raw) : "out of memory"));
  // Waits up to 2000 ms for a lock held by another connection before a statement fails as busy.
  sqlite3_busy_timeout(raw, 2000);
  char* error = nullptr;
  rc = sqlite3_exec(raw,
                    "CREATE TABLE IF NOT EXISTS users ("
                    " uuid TEXT PRIMARY KEY,"
                    " display_id TEXT NOT NULL UNIQUE,"
                    " session_token TEXT NOT NULL,"
                    " login_count INTEGER NOT NULL,"
                    " created_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,"
                    " last_login TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP)",
                    nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : "unknown error";
    sqlite3_free(error);
    throw std::runtime_error("cannot set up database " + file + ": " + message);
  }
}

User Database::CreateUser() {
  // Uniqueness is left to the table's constraints rather than checked beforehand. Attempts 0 to 20
  // may collide and draw again; a collision on attempt 21, the 22nd draw, throws. Other errors
  // throw at once.
  for (int attempt = 0;; ++attempt) {
    User u{RandomUuid(), RandomDisplayId(), RandomToken(), 1};
    auto s = Prepare(db_.get(),
                     "INSERT INTO users (uuid, display_id, session_token, login_count) "
                     "VALUES (?, ?, ?, 1)");
    Bind(s.get(), 1, u.uuid);
    Bind(s.get(), 2, u.displayId);
    Bind(s.get(), 3, u.sessionToken);
    int rc = sqlite3_step(s.get());
    if (rc == SQLITE_DONE) return u;
    // A display id (or, rarer still, a uuid) already taken: draw again.
    if (rc != SQLITE_CONSTRAINT || attempt > 20)
      throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db_.get()));
  }
}

// Returns the user as stored after the update, or nullopt for an unknown uuid. The new token
// overwrites the old one, so a user has a single current token.
std::optional<User> Database::LoginAgain(const std::string& uuid) {
  auto update = Prepare(db_.get(),
                        "UPDATE users SET login_count = login_count + 1, session_token = ?, "
                        "last_login = CURRENT_TIMESTAMP WHERE uuid = ?");
  Bind(update.get(), 1, RandomToken());
  Bind(update.get(), 2, uuid);
  if (sqlite3_step(update.get()) != SQLITE_DONE)
    throw std::runtime_error(std::string("database: ") + sqlite3_errmsg(db_.get()));
  // An UPDATE that matches no row still ends with SQLITE_DONE; only the change count shows that
  // the uuid is unknown.
  if (sqlite3_changes(db_.get()) == 0) return std::nullopt;
  auto read = Prepare(db_.get(),
                      "SELECT uuid, display_id, session_token, login_count FROM users "
                      "WHERE uuid = ?");
  Bind(read.get(), 1, uuid);
  // The row can be gone by now if another connection deleted it after the update.
  if (sqlite3_step(read.get()) != SQLITE_ROW) return std::nullopt;
  return User{Column(read.get(), 0), Column(read.get(), 1), Column(read.get(), 2),
              sqlite3_column_int(read.get(), 3)};
}

// COUNT yields a row even for an empty table. Unlike the methods above, a failed step gives 0 here
// instead of throwing, though a failed prepare still throws.
int Database::UserCount() {
  auto s = Prepare(db_.get(), "SELECT COUNT(*) FROM users");
  return sqlite3_step(s.get()) == SQLITE_ROW ? sqlite3_column_int(s.get(), 0) : 0;
}

}  // namespace devserver
