#pragma once
// The rules a delivered lot is received by, whoever receives it: the receipt
// form's command and the import of opening stock check the same fields with
// the same messages.
#include <string>
#include <vector>

namespace qalvex {

inline constexpr const char* kMsgNegativeCost = "تكلفة الوحدة لا يمكن أن تكون سالبة";

enum class ReceiptField { Quantity, UnitCost };
struct ReceiptFault {
  ReceiptField field;
  std::string message;
};

// What refuses a receipt of `quantity` at `unit_cost`, in the form's order.
std::vector<ReceiptFault> receipt_faults(double quantity, double unit_cost);
// Throws the first of receipt_faults as the command's error.
void check_receipt(double quantity, double unit_cost);

}  // namespace qalvex
