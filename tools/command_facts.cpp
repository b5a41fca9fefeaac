// Build-time tool: writes from the command registry the interface's table of
// commands, the fuzzer's dictionary and one fuzzer seed per command.
// Usage: qalvex-command-facts <commands.js> <bridge.dict> <seed folder>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>

#include "bridge/command_facts.h"
#include "bridge/registry.h"
#include "write_if_changed.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: qalvex-command-facts <commands.js> <bridge.dict> <seed folder>\n";
    return 2;
  }
  const qalvex::Registry registry = qalvex::make_registry();
  const fs::path seeds = argv[3];
  fs::create_directories(fs::path(argv[1]).parent_path());
  fs::create_directories(fs::path(argv[2]).parent_path());
  fs::create_directories(seeds);
  write_if_changed(argv[1], qalvex::command_table_js(registry));
  write_if_changed(argv[2], qalvex::fuzz_dictionary(registry));
  std::set<std::string> named;
  for (const auto& [name, command] : registry.commands()) {
    write_if_changed(seeds / name, qalvex::fuzz_seed(command));
    named.insert(name);
  }
  // A seed of a command that is gone goes with it.
  for (const auto& entry : fs::directory_iterator(seeds)) {
    if (!named.contains(entry.path().filename().string())) fs::remove(entry.path());
  }
  return 0;
}
