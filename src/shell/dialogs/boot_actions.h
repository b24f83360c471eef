#pragma once

#include "base/scoped_current.h"

namespace tobble {

// What the dialogs' buttons and the page ask of the boot orchestrator. The orchestrator installs
// itself as the current one; the dialogs never depend on it directly.
struct BootActions {
  virtual ~BootActions() = default;
  virtual void ReloadScene() = 0;
  virtual void NewLogin() = 0;
  virtual void ChangeWebView(bool visible) = 0;
  // The page has shown itself: the splash or loading screen goes.
  virtual void HideVennicLogOrLoading() = 0;

  // nullptr while no orchestrator is installed.
  static BootActions* Current() { return tobble::Current<BootActions>(); }
};

using ScopedBootActions = ScopedCurrent<BootActions>;

}  // namespace tobble
