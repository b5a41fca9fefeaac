#include <gtest/gtest.h>

#include "db/connection.h"
#include "db/statement.h"
#include "db/transaction.h"
#include "error.h"
#include "fixture.h"

namespace qalvex::testing {
namespace {

class DbTest : public ::testing::Test {
 protected:
  DbTest() : db_((dir_.path() / "t.db").string()) { db_.exec("CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)"); }
  std::int64_t count() {
    auto st = db_.prepare("SELECT COUNT(*) FROM t");
    st.step();
    return st.get_int(0);
  }
  TempDir dir_;
  Connection db_;
};

TEST_F(DbTest, OptionalBindsNullAndReadsBack) {
  std::optional<std::string> none;
  db_.prepare("INSERT INTO t (v) VALUES (?1)").bind(1, none).exec();
  db_.prepare("INSERT INTO t (v) VALUES (?1)").bind(1, std::optional<std::string>("x")).exec();
  auto st = db_.prepare("SELECT v FROM t ORDER BY id");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_opt_text(0), std::nullopt);
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_opt_text(0), "x");
  EXPECT_FALSE(st.step());
}

TEST_F(DbTest, CachedStatementIsResetAndUnboundWhenReused) {
  db_.prepare("INSERT INTO t (v) VALUES ('a'), ('b')").exec();
  {
    auto st = db_.prepare("SELECT v FROM t WHERE v = ?1 OR ?1 IS NULL ORDER BY id");
    st.bind(1, "b");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.get_text(0), "b");
  }  // abandoned mid-iteration
  auto st = db_.prepare("SELECT v FROM t WHERE v = ?1 OR ?1 IS NULL ORDER BY id");
  ASSERT_TRUE(st.step());  // binding cleared: NULL matches every row
  EXPECT_EQ(st.get_text(0), "a");
}

TEST_F(DbTest, NestedUseOfTheSameTextGetsItsOwnStatement) {
  db_.prepare("INSERT INTO t (v) VALUES ('a'), ('b')").exec();
  const char* sql = "SELECT id FROM t ORDER BY id";
  auto outer = db_.prepare(sql);
  std::vector<std::int64_t> seen;
  while (outer.step()) {
    auto inner = db_.prepare(sql);
    ASSERT_TRUE(inner.step());
    seen.push_back(outer.get_int(0) * 10 + inner.get_int(0));
  }
  EXPECT_EQ(seen, (std::vector<std::int64_t>{11, 21}));
}

TEST_F(DbTest, CacheEvictsLeastRecentlyUsedBeyondSixteen) {
  for (int i = 0; i < 40; ++i) {
    auto st = db_.prepare("SELECT " + std::to_string(i % 20));
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.get_int(0), i % 20);
  }
}

// A reader keeps a count while nothing is committed to the file, by any
// connection; a connection that writes never keeps one.
TEST_F(DbTest, ARememberedCountLastsUntilTheFileChanges) {
  db_.exec("PRAGMA journal_mode = WAL");
  Connection reader((dir_.path() / "t.db").string(), Connection::Mode::ReadOnly);
  EXPECT_EQ(reader.remembered_count("k"), std::nullopt);
  reader.remember_count("k", 7);
  reader.remember_count("other", 9);
  EXPECT_EQ(reader.remembered_count("k"), 7);
  EXPECT_EQ(reader.remembered_count("other"), 9);
  EXPECT_EQ(reader.remembered_count("unknown"), std::nullopt);

  db_.exec("INSERT INTO t (v) VALUES ('x')");
  EXPECT_EQ(reader.remembered_count("k"), std::nullopt);
  reader.remember_count("k", 8);
  EXPECT_EQ(reader.remembered_count("k"), 8);
  // Inside a read transaction the snapshot rules: a commit after it began is not seen yet.
  reader.exec("BEGIN");
  EXPECT_EQ(reader.remembered_count("k"), 8);
  db_.exec("INSERT INTO t (v) VALUES ('y')");
  EXPECT_EQ(reader.remembered_count("k"), 8);
  reader.exec("COMMIT");
  EXPECT_EQ(reader.remembered_count("k"), std::nullopt);

  db_.remember_count("k", 1);
  EXPECT_EQ(db_.remembered_count("k"), std::nullopt);
}

TEST_F(DbTest, ErrorsCarrySqlitesOwnText) {
  db_.exec("CREATE TABLE u (name TEXT NOT NULL UNIQUE)");
  db_.prepare("INSERT INTO u VALUES ('x')").exec();
  try {
    db_.prepare("INSERT INTO u VALUES ('x')").exec();
    FAIL();
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "UNIQUE constraint failed: u.name");
  }
  try {
    db_.prepare("INSERT INTO u VALUES (NULL)").exec();
    FAIL();
  } catch (const DbError& e) {
    EXPECT_STREQ(e.what(), "NOT NULL constraint failed: u.name");
  }
  EXPECT_THROW(db_.prepare("SELEC 1"), DbError);
}

TEST_F(DbTest, TransactionRollsBackUnlessCommitted) {
  {
    Transaction tx(db_);
    db_.prepare("INSERT INTO t (v) VALUES ('a')").exec();
  }
  EXPECT_EQ(count(), 0);
  try {
    Transaction tx(db_);
    db_.prepare("INSERT INTO t (v) VALUES ('a')").exec();
    throw CommandError("refused");
  } catch (const CommandError&) {
  }
  EXPECT_EQ(count(), 0);
  {
    Transaction tx(db_);
    db_.prepare("INSERT INTO t (v) VALUES ('a')").exec();
    tx.commit();
  }
  EXPECT_EQ(count(), 1);
}

}  // namespace
}  // namespace qalvex::testing
