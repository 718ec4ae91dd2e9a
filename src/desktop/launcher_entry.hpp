// The count on the launcher icon, told to docks and panels over the session
// bus with the launcher-entry protocol: an object that answers Query and
// sends Update whenever the count changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace desktop {

class LauncherEntry {
public:
    // app_uri names the app's launcher to the dock: "application://" followed
    // by the file name of the app's desktop entry. Exports the object at once
    // when the session bus is there; otherwise the next set_count tries again.
    explicit LauncherEntry(std::string app_uri);
    ~LauncherEntry();
    LauncherEntry(const LauncherEntry&) = delete;
    LauncherEntry& operator=(const LauncherEntry&) = delete;

    // A count above 0 is shown; nothing, 0 or less hides the badge. Any
    // thread. Failures to reach the bus are ignored.
    void set_count(std::optional<std::int64_t> count);

    // Where the object lives on the bus.
    const std::string& object_path() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// "application://" + package + ".desktop", the app_uri for a package's entry.
std::string launcher_app_uri(const std::string& package);

}  // namespace desktop
