// The one shared, mutable application record. Each member has its own lock,
// held only to copy or replace the member, never across I/O.
#pragma once

#include "net/proxy_login.hpp"
#include "updates/updater.hpp"
#include "url/url.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace config {

template <typename T>
class Guarded {
public:
    T get() const {
        std::lock_guard lock(mu_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mu_);
        value_ = std::move(value);
    }
    // Runs fn with the member locked; for the few read-modify-write steps.
    template <typename F>
    auto with(F&& fn) {
        std::lock_guard lock(mu_);
        return fn(value_);
    }

private:
    mutable std::mutex mu_;
    T value_{};
};

// A downloaded, verified update that waits to be installed. It lives in
// memory only: nothing of it reaches the disk before the installer runs.
struct Ready {
    updates::Update update;
    std::string version;
    updates::Package package;
};

struct State {
    Guarded<std::optional<url::Url>> server;
    Guarded<std::optional<url::Url>> page;
    Guarded<std::vector<std::string>> sites;
    Guarded<std::optional<Ready>> ready;
    // The proxy that last asked the launcher's probe for a password, and
    // the login the user gave it: memory only, for this run, the same for
    // the probe, the window and the updates.
    Guarded<std::string> proxy_asking;
    Guarded<std::optional<net::ProxyLogin>> proxy_login;
};

}  // namespace config
