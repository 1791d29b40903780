// The position cache, its background worker and the root-index cache.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "TreeTestSupport.h"

namespace lorimand {
namespace {

using test::TNamedTree;

// Checks the list that leads from a vertical position to a node without walking down from the
// first row. Changing the tree makes the list unusable at once; a background worker then builds a
// new one, which is taken over while a test waits or at the next lookup. The tests therefore
// change a tree, wait, and compare nodes and tops with sums of row heights, 25 px unless changed.
// Small trees are walked instead, unless a test lowers the threshold.
TEST(TreePositionCache, SmallTreesNeverUseTheWorker) {
  TBaseVirtualTree tree;
  tree.SetRootNodeCount(2000);
  tree.WaitForValidation();
  EXPECT_FALSE(tree.PositionCacheUsable());
  EXPECT_TRUE(tree.TreeStates().Contains(tsValidationNeeded));
  // Walking still finds every row.
  uint32_t top = 0;
  // Row 1999 begins at 1999 * 25 = 49975, and 3 px further down is still the same row. The top
  // returned is where the row begins, not the position asked for.
  PVirtualNode n = tree.GetNodeAtPosition(1999 * 25 + 3, top);
  EXPECT_EQ(n, tree.RootNode()->LastChild);
  EXPECT_EQ(top, 1999u * 25);
}

TEST(TreePositionCache, TheWorkerBuildsOneEntryPerTwoThousandRows) {
  TBaseVirtualTree tree;
  // One row more than in the test before is enough to bring in the worker. Rows 0 and 2000 get an
  // entry, which makes two.
  tree.SetRootNodeCount(2001);
  tree.WaitForValidation();
  ASSERT_TRUE(tree.PositionCacheUsable());
  const auto& cache = tree.PositionCache();
  ASSERT_EQ(cache.size(), 2u);
  EXPECT_EQ(cache[0].Node, tree.RootNode()->FirstChild);
  EXPECT_EQ(cache[0].AbsoluteTop, 0u);
  EXPECT_EQ(cache[1].Node->Index, 2000u);
  EXPECT_EQ(cache[1].AbsoluteTop, 2000u * 25);
  uint32_t top = 0;
  EXPECT_EQ(tree.FindInPositionCache(2000u * 25 + 10, top), cache[1].Node);
  // Row 1999 lies just before the second entry, so the search by node falls back to the first.
  EXPECT_EQ(tree.FindInPositionCache(cache[1].Node->PrevSibling, top), cache[0].Node);
  EXPECT_EQ(tree.GetNodeAtPosition(1500 * 25, top)->Index, 1500u);
  // Any change makes the cache unusable at once; the next build follows.
  tree.SetNodeHeight(tree.RootNode()->FirstChild, 40);
  EXPECT_FALSE(tree.PositionCacheUsable());
  tree.WaitForValidation();
  ASSERT_TRUE(tree.PositionCacheUsable());
  // The first row grew from 25 to 40 px, so the entry for row 2000 moves down by 15, from 50000 to
  // 50015.
  EXPECT_EQ(tree.PositionCache()[1].AbsoluteTop, 2000u * 25 + 15);
}

TEST(TreePositionCache, ALookupPicksUpAFinishedBuild) {
  TBaseVirtualTree tree;
  tree.SetRootNodeCount(5000);
  // No window and nobody waiting: the worker's answer is applied by the next lookup.
  for (int i = 0; i < 2000 && !tree.PositionCacheUsable(); ++i) {
    // The answer has to be right both before and after the build is taken over. The loop gives the
    // worker up to 2000 pauses of 5 ms, about ten seconds.
    uint32_t top = 0;
    EXPECT_EQ(tree.GetNodeAtPosition(4000 * 25, top)->Index, 4000u);
    if (!tree.PositionCacheUsable()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(tree.PositionCacheUsable());
}

TEST(TreePositionCache, AStaleBuildIsNeverUsed) {
  TBaseVirtualTree tree;
  tree.SetRootNodeCount(10000);
  tree.WaitForValidation();
  ASSERT_TRUE(tree.PositionCacheUsable());
  // Taken before the height changes, so that the request sent below carries the number of an
  // outdated build.
  const uint64_t generation = tree.CacheGeneration();
  // A state request of an older build arrives after the tree changed.
  tree.SetNodeHeight(tree.RootNode()->FirstChild, 10);
  tree.ApplyStateMessage(TBaseVirtualTree::CodeUseCache, TBaseVirtualTree::CodeValidationNeeded, generation);
  EXPECT_FALSE(tree.PositionCacheUsable());
  EXPECT_TRUE(tree.TreeStates().Contains(tsValidationNeeded));
  tree.WaitForValidation();
  EXPECT_TRUE(tree.PositionCacheUsable());
}

TEST(TreePositionCache, ChangesDuringABuildStopItAndRebuild) {
  TNamedTree tree;
  tree.Set(toAutoSort, false);
  tree.SetNodeDataSize(0);
  tree.OnInitNode = [](TBaseVirtualTree*, PVirtualNode, PVirtualNode n, TVirtualNodeInitStates& s) {
    if (n->Index % 100 == 0) s.Include(ivsHasChildren);
  };
  tree.OnInitChildren = [](TBaseVirtualTree*, PVirtualNode, uint32_t& c) { c = 50; };
  tree.SetRootNodeCount(200000);
  // Expanding while the worker walks: every expansion stops the build and
  // queues a new one; the cache is never usable in between.
  for (PVirtualNode n = tree.RootNode()->FirstChild; n; n = n->NextSibling) {
    // Ten nodes are expanded, 0 to 180000 in steps of 20000, and each adds 50 rows.
    if (n->Index % 20000 != 0) continue;
    tree.ToggleNode(n);
    EXPECT_FALSE(tree.PositionCacheUsable());
  }
  tree.WaitForValidation();
  ASSERT_TRUE(tree.PositionCacheUsable());
  // Compare with a walk that does not use the cache.
  uint32_t expectTop = 0;
  PVirtualNode target = nullptr;
  int row = 0;
  for (PVirtualNode n = tree.GetFirstVisibleNoInit(); n; n = tree.GetNextVisibleNoInit(n), ++row) {
    // Seven expanded nodes lie above this row, 0 to 120000, with 7 * 50 = 350 child rows, so the
    // target is the top-level node with index 123107.
    if (row == 123457) {
      target = n;
      break;
    }
    // Adding up the heights of the rows above the target gives its top independently of the cache.
    expectTop += n->NodeHeight;
  }
  uint32_t top = 0;
  EXPECT_EQ(tree.GetNodeAtPosition(expectTop + 1, top), target);
  EXPECT_EQ(top, expectTop);
  EXPECT_TRUE(tree.GetNodeTop(target, top));
  EXPECT_EQ(top, expectTop);
}

TEST(TreePositionCache, ManyTreesShareOneWorkerAndLetGoOfIt) {
  std::vector<std::unique_ptr<TBaseVirtualTree>> trees;
  for (int i = 0; i < 4; ++i) {
    trees.push_back(std::make_unique<TBaseVirtualTree>());
    // The sizes run from 5000 to 8000 rows, so every one of the four trees needs the worker.
    trees.back()->SetRootNodeCount(5000 + 1000 * i);
  }
  for (auto& t : trees) {
    t->WaitForValidation();
    EXPECT_TRUE(t->PositionCacheUsable());
  }
  trees.clear();  // the last tree ends the worker
  TBaseVirtualTree again;  // and a new one starts it anew
  again.SetRootNodeCount(3000);
  again.WaitForValidation();
  EXPECT_TRUE(again.PositionCacheUsable());
}

TEST(TreePositionCache, SynchronousBuildForTests) {
  TNamedTree tree;
  tree.Build("A,B(B1),C");
  // With a threshold of 1 each visible row gets its own entry: three for A, B and C, and a fourth
  // once B is expanded and shows B1. C then begins at 3 * 25 = 75.
  tree.SetCacheThreshold(1);
  EXPECT_TRUE(tree.ValidateCacheNow());
  ASSERT_TRUE(tree.PositionCacheUsable());
  EXPECT_EQ(tree.PositionCache().size(), 3u);
  tree.ToggleNode(tree.Find("B"));
  EXPECT_FALSE(tree.PositionCacheUsable());
  tree.ValidateCacheNow();
  ASSERT_EQ(tree.PositionCache().size(), 4u);
  EXPECT_EQ(tree.PositionCache()[2].Node, tree.Find("B1"));
  EXPECT_EQ(tree.PositionCache()[3].AbsoluteTop, 75u);
}

TEST(TreeRootIndex, CountsVisibleTopLevelNodesOnly) {
  TNamedTree tree;
  tree.Build("A,H,B(B1),C");
  tree.SetVisible(tree.Find("H"), false);
  EXPECT_EQ(tree.GetRootIndex(tree.Find("A")), 0u);
  EXPECT_EQ(tree.GetRootIndex(tree.Find("C")), 2u);
  // A child node gives 0, just as null and the first top-level node do, so 0 alone does not tell
  // them apart.
  EXPECT_EQ(tree.GetRootIndex(tree.Find("B1")), 0u);
  EXPECT_EQ(tree.GetRootIndex(nullptr), 0u);
  // Showing H again has to renumber the nodes behind it: C goes from 2 to 3.
  tree.SetVisible(tree.Find("H"), true);
  EXPECT_EQ(tree.GetRootIndex(tree.Find("C")), 3u);
}

}  // namespace
}  // namespace lorimand
