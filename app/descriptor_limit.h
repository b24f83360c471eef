#pragma once

namespace tobble {

// Raises the soft limit of open descriptors to the hard one, so that a low default (1024, or
// less under a service manager) does not run the local server, GLib and the web view out of
// descriptors. Logs one line when it changes the limit, or when it cannot.
void RaiseDescriptorLimit();

}  // namespace tobble
