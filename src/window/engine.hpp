// Where WebKitGTK differs from what the window module would like to ask of
// it, kept here so the rest reads as if the engine said so itself. Window
// module only.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>

namespace shell::engine {

// Whether a navigation action is for the top frame, when that is known yet.
//
// WebKitGTK (4.1 API, through 2.50 at least) does not say at this stage
// which frame a navigation targets; its response stage does
// (webkit_response_policy_decision_is_main_frame_main_resource). Link
// clicks, form submissions, reloads and moves through the history are the
// user's and are taken as the top frame's, so they can be decided before a
// request leaves; anything else (a script, a frame's own address, a
// redirect) waits for the answer. When the engine grows a main-frame flag on
// navigation actions, return it here.
inline std::optional<bool> is_top_frame(WebKitNavigationAction* action) {
    switch (webkit_navigation_action_get_navigation_type(action)) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return true;
    default:
        return std::nullopt;
    }
}

// The download's destination: a file URI in the 4.1 API, a plain path from
// the 6.0 API on.
inline void set_download_destination(WebKitDownload* download, const char* path) {
    gchar* uri = g_filename_to_uri(path, nullptr, nullptr);
    if (uri) webkit_download_set_destination(download, uri);
    g_free(uri);
}

}  // namespace shell::engine
