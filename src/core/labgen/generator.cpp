/*
 * Fills a laboratory database with made-up but consistent stock data of a chosen size, drawn from
 * one fixed random stream. generate_data_folder creates the folder and its administrator, then
 * generate plans lots and movements in memory before writing them, because lot quantities and item
 * totals come out of the movements. Rows go in parents first, so that stored ids can be looked up
 * through vector indexes. complete_data_folder adds the audit trail and movement destinations to
 * an existing folder, and unexplained_batches checks that stored quantities agree with the
 * movement log.
 */
#include "labgen/generator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "app_state.h"
#include "bridge/registry.h"
#include "clock.h"
#include "db/connection.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "platform.h"

namespace qalvex::labgen {

namespace {

// splitmix64: the same sequence on every platform and standard library.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  // Each call moves the state on by one step, so adding, removing or reordering a draw anywhere
  // changes the values that later draws produce.
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  // Uniform in [lo, hi], both included.
  std::int64_t between(std::int64_t lo, std::int64_t hi) {
    // Needs hi >= lo, since hi = lo - 1 would make the divisor zero. For between(1, 3) the
    // remainder is 0, 1 or 2, giving 1 to 3.
    return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  // True for remainders below `chance`: per_mille(40) accepts 0 to 39 out of 1000, about 4 in a
  // hundred.
  bool per_mille(int chance) { return static_cast<int>(next() % 1000) < chance; }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& from) {
    return from[next() % N];
  }

 private:
  std::uint64_t state_;
};

// Fixed, so that repeated runs with the same size replay the same draws.
constexpr std::uint64_t kSeed = 0x51A17E5C0FFEEULL;

// Twelve bases times five kinds give 60 distinct names. generate writes the 12 and the 60 as plain
// numbers, so they have to change together with these arrays.
constexpr std::array<const char*, 12> kCategoryBases = {
    "كيمياء حيوية", "أمراض الدم",   "مناعة وأمصال", "هرمونات",        "أحياء دقيقة",   "تحاليل البول",
    "تخثر الدم",    "بنك الدم",     "أمراض معدية",  "مستهلكات عامة", "أنابيب وحاويات", "شرائح ومجاهر"};
constexpr std::array<const char*, 5> kCategoryKinds = {"", " - كواشف", " - معايرات", " - ضوابط جودة", " - مستهلكات"};

constexpr std::array<const char*, 30> kAnalytes = {
    "جلوكوز",   "كرياتينين", "يوريا",     "كوليسترول", "دهون ثلاثية", "ألبومين",     "بيليروبين", "حديد",
    "فيريتين",  "HbA1c",     "TSH",       "FT4",       "CRP",         "عامل روماتويدي", "HCV",       "HBsAg",
    "HIV 1/2",  "تروبونين",  "D-Dimer",   "PT",        "APTT",        "فيبرينوجين",  "مزرعة دم",  "صبغة جرام",
    "أجار دم",  "شرائط بول", "أنابيب EDTA", "أنابيب سيترات", "أطراف ماصات", "ALT"};
constexpr std::array<const char*, 6> kForms = {"كاشف", "كيت", "معايرة", "ضابط جودة", "محلول", "مستهلك"};
constexpr std::array<const char*, 12> kMakers = {"روش",  "سيمنز",  "أبوت",   "بيكمان", "سنوفا", "بيو راد",
                                                 "ماينراي", "سيسمكس", "هوريبا", "راندوكس", "أورثو", "ديا سورين"};
constexpr std::array<const char*, 6> kUnits = {"عبوة", "علبة", "قارورة", "كيت", "كرتونة", "قطعة"};
constexpr std::array<double, 8> kMinStocks = {0, 10, 20, 50, 100, 200, 500, 1000};
// Has as many entries as kStaff on purpose: an issue uses one index, Move::who, for both its
// department and its employee.
constexpr std::array<const char*, 6> kDepartments = {"قسم الكيمياء", "قسم الدم",     "قسم المناعة",
                                                     "قسم الأحياء الدقيقة", "الطوارئ", "بنك الدم"};
// The first four names also appear as the administrator's colleagues in the audit trail.
constexpr std::array<const char*, 6> kStaff = {"أحمد سالم", "فاطمة علي", "خالد يوسف",
                                               "مريم حسن",  "سارة محمود", "عمر إبراهيم"};

constexpr const char* kReceiptReason = "استلام وارد";
// kInsertAuditTrail spells out this same text in its movement snapshots, so a change here needs
// one there too.
constexpr const char* kIssueReason = "صرف من المخزون";
constexpr const char* kAdjustReason = "تسوية جرد";

constexpr const char* kInsertCategory = "INSERT INTO categories (name) VALUES (?1)";
constexpr const char* kInsertSupplier = "INSERT INTO suppliers (name, phone, notes) VALUES (?1, ?2, ?3)";
constexpr const char* kInsertItem =
    "INSERT INTO items (code, name, category_id, unit, min_stock, notes, is_active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr const char* kInsertBatch =
    "INSERT INTO batches (item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, supplier_id, "
    "received_date, notes, created_by) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr const char* kInsertMovement =
    "INSERT INTO movements (item_id, batch_id, type, quantity, reason, reference, date, notes, created_by) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)";
constexpr const char* kInsertStocktake =
    "INSERT INTO stocktakes (date, status, notes, created_by) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kInsertLine =
    "INSERT INTO stocktake_lines (stocktake_id, item_id, system_qty, counted_qty, notes) VALUES (?1, ?2, ?3, ?4, ?5)";
// The audit trail, generated in SQLite itself: a recursive counter, a kind per
// row by a fixed mix (per hundred: 30 sign-ins, 20 sign-outs, 5 failed sign-ins,
// 15 movement edits, 5 movement deletions, 15 lot edits, 10 item edits), an
// employee per row (the administrator or one of four colleagues), and snapshots
// shaped like the ones the commands record; ids rise with `at`, as appended.
// ?1 rows, ?2 first second (Unix time), ?3 seconds spanned, ?4 the administrator's
// id, ?5 its name, ?6..?9 the colleagues' names, ?10 movements, ?11 lots, ?12 items.
constexpr const char* kInsertAuditTrail = R"SQL(
WITH RECURSIVE
  n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1),
  r AS (SELECT i, (i * 7919) % 100 AS k, (i * 13 + i / 977) % 5 AS e, ?2 + (i - 1) * ?3 / ?1 AS t FROM n),
  s AS (SELECT i, t, ?4 + e AS eid,
               CASE e WHEN 0 THEN ?5 WHEN 1 THEN ?6 WHEN 2 THEN ?7 WHEN 3 THEN ?8 ELSE ?9 END AS ename,
               CASE e WHEN 0 THEN 'admin' ELSE 'employee' END AS erole,
               CASE WHEN k < 30 THEN 'login' WHEN k < 50 THEN 'logout' WHEN k < 55 THEN 'login_failed'
                    WHEN k < 70 THEN 'update_movement' WHEN k < 75 THEN 'delete_movement'
                    WHEN k < 90 THEN 'update_batch' ELSE 'update_item' END AS kind
        FROM r),
  x AS (SELECT s.*,
               CASE WHEN kind IN ('login', 'logout') THEN eid
                    WHEN kind IN ('update_movement', 'delete_movement') THEN 1 + (i * 104729) % ?10
                    WHEN kind = 'update_batch' THEN 1 + (i * 7907) % ?11
                    WHEN kind = 'update_item' THEN 1 + (i * 4099) % ?12 END AS rid,
               date(t, 'unixepoch') AS day,
               strftime('%Y-%m-%d %H:%M:%S', t - 86400 * (1 + i % 40), 'unixepoch') AS made
        FROM s)
INSERT INTO audit_log (at, employee_id, employee_name, kind, record_type, record_id, before_json, after_json)
SELECT strftime('%Y-%m-%dT%H:%M:%SZ', t, 'unixepoch'),
       CASE WHEN kind = 'login_failed' THEN NULL ELSE eid END,
       CASE WHEN kind = 'login_failed' THEN NULL ELSE ename END,
       kind,
       CASE WHEN kind IN ('login', 'logout', 'login_failed') THEN 'session'
            WHEN kind IN ('update_movement', 'delete_movement') THEN 'movement'
            WHEN kind = 'update_batch' THEN 'batch' ELSE 'item' END,
       rid,
       CASE WHEN kind = 'logout' THEN json_object('name', ename, 'role', erole)
            WHEN kind IN ('update_movement', 'delete_movement') THEN
              json_object('id', rid, 'item_id', 1 + rid % ?12, 'batch_id', 1 + rid % ?11, 'type', 'out',
                          'quantity', -(1 + i % 25), 'reason', 'صرف من المخزون', 'reference', 'قسم الكيمياء',
                          'date', day, 'notes', NULL, 'created_by', ename, 'created_at', made)
            WHEN kind = 'update_batch' THEN
              json_object('id', rid, 'item_id', 1 + rid % ?12, 'lot_number', printf('L%07d', rid),
                          'expiry_date', date(t, 'unixepoch', '+400 days'), 'quantity', 10 + i % 90,
                          'initial_quantity', 100, 'unit_cost', 12.5 + i % 7, 'supplier_id', 1 + rid % 30,
                          'received_date', date(t, 'unixepoch', '-30 days'), 'notes', NULL, 'created_by', ename,
                          'created_at', made, 'status', 'released', 'opened_at', NULL, 'opened_by', NULL)
            WHEN kind = 'update_item' THEN
              json_object('id', rid, 'code', printf('RG-%06d', rid), 'name', 'كاشف جلوكوز - روش ' || rid,
                          'category_id', 1 + rid % 60, 'unit', 'علبة', 'min_stock', 20, 'notes', NULL,
                          'is_active', 1, 'created_at', made, 'requires_acceptance', 0, 'stability_days', NULL,
                          'gtin', NULL)
       END,
       CASE WHEN kind = 'login' THEN json_object('name', ename, 'role', erole)
            WHEN kind = 'login_failed' THEN json_object('username', CASE WHEN i % 3 = 0 THEN 'admin' ELSE ename END)
            WHEN kind = 'update_movement' THEN
              json_object('id', rid, 'item_id', 1 + rid % ?12, 'batch_id', 1 + rid % ?11, 'type', 'out',
                          'quantity', -(2 + i % 25), 'reason', 'صرف من المخزون', 'reference', 'قسم الكيمياء',
                          'date', day, 'notes', 'تصحيح الكمية بعد المراجعة', 'created_by', ename, 'created_at', made)
            WHEN kind = 'update_batch' THEN
              json_object('id', rid, 'item_id', 1 + rid % ?12, 'lot_number', printf('L%07d', rid),
                          'expiry_date', date(t, 'unixepoch', '+430 days'), 'quantity', 10 + i % 90,
                          'initial_quantity', 100, 'unit_cost', 12.5 + i % 7, 'supplier_id', 1 + rid % 30,
                          'received_date', date(t, 'unixepoch', '-30 days'), 'notes', 'مراجعة', 'created_by', ename,
                          'created_at', made, 'status', 'released', 'opened_at', NULL, 'opened_by', NULL)
            WHEN kind = 'update_item' THEN
              json_object('id', rid, 'code', printf('RG-%06d', rid), 'name', 'كاشف جلوكوز - روش ' || rid,
                          'category_id', 1 + rid % 60, 'unit', 'علبة', 'min_stock', 40, 'notes', 'حد الطلب الجديد',
                          'is_active', 1, 'created_at', made, 'requires_acceptance', 0, 'stability_days', NULL,
                          'gtin', NULL)
       END
FROM x
)SQL";
// Spreads rows by the remainder of their id, which relies on the ids of sections and reasons being
// consecutive. With six sections numbered from 1, movement 8 gets 1 + 8 % 6 = 3. An empty table
// gives NULL and leaves the column unset. The NULL conditions keep values that are already there.
constexpr const char* kSpreadDestinations = R"SQL(
UPDATE movements SET section_id = (SELECT MIN(id) FROM sections) + id % (SELECT COUNT(*) FROM sections)
  WHERE type = 'out' AND section_id IS NULL;
UPDATE movements SET out_reason_id = (SELECT MIN(id) FROM stock_out_reasons) + id % (SELECT COUNT(*) FROM stock_out_reasons)
  WHERE type = 'adjust' AND quantity < 0 AND out_reason_id IS NULL;
)SQL";
// Looks at sections alone; a single movement with a section counts as the whole spreading having
// been done.
constexpr const char* kHasDestinations = "SELECT EXISTS (SELECT 1 FROM movements WHERE section_id IS NOT NULL)";
// Leaves out the registration kind, so that registering the administrator in generate_data_folder
// is not mistaken for a generated trail.
constexpr const char* kCountAuditTrail = "SELECT COUNT(*) FROM audit_log WHERE kind <> 'register_employee'";
constexpr const char* kFirstAdministrator = "SELECT id, name FROM employees WHERE role = 'admin' ORDER BY id LIMIT 1";

// Movements without a lot are skipped, as they cannot explain any lot's quantity.
constexpr const char* kMovementSums = "SELECT batch_id, quantity FROM movements WHERE batch_id IS NOT NULL";
constexpr const char* kBatchQuantities = "SELECT id, quantity FROM batches";

// Held as a small number while planning; the movement insert turns it into the texts "in", "out"
// and "adjust".
enum class Type : std::uint8_t { In, Out, Adjust };

// A catalogue row kept in memory; its position in the vector is what Lot::item refers to, while
// `id` is the database's key.
struct Item {
  std::int64_t id = 0;
  std::string name;
  bool active = true;
  double total = 0;  // final stock, for the stocktake snapshots
};

// A planned delivery. Its quantities are settled while its movements are planned, and its row is
// written only after that.
struct Lot {
  std::int32_t item = 0;  // index into items
  std::int32_t received = 0;  // day number
  std::optional<std::int32_t> expiry;
  std::int32_t supplier = 0;  // index into suppliers
  // Comes from moves_per_lot and is at least 1 for an exhausted lot, which needs a movement to
  // empty it.
  std::int32_t moves = 0;     // movements besides the receipt
  // Drawn first, then raised if the lot has too many lowering movements to give each one a whole
  // unit.
  std::int64_t received_qty = 0;
  double quantity = 0;  // on hand after all movements
  double unit_cost = 0;
  std::string lot_number;  // empty: none
  // Such a lot gets no raising corrections and has its whole receipt taken out, so it ends at
  // zero.
  bool exhausted = false;
  std::uint8_t staff = 0;
  bool noted = false;
  // Zero until the lot is inserted; movements read it afterwards for their batch_id.
  std::int64_t id = 0;
};

// A planned movement. It refers to its lot by index because it is made before the lot has a
// database id.
struct Move {
  std::int32_t lot;  // index into lots
  std::int32_t day;
  // The receipt is 0 and later movements count from 1, so the receipt stays first even when an
  // issue falls on the same day.
  std::int32_t seq;  // order within the lot
  Type type;
  std::uint8_t who;  // department of an issue, staff of a receipt
  bool noted;
  // Signed: receipts and raising corrections are positive, issues and lowering corrections
  // negative. A lot's movements therefore add up to its stock.
  double quantity;
};

// Day numbers since the epoch and their "YYYY-MM-DD" texts.
class Days {
 public:
  // Formats the whole range of dates once, so that writing many rows costs a lookup and not a
  // conversion each. The range runs from 3000 days before the reference day to 2000 after it.
  explicit Days(std::int32_t reference) : first_(reference - 3000) {
    for (std::int32_t d = first_; d <= reference + 2000; ++d) {
      texts_.push_back(format_date(std::chrono::year_month_day{std::chrono::sys_days{std::chrono::days{d}}}));
    }
  }
  // Index 0 is the first day and index 3000 the reference day. A day outside the range throws from
  // at(), so wider date ranges need wider limits in the constructor.
  const std::string& text(std::int32_t day) const { return texts_.at(static_cast<std::size_t>(day - first_)); }

 private:
  std::int32_t first_;
  std::vector<std::string> texts_;
};

// Reports a stage's progress for as long as it lives: zero at the start, about a hundred steps
// between, and the total when its scope ends. It keeps a reference to the callback, which must
// outlive it.
class Reporter {
 public:
  // A total of 1000 gives a step of 10. Totals below 100 would give 0, so the step is held at 1 or
  // more to keep the remainder in tick valid.
  Reporter(const Progress& progress, std::string_view stage, std::int64_t total)
      : progress_(progress), stage_(stage), total_(total), step_(std::max<std::int64_t>(total / 100, 1)) {
    report(0);
  }
  void tick(std::int64_t done) {
    if (done % step_ == 0) report(done);
  }
  ~Reporter() { report(total_); }

 private:
  void report(std::int64_t done) {
    // An empty callback means silence. Comparing with last_ keeps the destructor from repeating a
    // total that the last tick already reported.
    if (progress_ && done != last_) progress_(stage_, done, total_);
    last_ = done;
  }
  std::int64_t last_ = -1;
  const Progress& progress_;
  std::string_view stage_;
  std::int64_t total_;
  std::int64_t step_;
};

// Pads with zeros on the left: 7 at width 3 becomes "007". A number already wider than that is
// kept whole, so 1234 stays "1234".
std::string padded(std::int64_t n, int width) {
  std::string s = std::to_string(n);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<std::size_t>(width - static_cast<int>(s.size())), '0');
  return s;
}

// Splits `amount` whole units into `parts` parts of at least one unit each.
std::vector<std::int64_t> split(Rng& rng, std::int64_t amount, std::int64_t parts) {
  // Needs parts >= 1 and amount >= parts. Every part gets one unit first, and the spare units are
  // shared by random weight. For 20 units and weights 50, 30 and 20 the spare is 17, giving 9, 6
  // and 4.
  std::vector<std::int64_t> weights(static_cast<std::size_t>(parts));
  for (auto& w : weights) w = rng.between(1, 100);
  const std::int64_t sum = std::accumulate(weights.begin(), weights.end(), std::int64_t{0});
  const std::int64_t spare = amount - parts;
  std::vector<std::int64_t> out(static_cast<std::size_t>(parts));
  std::int64_t given = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = 1 + spare * weights[i] / sum;
    given += out[i];
  }
  // Integer division rounds down, so a few units may be left over; the last part takes them. In
  // the example 19 of 20 were given, and the last part grows from 4 to 5.
  out.back() += amount - given;
  return out;
}

// Movements per lot besides its receipt: about the mean, summing exactly to `target`.
std::vector<std::int32_t> moves_per_lot(Rng& rng, const std::vector<Lot>& lots, std::int64_t target) {
  // Needs at least one lot, because the mean divides by their number. Draws a rough count per lot,
  // then corrects random lots one movement at a time until the sum is exact.
  const std::int64_t n = static_cast<std::int64_t>(lots.size());
  const std::int64_t mean = target / n;
  std::vector<std::int32_t> k(lots.size());
  std::int64_t sum = 0;
  for (std::size_t j = 0; j < lots.size(); ++j) {
    // The range 0 to twice the mean averages to the mean: 3600 movements over 400 lots give a mean
    // of 9 and draws from 0 to 18.
    k[j] = static_cast<std::int32_t>(rng.between(0, 2 * mean));
    if (lots[j].exhausted && k[j] == 0) k[j] = 1;
    sum += k[j];
  }
  while (sum < target) {
    ++k[static_cast<std::size_t>(rng.between(0, n - 1))];
    ++sum;
  }
  // Lots already at their floor are passed over and another is drawn. The floor is 1 for an
  // exhausted lot and 0 otherwise, so the target has to be at least the number of exhausted lots.
  while (sum > target) {
    auto j = static_cast<std::size_t>(rng.between(0, n - 1));
    if (k[j] > (lots[j].exhausted ? 1 : 0)) {
      --k[j];
      --sum;
    }
  }
  return k;
}

// Stands in for the desktop, which AppState requires, when there is no user present: saving is
// answered as cancelled, opening does nothing, and printing throws.
class Platformless : public Platform {
 public:
  std::optional<std::filesystem::path> choose_save_path(const std::string&) override { return std::nullopt; }
  std::filesystem::path temp_dir() override { return std::filesystem::temp_directory_path(); }
  void print_to_pdf(const std::filesystem::path&, const std::optional<PaperSize>&) override { throw std::runtime_error("no printer"); }
  void open_file(const std::filesystem::path&) override {}
};

}  // namespace

Size size_s() { return {"S", 1000, 10000, 100000, 30, 60, 10, 0}; }
Size size_l() { return {"L", 10000, 100000, 1000000, 300, 60, 10, 1000000}; }
Size size_xl() { return {"XL", 20000, 300000, 5000000, 600, 60, 10, 1000000}; }
Size size_tiny() { return {"tiny", 60, 400, 4000, 5, 12, 3, 2000}; }

// Names match exactly, including case: "tiny" is found and "Tiny" is not. An unknown name gives
// nullopt, leaving the caller to decide what to do.
std::optional<Size> size_named(std::string_view name) {
  if (name == "S") return size_s();
  if (name == "L") return size_l();
  if (name == "XL") return size_xl();
  if (name == "tiny") return size_tiny();
  return std::nullopt;
}

// The carriage return redraws one console line for the running stage, and the newline comes once
// done reaches the total. The stage is printed with an explicit length because a string_view need
// not end in a null character.
Progress stderr_progress() {
  return [](std::string_view stage, std::int64_t done, std::int64_t total) {
    std::fprintf(stderr, "\r  %-12.*s %10lld / %lld", static_cast<int>(stage.size()), stage.data(),
                 static_cast<long long>(done), static_cast<long long>(total));
    if (done == total) std::fputc('\n', stderr);
    std::fflush(stderr);
  };
}

void generate(Connection& db, const Size& size, const Progress& progress) {
  // Each lot spends one movement on its receipt, so there must be at least as many movements as
  // lots. The catalogue counts must be positive because random indexes are drawn from 0 to count -
  // 1.
  if (size.movements < size.lots || size.items <= 0 || size.suppliers <= 0 || size.categories <= 0) {
    throw std::invalid_argument("every lot needs its receipt, and the catalogue cannot be empty");
  }
  // One stream serves the catalogue, lots, movements and stocktakes in turn, so an extra draw
  // early on changes the data after it.
  Rng rng(kSeed);
  const auto reference = static_cast<std::int32_t>(
      std::chrono::sys_days{kReferenceDay}.time_since_epoch().count());
  const Days days(reference);

  // Covers everything down to the commit at the end, including the audit trail and destinations,
  // which open no transaction of their own.
  Transaction tx(db);

  // Catalogue.
  std::vector<std::int64_t> categories;
  {
    Reporter r(progress, "categories", size.categories);
    for (std::int64_t i = 0; i < size.categories; ++i) {
      // The base changes with every category and the kind with every twelfth: i = 13 takes base 1
      // and kind 1.
      std::string name = std::string(kCategoryBases[static_cast<std::size_t>(i) % kCategoryBases.size()]) +
                         kCategoryKinds[static_cast<std::size_t>(i / 12) % kCategoryKinds.size()];
      // From the 61st category on the combinations repeat, so a round number keeps names apart: i
      // = 60 reuses the first name with " 2" added.
      if (i >= 60) name += " " + std::to_string(i / 60 + 1);
      db.prepare(kInsertCategory).bind(1, name).exec();
      // Keeps the key the database gave, so that later code can draw a plain index and still refer
      // to the right row.
      categories.push_back(db.last_insert_rowid());
      r.tick(i + 1);
    }
  }
  std::vector<std::int64_t> suppliers;
  {
    Reporter r(progress, "suppliers", size.suppliers);
    for (std::int64_t i = 0; i < size.suppliers; ++i) {
      // Makers are drawn with repeats; the running number is what makes each supplier's name
      // distinct.
      const std::string name = std::string("شركة ") + rng.pick(kMakers) + " للتجهيزات الطبية " + padded(i + 1, 3);
      const std::string phone = "05" + padded(rng.between(0, 99999999), 8);
      std::optional<std::string> notes;
      if (rng.per_mille(200)) notes = "توريد شهري";
      db.prepare(kInsertSupplier).bind(1, name).bind(2, phone).bind(3, notes).exec();
      suppliers.push_back(db.last_insert_rowid());
      r.tick(i + 1);
    }
  }
  std::vector<Item> items(static_cast<std::size_t>(size.items));
  {
    Reporter r(progress, "items", size.items);
    for (std::int64_t i = 0; i < size.items; ++i) {
      Item& item = items[static_cast<std::size_t>(i)];
      item.name = std::string(rng.pick(kForms)) + " " + rng.pick(kAnalytes) + " - " + rng.pick(kMakers);
      item.active = !rng.per_mille(kInactiveItemsPerMille);
      std::optional<std::int64_t> category;
      // About one item in twenty is left without a category, so that screens and reports also meet
      // that case.
      if (!rng.per_mille(50)) category = categories[static_cast<std::size_t>(rng.between(0, size.categories - 1))];
      std::optional<std::string> notes;
      if (rng.per_mille(100)) notes = "يحفظ بين 2 و8 درجات مئوية";
      db.prepare(kInsertItem)
          .bind(1, "RG-" + padded(i + 1, 6))
          .bind(2, item.name)
          .bind(3, category)
          .bind(4, rng.pick(kUnits))
          .bind(5, rng.pick(kMinStocks))
          .bind(6, notes)
          .bind(7, item.active)
          .exec();
      item.id = db.last_insert_rowid();
      r.tick(i + 1);
    }
  }

  // Lots, received over the last three years, in the order they arrived.
  std::vector<Lot> lots(static_cast<std::size_t>(size.lots));
  // Lots refer to items and suppliers by vector index here; the indexes become database ids when
  // the rows are written.
  for (Lot& lot : lots) {
    lot.item = static_cast<std::int32_t>(rng.between(0, size.items - 1));
    lot.supplier = static_cast<std::int32_t>(rng.between(0, size.suppliers - 1));
    lot.exhausted = rng.per_mille(kExhaustedPerMille);
    if (rng.per_mille(kNoExpiryPerMille)) {
      lot.received = reference - static_cast<std::int32_t>(rng.between(0, 3 * 365));
    } else {
      // The expiry is placed around the reference day first and the receipt is worked back from
      // it, so the data holds both expired and current lots.
      lot.expiry = reference + static_cast<std::int32_t>(rng.between(-kExpiryDaysBefore, kExpiryDaysAfter));
      const auto shelf = static_cast<std::int32_t>(rng.between(90, 900));
      // Keeps the receipt at least 90 days before expiry and no later than the reference day. An
      // expiry 400 days ahead with a shelf life of 500 gives a receipt 100 days ago; with a shelf
      // life of 100 it would lie 300 days ahead, so the recent date is used.
      lot.received = std::min(*lot.expiry - shelf, reference - static_cast<std::int32_t>(rng.between(0, 60)));
    }
    lot.received_qty = rng.between(20, 1000);
    // Drawn in hundredths, so costs run from 5.00 to 500.00 with at most two decimals.
    lot.unit_cost = static_cast<double>(rng.between(500, 50000)) / 100.0;
    lot.staff = static_cast<std::uint8_t>(rng.next() % kStaff.size());
    lot.noted = rng.per_mille(50);
  }
  // Must come before numbering and inserting, so that lot numbers and ids rise with the receipt
  // date. The stable sort keeps lots of the same day in the order they were drawn.
  std::stable_sort(lots.begin(), lots.end(), [](const Lot& a, const Lot& b) { return a.received < b.received; });
  for (std::size_t j = 0; j < lots.size(); ++j) {
    // About 3 in a hundred lots stay without a number. The others carry the receipt year and their
    // position among all lots: the 42nd, received in 2024, is L2024-000042.
    if (!rng.per_mille(30)) {
      lots[j].lot_number = "L" + days.text(lots[j].received).substr(0, 4) + "-" + padded(static_cast<std::int64_t>(j + 1), 6);
    }
  }

  // Their movements: the receipt, then issues and a few corrections in date
  // order, never taking a lot below zero; a used-up lot ends at exactly zero.
  const std::vector<std::int32_t> k = moves_per_lot(rng, lots, size.movements - size.lots);
  std::vector<Move> moves;
  moves.reserve(static_cast<std::size_t>(size.movements));
  for (std::size_t j = 0; j < lots.size(); ++j) {
    Lot& lot = lots[j];
    lot.moves = k[j];
    const auto index = static_cast<std::int32_t>(j);
    // Planned before the final quantity is known; the amount is set again below once the lowering
    // movements are counted.
    moves.push_back({index, lot.received, 0, Type::In, lot.staff, lot.noted, static_cast<double>(lot.received_qty)});

    std::vector<Type> types(static_cast<std::size_t>(lot.moves), Type::Out);
    std::vector<bool> raises(types.size(), false);
    std::int64_t lowering = 0;
    for (std::size_t m = 0; m < types.size(); ++m) {
      // About 4 in a hundred movements are corrections, and of those some 40 in a hundred raise
      // the stock, except in exhausted lots, where a raise could leave something over.
      if (rng.per_mille(40)) {
        types[m] = Type::Adjust;
        raises[m] = !lot.exhausted && rng.per_mille(400);
      }
      if (!raises[m]) ++lowering;
    }
    // Each lowering movement must take at least one unit and a lot in use must keep one, so the
    // receipt has to exceed their number. With 20 received and 30 lowering movements it becomes
    // 35.
    if (lot.received_qty <= lowering) lot.received_qty = lowering + 5;
    moves[moves.size() - 1].quantity = static_cast<double>(lot.received_qty);
    std::int64_t taken = lot.received_qty;
    if (!lot.exhausted) {
      taken = lot.received_qty * rng.between(10, 90) / 100;
      // Between a tenth and nine tenths is taken, but no less than one unit per lowering movement
      // and never the whole lot. For 35 received, 30 lowering movements and a draw of 50, 17 is
      // raised to 30 and 5 remain. The bounds cannot cross, because the receipt was made larger
      // than `lowering` above.
      taken = std::clamp(taken, lowering, lot.received_qty - 1);
    }
    // split cannot make zero parts, so a lot with no lowering movements gets an empty list.
    const std::vector<std::int64_t> parts = lowering > 0 ? split(rng, taken, lowering) : std::vector<std::int64_t>{};

    // Nothing moves after the reference day or after the lot's expiry. The outer max keeps the
    // range from ending before the receipt, as the date draw below requires.
    const std::int32_t last = std::max(lot.received, std::min(reference, lot.expiry.value_or(reference)));
    std::vector<std::int32_t> when(types.size());
    for (auto& d : when) d = static_cast<std::int32_t>(rng.between(lot.received, last));
    // Dates are drawn freely and then sorted, so that the movement numbers given below rise with
    // the date.
    std::sort(when.begin(), when.end());

    std::int64_t on_hand = lot.received_qty;
    std::size_t part = 0;
    for (std::size_t m = 0; m < types.size(); ++m) {
      // A part is used up only by a lowering movement, and there are exactly `lowering` of them.
      // The parts add up to no more than the receipt and raises only add, so the balance stays at
      // zero or above at every step.
      const std::int64_t change = raises[m] ? rng.between(1, 3) : -parts[part++];
      on_hand += change;
      moves.push_back({index, when[m], static_cast<std::int32_t>(m + 1), types[m],
                       static_cast<std::uint8_t>(rng.next() % kDepartments.size()), rng.per_mille(100),
                       static_cast<double>(change)});
    }
    // The balance equals the sum of the lot's movements, receipt included. This is the agreement
    // unexplained_batches checks, so a quantity changed after this point needs a matching
    // movement.
    lot.quantity = static_cast<double>(on_hand);
    // Adds up across the item's lots; the stocktakes below use this final total.
    items[static_cast<std::size_t>(lot.item)].total += lot.quantity;
  }

  {
    Reporter r(progress, "lots", size.lots);
    std::int64_t done = 0;
    // Written in receipt order and before the movements, which need the ids assigned here.
    for (Lot& lot : lots) {
      std::optional<std::string> lot_number;
      if (!lot.lot_number.empty()) lot_number = lot.lot_number;
      std::optional<std::string> expiry;
      if (lot.expiry) expiry = days.text(*lot.expiry);
      std::optional<std::string> notes;
      if (lot.noted) notes = "وصلت مبردة";
      db.prepare(kInsertBatch)
          .bind(1, items[static_cast<std::size_t>(lot.item)].id)
          .bind(2, lot_number)
          .bind(3, expiry)
          .bind(4, lot.quantity)
          .bind(5, static_cast<double>(lot.received_qty))
          .bind(6, lot.unit_cost)
          .bind(7, suppliers[static_cast<std::size_t>(lot.supplier)])
          .bind(8, days.text(lot.received))
          .bind(9, notes)
          .bind(10, kStaff[lot.staff])
          .exec();
      lot.id = db.last_insert_rowid();
      r.tick(++done);
    }
  }

  // The log in the order it was written: by date, each lot's own in sequence.
  std::sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) {
    // Lot and sequence together identify a movement, so no two compare as equal and the plain sort
    // has just one possible result.
    if (a.day != b.day) return a.day < b.day;
    if (a.lot != b.lot) return a.lot < b.lot;
    return a.seq < b.seq;
  });
  {
    Reporter r(progress, "movements", size.movements);
    std::int64_t done = 0;
    for (const Move& m : moves) {
      const Lot& lot = lots[static_cast<std::size_t>(m.lot)];
      auto st = db.prepare(kInsertMovement);
      st.bind(1, items[static_cast<std::size_t>(lot.item)].id).bind(2, lot.id).bind(4, m.quantity).bind(7, days.text(m.day));
      // The columns shared by the three kinds are bound above; each case has to fill 3, 5, 6, 8
      // and 9 itself.
      switch (m.type) {
        case Type::In:
          // The receipt's reference is the lot number, or "-" for a lot without one; its note and
          // employee come from the lot and so match the lot's own row.
          st.bind(3, "in").bind(5, kReceiptReason).bind(6, lot.lot_number.empty() ? std::string("-") : lot.lot_number);
          st.bind(8, lot.noted ? std::optional<std::string>("وصلت مبردة") : std::nullopt).bind(9, kStaff[lot.staff]);
          break;
        case Type::Out:
          // The same index picks the department and the employee, so issues to one department are
          // always recorded by the same person.
          st.bind(3, "out").bind(5, kIssueReason).bind(6, kDepartments[m.who]);
          st.bind(8, m.noted ? std::optional<std::string>("صرف روتيني") : std::nullopt).bind(9, kStaff[m.who]);
          break;
        case Type::Adjust:
          // Corrections carry neither a reference nor an employee, so readers of the log also meet
          // empty values there.
          st.bind(3, "adjust").bind(5, kAdjustReason).bind_null(6);
          st.bind(8, m.noted ? std::optional<std::string>("فرق عند العد") : std::nullopt).bind_null(9);
          break;
      }
      st.exec();
      r.tick(++done);
    }
  }

  // Quarterly stocktakes of the active items, the latest one still being counted.
  std::vector<const Item*> active;
  for (const Item& item : items) {
    if (item.active) active.push_back(&item);
  }
  // Lines are inserted in name order; items sharing a name keep their catalogue order.
  std::stable_sort(active.begin(), active.end(), [](const Item* a, const Item* b) { return a->name < b->name; });
  {
    Reporter r(progress, "stocktakes", size.stocktakes);
    for (std::int64_t s = 0; s < size.stocktakes; ++s) {
      const bool draft = s + 1 == size.stocktakes;
      // Counts back 90 days at a time from the reference day: with 10 stocktakes the first is 810
      // days earlier and the last falls on the day itself.
      const auto day = reference - static_cast<std::int32_t>(90 * (size.stocktakes - 1 - s));
      db.prepare(kInsertStocktake)
          .bind(1, days.text(day))
          .bind(2, draft ? "draft" : "applied")
          .bind(3, draft ? std::optional<std::string>("جرد ربع سنوي") : std::nullopt)
          .bind(4, kStaff[static_cast<std::size_t>(s) % kStaff.size()])
          .exec();
      const std::int64_t stocktake = db.last_insert_rowid();
      for (const Item* item : active) {
        std::optional<double> counted;
        // An applied stocktake has every line counted, while in the draft about half the lines
        // stay empty, as in a count still under way.
        if (!draft || rng.per_mille(500)) {
          counted = item->total;
          // About 2 in a hundred counts are redrawn up to 3 units either way and held at zero or
          // above. A draw of 0 still leaves the count equal to the stock.
          if (rng.per_mille(20)) counted = std::max(0.0, item->total + static_cast<double>(rng.between(-3, 3)));
        }
        // The system quantity is the item's final total in each stocktake, whatever its date, and
        // not the stock on that day.
        db.prepare(kInsertLine).bind(1, stocktake).bind(2, item->id).bind(3, item->total).bind(4, counted).bind_null(5).exec();
      }
      r.tick(s + 1);
    }
  }
  if (size.audit_entries > 0) add_audit_trail(db, size, progress);
  add_destinations(db);
  tx.commit();
}

// Issues spread over the shipped sections, and lowering corrections over the
// shipped reasons, so reports by section and by reason read real groups.
void add_destinations(Connection& db) {
  // Opens no transaction, so both callers wrap it in theirs. It must run after the movements
  // exist, as it only updates rows.
  db.exec(kSpreadDestinations);
}

void add_audit_trail(Connection& db, const Size& size, const Progress& progress) {
  // Nothing to add for a size without a trail; this also keeps the SQL from dividing by a row
  // count of zero.
  if (size.audit_entries <= 0) return;
  using namespace std::chrono;
  constexpr year_month_day kFirstDay{year{2020}, month{1}, day{1}};
  const std::int64_t first = duration_cast<seconds>(sys_days{kFirstDay}.time_since_epoch()).count();
  // The trail is spread evenly from the start of 2020 towards the reference day. Row i lies (i -
  // 1) * span / rows seconds after the start, so the first row is at the start itself and the last
  // falls short of the end.
  const std::int64_t span = duration_cast<seconds>(sys_days{kReferenceDay} - sys_days{kFirstDay}).count();
  // Used when the database has no administrator, as when generate runs on a bare schema. The four
  // colleagues take the ids that follow this one.
  std::int64_t admin = 1;
  std::string admin_name = kAdminName;
  {
    auto st = db.prepare(kFirstAdministrator);
    if (st.step()) {
      admin = st.get_int(0);
      admin_name = st.get_text(1);
    }
  }
  // The trail is a single statement, so progress goes straight from zero to the total.
  Reporter r(progress, "audit trail", size.audit_entries);
  // The record ids are computed from the movement, lot and item counts, assuming ids that run from
  // 1 without gaps. The size must therefore be the one the database was generated with.
  db.prepare(kInsertAuditTrail)
      .bind(1, size.audit_entries)
      .bind(2, first)
      .bind(3, span)
      .bind(4, admin)
      .bind(5, admin_name)
      .bind(6, kStaff[0])
      .bind(7, kStaff[1])
      .bind(8, kStaff[2])
      .bind(9, kStaff[3])
      .bind(10, size.movements)
      .bind(11, size.lots)
      .bind(12, size.items)
      .exec();
}

bool complete_data_folder(const std::filesystem::path& dir, const Size& size, const Progress& progress) {
  // Time stands at the reference day, so opening the folder does not depend on the day the program
  // is run.
  FixedClock clock(kReferenceDay);
  Platformless platform;
  AppState app(open_data_folder(dir), dir, clock, platform);
  auto db = app.lock();
  std::int64_t present = 0;
  {
    auto st = db->prepare(kCountAuditTrail);
    if (st.step()) present = st.get_int(0);
  }
  const bool missing = present < size.audit_entries;
  // A partial trail is refused and not topped up: the insert always writes the full set from its
  // first date, which would mix with the rows already there.
  if (missing && present > 0) throw std::runtime_error("the audit trail of " + dir.string() + " is partly filled");
  if (missing) {
    // A negative value counts in KiB, so this allows 256 MiB of pages in memory for the large
    // insert.
    db->exec("PRAGMA cache_size = -262144");
    // The trail and the destinations commit separately. If the second step fails, the trail stays,
    // and a later run finds it present and goes on to the destinations.
    Transaction tx(*db);
    add_audit_trail(*db, size, progress);
    tx.commit();
  }
  // A folder generated before movements named their section gets them now.
  const bool undirected = db->prepare(kHasDestinations).scalar<std::int64_t>() == 0;
  if (undirected) {
    Transaction tx(*db);
    add_destinations(*db);
    tx.commit();
  }
  // The migrations and the new rows into the file itself: callers copy the file alone.
  db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  // True when rows were added or updated, so false tells the caller that the folder already had
  // both parts.
  return missing || undirected;
}

void generate_data_folder(const std::filesystem::path& dir, const Size& size, const Progress& progress) {
  std::filesystem::create_directories(dir);
  // Checked before anything is opened, so an existing database is refused and not generated into.
  if (std::filesystem::exists(dir / kDatabaseFile)) {
    throw std::runtime_error("a database already exists in " + dir.string());
  }
  FixedClock clock(kReferenceDay);
  Platformless platform;
  AppState app(open_data_folder(dir), dir, clock, platform);
  const Registry registry = make_registry();
  const Json first = {{"input", {{"username", kAdminName}, {"password", kAdminPassword}}}};
  // Registers through the same command the application offers, so the administrator's record is
  // made by the application's own rules and not by an insert kept here.
  const Response r = registry.invoke(app, "register_employee", first, Caller{});
  if (!r.ok) throw std::runtime_error("registering the administrator failed: " + r.error);
  auto db = app.lock();
  // Clears any session left by the registration, so the generated folder starts with nobody signed
  // in.
  db->exec("DELETE FROM sessions");
  // A large cache keeps the single transaction in memory until it commits.
  db->exec("PRAGMA cache_size = -262144");
  generate(*db, size, progress);
  // Moves the write-ahead log into the database file and empties it, so the file holds the
  // generated rows by itself.
  db->exec("PRAGMA wal_checkpoint(TRUNCATE)");
}

// Counts the lots whose stored quantity differs from the sum of their movements; zero means the
// log accounts for the stock of every lot.
std::int64_t unexplained_batches(Connection& db) {
  // Two passes in memory: the log has no index on batch_id to sum it by batch.
  std::unordered_map<std::int64_t, double> sums;
  {
    auto st = db.prepare(kMovementSums);
    while (st.step()) sums[st.get_int(0)] += st.get_double(1);
  }
  std::int64_t unexplained = 0;
  auto st = db.prepare(kBatchQuantities);
  while (st.step()) {
    auto it = sums.find(st.get_int(0));
    // A lot without movements is compared with zero, so it counts as unexplained unless its
    // quantity is zero too.
    const double logged = it == sums.end() ? 0.0 : it->second;
    // The small tolerance absorbs rounding from adding doubles, so 0.1 + 0.2 still matches a
    // stored 0.3.
    if (std::abs(st.get_double(1) - logged) > 0.0001) ++unexplained;
  }
  return unexplained;
}

}  // namespace qalvex::labgen
