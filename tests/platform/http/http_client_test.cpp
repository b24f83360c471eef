/*
 * Exercises the HTTP client against a real libsoup server in the same process, and checks its
 * reader for packaged files. Server and client both make progress only while the main loop is
 * pumped, so a test starts a request, pumps until a condition holds and then looks at the result.
 * The server's counters tell when a request has really arrived, which lets tests drop or destroy
 * something in mid-request. The number of requests in flight shows when the client has let go of
 * them.
 */
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "engine/engine.h"
#include "platform/app_settings.h"
#include "platform/http/http_client.h"
#include "support/pump.h"
#include "support/test_support.h"

namespace tobble::testing {
namespace {

// A real libsoup server on an ephemeral loopback port. "/echo" answers with the request's
// headers as "name: value" lines; "/status/N" answers N with body "status N"; "/slow" never
// answers until Release().
class LoopbackServer {
 public:
  LoopbackServer() : server_(soup_server_new(nullptr, nullptr)) {
    // A null path makes Handle answer every path. The server keeps the raw this pointer, so the
    // object must stay where it is for as long as the server runs.
    soup_server_add_handler(server_, nullptr, &LoopbackServer::Handle, this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system choose a free port; the number is then read back from the address the
    // server listens on.
    EXPECT_TRUE(soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error));
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~LoopbackServer() {
    // Paused messages are finished and their references dropped before the server they belong to
    // is disconnected and freed.
    Release();
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Answers each held "/slow" request with 200 and gives back the reference Handle took. The list
  // is emptied, so a second call, such as the one from the destructor, does nothing.
  void Release() {
    for (auto* msg : held_) {
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_unpause(msg);
      g_object_unref(msg);
    }
    held_.clear();
  }
  int requests = 0;
  std::string lastMethod;
  std::string lastBody;

 private:
  static void Handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer self_ptr) {
    auto* self = static_cast<LoopbackServer*>(self_ptr);
    ++self->requests;
    self->lastMethod = soup_server_message_get_method(msg);
    auto* body = soup_server_message_get_request_body(msg);
    self->lastBody = body->length ? std::string(body->data, body->length) : "";
    std::string p = path;
    if (p == "/echo") {
      std::string lines;
      // A C callback cannot capture, so the string to fill goes through the user data pointer.
      soup_message_headers_foreach(
          soup_server_message_get_request_headers(msg),
          [](const char* n, const char* v, gpointer out) {
            *static_cast<std::string*>(out) += std::string(n) + ": " + v + "\n";
          },
          &lines);
      soup_server_message_set_status(msg, 200, nullptr);
      soup_message_headers_append(soup_server_message_get_response_headers(msg), "X-Echo", "yes");
      // The reply is sent after this function has returned, when the local string is gone, so
      // libsoup has to take a copy.
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, lines.data(),
                                       lines.size());
    } else if (p.rfind("/status/", 0) == 0) {
      // "/status/" is 8 characters long, so "/status/404" leaves "404".
      int code = std::stoi(p.substr(8));
      std::string text = "status " + std::to_string(code);
      soup_server_message_set_status(msg, code, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, text.data(),
                                       text.size());
    } else if (p == "/slow") {
      // Pausing keeps libsoup from sending a reply when the handler returns. The extra reference
      // keeps the message valid until Release(), even if the client goes away first.
      soup_server_message_pause(msg);
      self->held_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(msg)));
    } else {
      soup_server_message_set_status(msg, 404, nullptr);
    }
  }
  SoupServer* server_;
  int port_ = 0;
  std::vector<SoupServerMessage*> held_;
};

// A loopback port with nothing listening on it: bound once to learn a free number, then closed.
int ClosedPort() {
  GSocket* sock =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
  GInetAddress* lo = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* addr = g_inet_socket_address_new(lo, 0);
  g_socket_bind(sock, addr, FALSE, nullptr);
  // The socket was bound to port 0, so only its local address tells which port the system picked.
  GSocketAddress* bound = g_socket_get_local_address(sock, nullptr);
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_object_unref(addr);
  g_object_unref(lo);
  g_socket_close(sock, nullptr);
  g_object_unref(sock);
  return port;
}

// Pumps for up to 10 seconds. On a time-out it fails the test but returns an empty response, since
// the operation has no value to read yet.
HttpResponse Wait(const Async<HttpResponse>& op) {
  EXPECT_TRUE(PumpUntil([&] { return op.Done(); }, 10));
  return op.Done() ? op.Value() : HttpResponse{};
}

class HttpClientTest : public ::testing::Test {
 protected:
  LoopbackServer server;
};

TEST_F(HttpClientTest, GetSendsHeadersInOrderAndReturnsBodyAndResponseHeaders) {
  auto op = HttpClient::Get(
      server.Url("/echo"),
      {{"Content-Type", "application/json; charset=UTF-8"}, {"x-kids-tobble-locale", "ja-jp"}});
  EXPECT_FALSE(op.Done()) << "completion must come from the main loop";
  HttpResponse r = Wait(op);
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.connectionError);
  EXPECT_TRUE(r.ok());
  // The server sends "X-Echo"; looking it up in lower case shows that the case of header names
  // does not matter.
  EXPECT_EQ(r.Header("x-echo"), "yes");
  std::string text = r.text();
  auto ct = text.find("Content-Type: application/json; charset=UTF-8");
  auto loc = text.find("x-kids-tobble-locale: ja-jp");
  ASSERT_NE(ct, std::string::npos) << text;
  ASSERT_NE(loc, std::string::npos) << text;
  EXPECT_LT(ct, loc);
  EXPECT_EQ(server.lastMethod, "GET");
}

TEST_F(HttpClientTest, ErrorStatusesAreAnswersNotConnectionErrors) {
  for (int code : {401, 404, 500, 503}) {
    // The temporary operation lives until the end of this full expression, so it is not dropped,
    // and with that cancelled, while Wait is pumping.
    HttpResponse r = Wait(HttpClient::Get(server.Url("/status/" + std::to_string(code))));
    EXPECT_EQ(r.status, code);
    EXPECT_FALSE(r.connectionError) << code;
    EXPECT_FALSE(r.ok()) << code;
    EXPECT_EQ(r.text(), "status " + std::to_string(code));
  }
}

TEST_F(HttpClientTest, PostCarriesBodyAndContentType) {
  HttpResponse r = Wait(HttpClient::Post(server.Url("/echo"), R"({"a":1})", "application/json"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(server.lastMethod, "POST");
  EXPECT_EQ(server.lastBody, R"({"a":1})");
  EXPECT_NE(r.text().find("Content-Type: application/json"), std::string::npos);
}

TEST(HttpClientFailures, RefusedConnectionAndBadUrlAreConnectionErrors) {
  // One URL fails while connecting and the other cannot be used at all, yet both must end in the
  // same way: a finished response with an error text, not an exception.
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", std::string("not a url")}) {
    HttpResponse r = Wait(HttpClient::Get(url));
    EXPECT_TRUE(r.connectionError) << url;
    EXPECT_FALSE(r.ok()) << url;
    EXPECT_FALSE(r.error.empty()) << url;
    EXPECT_NE(r.status, 200) << url;
  }
}

TEST_F(HttpClientTest, CallbackFormDeliversOnceFromTheMainLoop) {
  int calls = 0;
  long status = 0;
  HttpRequest req = HttpClient::Get(server.Url("/status/201"), {}, [&](HttpResponse r) {
    ++calls;
    status = r.status;
  });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(PumpUntil([&] { return calls > 0; }, 10));
  // Pumps on until the client is idle, so that a second call of the callback would have its chance
  // before the count is checked.
  PumpUntil([] { return HttpClient::InFlight() == 0; }, 2);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(status, 201);
}

TEST_F(HttpClientTest, DroppingTheHandleAbandonsTheRequest) {
  int calls = 0;
  {
    HttpRequest req = HttpClient::Get(server.Url("/slow"), {}, [&](HttpResponse) { ++calls; });
    // Waiting for the server to see the request makes sure the handle is dropped in mid-request
    // and not before anything was sent.
    EXPECT_TRUE(PumpUntil([&] { return server.requests > 0; }, 10));
  }
  // The server now does answer, so a callback that was still connected would be called and
  // counted.
  server.Release();
  EXPECT_TRUE(PumpUntil([] { return HttpClient::InFlight() == 0; }, 10));
  EXPECT_EQ(calls, 0);
}

TEST_F(HttpClientTest, DroppingTheAsyncCancelsAndDetachKeepsItRunning) {
  {
    auto op = HttpClient::Get(server.Url("/slow"));
    EXPECT_TRUE(PumpUntil([&] { return server.requests > 0; }, 10));
  }
  // The server still holds its answer back here, so the request can end early only because
  // dropping the operation cancelled it.
  EXPECT_TRUE(PumpUntil([] { return HttpClient::InFlight() == 0; }, 10));

  int calls = 0;
  // The returned handle is a temporary; without Detach() it would be destroyed at the end of this
  // statement and take the request with it.
  HttpClient::Get(server.Url("/status/200"), {}, [&](HttpResponse) { ++calls; }).Detach();
  EXPECT_TRUE(PumpUntil([&] { return calls == 1; }, 10));
}

TEST_F(HttpClientTest, ARequestWithNoAnswerEndsAsAConnectionErrorAtTheTimeOut) {
  // Stays in force until the end of the test, so the dropped request further down has the same
  // deadline of half a second.
  ScopedAppSettings settings(AppSettings(nlohmann::json{{"httpTimeoutSeconds", 0.5}}));
  const auto start = std::chrono::steady_clock::now();
  auto op = HttpClient::Get(server.Url("/slow"));
  ASSERT_TRUE(PumpUntil([&] { return op.Done(); }, 5));
  const double took =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 0.5);
  EXPECT_LT(took, 1.5);
  EXPECT_TRUE(op.Value().connectionError);
  EXPECT_EQ(op.Value().error, "no complete answer within 0.5 s");
  EXPECT_TRUE(PumpUntil([] { return HttpClient::InFlight() == 0; }, 2));

  // A request dropped before its deadline is never reported, timed out or not.
  int calls = 0;
  {
    HttpRequest dropped = HttpClient::Get(server.Url("/slow"), {}, [&](HttpResponse) { ++calls; });
    // The count includes the first "/slow" request, so 2 means the second one has arrived.
    EXPECT_TRUE(PumpUntil([&] { return server.requests == 2; }, 5));
  }
  // The condition is never true, so this pumps for the full 0.8 s, past the 0.5 s deadline at
  // which a late report would come.
  PumpUntil([] { return false; }, 0.8);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(HttpClient::InFlight(), 0);
}

// An awaiting routine resumes with the response; a routine destroyed while waiting is safe.
class Waiter : public ComponentOf<Waiter> {
 public:
  static constexpr const char* kTypeName = "Waiter";
  std::optional<HttpResponse> got;
  // The URL is taken by value so that the coroutine keeps its own copy; a reference to the
  // caller's temporary would not outlive the call.
  Routine Fetch(std::string url) {
    HttpResponse r = co_await HttpClient::Get(url);
    got = std::move(r);
  }
};

TEST_F(HttpClientTest, RoutineAwaitsTheResponse) {
  ComponentRegistry registry;
  registry.Register<Waiter>();
  Engine engine(std::move(registry));
  auto& obj = engine.CreateObject("w");
  auto& w = obj.AddComponent<Waiter>();
  w.StartRoutine(w.Fetch(server.Url("/status/202")));
  EXPECT_TRUE(TickUntil(
      engine, [&] { return w.got.has_value(); }, 10));
  ASSERT_TRUE(w.got);
  EXPECT_EQ(w.got->status, 202);

  auto& obj2 = engine.CreateObject("w2");
  auto& w2 = obj2.AddComponent<Waiter>();
  w2.StartRoutine(w2.Fetch(server.Url("/slow")));
  // The earlier "/status/202" was the first request, so 2 means the routine is now waiting for
  // "/slow".
  EXPECT_TRUE(PumpUntil([&] { return server.requests == 2; }, 10));
  // Destroying the object while its routine waits must also cancel the request: the count in
  // flight falls to 0 although the server never answers.
  engine.Destroy(obj2);
  engine.Tick(0.03);
  EXPECT_TRUE(PumpUntil([] { return HttpClient::InFlight() == 0; }, 10));
}

class PackagedTest : public ::testing::Test {
 protected:
  PackagedTest() {
    // Starts from the current paths and redirects only the packaged folder. The override is held
    // in an optional because its value is ready only here, and it is declared after dir so that it
    // ends before the folder is removed.
    AppPaths paths = AppPaths::Current();
    paths.packaged = dir.path() / "packaged";
    paths_.emplace(paths);
    WriteFile(dir.path() / "packaged" / "app" / "index.html", "<html>hi</html>");
    WriteFile(dir.path() / "packaged" / "empty.txt", "");
    // Lies beside the packaged folder, exactly where the two paths with ".." in the test would
    // lead if they were followed.
    WriteFile(dir.path() / "secret.txt", "outside");
  }
  TempDir dir;

 private:
  std::optional<ScopedAppPaths> paths_;
};

TEST_F(PackagedTest, ReadsPackagedFilesThroughTheSameFacility) {
  struct Case {
    std::string path;
    long status;
    bool connectionError;
    std::string body;
  };
  // A missing file is an answer with status 404, like one from a server. A folder, or a path that
  // climbs out, gives no answer at all: status 0 and a connection error. A leading slash still
  // means the packaged folder, not the root of the file system.
  for (const Case& c : std::vector<Case>{
           {"app/index.html", 200, false, "<html>hi</html>"},
           {"/app/index.html", 200, false, "<html>hi</html>"},
           {"empty.txt", 200, false, ""},
           {"missing.txt", 404, false, ""},
           {"app", 0, true, ""},  // a directory is no file
           {"../secret.txt", 0, true, ""},
           {"app/../../secret.txt", 0, true, ""},
       }) {
    auto op = HttpClient::ReadPackaged(c.path);
    // Even a local file is delivered through the main loop, so callers see the same order of
    // events as with a network request.
    EXPECT_FALSE(op.Done()) << c.path;
    HttpResponse r = Wait(op);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.connectionError, c.connectionError) << c.path;
    EXPECT_EQ(r.text(), c.body) << c.path;
    if (c.status != 200) {
      EXPECT_FALSE(r.error.empty()) << c.path;
    }
  }
}

TEST(HttpsSupport, TlsBackendIsAvailable) {
  // HTTPS needs glib-networking's TLS backend; without it every https:// request fails.
  EXPECT_TRUE(g_tls_backend_supports_tls(g_tls_backend_get_default()));
}

}  // namespace
}  // namespace tobble::testing
