#include "main/quit.hpp"

namespace zolt {

void quit(const shell::App& app) {
    // Once the tray owns the quit routine (which installs a waiting update
    // first), this hands over to it.
    app.exit(0);
}

}  // namespace zolt
