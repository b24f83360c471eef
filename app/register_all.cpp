#include "register_all.h"

#include "ads/register.h"
#include "api/register.h"
#include "boot/register.h"
#include "content/register.h"
#include "diagnostics/register.h"
#include "dialogs/register.h"
#include "engine/ui/gtk_presenter.h"
#include "engine/ui/register.h"
#include "foundation/register.h"
#include "localserver/register.h"
#include "sound/register.h"
#include "webview/register.h"

namespace tobble {

ComponentRegistry AllComponents() {
  ComponentRegistry registry;
  RegisterFoundationComponents(registry);
  RegisterBootComponents(registry);
  RegisterApiComponents(registry);
  RegisterDiagnosticsComponents(registry);
  RegisterUiComponents(registry);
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
