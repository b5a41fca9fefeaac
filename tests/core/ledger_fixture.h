#pragma once
// A signed-in administrator and one-line writers of items, lots and movements
// straight into the tables, for the log, count and alert commands.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "fixture.h"

namespace qalvex::testing {

class LedgerTest : public AppTest {
 protected:
  void SetUp() override { sign_in_admin(); }

  static std::string sql_text(const std::optional<std::string>& v) {
    if (!v) return "NULL";
    std::string out = "'";
    for (char c : *v) {
      if (c == '\'') out += '\'';
      out += c;
    }
    return out + "'";
  }
  static std::string sql_num(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
  }
  std::int64_t last_id(const std::string& table) { return scalar_int("SELECT MAX(id) FROM " + table); }

  std::int64_t item(const std::string& code, double min_stock = 0, bool active = true,
                    std::optional<std::int64_t> category = std::nullopt, const std::string& name = "") {
    exec_sql("INSERT INTO items (code, name, unit, min_stock, is_active, category_id) VALUES (" + sql_text(code) +
             ", " + sql_text(name.empty() ? "صنف " + code : name) + ", 'علبة', " + sql_num(min_stock) + ", " +
             (active ? "1" : "0") + ", " + (category ? std::to_string(*category) : "NULL") + ")");
    return last_id("items");
  }

  std::int64_t category(const std::string& name) {
    exec_sql("INSERT INTO categories (name) VALUES (" + sql_text(name) + ")");
    return last_id("categories");
  }

  struct Lot {
    double quantity = 0;
    std::optional<std::string> expiry;
    std::string received = "2026-01-01";
    double unit_cost = 0;
    std::optional<double> initial;  // defaults to quantity
    std::optional<std::string> lot_number;
  };
  // A lot as received (with its "in" movement unless `receipt` is false).
  std::int64_t lot(std::int64_t item_id, const Lot& l, bool receipt = true) {
    const double initial = l.initial.value_or(l.quantity);
    exec_sql("INSERT INTO batches (item_id, lot_number, expiry_date, quantity, initial_quantity, unit_cost, "
             "received_date) VALUES (" + std::to_string(item_id) + ", " + sql_text(l.lot_number) + ", " +
             sql_text(l.expiry) + ", " + sql_num(l.quantity) + ", " + sql_num(initial) + ", " + sql_num(l.unit_cost) +
             ", " + sql_text(l.received) + ")");
    const std::int64_t id = last_id("batches");
    if (receipt) movement(item_id, id, "in", initial, l.received, "استلام وارد");
    return id;
  }
  std::int64_t lot(std::int64_t item_id, double quantity, std::optional<std::string> expiry = std::nullopt) {
    Lot l;
    l.quantity = quantity;
    l.expiry = std::move(expiry);
    return lot(item_id, l);
  }

  std::int64_t movement(std::int64_t item_id, std::optional<std::int64_t> batch_id, const std::string& type,
                        double quantity, const std::string& date = "2026-03-01",
                        std::optional<std::string> reason = std::nullopt) {
    exec_sql("INSERT INTO movements (item_id, batch_id, type, quantity, reason, date) VALUES (" +
             std::to_string(item_id) + ", " + (batch_id ? std::to_string(*batch_id) : "NULL") + ", " +
             sql_text(type) + ", " + sql_num(quantity) + ", " + sql_text(reason) + ", " + sql_text(date) + ")");
    return last_id("movements");
  }

  double real(const std::string& sql) {
    auto db = app_->lock();
    auto st = db->prepare(sql);
    EXPECT_TRUE(st.step()) << sql;
    return st.get_double(0);
  }
  double batch_qty(std::int64_t id) { return real("SELECT quantity FROM batches WHERE id = " + std::to_string(id)); }
  double movement_qty(std::int64_t id) {
    return real("SELECT quantity FROM movements WHERE id = " + std::to_string(id));
  }

  // Every row of the tables the ledger commands write, to prove a refusal left nothing.
  std::string snapshot() {
    std::string out;
    auto db = app_->lock();
    for (const char* sql : {"SELECT id, quantity, initial_quantity FROM batches ORDER BY id",
                            "SELECT id, batch_id, quantity, date, reference, notes FROM movements ORDER BY id",
                            "SELECT id, status FROM stocktakes ORDER BY id"}) {
      auto st = db->prepare(sql);
      while (st.step()) {
        for (int c = 0; c < st.column_count(); ++c) out += st.is_null(c) ? "null," : st.get_text(c) + ",";
        out += ";";
      }
      out += "|";
    }
    return out;
  }

  static std::vector<std::string> keys(const Json& object) {
    std::vector<std::string> out;
    for (auto it = object.begin(); it != object.end(); ++it) out.push_back(it.key());
    return out;
  }

  // Moves the clock to another day and signs the administrator in afresh there:
  // a session does not outlive its hours.
  void set_today(int y, unsigned m, unsigned d) {
    clock_.set(std::chrono::year_month_day{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}});
    if (!token_) return;
    Result r = call_as(std::nullopt, "login", {{"input", {{"username", "مدير"}, {"password", "secret12"}}}});
    ASSERT_TRUE(r.ok) << r.error;
    token_ = r.token;
  }

  static inline const Json kAdmin = {{"actorRole", "admin"}};
  static Json admin(Json args) {
    args["actorRole"] = "admin";
    return args;
  }
};

}  // namespace qalvex::testing
