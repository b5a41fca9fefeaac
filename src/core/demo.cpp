/*
 * Builds the demo laboratory's data folder, or accepts one already marked as demo. The generator
 * fills a scratch folder beside the target, the mark and name are written to its settings, and a
 * rename puts it in place. The same mark is what is_demo_laboratory reads later.
 */
#include "demo.h"

#include <string>
#include <system_error>

#include "app_state.h"
#include "db/connection.h"
#include "db/statement.h"
#include "settings.h"

namespace qalvex {

namespace {

constexpr const char* kMarkDemo =
    "INSERT INTO settings (key, value) VALUES (?1, '1') ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr const char* kNameDemo =
    "INSERT INTO settings (key, value) VALUES ('organization', ?1) ON CONFLICT(key) DO UPDATE SET value = excluded.value";

}  // namespace

std::filesystem::path demo_data_dir(const std::filesystem::path& data_dir) {
  std::filesystem::path base = data_dir;
  // "/srv/data/" becomes "/srv/data" here, and the result is "/srv/data-demo".
  if (!base.has_filename()) base = base.parent_path();  // "folder/" names "folder"
  return base.parent_path() / (base.filename().string() + "-demo");
}

bool is_demo_laboratory(Connection& db) { return get_setting(db, kDemoSetting, "") == "1"; }

void prepare_demo_folder(const std::filesystem::path& dir, const labgen::Size& size) {
  if (std::filesystem::exists(dir / kDatabaseFile)) {
    auto db = open_data_folder(dir);
    if (!is_demo_laboratory(*db)) {
      throw StartupError("the folder " + dir.string() + " holds a laboratory that is not the demo",
                         "المجلد " + dir.string() + " فيه بيانات مختبر غير المختبر التجريبي، فلن يُفتح مختبرًا تجريبيًا");
    }
    return;
  }
  // The scratch folder is a sibling of dir, so the final rename moves a directory instead of
  // copying files.
  std::filesystem::path scratch = dir;
  scratch += ".partial";
  std::error_code ec;
  std::filesystem::remove_all(scratch, ec);  // a generation cut short before
  try {
    labgen::generate_data_folder(scratch, size);
    {
      // The inner scope releases db before the folder is renamed.
      auto db = open_data_folder(scratch);
      db->prepare(kMarkDemo).bind(1, kDemoSetting).exec();
      db->prepare(kNameDemo).bind(1, std::string("{\"org_name\":\"") + kDemoName + "\"}").exec();
      // Moves what is still in the write-ahead log into the database file and empties the log.
      db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
    // remove throws on a folder with files in it, so its contents stay and the handler below
    // discards the scratch copy.
    if (std::filesystem::exists(dir)) std::filesystem::remove(dir);  // an empty folder only
    std::filesystem::rename(scratch, dir);
  } catch (const StartupError&) {
    throw;
  } catch (const std::exception& e) {
    std::filesystem::remove_all(scratch, ec);
    throw StartupError("failed to make the demo laboratory in " + dir.string(), e.what());
  }
}

}  // namespace qalvex
