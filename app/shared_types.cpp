#include "shared_types.h"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>

namespace tobble {
namespace {

// Registers a class type and runs its class set-up (and its parents').
void EnsureClass(GType type) {
  g_type_class_unref(g_type_class_ref(type));
}

// Registers an interface type and sets up its default vtable.
void EnsureInterface(GType type) {
  g_type_default_interface_unref(g_type_default_interface_ref(type));
}

struct Unref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

}  // namespace

void RegisterSharedTypes() {
  for (GType type : {G_TYPE_CANCELLABLE,
                     G_TYPE_TASK,
                     G_TYPE_INET_ADDRESS,
                     G_TYPE_SOCKET_ADDRESS,
                     G_TYPE_INET_SOCKET_ADDRESS,
                     G_TYPE_UNIX_SOCKET_ADDRESS,
                     G_TYPE_PROXY_ADDRESS,
                     G_TYPE_NETWORK_ADDRESS,
                     G_TYPE_NETWORK_SERVICE,
                     G_TYPE_SOCKET_ADDRESS_ENUMERATOR,
                     G_TYPE_PROXY_ADDRESS_ENUMERATOR,
                     G_TYPE_SOCKET,
                     G_TYPE_SOCKET_CLIENT,
                     G_TYPE_SOCKET_CONNECTION,
                     G_TYPE_TCP_CONNECTION,
                     G_TYPE_UNIX_CONNECTION,
                     G_TYPE_IO_STREAM,
                     G_TYPE_INPUT_STREAM,
                     G_TYPE_OUTPUT_STREAM,
                     G_TYPE_RESOLVER,
                     G_TYPE_DBUS_CONNECTION,
                     G_TYPE_DBUS_MESSAGE,
                     G_TYPE_DBUS_AUTH_OBSERVER,
                     G_TYPE_DBUS_PROXY,
                     G_TYPE_SIMPLE_PROXY_RESOLVER,
                     SOUP_TYPE_SESSION,
                     SOUP_TYPE_MESSAGE})
    EnsureClass(type);
  for (GType type :
       {G_TYPE_SOCKET_CONNECTABLE, G_TYPE_PROXY, G_TYPE_PROXY_RESOLVER, G_TYPE_NETWORK_MONITOR,
        G_TYPE_INITABLE, G_TYPE_ASYNC_INITABLE, G_TYPE_DATAGRAM_BASED, G_TYPE_POLLABLE_INPUT_STREAM,
        G_TYPE_POLLABLE_OUTPUT_STREAM, SOUP_TYPE_SESSION_FEATURE})
    EnsureInterface(type);
  // A session and a message made and dropped here set up what they pull in on the way (the
  // session's default features, the message's headers and URI types).
  std::unique_ptr<SoupSession, Unref> session(soup_session_new());
  std::unique_ptr<SoupMessage, Unref> message(soup_message_new("GET", "http://127.0.0.1/"));
  // GIO's built-in implementations (the network monitors among them) are registered when its
  // modules are first looked at; the TLS backend, which needs no bus, does that here.
  g_tls_backend_get_default();
  // The default resolver is made once; later threads find it made.
  std::unique_ptr<GResolver, Unref> resolver(g_resolver_get_default());
}

}  // namespace tobble
