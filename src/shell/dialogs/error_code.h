#pragma once

namespace tobble {

// The codes the dialogs show ("ERROR：0052"), by raiser; docs/error-codes.md lists the same set
// (the dialogs suite checks it). One "Name = N," a line, so the check can read them.
// Dialogs of the kinds Version, Maintenance, NewLogin and WebView carry no code (0).
struct ErrorCode {
  enum : int {
    // Boot (Network dialog).
    OfflineAtStart = 1,             // no network when the boot starts; the boot goes on
    StartFailed = 2,                // the sound manager or the web view host could not start
    OfflineAfterVersionCheck = 52,  // waiting for the version check while offline (every frame)
    OfflineAfterLogin = 72,         // waiting for the login while offline (every frame)
    // Server client (Network dialog).
    VersionCheckUnreachable = 50,  // the version check failed in transport, not with 503
    UnexpectedAnswer = 51,         // an answer of another status, or one that cannot be read
    // The version check's 401 and 500 are shown as the status itself; the login's as this
    // plus the status (1401, 1500).
    LoginStatusBase = 1000,
    // Content installation (InitializeError dialog).
    ContentNotPrepared = 200,   // the installer could not be set up
    NoBundle = 201,             // a download or the manifest gave no readable bundle
    BundleStatus = 202,         // an audio bundle request answered another status than 200
    ManifestUnreachable = 203,  // the manifest request did not succeed
    ManifestStatus = 204,       // the manifest request answered another status than 200
    BundleUnreachable = 205,    // an audio bundle request did not succeed
    EmptyBundle = 206,          // an audio bundle holds no assets
    UnreadableContent = 207,    // a packaged file or the archive could not be read or unpacked
    // Web view host and local server (InitializeError dialog).
    PageLoadError = 300,      // a load error, or the web process ended twice within a minute
    OfflineAtPageLoad = 301,  // the page finished loading while the device is offline
    PageNotStarted = 302,     // the page did not confirm its start in time
    ListenerPortTaken = 303,  // the local server's port could not be bound
    // Ads adapter (Network dialog).
    RewardedAdNotReady = 601,  // no rewarded ad could be shown after 30 attempts
  };
};

// A start that failed on this computer (the sound or page start, the installation, the page,
// the listener's port), which the network's words would misdescribe; 301 is the network's.
constexpr bool IsLocalStartFailure(int code) {
  return code == ErrorCode::StartFailed ||
         (code >= ErrorCode::ContentNotPrepared && code <= ErrorCode::UnreadableContent) ||
         code == ErrorCode::PageLoadError || code == ErrorCode::PageNotStarted ||
         code == ErrorCode::ListenerPortTaken;
}

}  // namespace tobble
