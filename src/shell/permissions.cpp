#include "shell/permissions.hpp"

#include <algorithm>

namespace shell {

namespace {

bool well_formed(std::string_view pattern) {
    for (size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] == '\\' && ++i == pattern.size()) return false;
    return true;
}

bool has_right(const Grant& g, std::string_view right) {
    for (const auto& r : g.rights) {
        if (r == right) return true;
        if (r == DEFAULT_SET && (right == RIGHT_LISTEN || right == RIGHT_UNLISTEN)) return true;
    }
    return false;
}

}  // namespace

std::string escape_pattern(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '*' || c == '\\') out += '\\';
        out += c;
    }
    return out;
}

bool pattern_matches(std::string_view pattern, std::string_view address) {
    if (!well_formed(pattern)) return false;
    // Greedy glob with one backtrack point: linear in practice, and at worst
    // pattern length times address length for many stars.
    size_t p = 0, a = 0, star = std::string_view::npos, resume = 0;
    while (a < address.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = a;
            continue;
        }
        if (p < pattern.size()) {
            bool escaped = pattern[p] == '\\';
            char want = pattern[p + (escaped ? 1 : 0)];
            if (want == address[a]) {
                p += escaped ? 2 : 1;
                ++a;
                continue;
            }
        }
        if (star == std::string_view::npos) return false;
        p = star + 1;
        a = ++resume;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

Status Permissions::add(Grant grant) {
    for (const auto& p : grant.remote)
        if (!well_formed(p)) return fail("the address pattern " + p + " is not valid");
    std::lock_guard lock(mu_);
    for (const auto& g : grants_)
        if (g.id == grant.id) return fail("a permission named " + grant.id + " exists already");
    grants_.push_back(std::move(grant));
    return {};
}

bool Permissions::allows(std::string_view window, const url::Url& page, std::string_view right,
                         bool local_page) const {
    std::string address = page.href();
    std::lock_guard lock(mu_);
    return std::any_of(grants_.begin(), grants_.end(), [&](const Grant& g) {
        if (std::find(g.windows.begin(), g.windows.end(), window) == g.windows.end()) return false;
        if (!has_right(g, right)) return false;
        if (local_page && g.local) return true;
        return std::any_of(g.remote.begin(), g.remote.end(),
                           [&](const std::string& p) { return pattern_matches(p, address); });
    });
}

}  // namespace shell
