#include "desktop/opener.hpp"

#include "shell/gobject.hpp"
#include "url/url.hpp"

#include <gio/gio.h>

#include <array>

namespace desktop {

using shell::GErr;
using shell::Status;
using shell::fail;

namespace {

constexpr std::array<std::string_view, 2> ATTACHMENT_FIELDS = {"attach", "attachment"};

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A field's name as a mail program reads it: escapes decoded, spaces around
// it dropped, lower case.
std::string field_name(std::string_view field) {
    std::string_view raw = field.substr(0, field.find('='));
    std::string name;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
            name += char(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
            i += 2;
        } else {
            name += raw[i];
        }
    }
    size_t start = name.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return {};
    name = name.substr(start, name.find_last_not_of(" \t\r\n") - start + 1);
    for (char& c : name) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return name;
}

bool asks_to_attach(std::string_view field) {
    // Fields are separated by "&"; some mail programs also split on ";", so
    // a field holding an attachment request behind one goes as a whole.
    for (size_t start = 0; start <= field.size();) {
        size_t end = std::min(field.find(';', start), field.size());
        std::string name = field_name(field.substr(start, end - start));
        for (auto forbidden : ATTACHMENT_FIELDS)
            if (name == forbidden) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::string without_attachments(std::string_view mailto) {
    size_t query = mailto.find('?');
    if (query == std::string_view::npos) return std::string(mailto);
    size_t fragment = std::min(mailto.find('#', query), mailto.size());
    std::string_view fields = mailto.substr(query + 1, fragment - query - 1);
    std::string kept;
    for (size_t start = 0; start <= fields.size();) {
        size_t end = std::min(fields.find('&', start), fields.size());
        std::string_view field = fields.substr(start, end - start);
        if (!asks_to_attach(field)) {
            if (!kept.empty()) kept += '&';
            kept += field;
        }
        start = end + 1;
    }
    std::string out(mailto.substr(0, query));
    if (!kept.empty()) out += "?" + kept;
    out += mailto.substr(fragment);
    return out;
}

Status open_uri(const std::string& address) {
    auto u = url::parse(address);
    if (!u || (u->scheme() != "http" && u->scheme() != "https" && u->scheme() != "mailto" && u->scheme() != "tel"))
        return fail("only web, mail and telephone addresses are opened outside the app");
    if (u->scheme() == "tel") {
        auto handler = shell::Obj<GAppInfo>::adopt(g_app_info_get_default_for_uri_scheme("tel"));
        if (!handler) return fail("no program on this desktop opens telephone links");
    }
    std::string target = u->scheme() == "mailto" ? without_attachments(u->href()) : u->href();
    GError* raw = nullptr;
    if (!g_app_info_launch_default_for_uri(target.c_str(), nullptr, &raw)) {
        GErr e(raw);
        return fail(e ? e->message : "the address could not be opened");
    }
    return {};
}

}  // namespace desktop
