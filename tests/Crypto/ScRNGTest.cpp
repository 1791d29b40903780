/*
 * Checks the operating system's random source, the two seedable generators and the process-wide
 * instance. Random output has no fixed expected value, so the tests look at properties: streams
 * differ, an explicit seed repeats its stream, and concurrent draws do not collide.
 */
#include "Crypto/ScRNG.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "CryptoTestUtil.h"

using namespace lorimand;
using namespace lorimand::testutil;

TEST(ScRNG, OperatingSystemSource) {
  std::vector<uint8_t> a(64), b(64);
  GetOSRandomBytes(a.data(), a.size());
  GetOSRandomBytes(b.data(), b.size());
  // Both buffers start as zeros, so a source that wrote nothing would fail here as well.
  EXPECT_NE(a, b);
  GetOSRandomBytes(nullptr, 0);  // nothing to do
}

TEST(ScRNG, TwoGeneratorsDiffer) {
  TScRandomLFSR g1, g2;
  EXPECT_EQ(g1.GetSizeBits(), 128);
  EXPECT_NE(g1.RandomBytes(32), g2.RandomBytes(32));
  TScRandom m1, m2;
  EXPECT_EQ(m1.GetSizeBits(), 32);
  EXPECT_NE(m1.RandomBytes(32), m2.RandomBytes(32));
}

TEST(ScRNG, CountBelowOneChangesNothing) {
  TScRandomLFSR g;
  std::vector<uint8_t> buf(8, 0xAB);
  g.Random(buf.data(), 0);
  g.Random(buf.data(), -5);
  // The 0xAB fill makes a stray write visible; a negative count behaves like zero.
  EXPECT_EQ(buf, std::vector<uint8_t>(8, 0xAB));
  EXPECT_EQ(g.GetTotal(), 0);
  // Ten bytes: the last two through the CBC tail; the total advances by ten.
  g.Random(buf.data(), 0);
  std::vector<uint8_t> ten(10, 0);
  g.Random(ten.data(), 10);
  EXPECT_EQ(g.GetTotal(), 10);
  EXPECT_NE(ten, std::vector<uint8_t>(10, 0));
}

TEST(ScRNG, ExplicitSeedRepeatsForOneObject) {
  for (int kind = 0; kind < 2; ++kind) {
    std::unique_ptr<TScRandom> g;
    if (kind == 0)
      g = std::make_unique<TScRandomLFSR>();
    else
      g = std::make_unique<TScRandom>();
    const auto seed = Bytes("a seed of some length, longer than the register");
    g->Seed(seed);
    const auto first = g->RandomBytes(100);
    const auto next = g->RandomBytes(100);
    EXPECT_NE(first, next);
    // Seeding again must discard all state left by the 200 bytes already drawn, or the stream
    // would not start over.
    g->Seed(seed);
    EXPECT_EQ(g->RandomBytes(100), first);
    // A different seed gives a different stream; fresh entropy too.
    g->Seed(Bytes("another seed"));
    EXPECT_NE(g->RandomBytes(100), first);
    g->Seed(nullptr, 0, -1);
    EXPECT_NE(g->RandomBytes(100), first);
  }
}

TEST(ScRNG, OutputLooksUniform) {
  // A coarse sanity check of the whitened output: every byte value appears, and the
  // mean is near 127.5 over 64 KiB.
  TScRandomLFSR g;
  const auto data = g.RandomBytes(65536);
  std::set<uint8_t> seen(data.begin(), data.end());
  EXPECT_EQ(seen.size(), 256u);
  double sum = 0;
  for (uint8_t b : data) sum += b;
  // A uniform byte has a standard deviation of about 74, so the mean of 65536 of them varies by
  // about 0.29; the tolerance of 2.0 is nearly seven times that.
  EXPECT_NEAR(sum / static_cast<double>(data.size()), 127.5, 2.0);
}

TEST(ScRNG, ProcessWideInstanceIsSharedSafely) {
  IScRandom& r = RandomGenerator();
  EXPECT_EQ(&r, &RandomGenerator());
  std::vector<std::vector<uint8_t>> outputs(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &outputs] {
      for (int i = 0; i < 200; ++i) {
        std::vector<uint8_t> b(16);
        RandomGenerator().Random(b.data(), 0, 16);
        // Each thread appends only to its own element, and outputs is never resized, so the
        // generator is the only thing the threads contend for.
        outputs[static_cast<size_t>(t)].insert(outputs[static_cast<size_t>(t)].end(), b.begin(), b.end());
      }
    });
  for (auto& th : threads) th.join();
  std::set<std::vector<uint8_t>> blocks;
  for (const auto& o : outputs)
    for (size_t i = 0; i < o.size(); i += 16) blocks.insert(std::vector<uint8_t>(o.begin() + static_cast<long>(i), o.begin() + static_cast<long>(i) + 16));
  // Four threads times 200 draws; the set drops duplicates, so a state handed to two threads would
  // lower the count.
  EXPECT_EQ(blocks.size(), 800u);  // no two draws repeat
}
