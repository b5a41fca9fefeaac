/*
 * These helpers turn short calls into the JSON commands for items, suppliers and stock, and read
 * quantities straight from the database. Setup helpers such as `make_item` and `receive` go
 * through `ok` and return the new id, while `issue` and `adjust` return the whole `Result` so a
 * test can examine a refusal. The usual path is to make an item, receive a lot, then pass both ids
 * on to the issuing, adjusting or reading helpers.
 */
#pragma once
// A signed-in administrator and one-line helpers for items, receipts and issues.
#include <optional>
#include <string>

#include "fixture.h"

namespace qalvex::testing {

class StockTest : public AppTest {
 protected:
  void SetUp() override { sign_in_admin(); }

  std::int64_t make_item(const std::string& code, double min_stock = 0,
                         std::optional<std::int64_t> category = std::nullopt, const std::string& name = "") {
    Json input = {{"code", code}, {"name", name.empty() ? "صنف " + code : name}, {"unit", "عبوة"},
                  {"min_stock", min_stock}};
    // Without a category the member is left out entirely instead of being sent as null.
    if (category) input["category_id"] = *category;
    return ok("create_item", {{"input", input}})["id"].get<std::int64_t>();
  }

  std::int64_t make_supplier(const std::string& name) {
    return ok("create_supplier", {{"input", {{"name", name}}}})["id"].get<std::int64_t>();
  }

  // Receives a lot; empty texts are sent as null.
  Json receive_input(std::int64_t item, double qty, const std::string& expiry = "",
                     const std::string& received = "2026-01-01", const std::string& lot = "") {
    Json input = {{"item_id", item}, {"quantity", qty}, {"unit_cost", 2.5}, {"received_date", received}};
    // `Json()` is null, so both optional members are present in every receipt even when no text
    // was given.
    input["expiry_date"] = expiry.empty() ? Json() : Json(expiry);
    input["lot_number"] = lot.empty() ? Json() : Json(lot);
    return input;
  }
  std::int64_t receive(std::int64_t item, double qty, const std::string& expiry = "",
                       const std::string& received = "2026-01-01", const std::string& lot = "") {
    return ok("receive_stock", {{"input", receive_input(item, qty, expiry, received, lot)}})["id"]
        .get<std::int64_t>();
  }

  Json issue_input(std::int64_t item, double qty, std::optional<std::int64_t> batch = std::nullopt) {
    Json input = {{"item_id", item}, {"quantity", qty}, {"date", "2026-03-09"}};
    // Leaving out `batch_id` leaves the choice of batch to the command; giving it names the one to
    // draw from.
    if (batch) input["batch_id"] = *batch;
    return input;
  }
  Result issue(std::int64_t item, double qty, std::optional<std::int64_t> batch = std::nullopt) {
    return call("consume_stock", {{"input", issue_input(item, qty, batch)}});
  }

  Result adjust(std::int64_t item, std::int64_t batch, double new_qty) {
    return call("adjust_stock",
                {{"input", {{"item_id", item}, {"batch_id", batch}, {"new_quantity", new_qty}}}, {"actorRole", "admin"}});
  }

  double batch_qty(std::int64_t batch) { return batch_field(batch, "quantity"); }
  double batch_field(std::int64_t batch, const std::string& column) {
    auto db = app_->lock();
    // A column name cannot be a bound parameter, so it is joined into the statement, while the id
    // is bound.
    auto st = db->prepare("SELECT " + column + " FROM batches WHERE id = ?1");
    st.bind(1, batch);
    // gtest's ASSERT macros need a function returning void, so EXPECT is used in these
    // value-returning helpers.
    EXPECT_TRUE(st.step()) << "no batch " << batch;
    return st.get_double(0);
  }

  double scalar_double(const std::string& sql) {
    auto db = app_->lock();
    auto st = db->prepare(sql);
    EXPECT_TRUE(st.step()) << sql;
    return st.get_double(0);
  }

  // Row counts of the tables a stock command writes, to prove a refusal left nothing.
  std::string stock_counts() {
    // The third part is the total quantity in millionths, so 2.5 in stock reads 2500000 and a
    // change that adds no row still shows. `TOTAL` gives 0 on an empty table where `SUM` would
    // give null.
    return std::to_string(count_rows("batches")) + "/" + std::to_string(count_rows("movements")) + "/" +
           std::to_string(scalar_int("SELECT CAST(TOTAL(quantity) * 1000000 AS INTEGER) FROM batches"));
  }
};

}  // namespace qalvex::testing
