// Where a window's view may go and what its answers become (shown, refused,
// downloaded), what its loads tell the application, and how it comes back
// from a crashed web process.
#include "shell/gobject.hpp"
#include "shell/windows.hpp"
#include "window/engine.hpp"
#include "window/window_record.hpp"

#include <libsoup/soup.h>

#include <chrono>
#include <utility>

namespace shell {

namespace {

// A crashed web process gets its page loaded again, but a page that crashes
// it every time (a server that redirects to a file address does) would
// otherwise start a new web process again and again. Past this many reloads
// within the period the window goes to its crash address instead.
constexpr std::size_t MAX_CRASH_RELOADS = 3;
constexpr std::chrono::seconds CRASH_PERIOD{60};

bool is_web(const std::string& address) {
    const char* scheme = g_uri_peek_scheme(address.c_str());
    return scheme && (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
}

// Lets a navigation through, with sound allowed from the start for the pages
// the application names. The policies only ever reach a top frame's page.
void use(WindowRecord& w, WebKitPolicyDecision* decision, const std::string& address) {
    if (w.config.autoplay && w.config.autoplay(address)) {
        Obj<WebKitWebsitePolicies> policies = Obj<WebKitWebsitePolicies>::adopt(
            webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));
        webkit_policy_decision_use_with_policies(decision, policies.get());
    } else {
        webkit_policy_decision_use(decision);
    }
}

void decide_navigation(WindowRecord& w, WebKitNavigationPolicyDecision* decision) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    std::string address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    auto* plain = WEBKIT_POLICY_DECISION(decision);
    // The view's first navigation is its top frame's: there is no page yet
    // to hold a frame.
    if (!std::exchange(w.first_decided, true) && w.config.first_page) {
        std::string instead = w.config.first_page(address);
        if (!instead.empty() && instead != address) {
            webkit_policy_decision_ignore(plain);
            // Not from inside the engine's decision: the load starts once it
            // is given.
            later([app = w.app, label = w.config.label, instead] { (void)app.windows().navigate(label, instead); });
            return;
        }
    }
    // A web address of a frame not yet known is decided when its answer
    // arrives: a frame loads in place whatever its origin, the top frame
    // only where the rule lets it.
    bool later = !engine::is_top_frame(action) && is_web(address);
    if (!later && w.config.navigation && !w.config.navigation(address, w.committed)) {
        webkit_policy_decision_ignore(plain);
        return;
    }
    w.pending = address;
    bool gesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    // The load that stands in for a new window the user asked for is the
    // user's too: a download it turns into is no page's doing.
    if (std::exchange(w.opened_in_place, std::string()) == address) gesture = true;
    w.gestures.emplace_back(address, gesture);
    if (w.gestures.size() > GESTURES_KEPT) w.gestures.pop_front();
    use(w, plain, address);
}

// The window has no tabs and the app one window: a link the user asked to
// open in a new one (a same-site link with target "_blank" whose click the
// page stopped before the bridge script could take it, or one in a frame)
// is decided as if clicked in this window, and loads here when the rule lets
// it. New windows from scripts (window.open of what the bridge script leaves
// to the engine, form submissions) are dropped.
void open_in_place(WindowRecord& w, WebKitNavigationPolicyDecision* decision) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    if (webkit_navigation_action_get_navigation_type(action) != WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return;
    std::string address = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!is_web(address) || (w.config.navigation && !w.config.navigation(address, w.committed))) return;
    if (webkit_navigation_action_is_user_gesture(action)) w.opened_in_place = address;
    // Not from inside the engine's decision: the load starts once it is given.
    later([app = w.app, label = w.config.label, address] { (void)app.windows().navigate(label, address); });
}

bool is_attachment(WebKitURIResponse* response) {
    SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
    char* disposition = nullptr;
    if (!headers || !soup_message_headers_get_content_disposition(headers, &disposition, nullptr)) return false;
    bool attachment = g_ascii_strcasecmp(disposition, "attachment") == 0;
    g_free(disposition);
    return attachment;
}

void decide_response(WindowRecord& w, WebKitResponsePolicyDecision* decision) {
    auto* plain = WEBKIT_POLICY_DECISION(decision);
    WebKitURIResponse* response = webkit_response_policy_decision_get_response(decision);
    if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) {
        // A frame shows what it can; a frame that starts a download on its
        // own (an advert, for one) does not fill the user's folder.
        if (webkit_response_policy_decision_is_mime_type_supported(decision)) webkit_policy_decision_use(plain);
        else webkit_policy_decision_ignore(plain);
        return;
    }
    std::string address = webkit_uri_response_get_uri(response);
    // The top frame's answer: the first moment its page is known to be the
    // top frame's for a navigation decided late. Nothing of a refused page
    // renders.
    if (is_web(address) && w.config.navigation && !w.config.navigation(address, w.committed)) {
        webkit_policy_decision_ignore(plain);
        return;
    }
    if (is_attachment(response) || !webkit_response_policy_decision_is_mime_type_supported(decision))
        webkit_policy_decision_download(plain);
    else
        webkit_policy_decision_use(plain);
}

// Failures that are no trouble with the server: a load stopped for another,
// one the navigation rule refused, an answer that became a download.
bool is_network_failure(const GError* error) {
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return false;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return false;
    return error->domain != WEBKIT_POLICY_ERROR && error->domain != WEBKIT_DOWNLOAD_ERROR &&
           error->domain != WEBKIT_PLUGIN_ERROR;
}

}  // namespace

gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer data) {
    auto* w = static_cast<WindowRecord*>(data);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        decide_navigation(*w, WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // The app has one window: no request for another makes one.
        open_in_place(*w, WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        webkit_policy_decision_ignore(decision);
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        decide_response(*w, WEBKIT_RESPONSE_POLICY_DECISION(decision));
        return TRUE;
    default:
        return FALSE;
    }
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failed, GError* error, gpointer data) {
    auto* w = static_cast<WindowRecord*>(data);
    if (!failed || !error || !is_network_failure(error) || !w->config.load_failed) return FALSE;
    return w->config.load_failed(failed, w->committed) ? TRUE : FALSE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<WindowRecord*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        w->listens.clear();
        w->automatic_downloads = 0;
        const char* uri = webkit_web_view_get_uri(view);
        w->committed = uri ? uri : "";
        paint_background_for(*w, w->committed);
    }
    held_on_load(*w, event);
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
    std::string address;
    if (event == WEBKIT_LOAD_STARTED && !w->pending.empty()) address = w->pending;
    else if (const char* uri = webkit_web_view_get_uri(view)) address = uri;
    w->pending.clear();
    if (w->config.page_load) w->config.page_load(address, event == WEBKIT_LOAD_STARTED ? PageLoad::Started : PageLoad::Finished);
}

void on_crash(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<WindowRecord*>(data);
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto now = std::chrono::steady_clock::now();
    while (!w->crash_reloads.empty() && now - w->crash_reloads.front() > CRASH_PERIOD) w->crash_reloads.pop_front();
    if (w->crash_reloads.size() < MAX_CRASH_RELOADS) {
        // A blank window would leave the user no way back: load the page again.
        w->crash_reloads.push_back(now);
        const char* uri = webkit_web_view_get_uri(view);
        // The engine can only reload what it saw committed. A process that
        // dies after its page ran but before the commit reached this side
        // leaves a reload nothing to load, and the window blank for good:
        // that load is started again by its address.
        if (uri && w->committed != uri) webkit_web_view_load_uri(view, uri);
        else webkit_web_view_reload(view);
        return;
    }
    // The crash address itself crashing is left as it is: loading it again
    // would be the same loop.
    const char* uri = webkit_web_view_get_uri(view);
    std::string crashed = uri ? uri : "";
    std::string instead = w->config.crash_address ? w->config.crash_address(crashed) : "";
    if (!instead.empty() && instead != crashed) webkit_web_view_load_uri(view, instead.c_str());
}

}  // namespace shell
