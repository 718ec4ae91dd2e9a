// The windowed part's entry: the run-event rule, the command handler and the
// setup hook, run on GTK's loop.
#include "main/setup.hpp"
#include "shell/loop.hpp"
#include "shell/windowed.hpp"

extern "C" __attribute__((visibility("default"))) int shell_windowed_main(const shell::App* app) {
    return shell::run_loop(*app, {.setup = zolt::setup, .on_event = zolt::on_run_event});
}
