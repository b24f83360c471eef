// A session's answer going out: its head, then its body from memory or from a file (one still
// being written included).
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <string>

#include "net/internal/session.h"

namespace tobble::listener {
namespace {

constexpr std::size_t kFileChunk = 1 << 20;
// A file up to this size is read and sent with its head rather than spliced: for a few KiB,
// sendfile's setting up costs more than the copy, and the head and body leave in one send.
constexpr std::size_t kCopiedFileBytes = 16 * 1024;

}  // namespace

void SerializeHead(const Response& response, int version, bool keep_alive, std::string* out) {
  auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(response.status)));
  // One allocation at most: the head is measured before it is written.
  std::size_t size = 96 + reason.size();
  for (const auto& [name, value] : response.headers) size += name.size() + value.size() + 4;
  std::string& head = *out;
  head.clear();
  head.reserve(size);
  head += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  char digits[24];
  head.append(digits, std::to_chars(digits, digits + sizeof digits, response.status).ptr);
  head += ' ';
  head.append(reason.data(), reason.size());
  head += "\r\n";
  for (const auto& [name, value] : response.headers) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
  }
  std::uint64_t length = response.file.valid() ? response.fileSize
                         : response.bytes      ? response.bytes->size()
                                               : 0;
  if (response.status != 204 && response.status != 304 && response.status >= 200) {
    head += "Content-Length: ";
    head.append(digits, std::to_chars(digits, digits + sizeof digits, length).ptr);
    head += "\r\n";
  }
  if (!keep_alive)
    head += "Connection: close\r\n";
  else if (version == 10)
    head += "Connection: keep-alive\r\n";
  head += "\r\n";
}

std::string SerializeHead(const Response& response, int version, bool keep_alive) {
  std::string head;
  SerializeHead(response, version, keep_alive, &head);
  return head;
}

void Session::Begin(Response response, int version) {
  state_ = State::Writing;
  response_ = std::move(response);
  SerializeHead(response_, version, keep_alive_, &head_);
  if (!send_body_) {
    response_.bytes.reset();
    response_.file = UniqueFd();
  }
  if (!in_handler_) parser_.reset();  // else the handler's Request still points into it
  head_sent_ = 0;
  body_sent_ = 0;
  timed_out_ = nullptr;
  body_ = response_.bytes ? std::string_view(*response_.bytes) : std::string_view();
  if (response_.file.valid() && !response_.growing && response_.fileSize <= kCopiedFileBytes &&
      response_.fileSize > 0 && CopySmallFile())
    return;
  WriteSome();
}

bool Session::CopySmallFile() {
  if (!copy_) copy_ = std::make_unique_for_overwrite<char[]>(kCopiedFileBytes);
  const auto size = static_cast<std::size_t>(response_.fileSize);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(response_.file.get(), copy_.get() + done, size - done,
                        static_cast<off_t>(response_.fileOffset + done));
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Not a file read at an offset (a pipe, a socket): sent from the descriptor as it is.
    if (n < 0 && done == 0) return false;
    core_.Log("listener: a file ended before its announced length; connection closed");
    Close();
    return true;
  }
  response_.file = UniqueFd();
  body_ = std::string_view(copy_.get(), size);
  WriteSome();
  return true;
}

void Session::WriteSome() {
  const std::string_view body = body_;
  if (head_sent_ == head_.size() && body_sent_ == body.size()) {
    if (response_.file.valid()) return SendFile();
    return OnWritten();
  }
  std::array<asio::const_buffer, 2> buffers{
      asio::buffer(head_.data() + head_sent_, head_.size() - head_sent_),
      asio::buffer(body.data() + body_sent_, body.size() - body_sent_)};
  // A file's head waits for its first bytes, so that a small answer leaves in one segment.
  const int flags = response_.file.valid() ? MSG_MORE : 0;
  // Sent at once when the socket takes it: the asynchronous send would post its completion, and
  // a posted handler costs the loop another turn of polling. Nested only a few deep, so that a
  // run of pipelined requests cannot grow the stack.
  if (sync_depth_ < kMaxSyncDepth) {
    boost::system::error_code ec;
    std::size_t n = socket_.send(buffers, flags, ec);
    if (ec != asio::error::would_block) {
      ++sync_depth_;
      OnSent(ec, n);
      --sync_depth_;
      return;
    }
  }
  // Only a wait for the client has a deadline: what the socket took at once needs none.
  Arm(core_.limits.writeTimeout, "it did not read its answer");
  socket_.async_send(buffers, flags,
                     [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                       TOBBLE_ASSERT_ROLE(self->core_.io_thread);
                       if (self->state_ != State::Writing) return;
                       self->OnSent(ec, n);
                     });
}

void Session::OnSent(boost::system::error_code ec, std::size_t n) {
  if (ec) {
    if (timed_out_) core_.Log(std::string("listener: dropped a connection: ") + timed_out_);
    return Close();
  }
  std::size_t from_head = std::min(n, head_.size() - head_sent_);
  head_sent_ += from_head;
  body_sent_ += n - from_head;
  WriteSome();
}

void Session::SendFile() {
  while (body_sent_ < response_.fileSize) {
    std::uint64_t end = response_.fileSize;
    if (response_.growing) {
      bool failed = false;
      end = std::min(end, response_.growing->Written(&failed));
      if (body_sent_ >= end) {
        if (!failed) return AwaitGrowth();
        core_.Log("listener: a file being fetched ended short of its length; connection closed");
        return Close();
      }
    }
    off_t offset = static_cast<off_t>(response_.fileOffset + body_sent_);
    std::size_t want = std::min<std::uint64_t>(kFileChunk, end - body_sent_);
    ssize_t n = ::sendfile(socket_.native_handle(), response_.file.get(), &offset, want);
    if (n > 0) {
      body_sent_ += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      Arm(core_.limits.writeTimeout, "it did not read its answer");
      socket_.async_wait(
          tcp::socket::wait_write, [self = shared_from_this()](boost::system::error_code ec) {
            TOBBLE_ASSERT_ROLE(self->core_.io_thread);
            if (self->state_ != State::Writing) return;
            if (ec) {
              if (self->timed_out_)
                self->core_.Log(std::string("listener: dropped a connection: ") + self->timed_out_);
              return self->Close();
            }
            self->SendFile();
          });
      return;
    }
    // The file shrank under us, or the peer is gone: the length promised cannot be kept.
    if (n == 0) core_.Log("listener: a file ended before its announced length; connection closed");
    return Close();
  }
  OnWritten();
}

void Session::AwaitGrowth() {
  // The fetch writing the file has its own deadline; the client is not to blame for the wait.
  Disarm();
  response_.growing->WhenMore(body_sent_,
                              [self = shared_from_this(), core = core_.shared_from_this()] {
                                core->Dispatch([self] {
                                  TOBBLE_ASSERT_ROLE(self->core_.io_thread);
                                  if (self->state_ == State::Writing) self->SendFile();
                                });
                              });
}

void Session::OnWritten() {
  Disarm();
  response_ = Response{};
  body_ = {};
  head_.clear();
  // Sent at once from within the handler: the next request waits until the handler has
  // returned, so that it never runs nested in the handler of the one before.
  if (in_handler_) {
    written_in_handler_ = true;
    return;
  }
  Next();
}

}  // namespace tobble::listener
