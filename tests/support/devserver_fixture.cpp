/*
 * Starts the server with GLib's subprocess launcher, learns its address from the first line of its
 * stdout, and talks to it over HTTP. The constructor blocks until that line arrives, so url_ and
 * port_ are set once an object exists. Requests go through Wait(), which pumps the main context,
 * and the JSON helpers pass the answer on to JsonOf(). Stop() ends the process and keeps its exit
 * status for later calls; the destructor relies on it too.
 */
#include "support/devserver_fixture.h"

#include <csignal>
#include <stdexcept>

#include "platform/http/http_client.h"
#include "support/pump.h"

namespace tobble::testing {
namespace {

struct Unref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
// Drops one GObject reference at the end of the scope, also when an exception leaves it.
template <typename T>
using Ref = std::unique_ptr<T, Unref>;

// A request unfinished after 30 seconds becomes a response with connectionError set, so callers
// handle one type for both outcomes.
HttpResponse Wait(Async<HttpResponse> op) {
  if (!PumpUntil([&] { return op.Done(); }, 30)) {
    HttpResponse timeout;
    timeout.connectionError = true;
    timeout.error = "no answer from the development server";
    return timeout;
  }
  return op.Value();
}

nlohmann::json JsonOf(const HttpResponse& r, const std::string& what) {
  // Parsing without exceptions yields a discarded value for bad JSON, which then raises the same
  // error as a status other than 200.
  auto j = nlohmann::json::parse(r.text(), nullptr, false);
  if (r.status != 200 || j.is_discarded())
    throw std::runtime_error(what + " failed: " + std::to_string(r.status) + " " + r.text() +
                             r.error);
  return j;
}

}  // namespace

std::filesystem::path DevServerProcess::Program() {
  return TOBBLE_DEVSERVER_PROGRAM;
}

DevServerProcess::DevServerProcess() : DevServerProcess(Options{}) {}

// dir_ is declared before db_ and log_, so the folder exists when their initializers use it.
DevServerProcess::DevServerProcess(Options options)
    : db_(options.db.empty() ? dir_ / "users.db" : options.db), log_(dir_ / "server.log") {
  std::vector<std::string> args = {Program().string(), "--port", "0", "--db", db_.string()};
  if (!options.content.empty()) args.insert(args.end(), {"--content", options.content.string()});
  if (!options.settings.empty()) args.insert(args.end(), {"--settings", options.settings.string()});
  args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
  std::vector<const char*> argv;
  // argv borrows the text of `args`, so every argument has to be added before this point.
  for (auto& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);

  Ref<GSubprocessLauncher> launcher(g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDOUT_PIPE));
  g_subprocess_launcher_set_stderr_file_path(launcher.get(), log_.c_str());
  GError* error = nullptr;
  process_.reset(g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error));
  if (!process_) {
    std::string message = error ? error->message : "spawn failed";
    g_clear_error(&error);
    throw std::runtime_error("cannot start " + Program().string() + ": " + message);
  }
  Ref<GDataInputStream> lines(
      g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_.get())));
  // The first line is "listening on URL"; a server that cannot start exits and closes stdout.
  std::unique_ptr<char, decltype(&g_free)> line(
      g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr), &g_free);
  // End of stream gives a null line, which becomes "" and fails the prefix test below.
  std::string text = line ? line.get() : "";
  const std::string prefix = "listening on ";
  if (text.rfind(prefix, 0) != 0) {
    // Stopping first lets the server finish its log before it is read. The destructor does not run
    // when this constructor throws, so the child has to be ended here.
    Stop();
    throw std::runtime_error("development server did not start: " + Log());
  }
  url_ = text.substr(prefix.size());
  port_ = std::stoi(url_.substr(url_.rfind(':') + 1));
}

DevServerProcess::~DevServerProcess() {
  Stop();
}

int DevServerProcess::OpenDescriptors() const {
  // GLib returns a null identifier once the process has ended, even if Stop() was not called.
  const char* pid = process_ ? g_subprocess_get_identifier(process_.get()) : nullptr;
  if (!pid) return -1;
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path("/proc") / pid / "fd", ec);
  return ec ? -1 : static_cast<int>(std::distance(it, std::filesystem::directory_iterator{}));
}

int DevServerProcess::Stop(int signal) {
  if (!process_) return exit_status_;
  g_subprocess_send_signal(process_.get(), signal);
  g_subprocess_wait(process_.get(), nullptr, nullptr);
  // An exit status may be asked for only after a normal exit; death by a signal is stored as -1.
  exit_status_ = g_subprocess_get_if_exited(process_.get())
                     ? g_subprocess_get_exit_status(process_.get())
                     : -1;
  // The empty pointer makes later calls return the stored status at once.
  process_.reset();
  return exit_status_;
}

std::string DevServerProcess::Log() const {
  return ReadFile(log_);
}

HttpResponse DevServerProcess::Get(const std::string& path_and_query, const HttpHeaders& headers) {
  return Wait(HttpClient::Get(url_ + path_and_query, headers));
}

nlohmann::json DevServerProcess::SetState(const nlohmann::json& patch) {
  return JsonOf(Wait(HttpClient::Post(url_ + "/admin/state", patch.dump(), "application/json")),
                "admin state change");
}

nlohmann::json DevServerProcess::State() {
  return JsonOf(Get("/admin/state"), "admin state");
}

nlohmann::json DevServerProcess::Requests() {
  return JsonOf(Get("/admin/requests"), "admin requests");
}

int UnusedLoopbackPort() {
  Ref<GSocket> sock(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr));
  Ref<GInetAddress> lo(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  Ref<GSocketAddress> addr(g_inet_socket_address_new(lo.get(), 0));
  if (!g_socket_bind(sock.get(), addr.get(), FALSE, nullptr))
    throw std::runtime_error("cannot bind a loopback port");
  // The address must be read before the close, while the socket still has its kernel-chosen port.
  Ref<GSocketAddress> bound(g_socket_get_local_address(sock.get(), nullptr));
  int port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound.get()));
  g_socket_close(sock.get(), nullptr);
  return port;
}

}  // namespace tobble::testing
