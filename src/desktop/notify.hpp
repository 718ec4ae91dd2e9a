// Desktop notifications through the session's notification server.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace desktop {

// Sends "Notify" calls without ever blocking a thread: each call is
// asynchronous, with a short time-out, and only a few are under way at once.
// A notification server that accepts calls and never answers so costs a few
// pending calls and a short queue, never a worker or unbounded memory.
class Notifier {
public:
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

    Notifier();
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
