// The bus names the desktop speaks to, in one place.
#pragma once

namespace desktop::names {

// The notification server.
inline constexpr const char* notifications_bus = "org.freedesktop.Notifications";
inline constexpr const char* notifications_path = "/org/freedesktop/Notifications";
inline constexpr const char* notifications_interface = "org.freedesktop.Notifications";
inline constexpr const char* notify_method = "Notify";
inline constexpr const char* capabilities_method = "GetCapabilities";
inline constexpr const char* actions_capability = "actions";
inline constexpr const char* default_action = "default";
inline constexpr const char* desktop_entry_hint = "desktop-entry";
inline constexpr const char* action_invoked_signal = "ActionInvoked";
inline constexpr const char* activation_token_signal = "ActivationToken";

// The launcher-entry protocol docks and panels listen to for badges.
inline constexpr const char* launcher_entry_path_prefix = "/com/canonical/unity/launcherentry/";
inline constexpr const char* launcher_entry_interface = "com.canonical.Unity.LauncherEntry";
inline constexpr const char* query_method = "Query";
inline constexpr const char* update_signal = "Update";
inline constexpr const char* count_property = "count";
inline constexpr const char* count_visible_property = "count-visible";
// The bus names of the docks and shells that draw launcher badges. None asks
// for the count when it starts (Query is there, unused): one that restarts
// has forgotten it, and is told again when its name appears.
inline constexpr const char* badge_docks[] = {
    "net.launchpad.plank",     // plank
    "org.kde.plasmashell",     // KDE's task manager
    "org.gnome.Shell",         // GNOME Shell's docks (extensions)
    "com.canonical.Unity",     // Unity's launcher
    "org.kde.lattedock",       // Latte
    "org.cairodock.CairoDock", // Cairo-Dock
};

inline constexpr const char* launcher_entry_xml =
    "<node>"
    "  <interface name='com.canonical.Unity.LauncherEntry'>"
    "    <method name='Query'>"
    "      <arg name='app_uri' type='s' direction='out'/>"
    "      <arg name='properties' type='a{sv}' direction='out'/>"
    "    </method>"
    "    <signal name='Update'>"
    "      <arg name='app_uri' type='s'/>"
    "      <arg name='properties' type='a{sv}'/>"
    "    </signal>"
    "  </interface>"
    "</node>";

}  // namespace desktop::names
