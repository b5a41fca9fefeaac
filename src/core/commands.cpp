#include "bridge/registry.h"
#include "commands.h"

namespace qalvex {

Registry make_registry() {
  Registry registry;
  register_employees(registry);
  register_settings(registry);
  register_documents(registry);
  register_catalog(registry);
  register_items(registry);
  register_receiving(registry);
  register_import(registry);
  register_issuing(registry);
  register_lot_cycle(registry);
  register_movements(registry);
  register_stocktakes(registry);
  register_alerts(registry);
  register_ledger_check(registry);
  register_audit(registry);
  register_barcodes(registry);
  register_backups(registry);
  register_destinations(registry);
  register_consumption(registry);
  register_reorder(registry);
  register_purchase_orders(registry);
  return registry;
}

}  // namespace qalvex
