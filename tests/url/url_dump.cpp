// Reads JSON lines {"input": string, "base": string|null} on stdin and writes,
// for each, one JSON line with every URL API getter, {"failure": true} when
// the input does not parse, or {"base_failure": true} when the base does not.
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "url/url.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    nlohmann::json in = nlohmann::json::parse(line);
    nlohmann::json out;
    std::optional<url::Url> base;
    bool base_ok = true;
    if (in.contains("base") && in["base"].is_string()) {
      base = url::parse(in["base"].get<std::string>());
      base_ok = base.has_value();
    }
    if (!base_ok) {
      out["base_failure"] = true;
    } else if (auto u = url::parse(in["input"].get<std::string>(), base ? &*base : nullptr)) {
      out["href"] = u->href();
      out["origin"] = u->origin();
      out["protocol"] = u->protocol();
      out["username"] = u->username();
      out["password"] = u->password();
      out["host"] = u->host();
      out["hostname"] = u->hostname();
      out["port"] = u->port();
      out["pathname"] = u->pathname();
      out["search"] = u->search();
      out["hash"] = u->hash();
    } else {
      out["failure"] = true;
    }
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  return 0;
}
