// Loop trees far deeper than the C stack: every walk over a tree and the
// destruction of a chain must work level by level, not by recursion.
#include <gtest/gtest.h>

#include <memory>

#include "queue/registry_table.h"

namespace {

using tovrel2::CallbackRegistryTable;
using tovrel2::Timestamp;

const int kDepth = 1000000;

void nothing(void*) {}

// Loops 1..kDepth, each the child of the one before.
void buildChain(CallbackRegistryTable& table) {
  table.create(1, -1);
  for (int id = 2; id <= kDepth; ++id) table.create(id, id - 1);
}

}  // namespace

TEST(DeepTree, WalksReachTheDeepestLoop) {
  CallbackRegistryTable table;
  buildChain(table);
  auto root = table.getRegistry(1);
  Timestamp now;
  EXPECT_FALSE(root->due(now, true));
  EXPECT_FALSE(root->nextTimestamp(true).has_value());
  table.getRegistry(kDepth)->add(nothing, nullptr, -1);
  EXPECT_TRUE(root->due(Timestamp(), true));
  EXPECT_FALSE(root->due(Timestamp(), false));
  ASSERT_TRUE(root->nextTimestamp(true).has_value());
  EXPECT_FALSE(root->nextTimestamp(false).has_value());
  // Every row goes, shallowest first, so that each loop is left behind in
  // its parent's child list: the root alone then holds the whole chain.
  for (int id = 1; id <= kDepth; ++id) ASSERT_TRUE(table.remove(id));
  root.reset();
}

TEST(DeepTree, PruningADroppedChainLeavesNoRow) {
  CallbackRegistryTable table;
  buildChain(table);
  table.getRegistry(kDepth)->add(nothing, nullptr, 100);
  // Root first: each notice prunes one empty loop and leaves its child a
  // root; the last loop goes because it has no parent any more. Each
  // pruning must cost what was let go of, not the whole table.
  for (int id = 1; id < kDepth; ++id) ASSERT_TRUE(table.notifyRRefDeleted(id));
  EXPECT_TRUE(table.exists(kDepth));
  EXPECT_TRUE(table.notifyRRefDeleted(kDepth));
  for (int id : {1, 2, kDepth / 2, kDepth}) EXPECT_FALSE(table.exists(id)) << id;
}

TEST(DeepTree, APendingLoopGoesInTheSamePassAsItsEmptyParent) {
  CallbackRegistryTable table;
  buildChain(table);
  table.getRegistry(kDepth)->add(nothing, nullptr, -1);
  // Deepest first: the pending loop stays while it has a parent; once
  // its empty parent goes, the same pass reaches it (greater id) and,
  // having no parent, it goes too.
  EXPECT_TRUE(table.notifyRRefDeleted(kDepth));
  EXPECT_TRUE(table.exists(kDepth));
  EXPECT_TRUE(table.notifyRRefDeleted(kDepth - 1));
  EXPECT_FALSE(table.exists(kDepth));
  EXPECT_FALSE(table.exists(kDepth - 1));
  EXPECT_TRUE(table.exists(kDepth - 2));
  // Parent and child hold each other: only removing the rows frees them.
  for (int id = 1; id < kDepth - 1; ++id) table.remove(id);
}
