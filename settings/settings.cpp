#include "settings/settings.hpp"

#include "build_settings.hpp"
#include "embedded_hashes.hpp"

#include "shell/gobject.hpp"

#include <gio/gio.h>

extern "C" GResource* zolt_get_resource(void);

namespace settings {

shell::Settings build() {
    // Referencing the generated resource keeps its registration in the
    // program when the settings come from a static library.
    (void)zolt_get_resource();

    shell::Settings s;
    s.identity = {
        .product_name = std::string(build::PRODUCT_NAME),
        .version = std::string(build::APP_VERSION),
        .identifier = std::string(build::APP_IDENTIFIER),
        .package_name = std::string(build::PACKAGE_NAME),
        .build_name = std::string(build::BUILD_NAME),
        .description = std::string(build::DESCRIPTION),
    };
    s.csp = "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:";
    s.script_hashes["/index.html"] = {std::string(LAUNCHER_SCRIPT_HASH)};
    s.resource_prefix = std::string(LAUNCHER_RESOURCES);
    s.asset_keys = {"/index.html", "/launcher.js", "/launcher.css"};
    // The launcher's own capability: the shell's default set for the main
    // window and the app's own pages. The app's commands are not listed;
    // they are open to every page of the window and check their callers.
    s.capability = {
        .id = "default",
        .windows = {"main"},
        .permissions = {"core:default"},
    };
    // The default window icon: 32 x 32, 8-bit RGBA, drawn at build time.
    std::string icon(ICON_RESOURCE);
    if (shell::Bytes rgba{g_resources_lookup_data(icon.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr)}) {
        gsize size = 0;
        auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(rgba.get(), &size));
        if (size == 32 * 32 * 4) s.icon = {32, 32, std::vector<std::uint8_t>(p, p + size)};
    }
    for (int size : ICON_SIZES) s.icon_resources.push_back(std::string(ICON_RESOURCES) + std::to_string(size) + ".png");
    s.deep_link_schemes = {"zolt"};
    s.update_endpoints = {std::string(build::UPDATE_MANIFEST_URL)};
    s.update_pubkey = std::string(build::UPDATE_PUBLIC_KEY);
    s.page_extension_dir = std::string(build::PAGE_EXTENSION_DIR);
    return s;
}

}  // namespace settings
