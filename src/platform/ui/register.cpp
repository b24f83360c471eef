/*
 * Adds the UI component types to the registry it is given. A new UI component type needs its own
 * line here to be added along with them.
 */
#include "platform/ui/register.h"

#include "platform/ui/button.h"
#include "platform/ui/camera.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"
#include "platform/ui/toggle.h"

namespace tobble {
void RegisterUiComponents(ComponentRegistry& registry) {
  registry.Register<Camera>();
  registry.Register<Canvas>();
  registry.Register<RectTransform>();
  registry.Register<Image>();
  registry.Register<Button>();
  registry.Register<Text>();
  registry.Register<Toggle>();
}
}  // namespace tobble
