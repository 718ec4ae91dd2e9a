// The executable: a second start hands its command line to the running
// instance and ends having loaded GLib and GIO alone; the first start loads
// the app's module from beside it and hands it the process.
#include "build_settings.hpp"
#include "shell/early.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (shell::hand_over(build::APP_IDENTIFIER, std::vector<std::string>(argv, argv + argc))) return 0;
    return shell::run_module("zolt-desktop-window.so", build::PRODUCT_NAME, argc, argv);
}
