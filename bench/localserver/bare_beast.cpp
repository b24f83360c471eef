// A bare Boost.Beast server on one thread, answering the files of a folder from memory with
// keep-alive: no handler, no file access, no limits. The ceiling that compare.sh prints beside
// the local server's figures. Usage: localserver_bare_beast ROOT PORT   (loopback only)
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/write.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Files = std::map<std::string, std::string, std::less<>>;

// Keys are built to match a request's target: ROOT/app/a.js is stored as "/app/a.js". The map is
// filled before the server starts and must not change afterwards, because answers point straight
// into its strings.
Files LoadFolder(const std::filesystem::path& root) {
  Files files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files["/" + std::filesystem::relative(entry.path(), root).string()] = bytes.str();
  }
  return files;
}

// One client's loop of Read, Answer, Read. Each pending operation holds a shared_ptr to the
// connection; when a handler returns without starting another, the last one goes and the socket
// closes. Only one operation runs at a time, so the buffer and both messages need no locking.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, const Files& files) : socket_(std::move(socket)), files_(files) {}

  void Read() {
    // The message is reset so that no fields of the last request remain. buffer_ is kept on
    // purpose, since it may already hold the start of the client's next request.
    request_ = {};
    http::async_read(socket_, buffer_, request_,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                       if (!ec) self->Answer();
                     });
  }

 private:
  void Answer() {
    std::string_view target(request_.target().data(), request_.target().size());
    // "/a.js?v=3" is looked up as "/a.js"; without a question mark find gives npos and the whole
    // target stays. Percent escapes are not decoded.
    target = target.substr(0, target.find('?'));
    auto found = files_.find(target == "/" ? std::string_view("/index.html") : target);
    response_ = {};
    response_.version(request_.version());
    response_.keep_alive(request_.keep_alive());
    if (found == files_.end()) {
      response_.result(http::status::not_found);
    } else {
      response_.result(http::status::ok);
      // The body is a view of the stored file, not a copy, so files_ must outlive the write. For a
      // missing file it stays empty and prepare_payload announces a length of 0.
      response_.body() = {found->second.data(), found->second.size()};
    }
    response_.prepare_payload();
    http::async_write(socket_, response_,
                      [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                        if (ec) return;
                        if (self->response_.keep_alive()) return self->Read();
                        boost::system::error_code ignored;
                        // Tells the client that the answer is complete; the socket itself closes
                        // when self is released.
                        self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
                      });
  }

  tcp::socket socket_;
  const Files& files_;
  boost::beast::flat_buffer buffer_;
  http::request<http::empty_body> request_;
  http::response<http::span_body<const char>> response_;
};

// Takes one connection, then calls itself to wait for the next. The handler holds references, so
// the acceptor and the files must live until io.run() has returned.
void Accept(tcp::acceptor& acceptor, const Files& files) {
  acceptor.async_accept([&acceptor, &files](boost::system::error_code ec, tcp::socket socket) {
    if (ec) return;
    // Without this, Nagle's algorithm could hold back small segments and distort the latency.
    socket.set_option(tcp::no_delay(true));
    std::make_shared<Connection>(std::move(socket), files)->Read();
    Accept(acceptor, files);
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: localserver_bare_beast ROOT PORT\n", stderr);
    return 2;
  }
  const Files files = LoadFolder(argv[1]);
  // The hint of 1 fits the single thread that calls run(), which is why handlers never overlap.
  asio::io_context io(1);
  tcp::acceptor acceptor(
      io, {asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[2]))});
  Accept(acceptor, files);
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](boost::system::error_code, int) { io.stop(); });
  // Prints the port really bound, so PORT may be 0. The flush gets the line to a script reading
  // through a pipe before run() blocks.
  std::printf("listening %d\n", acceptor.local_endpoint().port());
  std::fflush(stdout);
  io.run();
  return 0;
}
