#pragma once

#include "shell/result.hpp"

#include <string>
#include <string_view>

namespace desktop {

// Opens an address with the user's default program for it (web browser, mail
// program, telephone). Only http, https, mailto and tel addresses are ever
// handed over, whatever a page asks: anything else could start an arbitrary
// handler; tel only where the desktop has a program for it, which is
// otherwise a plain-text failure rather than a dialog of the desktop's. Mail
// addresses go without their attachment fields.
shell::Status open_uri(const std::string& address);

// A mailto address's text without the header fields that ask the mail
// program to attach a file ("attach", "attachment", in any case or escaping):
// several mail programs honour them, so a page could otherwise have the
// user's own files (keys, documents) sent away with one click on Send.
std::string without_attachments(std::string_view mailto);

}  // namespace desktop
