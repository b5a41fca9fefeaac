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

}  // namespace qalvex
