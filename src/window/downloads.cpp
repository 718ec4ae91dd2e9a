// Downloads the pages start, wired to the engine: the file's name, where its
// bytes arrive and how it ends are the download service's
// (desktop/downloads.hpp); the window that started it is told the outcome.
#include "desktop/downloads.hpp"
#include "window/engine.hpp"
#include "window/window_record.hpp"

namespace shell {

namespace {

// One download from its start to its end. Lives on the download object.
struct DownloadJob {
    App app;
    std::string label;
    std::string name;
    std::string partial;
    std::string error;
};

void report_download(DownloadJob& job, const desktop::DownloadOutcome& end) {
    WindowRecord* w = windows_of(job.app).registry.find(job.label);
    if (w && w->config.download_ended) w->config.download_ended({.name = end.name, .path = end.path, .error = end.error});
}

gboolean on_download_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
    auto* job = static_cast<DownloadJob*>(data);
    job->name = desktop::safe_file_name(suggested ? suggested : "");
    auto partial = desktop::reserve_partial(desktop::download_folder(), job->name);
    if (!partial) {
        job->error = partial.error();
        webkit_download_cancel(download);
        return TRUE;
    }
    job->partial = partial.value();
    // The partial file is ours, made empty to hold its name.
    webkit_download_set_allow_overwrite(download, TRUE);
    engine::set_download_destination(download, job->partial.c_str());
    return TRUE;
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
    report_download(*job, end);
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
    auto* job = new DownloadJob{.app = *app, .label = label, .name = {}, .partial = {}, .error = {}};
    g_object_set_data_full(G_OBJECT(download), "shell-download", job,
                           [](gpointer p) { delete static_cast<DownloadJob*>(p); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_download_destination), job);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), job);
    g_signal_connect(download, "finished", G_CALLBACK(on_download_finished), job);
}

}  // namespace shell
