#include "Tls/ScThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Crypto/ScFunctions.h"

namespace lorimand {
namespace {

using namespace std::chrono_literals;

// A callable counted by the processor tests; each object is one "method".
struct TCounter {
  std::atomic<int> Calls{0};
  std::thread::id LastThread;
  void Run() {
    LastThread = std::this_thread::get_id();
    ++Calls;
  }
  TScMethod Method() { return TScMethod::Of<&TCounter::Run>(this); }
};

// Pumps the main thread until cond holds or about two seconds passed.
template <typename F>
bool PumpUntil(F cond) {
  for (int i = 0; i < 200 && !cond(); ++i) ProcessMainThreadMessages(10);
  return cond();
}

TEST(ScThreadTest, TimerProcessorQueuesEachMethodOnceAndRunsOnTheMainThread) {
  ASSERT_TRUE(IsMainThread());
  TScAsyncEventProcessor processor(true);
  EXPECT_TRUE(processor.UsesTimer());
  TCounter a, b;
  processor.AddEvent(a.Method());
  processor.AddEvent(a.Method());
  processor.AddEvent(b.Method());
  processor.AddEvent(TScMethod());  // empty: ignored
  EXPECT_EQ(processor.QueuedCount(), 2);
  std::thread([&] { processor.AddEvent(a.Method()); }).join();  // still queued: nothing
  EXPECT_EQ(processor.QueuedCount(), 2);
  ASSERT_TRUE(PumpUntil([&] { return a.Calls == 1 && b.Calls == 1; }));
  EXPECT_EQ(a.LastThread, std::this_thread::get_id());
  EXPECT_EQ(processor.QueuedCount(), 0);
  // A queue longer than its first allocation keeps every call in order.
  std::vector<std::unique_ptr<TCounter>> many;
  for (int i = 0; i < 70; ++i) {
    many.push_back(std::make_unique<TCounter>());
    processor.AddEvent(many.back()->Method());
  }
  EXPECT_EQ(processor.QueuedCount(), 70);
  processor.ProcessAll();
  for (auto& c : many) EXPECT_EQ(c->Calls, 1);
}

TEST(ScThreadTest, HandlerThreadProcessorRunsCallsThroughTheMainThread) {
  std::unique_ptr<TScAsyncEventProcessor> processor;
  // Created away from the main thread, as a reader thread would.
  std::thread([&] { processor = std::make_unique<TScAsyncEventProcessor>(false); }).join();
  EXPECT_FALSE(processor->UsesTimer());
  TCounter a;
  std::thread([&] { processor->AddEvent(a.Method()); }).join();
  ASSERT_TRUE(PumpUntil([&] { return a.Calls == 1; }));
  EXPECT_EQ(a.LastThread, std::this_thread::get_id());
  processor.reset();  // ends the handler thread
}

TEST(ScThreadTest, RemoveEventDropsQueuedCallsAndWaitsForARunningOne) {
  TScAsyncEventProcessor processor(true);
  TCounter queued;
  processor.AddEvent(queued.Method());
  processor.RemoveEvent(queued.Method());
  EXPECT_EQ(processor.QueuedCount(), 0);

  // A call running on a worker: RemoveEvent from a third thread waits for it.
  struct TSlow {
    std::atomic<bool> Started{false}, Release{false}, Finished{false};
    void Run() {
      Started = true;
      while (!Release) std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(20ms);
      Finished = true;
    }
  } slow;
  const TScMethod m = TScMethod::Of<&TSlow::Run>(&slow);
  processor.AddEvent(m);
  std::thread worker([&] { processor.ProcessOne(false); });
  while (!slow.Started) std::this_thread::sleep_for(1ms);
  std::atomic<bool> removed{false};
  bool finishedWhenRemoved = false;
  std::thread remover([&] {
    processor.RemoveEvent(m);
    finishedWhenRemoved = slow.Finished;
    removed = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(removed);
  slow.Release = true;
  worker.join();
  remover.join();
  EXPECT_TRUE(finishedWhenRemoved);

  // Removing itself from inside its own call returns at once.
  struct TSelf {
    TScAsyncEventProcessor* P;
    bool Returned = false;
    void Run() {
      P->RemoveEvent(TScMethod::Of<&TSelf::Run>(this));
      Returned = true;
    }
  } self{&processor};
  processor.AddEvent(TScMethod::Of<&TSelf::Run>(&self));
  std::thread([&] { processor.ProcessOne(false); }).join();
  EXPECT_TRUE(self.Returned);
}

TEST(ScThreadTest, AFailingCallStillFinishesItsRun) {
  TScAsyncEventProcessor processor(true);
  struct TBad {
    void Run() { throw ELorimandError("boom"); }
  } bad;
  const TScMethod m = TScMethod::Of<&TBad::Run>(&bad);
  processor.AddEvent(m);
  EXPECT_THROW(processor.ProcessOne(false), ELorimandError);
  processor.RemoveEvent(m);  // nothing running: returns at once
  TCounter next;
  processor.AddEvent(next.Method());
  EXPECT_TRUE(processor.ProcessOne(false));
  EXPECT_EQ(next.Calls, 1);
  EXPECT_FALSE(processor.ProcessOne(false));
}

TEST(ScThreadTest, TimerHasASystemTimerOnlyWithIntervalHandlerAndEnabled) {
  TScTimer timer;
  EXPECT_TRUE(timer.GetEnabled());
  EXPECT_EQ(timer.GetInterval(), 1000u);
  EXPECT_FALSE(timer.HasSystemTimer());  // no handler
  std::atomic<int> ticks{0};
  timer.SetInterval(0);
  timer.SetOnTimer([&](TScTimer*) { ++ticks; });
  EXPECT_FALSE(timer.HasSystemTimer());  // interval 0
  timer.SetInterval(5);
  EXPECT_TRUE(timer.HasSystemTimer());
  ASSERT_TRUE(PumpUntil([&] { return ticks >= 2; }));
  timer.SetEnabled(false);
  EXPECT_FALSE(timer.HasSystemTimer());
  const int seen = ticks;
  ProcessMainThreadMessages(40);
  EXPECT_EQ(ticks, seen);
  timer.SetOnTimer(nullptr);
  timer.SetEnabled(true);
  EXPECT_FALSE(timer.HasSystemTimer());
}

// An event that records where it ran and when it was freed.
struct TProbeEvent : TScAsyncEvent {
  std::atomic<int>* Ran;
  std::atomic<int>* Freed;
  std::thread::id* Where;
  TProbeEvent(std::atomic<int>* ran, std::atomic<int>* freed, std::thread::id* where)
      : Ran(ran), Freed(freed), Where(where) {}
  ~TProbeEvent() override { ++*Freed; }
  void Execute() override {
    *Where = std::this_thread::get_id();
    ++*Ran;
  }
};

TEST(ScThreadTest, AsyncEventsRunByCallModeAndFreeThemselves) {
  StopAsyncEventProcessor();
  EXPECT_EQ(AsyncEventProcessor(), nullptr);
  TCounter c;
  try {
    PostAsyncEvent(c.Method());
    FAIL() << "posting without a processor must fail";
  } catch (const ELorimandError& e) {
    EXPECT_STREQ(e.what(), "Async event processor must be started");
  }
  RemoveAsyncEvents(c.Method());  // no processor: nothing

  std::atomic<int> ran{0}, freed{0};
  std::thread::id where;
  (new TProbeEvent(&ran, &freed, &where))->Fire(ecDirectly);
  EXPECT_EQ(ran, 1);
  EXPECT_EQ(freed, 1);

  // Synchronous from a worker: runs on the main thread while it pumps.
  std::thread worker([&] { (new TProbeEvent(&ran, &freed, &where))->Fire(ecSynchronous); });
  ASSERT_TRUE(PumpUntil([&] { return freed == 2; }));
  worker.join();
  EXPECT_EQ(where, std::this_thread::get_id());

  StartAsyncEventProcessor();
  ASSERT_NE(AsyncEventProcessor(), nullptr);
  TScAsyncEventProcessor* first = AsyncEventProcessor();
  StartAsyncEventProcessor();
  EXPECT_EQ(AsyncEventProcessor(), first);
  (new TProbeEvent(&ran, &freed, &where))->Fire(ecAsynchronous);
  EXPECT_EQ(ran, 2);  // not yet: queued
  ASSERT_TRUE(PumpUntil([&] { return freed == 3; }));
  EXPECT_EQ(ran, 3);

  // A posted event freed before it ran never runs.
  auto* pending = new TProbeEvent(&ran, &freed, &where);
  pending->Fire(ecAsynchronous);
  delete pending;
  ProcessMainThreadMessages(40);
  EXPECT_EQ(ran, 3);
  EXPECT_EQ(freed, 4);
  StopAsyncEventProcessor();
  EXPECT_EQ(AsyncEventProcessor(), nullptr);
}

}  // namespace
}  // namespace lorimand
