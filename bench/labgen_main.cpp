// Writes a generated laboratory database: qalvex-labgen --size S|L|XL|tiny --data-dir DIR
// With --check DIR, only counts the batches of DIR not explained by their movements.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "app_state.h"
#include "db/connection.h"
#include "generator.h"

int main(int argc, char** argv) {
  using namespace qalvex;
  std::string size_name = "S";
  std::string dir;
  std::string check;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size") == 0) size_name = argv[i + 1];
    else if (std::strcmp(argv[i], "--data-dir") == 0) dir = argv[i + 1];
    else if (std::strcmp(argv[i], "--check") == 0) check = argv[i + 1];
  }
  if (!check.empty()) {
    Connection db((std::filesystem::path(check) / kDatabaseFile).string());
    const auto unexplained = labgen::unexplained_batches(db);
    std::fprintf(stderr, "batches not explained by their movements: %lld\n", static_cast<long long>(unexplained));
    return unexplained == 0 ? 0 : 1;
  }
  const auto size = labgen::size_named(size_name);
  if (!size || dir.empty()) {
    std::fprintf(stderr, "usage: qalvex-labgen --size S|L|XL|tiny --data-dir DIR | --check DIR\n");
    return 2;
  }
  try {
    const auto start = std::chrono::steady_clock::now();
    std::fprintf(stderr, "generating %s into %s\n", size->name.c_str(), dir.c_str());
    labgen::generate_data_folder(dir, *size, labgen::stderr_progress());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    Connection db((std::filesystem::path(dir) / kDatabaseFile).string());
    const auto unexplained = labgen::unexplained_batches(db);
    std::fprintf(stderr, "done in %.1f s; batches not explained by their movements: %lld\n", seconds,
                 static_cast<long long>(unexplained));
    return unexplained == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qalvex-labgen: %s\n", e.what());
    return 1;
  }
}
