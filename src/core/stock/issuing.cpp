// Issuing stock first-expiring-first or from a chosen batch, and correcting a batch.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "app_state.h"
#include "people/audit.h"
#include "bridge/registry.h"
#include "commands.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "quantity.h"
#include "catalog/destinations.h"
#include "catalog/item.h"
#include "stock/ledger.h"
#include "stock/movement.h"
#include "stock/batch.h"
#include "text.h"

namespace qalvex {

namespace {

struct ConsumeStockInput {
  std::int64_t item_id = 0;
  std::optional<std::int64_t> batch_id;
  double quantity = 0;
  std::string date;
  std::optional<std::string> reference;
  std::optional<std::string> notes;
  std::optional<std::int64_t> section_id;   // the section the stock goes to
  std::optional<std::int64_t> analyser_id;  // one of that section's analysers
};
const RecordDecl kConsumeStockInput{"ConsumeStockInput", {field("item_id", &ConsumeStockInput::item_id), field("batch_id", &ConsumeStockInput::batch_id), field("quantity", &ConsumeStockInput::quantity), date_field("date", &ConsumeStockInput::date), field("reference", &ConsumeStockInput::reference), field("notes", &ConsumeStockInput::notes), field("section_id", &ConsumeStockInput::section_id), field("analyser_id", &ConsumeStockInput::analyser_id)}};

struct AdjustStockInput {
  std::int64_t item_id = 0;
  std::int64_t batch_id = 0;
  double new_quantity = 0;
  std::optional<std::string> notes;
  std::optional<std::int64_t> reason_id;  // why stock is taken out, for a lowering correction
};
const RecordDecl kAdjustStockInput{"AdjustStockInput", {field("item_id", &AdjustStockInput::item_id), field("batch_id", &AdjustStockInput::batch_id), field("new_quantity", &AdjustStockInput::new_quantity), field("notes", &AdjustStockInput::notes), field("reason_id", &AdjustStockInput::reason_id)}};

constexpr const char* kMsgOtherItem = "التشغيلة المحددة لا تخص هذا الصنف";
constexpr const char* kMsgNothingToAdjust = "لا يوجد فرق لتسويته";
constexpr const char* kAdjustReason = "تسوية جرد";

// " علبة": the item's unit after a number, or nothing for an unknown item.
std::string unit_after(const std::optional<ItemSummary>& item) {
  return item && !item->item.unit.empty() ? " " + item->item.unit : "";
}

std::optional<ItemSummary> find_item(Connection& db, std::int64_t item_id, const std::string& today) {
  try {
    return read_item_summary(db, item_id, today);
  } catch (const CommandError&) {
    return std::nullopt;
  }
}

std::string batch_available_message(const std::optional<ItemSummary>& item, double quantity) {
  return "الكمية المتاحة في هذه التشغيلة " + fmt2(quantity) + unit_after(item) + " فقط";
}

// What can be issued, in the item's unit, and why the rest of the stock on the
// shelf cannot: lots past their expiry, and lots awaiting acceptance or rejected.
std::string item_available_message(const std::optional<ItemSummary>& item, double total) {
  const std::string unit = unit_after(item);
  std::string out = "الكمية المتاحة في المخزون " + fmt2(total) + unit + " فقط لهذا الصنف";
  if (!item) return out;
  std::vector<std::string> withheld;
  if (item->figures.expired_qty > kEpsilon) {
    withheld.push_back(fmt2(item->figures.expired_qty) + unit + " منتهية الصلاحية");
  }
  if (item->figures.held_qty > kEpsilon) {
    withheld.push_back(fmt2(item->figures.held_qty) + unit + " بانتظار القبول أو مرفوضة");
  }
  if (withheld.empty()) return out;
  out += "؛ ولا يُصرف منه ";
  for (std::size_t k = 0; k < withheld.size(); ++k) out += (k ? " و" : "") + withheld[k];
  return out;
}

// The item remembers where it was issued to, for the next issue's form.
constexpr const char* kRememberDestination =
    "UPDATE items SET default_section_id = ?1, default_analyser_id = ?2 WHERE id = ?3";

// The item's released batches holding stock that are usable today (?2) by
// their effective expiry and were received by the issue's date (?3), in the
// order they are issued from: a lot that has expired is handed out only when
// it is chosen by hand. A back-dated slip records when the stock left; what
// is handed out now must still be usable now.
const std::string& stocked_batches_sql() {
  static const std::string kSql =
      std::string("SELECT b.id, b.quantity FROM batches b "
                  "WHERE b.item_id = ?1 AND b.quantity > 0 AND b.status = 'released' AND b.received_date <= ?3 AND (") +
      kEffectiveExpiry + " IS NULL OR " + kEffectiveExpiry + " >= ?2) ORDER BY " + kEffectiveFefoOrder;
  return kSql;
}

struct PlanEntry {
  std::int64_t batch_id;
  double available;
};

CommandResult consume_stock(Call& call, const Create<ConsumeStockInput>& in) {
  const double requested = in.input.quantity;
  // An amount within the tolerance would issue nothing and still answer success.
  if (requested <= kEpsilon) throw CommandError(kMsgPositiveQuantity);
  const std::int64_t item_id = in.input.item_id;
  const std::optional<std::int64_t> chosen = in.input.batch_id;
  const std::optional<std::string> created_by = call.actor_name();

  const std::string today = call.app.clock().today_text();
  if (in.input.date > today) throw CommandError(kMsgIssueAfterToday);

  Connection& db = call.db();
  check_issue_destination(db, in.input.section_id, in.input.analyser_id);

  std::vector<PlanEntry> plan;
  if (chosen) {
    const IssuableLot batch = read_issuable_lot(db, *chosen);
    if (batch.item_id != item_id) throw CommandError(kMsgOtherItem);
    check_issuable(batch, today, /*expired_allowed=*/true);
    check_issue_date(in.input.date, today, batch.received_date);
    if (requested > batch.quantity + kEpsilon) {
      throw CommandError(batch_available_message(find_item(db, item_id, today), batch.quantity));
    }
    plan.push_back({*chosen, batch.quantity});
  } else {
    double total = 0;
    auto st = db.prepare(stocked_batches_sql());
    st.bind(1, item_id).bind(2, today).bind(3, in.input.date);
    while (st.step()) {
      plan.push_back({st.get_int(0), st.get_double(1)});
      total += plan.back().available;
    }
    if (requested > total + kEpsilon) {
      // The stock withheld is judged by today, as the lots the plan may take are.
      throw CommandError(item_available_message(find_item(db, item_id, today), total));
    }
  }

  // A remainder within the tolerance is not issued.
  std::vector<std::int64_t> written;
  double remaining = requested;
  for (const PlanEntry& entry : plan) {
    if (remaining <= kEpsilon) break;
    const double take = std::min(remaining, entry.available);
    written.push_back(post_issue(db, {.item_id = item_id,
                                      .batch_id = entry.batch_id,
                                      .quantity = take,
                                      .reference = in.input.reference,
                                      .date = in.input.date,
                                      .notes = in.input.notes,
                                      .created_by = created_by,
                                      .section_id = in.input.section_id,
                                      .analyser_id = in.input.analyser_id}));
    remaining -= take;
  }
  if (in.input.section_id) {
    db.prepare(kRememberDestination).bind_all(in.input.section_id, in.input.analyser_id, item_id).exec();
  }

  RawJson out{"["};
  for (std::size_t k = 0; k < written.size(); ++k) {
    if (k > 0) out.text.push_back(',');
    out.text += read_movement(db, written[k]);
  }
  out.text.push_back(']');
  return out;
}

CommandResult adjust_stock(Call& call, const Create<AdjustStockInput>& in) {
  const double new_quantity = in.input.new_quantity;
  if (new_quantity < 0) throw CommandError(kMsgNegativeOnHand);
  const std::int64_t item_id = in.input.item_id;
  const std::int64_t batch_id = in.input.batch_id;

  Connection& db = call.db();
  const IssuableLot batch = read_issuable_lot(db, batch_id);
  if (batch.item_id != item_id) throw CommandError(kMsgOtherItem);
  const std::string today = call.app.clock().today_text();
  if (today < batch.received_date) throw CommandError(kMsgAdjustmentBeforeReceipt);
  // A change that rounds to nothing at three decimals is no correction.
  if (std::fabs(round3(new_quantity - batch.quantity)) < kEpsilon) throw CommandError(kMsgNothingToAdjust);
  // The batch takes the exact new quantity and the movement the exact change,
  // so the lot stays equal to the sum of its movements.
  const double diff = new_quantity - batch.quantity;
  // A reason is kept only where stock is taken out.
  if (in.input.reason_id && diff < 0) check_stock_out_reason(db, *in.input.reason_id);
  const std::int64_t movement_id =
      post_adjustment(db, {.item_id = item_id,
                                .batch_id = batch_id,
                                .new_quantity = new_quantity,
                                .change = diff,
                                .reason = kAdjustReason,
                                .date = today,
                                .notes = in.input.notes,
                                .created_by = call.actor_name(),
                                .out_reason_id = diff < 0 ? in.input.reason_id : std::nullopt});
  return RawJson{read_movement(db, movement_id)};
}

}  // namespace

void register_issuing(Registry& r) {
  r.add({.name = "consume_stock",
         .args = {field("input", &Create<ConsumeStockInput>::input, kConsumeStockInput), arg_created_by()},
         .run = handler(consume_stock)});
  r.add({.name = "adjust_stock",
         .args = {field("input", &Create<AdjustStockInput>::input, kAdjustStockInput)},
         .run = handler(adjust_stock),
         .audit = audit_record("adjust_stock", "batch",
                               audit_id_from<Create<AdjustStockInput>>([](const auto& in) { return in.input.batch_id; }),
                               snapshot_batch),
         .admin = AdminRule::Required});
}

}  // namespace qalvex
