#pragma once

namespace tobble {

// Registers, on the calling (main) thread, the GObject types that other threads go on to use:
// GIO's socket, address, proxy, resolver, network-monitor and D-Bus types and libsoup's session
// and message. GLib 2.74 can deadlock when several threads register and initialise the same
// types at once (the network watch connecting to the bus, the cloud worker making its session
// and the main thread making a message), so this runs before any thread starts.
void RegisterSharedTypes();

}  // namespace tobble
