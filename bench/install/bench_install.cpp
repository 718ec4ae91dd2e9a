// Times an AppImage update installed in place, from the bytes themselves and
// from a gzip-compressed tar, against the plain tools doing the same file
// work: cp for the bytes, tar -xzf for the archive. Prints JSON.
//
//   bench_install MEGABYTES ROUNDS SCRATCH_DIR
#include "updates/install.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::vector<unsigned char> read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write(const fs::path& p, const std::vector<unsigned char>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    fs::permissions(p, fs::perms::owner_all);
}

template <typename F>
double best_ms(int rounds, F&& run) {
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_install MEGABYTES ROUNDS SCRATCH_DIR\n");
        return 2;
    }
    std::size_t size = std::size_t(std::atol(argv[1])) << 20;
    int rounds = std::atoi(argv[2]);
    fs::path dir = argv[3];
    fs::create_directories(dir / "src");
    setenv("TMPDIR", dir.c_str(), 1);

    // Half random (as compressed code is), half repetitive (as resources are).
    std::vector<unsigned char> payload(size);
    std::mt19937_64 rng(42);
    for (std::size_t i = 0; i < size / 2; ++i) payload[i] = static_cast<unsigned char>(rng());
    for (std::size_t i = size / 2; i < size; ++i) payload[i] = static_cast<unsigned char>(i % 61);
    write(dir / "src/zolt.AppImage", payload);
    run("tar -czf '" + (dir / "update.tar.gz").string() + "' -C '" + (dir / "src").string() + "' zolt.AppImage");
    auto tarball = read(dir / "update.tar.gz");
    fs::path app = dir / "zolt.AppImage";
    write(app, {1, 2, 3});

    auto must = [](shell::Status s) {
        if (!s) {
            std::fprintf(stderr, "install failed: %s\n", s.error().c_str());
            std::exit(1);
        }
    };
    double ours_plain = best_ms(rounds, [&] { must(updates::install_package(updates::PackageKind::appimage, app, payload)); });
    double ours_tar = best_ms(rounds, [&] { must(updates::install_package(updates::PackageKind::appimage, app, tarball)); });
    fs::path out = dir / "out";
    fs::create_directories(out);
    double cp = best_ms(rounds, [&] { run("cp '" + (dir / "src/zolt.AppImage").string() + "' '" + out.string() + "/'"); });
    double tar = best_ms(rounds, [&] { run("tar -xzf '" + (dir / "update.tar.gz").string() + "' -C '" + out.string() + "'"); });

    std::printf("{\"megabytes\": %zu, \"archive_megabytes\": %.1f, \"ours_plain_ms\": %.1f, \"ours_tar_ms\": %.1f, "
                "\"cp_ms\": %.1f, \"tar_ms\": %.1f}\n",
                size >> 20, double(tarball.size()) / (1 << 20), ours_plain, ours_tar, cp, tar);
}
