// Events a page must hear once (a link handed to the site, for one), kept
// while no page of the window can hear them.
//
// A page on its way cannot: between a load's start and its commit the old
// document still listens but is about to go, and from the commit until the
// new document's scripts have asked to listen nothing listens at all. So an
// event is sent only to a page that listens with no load on its way, and is
// otherwise held; the next page that listens for it gets it. The web
// process answers each one with whether the page's listeners took it: a
// document that replaced the listening one before the window learnt of it
// says no, and the event is held again. An event no page will take (the
// window went to a page `for_page` refuses, or nothing listened for it a
// while after the page finished loading) runs its `unheard` instead; none
// is ever dropped.
#include "page/page_api.hpp"
#include "page/page_channel.hpp"
#include "shell/gobject.hpp"
#include "window/window_record.hpp"

#include <algorithm>
#include <memory>

namespace shell {

namespace {

using Clock = std::chrono::steady_clock;

// An event on its way to the web process, until it answers.
struct Sent {
    App app;
    std::string label;
    HeldEvent held;
};

bool listened(const WindowRecord& w, const std::string& event) {
    auto it = w.listens.find(event);
    return it != w.listens.end() && !it->second.empty();
}

// Not from inside the engine's signal: the other road may load a page.
void unheard(HeldEvent& e) {
    if (auto fn = std::exchange(e.how.unheard, nullptr)) later(std::move(fn));
}

void arm(WindowRecord& w);

void send_held(WindowRecord& w, HeldEvent e) {
    GVariant* params = g_variant_new("(sss)", w.token.c_str(), e.event.c_str(), e.payload.c_str());
    auto* sent = new Sent{w.app, w.config.label, std::move(e)};
    webkit_web_view_send_message_to_page(
        w.view, webkit_user_message_new(page_channel::EVENT, params), nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Sent> sent(static_cast<Sent*>(data));
            GError* error = nullptr;
            Obj<WebKitUserMessage> reply = Obj<WebKitUserMessage>::adopt(
                webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error));
            GErr failed(error);
            GVariant* params = reply ? webkit_user_message_get_parameters(reply.get()) : nullptr;
            if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(params))
                return;
            // Not taken, or no answer at all (the web process went away with
            // it): held again, ahead of any that came after it, until a page
            // next asks to listen; sent again at once, it would only meet the
            // same document between its commit and its first listen.
            WindowRecord* w = windows_of(sent->app).registry.find(sent->label);
            if (!w) return;
            w->held.push_front(std::move(sent->held));
            arm(*w);
        },
        sent);
}

// The held events that have waited long enough for a page to listen: past
// HEAR_WAIT since they came and since the window's last load finished.
// Nothing is due while a load is on its way: its page may yet listen.
std::optional<Clock::time_point> next_due(const WindowRecord& w) {
    if (w.loading) return std::nullopt;
    std::optional<Clock::time_point> soonest;
    for (const auto& e : w.held) {
        Clock::time_point due = std::max(e.since, w.settled) + HEAR_WAIT;
        if (!soonest || due < *soonest) soonest = due;
    }
    return soonest;
}

void expire(WindowRecord& w) {
    auto now = Clock::now();
    std::deque<HeldEvent> keep;
    std::vector<HeldEvent> gone;
    for (auto& e : w.held) {
        if (!w.loading && std::max(e.since, w.settled) + HEAR_WAIT <= now) gone.push_back(std::move(e));
        else keep.push_back(std::move(e));
    }
    w.held = std::move(keep);
    for (auto& e : gone) unheard(e);
}

// One timer per window at most, for the soonest due event; it finds the
// window by label, so a window closed meanwhile leaves it nothing to do.
void arm(WindowRecord& w) {
    if (w.held_timer) return;
    auto due = next_due(w);
    if (!due) return;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now());
    struct Timer {
        App app;
        std::string label;
    };
    w.held_timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, guint(std::max<std::int64_t>(wait.count(), 0)),
        [](gpointer data) -> gboolean {
            auto* t = static_cast<Timer*>(data);
            WindowRecord* w = windows_of(t->app).registry.find(t->label);
            if (!w) return G_SOURCE_REMOVE;
            w->held_timer = 0;
            expire(*w);
            arm(*w);
            return G_SOURCE_REMOVE;
        },
        new Timer{w.app, w.config.label}, [](gpointer data) { delete static_cast<Timer*>(data); });
}

}  // namespace

void deliver_event(WindowRecord& w, HeldEvent e) {
    e.since = Clock::now();
    if (!w.loading && w.held.empty() && listened(w, e.event)) {
        send_held(w, std::move(e));
        return;
    }
    w.held.push_back(std::move(e));
    // Past the bound the oldest takes its other road at once.
    if (w.held.size() > MAX_HELD_EVENTS) {
        HeldEvent oldest = std::move(w.held.front());
        w.held.pop_front();
        unheard(oldest);
    }
    release_held(w);
    arm(w);
}

void release_held(WindowRecord& w) {
    if (w.loading) return;
    std::deque<HeldEvent> keep;
    std::vector<HeldEvent> ready;
    for (auto& e : w.held) {
        if (listened(w, e.event)) ready.push_back(std::move(e));
        else keep.push_back(std::move(e));
    }
    w.held = std::move(keep);
    for (auto& e : ready) send_held(w, std::move(e));
}

void held_on_load(WindowRecord& w, WebKitLoadEvent event) {
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        w.loading = true;
        return;
    case WEBKIT_LOAD_COMMITTED: {
        w.loading = false;
        std::deque<HeldEvent> keep;
        std::vector<HeldEvent> refused;
        for (auto& e : w.held) {
            if (e.how.for_page && !e.how.for_page(w.committed)) refused.push_back(std::move(e));
            else keep.push_back(std::move(e));
        }
        w.held = std::move(keep);
        for (auto& e : refused) unheard(e);
        return;
    }
    case WEBKIT_LOAD_FINISHED:
        // A load that failed or turned into a download never committed: the
        // page that listened is still there.
        w.loading = false;
        w.settled = Clock::now();
        release_held(w);
        arm(w);
        return;
    default:
        return;
    }
}

}  // namespace shell
