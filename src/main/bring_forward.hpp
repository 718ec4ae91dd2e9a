// Brings the main window forward: shown, out of the minimised state,
// focused; each step's failure ignored, nothing without the window.
#pragma once

#include "shell/app.hpp"
#include "shell/windows.hpp"

namespace zolt {

inline void bring_forward(const shell::App& app) {
    shell::Windows& windows = app.windows();
    (void)windows.show("main");
    (void)windows.unminimize("main");
    (void)windows.focus("main");
}

}  // namespace zolt
