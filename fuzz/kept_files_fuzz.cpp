// libFuzzer target for the files the app keeps in the user's folders, which
// any program of the user's may have written: desktop.json, the zoom levels
// and the window state. Besides not crashing: what reads, written back, reads
// again to the same thing, and a typed server address is kept as itself.
#include "config/config.hpp"
#include "config/zoom.hpp"
#include "require.hpp"
#include "desktop/window_state.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);

    if (auto file = config::read(bytes); file && file->server) {
        auto again = config::read(config::encode(*file->server));
        fuzz::require(again && again->server == file->server, "a kept server does not read back", bytes);
    }
    if (auto server = config::parse(bytes)) {
        const std::string href = server->href();
        auto again = config::parse(href);
        fuzz::require(again && again->href() == href, "a server address is not a fixed point", bytes);
        auto kept = config::read(config::encode(href));
        fuzz::require(kept && kept->server == href, "a chosen server does not read back", bytes);
    }

    auto zoom = config::read_zoom(bytes);
    fuzz::require(config::read_zoom(config::encode_zoom(zoom)).levels == zoom.levels,
                  "zoom levels do not read back", bytes);

    if (auto store = desktop::parse_geometry(bytes)) {
        auto again = desktop::parse_geometry(desktop::encode_geometry(*store));
        fuzz::require(again && *again == *store, "the window state does not read back", bytes);
    }
    return 0;
}
