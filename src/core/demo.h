#pragma once
// The demo laboratory: the generator's small laboratory in a data folder of
// its own, beside the real one and never inside it, marked as demo in its
// own database so that every page and printed document can say so.
#include <filesystem>

#include "labgen/generator.h"

namespace qalvex {

class Connection;

// The settings key that marks a database as the demo laboratory.
inline constexpr const char* kDemoSetting = "demo_laboratory";
// The demo laboratory's name on its pages and letterheads.
inline constexpr const char* kDemoName = "مختبر تجريبي";

// The demo's folder beside `data_dir`: "<data_dir>-demo".
std::filesystem::path demo_data_dir(const std::filesystem::path& data_dir);

// Makes `dir` hold the demo laboratory: generated (into a scratch folder,
// renamed into place only when complete) when it holds no database yet, kept
// as it is when it holds the demo already. A folder holding any other
// laboratory is refused with a StartupError, so no real data is ever opened
// as the demo or mixed into it.
void prepare_demo_folder(const std::filesystem::path& dir, const labgen::Size& size = labgen::size_s());

// Whether the database is the demo laboratory.
bool is_demo_laboratory(Connection& db);

}  // namespace qalvex
