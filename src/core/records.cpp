#include "records.h"

#include "db/connection.h"
#include "db/statement.h"
#include "error.h"

namespace qalvex {

const char* stock_status(double total_qty, double min_stock) {
  if (total_qty <= kEpsilon) return "out";
  if (total_qty <= min_stock) return "low";
  return "ok";
}

Json movement_json(const Statement& st, int c) {
  Json m;
  m["id"] = st.get_int(c + 0);
  m["item_id"] = st.get_int(c + 1);
  m["batch_id"] = nullable(st.get_opt_int(c + 2));
  m["type"] = st.get_text(c + 3);
  m["quantity"] = st.get_double(c + 4);
  m["reason"] = nullable(st.get_opt_text(c + 5));
  m["reference"] = nullable(st.get_opt_text(c + 6));
  m["date"] = st.get_text(c + 7);
  m["notes"] = nullable(st.get_opt_text(c + 8));
  m["created_by"] = nullable(st.get_opt_text(c + 9));
  m["created_at"] = st.get_text(c + 10);
  return m;
}

Json read_movement(Connection& db, std::int64_t id) {
  static const std::string kSql = std::string("SELECT ") + kMovementColumns + " FROM movements WHERE id = ?1";
  auto st = db.prepare(kSql);
  st.bind(1, id);
  if (!st.step()) throw CommandError(kNoRows);
  return movement_json(st);
}

}  // namespace qalvex
