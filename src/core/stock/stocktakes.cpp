#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app_state.h"
#include "people/audit.h"
#include "bridge/registry.h"
#include "commands.h"
#include "stock/ledger.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "quantity.h"
#include "stock/batch.h"
#include "catalog/item.h"
#include "json_writer.h"
#include "listing.h"
#include "stock/movement.h"
#include "text.h"

namespace qalvex {

namespace {

struct StocktakeLineUpdate {
  std::int64_t line_id = 0;
  std::optional<double> counted_qty;
  std::optional<std::string> notes;
};
const RecordDecl kStocktakeLineUpdate{
    "StocktakeLineUpdate",
    {field("line_id", &StocktakeLineUpdate::line_id), field("counted_qty", &StocktakeLineUpdate::counted_qty),
     field("notes", &StocktakeLineUpdate::notes)}};

// A count of the whole store, or of a part of it (a cycle count): the items of
// a category, those not counted for N days, those with a lot holding stock
// that expires within N days, or a hand-picked list. Parts given together narrow each other.
struct NewStocktake {
  std::string date;
  std::optional<std::string> notes;
  std::optional<std::int64_t> category_id;
  std::optional<std::int64_t> not_counted_days;
  std::optional<std::int64_t> expiring_days;
  Json item_ids;  // an array of item ids, or null
};

constexpr const char* kMsgAlreadyApplied = "تم تطبيق هذا الجرد بالفعل";
constexpr const char* kMsgDeleteApplied = "لا يمكن حذف جرد تم تطبيقه بالفعل";
constexpr const char* kMsgNoLine = "بند الجرد المطلوب غير موجود";
constexpr const char* kMsgCountApplied = "لا يمكن تعديل العد في جرد تم تطبيقه بالفعل";
constexpr const char* kMsgNoLot = "تشغيلة الجرد المطلوبة غير موجودة";
constexpr const char* kMsgLotOfOtherItem = "هذه التشغيلة ليست من تشغيلات صنف هذا البند";
constexpr const char* kMsgLotListed = "هذه التشغيلة مدرجة في البند بالفعل";
constexpr const char* kMsgLotNumberRequired = "رقم التشغيلة مطلوب";
constexpr const char* kMsgExpiryRequired = "تاريخ انتهاء الصلاحية مطلوب لتشغيلات هذا الصنف";
constexpr const char* kMsgUnknownChoice = "اختيار غير معروف للمخزون الذي تحرك أثناء الجرد";
constexpr const char* kMsgMovedNeedsChoice =
    "تغيّر رصيد بعض التشغيلات منذ إعداد ورقة الجرد: اختر لكل بند «إعادة العد» أو «الإبقاء على العد كما في الورقة» "
    "أو «العد هو رصيد الرف الآن»: ";
constexpr const char* kMsgNoUsableLot =
    "لا توجد تشغيلة صالحة لإضافة الكمية الزائدة؛ أدخلها كتشغيلة في بند الجرد: ";
constexpr const char* kStatusApplied = "applied";
// What the counter chose for a line whose stock moved since the sheet was made.
constexpr std::string_view kRecount = "recount";
constexpr std::string_view kKeepSheet = "keep_sheet";
constexpr std::string_view kShelfNow = "shelf_now";
constexpr const char* kCountLot = "تسوية جرد";
constexpr const char* kCountBatchNotes = "تشغيلة أُنشئت تلقائيًا من الجرد";
constexpr const char* kCountReason = "تسوية جرد";

constexpr const char* kListHeaders =
    "SELECT id, date, status, notes, created_by, created_at FROM stocktakes ORDER BY created_at DESC, id DESC";
constexpr const char* kSelectHeader =
    "SELECT id, date, status, notes, created_by, created_at FROM stocktakes WHERE id = ?1";
// What a line's stock holds now: the item's total, or for a line of some lots
// only, those lots.
#define QALVEX_LINE_CURRENT_QTY                                                                                 \
  "CASE WHEN l.lots_only = 1 THEN (SELECT COALESCE(SUM(b.quantity), 0) FROM stocktake_lots sl JOIN batches b " \
  "ON b.id = sl.batch_id WHERE sl.line_id = l.id) "                                                           \
  "ELSE (SELECT COALESCE(SUM(quantity), 0) FROM batches WHERE item_id = l.item_id) END"
#define QALVEX_SELECT_LINES                                                                                   \
  "SELECT l.id, l.stocktake_id, l.item_id, i.code, i.name, i.unit, l.system_qty, l.counted_qty, l.notes, "    \
  "l.counted_by_lot, l.moved_choice, l.lots_taken, " QALVEX_LINE_CURRENT_QTY                                   \
  ", i.last_counted_at, i.last_counted_by, l.lots_only "                                                       \
  "FROM stocktake_lines l JOIN items i ON i.id = l.item_id "
// The sheet's order: by item name, then line.
#define QALVEX_SHEET_ORDER " ORDER BY i.name ASC, l.id ASC"
constexpr const char* kSelectLines = QALVEX_SELECT_LINES "WHERE l.stocktake_id = ?1" QALVEX_SHEET_ORDER;
// The lots of every line of stocktake ?1, in no order (read_lots puts each
// line's first-expiring-first: sorting the lines' few lots is cheaper than
// sorting the whole sheet); a found lot not yet made has its own number and expiry.
const std::string kSelectLotColumns =
    std::string("SELECT sl.id, sl.line_id, sl.batch_id, COALESCE(b.lot_number, sl.lot_number), "
                "COALESCE(") + kEffectiveExpiry + ", sl.expiry_date) AS eff, COALESCE(b.status, 'new'), "
    "sl.system_qty, sl.counted_qty, COALESCE(b.quantity, 0), sl.found, b.last_counted_at, b.unit_cost, sl.booked, b.received_date "
    "FROM stocktake_lots sl JOIN stocktake_lines l ON l.id = sl.line_id LEFT JOIN batches b ON b.id = sl.batch_id ";
const std::string kSelectLots = kSelectLotColumns + "WHERE l.stocktake_id = ?1";
// The lots of the lines whose ids the JSON array ?1 holds (the lines of one window of the sheet).
const std::string kSelectLotsOfLines = kSelectLotColumns + "WHERE sl.line_id IN (SELECT value FROM json_each(?1))";
// The sheet's lots: every lot holding stock of every line's item, as it holds
// now; for a count of the lots expiring within ?2 days of ?3, only those.
const std::string kInsertLotSnapshot =
    std::string("INSERT INTO stocktake_lots (line_id, batch_id, system_qty) "
                "SELECT l.id, b.id, b.quantity FROM stocktake_lines l JOIN batches b ON b.item_id = l.item_id "
                "WHERE l.stocktake_id = ?1 AND l.lots_taken = 0 AND b.quantity > 0 AND (?2 IS NULL OR ") +
    kEffectiveExpiry + " <= date(?3, '+' || ?2 || ' days')) ORDER BY l.id, b.id";
constexpr const char* kMarkLotsTaken = "UPDATE stocktake_lines SET lots_taken = 1 WHERE stocktake_id = ?1";
constexpr const char* kSelectLotLine =
    "SELECT sl.line_id, s.status FROM stocktake_lots sl JOIN stocktake_lines l ON l.id = sl.line_id "
    "JOIN stocktakes s ON s.id = l.stocktake_id WHERE sl.id = ?1";
constexpr const char* kUpdateLotCount = "UPDATE stocktake_lots SET counted_qty = ?1 WHERE id = ?2";
// A line counted lot by lot holds the sum of its lots, an uncounted lot as it stood on the sheet.
constexpr const char* kSumLineByLots =
    "UPDATE stocktake_lines SET counted_by_lot = 1, counted_qty = (SELECT SUM(COALESCE(counted_qty, system_qty)) "
    "FROM stocktake_lots WHERE line_id = ?1) WHERE id = ?1";
constexpr const char* kSelectLineItem =
    "SELECT l.item_id, s.status FROM stocktake_lines l JOIN stocktakes s ON s.id = l.stocktake_id WHERE l.id = ?1";
constexpr const char* kSelectBatchItem = "SELECT item_id FROM batches WHERE id = ?1";
constexpr const char* kSelectLotListed = "SELECT 1 FROM stocktake_lots WHERE line_id = ?1 AND batch_id = ?2";
constexpr const char* kItemLotsCarryExpiry =
    "SELECT EXISTS (SELECT 1 FROM batches WHERE item_id = ?1 AND expiry_date IS NOT NULL)";
constexpr const char* kInsertFoundLot =
    "INSERT INTO stocktake_lots (line_id, batch_id, lot_number, expiry_date, system_qty, counted_qty, found) "
    "VALUES (?1, ?2, ?3, ?4, 0, ?5, 1)";
constexpr const char* kSetLineChoice = "UPDATE stocktake_lines SET moved_choice = ?1 WHERE id = ?2";
constexpr const char* kInsertHeader = "INSERT INTO stocktakes (date, notes, created_by) VALUES (?1, ?2, ?3)";
// The snapshot: one line per active item of the count's part of the store
// (?2 category, ?3 days not counted, ?4 days to a lot's expiry, ?5 today, ?6
// a JSON array of item ids; each null for no limit), in name order, holding
// the item's total; a count of the lots expiring soon holds those lots only.
const std::string kInsertSnapshot =
    std::string("INSERT INTO stocktake_lines (stocktake_id, item_id, system_qty, counted_qty, notes, lots_only) "
                "SELECT ?1, i.id, CASE WHEN ?4 IS NULL THEN COALESCE(t.total, 0) ELSE "
                "(SELECT TOTAL(b.quantity) FROM batches b WHERE b.item_id = i.id AND b.quantity > 0 AND ") +
    kEffectiveExpiry + " <= date(?5, '+' || ?4 || ' days')) END, NULL, NULL, ?4 IS NOT NULL "
                "FROM items i LEFT JOIN (SELECT item_id, SUM(quantity) AS total FROM batches GROUP BY item_id) t "
                "ON t.item_id = i.id WHERE i.is_active = 1 "
                "AND (?2 IS NULL OR i.category_id = ?2) "
                "AND (?3 IS NULL OR i.last_counted_at IS NULL OR i.last_counted_at <= date(?5, '-' || ?3 || ' days')) "
                "AND (?4 IS NULL OR EXISTS (SELECT 1 FROM batches b WHERE b.item_id = i.id AND b.quantity > 0 AND " +
    kEffectiveExpiry + " <= date(?5, '+' || ?4 || ' days'))) "
                       "AND (?6 IS NULL OR i.id IN (SELECT value FROM json_each(?6))) "
                       "ORDER BY i.name ASC, i.id ASC";
constexpr const char* kMsgBadItemList = "قائمة الأصناف المختارة للجرد غير صالحة";
constexpr const char* kMsgNegativeDays = "عدد الأيام يجب ألا يكون سالبًا";
// A count of the item's total makes the line a quick count; the same total sent
// again with a new note keeps a line counted lot by lot as it was.
constexpr const char* kUpdateLine =
    "UPDATE stocktake_lines SET counted_by_lot = (counted_by_lot = 1 AND counted_qty IS ?1), counted_qty = ?1, "
    "notes = ?2 WHERE id = ?3";
constexpr const char* kSelectLineStatus =
    "SELECT s.status FROM stocktake_lines l JOIN stocktakes s ON s.id = l.stocktake_id WHERE l.id = ?1";
constexpr const char* kSelectStatus = "SELECT status FROM stocktakes WHERE id = ?1";
constexpr const char* kSelectCountedLines =
    "SELECT l.id, l.item_id, l.system_qty, l.counted_qty, l.counted_by_lot, l.moved_choice, i.code, i.name, "
    QALVEX_LINE_CURRENT_QTY ", l.lots_only "
    "FROM stocktake_lines l JOIN items i ON i.id = l.item_id "
    "WHERE l.stocktake_id = ?1 AND l.counted_qty IS NOT NULL ORDER BY i.name ASC, l.id ASC";
// The lots of the counted lines of stocktake ?1, by line.
constexpr const char* kSelectCountedLots =
    "SELECT sl.id, sl.line_id, sl.batch_id, COALESCE(b.lot_number, sl.lot_number), sl.expiry_date, sl.system_qty, "
    "sl.counted_qty, COALESCE(b.quantity, 0) FROM stocktake_lots sl JOIN stocktake_lines l ON l.id = sl.line_id "
    "LEFT JOIN batches b ON b.id = sl.batch_id "
    "WHERE l.stocktake_id = ?1 AND l.counted_qty IS NOT NULL ORDER BY sl.line_id, sl.id";
// The item's lots holding stock now, first-expiring-first by effective expiry:
// a quick count's shortfall is taken from them in this order.
const std::string kSelectItemLotsFefo =
    std::string("SELECT b.id, b.lot_number, b.quantity FROM batches b WHERE b.item_id = ?1 AND b.quantity > 0 "
                "ORDER BY ") + kEffectiveFefoOrder;
// The same for a line of some lots only: its listed lots holding stock now.
const std::string kSelectLineLotsFefo =
    std::string("SELECT b.id, b.lot_number, b.quantity FROM stocktake_lots sl JOIN batches b ON b.id = sl.batch_id "
                "WHERE sl.line_id = ?1 AND b.quantity > 0 ORDER BY ") + kEffectiveFefoOrder;
constexpr const char* kSelectItemHasLots = "SELECT EXISTS (SELECT 1 FROM batches WHERE item_id = ?1)";
constexpr const char* kSelectLotNumber = "SELECT lot_number FROM batches WHERE id = ?1";
// A recount: the line's sheet taken again as the stock stands now, its counts cleared.
constexpr const char* kDeleteLineLots = "DELETE FROM stocktake_lots WHERE line_id = ?1";
constexpr const char* kResnapshotLine =
    "UPDATE stocktake_lines SET system_qty = (SELECT COALESCE(SUM(quantity), 0) FROM batches WHERE item_id = "
    "stocktake_lines.item_id), counted_qty = NULL, counted_by_lot = 0, moved_choice = NULL, lots_taken = 1 "
    "WHERE id = ?1";
constexpr const char* kResnapshotLineLots =
    "INSERT INTO stocktake_lots (line_id, batch_id, system_qty) "
    "SELECT l.id, b.id, b.quantity FROM stocktake_lines l JOIN batches b ON b.item_id = l.item_id "
    "WHERE l.id = ?1 AND b.quantity > 0 ORDER BY b.id";
// A recount of a line of some lots only: the same lots as they hold now, those
// found on the shelf left out, and the line holding their sum.
constexpr const char* kDropFoundLineLots = "DELETE FROM stocktake_lots WHERE line_id = ?1 AND found = 1";
constexpr const char* kResnapshotListedLots =
    "UPDATE stocktake_lots SET system_qty = (SELECT quantity FROM batches WHERE id = stocktake_lots.batch_id), "
    "counted_qty = NULL WHERE line_id = ?1";
constexpr const char* kResnapshotLotsOnlyLine =
    "UPDATE stocktake_lines SET system_qty = (SELECT TOTAL(system_qty) FROM stocktake_lots WHERE line_id = ?1), "
    "counted_qty = NULL, counted_by_lot = 0, moved_choice = NULL, lots_taken = 1 WHERE id = ?1";
// What applying booked on a lot of a line (?1 booked, ?2 the lot's batch, also
// one the count made, ?3 the lot row); a lot a quick count booked on that the
// sheet did not list gets its row.
constexpr const char* kSetLotBooked =
    "UPDATE stocktake_lots SET booked = ?1, batch_id = COALESCE(batch_id, ?2) WHERE id = ?3";
constexpr const char* kSetBatchBooked = "UPDATE stocktake_lots SET booked = ?1 WHERE line_id = ?2 AND batch_id = ?3";
constexpr const char* kInsertBookedLot =
    "INSERT INTO stocktake_lots (line_id, batch_id, system_qty, booked) VALUES (?1, ?2, 0, ?3)";
// Every other lot of a counted line: applying booked nothing on it.
constexpr const char* kSetUnbookedLots =
    "UPDATE stocktake_lots SET booked = 0 WHERE booked IS NULL AND line_id IN "
    "(SELECT id FROM stocktake_lines WHERE stocktake_id = ?1 AND counted_qty IS NOT NULL)";
// What applying stocktake ?3 counted remembers the day (?1) and who (?2): each
// item counted whole; each lot counted by name, every lot holding stock of an
// item counted as a total, and every listed lot of a line of some lots only.
constexpr const char* kMarkItemsCounted =
    "UPDATE items SET last_counted_at = ?1, last_counted_by = ?2 WHERE id IN "
    "(SELECT item_id FROM stocktake_lines WHERE stocktake_id = ?3 AND counted_qty IS NOT NULL AND lots_only = 0)";
constexpr const char* kMarkLotsCounted =
    "UPDATE batches SET last_counted_at = ?1, last_counted_by = ?2 WHERE id IN "
    "(SELECT b.id FROM stocktake_lines l JOIN batches b ON b.item_id = l.item_id "
    "WHERE l.stocktake_id = ?3 AND l.counted_qty IS NOT NULL AND l.counted_by_lot = 0 AND l.lots_only = 0 "
    "AND b.quantity > 0 "
    "UNION SELECT sl.batch_id FROM stocktake_lots sl JOIN stocktake_lines l ON l.id = sl.line_id "
    "WHERE l.stocktake_id = ?3 AND l.counted_qty IS NOT NULL AND l.counted_by_lot = 0 AND l.lots_only = 1 "
    "AND sl.batch_id IS NOT NULL "
    "UNION SELECT COALESCE(sl.batch_id, b.id) FROM stocktake_lots sl JOIN stocktake_lines l ON l.id = sl.line_id "
    "LEFT JOIN batches b ON sl.batch_id IS NULL AND b.item_id = l.item_id AND b.lot_number = sl.lot_number "
    "AND b.received_date = ?1 "
    "WHERE l.stocktake_id = ?3 AND l.counted_by_lot = 1 AND sl.counted_qty IS NOT NULL)";
// The unit cost of the item's most recently received lot: what a lot made by a count is worth.
constexpr const char* kSelectLastUnitCost =
    "SELECT unit_cost FROM batches WHERE item_id = ?1 ORDER BY received_date DESC, id DESC LIMIT 1";
constexpr const char* kSelectBatchQuantity = "SELECT quantity FROM batches WHERE id = ?1";
constexpr const char* kMarkApplied = "UPDATE stocktakes SET status = 'applied' WHERE id = ?1";
constexpr const char* kDeleteStocktake = "DELETE FROM stocktakes WHERE id = ?1";

// A shortfall: the first of all the item's batches, whatever their quantity, in
// first-expiring-first order.
const std::string kSelectFirstBatch =
    std::string("SELECT b.id FROM batches b WHERE b.item_id = ?1 ORDER BY ") + kFefoOrder + " LIMIT 1";
// A surplus: the most recently received released batch still usable on the
// day of applying (?2) by its effective expiry, so found stock never lands on
// an expired lot, nor on one awaiting acceptance or rejected.
const std::string kSelectNewestUsableBatch =
    std::string("SELECT b.id FROM batches b WHERE b.item_id = ?1 "
                "AND b.status = 'released' AND (") +
    kEffectiveExpiry + " IS NULL OR " + kEffectiveExpiry + " >= ?2) ORDER BY b.received_date DESC, b.id DESC LIMIT 1";

// The same among the listed lots of a line of some lots only (?1 the line).
const std::string kSelectNewestUsableLineLot =
    std::string("SELECT b.id FROM stocktake_lots sl JOIN batches b ON b.id = sl.batch_id WHERE sl.line_id = ?1 "
                "AND b.status = 'released' AND (") +
    kEffectiveExpiry + " IS NULL OR " + kEffectiveExpiry + " >= ?2) ORDER BY b.received_date DESC, b.id DESC LIMIT 1";

// The Stocktake record's header (a listing's row): id, date, status, notes, who and when.
struct StocktakeHeader {
  std::int64_t id = 0;
  std::string date;
  std::string status;
  std::optional<std::string> notes;
  std::optional<std::string> created_by;
  std::string created_at;
};

StocktakeHeader read_header_row(const Statement& st) {
  return {st.get_int(0), st.get_text(1), st.get_text(2), st.get_opt_text(3), st.get_opt_text(4), st.get_text(5)};
}

// The header's members inside an object the caller opened.
void write_header_members(JsonWriter& w, const StocktakeHeader& h) {
  w.integer_field("id", h.id);
  w.text_field("date", h.date);
  w.text_field("status", h.status);
  w.opt_text_field("notes", h.notes);
  w.opt_text_field("created_by", h.created_by);
  w.text_field("created_at", h.created_at);
}

void write_header(JsonWriter& w, const StocktakeHeader& h) {
  w.begin_object();
  write_header_members(w, h);
  w.end_object();
}

// The counted difference, rounded to three decimals.
double counted_diff(double counted, double system) { return round3(counted - system); }

// One lot of a line: a lot that held stock on the sheet, or one the counter found.
struct StocktakeLotRow {
  std::int64_t id = 0;
  std::int64_t line_id = 0;
  std::optional<std::int64_t> batch_id;
  std::optional<std::string> lot_number;
  std::optional<std::string> expiry_date;
  std::string status;
  double system_qty = 0;
  std::optional<double> counted_qty;
  double current_qty = 0;
  bool found = false;
  std::optional<std::string> last_counted_at;
  std::optional<double> unit_cost;  // of the lot's row; none for a found lot not yet made
  std::optional<double> booked;     // what applying booked on it; none before
  std::optional<std::string> received_date;  // for the order only
};

StocktakeLotRow read_lot_row(const Statement& st) {
  return {st.get_int(0),          st.get_int(1),         st.get_opt_int(2),   st.get_opt_text(3),
          st.get_opt_text(4),     st.get_text(5),        st.get_double(6),    st.get_opt_double(7),
          st.get_double(8),       st.get_int(9) != 0,    st.get_opt_text(10), st.get_opt_double(11),
          st.get_opt_double(12),  st.get_opt_text(13)};
}

// A line's lots first-expiring-first by effective expiry (none last), then by
// receipt (none first, as SQLite orders NULL), then as listed.
bool lot_before(const StocktakeLotRow& a, const StocktakeLotRow& b) {
  if (a.expiry_date.has_value() != b.expiry_date.has_value()) return a.expiry_date.has_value();
  if (a.expiry_date != b.expiry_date) return *a.expiry_date < *b.expiry_date;
  if (a.received_date != b.received_date) return a.received_date < b.received_date;
  return a.id < b.id;
}

bool moved(double then, double now) { return std::abs(now - then) >= kEpsilon; }

// One StocktakeLine with its item.
struct StocktakeLineRow {
  std::int64_t id = 0;
  std::int64_t stocktake_id = 0;
  std::int64_t item_id = 0;
  std::string item_code;
  std::string item_name;
  std::string item_unit;
  double system_qty = 0;
  std::optional<double> counted_qty;
  std::optional<std::string> notes;
  bool counted_by_lot = false;
  std::optional<std::string> moved_choice;
  bool lots_taken = false;
  double current_qty = 0;
  std::optional<std::string> last_counted_at;
  std::optional<std::string> last_counted_by;
  bool lots_only = false;  // the line counts its listed lots, not the item's total
};

StocktakeLineRow read_line_row(const Statement& st) {
  return {st.get_int(0),        st.get_int(1),         st.get_int(2),        st.get_text(3),
          st.get_text(4),       st.get_text(5),        st.get_double(6),     st.get_opt_double(7),
          st.get_opt_text(8),   st.get_int(9) != 0,    st.get_opt_text(10),  st.get_int(11) != 0,
          st.get_double(12),    st.get_opt_text(13),   st.get_opt_text(14),  st.get_int(15) != 0};
}

// Whether the stock behind a line moved since its sheet: for a line counted
// lot by lot, a counted lot; otherwise the item's total or any of its lots.
bool line_moved(const StocktakeLineRow& l, const std::vector<StocktakeLotRow>& lots) {
  if (l.counted_by_lot) {
    return std::any_of(lots.begin(), lots.end(), [](const StocktakeLotRow& r) {
      return r.counted_qty && r.batch_id && moved(r.system_qty, r.current_qty);
    });
  }
  if (moved(l.system_qty, l.current_qty)) return true;
  return std::any_of(lots.begin(), lots.end(),
                     [](const StocktakeLotRow& r) { return r.batch_id && moved(r.system_qty, r.current_qty); });
}

void write_lot(JsonWriter& w, const StocktakeLotRow& r) {
  w.element();
  w.begin_object();
  w.integer_field("id", r.id);
  w.opt_integer_field("batch_id", r.batch_id);
  w.opt_text_field("lot_number", r.lot_number);
  w.opt_text_field("expiry_date", r.expiry_date);
  w.text_field("status", r.status);
  w.number_field("system_qty", r.system_qty);
  w.opt_number_field("counted_qty", r.counted_qty);
  w.number_field("current_qty", r.current_qty);
  w.boolean_field("found", r.found);
  w.boolean_field("moved", r.batch_id.has_value() && moved(r.system_qty, r.current_qty));
  w.opt_text_field("last_counted_at", r.last_counted_at);
  w.opt_number_field("unit_cost", r.unit_cost);
  w.opt_number_field("booked", r.booked);
  w.end_object();
}

void write_line(JsonWriter& w, const StocktakeLineRow& l, const std::vector<StocktakeLotRow>& lots) {
  w.begin_object();
  w.integer_field("id", l.id);
  w.integer_field("stocktake_id", l.stocktake_id);
  w.integer_field("item_id", l.item_id);
  w.text_field("item_code", l.item_code);
  w.text_field("item_name", l.item_name);
  w.text_field("item_unit", l.item_unit);
  w.number_field("system_qty", l.system_qty);
  w.opt_number_field("counted_qty", l.counted_qty);
  w.opt_number_field("diff", l.counted_qty ? std::optional<double>(counted_diff(*l.counted_qty, l.system_qty))
                                           : std::nullopt);
  w.opt_text_field("notes", l.notes);
  w.boolean_field("counted_by_lot", l.counted_by_lot);
  w.opt_text_field("moved_choice", l.moved_choice);
  w.number_field("current_qty", l.current_qty);
  w.boolean_field("moved", line_moved(l, lots));
  w.boolean_field("lots_taken", l.lots_taken);
  w.opt_text_field("last_counted_at", l.last_counted_at);
  w.opt_text_field("last_counted_by", l.last_counted_by);
  w.key("lots");
  w.begin_array();
  for (const StocktakeLotRow& r : lots) write_lot(w, r);
  w.end_array();
  w.boolean_field("lots_only", l.lots_only);
  w.end_object();
}

using LotsByLine = std::unordered_map<std::int64_t, std::vector<StocktakeLotRow>>;

// The lots a statement of kSelectLotColumns reads, grouped by line, each line's in their order.
LotsByLine read_lots(Statement& st) {
  LotsByLine by_line;
  while (st.step()) {
    StocktakeLotRow r = read_lot_row(st);
    by_line[r.line_id].push_back(std::move(r));
  }
  for (auto& [line, lots] : by_line) std::sort(lots.begin(), lots.end(), lot_before);
  return by_line;
}

// The lots of every line of stocktake `id`, grouped by line.
LotsByLine read_lots(Connection& db, std::int64_t id) {
  auto st = db.prepare(kSelectLots);
  st.bind(1, id);
  return read_lots(st);
}

// The Stocktake record: its header, then its lines by item name, each with
// its lots; "Query returned no rows" when missing.
RawJson read_stocktake(Connection& db, std::int64_t id) {
  const StocktakeHeader header = db.prepare(kSelectHeader).bind(1, id).one(read_header_row);
  const auto lots = read_lots(db, id);
  const std::vector<StocktakeLotRow> none;
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  write_header_members(w, header);
  w.key("lines");
  append_record_array(out.text, db.prepare(kSelectLines).bind(1, id), read_line_row,
                      [&](JsonWriter& lw, const StocktakeLineRow& l) {
                        auto it = lots.find(l.id);
                        write_line(lw, l, it == lots.end() ? none : it->second);
                      });
  w.end_object();
  return out;
}

// The status of a stocktake; "Query returned no rows" when missing.
std::string read_status(Connection& db, std::int64_t id) {
  auto st = db.prepare(kSelectStatus);
  st.bind(1, id);
  if (!st.step()) throw CommandError(kNoRows);
  return st.get_text(0);
}

// The sheet read a window at a time: the lines of one stocktake in the sheet's
// order (item name, then line), picked from the lines and their items' names.
struct StocktakeLineFilter {
  std::optional<std::int64_t> stocktake_id;
};

const Listing<StocktakeLineFilter>& stocktake_line_listing() {
  using F = StocktakeLineFilter;
  static const Listing<F> kListing{
      .table = "(SELECT sl.id AS id, sl.stocktake_id AS stocktake_id, si.name AS item_name "
               "FROM stocktake_lines sl JOIN items si ON si.id = sl.item_id)",
      .key_column = "item_name",
      .descending = false,
      .terms = {term("stocktakeId", &F::stocktake_id, 1, "@.stocktake_id = ?1")}};
  return kListing;
}

using StocktakeLineWindowQuery = ListingWindowQuery<StocktakeLineFilter>;
const RecordDecl kStocktakeLineKey = listing_key_record("StocktakeLineKey", "item_name");

// The window's arguments, its stocktake required: a sheet is read one stocktake at a time.
std::vector<FieldDecl> stocktake_line_window_args() {
  std::vector<FieldDecl> args = window_args(stocktake_line_listing(), kStocktakeLineKey);
  for (FieldDecl& f : args) {
    if (f.name == "stocktakeId") f.optional = false;
  }
  return args;
}

// One window of a stocktake's sheet: its lines from `offset` (or after / before
// a line's key), each with its lots as get_stocktake writes them, and how many
// lines the sheet has; "Query returned no rows" for a stocktake that is missing.
CommandResult list_stocktake_lines_window(Call& call, const StocktakeLineWindowQuery& in) {
  Connection& db = call.db();
  read_status(db, in.filter.stocktake_id.value_or(0));
  const WindowAsk ask = in.ask();
  const auto& listing = stocktake_line_listing();
  const ListingWindow window = plan_listing_window(listing.count(db, in.filter), ask);
  std::vector<StocktakeLineRow> lines;
  if (window.read.take > 0) {
    auto st = db.prepare(std::string(QALVEX_SELECT_LINES "WHERE l.id IN (") +
                         listing.pick_sql(in.filter, "p", window.after, window.before, window.read.reversed) +
                         ")" QALVEX_SHEET_ORDER);
    listing.bind(st, in.filter);
    bind_window(st, window, ask);
    while (st.step()) lines.push_back(read_line_row(st));
  }
  std::string ids = "[";
  for (const StocktakeLineRow& l : lines) {
    if (ids.size() > 1) ids.push_back(',');
    ids += std::to_string(l.id);
  }
  ids.push_back(']');
  auto lots_st = db.prepare(kSelectLotsOfLines);
  lots_st.bind(1, ids);
  const LotsByLine lots = read_lots(lots_st);
  const std::vector<StocktakeLotRow> none;
  RawJson out;
  JsonWriter w(out.text);
  open_window_answer(w, window.total, window.position);
  for (const StocktakeLineRow& l : lines) {
    w.element();
    auto it = lots.find(l.id);
    write_line(w, l, it == lots.end() ? none : it->second);
  }
  close_window_answer(w);
  return out;
}

// What the sheet shows above its lines: the header, how many lines it has, how
// many were counted off their system quantity, and whether every line has its
// lots (a draft made before counts had lots has none until its next opening).
constexpr const char* kSelectSheetFigures =
    "SELECT COUNT(*), COALESCE(SUM(counted_qty IS NOT NULL AND ABS(ROUND(counted_qty - system_qty, 3)) > 0.0001), 0), "
    "COALESCE(MIN(lots_taken), 1) FROM stocktake_lines WHERE stocktake_id = ?1";

RawJson read_stocktake_summary(Connection& db, std::int64_t id) {
  const StocktakeHeader header = db.prepare(kSelectHeader).bind(1, id).one(read_header_row);
  auto figures = db.prepare(kSelectSheetFigures);
  figures.bind(1, id);
  figures.step();
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  write_header_members(w, header);
  w.integer_field("lines", figures.get_int(0));
  w.integer_field("differing", figures.get_int(1));
  w.boolean_field("lots_taken", figures.get_int(2) != 0);
  w.end_object();
  return out;
}

CommandResult get_stocktake_summary(Call& call, const ById& in) { return read_stocktake_summary(call.db(), in.id); }

struct SheetItemQuery {
  std::int64_t stocktake_id = 0;
  std::int64_t item_id = 0;
};

// The line of an item on a stocktake's sheet.
constexpr const char* kSelectItemLine =
    "SELECT l.id, i.name FROM stocktake_lines l JOIN items i ON i.id = l.item_id "
    "WHERE l.stocktake_id = ?1 AND l.item_id = ?2 ORDER BY l.id LIMIT 1";
// How many lines come before it in the sheet's order.
constexpr const char* kCountLinesBefore =
    "SELECT COUNT(*) FROM stocktake_lines l JOIN items i ON i.id = l.item_id "
    "WHERE l.stocktake_id = ?1 AND (i.name, l.id) < (?2, ?3)";

// Where an item's line stands on the sheet: {"id", "index"} (its place from the
// top, 0 first), or null when the sheet has no line for the item.
CommandResult find_stocktake_line(Call& call, const SheetItemQuery& in) {
  Connection& db = call.db();
  read_status(db, in.stocktake_id);
  auto line = db.prepare(kSelectItemLine);
  line.bind_all(in.stocktake_id, in.item_id);
  if (!line.step()) return Json();
  const std::int64_t id = line.get_int(0);
  auto before = db.prepare(kCountLinesBefore);
  before.bind_all(in.stocktake_id, line.get_text(1), id);
  const auto index = before.scalar<std::int64_t>();
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  w.integer_field("id", id);
  w.integer_field("index", index);
  w.end_object();
  return out;
}

CommandResult list_stocktakes(Call& call) {
  Connection& db = call.db();
  RawJson out;
  append_record_array(out.text, db.prepare(kListHeaders), read_header_row, write_header);
  return out;
}

CommandResult create_stocktake(Call& call, const NewStocktake& in) {
  Connection& db = call.db();
  db.prepare(kInsertHeader)
      .bind(1, in.date)
      .bind(2, in.notes)
      .bind(3, call.actor_name())
      .exec();
  const std::int64_t id = db.last_insert_rowid();
  std::optional<std::string> picked;
  if (!in.item_ids.is_null()) {
    if (!in.item_ids.is_array()) throw CommandError(kMsgBadItemList);
    for (const Json& v : in.item_ids) {
      if (!v.is_number_integer()) throw CommandError(kMsgBadItemList);
    }
    picked = in.item_ids.dump();
  }
  if ((in.not_counted_days && *in.not_counted_days < 0) || (in.expiring_days && *in.expiring_days < 0)) {
    throw CommandError(kMsgNegativeDays);
  }
  db.prepare(kInsertSnapshot)
      .bind(1, id)
      .bind(2, in.category_id)
      .bind(3, in.not_counted_days)
      .bind(4, in.expiring_days)
      .bind(5, call.app.clock().today_text())
      .bind(6, picked)
      .exec();
  db.prepare(kInsertLotSnapshot).bind_all(id, in.expiring_days, call.app.clock().today_text()).exec();
  db.prepare(kMarkLotsTaken).bind(1, id).exec();
  return read_stocktake(db, id);
}

CommandResult get_stocktake(Call& call, const ById& in) {
  const std::int64_t id = in.id;
  Connection& db = call.db();
  return read_stocktake(db, id);
}

// Lines of a draft made before counts had lots, with each lot of their item and its quantity now.
constexpr const char* kSelectLotsNow =
    "SELECT l.id, l.system_qty, b.id, b.quantity "
    "FROM stocktake_lines l JOIN batches b ON b.item_id = l.item_id "
    "WHERE l.stocktake_id = ?1 AND l.lots_taken = 0 ORDER BY l.id, b.id";
constexpr const char* kSelectCreatedAt = "SELECT created_at FROM stocktakes WHERE id = ?1";
// The log from its newest movement back: read until the movements are older
// than a sheet, so only those logged since are visited.
constexpr const char* kSelectLogNewestFirst =
    "SELECT batch_id, quantity, created_at FROM movements ORDER BY id DESC";
constexpr const char* kInsertLotAt = "INSERT INTO stocktake_lots (line_id, batch_id, system_qty) VALUES (?1, ?2, ?3)";

// A draft made before counts had lots gets them: for each line, its item's
// lots as they stood at the sheet (now less the movements logged after it; one
// of the same second counts as before) when that explains the line's total
// there; otherwise (a lot removed since, a movement edited, the clock set
// back) the lots as they hold now, and the line's total, still that of the
// sheet, shows it moved. A count applied before keeps none.
void take_lots(Connection& db, const ById& in) {
  if (read_status(db, in.id) != kStatusApplied) {
    const std::string made = db.prepare(kSelectCreatedAt).bind(1, in.id).scalar<std::string>();
    std::unordered_map<std::int64_t, double> since;
    {
      auto log = db.prepare(kSelectLogNewestFirst);
      while (log.step()) {
        if (log.get_text_view(2) <= made) break;
        if (auto batch = log.get_opt_int(0)) since[*batch] += log.get_double(1);
      }
    }
    struct LotThen {
      std::int64_t batch_id;
      double now;
      double then;
    };
    struct Line {
      std::int64_t id;
      double system_qty;
      std::vector<LotThen> lots;
    };
    std::vector<Line> lines;
    auto st = db.prepare(kSelectLotsNow);
    st.bind(1, in.id);
    while (st.step()) {
      if (lines.empty() || lines.back().id != st.get_int(0)) lines.push_back({st.get_int(0), st.get_double(1), {}});
      const auto moved_since = since.find(st.get_int(2));
      const double now = st.get_double(3);
      lines.back().lots.push_back(
          {st.get_int(2), now, now - (moved_since == since.end() ? 0.0 : moved_since->second)});
    }
    for (const Line& l : lines) {
      double total_then = 0;
      bool explained = true;
      for (const LotThen& lot : l.lots) {
        total_then += lot.then;
        if (lot.then <= -kEpsilon) explained = false;
      }
      explained = explained && !moved(l.system_qty, total_then);
      for (const LotThen& lot : l.lots) {
        const double held = explained ? lot.then : lot.now;
        if (held >= kEpsilon) db.prepare(kInsertLotAt).bind_all(l.id, lot.batch_id, held).exec();
      }
    }
    db.prepare(kMarkLotsTaken).bind(1, in.id).exec();
  }
}

// Answers the Stocktake.
CommandResult take_stocktake_lots(Call& call, const ById& in) {
  Connection& db = call.db();
  take_lots(db, in);
  return read_stocktake(db, in.id);
}

// The same for a sheet read in windows: the lots taken, answers the sheet's
// summary (as get_stocktake_summary) rather than the whole sheet.
CommandResult prepare_stocktake_sheet(Call& call, const ById& in) {
  Connection& db = call.db();
  take_lots(db, in);
  return read_stocktake_summary(db, in.id);
}

// A count changes only on a line that exists, of a stocktake not yet applied:
// the printed count must keep matching the corrections that were made.
CommandResult update_stocktake_line(Call& call, const Create<StocktakeLineUpdate>& in) {
  const std::int64_t line_id = in.input.line_id;
  Connection& db = call.db();
  auto status = db.prepare(kSelectLineStatus);
  status.bind(1, line_id);
  if (!status.step()) throw CommandError(kMsgNoLine);
  if (status.get_text(0) == kStatusApplied) throw CommandError(kMsgCountApplied);
  db.prepare(kUpdateLine)
      .bind(1, in.input.counted_qty)
      .bind(2, in.input.notes)
      .bind(3, line_id)
      .exec();
  return Json();
}

struct StocktakeLotUpdate {
  std::int64_t lot_id = 0;
  std::optional<double> counted_qty;
};
const RecordDecl kStocktakeLotUpdate{
    "StocktakeLotUpdate",
    {field("lot_id", &StocktakeLotUpdate::lot_id), field("counted_qty", &StocktakeLotUpdate::counted_qty)}};

// The line of a count still open for counting; refusals as for a line.
std::int64_t open_line_item(Connection& db, std::int64_t line_id) {
  auto st = db.prepare(kSelectLineItem);
  st.bind(1, line_id);
  if (!st.step()) throw CommandError(kMsgNoLine);
  if (st.get_text(1) == kStatusApplied) throw CommandError(kMsgCountApplied);
  return st.get_int(0);
}

// A lot of a line counted: the line becomes counted lot by lot.
CommandResult update_stocktake_lot(Call& call, const Create<StocktakeLotUpdate>& in) {
  Connection& db = call.db();
  auto lot = db.prepare(kSelectLotLine);
  lot.bind(1, in.input.lot_id);
  if (!lot.step()) throw CommandError(kMsgNoLot);
  if (lot.get_text(1) == kStatusApplied) throw CommandError(kMsgCountApplied);
  const std::int64_t line_id = lot.get_int(0);
  db.prepare(kUpdateLotCount).bind_all(in.input.counted_qty, in.input.lot_id).exec();
  db.prepare(kSumLineByLots).bind(1, line_id).exec();
  return Json();
}

struct FoundLot {
  std::int64_t line_id = 0;
  std::optional<std::int64_t> batch_id;
  std::optional<std::string> lot_number;
  std::optional<std::string> expiry_date;
  double counted_qty = 0;
};
const RecordDecl kFoundLot{"FoundLot",
                           {field("line_id", &FoundLot::line_id), field("batch_id", &FoundLot::batch_id),
                            field("lot_number", &FoundLot::lot_number),
                            date_field("expiry_date", &FoundLot::expiry_date),
                            field("counted_qty", &FoundLot::counted_qty)}};

// Stock found on the shelf that the sheet does not list: an existing lot of
// the item named by its id, or a new one by its number and expiry (the expiry
// is required unless none of the item's lots carries one). A new lot is made
// only when the count is applied. Answers the new lot row's id.
CommandResult add_stocktake_lot(Call& call, const Create<FoundLot>& in) {
  const FoundLot& f = in.input;
  Connection& db = call.db();
  const std::int64_t item_id = open_line_item(db, f.line_id);
  std::optional<std::string> number;
  std::optional<std::string> expiry;
  if (f.batch_id) {
    auto owner = db.prepare(kSelectBatchItem);
    owner.bind(1, *f.batch_id);
    if (!owner.step()) throw CommandError(kNoRows);
    if (owner.get_int(0) != item_id) throw CommandError(kMsgLotOfOtherItem);
    auto listed = db.prepare(kSelectLotListed);
    listed.bind_all(f.line_id, *f.batch_id);
    if (listed.step()) throw CommandError(kMsgLotListed);
  } else {
    number = f.lot_number ? std::optional<std::string>(std::string(trim(*f.lot_number))) : std::nullopt;
    if (!number || number->empty()) throw CommandError(kMsgLotNumberRequired);
    expiry = f.expiry_date;
    if (!expiry && db.prepare(kItemLotsCarryExpiry).bind(1, item_id).scalar<std::int64_t>() != 0) {
      throw CommandError(kMsgExpiryRequired);
    }
  }
  db.prepare(kInsertFoundLot).bind_all(f.line_id, f.batch_id, number, expiry, f.counted_qty).exec();
  const std::int64_t lot_id = db.last_insert_rowid();
  db.prepare(kSumLineByLots).bind(1, f.line_id).exec();
  return Json(lot_id);
}

bool known_choice(std::string_view c) { return c == kRecount || c == kKeepSheet || c == kShelfNow; }

struct LineChoice {
  std::int64_t line_id = 0;
  std::optional<std::string> choice;
};
const RecordDecl kLineChoice{"StocktakeLineChoice",
                             {field("line_id", &LineChoice::line_id), field("choice", &LineChoice::choice)}};

// What to do with a line whose stock moved since the sheet: "recount",
// "keep_sheet" (the movements since are added to the count) or "shelf_now".
CommandResult choose_stocktake_line(Call& call, const Create<LineChoice>& in) {
  Connection& db = call.db();
  open_line_item(db, in.input.line_id);
  if (in.input.choice && !known_choice(*in.input.choice)) throw CommandError(kMsgUnknownChoice);
  db.prepare(kSetLineChoice).bind_all(in.input.choice, in.input.line_id).exec();
  return Json();
}

struct ApplyStocktake {
  std::int64_t id = 0;
  std::optional<std::string> moved;  // the choice for every moved line that has none of its own
};

// One lot's share of what applying booked, for the answer.
struct BookedLot {
  std::optional<std::int64_t> batch_id;
  std::optional<std::string> lot_number;
  double system_qty = 0;
  double current_qty = 0;
  std::optional<double> counted_qty;
  double booked = 0;
};
struct BookedLine {
  std::int64_t line_id = 0;
  std::int64_t item_id = 0;
  std::string item_code;
  std::string item_name;
  bool by_lot = false;
  bool moved = false;
  std::string choice;  // "unmoved" or the choice applied
  double system_qty = 0;
  double current_qty = 0;
  double counted_qty = 0;
  double booked = 0;
  std::vector<BookedLot> lots;
};

void write_booked(JsonWriter& w, std::int64_t id, bool applied, const std::vector<BookedLine>& lines) {
  w.begin_object();
  w.integer_field("id", id);
  w.text_field("status", applied ? "applied" : "draft");
  w.key("lines");
  w.begin_array();
  for (const BookedLine& l : lines) {
    w.element();
    w.begin_object();
    w.integer_field("line_id", l.line_id);
    w.integer_field("item_id", l.item_id);
    w.text_field("item_code", l.item_code);
    w.text_field("item_name", l.item_name);
    w.text_field("counted_by", l.by_lot ? "lot" : "item");
    w.boolean_field("moved", l.moved);
    w.text_field("choice", l.choice);
    w.number_field("system_qty", l.system_qty);
    w.number_field("current_qty", l.current_qty);
    w.number_field("counted_qty", l.counted_qty);
    w.number_field("booked", round3(l.booked));
    w.number_field("final_qty", round3(l.current_qty + l.booked));
    w.key("lots");
    w.begin_array();
    for (const BookedLot& b : l.lots) {
      w.element();
      w.begin_object();
      w.opt_integer_field("batch_id", b.batch_id);
      w.opt_text_field("lot_number", b.lot_number);
      w.number_field("system_qty", b.system_qty);
      w.number_field("current_qty", b.current_qty);
      w.opt_number_field("counted_qty", b.counted_qty);
      w.number_field("booked", b.booked);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

// Applying: every counted line is compared with the stock as it stands now.
// Where it moved since the sheet, the line's own choice (or the one given for
// all) says what the count means; without one nothing is booked. A line to be
// recounted gets its sheet taken again and the stocktake stays a draft.
// Otherwise each counted item ends at its count: lot by lot where counted so,
// or as an item total, a shortfall taken first-expiring-first across its lots
// and a surplus put on its newest usable lot. All through the ledger.
CommandResult apply_stocktake(Call& call, const ApplyStocktake& in) {
  const std::int64_t id = in.id;
  Connection& db = call.db();
  if (read_status(db, id) == kStatusApplied) throw CommandError(kMsgAlreadyApplied);
  if (in.moved && !known_choice(*in.moved)) throw CommandError(kMsgUnknownChoice);

  struct Line {
    BookedLine out;
    std::optional<std::string> own_choice;
    bool lots_only = false;
    std::vector<StocktakeLotRow> lots;
  };
  std::vector<Line> lines;
  {
    auto st = db.prepare(kSelectCountedLines);
    st.bind(1, id);
    while (st.step()) {
      Line l;
      l.out.line_id = st.get_int(0);
      l.out.item_id = st.get_int(1);
      l.out.system_qty = st.get_double(2);
      l.out.counted_qty = st.get_double(3);
      l.out.by_lot = st.get_int(4) != 0;
      l.own_choice = st.get_opt_text(5);
      l.out.item_code = st.get_text(6);
      l.out.item_name = st.get_text(7);
      l.out.current_qty = st.get_double(8);
      l.lots_only = st.get_int(9) != 0;
      lines.push_back(std::move(l));
    }
  }
  {
    std::unordered_map<std::int64_t, std::size_t> at;
    for (std::size_t i = 0; i < lines.size(); ++i) at[lines[i].out.line_id] = i;
    auto lots = db.prepare(kSelectCountedLots);
    lots.bind(1, id);
    while (lots.step()) {
      StocktakeLotRow r;
      r.id = lots.get_int(0);
      r.line_id = lots.get_int(1);
      r.batch_id = lots.get_opt_int(2);
      r.lot_number = lots.get_opt_text(3);
      r.expiry_date = lots.get_opt_text(4);
      r.system_qty = lots.get_double(5);
      r.counted_qty = lots.get_opt_double(6);
      r.current_qty = lots.get_double(7);
      if (auto it = at.find(r.line_id); it != at.end()) lines[it->second].lots.push_back(std::move(r));
    }
  }
  std::string needing_choice;
  bool any_recount = false;
  for (Line& l : lines) {
    StocktakeLineRow probe;
    probe.system_qty = l.out.system_qty;
    probe.current_qty = l.out.current_qty;
    probe.counted_by_lot = l.out.by_lot;
    l.out.moved = line_moved(probe, l.lots);
    if (!l.out.moved) {
      l.out.choice = "unmoved";
      continue;
    }
    const std::optional<std::string>& choice = l.own_choice ? l.own_choice : in.moved;
    if (!choice) {
      if (!needing_choice.empty()) needing_choice += "، ";
      needing_choice += "«" + l.out.item_name + "»";
      continue;
    }
    l.out.choice = *choice;
    if (*choice == kRecount) any_recount = true;
  }
  if (!needing_choice.empty()) throw CommandError(kMsgMovedNeedsChoice + needing_choice);

  RawJson out;
  JsonWriter w(out.text);
  if (any_recount) {
    std::vector<BookedLine> recounted;
    for (Line& l : lines) {
      if (l.out.choice != kRecount) continue;
      if (l.lots_only) {
        db.prepare(kDropFoundLineLots).bind(1, l.out.line_id).exec();
        db.prepare(kResnapshotListedLots).bind(1, l.out.line_id).exec();
        db.prepare(kResnapshotLotsOnlyLine).bind(1, l.out.line_id).exec();
      } else {
        db.prepare(kDeleteLineLots).bind(1, l.out.line_id).exec();
        db.prepare(kResnapshotLine).bind(1, l.out.line_id).exec();
        db.prepare(kResnapshotLineLots).bind(1, l.out.line_id).exec();
      }
      recounted.push_back(std::move(l.out));
    }
    write_booked(w, id, false, recounted);
    return out;
  }

  // Every row written carries the day of applying, not the count's own date.
  const std::string today = call.app.clock().today_text();
  const std::optional<std::string> applied_by = call.actor_name();
  // The lot changes by `change` and its movement records it; a lot emptied ends at exactly zero.
  auto book = [&](std::int64_t item_id, std::int64_t batch_id, double on_hand, double change) {
    post_count_correction(db, id,
                          {.item_id = item_id,
                           .batch_id = batch_id,
                           .new_quantity = change == -on_hand ? 0.0 : on_hand + change,
                           .change = change,
                           .reason = kCountReason,
                           .date = today,
                           .notes = std::nullopt,
                           .created_by = applied_by});
    return change;
  };
  // What a count changes a lot or an item by: three decimals of difference
  // from what it holds, as the sheet shows; never below zero.
  auto counted_change = [](double wanted, double on_hand) {
    if (wanted <= 0) return -on_hand;
    const double d = round3(wanted - on_hand);
    return on_hand + d < 0 ? -on_hand : d;
  };
  auto last_unit_cost = [&](std::int64_t item_id) {
    auto last = db.prepare(kSelectLastUnitCost);
    last.bind(1, item_id);
    return last.step() ? last.get_double(0) : 0.0;
  };
  std::vector<BookedLine> booked;
  for (Line& l : lines) {
    BookedLine& b = l.out;
    const bool keep_sheet = b.moved && b.choice == kKeepSheet;
    if (b.by_lot) {
      for (const StocktakeLotRow& r : l.lots) {
        BookedLot bl{r.batch_id, r.lot_number, r.system_qty, r.current_qty, r.counted_qty, 0};
        if (r.counted_qty) {
          // Named by the counter: booked whatever the lot's status or expiry.
          const double since = r.batch_id ? r.current_qty - r.system_qty : 0.0;
          const double change = counted_change(*r.counted_qty + (keep_sheet ? since : 0.0), r.current_qty);
          if (std::abs(change) >= kEpsilon) {
            std::int64_t batch_id = 0;
            if (r.batch_id) {
              batch_id = *r.batch_id;
            } else {
              batch_id = create_count_lot(db, {.item_id = b.item_id,
                                               .lot_number = r.lot_number.value_or(kCountLot),
                                               .expiry_date = r.expiry_date,
                                               .received_date = today,
                                               .notes = kCountBatchNotes,
                                               .unit_cost = last_unit_cost(b.item_id)});
              bl.batch_id = batch_id;
            }
            book(b.item_id, batch_id, r.current_qty, change);
            bl.booked = change;
            b.booked += change;
            db.prepare(kSetLotBooked).bind_all(change, batch_id, r.id).exec();
          }
        }
        b.lots.push_back(std::move(bl));
      }
    } else {
      const double change =
          counted_change(b.counted_qty + (keep_sheet ? b.current_qty - b.system_qty : 0.0), b.current_qty);
      // A lot a quick count booked on keeps what it took, with a row of its own
      // where the sheet did not list it.
      auto note_booked = [&](std::int64_t batch_id, double lot_change) {
        if (db.prepare(kSetBatchBooked).bind_all(lot_change, b.line_id, batch_id).exec() == 0) {
          db.prepare(kInsertBookedLot).bind_all(b.line_id, batch_id, lot_change).exec();
        }
      };
      if (change <= -kEpsilon) {
        auto fefo = db.prepare(l.lots_only ? kSelectLineLotsFefo : kSelectItemLotsFefo);
        fefo.bind(1, l.lots_only ? b.line_id : b.item_id);
        struct Taken {
          std::int64_t id;
          std::optional<std::string> number;
          double on_hand;
        };
        std::vector<Taken> from;
        while (fefo.step()) from.push_back({fefo.get_int(0), fefo.get_opt_text(1), fefo.get_double(2)});
        double missing = -change;
        for (const Taken& t : from) {
          if (missing < kEpsilon) break;
          const double take = std::min(missing, t.on_hand);
          const double lot_change = book(b.item_id, t.id, t.on_hand, take >= t.on_hand ? -t.on_hand : -take);
          b.lots.push_back({t.id, t.number, 0, t.on_hand, std::nullopt, lot_change});
          b.booked += lot_change;
          note_booked(t.id, lot_change);
          missing -= take;
        }
      } else if (change >= kEpsilon) {
        std::optional<std::int64_t> batch_id;
        double on_hand = 0;
        auto newest = db.prepare(l.lots_only ? kSelectNewestUsableLineLot : kSelectNewestUsableBatch);
        newest.bind(1, l.lots_only ? b.line_id : b.item_id).bind(2, today);
        if (newest.step()) {
          batch_id = newest.get_int(0);
          on_hand = db.prepare(kSelectBatchQuantity).bind(1, *batch_id).scalar<double>();
        } else if (l.lots_only || db.prepare(kSelectItemHasLots).bind(1, b.item_id).scalar<std::int64_t>() != 0) {
          // Found units of an item whose lots are all expired, awaiting or
          // rejected are most likely more of one of them: the counter names it.
          throw CommandError(kMsgNoUsableLot + ("«" + b.item_name + "»"));
        } else {
          batch_id = create_count_lot(db, {.item_id = b.item_id,
                                           .lot_number = kCountLot,
                                           .received_date = today,
                                           .notes = kCountBatchNotes,
                                           .unit_cost = last_unit_cost(b.item_id)});
        }
        book(b.item_id, *batch_id, on_hand, change);
        note_booked(*batch_id, change);
        b.lots.push_back({batch_id, db.prepare(kSelectLotNumber).bind(1, *batch_id).one(
                                        [](const Statement& st) { return st.get_opt_text(0); }),
                          0, on_hand, std::nullopt, change});
        b.booked += change;
      }
    }
    booked.push_back(std::move(b));
  }
  db.prepare(kSetUnbookedLots).bind(1, id).exec();
  db.prepare(kMarkItemsCounted).bind_all(today, applied_by, id).exec();
  db.prepare(kMarkLotsCounted).bind_all(today, applied_by, id).exec();
  db.prepare(kMarkApplied).bind(1, id).exec();
  write_booked(w, id, true, booked);
  return out;
}

CommandResult delete_stocktake(Call& call, const ById& in) {
  const std::int64_t id = in.id;
  Connection& db = call.db();
  if (read_status(db, id) == kStatusApplied) throw CommandError(kMsgDeleteApplied);
  db.prepare(kDeleteStocktake).bind(1, id).exec();
  return Json();
}

// The hand-picked items of a cycle count: a JSON array, left out for no such limit.
FieldDecl picked_items_arg() {
  FieldDecl f = field("itemIds", &NewStocktake::item_ids);
  f.optional = true;
  f.keeps_absence = true;
  return f;
}

}  // namespace

void register_stocktakes(Registry& r) {
  r.add({.name = "list_stocktakes", .db = DbAccess::Read, .run = handler(list_stocktakes)});
  r.add({.name = "create_stocktake",
         .args = {date_field("date", &NewStocktake::date), field("notes", &NewStocktake::notes), arg_created_by(),
                  field("categoryId", &NewStocktake::category_id),
                  field("notCountedDays", &NewStocktake::not_counted_days),
                  field("expiringDays", &NewStocktake::expiring_days), picked_items_arg()},
         .run = handler(create_stocktake)});
  r.add({.name = "get_stocktake", .args = {arg_id()}, .db = DbAccess::Read, .run = handler(get_stocktake)});
  r.add({.name = "get_stocktake_summary", .args = {arg_id()}, .db = DbAccess::Read,
         .run = handler(get_stocktake_summary)});
  r.add({.name = "list_stocktake_lines_window",
         .args = stocktake_line_window_args(),
         .db = DbAccess::Read,
         .run = handler(list_stocktake_lines_window)});
  r.add({.name = "find_stocktake_line",
         .args = {field("stocktakeId", &SheetItemQuery::stocktake_id), field("itemId", &SheetItemQuery::item_id)},
         .db = DbAccess::Read,
         .run = handler(find_stocktake_line)});
  r.add({.name = "take_stocktake_lots", .args = {arg_id()}, .run = handler(take_stocktake_lots)});
  r.add({.name = "prepare_stocktake_sheet", .args = {arg_id()}, .run = handler(prepare_stocktake_sheet)});
  r.add({.name = "update_stocktake_line",
         .args = {field("input", &Create<StocktakeLineUpdate>::input, kStocktakeLineUpdate)},
         .run = handler(update_stocktake_line),
         .audit = audit_record(
             "update_stocktake_line", "stocktake_line",
             audit_id_from<Create<StocktakeLineUpdate>>([](const auto& in) { return in.input.line_id; }),
             snapshot_stocktake_line)});
  r.add({.name = "apply_stocktake",
         .args = {field("id", &ApplyStocktake::id), field("moved", &ApplyStocktake::moved)},
         .run = handler(apply_stocktake),
         .audit = audit_record("apply_stocktake", "stocktake", audit_id(&ApplyStocktake::id), snapshot_stocktake),
         .admin = AdminRule::Required});
  r.add({.name = "update_stocktake_lot",
         .args = {field("input", &Create<StocktakeLotUpdate>::input, kStocktakeLotUpdate)},
         .run = handler(update_stocktake_lot)});
  r.add({.name = "add_stocktake_lot",
         .args = {field("input", &Create<FoundLot>::input, kFoundLot)},
         .run = handler(add_stocktake_lot)});
  r.add({.name = "choose_stocktake_line",
         .args = {field("input", &Create<LineChoice>::input, kLineChoice)},
         .run = handler(choose_stocktake_line)});
  r.add(audited_by_id("delete_stocktake", delete_stocktake, "stocktake", snapshot_stocktake));
}

}  // namespace qalvex
