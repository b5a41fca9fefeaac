#pragma once

namespace qalvex {

class Connection;

// BEGIN IMMEDIATE in the constructor; the destructor rolls back unless commit() ran.
class Transaction {
 public:
  explicit Transaction(Connection& conn);
  ~Transaction() noexcept;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& conn_;
  bool done_ = false;
};

// A deferred transaction for reads only: the statements inside it see one
// snapshot and take the file locks once instead of once each. `end()` closes it;
// leaving without (by an exception) rolls it back, which for reads is the same.
class ReadTransaction {
 public:
  explicit ReadTransaction(Connection& conn);
  ~ReadTransaction() noexcept;
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;
  void end();

 private:
  Connection& conn_;
  bool done_ = false;
};

}  // namespace qalvex
