/*
 * Tests a receipt's quantity, then its unit cost, so when both are bad the thrown error is the
 * quantity's.
 */
#include "stock/receipt_rules.h"

#include "error.h"
#include "stock/ledger.h"

namespace qalvex {

std::vector<ReceiptFault> receipt_faults(double quantity, double unit_cost) {
  std::vector<ReceiptFault> faults;
  // Negated rather than `quantity <= 0` so that NaN is refused too.
  if (!(quantity > 0)) faults.push_back({ReceiptField::Quantity, kMsgPositiveQuantity});
  if (unit_cost < 0) faults.push_back({ReceiptField::UnitCost, kMsgNegativeCost});
  return faults;
}

void check_receipt(double quantity, double unit_cost) {
  const std::vector<ReceiptFault> faults = receipt_faults(quantity, unit_cost);
  if (!faults.empty()) throw CommandError(faults.front().message);
}

}  // namespace qalvex
