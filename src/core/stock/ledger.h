#pragma once
// The stock ledger: the only code that changes a lot's quantity or the
// movement log. Every write changes the lot and its movement together, by the
// same amount, so a lot always equals the sum of its movements; none takes a
// lot below zero (a write that would is refused and its transaction rolled
// back). What applying a stocktake booked (stocktake_corrections, one row per
// correction movement with the amount it carried) follows its movement through
// every edit and removal, so the ledger check can tell a correction changed by
// a command from one changed outside the application.
// Commands keep their own checks and plans and post through these.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qalvex {

class Connection;

// The quantity messages, one text each.
inline constexpr const char* kMsgPositiveQuantity = "الكمية يجب أن تكون أكبر من صفر";
inline constexpr const char* kMsgNegativeReceived = "الكمية يجب ألا تكون سالبة";
inline constexpr const char* kMsgNegativeOnHand = "لا يمكن أن تكون الكمية سالبة";
inline constexpr const char* kMsgLotBelowZero = "لا يمكن أن يصبح رصيد التشغيلة أقل من صفر";
inline constexpr const char* kMsgBelowConsumed =
    "لا يمكن تقليل الكمية الأصلية إلى أقل من الكمية المصروفة بالفعل من هذه التشغيلة (";
// "الكمية المتاحة في هذه التشغيلة 2.00 فقط"
std::string lot_available_message(double quantity);
// "الكمية المتاحة في المخزون 2.00 فقط لهذا الصنف"
std::string item_available_message(double total);

// The rules every issue from a chosen lot follows, whichever command makes it.
inline constexpr const char* kMsgLotAwaiting = "هذه التشغيلة بانتظار القبول ولا يمكن صرفها";
inline constexpr const char* kMsgLotRejected = "هذه التشغيلة مرفوضة ولا يمكن صرفها";
inline constexpr const char* kMsgLotExpired = "هذه التشغيلة منتهية الصلاحية ولا يمكن صرفها";
inline constexpr const char* kMsgIssueAfterToday = "تاريخ الصرف لا يمكن أن يكون بعد اليوم";
inline constexpr const char* kMsgIssueBeforeReceipt = "تاريخ الصرف لا يمكن أن يسبق تاريخ استلام التشغيلة";
inline constexpr const char* kMsgAdjustmentBeforeReceipt = "تاريخ التسوية لا يمكن أن يسبق تاريخ استلام التشغيلة";
inline constexpr const char* kMsgAdjustmentAfterToday = "تاريخ التسوية لا يمكن أن يكون بعد اليوم";
inline constexpr const char* kMsgReceiptAfterToday = "تاريخ الاستلام لا يمكن أن يكون بعد اليوم";

// A lot as the issuing rules see it.
struct IssuableLot {
  std::int64_t item_id = 0;
  double quantity = 0;
  std::string status;  // 'awaiting', 'released' or 'rejected'
  std::string received_date;
  std::optional<std::string> effective_expiry;
};
// "Query returned no rows" when there is no such lot.
IssuableLot read_issuable_lot(Connection& db, std::int64_t batch_id);
// Refuses a lot awaiting its acceptance, a rejected one, and (unless
// `expired_allowed`) one whose effective expiry is before `today`.
void check_issuable(const IssuableLot& lot, std::string_view today, bool expired_allowed);
// Refuses an issue dated after `today` or before the lot was received.
void check_issue_date(std::string_view date, std::string_view today, std::string_view received_date);

// The reasons the ledger writes on the movements it makes.
inline constexpr const char* kReceiptReason = "استلام وارد";
inline constexpr const char* kIssueReason = "صرف من المخزون";

// A new lot as delivered; it awaits acceptance when its item requires it.
struct Receipt {
  std::int64_t item_id = 0;
  std::optional<std::string> lot_number;
  std::optional<std::string> expiry_date;
  double quantity = 0;
  double unit_cost = 0;
  std::optional<std::int64_t> supplier_id;
  std::string received_date;
  std::optional<std::string> notes;
  std::optional<std::string> created_by;
  // The receipt movement's reason; opening stock says so.
  std::string_view reason = kReceiptReason;
  // Opening stock only: the state the lot was counted in ('awaiting' or
  // 'released'; none: as its item requires) and when it was opened, by whom.
  std::optional<std::string> status;
  std::optional<std::string> opened_at;
  std::optional<std::string> opened_by;
};
inline constexpr const char* kOpeningStockReason = "رصيد افتتاحي";
// Inserts the lot and its receipt movement; returns the lot's id.
std::int64_t post_receipt(Connection& db, const Receipt& r);

// A lot's receipt corrected after the fact (the Receipt's item is not read):
// what was already issued from it stays issued; `quantity` is the corrected
// quantity received, `created_by` that of a receipt movement the lot did not have.
// Refuses a quantity below what was consumed (beyond the tolerance); one
// within the tolerance below it counts as that amount, so the lot ends at 0.
// "Query returned no rows" for an unknown lot.
void correct_receipt(Connection& db, std::int64_t batch_id, const Receipt& c);

// One issue from one lot: `quantity` (positive) leaves it.
struct Issue {
  std::int64_t item_id = 0;
  std::int64_t batch_id = 0;
  double quantity = 0;
  std::optional<std::string> reference;
  std::string date;
  std::optional<std::string> notes;
  std::optional<std::string> created_by;
  std::optional<std::int64_t> section_id;   // where the stock went
  std::optional<std::int64_t> analyser_id;  // and on which of that section's analysers
};
// Lowers the lot and writes its "out" movement; returns the movement's id.
std::int64_t post_issue(Connection& db, const Issue& i);

// A correction of one lot: the lot takes `new_quantity` and the log one adjust
// movement of `change` (the caller's new_quantity - old quantity, kept exact on
// both sides so the lot stays equal to the sum of its movements).
struct LotAdjustment {
  std::int64_t item_id = 0;
  std::int64_t batch_id = 0;
  double new_quantity = 0;
  double change = 0;
  std::string_view reason;
  std::string_view date;
  std::optional<std::string> notes;
  std::optional<std::string> created_by;
  std::optional<std::int64_t> out_reason_id;  // why stock was taken out, for a lowering correction
};
// Writes the lot's quantity and its adjust movement; returns the movement's id.
std::int64_t post_adjustment(Connection& db, const LotAdjustment& a);
// The same, booked by applying stocktake `stocktake_id` (the correction is noted).
std::int64_t post_count_correction(Connection& db, std::int64_t stocktake_id, const LotAdjustment& a);

// An empty lot for stock a count found; it awaits acceptance when its item requires it.
struct CountLot {
  std::int64_t item_id = 0;
  std::string_view lot_number;
  std::optional<std::string> expiry_date;
  std::string_view received_date;
  std::string_view notes;
  double unit_cost = 0;
};
std::int64_t create_count_lot(Connection& db, const CountLot& l);

// Movement `id` corrected: it stores `quantity` (signed) and its lot changes
// by the difference from what it stored; date, reference and notes as given.
struct MovementCorrection {
  double quantity = 0;
  std::string date;
  std::optional<std::string> reference;
  std::optional<std::string> notes;
  // Where the stock went, or why it left: an outer optional left empty keeps what is stored.
  struct Tags {
    std::optional<std::optional<std::int64_t>> section_id;
    std::optional<std::optional<std::int64_t>> analyser_id;
    std::optional<std::optional<std::int64_t>> out_reason_id;
  } tags;
};
void correct_movement(Connection& db, std::int64_t id, std::int64_t batch_id, double old_quantity,
                      const MovementCorrection& c);

// Movement `id` removed; its lot (if any) gives back what it carried.
void remove_movement(Connection& db, std::int64_t id, std::optional<std::int64_t> batch_id, double quantity);

// The lot goes with every movement of it, unless its quantity differs from
// what was received (then `refusal`). "Query returned no rows" for an unknown lot.
void remove_unused_lot(Connection& db, std::int64_t batch_id, const char* refusal);

}  // namespace qalvex
