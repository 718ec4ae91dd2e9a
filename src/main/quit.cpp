#include "main/quit.hpp"

#include "tray/tray.hpp"

namespace zolt {

void quit(const shell::App& app) {
    // The quit key does what the tray's "Quit zolt" does: a waiting update
    // is installed first.
    tray::on_menu(app, tray::items::quit);
}

}  // namespace zolt
