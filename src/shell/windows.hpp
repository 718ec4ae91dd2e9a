// What code outside the window module may ask of the windows, by label, from
// any thread. The window module provides it; without windows every call
// fails quietly with a text.
#pragma once

#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace shell {

class Windows {
public:
    virtual ~Windows() = default;
    virtual bool exists(std::string_view label) = 0;
    // Every window's label; none when there are no windows.
    virtual std::vector<std::string> labels() = 0;
    virtual Status show(std::string_view label) = 0;
    virtual Status hide(std::string_view label) = 0;
    virtual Status unminimize(std::string_view label) = 0;
    virtual Status focus(std::string_view label) = 0;
    // Shows, unminimizes and focuses the window as the answer to a click the
    // user made elsewhere (a notification), handing the desktop the
    // activation token that click came with, so that the focus is granted
    // where the desktop refuses it to a program that was not clicked. An
    // empty token activates as focus does.
    virtual Status activate(std::string_view label, const std::string& token) = 0;
    virtual Status navigate(std::string_view label, const std::string& address) = 0;
    // The address the window's web view reports now.
    virtual Result<std::string> address(std::string_view label) = 0;
    // Sends an event to the pages of the window that listen for it.
    virtual Status emit(std::string_view label, const std::string& event, const nlohmann::ordered_json& payload) = 0;
};

}  // namespace shell
