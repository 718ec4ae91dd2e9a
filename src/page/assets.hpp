// Serving an application's embedded files at the asset origin: a pure
// function from a request path to the answer, so it can be checked without a
// window.
#pragma once

#include "shell/settings.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

struct Asset {
    std::string key;  // the file that answered, "/index.html" for "/"
    std::string bytes;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
};

// The file for a path, trying the path, then with ".html", then as a folder's
// "index.html", then the root "index.html". Nothing when even that is absent.
std::optional<Asset> serve(const Settings& settings, std::string_view path);

}  // namespace shell
