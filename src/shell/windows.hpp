// What code outside the window module may ask of the windows, by label, from
// any thread. The window module provides it; without windows every call
// fails quietly with a text.
#pragma once

#include "shell/result.hpp"

#include <nlohmann/json.hpp>

#include <functional>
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

    // What becomes of an event that must be heard once: which pages may hear
    // it, and what happens instead when none will.
    struct Delivery {
        // Whether the page at this address may hear it; empty: any page.
        std::function<bool(const std::string& address)> for_page;
        // Runs on the main thread, at most once, when no page will hear it.
        std::function<void()> unheard;
    };
    // Sends an event to the window's page, heard once. When no page listens
    // for it (a page on its way, or not yet listening), it is held and heard
    // by the next page of the window that listens for it; `unheard` runs
    // instead when a page that `for_page` refuses comes, or when no page has
    // listened for it a while after the window's page finished loading.
    virtual Status deliver(std::string_view label, const std::string& event, const nlohmann::ordered_json& payload,
                           Delivery how) = 0;

    // Lets the windows' engine take the certificate pem (whose DER form's
    // SHA-256 must be sha256, lower-case hex) from host, for the rest of the
    // run, where its own checks refuse it. The engine keeps the exception by
    // host alone, in memory: the caller keeps the window to one origin of it.
    virtual Status allow_certificate(const std::string& host, const std::string& pem, const std::string& sha256) = 0;
};

}  // namespace shell
