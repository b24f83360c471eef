/*
 * Stores what a component asks for and lets a test raise the events a real page would. Requests
 * such as LoadURL are only recorded; the page-side methods call events_ directly, so the callbacks
 * have run by the time they return. current_url_ joins the two halves: loads set it, and
 * DeliverMessage gives it as the source of a message.
 */
#include "platform/webview/headless_web_view.h"

#include "platform/webview/web_view_object.h"

namespace tobble {

void HeadlessWebView::Init(const WebViewOptions& options, const std::string& receiver) {
  initialized_ = true;
  options_ = options;
  receiver_ = receiver;
}

void HeadlessWebView::SetMargins(int left, int top, int right, int bottom) {
  margins_ = {left, top, right, bottom};
}

void HeadlessWebView::SetVisibility(bool visible) {
  visible_ = visible;
  visibility_changes_.push_back(visible);
  journal_.push_back(visible ? "visible" : "hidden");
}

void HeadlessWebView::LoadURL(const std::string& url) {
  // Like a real view, the requested address becomes the view's address when the load starts.
  loads_.push_back(url);
  current_url_ = url;
}

void HeadlessWebView::EvaluateJS(const std::string& script) {
  scripts_.push_back(script);
  journal_.push_back("eval:" + script);
}

void HeadlessWebView::AddUserScript(const std::string& source, const std::string& origin) {
  user_scripts_.push_back({source, origin});
}

void HeadlessWebView::OpenBridge(const std::string& origin) {
  bridge_origin_ = origin;
}

void HeadlessWebView::KeepToOrigin(const std::string& origin) {
  kept_origin_ = origin;
}

void HeadlessWebView::Navigate(const std::string& url) {
  if (!kept_origin_.empty() && BrowserOrigin(url) != kept_origin_) {
    events_.OnBackendElsewhere(url);
    return;
  }
  loads_.push_back(url);
  FinishLoad(url);
}

void HeadlessWebView::OpenWindow(const std::string& url) {
  if (!kept_origin_.empty()) events_.OnBackendElsewhere(url);
}

void HeadlessWebView::DeliverMessage(const std::string& text) {
  events_.OnBackendMessage(text, current_url_);
}

void HeadlessWebView::DeliverMessageFrom(const std::string& text, const std::string& source_uri) {
  events_.OnBackendMessage(text, source_uri);
}

void HeadlessWebView::DeliverNote(const std::string& json) {
  events_.OnBackendNote(json);
}

void HeadlessWebView::FinishLoad(const std::string& url) {
  // After ClearRecords there is no last request to fall back on, so an empty `url` then leaves the
  // current address empty.
  current_url_ = !url.empty() ? url : (loads_.empty() ? std::string() : loads_.back());
  events_.OnBackendLoaded(current_url_);
}

void HeadlessWebView::FailLoad(const std::string& error) {
  events_.OnBackendError(error);
}

void HeadlessWebView::Terminate(const std::string& reason) {
  current_url_.clear();
  events_.OnBackendTerminated(reason);
}

// User scripts, both origins, margins and the current address stay, so a test can clear between
// steps without setting the view up again.
void HeadlessWebView::ClearRecords() {
  visibility_changes_.clear();
  loads_.clear();
  scripts_.clear();
  journal_.clear();
}

}  // namespace tobble
