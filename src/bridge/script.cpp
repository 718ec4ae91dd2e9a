#include "bridge/script.hpp"

#include "build_settings.hpp"
#include "settings/settings.hpp"
#include "shell/gobject.hpp"

#include <gio/gio.h>

namespace bridge {

namespace {
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}
}  // namespace

std::string prepared_script() {
    std::string path(settings::BRIDGE_RESOURCE);
    shell::Bytes data(g_resources_lookup_data(path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
    if (!data) return {};
    gsize size = 0;
    auto* p = static_cast<const char*>(g_bytes_get_data(data.get(), &size));
    std::string script(p, size);
    replace_all(script, "__VERSION__", build::APP_VERSION);
    replace_all(script, "__PLATFORM__", build::PLATFORM);
    return script;
}

}  // namespace bridge
