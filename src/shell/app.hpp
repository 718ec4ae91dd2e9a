// The application handle and the builder that assembles it.
//
// GLib and GIO only, so that it is tested without a display; it lives in the
// app's module with the windowed part (GTK, WebKit), which only a first
// instance loads: a second start hands over from the executable's early path
// (early.hpp) before any of it is mapped.
#pragma once

#include "shell/permissions.hpp"
#include "shell/result.hpp"
#include "shell/settings.hpp"
#include "shell/tasks.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace shell {

class App;

// A desktop service set up in the order of registration when the shell is
// built. A plug-in may end the process during set-up (a second start does).
struct Plugin {
    std::string name;
    std::function<Status(const App&)> setup;
    std::function<void(const App&)> exit;  // at the end of the run, in reverse order
    // Once the setup hook has run, on the loop's thread: the app is ready for
    // what the plug-in held back until then.
    std::function<void(const App&)> ready = nullptr;
};

enum class RunEvent { Ready, ExitRequested, Exit };

// An exit request carries a status when the application asked for it (quit,
// restart); none when the loop would end on its own, for example because its
// last window went away.
struct ExitRequest {
    std::optional<int> status;
    bool prevented = false;
    void prevent() { prevented = true; }
};

using RunEventHandler = std::function<void(const App&, RunEvent, ExitRequest*)>;
using SetupHook = std::function<Status(const App&)>;

struct Core;
class Windows;
class Trays;
struct Invocation;
// Takes a page's command; returns false for a command it does not know, which
// the shell then rejects.
using CommandHandler = std::function<bool(Invocation&)>;

// Cheap to copy; every copy reaches the same running application.
class App {
public:
    explicit App(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    const Settings& settings() const;
    Tasks& tasks() const;
    Permissions& permissions() const;
    Windows& windows() const;
    Trays& trays() const;

    // The one value of type T placed under management while assembling.
    template <typename T>
    T& state() const { return *static_cast<T*>(managed(typeid(T))); }
    // The same, or nothing when no value of type T was placed.
    template <typename T>
    T* find() const { return static_cast<T*>(lookup(typeid(T))); }
    // Places a value under management; only while the shell is being built
    // (a plug-in's set-up), before any other thread can look.
    template <typename T>
    void manage(std::shared_ptr<T> value) const { place(typeid(T), std::move(value)); }

    // Ends the run with this status. Before the loop runs (or when it cannot
    // be reached) the shell cleans up and ends the process at once.
    void exit(int status) const;
    // Ends the run like a quit, then starts the same executable again with
    // the same arguments.
    void restart() const;

    Core& core() const { return *core_; }

private:
    void* managed(std::type_index type) const;
    void* lookup(std::type_index type) const;
    void place(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<Core> core_;
};

struct Core {
    Settings settings;
    std::vector<std::string> argv;
    std::map<std::type_index, std::shared_ptr<void>> managed;
    std::vector<Plugin> plugins;
    std::unique_ptr<Tasks> tasks;
    Permissions permissions;
    // Set by the window module's loop once, on the main thread, before the
    // loop runs and so before any other thread can ask (hand-offs wait for
    // the ready hook, and tasks are spawned from the setup hook on); never
    // changed after, so App::windows() and App::trays() read them from any
    // thread without a lock. Until then (and in a run without a window
    // module) the app has neither.
    std::shared_ptr<Windows> windows;
    std::shared_ptr<Trays> trays;
    CommandHandler commands;
    // Set by the event loop while it runs: ask it to end with a status, or
    // without one (the run-event handler may refuse that).
    std::function<void(int status, bool restart)> request_exit;
    std::function<void()> request_idle_exit;
    // Ends the process after clean-up; used when no loop can take the request.
    [[noreturn]] void finish(const App& app, int status, bool restart);
};

class Builder {
public:
    Builder& plugin(Plugin p);
    template <typename T>
    Builder& manage(std::shared_ptr<T> value) {
        managed_[typeid(T)] = std::move(value);
        return *this;
    }
    Builder& commands(CommandHandler handler) {
        commands_ = std::move(handler);
        return *this;
    }
    // Runs every plug-in's set-up in order of registration. The error text is
    // the plug-in's own.
    Result<App> build(Settings settings, std::vector<std::string> argv);

private:
    std::vector<Plugin> plugins_;
    std::map<std::type_index, std::shared_ptr<void>> managed_;
    CommandHandler commands_;
};

}  // namespace shell
