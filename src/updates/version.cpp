/*
 * Reads semver versions strictly, writes them back as text, puts them in order and checks RFC 3339
 * dates. parse_version cuts the text into core, pre-release and build metadata and validates each
 * piece, so compare can rely on well-formed fields; parse_offered_version only strips leading "v"s
 * before calling it. Unlike semver precedence, compare also ranks build metadata, so two versions
 * that differ only there are not equal. check_rfc3339 stands apart: it walks a date by fixed
 * offsets and reports the first thing wrong.
 */
#include "updates/version.hpp"

#include <charconv>
#include <limits>

namespace updates {

namespace {

// The ranges are written out so that the locale has no say and a negative char simply does not
// match.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// False for an empty string, which is how read_number refuses the missing parts that split leaves
// in.
bool all_digits(std::string_view s) {
    for (char c : s)
        if (!is_digit(c)) return false;
    return !s.empty();
}

shell::Error bad(std::string_view text, std::string why) {
    return shell::fail("invalid version `" + std::string(text) + "`: " + why);
}

// One numeric part: digits, no leading zero, fits 64 bits.
bool read_number(std::string_view part, std::uint64_t& out) {
    if (!all_digits(part) || (part.size() > 1 && part[0] == '0')) return false;
    // from_chars reports a value past 64 bits as an error: 18446744073709551615 is the largest
    // accepted.
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), out);
    return ec == std::errc() && end == part.data() + part.size();
}

// Empty parts are kept and there is always at least one: "1..2" gives "1", "" and "2". The callers
// depend on this to notice stray dots. The parts are views into s.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// A number ranks below a word, as in semver. Two numbers are compared as text, so they may be
// longer than 64 bits: "9" is below "10" because it is shorter, and equal lengths are decided
// digit by digit.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    bool an = all_digits(a), bn = all_digits(b);
    if (an && bn) {
        // No leading zeros, so the longer number is the larger.
        if (a.size() != b.size()) return a.size() <=> b.size();
        return a.compare(b) <=> 0;
    }
    if (an) return std::strong_ordering::less;
    if (bn) return std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

}  // namespace

// The inverse of parse_version: the first identifier gets "-" or "+" and later ones ".", so pre
// {rc, 1} and build {5} give "1.2.3-rc.1+5". An empty list writes nothing.
std::string Version::text() const {
    std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    for (size_t i = 0; i < pre.size(); ++i) s += (i ? "." : "-") + pre[i];
    for (size_t i = 0; i < build.size(); ++i) s += (i ? "." : "+") + build[i];
    return s;
}

shell::Result<Version> parse_version(std::string_view text) {
    if (text.empty()) return bad(text, "empty string, expected a semver version");
    std::string_view core = text, pre, build;
    // The "+" must be cut off before "-" is looked for, as build metadata may contain hyphens:
    // "1.0.0+a-b" has no pre-release. For "1.2.3-rc.1+5" this leaves build "5", then pre "rc.1"
    // and core "1.2.3".
    if (size_t plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        if (build.empty()) return bad(text, "empty build metadata after `+`");
    }
    bool has_pre = false;
    if (size_t dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
        if (pre.empty()) return bad(text, "empty pre-release after `-`");
    }
    auto numbers = split(core, '.');
    if (numbers.size() != 3) return bad(text, "expected major.minor.patch");
    Version v;
    std::uint64_t* slots[] = {&v.major, &v.minor, &v.patch};
    const char* names[] = {"major", "minor", "patch"};
    for (int i = 0; i < 3; ++i)
        if (!read_number(numbers[i], *slots[i]))
            return bad(text, std::string("the ") + names[i] + " version must be a number without leading zeros");
    if (has_pre) {
        for (auto id : split(pre, '.')) {
            if (id.empty()) return bad(text, "empty identifier in the pre-release");
            for (char c : id)
                if (!is_ident_char(c)) return bad(text, "unexpected character in the pre-release");
            if (all_digits(id) && id.size() > 1 && id[0] == '0')
                return bad(text, "leading zero in a numeric pre-release identifier");
            v.pre.emplace_back(id);
        }
    }
    // Numeric identifiers may start with zeros here, as semver allows: "1.0.0+007" reads, while
    // "1.0.0-007" does not.
    if (!build.empty()) {
        for (auto id : split(build, '.')) {
            if (id.empty()) return bad(text, "empty identifier in the build metadata");
            for (char c : id)
                if (!is_ident_char(c)) return bad(text, "unexpected character in the build metadata");
            v.build.emplace_back(id);
        }
    }
    return v;
}

// Any number of leading "v"s is dropped, lowercase only. An error quotes the text that is left,
// without them.
shell::Result<Version> parse_offered_version(std::string_view text) {
    size_t skip = 0;
    while (skip < text.size() && text[skip] == 'v') ++skip;
    return parse_version(text.substr(skip));
}

std::strong_ordering compare(const Version& a, const Version& b) {
    if (auto c = a.major <=> b.major; c != 0) return c;
    if (auto c = a.minor <=> b.minor; c != 0) return c;
    if (auto c = a.patch <=> b.patch; c != 0) return c;
    // A release ranks above its own pre-releases, so 1.0.0-rc.1 is below 1.0.0. This must come
    // before the size comparison below, which would rank the empty list lowest.
    if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i)
        if (auto c = compare_identifier(a.pre[i], b.pre[i]); c != 0) return c;
    // All shared identifiers are equal here, so the longer list wins: rc is below rc.1.
    if (auto c = a.pre.size() <=> b.pre.size(); c != 0) return c;
    for (size_t i = 0; i < a.build.size() && i < b.build.size(); ++i)
        if (auto c = compare_identifier(a.build[i], b.build[i]); c != 0) return c;
    // For build metadata the empty list does rank lowest: 1.0.0 is below 1.0.0+1.
    return a.build.size() <=> b.build.size();
}

namespace {

// n digits at s[at], as a number; -1 when they are not all digits.
int digits(std::string_view s, size_t at, size_t n) {
    if (at + n > s.size()) return -1;
    int v = 0;
    for (size_t i = at; i < at + n; ++i) {
        if (!is_digit(s[i])) return -1;
        v = v * 10 + (s[i] - '0');
    }
    return v;
}

// month must be 1 to 12, as it indexes the table; check_rfc3339 tests it first. 2000 is a leap
// year by the 400 rule, 1900 is not.
int days_in_month(int year, int month) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

shell::Status check_rfc3339(std::string_view s) {
    auto bad_date = [&](const char* why) { return shell::fail(std::string(why) + " in `" + std::string(s) + "`"); };
    // full-date "T" partial-time: "YYYY-MM-DDTHH:MM:SS" is 19 characters.
    int year = digits(s, 0, 4), month = digits(s, 5, 2), day = digits(s, 8, 2);
    // digits returns -1 when the text is too short, so a valid day proves that at least 10
    // characters exist and the separators can be indexed. The numbers must therefore be tested
    // first.
    if (year < 0 || month < 0 || day < 0 || s[4] != '-' || s[7] != '-') return bad_date("expected a date YYYY-MM-DD");
    if (month < 1 || month > 12) return bad_date("month out of range");
    if (day < 1 || day > days_in_month(year, month)) return bad_date("day out of range");
    if (s.size() < 11 || (s[10] != 'T' && s[10] != 't')) return bad_date("expected `T` between date and time");
    int hour = digits(s, 11, 2), minute = digits(s, 14, 2), second = digits(s, 17, 2);
    // As above, valid seconds prove 19 characters, which covers both colons and makes 19 the right
    // place to go on from.
    if (hour < 0 || minute < 0 || second < 0 || s[13] != ':' || s[16] != ':') return bad_date("expected a time HH:MM:SS");
    if (hour > 23) return bad_date("hour out of range");
    if (minute > 59) return bad_date("minute out of range");
    // 60 is a leap second.
    if (second > 60) return bad_date("second out of range");
    size_t at = 19;
    if (at < s.size() && s[at] == '.') {
        // at moves past the point before start is taken, so a point with no digits behind it
        // leaves the two equal.
        size_t start = ++at;
        while (at < s.size() && is_digit(s[at])) ++at;
        if (at == start) return bad_date("expected digits after `.`");
    }
    if (at >= s.size()) return bad_date("missing time zone offset");
    if (s[at] == 'Z' || s[at] == 'z') {
        ++at;
    } else if (s[at] == '+' || s[at] == '-') {
        int oh = digits(s, at + 1, 2), om = digits(s, at + 4, 2);
        // For "+02:00" at 19 the hours are at 20, the colon at 22 and the minutes at 23. Valid
        // minutes prove that the colon's place exists, and the 6 added below lands just past the
        // offset.
        if (oh < 0 || om < 0 || s[at + 3] != ':') return bad_date("expected an offset +HH:MM");
        if (oh > 23 || om > 59) return bad_date("offset out of range");
        at += 6;
    } else {
        return bad_date("expected `Z` or an offset");
    }
    if (at != s.size()) return bad_date("unexpected text after the date");
    return {};
}

}  // namespace updates
