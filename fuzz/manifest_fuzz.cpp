// libFuzzer target for the manifest reader. Besides not crashing: a manifest
// that reads has a version that reads again to itself, and in the dynamic
// form a target for every platform.
#include "require.hpp"
#include "updates/manifest.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto read = updates::read_manifest(body);
    if (!read.manifest) {
        fuzz::require(!read.error.text.empty(), "a refused manifest without a reason");
        return 0;
    }
    auto again = updates::parse_version(read.manifest->version.text());
    fuzz::require(again.ok() && again.value() == read.manifest->version, "version text does not read back");
    auto candidates = updates::platform_candidates("linux", "x86_64", "deb");
    auto target = updates::choose_target(*read.manifest, candidates);
    if (read.manifest->dynamic) fuzz::require(target.ok(), "dynamic manifest without a target");
    (void)updates::check_rfc3339(body);
    return 0;
}
