#pragma once

#include "shell/result.hpp"

#include <string>

namespace shell {

// Opens an address with the user's default program for it (web browser, mail
// program). Only http, https and mailto addresses are ever handed over,
// whatever a page asks: anything else could start an arbitrary handler.
Status open_uri(const std::string& address);

}  // namespace shell
