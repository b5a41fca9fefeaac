#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app_state.h"
#include "db/statement.h"
#include "fixture.h"
#include "schema.h"

namespace qalvex::testing {
namespace {

struct Column {
  std::string name, type;
  bool not_null;
  std::optional<std::string> dflt;
  int pk;
  bool generated;
};

std::vector<Column> table_info(Connection& db, const std::string& table) {
  std::vector<Column> out;
  // table_xinfo also lists generated columns (hidden 2 or 3); table_info leaves them out.
  auto st = db.prepare("SELECT name, type, \"notnull\", dflt_value, pk, hidden FROM pragma_table_xinfo(?1)");
  st.bind(1, table);
  while (st.step()) {
    out.push_back({st.get_text(0), st.get_text(1), st.get_int(2) != 0, st.get_opt_text(3), (int)st.get_int(4),
                   st.get_int(5) >= 2});
  }
  return out;
}

std::string describe(const std::vector<Column>& cols) {
  std::string s;
  for (const auto& c : cols) {
    s += c.name + " " + c.type + (c.not_null ? " NN" : "") + (c.dflt ? " D=" + *c.dflt : "") + (c.pk ? " PK" : "") +
         (c.generated ? " GEN" : "") + "; ";
  }
  return s;
}

// What a file of one schema version holds: columns per table, the table list,
// foreign keys, indexes (with their column order) and triggers.
struct Shape {
  std::map<std::string, std::string> columns;
  std::string tables;
  std::vector<std::string> foreign_keys, indexes, triggers;
};

Shape version_0_shape() {
  return {
      {
          {"employees",
           "id INTEGER PK; name TEXT NN; password_hash TEXT NN D=''; salt TEXT NN D=''; role TEXT NN D='employee'; "
           "created_at TEXT NN D=datetime('now'); "},
          {"settings", "key TEXT PK; value TEXT NN; "},
          {"categories", "id INTEGER PK; name TEXT NN; created_at TEXT NN D=datetime('now'); "},
          {"suppliers", "id INTEGER PK; name TEXT NN; phone TEXT; notes TEXT; created_at TEXT NN D=datetime('now'); "},
          {"items",
           "id INTEGER PK; code TEXT NN; name TEXT NN; category_id INTEGER; unit TEXT NN D='عبوة'; min_stock REAL NN D=0; "
           "notes TEXT; is_active INTEGER NN D=1; created_at TEXT NN D=datetime('now'); "},
          {"batches",
           "id INTEGER PK; item_id INTEGER NN; lot_number TEXT; expiry_date TEXT; quantity REAL NN D=0; "
           "initial_quantity REAL NN D=0; unit_cost REAL NN D=0; supplier_id INTEGER; received_date TEXT NN; notes TEXT; "
           "created_by TEXT; created_at TEXT NN D=datetime('now'); "},
          {"movements",
           "id INTEGER PK; item_id INTEGER NN; batch_id INTEGER; type TEXT NN; quantity REAL NN; reason TEXT; "
           "reference TEXT; date TEXT NN; notes TEXT; created_by TEXT; created_at TEXT NN D=datetime('now'); "},
          {"stocktakes",
           "id INTEGER PK; date TEXT NN; status TEXT NN D='draft'; notes TEXT; created_by TEXT; "
           "created_at TEXT NN D=datetime('now'); "},
          {"stocktake_lines",
           "id INTEGER PK; stocktake_id INTEGER NN; item_id INTEGER NN; system_qty REAL NN D=0; counted_qty REAL; "
           "notes TEXT; "},
          {"sessions", "token_hash TEXT PK; employee_id INTEGER NN; created_at TEXT NN D=datetime('now'); "},
          {"stocktake_corrections",
           "id INTEGER PK; stocktake_id INTEGER NN; item_id INTEGER NN; movement_id INTEGER NN; quantity REAL NN; "},
      },
      "batches,categories,employees,items,movements,sessions,settings,stocktake_corrections,stocktake_lines,"
      "stocktakes,suppliers",
      {
          "batches.item_id->items.id CASCADE",
          "batches.supplier_id->suppliers.id SET NULL",
          "items.category_id->categories.id SET NULL",
          "movements.batch_id->batches.id SET NULL",
          "movements.item_id->items.id CASCADE",
          "sessions.employee_id->employees.id CASCADE",
          "stocktake_corrections.item_id->items.id CASCADE",
          "stocktake_corrections.stocktake_id->stocktakes.id CASCADE",
          "stocktake_lines.item_id->items.id CASCADE",
          "stocktake_lines.stocktake_id->stocktakes.id CASCADE",
      },
      {
          "batches:idx_batches_expiry:0:c:expiry_date",
          "batches:idx_batches_expiry_list:0:c:expiry_date,quantity,item_id,lot_number",
          "batches:idx_batches_item:0:c:item_id",
          "batches:idx_batches_item_stock:0:c:item_id,quantity,expiry_date,unit_cost",
          "categories:sqlite_autoindex_categories_1:1:u:name",
          "employees:sqlite_autoindex_employees_1:1:u:name",
          "items:idx_items_code:0:c:code",
          "items:idx_items_name:0:c:name",
          "items:sqlite_autoindex_items_1:1:u:code",
          "movements:idx_movements_batch:0:c:batch_id",
          "movements:idx_movements_date:0:c:date",
          "movements:idx_movements_item:0:c:item_id",
          "movements:idx_movements_type:0:c:type",
          "sessions:sqlite_autoindex_sessions_1:1:pk:token_hash",
          "settings:sqlite_autoindex_settings_1:1:pk:key",
          "stocktake_corrections:idx_stocktake_corrections_item:0:c:item_id",
          "stocktake_corrections:idx_stocktake_corrections_st:0:c:stocktake_id",
          "stocktake_lines:idx_stocktake_lines_st:0:c:stocktake_id",
          "suppliers:idx_suppliers_name:0:c:name",
      },
      {},
  };
}

// Version 0 and what the lot life cycle and the audit trail added.
Shape version_1_shape() {
  Shape s = version_0_shape();
  s.columns["items"] += "requires_acceptance INTEGER NN D=0; stability_days INTEGER; ";
  s.columns["batches"] += "status TEXT NN D='released'; opened_at TEXT; opened_by TEXT; ";
  s.columns["lot_acceptances"] =
      "id INTEGER PK; batch_id INTEGER NN; decision TEXT NN; decided_on TEXT NN; employee_id INTEGER; "
      "employee_name TEXT NN; compared_batch_id INTEGER; notes TEXT; withdrawn_at TEXT; withdrawn_by TEXT; "
      "created_at TEXT NN D=datetime('now'); ";
  s.columns["audit_log"] =
      "id INTEGER PK; at TEXT NN; employee_id INTEGER; employee_name TEXT; kind TEXT NN; record_type TEXT NN; "
      "record_id INTEGER; before_json TEXT; after_json TEXT; ";
  s.tables =
      "audit_log,batches,categories,employees,items,lot_acceptances,movements,sessions,settings,"
      "stocktake_corrections,stocktake_lines,stocktakes,suppliers";
  s.foreign_keys.push_back("lot_acceptances.batch_id->batches.id CASCADE");
  s.indexes.insert(s.indexes.end(), {"audit_log:idx_audit_log_at:0:c:at DESC,id DESC",
                                     "audit_log:idx_audit_log_employee:0:c:employee_id,at DESC,id DESC",
                                     "audit_log:idx_audit_log_kind:0:c:kind,at DESC,id DESC",
                                     "lot_acceptances:idx_lot_acceptances_batch:0:c:batch_id"});
  s.triggers = {"audit_log:audit_log_no_delete", "audit_log:audit_log_no_update"};
  std::sort(s.foreign_keys.begin(), s.foreign_keys.end());
  std::sort(s.indexes.begin(), s.indexes.end());
  return s;
}

// Version 1 and the audit trail's indexes by kind of record and by record.
Shape version_2_shape() {
  Shape s = version_1_shape();
  s.indexes.insert(s.indexes.end(),
                   {"audit_log:idx_audit_log_record:0:c:record_type,record_id,at DESC,id DESC",
                    "audit_log:idx_audit_log_record_type:0:c:record_type,at DESC,id DESC"});
  std::sort(s.indexes.begin(), s.indexes.end());
  return s;
}

// Version 2 and the link from a rejection to its movement.
Shape version_3_shape() {
  Shape s = version_2_shape();
  s.columns["lot_acceptances"] += "movement_id INTEGER; ";
  s.foreign_keys.push_back("lot_acceptances.movement_id->movements.id SET NULL");
  s.indexes.push_back("lot_acceptances:idx_lot_acceptances_movement:0:c:movement_id");
  std::sort(s.foreign_keys.begin(), s.foreign_keys.end());
  std::sort(s.indexes.begin(), s.indexes.end());
  return s;
}

// Version 3 and the items' GTIN, unique where given.
Shape version_4_shape() {
  Shape s = version_3_shape();
  s.columns["items"] += "gtin TEXT; ";
  s.indexes.push_back("items:idx_items_gtin:1:c:gtin");
  std::sort(s.indexes.begin(), s.indexes.end());
  return s;
}

// Version 4 and a lot's in-use and effective expiries kept on the lot, the
// triggers that keep them and the indexes that serve expiry lists and item
// figures in place of the two by the printed expiry.
Shape version_5_shape() {
  Shape s = version_4_shape();
  s.columns["batches"] += "in_use_expiry TEXT; effective_expiry TEXT; ";
  std::erase_if(s.indexes, [](const std::string& index) {
    return index.starts_with("batches:idx_batches_item_stock:") || index.starts_with("batches:idx_batches_expiry_list:");
  });
  s.indexes.insert(s.indexes.end(),
                   {"batches:idx_batches_effective_stock:0:c:effective_expiry,quantity,item_id,unit_cost",
                    "batches:idx_batches_item_figures:0:c:item_id,quantity,effective_expiry,status,unit_cost",
                    "batches:idx_batches_opened_stock:0:c:in_use_expiry",
                    "batches:idx_batches_awaiting_stock:0:c:received_date"});
  s.triggers = {"audit_log:audit_log_no_delete", "audit_log:audit_log_no_update",
                "batches:batches_effective_expiry", "batches:batches_effective_expiry_on_insert",
                "batches:batches_in_use_expiry_on_insert", "batches:batches_in_use_expiry_on_open",
                "items:items_in_use_expiry_on_stability"};
  std::sort(s.indexes.begin(), s.indexes.end());
  return s;
}

// Version 5 and the movement log's indexes for windows by type and by item.
Shape version_6_shape() {
  Shape s = version_5_shape();
  std::erase(s.indexes, std::string("movements:idx_movements_item:0:c:item_id"));
  std::erase(s.indexes, std::string("movements:idx_movements_type:0:c:type"));
  s.indexes.insert(s.indexes.end(), {"movements:idx_movements_item_date:0:c:item_id,date",
                                     "movements:idx_movements_type_date:0:c:type,date"});
  std::sort(s.indexes.begin(), s.indexes.end());
  return s;
}

Shape version_7_shape() {
  Shape s = version_6_shape();
  std::replace(s.indexes.begin(), s.indexes.end(), std::string("movements:idx_movements_batch:0:c:batch_id"),
               std::string("movements:idx_movements_batch:0:c:batch_id,item_id,quantity"));
  return s;
}

// Version 7 and a session's last use.
Shape version_8_shape() {
  Shape s = version_7_shape();
  s.columns["sessions"] += "last_used_at TEXT; ";
  return s;
}

// Version 8 and lot labels' installation (settings rows only).
Shape version_9_shape() { return version_8_shape(); }

// Version 9 and where stock goes: sections, analysers, reasons for taking
// stock out with their defaults, and the columns that name them.
Shape version_10_shape() {
  Shape s = version_9_shape();
  s.columns["sections"] = "id INTEGER PK; name TEXT NN; is_active INTEGER NN D=1; created_at TEXT NN D=datetime('now'); ";
  s.columns["analysers"] =
      "id INTEGER PK; name TEXT NN; section_id INTEGER; is_active INTEGER NN D=1; created_at TEXT NN D=datetime('now'); ";
  s.columns["stock_out_reasons"] =
      "id INTEGER PK; code TEXT; name TEXT NN; is_waste INTEGER NN D=1; is_active INTEGER NN D=1; "
      "created_at TEXT NN D=datetime('now'); ";
  s.columns["movements"] += "section_id INTEGER; analyser_id INTEGER; out_reason_id INTEGER; ";
  s.columns["items"] += "default_section_id INTEGER; default_analyser_id INTEGER; ";
  s.columns["batches"] += "finished_at TEXT; finished_by TEXT; ";
  s.tables =
      "analysers,audit_log,batches,categories,employees,items,lot_acceptances,movements,sections,sessions,settings,"
      "stock_out_reasons,stocktake_corrections,stocktake_lines,stocktakes,suppliers";
  s.foreign_keys.insert(s.foreign_keys.end(),
                        {"analysers.section_id->sections.id SET NULL", "items.default_analyser_id->analysers.id SET NULL",
                         "items.default_section_id->sections.id SET NULL",
                         "movements.analyser_id->analysers.id SET NULL",
                         "movements.out_reason_id->stock_out_reasons.id SET NULL",
                         "movements.section_id->sections.id SET NULL"});
  s.indexes.insert(s.indexes.end(),
                   {"analysers:idx_analysers_section:0:c:section_id", "analysers:sqlite_autoindex_analysers_1:1:u:name",
                    "movements:idx_movements_analyser_date:0:c:analyser_id,date",
                    "movements:idx_movements_section_date:0:c:section_id,date",
                    "sections:sqlite_autoindex_sections_1:1:u:name",
                    "stock_out_reasons:sqlite_autoindex_stock_out_reasons_1:1:u:code",
                    "stock_out_reasons:sqlite_autoindex_stock_out_reasons_2:1:u:name"});
  std::sort(s.foreign_keys.begin(), s.foreign_keys.end());
  std::sort(s.indexes.begin(), s.indexes.end());
  return s;
}

// Version 10 and every new lot's effective expiry (the insert trigger redefined, same name).
Shape version_11_shape() { return version_10_shape(); }

// Version 11 and ordering: items' pack size, lead times, purchase orders and
// their lines, and the order line a lot was received against.
Shape version_12_shape() {
  Shape s = version_11_shape();
  s.columns["items"] += "pack_size REAL; ";
  s.columns["batches"] += "order_line_id INTEGER; ";
  s.columns["lead_times"] = "item_id INTEGER NN PK; supplier_id INTEGER NN PK; days INTEGER NN; ";
  s.columns["purchase_orders"] =
      "id INTEGER PK; number TEXT NN; supplier_id INTEGER NN; status TEXT NN D='draft'; notes TEXT; sent_on TEXT; "
      "closed_on TEXT; created_by TEXT; created_at TEXT NN D=datetime('now'); ";
  s.columns["purchase_order_lines"] =
      "id INTEGER PK; order_id INTEGER NN; item_id INTEGER NN; quantity REAL NN; expected_price REAL; ";
  s.tables =
      "analysers,audit_log,batches,categories,employees,items,lead_times,lot_acceptances,movements,"
      "purchase_order_lines,purchase_orders,sections,sessions,settings,"
      "stock_out_reasons,stocktake_corrections,stocktake_lines,stocktakes,suppliers";
  s.foreign_keys.insert(s.foreign_keys.end(),
                        {"batches.order_line_id->purchase_order_lines.id SET NULL",
                         "lead_times.item_id->items.id CASCADE", "lead_times.supplier_id->suppliers.id CASCADE",
                         "purchase_order_lines.item_id->items.id NO ACTION",
                         "purchase_order_lines.order_id->purchase_orders.id CASCADE",
                         "purchase_orders.supplier_id->suppliers.id NO ACTION"});
  s.indexes.insert(s.indexes.end(),
                   {"batches:idx_batches_order_line:0:c:order_line_id",
                    "lead_times:sqlite_autoindex_lead_times_1:1:pk:item_id,supplier_id",
                    "purchase_order_lines:idx_purchase_order_lines_item:0:c:item_id,order_id",
                    "purchase_order_lines:idx_purchase_order_lines_order:0:c:order_id",
                    "purchase_orders:idx_purchase_orders_status:0:c:status,supplier_id",
                    "purchase_orders:sqlite_autoindex_purchase_orders_1:1:u:number"});
  std::sort(s.foreign_keys.begin(), s.foreign_keys.end());
  std::sort(s.indexes.begin(), s.indexes.end());
  return s;
}

// Version 12 and counts by lot: each line's lots, how it was counted, the
// counter's choice for stock that moved, and when items and lots were last counted.
Shape version_13_shape() {
  Shape s = version_12_shape();
  s.columns["stocktake_lots"] =
      "id INTEGER PK; line_id INTEGER NN; batch_id INTEGER; lot_number TEXT; expiry_date TEXT; "
      "system_qty REAL NN D=0; counted_qty REAL; found INTEGER NN D=0; ";
  s.columns["stocktake_lines"] += "lots_taken INTEGER NN D=0; counted_by_lot INTEGER NN D=0; moved_choice TEXT; ";
  s.columns["items"] += "last_counted_at TEXT; last_counted_by TEXT; ";
  s.columns["batches"] += "last_counted_at TEXT; last_counted_by TEXT; ";
  s.tables =
      "analysers,audit_log,batches,categories,employees,items,lead_times,lot_acceptances,movements,"
      "purchase_order_lines,purchase_orders,sections,sessions,settings,"
      "stock_out_reasons,stocktake_corrections,stocktake_lines,stocktake_lots,stocktakes,suppliers";
  s.foreign_keys.insert(s.foreign_keys.end(), {"stocktake_lots.batch_id->batches.id CASCADE",
                                               "stocktake_lots.line_id->stocktake_lines.id CASCADE"});
  s.indexes.insert(s.indexes.end(), {"stocktake_lots:idx_stocktake_lots_batch:1:c:line_id,batch_id",
                                     "stocktake_lots:idx_stocktake_lots_line:0:c:line_id"});
  std::sort(s.foreign_keys.begin(), s.foreign_keys.end());
  std::sort(s.indexes.begin(), s.indexes.end());
  return s;
}

// Version 13 and the rows of a spreadsheet import sent in batches.
Shape version_14_shape() {
  Shape s = version_13_shape();
  s.columns["import_staging"] =
      "id INTEGER PK; import_id TEXT NN; sheet TEXT NN; cells TEXT NN; created_at TEXT NN D=datetime('now'); ";
  s.tables =
      "analysers,audit_log,batches,categories,employees,import_staging,items,lead_times,lot_acceptances,movements,"
      "purchase_order_lines,purchase_orders,sections,sessions,settings,"
      "stock_out_reasons,stocktake_corrections,stocktake_lines,stocktake_lots,stocktakes,suppliers";
  s.indexes.push_back("import_staging:idx_import_staging:0:c:import_id,sheet,id");
  std::sort(s.indexes.begin(), s.indexes.end());
  return s;
}

// Version 14, a line that counts some lots only, and what a count booked on each lot.
Shape version_15_shape() {
  Shape s = version_14_shape();
  s.columns["stocktake_lines"] += "lots_only INTEGER NN D=0; ";
  s.columns["stocktake_lots"] += "booked REAL; ";
  return s;
}

// Version 15 and the edit counter of the movement log's and the audit trail's tables.
Shape version_16_shape() {
  Shape s = version_15_shape();
  s.columns["listing_edits"] = "name TEXT PK; edits INTEGER NN D=0; ";
  s.tables =
      "analysers,audit_log,batches,categories,employees,import_staging,items,lead_times,listing_edits,"
      "lot_acceptances,movements,purchase_order_lines,purchase_orders,sections,sessions,settings,"
      "stock_out_reasons,stocktake_corrections,stocktake_lines,stocktake_lots,stocktakes,suppliers";
  s.indexes.push_back("listing_edits:sqlite_autoindex_listing_edits_1:1:pk:name");
  s.triggers.insert(s.triggers.end(), {"audit_log:audit_listing_inserted_below", "movements:movements_listing_changed",
                                       "movements:movements_listing_deleted",
                                       "movements:movements_listing_inserted_below"});
  std::sort(s.indexes.begin(), s.indexes.end());
  std::sort(s.triggers.begin(), s.triggers.end());
  return s;
}

// Version 16, the movements' flows by date and suppliers' lead times.
Shape version_17_shape() {
  Shape s = version_16_shape();
  s.columns["supplier_lead_times"] = "supplier_id INTEGER PK; days INTEGER NN; ";
  s.tables =
      "analysers,audit_log,batches,categories,employees,import_staging,items,lead_times,listing_edits,lot_acceptances,"
      "movements,purchase_order_lines,purchase_orders,sections,sessions,settings,"
      "stock_out_reasons,stocktake_corrections,stocktake_lines,stocktake_lots,stocktakes,supplier_lead_times,suppliers";
  s.foreign_keys.push_back("supplier_lead_times.supplier_id->suppliers.id CASCADE");
  std::sort(s.foreign_keys.begin(), s.foreign_keys.end());
  s.indexes.push_back("movements:idx_movements_date_flow:0:c:date,item_id,type,quantity,section_id");
  s.columns["plan_changes"] = "item_id INTEGER PK; seq INTEGER NN; ";
  s.columns["plan_epoch"] = "id INTEGER PK; value INTEGER NN; ";
  s.tables =
      "analysers,audit_log,batches,categories,employees,import_staging,items,lead_times,listing_edits,lot_acceptances,"
      "movements,plan_changes,plan_epoch,purchase_order_lines,purchase_orders,sections,sessions,settings,"
      "stock_out_reasons,stocktake_corrections,stocktake_lines,stocktake_lots,stocktakes,supplier_lead_times,suppliers";
  s.indexes.push_back("plan_changes:idx_plan_changes_seq:0:c:seq");
  std::sort(s.indexes.begin(), s.indexes.end());
  for (const char* table : {"batches", "items", "lead_times", "movements", "purchase_order_lines", "settings",
                            "supplier_lead_times", "suppliers"}) {
    for (const char* event : {"delete", "insert", "update"}) {
      s.triggers.push_back(std::string(table) + ":" + table + "_plan_on_" + event);
    }
  }
  s.triggers.push_back("purchase_orders:purchase_orders_plan_on_update");
  std::sort(s.triggers.begin(), s.triggers.end());
  return s;
}

// A file at one version: the frozen version-0 script as the original program
// ran it, or the newest schema through the start-up.
struct ShapeCase {
  const char* name;
  bool newest;
  Shape (*expected)();
};

class SchemaShapeTest : public ::testing::TestWithParam<ShapeCase> {
 protected:
  void SetUp() override {
    if (GetParam().newest) {
      db_ = open_data_folder(dir_.path() / "data");
    } else {
      db_ = std::make_unique<Connection>((dir_.path() / "vorkel.db").string());
      apply_pragmas(*db_);
      create_schema_version_0(*db_);
    }
  }
  std::vector<std::string> texts(const std::string& sql) {
    std::vector<std::string> out;
    auto st = db_->prepare(sql);
    while (st.step()) out.push_back(st.get_text(0));
    return out;
  }
  TempDir dir_;
  std::unique_ptr<Connection> db_;
};

TEST_P(SchemaShapeTest, TablesHoldExactlyTheColumnsTypesAndDefaults) {
  const Shape expected = GetParam().expected();
  for (const auto& [table, cols] : expected.columns) EXPECT_EQ(describe(table_info(*db_, table)), cols) << table;
  EXPECT_EQ(texts("SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master WHERE type = 'table' AND name "
                  "NOT LIKE 'sqlite_%' ORDER BY name)"),
            std::vector<std::string>{expected.tables});
}

TEST_P(SchemaShapeTest, ForeignKeysAndTheirDeleteActions) {
  EXPECT_EQ(texts("SELECT m.name || '.' || f.\"from\" || '->' || f.\"table\" || '.' || f.\"to\" || ' ' || f.on_delete "
                  "FROM sqlite_master m, pragma_foreign_key_list(m.name) f WHERE m.type = 'table' "
                  "ORDER BY m.name, f.\"from\""),
            GetParam().expected().foreign_keys);
}

TEST_P(SchemaShapeTest, PlainIndexesAndTheUniqueConstraints) {
  EXPECT_EQ(texts("SELECT m.name || ':' || i.name || ':' || i.\"unique\" || ':' || i.origin || ':' || "
                  "(SELECT group_concat(x.name || CASE WHEN x.\"desc\" THEN ' DESC' ELSE '' END) FROM "
                  "pragma_index_xinfo(i.name) x WHERE x.key) FROM sqlite_master m, pragma_index_list(m.name) i "
                  "WHERE m.type = 'table' ORDER BY 1"),
            GetParam().expected().indexes);
}

TEST_P(SchemaShapeTest, Triggers) {
  EXPECT_EQ(texts("SELECT tbl_name || ':' || name FROM sqlite_master WHERE type = 'trigger' ORDER BY 1"),
            GetParam().expected().triggers);
}

static const ShapeCase kShapeCases[] = {
    {"Version0Script", false, version_0_shape},
    {"Newest", true, version_17_shape},
};
INSTANTIATE_TEST_SUITE_P(Versions, SchemaShapeTest, ::testing::ValuesIn(kShapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

class SchemaTest : public AppTest {};

TEST_F(SchemaTest, DefaultSettingsWalAndForeignKeysOn) {
  EXPECT_EQ(count_rows("settings"), 5);
  auto db = app_->lock();
  auto st = db->prepare("SELECT key, value FROM settings WHERE key <> 'installation_id' ORDER BY key");
  std::vector<std::pair<std::string, std::string>> rows;
  while (st.step()) rows.emplace_back(st.get_text(0), st.get_text(1));
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"currency", "ر.س"},
                                                                     {"expiry_danger_days", "14"},
                                                                     {"expiry_warning_days", "60"},
                                                                     {"legacy_label_max_lot", "0"}}));
  auto id = db->prepare("SELECT value FROM settings WHERE key = 'installation_id'");
  ASSERT_TRUE(id.step());
  EXPECT_EQ(id.get_text(0).size(), 6u);
  auto mode = db->prepare("PRAGMA journal_mode");
  mode.step();
  EXPECT_EQ(mode.get_text(0), "wal");
  auto fk = db->prepare("PRAGMA foreign_keys");
  fk.step();
  EXPECT_EQ(fk.get_int(0), 1);
}

TEST(Startup, SecondStartChangesNothingAndKeepsAChangedSetting) {
  TempDir dir;
  std::string installation;
  {
    auto db = open_data_folder(dir.path() / "data");
    auto id = db->prepare("SELECT value FROM settings WHERE key = 'installation_id'");
    ASSERT_TRUE(id.step());
    installation = id.get_text(0);
    db->exec("UPDATE settings SET value = '$' WHERE key = 'currency'");
    db->exec("INSERT INTO categories (name) VALUES ('x'); DELETE FROM categories;");
  }
  auto db = open_data_folder(dir.path() / "data");
  auto st = db->prepare("SELECT value FROM settings WHERE key = 'currency'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "$");
  auto count = db->prepare("SELECT COUNT(*) FROM settings");
  count.step();
  EXPECT_EQ(count.get_int(0), 5);
  auto id = db->prepare("SELECT value FROM settings WHERE key = 'installation_id'");
  ASSERT_TRUE(id.step());
  EXPECT_EQ(id.get_text(0), installation);
  // AUTOINCREMENT: an id is never reused after deletion.
  db->exec("INSERT INTO categories (name) VALUES ('y')");
  EXPECT_EQ(db->last_insert_rowid(), 2);
}

TEST(Startup, CreatesMissingParentFoldersAndTheDatabaseFile) {
  TempDir dir;
  auto folder = dir.path() / "a" / "b" / "c";
  open_data_folder(folder);
  EXPECT_TRUE(std::filesystem::exists(folder / "vorkel.db"));
}

TEST(Startup, AFileThatIsNotADatabaseFailsToOpen) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "data");
  std::ofstream(dir.path() / "data" / "vorkel.db") << std::string(4096, 'x');
  try {
    open_data_folder(dir.path() / "data");
    FAIL() << "opened a file that is not a database";
  } catch (const StartupError& e) {
    EXPECT_EQ(e.message(), "failed to open database");
    EXPECT_NE(std::string(e.what()).find("not a database"), std::string::npos) << e.what();
  }
}

TEST(Startup, AFolderThatCannotBeCreatedIsReported) {
  TempDir dir;
  std::ofstream(dir.path() / "file") << "x";  // a file where a folder is needed
  try {
    open_data_folder(dir.path() / "file" / "data");
    FAIL() << "created a folder under a file";
  } catch (const StartupError& e) {
    EXPECT_EQ(e.message(), "failed to create app data dir");
  }
}

TEST(Startup, DataFolderFollowsXdgDataHome) {
  const char* old = std::getenv("XDG_DATA_HOME");
  std::string saved = old ? old : "";
  setenv("XDG_DATA_HOME", "/tmp/xdg-test", 1);
  EXPECT_EQ(default_data_dir(), std::filesystem::path("/tmp/xdg-test") / kAppIdentifier);
  setenv("XDG_DATA_HOME", "relative/path", 1);  // not absolute: ignored
  EXPECT_EQ(default_data_dir().parent_path().filename(), "share");
  if (old) setenv("XDG_DATA_HOME", saved.c_str(), 1); else unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace qalvex::testing
