// The floor of a server that holds none of the files it answers: one thread, edge-triggered
// epoll, and per request only the calls any such server makes (a read of the request, an open
// beneath the folder, a stat, a read of the file, one send of head and body, a close). No
// parser beyond the request line, no validators, no limits: many_files.sh prints it beside the
// local server and nginx. Usage: localserver_bare_files ROOT PORT   (loopback only; 0: any)
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kMaxBody = 64 * 1024;

int OpenBeneath(int root, const std::string& name) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, root, name.c_str(), &how, sizeof how));
}

struct Server {
  int root = -1;
  std::array<char, kMaxBody> body{};
  std::array<char, 256> head{};
  std::vector<std::string> pending;  // by descriptor: bytes of a request not yet whole

  // Answers one request line's target; false when the connection is to go.
  bool Answer(int client, std::string_view target) {
    while (!target.empty() && target.front() == '/') target.remove_prefix(1);
    const std::string name(target.substr(0, target.find('?')));
    int fd = name.empty() ? -1 : OpenBeneath(root, name);
    struct stat st {};
    ssize_t got = -1;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::size_t>(st.st_size) <= body.size())
      got = ::pread(fd, body.data(), static_cast<std::size_t>(st.st_size), 0);
    if (fd >= 0) ::close(fd);
    int length;
    if (got >= 0) {
      length = std::snprintf(head.data(), head.size(),
                             "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             "ETag: \"%lx-%lx\"\r\nContent-Length: %zd\r\n\r\n",
                             static_cast<unsigned long>(st.st_ino),
                             static_cast<unsigned long>(st.st_mtim.tv_sec), got);
    } else {
      got = 0;
      length = std::snprintf(head.data(), head.size(),
                             "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    }
    std::array<iovec, 2> parts{{{head.data(), static_cast<std::size_t>(length)},
                                {body.data(), static_cast<std::size_t>(got)}}};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = parts.size();
    // A client that reads its answers (wrk) takes these few KiB at once; one that does not is cut.
    return ::sendmsg(client, &message, MSG_NOSIGNAL) == length + got;
  }

  // Reads what the client sent and answers each whole request in it.
  bool Serve(int client) {
    if (pending.size() <= static_cast<std::size_t>(client))
      pending.resize(static_cast<std::size_t>(client) + 1);
    std::string& buffer = pending[static_cast<std::size_t>(client)];
    char chunk[4096];
    for (;;) {
      ssize_t n = ::recv(client, chunk, sizeof chunk, 0);
      if (n == 0) return false;
      if (n < 0) {
        if (errno == EAGAIN) break;
        return false;
      }
      buffer.append(chunk, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = buffer.find("\r\n\r\n")) != std::string::npos) {
        const std::string_view line(buffer.data(), buffer.find("\r\n"));
        const std::size_t from = line.find(' ');
        const std::size_t to = line.rfind(' ');
        if (from == std::string_view::npos || to <= from) return false;
        if (!Answer(client, line.substr(from + 1, to - from - 1))) return false;
        buffer.erase(0, end + 4);
      }
      if (buffer.size() > 16 * 1024) return false;
    }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s ROOT PORT\n", argv[0]);
    return 2;
  }
  Server server;
  server.root = ::open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (server.root < 0) {
    std::perror(argv[1]);
    return 1;
  }
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[2])));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener, 512) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("listen");
    return 1;
  }
  std::printf("listening %u\n", ntohs(address.sin_port));
  std::fflush(stdout);
  const int poll = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = listener;
  ::epoll_ctl(poll, EPOLL_CTL_ADD, listener, &event);
  std::array<epoll_event, 64> ready{};
  for (;;) {
    const int n = ::epoll_wait(poll, ready.data(), static_cast<int>(ready.size()), -1);
    for (int i = 0; i < n; ++i) {
      const int fd = ready[static_cast<std::size_t>(i)].data.fd;
      if (fd == listener) {
        int client;
        while ((client = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >=
               0) {
          ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          epoll_event watch{};
          watch.events = EPOLLIN | EPOLLET | EPOLLRDHUP;
          watch.data.fd = client;
          ::epoll_ctl(poll, EPOLL_CTL_ADD, client, &watch);
        }
        continue;
      }
      if (!server.Serve(fd)) {
        server.pending[static_cast<std::size_t>(fd)].clear();
        ::close(fd);
      }
    }
  }
}
