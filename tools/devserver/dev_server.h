#pragma once

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "database.h"
#include "dev_state.h"
#include "slow_answers.h"

namespace devserver {

struct ServerOptions {
  std::string listen = "127.0.0.1";
  int port = 50100;  // 0: any free port
  std::string content;
  std::string db;
};

// The SoupServer with its routes, state and database, on the thread-default main context.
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
  static void OnRequest(SoupServer* server, SoupServerMessage* msg, const char* path,
                        GHashTable* query, gpointer self);
  void Handle(SoupServerMessage* msg, const char* path, GHashTable* query);

  ServerOptions options_;
  DevState state_;
  Database db_;
  SlowAnswers slow_;  // before server_: its connections end first
  struct Unref {
    void operator()(SoupServer* s) const;
  };
  std::unique_ptr<SoupServer, Unref> server_;
  int port_ = 0;
};

}  // namespace devserver
