/*
 * Each function runs one statement on the caller's connection and opens no transaction, so keeping
 * a correction row in step with its movement rests on the caller pairing the two writes.
 */
#include "stock/corrections.h"

#include "db/connection.h"
#include "db/statement.h"

namespace qalvex {

namespace {

constexpr const char* kInsertCorrection =
    "INSERT INTO stocktake_corrections (stocktake_id, item_id, movement_id, quantity) VALUES (?1, ?2, ?3, ?4)";
constexpr const char* kFollowCorrection = "UPDATE stocktake_corrections SET quantity = ?1 WHERE movement_id = ?2";
constexpr const char* kForgetCorrection = "DELETE FROM stocktake_corrections WHERE movement_id = ?1";
// The insert stores no batch id, so the lot is reached through movements: run this while the
// batch's movements still exist, or the subquery is empty and no row goes.
constexpr const char* kForgetBatchCorrections =
    "DELETE FROM stocktake_corrections WHERE movement_id IN (SELECT id FROM movements WHERE batch_id = ?1)";

}  // namespace

void record_correction(Connection& db, std::int64_t stocktake_id, std::int64_t item_id, std::int64_t movement_id,
                       double quantity) {
  db.prepare(kInsertCorrection).bind(1, stocktake_id).bind(2, item_id).bind(3, movement_id).bind(4, quantity).exec();
}

void follow_correction(Connection& db, std::int64_t movement_id, double quantity) {
  // Replaces the amount, not adds to it: a row at -3 followed with -5 holds -5.
  db.prepare(kFollowCorrection).bind(1, quantity).bind(2, movement_id).exec();
}

void forget_correction(Connection& db, std::int64_t movement_id) {
  db.prepare(kForgetCorrection).bind(1, movement_id).exec();
}

void forget_batch_corrections(Connection& db, std::int64_t batch_id) {
  db.prepare(kForgetBatchCorrections).bind(1, batch_id).exec();
}

}  // namespace qalvex
