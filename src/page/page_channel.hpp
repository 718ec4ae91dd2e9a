// The page API's way between a window's top frame and the window. The page
// extension (page_extension.cpp, in each web process) hands page_api.js a
// function that carries one message, the JSON text of a call, to the window
// as a user message; the window answers with JSON text, and sends events the
// other way. Both ends include this header: the names, bounds and texts here
// are all they share.
#pragma once

#include <cstddef>

namespace shell::page_channel {

// A call from the page: parameters "s", the JSON text of {token, kind, ...};
// the reply has the same name and "s", the JSON text {"ok":...} or
// {"error":"..."}.
inline constexpr const char* CALL = "page-api-call";
// An event for the page's listeners: parameters "(sss)", the window's token,
// the event's name and its payload as JSON text. Answered with "b": whether
// the page's listeners took it.
inline constexpr const char* EVENT = "page-api-event";

// The property of the top frame's window that holds the channel until
// page_api.js takes it (and deletes it) at document start.
inline constexpr const char* GLOBAL = "__SHELL_CHANNEL__";

// A call's command and arguments (JSON text) together, or an event name, in
// characters (UTF-16 code units, as the page counts them). Every command fits
// many times over; page_api.js checks it before sending, the window again
// before it parses the arguments.
inline constexpr std::size_t MAX_MESSAGE = 1048576;
// A whole call as it travels: the message above written as JSON once more,
// with the token and the kind. Written as JSON, each of the message's
// characters becomes at most six (a control character becomes \u00XX) and
// takes at most six bytes of UTF-8 (one written as itself takes at most
// three), so a call within MAX_MESSAGE stays below this bound in characters
// and in bytes; the token, the kind and the members' names take far less
// than the margin. The extension refuses a longer call before copying it out
// of the page, the window before reading it.
inline constexpr std::size_t MAX_CALL = 6 * MAX_MESSAGE + 4096;

// Texts the page reads when a call is refused or never answered. page_api.js
// holds the first one too.
inline constexpr const char* TOO_LONG = "a command and its arguments may be at most 1 MiB";
inline constexpr const char* NO_ANSWER = "the app gave no answer";

}  // namespace shell::page_channel
