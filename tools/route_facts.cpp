// Build-time tool: writes from the server's route table the route fuzzer's
// dictionary and one seed per route.
// Usage: qalvex-route-facts <routes.dict> <seed folder>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>

#include "bridge/registry.h"
#include "http_server.h"
#include "route_facts.h"
#include "write_if_changed.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: qalvex-route-facts <routes.dict> <seed folder>\n";
    return 2;
  }
  const fs::path seeds = argv[2];
  fs::create_directories(fs::path(argv[1]).parent_path());
  fs::create_directories(seeds);
  write_if_changed(argv[1], qalvex::route_fuzz_dictionary(qalvex::make_registry()));
  std::set<std::string> named;
  for (const qalvex::Route& route : qalvex::http_routes()) {
    write_if_changed(seeds / route.name, qalvex::route_fuzz_seed(route));
    named.insert(route.name);
  }
  // A seed of a route that is gone goes with it.
  for (const auto& entry : fs::directory_iterator(seeds)) {
    if (!named.contains(entry.path().filename().string())) fs::remove(entry.path());
  }
  return 0;
}
