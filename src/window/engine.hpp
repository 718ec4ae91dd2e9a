// Where WebKitGTK differs from what the window module would like to ask of
// it, kept here so the rest reads as if the engine said so itself. Window
// module only.
#pragma once

#include <glib.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>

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

// How pages reach the screen.
//
// WebKitGTK (through 2.50 at least) composites every page by default, GPU or
// none. Without a GPU the web process draws each frame's layers on the CPU
// into a whole-view buffer in shared memory, which the window then copies to
// the display whole: a clock ticking once a second cost the tree and the X
// server several times what the same page costs painted without compositing,
// where only the changed area is drawn and sent, and the buffers held tens of
// MiB of shared memory (bench/peers, Xvfb with openbox, 15 s shown: the tree
// 1.7-2.1 s and the X server 1.6-2.0 s of CPU, PSS 233-274 MiB, against
// 0.8 s, 0.06 s and 144 MiB without compositing). So without a GPU the window asks for no
// compositing; WebGL still works (drawn on the CPU, as it was), and 3D
// transforms are drawn flat. With a GPU the engine keeps its own choice,
// which moves that work onto it. When the engine stops compositing on the
// CPU by itself, return true here.
inline bool composite_pages() {
    // A GPU the web process can use is a DRM render node it may open.
    bool gpu = false;
    if (GDir* dri = g_dir_open("/dev/dri", 0, nullptr)) {
        while (const char* name = g_dir_read_name(dri))
            if (g_str_has_prefix(name, "renderD") && access((std::string("/dev/dri/") + name).c_str(), R_OK | W_OK) == 0)
                gpu = true;
        g_dir_close(dri);
    }
    return gpu;
}

}  // namespace shell::engine
