#include "db/transaction.h"

#include "db/connection.h"
#include "db/statement.h"

namespace qalvex {

// IMMEDIATE takes the write lock at once, waiting out the busy timeout while
// another process writes. A deferred transaction that reads first cannot wait:
// when another process commits between its read and its first write, SQLite
// refuses the write at once with "database is locked".
Transaction::Transaction(Connection& conn) : conn_(conn) { conn_.exec("BEGIN IMMEDIATE"); }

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

ReadTransaction::ReadTransaction(Connection& conn) : conn_(conn) { conn_.prepare("BEGIN").exec(); }

ReadTransaction::~ReadTransaction() noexcept {
  if (done_) return;
  try {
    conn_.prepare("ROLLBACK").exec();
  } catch (...) {
    // A failed statement may already have ended the transaction.
  }
}

void ReadTransaction::end() {
  conn_.prepare("COMMIT").exec();
  done_ = true;
}

}  // namespace qalvex
