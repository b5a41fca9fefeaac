#include <set>

#include "bridge/registry.h"
#include "commands/commands.h"
#include "error.h"

namespace qalvex {

const std::vector<std::string>& all_command_names() {
  static const std::vector<std::string> kNames = {
      "list_employees", "register_employee", "login", "logout", "update_employee", "delete_employee",
      "change_own_password", "get_setup_state",
      "end_sessions",
      "get_settings", "update_settings", "get_session_settings", "update_session_settings",
      "get_organization", "update_organization",
      "backup_database", "save_text_file", "print_to_pdf", "export_movements_csv", "export_progress",
      "cancel_export",
      "list_categories", "create_category", "update_category", "delete_category",
      "list_suppliers", "create_supplier", "update_supplier", "delete_supplier",
      "list_items", "list_items_window", "list_item_names", "get_item", "create_item", "update_item", "set_item_active", "delete_item",
      "list_item_batches", "receive_stock", "update_batch", "delete_batch",
      "consume_stock", "adjust_stock",
      "decide_lot_acceptance", "withdraw_lot_acceptance", "list_lot_acceptances", "open_lot",
      "list_movements", "list_movements_window", "update_movement", "delete_movement",
      "list_stocktakes", "create_stocktake", "get_stocktake", "update_stocktake_line", "apply_stocktake",
      "delete_stocktake",
      "get_dashboard_stats", "list_expiring_batches", "list_expired_batches", "get_notifications",
      "list_alerts_window",
      "report_stock_value",
      "check_ledger",
      "list_audit", "list_audit_window",
      "find_item_by_gtin", "parse_gs1", "find_lot_label", "lot_label", "get_label_settings",
      "update_label_settings",
  };
  return kNames;
}

Registry make_registry() {
  Registry registry;
  register_employees(registry);
  register_settings(registry);
  register_documents(registry);
  register_catalog(registry);
  register_items(registry);
  register_receiving(registry);
  register_issuing(registry);
  register_lot_cycle(registry);
  register_movements(registry);
  register_stocktakes(registry);
  register_alerts(registry);
  register_ledger_check(registry);
  register_audit(registry);
  register_barcodes(registry);
  for (const auto& name : all_command_names()) {
    if (registry.has(name)) continue;
    registry.add({.name = name, .run = handler([](Call&) -> CommandResult { throw CommandError("not implemented"); })});
  }
  return registry;
}

}  // namespace qalvex
