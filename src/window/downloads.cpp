// Downloads the pages start, wired to the engine: the file's name, where its
// bytes arrive and how it ends are the download service's
// (desktop/downloads.hpp); the window that started it is told the outcome.
#include "desktop/downloads.hpp"
#include "shell/gobject.hpp"
#include "window/engine.hpp"
#include "window/window_record.hpp"

#include <memory>
#include <optional>
#include <string>

namespace shell {

namespace {

// Whether the application has let a download go ahead: one the user's
// gesture started has; one a page started on its own may wait on a question.
enum class Leave { Given, Waiting, Refused };

// One download from its start to its end. Lives on the download object.
struct DownloadJob {
    App app;
    std::string label;
    std::string name;
    std::string partial;
    std::string error;
    Leave leave = Leave::Given;
    // The name the engine suggested, while the destination waits on leave.
    std::optional<std::string> suggested;
};

void report_download(DownloadJob& job, const desktop::DownloadOutcome& end) {
    WindowRecord* w = windows_of(job.app).registry.find(job.label);
    if (w && w->config.download_ended) w->config.download_ended({.name = end.name, .path = end.path, .error = end.error});
}

void set_destination(WebKitDownload* download, DownloadJob* job, const std::string& suggested) {
    job->name = desktop::safe_file_name(suggested);
    auto partial = desktop::reserve_partial(desktop::download_folder(), job->name);
    if (!partial) {
        job->error = partial.error();
        webkit_download_cancel(download);
        return;
    }
    job->partial = partial.value();
    // The partial file is ours, made empty to hold its name.
    webkit_download_set_allow_overwrite(download, TRUE);
    engine::set_download_destination(download, job->partial.c_str());
}

// The engine waits for a destination as long as the handler has not given
// one, so a download that waits on the application's answer gets it later.
gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* job = static_cast<DownloadJob*>(data);
    switch (job->leave) {
    case Leave::Given: set_destination(download, job, suggested ? suggested : ""); break;
    case Leave::Waiting: job->suggested = suggested ? suggested : ""; break;
    case Leave::Refused: webkit_download_cancel(download); break;
    }
    return TRUE;
}

// Whether the navigation that became this download came from the user's
// gesture, as far as the window saw it.
bool by_gesture(const WindowRecord& w, WebKitDownload* download) {
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!uri) return false;
    for (auto it = w.gestures.rbegin(); it != w.gestures.rend(); ++it)
        if (it->first == uri) return it->second;
    return false;
}

// A download a page started on its own beyond the first of its load waits
// on the application's answer.
void ask_leave(WindowRecord& w, WebKitDownload* download, DownloadJob* job) {
    if (by_gesture(w, download) || ++w.automatic_downloads <= AUTOMATIC_DOWNLOADS) return;
    if (!w.config.more_downloads) {
        job->leave = Leave::Refused;
        webkit_download_cancel(download);
        return;
    }
    job->leave = Leave::Waiting;
    const char* page = webkit_web_view_get_uri(w.view);
    auto held = std::make_shared<Obj<WebKitDownload>>(Obj<WebKitDownload>::ref(download));
    w.config.more_downloads(page ? page : "", [held](bool allowed) {
        on_main([held, allowed] {
            WebKitDownload* download = held->get();
            auto* job = static_cast<DownloadJob*>(g_object_get_data(G_OBJECT(download), "shell-download"));
            if (!job || job->leave != Leave::Waiting) return;
            job->leave = allowed ? Leave::Given : Leave::Refused;
            if (!allowed) webkit_download_cancel(download);
            else if (job->suggested) set_destination(download, job, *job->suggested);
        });
    });
}

void on_download_failed(WebKitDownload*, GError* error, gpointer data) {
    auto* job = static_cast<DownloadJob*>(data);
    if (job->error.empty())
        job->error = error && error->message ? error->message : std::string(desktop::DOWNLOAD_FAILED);
}

// Failed downloads end here too, after "failed".
void on_download_finished(WebKitDownload*, gpointer data) {
    auto* job = static_cast<DownloadJob*>(data);
    auto end = desktop::settle_download(job->partial, desktop::download_folder(), job->name, job->error);
    job->partial.clear();
    // A download the application refused is nothing the user asked for.
    if (job->leave != Leave::Refused) report_download(*job, end);
}

}  // namespace

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
    const auto* app = static_cast<const App*>(data);
    std::string label = windows_of(*app).registry.label_of(webkit_download_get_web_view(download));
    // A download no window of the app started has nobody to tell.
    if (label.empty()) {
        webkit_download_cancel(download);
        return;
    }
    auto* job = new DownloadJob{.app = *app, .label = label, .name = {}, .partial = {}, .error = {},
                                 .leave = Leave::Given, .suggested = {}};
    g_object_set_data_full(G_OBJECT(download), "shell-download", job,
                           [](gpointer p) { delete static_cast<DownloadJob*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), job);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), job);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), job);
    if (WindowRecord* w = windows_of(*app).registry.find(label)) ask_leave(*w, download, job);
}

}  // namespace shell
