#pragma once
// Purchase orders: a numbered document to one supplier, lines of item x
// quantity x expected price, and a status that goes draft -> sent -> partly
// received -> received, or cancelled. Lots are received against a line; what
// a line has received is the sum of its lots' receipt movements.
#include <cstdint>
#include <optional>
#include <string>

namespace qalvex {

class Connection;

// What receiving against an order line checks and records.
struct OrderLineReceipt {
  std::int64_t line_id = 0;
  std::int64_t item_id = 0;  // the lot's item: must be the line's
  double quantity = 0;
  bool over_receipt_confirmed = false;  // more than the line still awaits, as the user confirmed
};
// Refuses a line that is not on an open (sent or partly received) order or is
// of another item, and a quantity over what the line awaits unless confirmed;
// returns the order's supplier.
std::int64_t check_order_line_receipt(Connection& db, const OrderLineReceipt& r);
// After lot `batch_id` was received against `line_id`: links it and moves the
// order on to partly received or received (on `date`).
void record_order_line_receipt(Connection& db, std::int64_t line_id, std::int64_t batch_id, const std::string& date);

std::optional<std::string> snapshot_purchase_order(Connection& db, std::optional<std::int64_t> id);

}  // namespace qalvex
