#pragma once

#include <memory>
#include <string>

#include "database.h"
#include "dev_state.h"
#include "net/listener.h"
#include "route_table.h"
#include "slow_answers.h"

namespace devserver {

struct ServerOptions {
  std::string listen = "127.0.0.1";
  int port = 50100;  // 0: any free port
  std::string content;
  std::string db;
};

// The routes, state and database behind the generic HTTP listener. Requests are handled on the
// listener's I/O thread, one at a time, so the state and the database need no lock; the stalling
// faults live on the default main context.
class DevServer {
 public:
  // Opens the database; throws std::runtime_error.
  DevServer(ServerOptions options, DevState state);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // Binds the address and port; throws std::runtime_error naming them when it cannot.
  void Listen();
  int port() const { return port_; }
  std::string url() const;

 private:
  void Handle(const tobble::listener::Request& request, tobble::listener::Reply reply);
  DevResponse Answer(DevRequest& req, const std::string& target);
  void Send(tobble::listener::Reply reply, DevResponse response);

  ServerOptions options_;
  DevState state_;
  Database db_;
  SlowAnswers slow_;
  std::unique_ptr<tobble::listener::Listener> listener_;  // last: stopped before the rest goes
  int port_ = 0;
};

}  // namespace devserver
