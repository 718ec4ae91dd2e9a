// What an application tells the shell about itself at build time. The shell
// reads this value; the application builds it once at start-up.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace shell {

struct Identity {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string package_name;
    std::string build_name;
    std::string description;
};

// What the shell's own pages (and the windows named) may use of the page API
// beyond the application's commands.
struct Capability {
    std::string id;
    std::vector<std::string> windows;
    std::vector<std::string> permissions;
};

struct Icon {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, straight alpha
};

struct Settings {
    Identity identity;
    // The base Content-Security-Policy of the pages served at the asset origin.
    std::string csp;
    // Per asset key, the 'sha256-…' source expressions allowed as scripts.
    std::map<std::string, std::vector<std::string>> script_hashes;
    // Where the asset files live in the program's embedded resources; an
    // asset key "/index.html" is found at resource_prefix + "/index.html".
    std::string resource_prefix;
    std::vector<std::string> asset_keys;
    Capability capability;
    Icon icon;
    // The same icon as PNG files in the program's embedded resources, one per
    // size, so that docks and window switchers draw it sharp at any size.
    std::vector<std::string> icon_resources;
    std::vector<std::string> deep_link_schemes;
    std::vector<std::string> update_endpoints;
    std::string update_pubkey;
    // The folder beside the program that holds the web process's page
    // extension, the page API's way to the window (page_channel.hpp). WebKit
    // loads every module in it, so it holds that one alone.
    std::string page_extension_dir;
};

}  // namespace shell
