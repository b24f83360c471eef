/*
 * Answers accepted targets from the cache directory, then the packaged files, then the content
 * server, whose reply is stored in the cache before it is sent on. OnRequest vets the target and
 * turns exceptions from Serve into a 500. Requests that need a download are paused as waiters in
 * downloads_, one download per path, until OnDownloaded answers them together.
 */
#include "localserver/request_handler.h"

#include <glib.h>

#include <stdexcept>
#include <utility>

#include "engine/app_settings.h"
#include "engine/atomic_file.h"
#include "engine/log.h"
#include "foundation/session.h"
#include "localserver/file_body.h"
#include "localserver/request_target.h"

namespace tobble {
namespace {

// Targets can be up to the listener's limit (64 KiB); log lines show their start only.
std::string Shown(std::string_view path) {
  // A 200-byte path is shown as its first 160 bytes followed by "... (200 bytes)".
  constexpr std::size_t kShown = 160;
  if (path.size() <= kShown) return std::string(path);
  return std::string(path.substr(0, kShown)) + "... (" + std::to_string(path.size()) + " bytes)";
}

// Hands the downloaded body to GLib without copying it.
GBytes* TakeBody(std::vector<uint8_t>&& body) {
  // The vector moves to the heap so that its data outlives this call; GLib deletes it with the
  // last reference.
  auto holder = std::make_unique<std::vector<uint8_t>>(std::move(body));
  const void* data = holder->data();
  std::size_t size = holder->size();
  return g_bytes_new_with_free_func(
      data, size,
      [](gpointer p) {
        std::unique_ptr<std::vector<uint8_t>>(static_cast<std::vector<uint8_t>*>(p));
      },
      holder.release());
}

struct BytesRef {
  GBytes* bytes;
  ~BytesRef() { g_bytes_unref(bytes); }
};

}  // namespace

// The URL has to end in a slash: its last character is cut off because the paths appended to it
// begin with one.
std::string RequestHandler::ContentServerBase() {
  Session& session = Session::Current();
  const std::string& url = session.ForTarget(&TargetTables::AppURL);
  if (url.empty())
    throw std::runtime_error("the AppURL entry of " + ToName(session.Target()) + " is empty");
  return url.substr(0, url.size() - 1);
}

std::size_t RequestHandler::WaitingRequests() const {
  std::size_t n = 0;
  // Counts requests, not downloads: three clients waiting for one file make three.
  for (const auto& [path, download] : downloads_) n += download->waiters.size();
  return n;
}

void RequestHandler::Init() {
  server = Session::Current().ForTarget(&TargetTables::AppURL);
}

void RequestHandler::OnRequest(ListenerContext& context) {
  // The listener has already split off the query, so the path is the target before any "?".
  std::string_view path = context.Path();
  if (path == "/") path = "/index.html";
  switch (ClassifyTarget(path)) {
    case TargetVerdict::Ok:
      break;
    case TargetVerdict::Climbs:
      Log::Info("RequestHandler : refused a target with a \"..\" segment: " + Shown(path));
      context.RespondEmpty(403);
      return;
    case TargetVerdict::TooLong:
      Log::Info("RequestHandler : refused a target too long for a file name: " + Shown(path));
      context.RespondText(414, "URI Too Long");
      return;
    case TargetVerdict::Malformed:
      Log::Info("RequestHandler : refused a target that is not a path: " + Shown(path));
      context.RespondText(400, "Bad Request");
      return;
  }
  // The call comes from libsoup, a C library that exceptions must not cross, so they end here.
  try {
    Serve(path, context);
  } catch (const std::exception& e) {
    context.RespondText(500, e.what());
  }
}

void RequestHandler::Serve(std::string_view path, ListenerContext& context) {
  const AppPaths& paths = AppPaths::Current();
  // An unset content root would turn every path into one from the file system's root.
  if (paths.cache.empty()) throw std::runtime_error("no content root is set");

  // Joined as text: the / operator of std::filesystem::path would drop the root, because the right
  // side begins with a slash.
  scratch_.assign(paths.cache.native()).append(path);
  FileBody cached = files_.Open(scratch_);
  if (cached.status() == FileBody::Status::Failed) throw std::runtime_error(cached.error());
  if (cached.status() == FileBody::Status::Found) {
    if (!cached.empty()) {
      context.Respond(200, cached.bytes(), ContentTypeFor(path));
      return;
    }
    // An emptied cache file asks for a fresh copy from the content server.
    Fetch(path, context);
    return;
  }
  // Reached only without a regular file in the cache; an emptied one has already gone to Fetch and
  // skips the packaged copy.
  if (!paths.packaged.empty()) {
    scratch_.assign(paths.packaged.native()).append(path);
    FileBody packaged = files_.Open(scratch_);
    if (packaged.status() == FileBody::Status::Failed) throw std::runtime_error(packaged.error());
    if (packaged.status() == FileBody::Status::Found) {
      // An empty packaged file still counts as found: bytes() is null and the 200 has no body.
      context.Respond(200, packaged.bytes(), ContentTypeFor(path));
      return;
    }
  }
  Fetch(path, context);
}

void RequestHandler::Fetch(std::string_view path, ListenerContext& context) {
  std::string key(path);
  if (auto it = downloads_.find(key); it != downloads_.end()) {
    it->second->waiters.push_back(context.Pause());
    return;
  }
  // May throw, so it comes before anything is paused or stored; OnRequest can then still answer
  // 500 directly.
  server = ContentServerBase();
  auto download = std::make_unique<Download>();
  download->waiters.push_back(context.Pause());
  // The Download keeps its heap address when the map takes over the pointer, so this reference
  // stays valid.
  Download& started = *download;
  downloads_.emplace(key, std::move(download));
  // The handle lives in downloads_, owned by this component: destroying the component cancels
  // the download and its callback never runs.
  started.request = HttpClient::Get(server + key, {}, [this, key](HttpResponse response) {
    OnDownloaded(key, std::move(response));
  });
}

void RequestHandler::OnDownloaded(const std::string& path, HttpResponse response) {
  // Taken out of the map first, so a request arriving from now on does not join waiters already
  // being answered.
  auto node = downloads_.extract(path);
  if (node.empty()) return;
  std::unique_ptr<Download> download = std::move(node.mapped());
  download->request.Detach();

  auto answer_all = [&](int status, std::string_view text) {
    for (auto& waiter : download->waiters) waiter.RespondText(status, text);
  };
  if (response.connectionError) {
    Log::Info("RequestHandler : cannot fetch " + Shown(path) + ": " + response.error);
    answer_all(502, "Bad Gateway: the content server cannot be reached");
    return;
  }
  if (response.status != 200) {
    Log::Info("RequestHandler : the content server answered " + std::to_string(response.status) +
              " for " + Shown(path) + "; nothing stored");
    // A 404 is passed on as it is; any other status, such as 500 or 204, becomes 502.
    if (response.status == 404)
      answer_all(404, "Not Found");
    else
      answer_all(502,
                 "Bad Gateway: the content server answered " + std::to_string(response.status));
    return;
  }
  const AppPaths& paths = AppPaths::Current();
  // Preset for an unset root, where && skips the write; only a successful write clears it.
  std::string failure = "no content root is set";
  if (!paths.cache.empty() &&
      WriteFileAtomically(paths.cache.native() + path, response.body, &failure))
    failure.clear();
  if (!failure.empty()) {
    Log::Info("RequestHandler : " + failure);
    answer_all(500, failure);
    return;
  }
  // The body is moved away here, so the write above has to come first. An empty body leaves an
  // empty cache file, which makes the next request fetch again.
  BytesRef body{TakeBody(std::move(response.body))};
  const char* type = ContentTypeFor(path);
  for (auto& waiter : download->waiters) waiter.Respond(200, body.bytes, type);
}

}  // namespace tobble
