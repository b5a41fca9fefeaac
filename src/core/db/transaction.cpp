#include "db/transaction.h"

#include "db/connection.h"

namespace qalvex {

Transaction::Transaction(Connection& conn) : conn_(conn) { conn_.exec("BEGIN DEFERRED"); }

Transaction::~Transaction() noexcept {
  if (done_) return;
  try {
    conn_.exec("ROLLBACK");
  } catch (...) {
    // A failed statement may already have ended the transaction.
  }
}

void Transaction::commit() {
  conn_.exec("COMMIT");
  done_ = true;
}

}  // namespace qalvex
