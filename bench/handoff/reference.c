/* The floor for a second start: connect to the session bus and make the
 * hand-off call, nothing else. Usage: reference NAME PATH LINK */
#include <gio/gio.h>

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    GDBusConnection *bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, NULL);
    const char *args[] = {argv[0], argv[3], NULL};
    GVariant *reply = bus ? g_dbus_connection_call_sync(bus, argv[1], argv[2], "org.SingleInstance.DBus",
                                                        "ExecuteCallback", g_variant_new("(^ass)", args, "/"),
                                                        NULL, G_DBUS_CALL_FLAGS_NONE, -1, NULL, NULL)
                          : NULL;
    return reply ? 0 : 1;
}
