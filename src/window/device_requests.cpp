// A page's request for a microphone, a camera, the screen or the location,
// passed from the engine to the application's answer.
#include "shell/gobject.hpp"
#include "window/window_record.hpp"

#include <memory>
#include <vector>

namespace shell {

namespace {

// A page's request waiting for the application's answer; refused if the
// answer never comes.
struct PendingRequest {
    explicit PendingRequest(WebKitPermissionRequest* r) : request(Obj<WebKitPermissionRequest>::ref(r)) {}
    ~PendingRequest() {
        if (request) webkit_permission_request_deny(request.get());
    }
    Obj<WebKitPermissionRequest> request;
};

std::vector<Device> devices_of(WebKitPermissionRequest* request) {
    std::vector<Device> devices;
    if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) devices.push_back(Device::Location);
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) {
            devices.push_back(Device::Screen);
        } else {
            if (webkit_user_media_permission_is_for_audio_device(media)) devices.push_back(Device::Microphone);
            if (webkit_user_media_permission_is_for_video_device(media)) devices.push_back(Device::Camera);
        }
    }
    return devices;
}

}  // namespace

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
    auto* w = static_cast<WindowRecord*>(data);
    std::vector<Device> devices = devices_of(request);
    // Anything else (the page's own notifications among them) keeps the
    // engine's answer: no.
    if (devices.empty() || !w->config.devices) return FALSE;
    const char* uri = webkit_web_view_get_uri(view);
    auto pending = std::make_shared<PendingRequest>(request);
    w->config.devices({.address = uri ? uri : "", .devices = std::move(devices)}, [pending](bool allowed) {
        on_main([pending, allowed] {
            if (!pending->request) return;
            if (allowed) webkit_permission_request_allow(pending->request.get());
            else webkit_permission_request_deny(pending->request.get());
            pending->request.reset();
        });
    });
    return TRUE;
}

}  // namespace shell
