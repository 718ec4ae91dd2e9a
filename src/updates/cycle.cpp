#include "updates/cycle.hpp"

namespace updates {

// Until the updater exists nothing is ever downloaded, so nothing waits.
shell::Result<std::string> check(const shell::App&, bool) { return std::string("current"); }

bool install(const shell::App&) { return false; }

}  // namespace updates
