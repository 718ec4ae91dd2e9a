// Desktop notifications through the session's notification server.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace desktop {

// Sends "Notify" calls without ever blocking a thread: each call is
// asynchronous, with a short time-out, and only a few are under way at once.
// A notification server that accepts calls and never answers so costs a few
// pending calls and a short queue, never a worker or unbounded memory.
class Notifier {
public:
    // What a click on a notification does. Given the activation token the
    // server sent with it (empty when it sent none); runs on the main loop.
    using Click = std::function<void(const std::string& activation_token)>;

    // Who the notifications speak for, and what their click does.
    struct Clicks {
        // The app's desktop entry without ".desktop", told to the server as
        // the "desktop-entry" hint so it can show the app's name and icon and
        // group its notifications; empty: no hint.
        std::string desktop_entry;
        // The label of the "default" action, which servers that draw actions
        // as buttons show.
        std::string label;
        // Nothing: the notifications carry no action.
        Click on_click;
    };

    // Calls under way at once; a healthy server answers in milliseconds.
    static constexpr std::size_t MAX_SENDING = 4;
    // Notifications waiting behind them; beyond this the oldest is dropped,
    // as the newest say most about what the user should know now.
    static constexpr std::size_t MAX_WAITING = 16;
    // How long one call may wait for its answer; enough for a server the bus
    // starts on demand, short enough that a hung one frees its place soon.
    static constexpr int CALL_TIMEOUT_MS = 5000;
    // A title and a body come from pages and servers. Notification bubbles
    // show a line or two of title and a few lines of body; anything longer
    // is cut, at a character, so that a page cannot send the server
    // megabytes.
    static constexpr std::size_t MAX_TITLE_CHARS = 256;
    static constexpr std::size_t MAX_BODY_CHARS = 4096;

    // Notifications whose click is still awaited; a server that reports a
    // click on an older one (the user kept it on screen for a long while)
    // is ignored, so that the app holds a few ids, not one per notification
    // of the whole run.
    static constexpr std::size_t MAX_CLICKABLE = 32;
    // An activation token is a startup-notification id (host, program,
    // process and time, under 100 bytes) or a compositor's token (shorter):
    // anything longer, or not printable ASCII, is no token and is dropped.
    static constexpr std::size_t MAX_TOKEN_BYTES = 256;

    Notifier();
    // With clicks.on_click, each notification offers the "default" action
    // when the server lists "actions" among its capabilities, and a click
    // on one of the app's own notifications runs on_click.
    explicit Notifier(Clicks clicks);
    ~Notifier();
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Hands one notification over and returns at once; any thread. Both
    // texts are sent as plain text: control characters other than newline
    // and tab are dropped, and the body's "&", "<" and ">" are escaped, since
    // servers that read the body as markup would otherwise show a page's
    // links and images. The
    // answers arrive through the default main context, which must be running
    // (the app's loop). Nothing comes back: without a session bus or a
    // notification server the notification is dropped, as the user would not
    // see it anyway.
    void send(std::string title, std::string body);

    // The same, returning once the server has taken the notification, the
    // call failed or CALL_TIMEOUT_MS passed: for a notification that must be
    // out before the process ends. It does not wait for the queue. Any
    // thread, the main one included, which it holds for that long at most.
    void send_now(const std::string& title, const std::string& body);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace desktop
