/*
 * Runs the development server as a real process and checks its HTTP answers, admin state, log,
 * exit codes and error output. A test sends requests through the process wrapper, then reads their
 * effects from the answers, State(), Requests() or Log(). Tests that need just a default server
 * take it from a fixture; the others start their own, with options from a small helper where
 * needed, or run the program to its end with RunProgram. Where a server uses a TempDir, the folder
 * is declared first, so the server is destroyed before its files are removed.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <regex>

#include "platform/http/http_client.h"
#include "support/devserver_fixture.h"
#include "support/pump.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

// Parses without exceptions: text that is not JSON gives a discarded value, which is no object
// either. The test then fails with the answer's status and text, and the caller gets an empty
// object, because value() throws on anything but an object.
nlohmann::json JsonBody(const HttpResponse& r) {
  auto j = nlohmann::json::parse(r.text(), nullptr, false);
  EXPECT_TRUE(j.is_object()) << r.status << " " << r.text() << r.error;
  return j.is_object() ? j : nlohmann::json::object();
}

DevServerProcess::Options WithDb(const std::filesystem::path& db) {
  DevServerProcess::Options o;
  o.db = db;
  return o;
}
DevServerProcess::Options WithSettings(const std::filesystem::path& settings) {
  DevServerProcess::Options o;
  o.settings = settings;
  return o;
}
DevServerProcess::Options WithContent(const std::filesystem::path& content) {
  DevServerProcess::Options o;
  o.content = content;
  return o;
}

// Lower-case hex with the version digit 4 opening the third group and the variant digit, 8 to b,
// opening the fourth; 0f8fad5b-d9cb-469f-a165-70867728950e fits. The pattern has no anchors, so it
// needs regex_match, which takes the whole string.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

class DevServerTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so no users, switches or faults carry
  // over. The exact user counts below rely on that.
  DevServerProcess server;
};

TEST_F(DevServerTest, NewUserGetsAFreshIdentity) {
  HttpResponse r = server.Get("/v2/api/login");
  ASSERT_EQ(r.status, 200) << r.text();
  auto a = JsonBody(r);
  EXPECT_TRUE(std::regex_match(a.value("uuid", ""), kUuidV4)) << a.dump();
  // The login that creates the user already counts as its first.
  EXPECT_EQ(a.value("login_count", 0), 1);
  EXPECT_TRUE(std::regex_match(a.value("session_token", ""), std::regex("[0-9a-f]{64}")));
  EXPECT_FALSE(a.value("display_id", "").empty());
  // The member is a string that holds a JSON array, not an array, so it is compared as text,
  // spacing included.
  EXPECT_EQ(a.value("js_files", ""), R"(["app/game.min.js"])");
  for (const char* key : {"ga_id", "contents", "index_html"})
    EXPECT_TRUE(a.contains(key) && a[key].is_string()) << key;

  // A second login without a UUID makes another user, hence the count of 2 at the end.
  auto b = JsonBody(server.Get("/v2/api/login"));
  EXPECT_NE(a["uuid"], b["uuid"]);
  EXPECT_NE(a["display_id"], b["display_id"]);
  EXPECT_NE(a["session_token"], b["session_token"]);
  EXPECT_EQ(server.State()["users"], 2);
}

TEST_F(DevServerTest, ReturningUserCountsUpWithANewToken) {
  auto first = JsonBody(server.Get("/v2/api/login"));
  std::string uuid = first["uuid"];
  // Creation counted as 1, so the two returns must answer 2 and then 3.
  for (int expected = 2; expected <= 3; ++expected) {
    HttpResponse r = server.Get("/v2/api/login?UUID=" + uuid);
    ASSERT_EQ(r.status, 200) << r.text();
    auto again = JsonBody(r);
    EXPECT_EQ(again["uuid"], uuid);
    EXPECT_EQ(again["display_id"], first["display_id"]);
    EXPECT_EQ(again["login_count"], expected);
    EXPECT_NE(again["session_token"], first["session_token"]);
    // Moves the baseline on, so the third token is compared with the second and not with the
    // first.
    first = again;
  }
  EXPECT_EQ(server.State()["users"], 1);
}

TEST_F(DevServerTest, UnknownAndBadIdsAreRefusedWithoutAUser) {
  struct Case {
    std::string query;
    long status;
  };
  // A well-formed id that belongs to nobody is 404; an empty, misshapen or over-long one is 400.
  // The last query decodes to a quote followed by an SQL statement, and must be refused for its
  // form like the others.
  for (const Case& c : std::vector<Case>{
           {"?UUID=0f8fad5b-d9cb-469f-a165-70867728950e", 404},
           {"?UUID=", 400},
           {"?UUID=xyz", 400},
           {"?UUID=0f8fad5b-d9cb-469f-a165-70867728950e0", 400},  // over-long
           {"?UUID=" + std::string(5000, 'a'), 400},
           {"?UUID=0f8fad5b_d9cb_469f_a165_70867728950e", 400},
           {"?UUID=0f8fad5b-d9cb-469f-a165-7086772895%00", 400},
           {"?UUID=%27%3B%20DROP%20TABLE%20users%3B--", 400},
       }) {
    EXPECT_EQ(server.Get("/v2/api/login" + c.query).status, c.status) << c.query;
  }
  EXPECT_EQ(server.State()["users"], 0);
  // A login without an id has to add a user, so it can succeed only if the table survived the
  // queries above.
  EXPECT_EQ(server.Get("/v2/api/login").status, 200) << "the table is still there";
}

TEST_F(DevServerTest, MaintenanceAnswers503OnBothPathsWhileOn) {
  // Made before the switch goes on, so that the returning-user login can be tried during
  // maintenance too.
  std::string uuid = JsonBody(server.Get("/v2/api/login"))["uuid"];
  server.SetState({{"maintenance", true}});
  for (const std::string& path :
       {std::string("/v2/api/appversion/android"), std::string("/v2/api/appversion/ios"),
        std::string("/v2/api/login"), "/v2/api/login?UUID=" + uuid}) {
    EXPECT_EQ(server.Get(path).status, 503) << path;
  }
  // The admin state still answers during maintenance. The count stays at the one user made
  // beforehand, although a login without an id was among the refused requests.
  EXPECT_EQ(server.State()["users"], 1) << "no user made during maintenance";
  server.SetState({{"maintenance", false}});
  EXPECT_EQ(server.Get("/v2/api/login?UUID=" + uuid).status, 200);
  EXPECT_EQ(server.Get("/v2/api/appversion/ios").status, 200);
}

TEST_F(DevServerTest, VersionAnswerCarriesTheMinimumVersionAndPlatform) {
  auto a = JsonBody(server.Get("/v2/api/appversion/android"));
  // With no minimum version set, the answer carries a dash and not an empty or absent member.
  EXPECT_EQ(a["version"], "-");
  EXPECT_EQ(a["OS"], "android");
  server.SetState({{"minimum_version", "1.2.0"}});
  auto b = JsonBody(server.Get("/v2/api/appversion/ios"));
  EXPECT_EQ(b["version"], "1.2.0");
  EXPECT_EQ(b["OS"], "ios");
  // The platform is part of the route: an unknown or empty one is not found, rather than echoed
  // back in OS.
  EXPECT_EQ(server.Get("/v2/api/appversion/windows").status, 404);
  EXPECT_EQ(server.Get("/v2/api/appversion/").status, 404);
}

TEST(DevServerRestart, UsersAreKeptAcrossARestart) {
  TempDir dir;
  std::string uuid;
  {
    // The inner scope ends the first process before the second opens the same database file. The
    // count of 2 afterwards shows that both the user and its login count were stored.
    DevServerProcess first(WithDb(dir / "users.db"));
    uuid = JsonBody(first.Get("/v2/api/login"))["uuid"];
    EXPECT_EQ(first.Stop(), 0);
  }
  DevServerProcess second(WithDb(dir / "users.db"));
  HttpResponse r = second.Get("/v2/api/login?UUID=" + uuid);
  ASSERT_EQ(r.status, 200) << r.text();
  EXPECT_EQ(JsonBody(r)["login_count"], 2);
}

TEST(DevServerSignals, TermAndIntEndItWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    // A new process for each signal, since the one before has ended. The request comes first, so
    // the signal reaches a server that is already answering.
    DevServerProcess server;
    EXPECT_EQ(server.Get("/v2/api/appversion/android").status, 200);
    EXPECT_EQ(server.Stop(sig), 0) << sig;
  }
}

TEST(DevServerSettings, JsFilesAndSwitchesComeFromTheSettingsFile) {
  TempDir dir;
  WriteFile(
      dir / "settings.json",
      R"({"js_files": ["a.js", "lib/b.js"], "minimum_version": "2.0", "maintenance": false})");
  DevServerProcess server(WithSettings(dir / "settings.json"));
  // The list is written out again as compact JSON: the space after the comma in the file is gone
  // from the answer.
  EXPECT_EQ(JsonBody(server.Get("/v2/api/login"))["js_files"], R"(["a.js","lib/b.js"])");
  EXPECT_EQ(JsonBody(server.Get("/v2/api/appversion/android"))["version"], "2.0");

  WriteFile(dir / "bad.json", R"({"js_files": "a.js"})");
  // Here js_files is a string where a list is needed. The server does not start, and the wrapper's
  // constructor reports that by throwing.
  EXPECT_THROW(DevServerProcess(WithSettings(dir / "bad.json")), std::runtime_error);
}

// A settings file the server cannot take stops it before it listens, with one line naming the
// file and what is wrong: an unknown switch is a typo, not a switch to keep.
TEST(DevServerSettings, ABadSettingsFileStopsTheStartWithOneLine) {
  struct Case {
    std::string text;  // "": the file is missing
    std::string said;
  };
  for (const Case& c : std::vector<Case>{
           {"", "cannot read settings file"},
           {"maintenance = true", ": not JSON"},
           {R"({"maintainance": true})", "unknown switch 'maintainance'"},
           {R"({"analytics": true})", "analytics must be an object"},
           {R"({"maintenance": "yes"})", "maintenance must be true or false"},
       }) {
    // A new folder for each case, so the case with empty text really has no settings file and not
    // one left by the case before.
    TempDir dir;
    if (!c.text.empty()) WriteFile(dir / "settings.json", c.text);
    // Run directly and not through the wrapper, because the exit code and both output streams are
    // checked. Port 0 lets the system pick a free port, so a port in use cannot be the reason for
    // the failure.
    const ProgramRun run =
        RunProgram({DevServerProcess::Program().string(), "--port", "0", "--db",
                    (dir / "u.db").string(), "--settings", (dir / "settings.json").string()});
    ASSERT_TRUE(run.ran);
    EXPECT_TRUE(run.exited) << c.text;
    EXPECT_EQ(run.code, 1) << c.text;
    EXPECT_EQ(run.out.find("listening"), std::string::npos) << c.text;
    // One newline in the error output means exactly one line; the checks below want both the
    // reason and the file's path in it.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_NE(run.err.find((dir / "settings.json").string()), std::string::npos) << run.err;
  }
}

TEST_F(DevServerTest, AdminRefusesBadPatchesAndKeepsTheState) {
  // Set to something other than the default, so that a refused patch that reset the state would
  // show up as well as one that changed it.
  server.SetState({{"minimum_version", "1.5"}});
  // The last body pairs a valid version with a bad maintenance value. A patch applies as a whole
  // or not at all, so the version must still be 1.5 at the end, not 9.9.
  for (const std::string& body :
       {std::string("not json"), std::string("[1]"), std::string(R"({"maintenance": "yes"})"),
        std::string(R"({"js_files": [1]})"), std::string(R"({"faults": {"login": {"status": 9}}})"),
        std::string(R"({"minimum_version": "9.9", "maintenance": 1})")}) {
    auto op = HttpClient::Post(server.url() + "/admin/state", body, "application/json");
    // The post is asynchronous: its value is read only once pumping has brought it to done, hence
    // the ASSERT.
    ASSERT_TRUE(PumpUntil([&] { return op.Done(); }, 10));
    EXPECT_EQ(op.Value().status, 400) << body;
  }
  auto state = server.State();
  EXPECT_EQ(state["minimum_version"], "1.5");
  EXPECT_EQ(state["maintenance"], false);
}

TEST_F(DevServerTest, FaultsForceAnswersUntilCleared) {
  server.SetState(
      {{"faults", {{"login", {{"status", 500}}}, {"appversion", {{"body", "[1,2]"}}}}}});
  EXPECT_EQ(server.Get("/v2/api/login").status, 500);
  HttpResponse v = server.Get("/v2/api/appversion/android");
  // A fault that sets only the body leaves the status at 200.
  EXPECT_EQ(v.status, 200);
  EXPECT_EQ(v.text(), "[1,2]");

  // A cut answer: the status line arrives, the body never completes.
  server.SetState({{"faults", {{"login", {{"status", 503}, {"cut", true}}}}}});
  HttpResponse cut = server.Get("/v2/api/login");
  // The client reports both facts: the connection failed, and the status that had arrived before
  // it did is kept.
  EXPECT_TRUE(cut.connectionError) << cut.status << " " << cut.text();
  EXPECT_EQ(cut.status, 503);

  // A null removes the fault of that name, and the normal answers come back.
  server.SetState({{"faults", {{"login", nullptr}, {"appversion", nullptr}}}});
  EXPECT_EQ(server.Get("/v2/api/login").status, 200);
  EXPECT_EQ(JsonBody(server.Get("/v2/api/appversion/android"))["version"], "-");
}

TEST(DevServerContent, ServesTheContentFolderAndNothingOutsideIt) {
  TempDir dir;
  WriteFile(dir / "content" / "app" / "index.html", "<p>page</p>");
  WriteFile(dir / "content" / "index.html", "root");
  WriteFile(dir / "content" / "hp" / "kiyaku.html", "terms");
  WriteFile(dir / "secret.txt", "outside");
  DevServerProcess server(WithContent(dir / "content"));
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  // The query plays no part in finding the file, and a path ending in a slash gives that folder's
  // index.html. An escaped slash does not act as a separator: it gets the whole target refused
  // with 400.
  for (const Case& c : std::vector<Case>{
           {"/app/index.html", 200, "<p>page</p>"},
           {"/app/index.html?p=123", 200, "<p>page</p>"},
           {"/hp/kiyaku.html", 200, "terms"},
           {"/", 200, "root"},
           {"/app/", 200, "<p>page</p>"},
           {"/missing.js", 404, ""},
           // Dot segments are resolved before routing, so a climb ends inside the folder.
           {"/app/%2e%2e/%2e%2e/secret.txt", 404, ""},
           {"/app/..%2F..%2Fsecret.txt", 400, ""},
       }) {
    HttpResponse r = server.Get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(r.text(), c.body) << c.path;
    } else {
      // The word is the content of secret.txt, so finding it in an error body would mean the file
      // had been read.
      EXPECT_EQ(r.text().find("outside"), std::string::npos) << c.path;
    }
  }
  // Compares the start only, so a charset after the type is allowed.
  EXPECT_EQ(server.Get("/app/index.html").Header("Content-Type").rfind("text/html", 0), 0u);
}

// "//" followed by an absolute path names a file of the folder, and links planted in the folder
// (to a file and to a folder outside it) are not followed.
TEST(DevServerContent, DoubleSlashAndPlantedLinksReadNothingOutside) {
  TempDir dir;
  WriteFile(dir / "content" / "index.html", "root");
  WriteFile(dir / "content" / "app" / "game.js", "game");
  WriteFile(dir / "outside" / "secret.txt", "outside");
  std::filesystem::create_symlink(dir / "outside" / "secret.txt", dir / "content" / "leak.txt");
  std::filesystem::create_symlink(dir / "outside", dir / "content" / "leakdir");
  // A link further down, so that checking just the first part of the path would not be enough.
  std::filesystem::create_symlink(dir / "outside", dir / "content" / "app" / "up");
  DevServerProcess server(WithContent(dir / "content"));
  // An absolute path with its own leading slash: the cases that put one or two more before it send
  // targets starting with two and three slashes.
  const std::string secret = (dir / "outside" / "secret.txt").string();
  struct Case {
    std::string path;
    long status;
    std::string body;
  };
  for (const Case& c : std::vector<Case>{
           {"//index.html", 200, "root"},
           {"//app//game.js", 200, "game"},
           {"/" + secret, 404, ""},
           {"//" + secret, 404, ""},
           {"/leak.txt", 404, ""},
           {"/leakdir/secret.txt", 404, ""},
           {"/leakdir/", 404, ""},
           {"/app/up/secret.txt", 404, ""},
       }) {
    HttpResponse r = server.Get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_EQ(r.text(), c.body) << c.path;
    }
    // Checked for the 200 answers too. The absolute targets contain this word themselves, so a 404
    // body that echoed its path would also fail here.
    EXPECT_EQ(r.text().find("outside"), std::string::npos) << c.path;
  }
}

TEST_F(DevServerTest, LogsOneLinePerRequest) {
  for (int i = 0; i < 3; ++i) server.Get("/v2/api/login");
  server.Get("/v2/api/appversion/android");
  server.Get("/nothing-here");
  std::string log = server.Log();
  // Counts the places where the text occurs, searching on from one character past each match. Each
  // text includes the status, so a request logged with another status is not counted.
  auto count = [&](const std::string& text) {
    int n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("GET /v2/api/login 200"), 3) << log;
  EXPECT_EQ(count("GET /v2/api/appversion/android 200"), 1) << log;
  EXPECT_EQ(count("GET /nothing-here 404"), 1) << log;
  // The session token is in the answer body only, never in the log.
  EXPECT_EQ(log.find(JsonBody(server.Get("/v2/api/login"))["session_token"].get<std::string>()),
            std::string::npos);
}

TEST_F(DevServerTest, RemembersWhatTheLatestRequestsCarried) {
  server.Get("/v2/api/appversion/ios", {{"X-First", "1"}, {"x-kids-tobble-locale", "ko-kr"}});
  // This id is malformed, yet the request must be remembered just like one that succeeds.
  server.Get("/v2/api/login?UUID=abc");
  server.State();  // admin requests are not remembered
  auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u) << seen.dump();
  // The list runs from the oldest request to the newest.
  EXPECT_EQ(seen[0]["target"], "/v2/api/appversion/ios");
  EXPECT_EQ(seen[1]["target"], "/v2/api/login?UUID=abc");
  EXPECT_EQ(seen[1]["method"], "GET");
  std::vector<std::string> names;
  // Headers come as a list of pairs with the name first, not as an object, which would lose the
  // order they were sent in. Names are matched exactly, so their letter case must be kept as well.
  for (const auto& h : seen[0]["headers"]) names.push_back(h[0]);
  auto first = std::find(names.begin(), names.end(), "X-First");
  auto locale = std::find(names.begin(), names.end(), "x-kids-tobble-locale");
  // Both names must be found before the positions are compared: a missing one would give the end
  // iterator, and a missing second header would then pass as being in order.
  ASSERT_NE(first, names.end());
  ASSERT_NE(locale, names.end());
  EXPECT_LT(first, locale);
}

TEST(DevServerCommandLine, HelpAndBadFlags) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string output;
  };
  // Exit code 2 is for a bad command line, 1 for a start that fails later. The fourth case has a
  // bad port and a bad address and must report the port, so the options are checked before any
  // attempt to listen. It also shows that a sign is refused, even in front of a valid 0.
  for (const Case& c : std::vector<Case>{
           {{"--help"}, 0, "usage: tobble-devserver"},
           {{"--bogus"}, 2, "unknown option"},
           {{"--port", "70000"}, 2, "--port needs a number"},
           {{"--port", "+0", "--listen", "not-an-address"}, 2, "--port needs a number"},
           {{"--listen", "not-an-address", "--port", "0"}, 1, "IP address"},
       }) {
    std::vector<std::string> argv_s = {DevServerProcess::Program().string()};
    argv_s.insert(argv_s.end(), c.args.begin(), c.args.end());
    TempDir dir;
    // Keeps a database that the run may create inside the temporary folder.
    argv_s.insert(argv_s.end(), {"--db", (dir / "u.db").string()});
    const ProgramRun run = RunProgram(argv_s);
    ASSERT_TRUE(run.ran);
    // Joined because the cases do not check which stream carries the message.
    const std::string text = run.out + run.err;
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.code, c.status) << c.args[0];
    EXPECT_NE(text.find(c.output), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tobble::testing
