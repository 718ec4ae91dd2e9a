// The application's side of the page API: a command sent by a page with
// __SHELL__.invoke, and the one reply it gets.
#pragma once

#include "shell/app.hpp"
#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>

namespace shell {

using Json = nlohmann::ordered_json;

// Answers one call, once, from any thread. A reply dropped unanswered
// rejects the call, so a page never waits forever.
class Reply {
public:
    using Send = std::function<void(Result<Json>)>;
    explicit Reply(Send send);
    void operator()(Result<Json> answer) const;

private:
    struct Slot;
    std::shared_ptr<Slot> slot_;
};

struct Invocation {
    App app;
    std::string window;   // the label of the calling page's window
    std::string command;
    Json args;            // always an object
    // The calling page's current address, as its web view reports it at the
    // moment of asking. Safe from any thread; waits for the main thread.
    std::function<Result<std::string>()> page_address;
    Reply reply;
};

inline std::string unknown_command(const std::string& name) { return "unknown command: " + name; }

}  // namespace shell
