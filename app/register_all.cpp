/*
 * Builds the component registry by handing one local object to each area's register function in
 * turn, then returning it. An area whose call is left out adds nothing to the result.
 */
#include "register_all.h"

#include "platform/ui/gtk_presenter.h"
#include "platform/ui/register.h"
#include "shell/ads/register.h"
#include "shell/api/register.h"
#include "shell/boot/register.h"
#include "shell/content/register.h"
#include "shell/diagnostics/register.h"
#include "shell/dialogs/register.h"
#include "shell/foundation/register.h"
#include "shell/localserver/register.h"
#include "shell/page/register.h"
#include "shell/sound/register.h"

namespace tobble {

ComponentRegistry AllComponents() {
  ComponentRegistry registry;
  RegisterFoundationComponents(registry);
  RegisterBootComponents(registry);
  RegisterApiComponents(registry);
  RegisterDiagnosticsComponents(registry);
  RegisterUiComponents(registry);
  // Takes no registry, so its effect lies outside the returned object and is repeated on each call
  // to AllComponents.
  InstallGtkUiPresenter();  // canvases are drawn in the game window when there is one
  RegisterDialogComponents(registry);
  RegisterSoundComponents(registry);
  RegisterLocalServerComponents(registry);
  RegisterContentComponents(registry);
  RegisterWebViewComponents(registry);
  RegisterAdsComponents(registry);
  return registry;
}

}  // namespace tobble
