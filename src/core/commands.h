#pragma once

namespace qalvex {

class Registry;

// One function per command group; each adds its commands to the registry.
void register_employees(Registry& registry);   // employees, sign-in, sign-out
void register_settings(Registry& registry);    // settings and the laboratory profile
void register_documents(Registry& registry);   // backup, text export, PDF printing
void register_catalog(Registry& registry);     // categories and suppliers
void register_items(Registry& registry);       // item catalogue
void register_import(Registry& registry);      // the spreadsheet import of catalogue and opening stock
void register_receiving(Registry& registry);   // receiving and batch maintenance
void register_issuing(Registry& registry);     // issuing and adjustment
void register_lot_cycle(Registry& registry);   // lot acceptance and opening
void register_movements(Registry& registry);   // movement log
void register_stocktakes(Registry& registry);  // physical counts
void register_alerts(Registry& registry);      // alerts, dashboard, stock-value report
void register_ledger_check(Registry& registry);  // the administrator's ledger check
void register_audit(Registry& registry);         // the audit trail's listing
void register_barcodes(Registry& registry);      // GS1 scans, lot labels and the label setting
void register_backups(Registry& registry);       // the kept copies of the database and their restore
void register_destinations(Registry& registry);  // sections, analysers and reasons for taking stock out
void register_consumption(Registry& registry);   // consumption and waste reports, lots in service
void register_reorder(Registry& registry);       // daily use, cover, order-by dates, the reorder list
void register_purchase_orders(Registry& registry);  // purchase orders and the lines received against

}  // namespace qalvex
