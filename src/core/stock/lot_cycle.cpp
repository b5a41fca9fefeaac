// A lot's life cycle: the acceptance decision before a new lot goes into
// service, its withdrawal, and the opening of a container.
#include <any>
#include <optional>
#include <string>

#include "app_state.h"
#include "people/audit.h"
#include "bridge/registry.h"
#include "clock.h"
#include "commands.h"
#include "db/statement.h"
#include "error.h"
#include "quantity.h"
#include "catalog/destinations.h"
#include "stock/batch.h"
#include "stock/ledger.h"
#include "json_writer.h"
#include "text.h"

namespace qalvex {

namespace {

// The decision arrives as free text; decide_lot_acceptance lets through kAccepted and kRejected
// and refuses every other word before it reads the lot.
struct LotDecisionInput {
  std::int64_t batch_id = 0;
  std::string decision;
  std::string date;
  // Optional; when given, it must name another existing lot of the same item.
  std::optional<std::int64_t> compared_batch_id;
  std::optional<std::string> notes;
};
const RecordDecl kLotDecisionInput{
    "LotDecisionInput",
    {field("batch_id", &LotDecisionInput::batch_id), field("decision", &LotDecisionInput::decision),
     date_field("date", &LotDecisionInput::date), field("compared_batch_id", &LotDecisionInput::compared_batch_id),
     field("notes", &LotDecisionInput::notes)}};

struct OpenLotInput {
  std::int64_t batch_id = 0;
  std::string date;
};
const RecordDecl kOpenLotInput{"OpenLotInput",
                               {field("batch_id", &OpenLotInput::batch_id), date_field("date", &OpenLotInput::date)}};

struct FinishLotInput {
  std::int64_t batch_id = 0;
  std::string date;
  std::optional<std::int64_t> reason_id;  // why what is left goes out; needed while the lot holds stock
  std::optional<std::string> notes;
};
const RecordDecl kFinishLotInput{"FinishLotInput",
                                 {field("batch_id", &FinishLotInput::batch_id), date_field("date", &FinishLotInput::date),
                                  field("reason_id", &FinishLotInput::reason_id),
                                  field("notes", &FinishLotInput::notes)}};

// The member is spelled in camel case like the argument name it is bound to in register_lot_cycle,
// unlike the snake-case members of the input records above.
struct LotAcceptancesQuery {
  std::int64_t batchId = 0;
};

// Two vocabularies share these words. A decision is accepted or rejected; a lot's status is
// awaiting, released or rejected. An accepted decision therefore sets the lot to released, while
// rejected is written to both tables unchanged.
constexpr const char* kAccepted = "accepted";
constexpr const char* kRejected = "rejected";
constexpr const char* kAwaiting = "awaiting";
constexpr const char* kReleased = "released";

constexpr const char* kMsgBadDecision = "القرار يجب أن يكون قبول التشغيلة أو رفضها";
constexpr const char* kMsgNotAwaiting = "لا يمكن تسجيل قرار إلا لتشغيلة بانتظار القبول";
constexpr const char* kMsgDecisionBeforeReceipt = "تاريخ القرار لا يمكن أن يسبق تاريخ استلام التشغيلة";
constexpr const char* kMsgComparedSelf = "لا يمكن مقارنة التشغيلة بنفسها";
constexpr const char* kMsgComparedMissing = "التشغيلة المقارن بها غير موجودة";
constexpr const char* kMsgComparedOtherItem = "التشغيلة المقارن بها لا تخص نفس الصنف";
constexpr const char* kMsgNotNewest = "لا يمكن إلغاء إلا أحدث قرار لهذه التشغيلة";
constexpr const char* kMsgAlreadyWithdrawn = "هذا القرار ملغى بالفعل";
// Ends in a space because the lot's current quantity is appended to it; the already-opened and
// already-finished messages take a date the same way.
constexpr const char* kMsgStockChangedSinceRejection =
    "لا يمكن إلغاء الرفض: تغيّر رصيد التشغيلة بعد رفضها، والتشغيلة تحتوي الآن ";
constexpr const char* kMsgOpenAwaiting = "لا يمكن فتح تشغيلة بانتظار القبول";
constexpr const char* kMsgOpenRejected = "لا يمكن فتح تشغيلة مرفوضة";
constexpr const char* kMsgAlreadyOpened = "هذه التشغيلة مفتوحة بالفعل منذ ";
constexpr const char* kMsgOpenEmpty = "لا يمكن فتح تشغيلة لا يوجد بها رصيد";
constexpr const char* kMsgOpenBeforeReceipt = "تاريخ الفتح لا يمكن أن يسبق تاريخ استلام التشغيلة";
constexpr const char* kMsgAlreadyFinished = "هذه التشغيلة أُنهيت بالفعل في ";
constexpr const char* kMsgFinishReason = "الرجاء اختيار سبب إخراج الكمية المتبقية في التشغيلة";
constexpr const char* kMsgFinishBeforeReceipt = "تاريخ الإنهاء لا يمكن أن يسبق تاريخ استلام التشغيلة";
constexpr const char* kMsgFinishAhead = "تاريخ الإنهاء لا يمكن أن يكون بعد اليوم";
constexpr const char* kMsgDecisionAfterToday = "تاريخ القرار لا يمكن أن يكون بعد اليوم";
constexpr const char* kMsgOpenAfterToday = "تاريخ الفتح لا يمكن أن يكون بعد اليوم";
// These three texts are stored as the reason of the adjust movements booked here, so they end up
// in the stock log and are not shown as errors.
constexpr const char* kRejectionReason = "رفض تشغيلة عند الفحص";
constexpr const char* kFinishReason = "إنهاء التشغيلة";
constexpr const char* kRejectionWithdrawnReason = "إلغاء رفض تشغيلة";

// find_lot reads these columns by position, so a change to this list must be made there and in
// LotState too.
constexpr const char* kSelectLot =
    "SELECT item_id, quantity, status, received_date, opened_at FROM batches WHERE id = ?1";
constexpr const char* kSetLotStatus = "UPDATE batches SET status = ?1 WHERE id = ?2";
constexpr const char* kOpenLot = "UPDATE batches SET opened_at = ?1, opened_by = ?2 WHERE id = ?3";
constexpr const char* kFinishLot = "UPDATE batches SET finished_at = ?1, finished_by = ?2 WHERE id = ?3";
// Kept apart from kSelectLot because only finish_lot needs the finishing date.
constexpr const char* kSelectFinished = "SELECT finished_at FROM batches WHERE id = ?1";
constexpr const char* kInsertDecision =
    "INSERT INTO lot_acceptances (batch_id, decision, decided_on, employee_id, employee_name, compared_batch_id, "
    "notes, movement_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
// The third column is the test itself, 0 or 1, so the caller learns whether the decision was
// withdrawn but not when.
constexpr const char* kSelectDecision =
    "SELECT batch_id, decision, withdrawn_at IS NOT NULL, movement_id FROM lot_acceptances WHERE id = ?1";
constexpr const char* kSelectDecisionLot = "SELECT batch_id FROM lot_acceptances WHERE id = ?1";
// Newest means the highest id, not the latest decided_on, and withdrawn decisions count as well.
constexpr const char* kSelectNewestDecision = "SELECT MAX(id) FROM lot_acceptances WHERE batch_id = ?1";
constexpr const char* kSelectMovementQuantity = "SELECT quantity FROM movements WHERE id = ?1";
constexpr const char* kWithdrawDecision =
    "UPDATE lot_acceptances SET withdrawn_at = ?1, withdrawn_by = ?2 WHERE id = ?3";
// list_lot_acceptances addresses these twelve columns by number; a new column is best added at the
// end, or the numbers there shift.
constexpr const char* kListDecisions =
    "SELECT id, batch_id, decision, decided_on, employee_id, employee_name, compared_batch_id, notes, withdrawn_at, "
    "withdrawn_by, created_at, movement_id FROM lot_acceptances WHERE batch_id = ?1 ORDER BY id DESC";

// What the life-cycle commands check on a lot.
struct LotState {
  std::int64_t item_id;
  double quantity;
  std::string status;
  std::string received_date;
  std::optional<std::string> opened_at;
};

// Returns nullopt for an unknown id so that a caller can choose its own message, as the check of
// the compared lot does; read_lot turns the same case into an error.
std::optional<LotState> find_lot(Connection& db, std::int64_t id) {
  auto st = db.prepare(kSelectLot);
  st.bind(1, id);
  if (!st.step()) return std::nullopt;
  return LotState{st.get_int(0), st.get_double(1), st.get_text(2), st.get_text(3), st.get_opt_text(4)};
}

// The lot `id`; "Query returned no rows" when missing.
LotState read_lot(Connection& db, std::int64_t id) {
  std::optional<LotState> lot = find_lot(db, id);
  if (!lot) throw CommandError(kNoRows);
  return *lot;
}

// One adjust movement of the lot by `change`; returns its id.
std::int64_t book_lot_change(Call& call, const LotState& lot, std::int64_t batch_id, double change,
                                  const char* reason, const std::string& date,
                                  const std::optional<std::string>& notes,
                                  std::optional<std::int64_t> out_reason_id = std::nullopt) {
  // The new quantity is worked out from the LotState passed in, so that state must be read in the
  // same command, before anything else changes the stock. A lot of 12 with a change of -12 is
  // posted with a new quantity of 0.
  return post_adjustment(call.db(), {.item_id = lot.item_id,
                                                 .batch_id = batch_id,
                                                 .new_quantity = lot.quantity + change,
                                                 .change = change,
                                                 .reason = reason,
                                                 .date = date,
                                                 .notes = notes,
                                                 .created_by = call.actor_name(),
                                                 .out_reason_id = out_reason_id});
}

// A rejected lot's remaining stock leaves it through one adjust movement, so
// the lot stays equal to the sum of its movements.
CommandResult decide_lot_acceptance(Call& call, const Create<LotDecisionInput>& in) {
  // Every check on the input and on both lots comes before the first write, so a decision refused
  // by them leaves stock, status and decisions untouched.
  const LotDecisionInput& d = in.input;
  const bool rejected = d.decision == kRejected;
  if (!rejected && d.decision != kAccepted) throw CommandError(kMsgBadDecision);
  // Dates are compared as text, which matches calendar order only for fixed-width dates written
  // year first. Today itself passes.
  if (d.date > call.app.clock().today_text()) throw CommandError(kMsgDecisionAfterToday);
  // An empty optional never equals a number, so a decision without a compared lot passes this
  // line.
  if (d.compared_batch_id == d.batch_id) throw CommandError(kMsgComparedSelf);

  Connection& db = call.db();
  const LotState lot = read_lot(db, d.batch_id);
  // This also stops a second decision on the same lot: the first one moves the status away from
  // awaiting, and only a withdrawal moves it back.
  if (lot.status != kAwaiting) throw CommandError(kMsgNotAwaiting);
  if (d.date < lot.received_date) throw CommandError(kMsgDecisionBeforeReceipt);
  // The compared lot may have any status and any stock; only its existence and its item are
  // checked.
  if (d.compared_batch_id) {
    const std::optional<LotState> compared = find_lot(db, *d.compared_batch_id);
    if (!compared) throw CommandError(kMsgComparedMissing);
    if (compared->item_id != lot.item_id) throw CommandError(kMsgComparedOtherItem);
  }

  // Stays empty for an acceptance and for a rejected lot that held nothing. It is stored with the
  // decision, and withdraw_lot_acceptance follows it to find how much to bring back.
  std::optional<std::int64_t> movement_id;
  // The movement has to be booked before the decision is inserted, since the decision row stores
  // its id. With 12.5 in the lot, the change is -12.5 and the new quantity 0. The test is against
  // plain zero, so even a tiny remainder is booked out.
  if (rejected && lot.quantity > 0) {
    movement_id = book_lot_change(call, lot, d.batch_id, -lot.quantity, kRejectionReason, d.date, d.notes,
                                  stock_out_reason_by_code(db, kReasonFailedAcceptance));
  }
  db.prepare(kSetLotStatus).bind(1, rejected ? kRejected : kReleased).bind(2, d.batch_id).exec();
  const SessionEmployee& employee = *call.session();
  // The employee's name is stored beside the id, so the list of decisions can show it without
  // looking the employee up.
  db.prepare(kInsertDecision)
      .bind_all(d.batch_id, d.decision, d.date, employee.id, employee.name, d.compared_batch_id, d.notes, movement_id)
      .exec();
  return RawJson{read_batch(db, d.batch_id)};
}

struct StoredDecision {
  std::int64_t batch_id;
  std::string decision;
  bool withdrawn;
  std::optional<std::int64_t> movement_id;
};

// The newest decision of a lot goes back: the lot awaits a decision again, and
// a rejection's quantity comes back through one adjust movement. A rejected lot
// holding stock again (a later adjustment, or the rejection's movement deleted
// from the log) cannot take it back without counting it twice.
CommandResult withdraw_lot_acceptance(Call& call, const ById& in) {
  Connection& db = call.db();
  const StoredDecision d = db.prepare(kSelectDecision).bind_all(in.id).one([](const Statement& st) {
    return StoredDecision{st.get_int(0), st.get_text(1), st.get_int(2) != 0, st.get_opt_int(3)};
  });
  // With decision 4 withdrawn and decision 9 recorded later for the same lot, 4 is refused here as
  // not the newest and 9 goes on. Undoing an older decision would reset a status that a later one
  // has set.
  if (db.prepare(kSelectNewestDecision).bind_all(d.batch_id).scalar<std::int64_t>() != in.id) {
    throw CommandError(kMsgNotNewest);
  }
  if (d.withdrawn) throw CommandError(kMsgAlreadyWithdrawn);

  // Read once, so that the returning movement and the withdrawal carry the same day even when the
  // command runs across midnight.
  const std::string today = call.app.clock().today_text();
  if (d.decision == kRejected) {
    const LotState lot = read_lot(db, d.batch_id);
    // The tolerance lets through a remainder left by floating-point arithmetic, which is not stock
    // that came back.
    if (lot.quantity > kEpsilon) throw CommandError(kMsgStockChangedSinceRejection + fmt2(lot.quantity));
    double rejected_quantity = 0;
    if (d.movement_id) {
      // Movement quantities are signed: a rejection that took out 12 is stored as -12, and the
      // minus sign here makes it 12 to add back.
      rejected_quantity = -db.prepare(kSelectMovementQuantity).bind_all(*d.movement_id).scalar<double>();
    }
    // Nothing is booked when the rejection had no movement, as for a lot that was already empty.
    // The returning movement is dated today, not on the day of the rejection, and carries no
    // stock-out reason because the quantity comes in.
    if (rejected_quantity > 0) {
      book_lot_change(call, lot, d.batch_id, rejected_quantity, kRejectionWithdrawnReason, today, std::nullopt);
    }
  }
  // The decision is marked, not deleted, so it stays in the list with the date and the name of who
  // withdrew it.
  db.prepare(kWithdrawDecision).bind(1, today).bind(2, call.actor_name()).bind(3, in.id).exec();
  // Done for a withdrawn acceptance as well as a rejection; from here decide_lot_acceptance takes
  // the lot again.
  db.prepare(kSetLotStatus).bind(1, kAwaiting).bind(2, d.batch_id).exec();
  return RawJson{read_batch(db, d.batch_id)};
}

// The lot's decisions, newest first, every column of lot_acceptances.
CommandResult list_lot_acceptances(Call& call, const LotAcceptancesQuery& in) {
  auto st = call.db().prepare(kListDecisions);
  st.bind(1, in.batchId);
  return RawJson{row_objects_text(st, [](JsonWriter& w, Statement& row) {
    // A missing text is written as null under its key, so every record has the same twelve keys.
    auto opt_text = [&](std::string_view name, int col) {
      w.key(name);
      row.is_null(col) ? w.null() : w.string(row.get_text_view(col));
    };
    w.integer_field("id", row.get_int(0));
    w.integer_field("batch_id", row.get_int(1));
    w.text_field("decision", row.get_text_view(2));
    w.text_field("decided_on", row.get_text_view(3));
    w.opt_integer_field("employee_id", row.get_opt_int(4));
    w.text_field("employee_name", row.get_text_view(5));
    w.opt_integer_field("compared_batch_id", row.get_opt_int(6));
    opt_text("notes", 7);
    opt_text("withdrawn_at", 8);
    opt_text("withdrawn_by", 9);
    w.text_field("created_at", row.get_text_view(10));
    w.opt_integer_field("movement_id", row.get_opt_int(11));
  })};
}

// Only a released lot that holds stock is opened, once; its in-use expiry
// counts from the opening date.
CommandResult open_lot(Call& call, const Create<OpenLotInput>& in) {
  const std::int64_t batch_id = in.input.batch_id;
  const std::string& date = in.input.date;
  if (date > call.app.clock().today_text()) throw CommandError(kMsgOpenAfterToday);
  Connection& db = call.db();
  const LotState lot = read_lot(db, batch_id);
  // The two refusals give the user the exact cause. Any status other than these two goes on to the
  // remaining checks.
  if (lot.status == kAwaiting) throw CommandError(kMsgOpenAwaiting);
  if (lot.status == kRejected) throw CommandError(kMsgOpenRejected);
  // opened_at doubles as the opened flag: once it is set, a second opening is refused and the
  // first date is kept.
  if (lot.opened_at) throw CommandError(kMsgAlreadyOpened + *lot.opened_at);
  // A remainder within kEpsilon counts as empty, the same limit finish_lot uses to decide whether
  // anything is left to book out.
  if (lot.quantity <= kEpsilon) throw CommandError(kMsgOpenEmpty);
  // Opening on the very day of receipt is allowed.
  if (date < lot.received_date) throw CommandError(kMsgOpenBeforeReceipt);
  db.prepare(kOpenLot).bind(1, date).bind(2, call.actor_name()).bind(3, batch_id).exec();
  return RawJson{read_batch(db, batch_id)};
}

// The lot leaves service on `date`: what is left goes out through one adjust
// movement with the reason given (expired, damaged …), so the lot's stock
// ends at zero and its log says why.
CommandResult finish_lot(Call& call, const Create<FinishLotInput>& in) {
  const FinishLotInput& f = in.input;
  if (f.date > call.app.clock().today_text()) throw CommandError(kMsgFinishAhead);
  Connection& db = call.db();
  const LotState lot = read_lot(db, f.batch_id);
  // Empty text means the lot has no finishing date yet. This check comes before any booking, so a
  // repeated call cannot book the stock out twice.
  if (auto done = db.prepare(kSelectFinished).bind_all(f.batch_id).scalar<std::string>(); !done.empty()) {
    throw CommandError(kMsgAlreadyFinished + done);
  }
  if (f.date < lot.received_date) throw CommandError(kMsgFinishBeforeReceipt);
  // A lot with 3 left needs a reason and gets a movement of -3; a lot at 0 is finished with no
  // reason and no movement. The reason is checked before the booking, and the notes travel on the
  // movement.
  if (lot.quantity > kEpsilon) {
    if (!f.reason_id) throw CommandError(kMsgFinishReason);
    check_stock_out_reason(db, *f.reason_id);
    book_lot_change(call, lot, f.batch_id, -lot.quantity, kFinishReason, f.date, f.notes, f.reason_id);
  }
  // Only the finishing date and name are set here; the lot's status stays as it was.
  db.prepare(kFinishLot).bind(1, f.date).bind(2, call.actor_name()).bind(3, f.batch_id).exec();
  return RawJson{read_batch(db, f.batch_id)};
}

// A withdrawal is kept against the lot its decision belongs to, like the decision itself.
std::optional<std::int64_t> decision_lot(const Call& call, const std::any& input) {
  // The withdrawal's input holds a decision id, not a lot id, so the lot for the audit entry has
  // to be looked up. The cast throws for any other input type, so this function fits only commands
  // that take ById. An unknown decision gives no lot.
  auto st = call.db().prepare(kSelectDecisionLot);
  st.bind(1, std::any_cast<const ById&>(input).id);
  if (!st.step()) return std::nullopt;
  return st.get_int(0);
}

}  // namespace

// Ties each command name to its arguments, its handler and its audit entry. The commands that
// change something are audited under the lot's id, whatever id their input carries.
void register_lot_cycle(Registry& r) {
  using Decide = Create<LotDecisionInput>;
  using Open = Create<OpenLotInput>;
  // The two acceptance commands use the snapshot with acceptances because they change the
  // decisions as well as the lot; opening and finishing use the plain lot snapshot.
  r.add({.name = "decide_lot_acceptance",
         .args = {field("input", &Decide::input, kLotDecisionInput)},
         .run = handler(decide_lot_acceptance),
         .audit = audit_record("decide_lot_acceptance", "batch",
                               audit_id_from<Decide>([](const Decide& in) { return in.input.batch_id; }),
                               snapshot_batch_with_acceptances)});
  // Withdrawing a decision and finishing a lot ask for an administrator; deciding and opening set
  // no such rule here.
  r.add({.name = "withdraw_lot_acceptance",
         .args = {arg_id()},
         .run = handler(withdraw_lot_acceptance),
         .audit = audit_record("withdraw_lot_acceptance", "batch", decision_lot, snapshot_batch_with_acceptances),
         .admin = AdminRule::Required});
  // Declared as reading only and given no audit entry, since it changes nothing.
  r.add({.name = "list_lot_acceptances",
         .args = {field("batchId", &LotAcceptancesQuery::batchId)},
         .db = DbAccess::Read,
         .run = handler(list_lot_acceptances)});
  using Finish = Create<FinishLotInput>;
  r.add({.name = "finish_lot",
         .args = {field("input", &Finish::input, kFinishLotInput)},
         .run = handler(finish_lot),
         .audit = audit_record("finish_lot", "batch",
                               audit_id_from<Finish>([](const Finish& in) { return in.input.batch_id; }),
                               snapshot_batch),
         .admin = AdminRule::Required});
  r.add({.name = "open_lot",
         .args = {field("input", &Open::input, kOpenLotInput)},
         .run = handler(open_lot),
         .audit = audit_record("open_lot", "batch", audit_id_from<Open>([](const Open& in) { return in.input.batch_id; }),
                               snapshot_batch)});
}

}  // namespace qalvex
