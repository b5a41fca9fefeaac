// Daily use, days of cover, order-by dates and the reorder list.
#include "stock/reorder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <unordered_map>

#include "app_state.h"
#include "bridge/registry.h"
#include "clock.h"
#include "commands.h"
#include "db/connection.h"
#include "db/statement.h"
#include "error.h"
#include "json_writer.h"
#include "people/audit.h"
#include "quantity.h"
#include "settings.h"
#include "window.h"

namespace qalvex {

namespace {

using std::chrono::sys_days;
using std::chrono::year_month_day;

sys_days day_of(const std::string& text) {
  const auto d = parse_date(text);
  if (!d) throw CommandError(kMsgBadDate);
  return sys_days(*d);
}

std::string day_text(sys_days d) { return format_date(year_month_day(d)); }

constexpr double kTiny = 1e-9;

}  // namespace

ReorderSettings read_reorder_settings(Connection& db) {
  ReorderSettings s;
  s.window_days = std::clamp<std::int64_t>(get_setting_days(db, "reorder_window_days", s.window_days), 7, 730);
  s.safety_days = std::clamp<std::int64_t>(get_setting_days(db, "reorder_safety_days", s.safety_days), 0, 365);
  s.default_lead_days =
      std::clamp<std::int64_t>(get_setting_days(db, "reorder_lead_days", s.default_lead_days), 0, 365);
  s.target_days = std::clamp<std::int64_t>(get_setting_days(db, "reorder_target_days", s.target_days), 1, 730);
  return s;
}

DailyUse daily_use(double opening, const std::vector<DayFlow>& days) {
  DailyUse u;
  std::vector<double> counted;
  double stock = opening;
  for (const DayFlow& d : days) {
    const bool in_stock = stock > kTiny || d.received || d.used > kTiny;
    if (in_stock) counted.push_back(d.used);
    stock += d.net;
  }
  u.days_counted = static_cast<std::int64_t>(counted.size());
  if (counted.empty()) return u;
  for (double v : counted) u.total += v;
  u.mean = u.total / static_cast<double>(counted.size());
  std::sort(counted.begin(), counted.end());
  const std::size_t n = counted.size();
  u.median = n % 2 ? counted[n / 2] : (counted[n / 2 - 1] + counted[n / 2]) / 2;
  if (u.median > kTiny) {
    u.rate = u.median;
    u.basis = "median";
  } else if (u.mean > kTiny) {
    u.rate = u.mean;
    u.basis = "mean";
  }
  return u;
}

Coverage coverage(const std::vector<UsableLot>& lots, double rate, const std::string& today) {
  Coverage c;
  if (rate <= kTiny) return c;
  const sys_days start = day_of(today);
  double t = 0;  // days of use so far
  for (const UsableLot& lot : lots) {
    double usable = lot.quantity;
    if (lot.expiry) {
      // Usable through its expiry day.
      const double end = static_cast<double>((day_of(*lot.expiry) - start).count()) + 1;
      usable = std::min(lot.quantity, std::max(0.0, end - t) * rate);
      const double left = lot.quantity - usable;
      if (left > kTiny) {
        c.at_risk.push_back({lot.batch_id, lot.lot_number, *lot.expiry, left, left * lot.unit_cost});
      }
    }
    t += usable / rate;
  }
  c.days = t;
  return c;
}

double round_to_packs(double needed, std::optional<double> pack_size) {
  if (needed <= kTiny) return 0;
  if (!pack_size || *pack_size <= 0) return needed;
  // A need that is a whole number of packs, give or take rounding, stays that number.
  return std::ceil(needed / *pack_size - 1e-9) * *pack_size;
}

namespace {

// The active items (or one).
constexpr const char* kPlanItems = R"SQL(
SELECT id, code, name, unit, category_id, min_stock, pack_size FROM items
WHERE is_active = 1 AND {id=?1} ORDER BY id
)SQL";

// Every lot of the items (or of one), in the order they were made: their
// stock, usable stock, the lots to use and the latest supplier and price come
// from one pass over the table.
constexpr const char* kPlanBatches = R"SQL(
SELECT item_id, id, quantity, status, effective_expiry, supplier_id, received_date, unit_cost, lot_number
FROM batches WHERE {item_id=?1} ORDER BY id
)SQL";

// The movements from the window's first day on (later days too: the opening
// stock is the stock now less all of them), in the date index's order: one
// pass gives each item's days and the sections it was issued to.
constexpr const char* kPlanMoves = R"SQL(
SELECT item_id, date, type = 'out', quantity, section_id FROM movements WHERE date >= ?1 AND {item_id=?2}
)SQL";

// What open orders still await per item: drafts apart from those sent.
constexpr const char* kPlanOnOrder = R"SQL(
SELECT l.item_id, o.status = 'draft',
       TOTAL(MAX(l.quantity - (SELECT TOTAL(m.quantity) FROM batches b JOIN movements m ON m.batch_id = b.id
                               WHERE b.order_line_id = l.id AND m.type = 'in'), 0))
FROM purchase_order_lines l JOIN purchase_orders o ON o.id = l.order_id
WHERE o.status IN ('draft', 'sent', 'partly_received') AND {l.item_id=?1}
GROUP BY 1, 2
)SQL";

constexpr const char* kEnteredLeads = "SELECT item_id, supplier_id, days FROM lead_times WHERE {item_id=?1}";

// Days from an order's sending to the first delivery of each of its lines, by item and supplier.
constexpr const char* kLearnedLeads = R"SQL(
SELECT l.item_id, o.supplier_id, AVG(julianday(r.first) - julianday(o.sent_on))
FROM purchase_order_lines l JOIN purchase_orders o ON o.id = l.order_id
JOIN (SELECT order_line_id, MIN(received_date) AS first FROM batches WHERE order_line_id IS NOT NULL GROUP BY 1) r
  ON r.order_line_id = l.id
WHERE o.sent_on IS NOT NULL AND {l.item_id=?1}
GROUP BY 1, 2
)SQL";

constexpr const char* kSupplierNames = "SELECT id, name FROM suppliers";
constexpr const char* kSupplierLeads = "SELECT supplier_id, days FROM supplier_lead_times";

// A statement of the plans for one item or for all: "{column=?N}" becomes
// "column = ?N" for one (so the item's index is used) or "?N IS NULL" for all.
std::string for_items(const char* sql, bool one) {
  std::string text = sql;
  const auto open = text.find('{');
  const auto close = text.find('}', open);
  const std::string inner = text.substr(open + 1, close - open - 1);
  const auto eq = inner.find('=');
  const std::string column = inner.substr(0, eq), param = inner.substr(eq + 1);
  text.replace(open, close - open + 1, one ? column + " = " + param : param + " IS NULL");
  return text;
}

// Each plan's place by its item's id: ids are dense, so a vector by id is the
// cheapest look-up for the hundreds of thousands of rows read (a map keeps
// the few ids beyond it).
class ItemSlots {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  void add(std::int64_t id, std::size_t slot) {
    if (id >= 0 && id < kDense) {
      const auto at = static_cast<std::size_t>(id);
      if (at >= slots_.size()) slots_.resize(at + 1, kNone);
      slots_[at] = slot;
    } else {
      others_[id] = slot;
    }
  }
  std::size_t find(std::int64_t id) const {
    if (id >= 0 && id < kDense) {
      const auto at = static_cast<std::size_t>(id);
      return at < slots_.size() ? slots_[at] : kNone;
    }
    const auto it = others_.find(id);
    return it == others_.end() ? kNone : it->second;
  }

 private:
  static constexpr std::int64_t kDense = 1 << 20;
  std::vector<std::size_t> slots_;
  std::unordered_map<std::int64_t, std::size_t> others_;
};

std::uint64_t pair_key(std::int64_t a, std::int64_t b) {
  return (static_cast<std::uint64_t>(a) << 32) ^ static_cast<std::uint64_t>(b);
}

}  // namespace

std::vector<ItemPlan> compute_plans(Connection& db, const std::string& today, const ReorderSettings& s,
                                    std::optional<std::int64_t> item_id) {
  const sys_days now = day_of(today);
  const sys_days from = now - std::chrono::days(s.window_days);
  const std::string from_text = day_text(from);
  const bool one = item_id.has_value();

  std::vector<ItemPlan> plans;
  ItemSlots index;
  {
    auto st = db.prepare(for_items(kPlanItems, one));
    st.bind_all(item_id);
    while (st.step()) {
      ItemPlan p;
      p.item_id = st.get_int(0);
      p.code = st.get_text(1);
      p.name = st.get_text(2);
      p.unit = st.get_text(3);
      p.category_id = st.get_opt_int(4);
      p.min_stock = st.get_double(5);
      p.pack_size = st.get_opt_double(6);
      index.add(p.item_id, plans.size());
      plans.push_back(std::move(p));
    }
  }
  const std::size_t n = plans.size();
  std::vector<double> totals(n, 0.0);
  std::vector<std::vector<UsableLot>> lots(n);
  {
    // The lot received last (by date, then by id) gives the price; the last
    // received from a supplier gives the supplier.
    struct Latest {
      std::string date;
      std::int64_t id = 0;
    };
    std::vector<Latest> priced(n), supplied(n);
    const auto later = [](const Latest& l, const std::string& date, std::int64_t id) {
      return l.id == 0 || date > l.date || (date == l.date && id > l.id);
    };
    auto st = db.prepare(for_items(kPlanBatches, one));
    st.bind_all(item_id);
    while (st.step()) {
      const std::size_t i = index.find(st.get_int(0));
      if (i == ItemSlots::kNone) continue;
      ItemPlan& p = plans[i];
      const std::int64_t id = st.get_int(1);
      const double qty = st.get_double(2);
      totals[i] += qty;
      const auto expiry = st.get_opt_text(4);
      if (qty > 0 && st.get_text_view(3) == "released" && (!expiry || *expiry >= today)) {
        p.usable += qty;
        lots[i].push_back({id, st.get_opt_text(8), expiry, qty, st.get_double(7)});
      }
      const std::string received = st.get_text(6);
      if (later(priced[i], received, id)) {
        priced[i] = {received, id};
        p.last_unit_cost = st.get_double(7);
      }
      if (!st.is_null(5) && later(supplied[i], received, id)) {
        supplied[i] = {received, id};
        p.supplier_id = st.get_int(5);
      }
    }
    for (auto& l : lots) {
      std::sort(l.begin(), l.end(), [](const UsableLot& a, const UsableLot& b) {
        if (a.expiry.has_value() != b.expiry.has_value()) return a.expiry.has_value();
        if (a.expiry != b.expiry) return *a.expiry < *b.expiry;
        return a.batch_id < b.batch_id;
      });
    }
  }
  // Daily use: the days of the window one by one, the stock carried from the
  // opening (the stock now less every movement since the window began).
  {
    const auto window = static_cast<std::size_t>(s.window_days);
    std::vector<std::vector<DayFlow>> days(n);
    std::vector<std::map<std::int64_t, double>> later_days(n);  // today and after, by day
    std::string last_date;
    std::int64_t offset = 0;
    auto st = db.prepare(for_items(kPlanMoves, one));
    st.bind_all(from_text, item_id);
    while (st.step()) {
      const std::size_t i = index.find(st.get_int(0));
      if (i == ItemSlots::kNone) continue;
      const std::string_view date = st.get_text_view(1);
      if (date != last_date) {
        last_date = std::string(date);
        offset = (day_of(last_date) - from).count();
      }
      const bool issue = st.get_int(2) != 0;
      const double qty = st.get_double(3);
      if (offset < 0) continue;
      if (offset >= s.window_days) {
        later_days[i][offset] += qty;
        continue;
      }
      if (days[i].empty()) days[i].resize(window);
      DayFlow& d = days[i][static_cast<std::size_t>(offset)];
      d.net += qty;
      if (issue) {
        d.used -= qty;
        if (!st.is_null(4)) {
          auto& use = plans[i].section_use;
          const std::int64_t section = st.get_int(4);
          auto at = std::find_if(use.begin(), use.end(), [&](const auto& u) { return u.first == section; });
          if (at == use.end()) at = use.insert(use.end(), {section, 0.0});
          at->second -= qty;
        }
      }
      if (qty > 0) d.received = true;
    }
    for (std::size_t i = 0; i < n; ++i) {
      ItemPlan& p = plans[i];
      std::sort(p.section_use.begin(), p.section_use.end());
      for (const auto& [section, used] : p.section_use) p.sections.push_back(section);
      if (days[i].empty() && later_days[i].empty()) {
        // No movement in the window: in stock every day if it holds any.
        if (totals[i] > kTiny) p.use.days_counted = s.window_days;
        continue;
      }
      double since = 0;
      for (const DayFlow& d : days[i]) since += d.net;
      for (const auto& [day, net] : later_days[i]) since += net;
      if (days[i].empty()) days[i].resize(window);
      p.use = daily_use(totals[i] - since, days[i]);
      if (p.use.days_counted == 0 && totals[i] > kTiny) p.use.days_counted = s.window_days;
    }
  }
  {
    auto st = db.prepare(for_items(kPlanOnOrder, one));
    st.bind_all(item_id);
    while (st.step()) {
      const std::size_t i = index.find(st.get_int(0));
      if (i == ItemSlots::kNone) continue;
      (st.get_int(1) ? plans[i].in_draft : plans[i].on_order) += st.get_double(2);
    }
  }
  std::unordered_map<std::uint64_t, std::int64_t> entered;
  {
    // An item never received from a supplier takes the one with the shortest
    // entered lead time (then the lowest id).
    auto st = db.prepare(for_items(kEnteredLeads, one));
    st.bind_all(item_id);
    std::vector<std::int64_t> shortest(n, -1);
    while (st.step()) {
      const std::int64_t item = st.get_int(0), supplier = st.get_int(1), days = st.get_int(2);
      entered[pair_key(item, supplier)] = days;
      const std::size_t i = index.find(item);
      if (i == ItemSlots::kNone) continue;
      std::optional<std::int64_t>& chosen = plans[i].supplier_id;
      std::int64_t& least = shortest[i];
      if (chosen && least < 0) continue;  // received from a supplier
      if (least < 0 || days < least || (days == least && supplier < *chosen)) {
        least = days;
        chosen = supplier;
      }
    }
  }
  std::unordered_map<std::uint64_t, double> learned;
  {
    auto st = db.prepare(for_items(kLearnedLeads, one));
    st.bind_all(item_id);
    while (st.step()) learned[pair_key(st.get_int(0), st.get_int(1))] = std::max(0.0, st.get_double(2));
  }
  std::unordered_map<std::int64_t, std::string> supplier_names;
  {
    auto st = db.prepare(kSupplierNames);
    while (st.step()) supplier_names[st.get_int(0)] = st.get_text(1);
  }
  std::unordered_map<std::int64_t, std::int64_t> supplier_leads;
  {
    auto st = db.prepare(kSupplierLeads);
    while (st.step()) supplier_leads[st.get_int(0)] = st.get_int(1);
  }

  for (std::size_t i = 0; i < n; ++i) {
    ItemPlan& p = plans[i];
    const Coverage c = coverage(lots[i], p.use.rate, today);
    p.days_of_cover = c.days;
    p.lots_at_risk = c.at_risk;
    for (const LotAtRisk& r : c.at_risk) {
      p.at_risk_qty += r.quantity;
      p.at_risk_value += r.value;
    }
    p.lead_days = s.default_lead_days;
    if (p.supplier_id) {
      p.supplier_name = supplier_names[*p.supplier_id];
      const auto key = pair_key(p.item_id, *p.supplier_id);
      // Learned from this item's orders, else entered for the item, else for
      // its supplier, else the default.
      if (auto sl = supplier_leads.find(*p.supplier_id); sl != supplier_leads.end()) {
        p.supplier_lead_days = sl->second;
        p.lead_days = sl->second;
        p.lead_source = "entered";
        p.lead_entered_for = "supplier";
      }
      if (auto e = entered.find(key); e != entered.end()) {
        p.entered_lead_days = e->second;
        p.lead_days = e->second;
        p.lead_source = "entered";
        p.lead_entered_for = "item";
      }
      if (auto l = learned.find(key); l != learned.end()) {
        p.learned_lead_days = l->second;
        p.lead_days = static_cast<std::int64_t>(std::ceil(l->second - 1e-9));
        p.lead_source = "learned";
      }
    }
    if (c.days) {
      const sys_days run_out = now + std::chrono::days(static_cast<std::int64_t>(std::floor(*c.days + 1e-9)));
      p.run_out = day_text(run_out);
      p.order_by = day_text(run_out - std::chrono::days(p.lead_days + s.safety_days));
    }
    // An order brings cover to the target days once it arrives, so it also
    // covers what is used while it is on its way; what will be used of the
    // stock, not what will expire on the shelf, counts against the need.
    const double need =
        std::max(static_cast<double>(s.target_days + p.lead_days) * p.use.rate, p.min_stock);
    p.suggested = round_to_packs(need - (p.usable - p.at_risk_qty) - p.on_order - p.in_draft, p.pack_size);
  }
  return plans;
}

namespace {

// Every item's plan on a day as of one state of the file: the number of the
// last write that could change a plan (plan_changes) and the epoch, drawn
// anew by every setting written (a restored file's included).
struct PlanSet {
  std::int64_t seq = 0;
  std::int64_t epoch = 0;
  std::vector<ItemPlan> plans;  // by item id
};

// The plan sets of the files in use, by file and day, shared by their
// connections: the numbers are the file's own, the same for every reader.
class PlanSets {
 public:
  std::shared_ptr<const PlanSet> get(const std::string& key) {
    std::lock_guard<std::mutex> g(mutex_);
    const auto it = sets_.find(key);
    return it == sets_.end() ? nullptr : it->second;
  }
  void put(const std::string& key, std::shared_ptr<const PlanSet> set) {
    std::lock_guard<std::mutex> g(mutex_);
    auto& held = sets_[key];
    if (held && held->epoch == set->epoch && held->seq > set->seq) return;  // a newer one is held
    held = std::move(set);
    if (sets_.size() > kKept) {
      for (auto it = sets_.begin(); it != sets_.end();) it = it->first == key ? std::next(it) : sets_.erase(it);
    }
  }
  // Held while one reader reads every item of `key` again, so that readers
  // arriving meanwhile (the list and the bell after a setting) wait for its
  // plans rather than read the log beside it.
  std::shared_ptr<std::mutex> reading(const std::string& key) {
    std::lock_guard<std::mutex> g(mutex_);
    auto& m = reading_[key];
    if (!m) m = std::make_shared<std::mutex>();
    if (reading_.size() > kKept) {
      for (auto it = reading_.begin(); it != reading_.end();) it = it->first == key ? std::next(it) : reading_.erase(it);
    }
    return m;
  }

 private:
  static constexpr std::size_t kKept = 8;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const PlanSet>> sets_;
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> reading_;
};

PlanSets& plan_sets() {
  static PlanSets sets;
  return sets;
}

// More items changed than this since the plans held: all are read again.
constexpr std::int64_t kMostItemsReadAgain = 200;

// The plans held brought up to the file as this reader sees it: the items
// written since read again one by one (an item made inactive or deleted
// leaves); null when they cannot be (a setting or a supplier changed, many
// items did, or the plans held are of a later state than this reader's).
std::shared_ptr<const PlanSet> brought_up_to_date(Connection& db, const std::string& today,
                                                  const std::shared_ptr<const PlanSet>& kept, std::int64_t seq,
                                                  std::int64_t epoch) {
  const PlanSet& held = *kept;
  if (held.epoch != epoch || held.seq > seq) return nullptr;
  if (held.seq == seq) return kept;
  auto set = std::make_shared<PlanSet>();
  set->seq = seq;
  set->epoch = epoch;
  std::vector<std::int64_t> changed;
  auto st = db.prepare("SELECT item_id FROM plan_changes WHERE seq > ?1 ORDER BY item_id LIMIT ?2");
  st.bind_all(held.seq, kMostItemsReadAgain + 1);
  while (st.step()) changed.push_back(st.get_int(0));
  if (changed.empty() || changed.front() <= 0 || std::ssize(changed) > kMostItemsReadAgain) return nullptr;
  const ReorderSettings s = read_reorder_settings(db);
  set->plans.reserve(held.plans.size() + changed.size());
  auto next = held.plans.begin();
  for (std::int64_t id : changed) {
    for (; next != held.plans.end() && next->item_id < id; ++next) set->plans.push_back(*next);
    if (next != held.plans.end() && next->item_id == id) ++next;
    for (ItemPlan& p : compute_plans(db, today, s, id)) set->plans.push_back(std::move(p));
  }
  set->plans.insert(set->plans.end(), next, held.plans.end());
  return set;
}

}  // namespace

std::shared_ptr<const std::vector<ItemPlan>> remembered_plans(Connection& db, const std::string& today) {
  const std::string key = "item_plans|" + today;
  const auto plans_of = [](const std::shared_ptr<const PlanSet>& set) {
    return std::shared_ptr<const std::vector<ItemPlan>>(set, &set->plans);
  };
  if (auto known = db.remembered_value(key)) return plans_of(std::static_pointer_cast<const PlanSet>(known));
  auto st = db.prepare("SELECT (SELECT COALESCE(MAX(seq), 0) FROM plan_changes), (SELECT value FROM plan_epoch)");
  st.step();
  const std::int64_t seq = st.get_int(0), epoch = st.get_int(1);
  const std::string shared_key = db.file_name() + "|" + key;
  std::shared_ptr<const PlanSet> set;
  if (const auto held = plan_sets().get(shared_key)) set = brought_up_to_date(db, today, held, seq, epoch);
  if (!set) {
    const auto reading = plan_sets().reading(shared_key);
    std::lock_guard<std::mutex> one_at_a_time(*reading);
    // The reader that held the lock may have read the very state this one sees.
    if (const auto held = plan_sets().get(shared_key)) set = brought_up_to_date(db, today, held, seq, epoch);
    if (!set) {
      auto made = std::make_shared<PlanSet>();
      made->seq = seq;
      made->epoch = epoch;
      made->plans = compute_plans(db, today, read_reorder_settings(db));
      set = std::move(made);
    }
    plan_sets().put(shared_key, set);
  } else {
    plan_sets().put(shared_key, set);
  }
  db.remember_value(key, set);
  return plans_of(set);
}

std::unordered_map<std::int64_t, double> open_order_quantities(Connection& db) {
  std::unordered_map<std::int64_t, double> out;
  auto st = db.prepare(for_items(kPlanOnOrder, false));
  st.bind_all(std::optional<std::int64_t>());
  while (st.step()) {
    if (!st.get_int(1)) out[st.get_int(0)] += st.get_double(2);
  }
  return out;
}

namespace {

void write_plan(JsonWriter& w, const ItemPlan& p) {
  w.begin_object();
  w.integer_field("item_id", p.item_id);
  w.text_field("code", p.code);
  w.text_field("name", p.name);
  w.text_field("unit", p.unit);
  w.opt_integer_field("category_id", p.category_id);
  w.number_field("min_stock", p.min_stock);
  w.opt_number_field("pack_size", p.pack_size);
  w.integer_field("days_counted", p.use.days_counted);
  w.number_field("use_total", p.use.total);
  w.number_field("use_median", p.use.median);
  w.number_field("use_mean", p.use.mean);
  w.number_field("daily_use", p.use.rate);
  w.text_field("daily_use_basis", p.use.basis);
  w.number_field("usable_qty", p.usable);
  w.opt_number_field("days_of_cover", p.days_of_cover);
  w.opt_text_field("run_out_date", p.run_out);
  w.opt_integer_field("supplier_id", p.supplier_id);
  w.opt_text_field("supplier_name", p.supplier_name);
  w.integer_field("lead_days", p.lead_days);
  w.text_field("lead_source", p.lead_source);
  w.opt_integer_field("entered_lead_days", p.entered_lead_days);
  w.opt_number_field("learned_lead_days", p.learned_lead_days);
  w.opt_text_field("order_by_date", p.order_by);
  w.number_field("at_risk_qty", p.at_risk_qty);
  w.number_field("at_risk_value", p.at_risk_value);
  w.key("lots_at_risk");
  w.begin_array();
  for (const LotAtRisk& r : p.lots_at_risk) {
    w.element();
    w.begin_object();
    w.integer_field("batch_id", r.batch_id);
    w.opt_text_field("lot_number", r.lot_number);
    w.text_field("expiry", r.expiry);
    w.number_field("quantity", r.quantity);
    w.number_field("value", r.value);
    w.end_object();
  }
  w.end_array();
  w.number_field("on_order_qty", p.on_order);
  w.number_field("in_draft_qty", p.in_draft);
  w.number_field("suggested_qty", p.suggested);
  w.opt_number_field("last_unit_cost", p.last_unit_cost);
  w.key("section_ids");
  w.begin_array();
  for (std::int64_t id : p.sections) {
    w.element();
    w.integer(id);
  }
  w.end_array();
  w.key("lead_entered_for");
  p.lead_entered_for ? w.string(p.lead_entered_for) : w.null();
  w.opt_integer_field("supplier_lead_days", p.supplier_lead_days);
  w.key("section_use");
  w.begin_array();
  for (const auto& [section, used] : p.section_use) {
    w.element();
    w.begin_object();
    w.integer_field("section_id", section);
    w.number_field("total", used);
    w.number_field("daily", p.use.days_counted > 0 ? used / static_cast<double>(p.use.days_counted) : 0.0);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

struct ItemPlanQuery {
  std::int64_t itemId = 0;
};

CommandResult get_item_reorder(Call& call, const ItemPlanQuery& in) {
  Connection& db = call.db();
  const auto plans = compute_plans(db, call.app.clock().today_text(), read_reorder_settings(db), in.itemId);
  if (plans.empty()) throw CommandError(kNoRows);
  RawJson out;
  JsonWriter w(out.text);
  write_plan(w, plans.front());
  return out;
}

struct ReorderQuery {
  std::optional<std::int64_t> withinDays;  // order-by date within this many days (default 14)
  std::optional<std::int64_t> supplierId;
  std::optional<std::int64_t> sectionId;
  // A column the rows sort by (see kReorderSorts), then by item id; the whole
  // order turned round when descending. None: the list's own order.
  std::optional<std::string> sort;
  std::optional<bool> descending;
  // With a limit, rows [offset, offset + limit) of the sorted list, answered as
  // {total, offset, rows}; without one, every row as an array.
  std::optional<std::int64_t> offset;
  std::optional<std::int64_t> limit;
};

constexpr const char* kMsgReorderSort = "عمود الترتيب غير معروف";

// Compares two rows by one column: negative, zero or positive.
using PlanOrder = int (*)(const ItemPlan&, const ItemPlan&);

template <typename T>
int three_way(const T& a, const T& b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// The columns of the reorder page that sort; an undated order-by sorts last,
// as does an unknown cover.
constexpr std::pair<const char*, PlanOrder> kReorderSorts[] = {
    {"name", [](const ItemPlan& a, const ItemPlan& b) { return three_way(a.name, b.name); }},
    {"supplier",
     [](const ItemPlan& a, const ItemPlan& b) {
       return three_way(a.supplier_name.value_or(""), b.supplier_name.value_or(""));
     }},
    {"daily", [](const ItemPlan& a, const ItemPlan& b) { return three_way(a.use.rate, b.use.rate); }},
    {"cover",
     [](const ItemPlan& a, const ItemPlan& b) {
       constexpr double kNone = std::numeric_limits<double>::infinity();
       return three_way(a.days_of_cover.value_or(kNone), b.days_of_cover.value_or(kNone));
     }},
    {"order_by",
     [](const ItemPlan& a, const ItemPlan& b) {
       return three_way(a.order_by.value_or("9999-12-31"), b.order_by.value_or("9999-12-31"));
     }},
    {"suggested", [](const ItemPlan& a, const ItemPlan& b) { return three_way(a.suggested, b.suggested); }},
};

PlanOrder reorder_sort_named(const std::string& name) {
  for (const auto& [key, order] : kReorderSorts) {
    if (name == key) return order;
  }
  throw CommandError(kMsgReorderSort);
}

// Due: the order-by date falls within the days, or usable stock is at or
// under a set minimum; and something is still to order once what is on order
// and in drafts is counted, so an item already ordered does not come back.
bool due(const ItemPlan& p, const std::string& limit) {
  const bool dated = p.order_by && *p.order_by <= limit;
  const bool under_minimum = p.min_stock > 0 && p.usable <= p.min_stock;
  return (dated || under_minimum) && p.suggested > kTiny;
}

CommandResult list_reorder(Call& call, const ReorderQuery& in) {
  Connection& db = call.db();
  const std::string today = call.app.clock().today_text();
  const std::int64_t within = std::clamp<std::int64_t>(in.withinDays.value_or(14), 0, 3650);
  const std::string limit = day_text(day_of(today) + std::chrono::days(within));
  const auto plans = remembered_plans(db, today);
  std::vector<const ItemPlan*> rows;
  for (const ItemPlan& p : *plans) {
    if (!due(p, limit)) continue;
    if (in.supplierId && p.supplier_id != in.supplierId) continue;
    if (in.sectionId && std::find(p.sections.begin(), p.sections.end(), *in.sectionId) == p.sections.end()) continue;
    rows.push_back(&p);
  }
  if (in.sort) {
    const PlanOrder order = reorder_sort_named(*in.sort);
    const bool descending = in.descending.value_or(false);
    std::sort(rows.begin(), rows.end(), [order, descending](const ItemPlan* a, const ItemPlan* b) {
      int c = order(*a, *b);
      if (c == 0) c = three_way(a->item_id, b->item_id);
      return descending ? c > 0 : c < 0;
    });
  } else {
    // Soonest order-by first, undated (under the minimum without use) after, then by name.
    std::sort(rows.begin(), rows.end(), [](const ItemPlan* a, const ItemPlan* b) {
      const std::string ka = a->order_by.value_or("9999-12-31"), kb = b->order_by.value_or("9999-12-31");
      if (ka != kb) return ka < kb;
      if (a->name != b->name) return a->name < b->name;
      return a->item_id < b->item_id;
    });
  }
  RawJson out;
  JsonWriter w(out.text);
  const auto write_rows = [&](std::size_t from, std::size_t to) {
    w.begin_array();
    for (std::size_t i = from; i < to; ++i) {
      w.element();
      write_plan(w, *rows[i]);
    }
    w.end_array();
  };
  if (!in.limit) {
    write_rows(0, rows.size());
    return out;
  }
  const WindowRange range = checked_window(in.offset, *in.limit);
  const std::size_t from = std::min(rows.size(), static_cast<std::size_t>(range.offset));
  const std::size_t to = std::min(rows.size(), from + static_cast<std::size_t>(range.limit));
  w.begin_object();
  w.integer_field("total", static_cast<std::int64_t>(rows.size()));
  w.integer_field("offset", range.offset);
  w.key("rows");
  write_rows(from, to);
  w.end_object();
  return out;
}

RawJson reorder_settings_answer(const ReorderSettings& s) {
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  w.integer_field("window_days", s.window_days);
  w.integer_field("safety_days", s.safety_days);
  w.integer_field("default_lead_days", s.default_lead_days);
  w.integer_field("target_days", s.target_days);
  w.end_object();
  return out;
}

CommandResult get_reorder_settings(Call& call) { return reorder_settings_answer(read_reorder_settings(call.db())); }

struct ReorderSettingsInput {
  std::int64_t windowDays = 0;
  std::int64_t safetyDays = 0;
  std::int64_t defaultLeadDays = 0;
  std::int64_t targetDays = 0;
};

constexpr const char* kMsgReorderSettings =
    "مدة القياس بين 7 و730 يومًا، وهامش الأمان ومدة التوريد بين 0 و365 يومًا، ومدة التغطية بين 1 و730 يومًا";

CommandResult update_reorder_settings(Call& call, const ReorderSettingsInput& in) {
  if (in.windowDays < 7 || in.windowDays > 730 || in.safetyDays < 0 || in.safetyDays > 365 ||
      in.defaultLeadDays < 0 || in.defaultLeadDays > 365 || in.targetDays < 1 || in.targetDays > 730) {
    throw CommandError(kMsgReorderSettings);
  }
  Connection& db = call.db();
  constexpr const char* kUpsert =
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value";
  db.prepare(kUpsert).bind_all("reorder_window_days", std::to_string(in.windowDays)).exec();
  db.prepare(kUpsert).bind_all("reorder_safety_days", std::to_string(in.safetyDays)).exec();
  db.prepare(kUpsert).bind_all("reorder_lead_days", std::to_string(in.defaultLeadDays)).exec();
  db.prepare(kUpsert).bind_all("reorder_target_days", std::to_string(in.targetDays)).exec();
  return reorder_settings_answer(read_reorder_settings(db));
}

struct LeadTimeInput {
  std::int64_t itemId = 0;
  std::int64_t supplierId = 0;
  std::optional<std::int64_t> days;  // null: forget the entered lead time
};

constexpr const char* kMsgLeadDays = "مدة التوريد يجب أن تكون بين 0 و365 يومًا";

CommandResult set_lead_time(Call& call, const LeadTimeInput& in) {
  Connection& db = call.db();
  if (!in.days) {
    db.prepare("DELETE FROM lead_times WHERE item_id = ?1 AND supplier_id = ?2").bind_all(in.itemId, in.supplierId).exec();
    return Json();
  }
  if (*in.days < 0 || *in.days > 365) throw CommandError(kMsgLeadDays);
  db.prepare("INSERT INTO lead_times (item_id, supplier_id, days) VALUES (?1, ?2, ?3) "
             "ON CONFLICT(item_id, supplier_id) DO UPDATE SET days = excluded.days")
      .bind_all(in.itemId, in.supplierId, *in.days)
      .exec();
  return Json();
}

struct SupplierLeadInput {
  std::int64_t supplierId = 0;
  std::optional<std::int64_t> days;  // null: forget the entered lead time
};

CommandResult set_supplier_lead_time(Call& call, const SupplierLeadInput& in) {
  Connection& db = call.db();
  if (!db.prepare("SELECT 1 FROM suppliers WHERE id = ?1").bind_all(in.supplierId).step()) throw CommandError(kNoRows);
  if (!in.days) {
    db.prepare("DELETE FROM supplier_lead_times WHERE supplier_id = ?1").bind_all(in.supplierId).exec();
    return Json();
  }
  if (*in.days < 0 || *in.days > 365) throw CommandError(kMsgLeadDays);
  db.prepare("INSERT INTO supplier_lead_times (supplier_id, days) VALUES (?1, ?2) "
             "ON CONFLICT(supplier_id) DO UPDATE SET days = excluded.days")
      .bind_all(in.supplierId, *in.days)
      .exec();
  return Json();
}

std::optional<std::string> snapshot_supplier_lead_time(Connection& db, std::optional<std::int64_t> supplier) {
  if (!supplier) return std::nullopt;
  auto st = db.prepare("SELECT json_object('supplier_id', supplier_id, 'days', days) FROM supplier_lead_times "
                       "WHERE supplier_id = ?1");
  st.bind(1, *supplier);
  if (!st.step()) return std::nullopt;
  return st.get_text(0);
}

// Each supplier with its entered lead time and the one learned from its orders
// (days from sending to each line's first delivery, on average, and over how
// many lines); then each item with a lead time entered or learned from a
// supplier. ?1 one supplier or null.
constexpr const char* kSupplierLeadRows = R"SQL(
SELECT s.id, s.name, t.days, r.learned, COALESCE(r.lines, 0)
FROM suppliers s LEFT JOIN supplier_lead_times t ON t.supplier_id = s.id
LEFT JOIN (SELECT o.supplier_id, AVG(julianday(f.first) - julianday(o.sent_on)) AS learned, COUNT(*) AS lines
           FROM purchase_order_lines l JOIN purchase_orders o ON o.id = l.order_id
           JOIN (SELECT order_line_id, MIN(received_date) AS first FROM batches WHERE order_line_id IS NOT NULL GROUP BY 1) f
             ON f.order_line_id = l.id
           WHERE o.sent_on IS NOT NULL GROUP BY 1) r ON r.supplier_id = s.id
WHERE ?1 IS NULL OR s.id = ?1
ORDER BY s.name, s.id
)SQL";

constexpr const char* kItemLeadRows = R"SQL(
WITH learned AS (
  SELECT l.item_id, o.supplier_id, AVG(julianday(f.first) - julianday(o.sent_on)) AS days
  FROM purchase_order_lines l JOIN purchase_orders o ON o.id = l.order_id
  JOIN (SELECT order_line_id, MIN(received_date) AS first FROM batches WHERE order_line_id IS NOT NULL GROUP BY 1) f
    ON f.order_line_id = l.id
  WHERE o.sent_on IS NOT NULL GROUP BY 1, 2),
pairs AS (SELECT item_id, supplier_id FROM lead_times UNION SELECT item_id, supplier_id FROM learned)
SELECT p.item_id, i.code, i.name, p.supplier_id, s.name, t.days, MAX(0, n.days)
FROM pairs p JOIN items i ON i.id = p.item_id JOIN suppliers s ON s.id = p.supplier_id
LEFT JOIN lead_times t ON t.item_id = p.item_id AND t.supplier_id = p.supplier_id
LEFT JOIN learned n ON n.item_id = p.item_id AND n.supplier_id = p.supplier_id
WHERE ?1 IS NULL OR p.supplier_id = ?1
ORDER BY s.name, s.id, i.name, i.id
)SQL";

struct LeadTimesQuery {
  std::optional<std::int64_t> supplierId;
};

CommandResult list_lead_times(Call& call, const LeadTimesQuery& in) {
  Connection& db = call.db();
  RawJson out;
  JsonWriter w(out.text);
  w.begin_object();
  w.integer_field("default_lead_days", read_reorder_settings(db).default_lead_days);
  w.key("suppliers");
  w.begin_array();
  {
    auto st = db.prepare(kSupplierLeadRows);
    st.bind_all(in.supplierId);
    while (st.step()) {
      w.element();
      w.begin_object();
      w.integer_field("supplier_id", st.get_int(0));
      w.text_field("name", st.get_text(1));
      w.opt_integer_field("days", st.get_opt_int(2));
      const auto learned = st.get_opt_double(3);
      w.opt_number_field("learned_days", learned ? std::optional<double>(std::max(0.0, *learned)) : std::nullopt);
      w.integer_field("learned_lines", st.get_int(4));
      w.end_object();
    }
  }
  w.end_array();
  w.key("items");
  w.begin_array();
  {
    auto st = db.prepare(kItemLeadRows);
    st.bind_all(in.supplierId);
    while (st.step()) {
      w.element();
      w.begin_object();
      w.integer_field("item_id", st.get_int(0));
      w.text_field("code", st.get_text(1));
      w.text_field("name", st.get_text(2));
      w.integer_field("supplier_id", st.get_int(3));
      w.text_field("supplier_name", st.get_text(4));
      w.opt_integer_field("days", st.get_opt_int(5));
      w.opt_number_field("learned_days", st.get_opt_double(6));
      w.end_object();
    }
  }
  w.end_array();
  w.end_object();
  return out;
}

std::optional<std::string> snapshot_lead_time(Connection& db, std::optional<std::int64_t> item) {
  if (!item) return std::nullopt;
  auto st = db.prepare("SELECT json_group_array(json_object('supplier_id', supplier_id, 'days', days)) "
                       "FROM lead_times WHERE item_id = ?1");
  st.bind(1, *item);
  if (!st.step()) return std::nullopt;
  return st.get_text(0);
}

}  // namespace

void register_reorder(Registry& r) {
  r.add({.name = "get_item_reorder",
         .args = {field("itemId", &ItemPlanQuery::itemId)},
         .db = DbAccess::Read,
         .run = handler(get_item_reorder)});
  r.add({.name = "list_reorder",
         .args = {field("withinDays", &ReorderQuery::withinDays), field("supplierId", &ReorderQuery::supplierId),
                  field("sectionId", &ReorderQuery::sectionId), field("sort", &ReorderQuery::sort),
                  field("descending", &ReorderQuery::descending), field("offset", &ReorderQuery::offset),
                  field("limit", &ReorderQuery::limit)},
         .db = DbAccess::Read,
         .run = handler(list_reorder)});
  r.add({.name = "get_reorder_settings", .db = DbAccess::Read, .run = handler(get_reorder_settings)});
  r.add({.name = "update_reorder_settings",
         .args = {field("windowDays", &ReorderSettingsInput::windowDays),
                  field("safetyDays", &ReorderSettingsInput::safetyDays),
                  field("defaultLeadDays", &ReorderSettingsInput::defaultLeadDays),
                  field("targetDays", &ReorderSettingsInput::targetDays)},
         .run = handler(update_reorder_settings),
         .audit = audit_record("update_reorder_settings", "settings", nullptr, snapshot_settings),
         .admin = AdminRule::Required});
  r.add({.name = "list_lead_times",
         .args = {field("supplierId", &LeadTimesQuery::supplierId)},
         .db = DbAccess::Read,
         .run = handler(list_lead_times)});
  r.add({.name = "set_supplier_lead_time",
         .args = {field("supplierId", &SupplierLeadInput::supplierId), field("days", &SupplierLeadInput::days)},
         .run = handler(set_supplier_lead_time),
         .audit = audit_record("set_supplier_lead_time", "supplier_lead_time",
                               [](const Call&, const std::any& a) -> std::optional<std::int64_t> {
                                 return std::any_cast<const SupplierLeadInput&>(a).supplierId;
                               },
                               snapshot_supplier_lead_time)});
  r.add({.name = "set_lead_time",
         .args = {field("itemId", &LeadTimeInput::itemId), field("supplierId", &LeadTimeInput::supplierId),
                  field("days", &LeadTimeInput::days)},
         .run = handler(set_lead_time),
         .audit = audit_record("set_lead_time", "lead_time",
                               [](const Call&, const std::any& a) -> std::optional<std::int64_t> {
                                 return std::any_cast<const LeadTimeInput&>(a).itemId;
                               },
                               snapshot_lead_time)});
}

}  // namespace qalvex
