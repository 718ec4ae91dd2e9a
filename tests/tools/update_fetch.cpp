// Runs the app's updater once from the command line: asks the update server
// for a newer version, downloads the package and verifies it, exactly as the
// app's update check does, with the app's package kind and architecture.
// The end-to-end tests and the update benchmark drive it; it is not shipped.
//
// Usage: zolt-update-fetch [--peaks] MANIFEST_URL PUBLIC_KEY CURRENT_VERSION
// PUBLIC_KEY is base64 of a minisign public-key file (as UPDATE_PUBLIC_KEY).
// Prints "current" or "ready VERSION BYTES" and ends with 0 (with --peaks,
// then "peaks APP_KIB FETCH_KIB": the peak resident memory of this process
// and of the largest fetch program it ran, which run beside it); a failure is
// printed to standard error as "check failed: TEXT" or "download failed:
// TEXT" and ends with 1; wrong usage ends with 2.
#include "updates/updater.hpp"

#include <sys/resource.h>

#include <cstdio>
#include <string_view>

int main(int argc, char** argv) {
    const bool peaks = argc > 1 && std::string_view(argv[1]) == "--peaks";
    if (peaks) {
        --argc;
        ++argv;
    }
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s [--peaks] MANIFEST_URL PUBLIC_KEY CURRENT_VERSION\n", argv[0]);
        return 2;
    }
    shell::Settings settings;
    settings.update_endpoints = {argv[1]};
    settings.update_pubkey = argv[2];
    settings.identity.version = argv[3];
    auto updater = updates::make_updater(updates::config_from(settings));
    if (!updater) {
        std::fprintf(stderr, "check failed: %s\n", updater.error().c_str());
        return 1;
    }
    auto found = updates::fetch(updater.value());
    switch (found.outcome) {
        case updates::Fetch::current:
            std::printf("current\n");
            return 0;
        case updates::Fetch::ready:
            std::printf("ready %s %zu\n", found.update->version.c_str(), found.package.size());
            if (peaks) {
                rusage self{}, children{};
                getrusage(RUSAGE_SELF, &self);
                getrusage(RUSAGE_CHILDREN, &children);
                std::printf("peaks %ld %ld\n", self.ru_maxrss, children.ru_maxrss);
            }
            return 0;
        case updates::Fetch::check_failed:
            std::fprintf(stderr, "check failed: %s\n", found.error.c_str());
            return 1;
        case updates::Fetch::download_failed:
            std::fprintf(stderr, "download failed: %s\n", found.error.c_str());
            return 1;
    }
    return 1;
}
