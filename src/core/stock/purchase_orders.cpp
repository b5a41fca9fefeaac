// Purchase orders, made from the reorder list or by hand, sent, received
// against line by line, and closed when received or cancelled.
#include "stock/purchase_orders.h"

#include <cmath>
#include <cstdio>

#include "app_state.h"
#include "bridge/registry.h"
#include "catalog/item.h"
#include "clock.h"
#include "commands.h"
#include "db/connection.h"
#include "db/statement.h"
#include "error.h"
#include "json_writer.h"
#include "people/audit.h"
#include "quantity.h"
#include "text.h"

namespace qalvex {

namespace {

constexpr const char* kMsgSupplier = "الرجاء اختيار المورد";
constexpr const char* kMsgNoLines = "أضف صنفًا واحدًا على الأقل إلى أمر الشراء";
constexpr const char* kMsgLine = "كل سطر يحتاج صنفًا وكمية أكبر من صفر وسعرًا غير سالب";
constexpr const char* kMsgUnknownItem = "الصنف غير موجود";
constexpr const char* kMsgUnknownSupplier = "المورد غير موجود";
constexpr const char* kMsgNotDraft = "لا يمكن إرسال أمر شراء إلا وهو مسودة";
constexpr const char* kMsgClosed = "أمر الشراء مغلق: استُلم بالكامل أو أُلغي";
constexpr const char* kMsgStatus = "الحالة يجب أن تكون sent أو cancelled";
constexpr const char* kMsgLineClosed = "سطر أمر الشراء ليس في أمر مفتوح (مُرسل أو مستلم جزئيًا)";
constexpr const char* kMsgLineItem = "الصنف المستلم ليس صنف سطر أمر الشراء";
constexpr const char* kOverReceipt = "الكمية تتجاوز المتبقي من أمر الشراء";

// What a line has received: its lots' receipt movements. ?1 the line.
constexpr const char* kLineReceived =
    "SELECT TOTAL(m.quantity) FROM batches b JOIN movements m ON m.batch_id = b.id AND m.type = 'in' "
    "WHERE b.order_line_id = ?1";
// The same sum as a correlated subquery, for queries that name purchase_order_lines as l. SQLite's
// TOTAL gives 0.0 rather than null when a line has no lots yet, so ordered minus received is a
// number for such lines too.
constexpr const char* kLineReceivedExpr =
    "(SELECT TOTAL(m.quantity) FROM batches b JOIN movements m ON m.batch_id = b.id AND m.type = 'in' "
    "WHERE b.order_line_id = l.id)";

// Builds PO-year-sequence from the first four characters of today. The sequence starts at one more
// than the count of that year's numbers, so with three orders numbered for 2025 the first
// candidate is PO-2025-0004.
std::string order_number(Connection& db, const std::string& today) {
  const std::string year = today.substr(0, 4);
  auto st = db.prepare("SELECT COUNT(*) FROM purchase_orders WHERE number LIKE ?1");
  st.bind(1, "PO-" + year + "-%");
  st.step();
  // The count is only a starting guess: with 0001 and 0003 stored it gives 3, which is taken, so
  // the loop moves on to 0004.
  std::int64_t n = st.get_int(0) + 1;
  // A number never reused, even if a count were short (numbers are unique).
  for (;; ++n) {
    // Room for the longest result: 8 characters of prefix, year and dashes, up to 19 digits and
    // the terminator. Padding to four digits is a minimum, so sequence 10000 prints in full.
    char buf[32];
    std::snprintf(buf, sizeof buf, "PO-%s-%04lld", year.c_str(), static_cast<long long>(n));
    auto taken = db.prepare("SELECT 1 FROM purchase_orders WHERE number = ?1");
    taken.bind(1, std::string(buf));
    if (!taken.step()) return buf;
  }
}

// Writes one order as an object, with a query for the order and its supplier and a second for its
// lines. An unknown id throws before begin_object, so no half-written object is left in the
// writer.
void write_order(JsonWriter& w, Connection& db, std::int64_t id) {
  auto st = db.prepare(
      "SELECT o.id, o.number, o.supplier_id, s.name, o.status, o.notes, o.sent_on, o.closed_on, o.created_by, "
      "o.created_at, s.phone, s.notes FROM purchase_orders o JOIN suppliers s ON s.id = o.supplier_id "
      "WHERE o.id = ?1");
  st.bind(1, id);
  if (!st.step()) throw CommandError(kNoRows);
  w.begin_object();
  w.integer_field("id", st.get_int(0));
  w.text_field("number", st.get_text(1));
  w.integer_field("supplier_id", st.get_int(2));
  w.text_field("supplier_name", st.get_text(3));
  w.text_field("status", st.get_text(4));
  w.opt_text_field("notes", st.get_opt_text(5));
  w.opt_text_field("sent_on", st.get_opt_text(6));
  w.opt_text_field("closed_on", st.get_opt_text(7));
  w.opt_text_field("created_by", st.get_opt_text(8));
  w.text_field("created_at", st.get_text(9));
  w.opt_text_field("supplier_phone", st.get_opt_text(10));
  w.opt_text_field("supplier_notes", st.get_opt_text(11));
  w.key("lines");
  // Each line's received quantity and lot ids are worked out from the lots linked to it, not
  // stored on the line. json_group_array yields [] for a line without lots, so column 8 is a
  // complete JSON array in every row and can be written raw below.
  auto lines = db.prepare(std::string("SELECT l.id, l.item_id, i.code, i.name, i.unit, l.quantity, l.expected_price, ") +
                          kLineReceivedExpr +
                          ", (SELECT json_group_array(b.id) FROM batches b WHERE b.order_line_id = l.id)"
                          " FROM purchase_order_lines l JOIN items i ON i.id = l.item_id WHERE l.order_id = ?1 "
                          "ORDER BY l.id");
  lines.bind(1, id);
  double total = 0;
  write_row_objects(w, lines, [&](Statement& line) {
    w.integer_field("id", line.get_int(0));
    // Takes the item's id, code, name and unit from column 1 on, which is why the quantity is read
    // from column 5. A change to the SELECT's column order has to be matched here.
    write_listed_item(w, line, 1);
    const double qty = line.get_double(5);
    w.number_field("quantity", qty);
    const auto price = line.get_opt_double(6);
    w.opt_number_field("expected_price", price);
    const double received = line.get_double(7);
    w.number_field("received_qty", received);
    // A confirmed over-receipt can take a line past its order: 10 ordered and 12 received shows 0
    // remaining, not -2.
    w.number_field("remaining_qty", std::max(0.0, qty - received));
    w.key("batch_ids");
    w.raw(line.get_text(8));
    // A line without a price adds nothing, so the total covers the priced lines only: 10 at 2.5
    // plus 4 unpriced gives 25.
    total += qty * price.value_or(0);
  });
  w.number_field("expected_total", total);
  w.end_object();
}

// The shared answer of the create, status and get commands, read back from the database so that it
// shows the stored state after a change.
RawJson order_answer(Connection& db, std::int64_t id) {
  RawJson out;
  JsonWriter w(out.text);
  write_order(w, db, id);
  return out;
}

struct OrderInput {
  std::int64_t supplier_id = 0;
  std::optional<std::string> notes;
};
const RecordDecl kOrderInput{"PurchaseOrderInput",
                             {field("supplier_id", &OrderInput::supplier_id), field("notes", &OrderInput::notes)}};

// The order and its lines beside it: [{item_id, quantity, expected_price}].
struct CreateOrderArgs {
  OrderInput input;
  // Left as raw JSON by the declaration; read_lines checks its shape and values.
  Json lines;
};

// A checked order line; no price means none was given, and it is stored as null.
struct Line {
  std::int64_t item_id;
  double quantity;
  std::optional<double> price;
};

// Turns the lines' JSON into Line values without touching the database; whether the items exist is
// checked by the caller. The first bad line throws, so the result is complete or absent. Two lines
// for one item are kept as separate lines.
std::vector<Line> read_lines(const Json& lines) {
  if (!lines.is_array() || lines.empty()) throw CommandError(kMsgNoLines);
  std::vector<Line> out;
  for (const Json& l : lines) {
    // Each contains test must come before the subscript, because reading a missing key of a const
    // JSON object is undefined. The item id has to be a JSON integer, while the quantity may be
    // whole or fractional.
    if (!l.is_object() || !l.contains("item_id") || !l["item_id"].is_number_integer() || !l.contains("quantity") ||
        !l["quantity"].is_number()) {
      throw CommandError(kMsgLine);
    }
    Line line{l["item_id"].get<std::int64_t>(), l["quantity"].get<double>(), std::nullopt};
    // An explicit null counts the same as a price left out.
    if (l.contains("expected_price") && !l["expected_price"].is_null()) {
      if (!l["expected_price"].is_number()) throw CommandError(kMsgLine);
      line.price = l["expected_price"].get<double>();
    }
    // Written as not greater than zero so that NaN is refused along with 0 and negatives; infinity
    // needs the separate finite test. A price of 0 is accepted.
    if (!(line.quantity > 0) || !std::isfinite(line.quantity) || (line.price && (*line.price < 0 || !std::isfinite(*line.price)))) {
      throw CommandError(kMsgLine);
    }
    out.push_back(line);
  }
  return out;
}

// Checks the supplier, the lines' shape and then each item before the first INSERT, so refused
// input writes nothing. The INSERT names no status and leaves it to the table; the order must
// stand as draft before set_purchase_order_status will send it.
CommandResult create_purchase_order(Call& call, const CreateOrderArgs& in) {
  Connection& db = call.db();
  if (in.input.supplier_id <= 0) throw CommandError(kMsgSupplier);
  if (!db.prepare("SELECT 1 FROM suppliers WHERE id = ?1").bind_all(in.input.supplier_id).step()) {
    throw CommandError(kMsgUnknownSupplier);
  }
  const std::vector<Line> lines = read_lines(in.lines);
  for (const Line& l : lines) {
    if (!db.prepare("SELECT 1 FROM items WHERE id = ?1").bind_all(l.item_id).step()) throw CommandError(kMsgUnknownItem);
  }
  const std::string today = call.app.clock().today_text();
  std::optional<std::string> notes;
  // Notes of blanks alone are stored as null, others trimmed.
  if (in.input.notes && !trim(*in.input.notes).empty()) notes = trim(*in.input.notes);
  db.prepare("INSERT INTO purchase_orders (number, supplier_id, notes, created_by) VALUES (?1, ?2, ?3, ?4)")
      .bind_all(order_number(db, today), in.input.supplier_id, notes, call.actor_name())
      .exec();
  // Must be read before the lines go in, since each line's INSERT changes the last row id.
  const std::int64_t id = db.last_insert_rowid();
  for (const Line& l : lines) {
    db.prepare("INSERT INTO purchase_order_lines (order_id, item_id, quantity, expected_price) VALUES (?1, ?2, ?3, ?4)")
        .bind_all(id, l.item_id, l.quantity, l.price)
        .exec();
  }
  return order_answer(db, id);
}

struct StatusInput {
  std::int64_t id = 0;
  std::string status;
};

// Throws kNoRows for an unknown order, so the status command stops here before its UPDATE, which
// would otherwise match no row in silence.
std::string read_status(Connection& db, std::int64_t id) {
  auto st = db.prepare("SELECT status FROM purchase_orders WHERE id = ?1");
  st.bind(1, id);
  if (!st.step()) throw CommandError(kNoRows);
  return st.get_text(0);
}

// Sending a draft (dated today), or cancelling what an open order still
// awaits: what was received stays received.
CommandResult set_purchase_order_status(Call& call, const StatusInput& in) {
  Connection& db = call.db();
  const std::string status = read_status(db, in.id);
  const std::string today = call.app.clock().today_text();
  if (in.status == "sent") {
    // Only a draft can be sent, so sending twice is refused and sent_on keeps its first date.
    if (status != "draft") throw CommandError(kMsgNotDraft);
    db.prepare("UPDATE purchase_orders SET status = 'sent', sent_on = ?2 WHERE id = ?1").bind_all(in.id, today).exec();
  } else if (in.status == "cancelled") {
    // A draft, sent or partly received order can be cancelled. Refusing closed ones keeps their
    // closed_on date. Lots and lines are left untouched, so received quantities still show.
    if (status == "received" || status == "cancelled") throw CommandError(kMsgClosed);
    db.prepare("UPDATE purchase_orders SET status = 'cancelled', closed_on = ?2 WHERE id = ?1").bind_all(in.id, today).exec();
  } else {
    throw CommandError(kMsgStatus);
  }
  return order_answer(db, in.id);
}

CommandResult get_purchase_order(Call& call, const ById& in) { return order_answer(call.db(), in.id); }

struct OrderQuery {
  std::optional<std::string> status;  // one status, or "open" (draft, sent, partly received)
  std::optional<std::int64_t> supplierId;
};

CommandResult list_purchase_orders(Call& call, const OrderQuery& in) {
  Connection& db = call.db();
  // A null filter keeps every order, and the LEFT JOIN keeps an order without lines, counted as 0.
  // The two-argument MAX clamps each line before the sum: one line of 10 with 12 received and
  // another of 5 with none leave 5 awaited, not 3, so an excess on one line does not hide a
  // shortage on another.
  auto st = db.prepare(
      std::string("SELECT o.id, o.number, o.supplier_id, s.name, o.status, o.sent_on, o.closed_on, o.created_at, "
                  "COUNT(l.id), TOTAL(l.quantity * COALESCE(l.expected_price, 0)), "
                  "TOTAL(MAX(l.quantity - ") + kLineReceivedExpr + ", 0)) "
      "FROM purchase_orders o JOIN suppliers s ON s.id = o.supplier_id "
      "LEFT JOIN purchase_order_lines l ON l.order_id = o.id "
      "WHERE (?1 IS NULL OR o.status = ?1 OR (?1 = 'open' AND o.status IN ('draft', 'sent', 'partly_received'))) "
      "AND (?2 IS NULL OR o.supplier_id = ?2) GROUP BY o.id ORDER BY o.id DESC");
  st.bind_all(in.status, in.supplierId);
  return RawJson{row_objects_text(st, [](JsonWriter& w, Statement& row) {
    w.integer_field("id", row.get_int(0));
    w.text_field("number", row.get_text(1));
    w.integer_field("supplier_id", row.get_int(2));
    w.text_field("supplier_name", row.get_text(3));
    w.text_field("status", row.get_text(4));
    w.opt_text_field("sent_on", row.get_opt_text(5));
    w.opt_text_field("closed_on", row.get_opt_text(6));
    w.text_field("created_at", row.get_text(7));
    w.integer_field("line_count", row.get_int(8));
    w.number_field("expected_total", row.get_double(9));
    w.number_field("remaining_qty", row.get_double(10));
  })};
}

struct OpenLinesQuery {
  std::optional<std::int64_t> itemId;
};

// The lines still awaited on sent orders, for the receive form.
CommandResult list_open_order_lines(Call& call, const OpenLinesQuery& in) {
  Connection& db = call.db();
  auto st = db.prepare(std::string("SELECT l.id, o.id, o.number, o.supplier_id, s.name, l.item_id, i.code, i.name, "
                                   "i.unit, l.quantity, l.expected_price, ") +
                       kLineReceivedExpr +
                       " FROM purchase_order_lines l JOIN purchase_orders o ON o.id = l.order_id"
                       " JOIN suppliers s ON s.id = o.supplier_id JOIN items i ON i.id = l.item_id"
                       " WHERE o.status IN ('sent', 'partly_received') AND (?1 IS NULL OR l.item_id = ?1)"
                       " ORDER BY o.id, l.id");
  st.bind_all(in.itemId);
  RawJson out;
  JsonWriter w(out.text);
  w.begin_array();
  while (st.step()) {
    // Columns 9 and 11 are the ordered and received quantities; the item fills columns 5 to 8.
    const double remaining = st.get_double(9) - st.get_double(11);
    // The same tolerance by which record_order_line_receipt counts a line as complete, so a
    // rounding remainder does not keep a line on offer. The skip comes before w.element(), so a
    // skipped row adds nothing to the array.
    if (remaining <= kEpsilon) continue;
    w.element();
    w.begin_object();
    w.integer_field("line_id", st.get_int(0));
    w.integer_field("order_id", st.get_int(1));
    w.text_field("order_number", st.get_text(2));
    w.integer_field("supplier_id", st.get_int(3));
    w.text_field("supplier_name", st.get_text(4));
    write_listed_item(w, st, 5);
    w.number_field("quantity", st.get_double(9));
    w.opt_number_field("expected_price", st.get_opt_double(10));
    w.number_field("received_qty", st.get_double(11));
    w.number_field("remaining_qty", remaining);
    w.end_object();
  }
  w.end_array();
  return out;
}

}  // namespace

// Tests a receipt against its order line and returns the order's supplier id; it only reads. It
// has to run before the new lot is linked to the line, or that lot's own quantity would already be
// taken off the remainder.
std::int64_t check_order_line_receipt(Connection& db, const OrderLineReceipt& r) {
  auto st = db.prepare(
      "SELECT l.item_id, l.quantity, o.status, o.supplier_id FROM purchase_order_lines l "
      "JOIN purchase_orders o ON o.id = l.order_id WHERE l.id = ?1");
  st.bind(1, r.line_id);
  // A line that does not exist and one whose order is draft, received or cancelled get the same
  // message. The missing row is tested first, so no column is read without a row.
  if (!st.step() || (st.get_text(2) != "sent" && st.get_text(2) != "partly_received")) {
    throw CommandError(kMsgLineClosed);
  }
  if (st.get_int(0) != r.item_id) throw CommandError(kMsgLineItem);
  const double remaining = st.get_double(1) - db.prepare(kLineReceived).bind_all(r.line_id).scalar<double>();
  // With 10 ordered and 4 received, a receipt of 7 exceeds the remaining 6 and is refused with
  // that figure unless the caller has confirmed it. The remainder can already be negative after an
  // earlier confirmed excess, so the message shows at least 0.
  if (r.quantity > remaining + kEpsilon && !r.over_receipt_confirmed) {
    throw CommandError(std::string(kOverReceipt) + " (" + fmt2(std::max(0.0, remaining)) + ")");
  }
  return st.get_int(3);
}

// Links a lot to its order line and moves the order's status on. The lot and its receipt movement
// must already be stored, because received quantities are summed from those movements through the
// link.
void record_order_line_receipt(Connection& db, std::int64_t line_id, std::int64_t batch_id, const std::string& date) {
  // The link comes before the count below; otherwise this receipt would be missed and an order it
  // completes would stay partly received.
  db.prepare("UPDATE batches SET order_line_id = ?1 WHERE id = ?2").bind_all(line_id, batch_id).exec();
  const std::int64_t order = db.prepare("SELECT order_id FROM purchase_order_lines WHERE id = ?1").bind_all(line_id).scalar<std::int64_t>();
  // Counts the order's lines still short by more than the tolerance. With lines of 10 and 5,
  // receiving the 10 leaves a count of 1 and the order partly received; receiving the 5 brings it
  // to 0 and closes the order on the given date.
  auto open = db.prepare(std::string("SELECT COUNT(*) FROM purchase_order_lines l WHERE l.order_id = ?1 AND l.quantity - ") +
                         kLineReceivedExpr + " > ?2");
  open.bind_all(order, kEpsilon);
  open.step();
  if (open.get_int(0) == 0) {
    db.prepare("UPDATE purchase_orders SET status = 'received', closed_on = ?2 WHERE id = ?1").bind_all(order, date).exec();
  } else {
    db.prepare("UPDATE purchase_orders SET status = 'partly_received' WHERE id = ?1").bind_all(order).exec();
  }
}

// The order and its lines as JSON text for the audit record. No id, or an id without an order,
// gives no snapshot instead of an error. Received quantities are not part of it.
std::optional<std::string> snapshot_purchase_order(Connection& db, std::optional<std::int64_t> id) {
  if (!id) return std::nullopt;
  auto st = db.prepare(
      "SELECT json_object('number', o.number, 'supplier_id', o.supplier_id, 'status', o.status, 'notes', o.notes, "
      "'sent_on', o.sent_on, 'closed_on', o.closed_on, 'lines', (SELECT json_group_array(json_object('id', l.id, "
      "'item_id', l.item_id, 'quantity', l.quantity, 'expected_price', l.expected_price)) "
      "FROM purchase_order_lines l WHERE l.order_id = o.id)) FROM purchase_orders o WHERE o.id = ?1");
  st.bind(1, *id);
  if (!st.step()) return std::nullopt;
  return st.get_text(0);
}

void register_purchase_orders(Registry& r) {
  Audit created = audit_record("create_purchase_order", "purchase_order", nullptr, snapshot_purchase_order);
  // A new order has no id until the command has run, so the audit takes it from the answer,
  // whereas the status command reads it from its arguments.
  created.id_from_result = true;
  r.add({.name = "create_purchase_order",
         .args = {field("input", &CreateOrderArgs::input, kOrderInput), field("lines", &CreateOrderArgs::lines),
                  arg_created_by()},
         .run = handler(create_purchase_order),
         .audit = std::move(created)});
  r.add({.name = "set_purchase_order_status",
         .args = {field("id", &StatusInput::id), field("status", &StatusInput::status)},
         .run = handler(set_purchase_order_status),
         .audit = audit_record("set_purchase_order_status", "purchase_order", audit_id(&StatusInput::id),
                               snapshot_purchase_order)});
  r.add({.name = "get_purchase_order", .args = {arg_id()}, .db = DbAccess::Read, .run = handler(get_purchase_order)});
  r.add({.name = "list_purchase_orders",
         .args = {field("status", &OrderQuery::status), field("supplierId", &OrderQuery::supplierId)},
         .db = DbAccess::Read,
         .run = handler(list_purchase_orders)});
  r.add({.name = "list_open_order_lines",
         .args = {field("itemId", &OpenLinesQuery::itemId)},
         .db = DbAccess::Read,
         .run = handler(list_open_order_lines)});
}

}  // namespace qalvex
