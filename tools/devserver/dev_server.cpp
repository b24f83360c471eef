/*
 * Takes HTTP requests from the listener, works out a DevResponse for them and sends it, either
 * normally or broken in a chosen way. Handle parses the target and logs the outcome, Answer picks
 * a registered route or a content file, and Send chooses the way out from the response's hang,
 * trickle, pace and cut fields. Handlers reach the shared state and database through a DevContext.
 * Slow answers leave the listener: their raw socket goes to slow_. Listen has to succeed before
 * url() names a port that can be reached.
 */
#include "dev_server.h"

#include <gio/gio.h>
#include <sys/socket.h>

#include <iostream>
#include <stdexcept>

#include "content_files.h"
#include "dev_target.h"

namespace devserver {
namespace {

using tobble::UniqueFd;
using tobble::listener::Reply;
using tobble::listener::Request;
using tobble::listener::Response;

// GLib returns null for text that is not a literal IPv4 or IPv6 address, so a host name such as
// "localhost" is refused.
bool IsIpAddress(const std::string& text) {
  GInetAddress* address = g_inet_address_new_from_string(text.c_str());
  if (address) g_object_unref(address);
  return address != nullptr;
}

// A peer that does not parse as an address, the empty one included, counts as not loopback, so
// admin handlers that check the flag refuse it.
bool IsLoopback(std::string_view peer) {
  GInetAddress* address = g_inet_address_new_from_string(std::string(peer).c_str());
  const bool loopback = address && g_inet_address_get_is_loopback(address);
  if (address) g_object_unref(address);
  return loopback;
}

// The status line and headers of an answer written by hand, promising `length` body bytes.
std::string RawHead(const DevResponse& r, size_t length) {
  std::string head = "HTTP/1.1 " + std::to_string(r.status) + (r.status < 400 ? " OK" : " Error");
  head += "\r\nContent-Type: " + r.contentType + "\r\n";
  for (const auto& [name, value] : r.headers) head += name + ": " + value + "\r\n";
  head += "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  return head;
}

// Sends the head and what there is of the body, then drops the connection short of the length
// promised: the client sees a connection-level failure after reading the status.
void CutShort(UniqueFd socket, const std::string& bytes) {
  // send() may take just part of the bytes, so the loop goes on from `sent`. MSG_NOSIGNAL turns a
  // write to a closed connection into an error return; without it SIGPIPE could end the whole
  // server.
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(socket.get(), bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(socket.get(), SHUT_RDWR);
}

}  // namespace

// db_ is opened from the member options_.db because the parameter has been moved from by then.
// This relies on options_ being declared before db_.
DevServer::DevServer(ServerOptions options, DevState state)
    : options_(std::move(options)), state_(std::move(state)), db_(options_.db) {}

// The listener's callback holds `this`, so it is stopped while the state, database and slow_ still
// exist.
DevServer::~DevServer() {
  if (listener_) listener_->Stop();
}

void DevServer::Listen() {
  if (!IsIpAddress(options_.listen))
    throw std::runtime_error("--listen needs an IP address, not '" + options_.listen + "'");
  tobble::listener::Options options;
  options.port = options_.port;
  options.addresses = {options_.listen};
  options.log = [](std::string_view line) { std::cerr << line << std::endl; };
  listener_ = std::make_unique<tobble::listener::Listener>(
      options, [this](const Request& request, Reply reply) { Handle(request, std::move(reply)); });
  // On failure the listener is dropped, so the destructor does not stop one that never started.
  if (tobble::Status started = listener_->Start(); !started) {
    listener_.reset();
    throw std::runtime_error("cannot listen on " + options_.listen + " port " +
                             std::to_string(options_.port) + ": " + started.error());
  }
  // Read back from the listener because the requested port may be 0, which picks a free one.
  port_ = listener_->port();
}

std::string DevServer::url() const {
  bool v6 = options_.listen.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + options_.listen + "]" : options_.listen) + ":" +
         std::to_string(port_);
}

void DevServer::Handle(const Request& request, Reply reply) {
  DevRequest req;
  req.method = std::string(request.method);
  req.fromLoopback = IsLoopback(request.peer);
  const std::string target(request.target);
  DevResponse response;
  // A target that fails to parse gets its 400 here and never reaches Answer, so it is logged but
  // not kept among the recent requests.
  if (tobble::Status parsed = ParseTarget(target, &req); !parsed) {
    response = DevResponse::Text(400, parsed.error());
  } else {
    for (const auto& [name, value] : request.Headers()) req.headers.emplace_back(name, value);
    req.body = std::string(request.body);
    response = Answer(req, target);
  }
  // Long targets are shortened so one request stays one readable line.
  std::string shown = target.size() > 200 ? target.substr(0, 200) + "..." : target;
  std::cerr << (request.peer.empty() ? "-" : request.peer) << ' ' << req.method << ' ' << shown
            << ' ' << response.status << ' ' << response.body.size() << (response.cut ? " cut" : "")
            << (response.hang ? " hang" : "") << (response.trickle ? " trickle" : "")
            << (response.paceMs > 0 ? " paced" : "") << (response.cutAfter >= 0 ? " cut" : "")
            << std::endl;
  Send(std::move(reply), std::move(response));
}

DevResponse DevServer::Answer(DevRequest& req, const std::string& target) {
  // Admin requests are not remembered; otherwise reading the list would push out the app's own
  // requests.
  if (req.path.rfind("/admin/", 0) != 0) {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : req.headers) headers.push_back({name, value});
    state_.Remember({{"method", req.method}, {"target", target}, {"headers", headers}});
  }
  DevContext ctx{state_, db_, options_.content};
  bool path_known = false;
  try {
    // A null route has two meanings: path_known set means the path exists under another method
    // (405), and unset means the path belongs to the content files.
    if (const Route* route = RouteTable::Global().Match(req.method, req.path, &path_known))
      return route->handler(req, ctx);
    if (path_known) return DevResponse::Text(405, "method not allowed");
    const Fault* f = state_.FaultFor("content");
    // A fault with paceMs above 0 or cutAfter of at least 0 does not force an answer: the real
    // file is served and its `status` goes unused. With paceBytes alone the fault is still a
    // forced answer.
    if (f && !f->ShapesContent()) return DevResponse::Forced(*f);  // every content path at once
    DevResponse r = ServeContent(req, options_.content);
    // Just a successful GET is slowed or cut; a 404 keeps its normal delivery.
    if (f && r.status == 200 && req.method == "GET") {
      r.paceMs = f->paceMs;
      r.paceBytes = f->paceBytes;
      r.cutAfter = f->cutAfter;
    }
    return r;
  } catch (const std::exception& e) {
    return DevResponse::Text(500, e.what());
  }
}

void DevServer::Send(Reply reply, DevResponse r) {
  // The first matching case wins, so hang overrides the rest. Each special case takes the
  // connection away from the listener, which would otherwise send a complete, well-formed answer.
  if (r.hang) {
    return std::move(reply).TakeConnection(
        [this](UniqueFd socket) { slow_.Hang(std::move(socket)); });
  }
  if (r.trickle) {
    return std::move(reply).TakeConnection([this, head = RawHead(r, SlowAnswers::kTrickleLength),
                                            body = std::move(r.body)](UniqueFd socket) {
      slow_.Trickle(std::move(socket), head, body);
    });
  }
  if (r.paceMs > 0 || r.cutAfter >= 0) {
    return std::move(reply).TakeConnection([this, head = RawHead(r, r.body.size()),
                                            body = std::move(r.body), piece = r.paceBytes,
                                            every = r.paceMs, cut = r.cutAfter](UniqueFd socket) {
      slow_.Pace(std::move(socket), head, body, piece, every, cut);
    });
  }
  // The head promises 64 bytes more than are sent: a 10-byte body is announced as 74, so the
  // client still waits for data when the connection drops.
  if (r.cut) {
    return std::move(reply).TakeConnection(
        [bytes = RawHead(r, r.body.size() + 64) + r.body](UniqueFd socket) {
          CutShort(std::move(socket), bytes);
        });
  }
  Response out = Response::Bytes(r.status, std::make_shared<const std::string>(std::move(r.body)),
                                 r.contentType);
  for (auto& header : r.headers) out.headers.push_back(std::move(header));
  std::move(reply).Send(std::move(out));
}

}  // namespace devserver
