/*
 * Makes the UI component types creatable by name, each under its own kTypeName. A new UI component
 * needs a line here before the registry's Create() can build it from this set.
 */
#include "engine/ui/register.h"

#include "engine/ui/button.h"
#include "engine/ui/camera.h"
#include "engine/ui/canvas.h"
#include "engine/ui/image.h"
#include "engine/ui/rect_transform.h"
#include "engine/ui/text.h"
#include "engine/ui/toggle.h"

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
