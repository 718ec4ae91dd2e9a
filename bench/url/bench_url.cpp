// Times our URL parser on a corpus from gen_corpus.mjs: parsing each input
// (against its base, parsed once up front) and reading href.
//
//   bench_url corpus.tsv [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "url/url.hpp"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_url corpus.tsv [rounds]\n");
    return 2;
  }
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 20;
  std::ifstream in(argv[1]);
  std::vector<std::pair<std::string, std::string>> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    const auto tab = line.find('\t');
    lines.emplace_back(line.substr(0, tab), tab == std::string::npos ? "" : line.substr(tab + 1));
  }
  std::map<std::string, url::Url> bases;
  std::vector<std::pair<std::string, const url::Url*>> cases;
  for (auto& [input, base] : lines) {
    const url::Url* b = nullptr;
    if (!base.empty()) {
      auto it = bases.find(base);
      if (it == bases.end()) it = bases.emplace(base, *url::parse(base)).first;
      b = &it->second;
    }
    cases.emplace_back(input, b);
  }

  auto once = [&](bool with_href, std::size_t& sink) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const auto& [input, base] : cases) {
      auto u = url::parse(input, base);
      if (!u) {
        sink += 1;
      } else if (with_href) {
        sink += u->href().size();
      } else {
        sink += u->href_view().size();
      }
    }
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
  };
  std::size_t sink = 0;
  once(true, sink);  // warm caches and ICU
  double best_href = 1e300, best_parse = 1e300;
  for (int r = 0; r < rounds; ++r) {
    best_href = std::min(best_href, once(true, sink));
    best_parse = std::min(best_parse, once(false, sink));
  }
  std::printf("{\"urls\": %zu, \"ns_per_url\": %.1f, \"ns_per_url_parse_only\": %.1f, \"sink\": %zu}\n", cases.size(),
              best_href / cases.size(), best_parse / cases.size(), sink);
  return 0;
}
