/*
 * Carries bytes from a writer to a reader through a linked chain of pooled buffers, and holds the
 * writer back while too much is unexamined. The writer repeats GetMemory, Advance and Flush; bytes
 * become visible to the reader only when a commit moves the read tail. The reader pairs each
 * successful TryRead with an AdvanceTo, which sends finished segments back for reuse and may let
 * the writer resume. Both ends work on the same chain and state flags under FLock, while
 * continuations run after it is released. Flush is the one call that waits; TryRead returns false
 * instead, and the reader continuation signals when to try again.
 */
#include "Tls/ScPipe.h"

#include <chrono>
#include <cstring>
#include <new>

#include "Crypto/ScCLRClasses.h"
#include "Crypto/ScError.h"

namespace lorimand {

// --- memory references -------------------------------------------------------

TScMemoryRef TScMemoryRefHelper::Slice(const TScMemoryRef& Ref, int32_t Start, int32_t Length) {
  // Comparing Length with Ref.Length - Start, rather than adding Start and Length, keeps the check
  // free of integer overflow. An empty slice at the very end is allowed.
  if (Start < 0 || Start > Ref.Length || Length < 0 || Length > Ref.Length - Start) throw ArgumentException("Offset");
  return TScMemoryRef{Ref.Buffer, Ref.Offset + Start, Length};
}

TScMemoryRef TScMemoryRefHelper::Slice(const TScMemoryRef& Ref, int32_t Start) {
  if (Start < 0 || Start > Ref.Length) throw ArgumentException("Offset");
  return TScMemoryRef{Ref.Buffer, Ref.Offset + Start, Ref.Length - Start};
}

// --- pool ----------------------------------------------------------------------

TScMemoryPool::~TScMemoryPool() {
  for (auto& stack : FStacks)
    for (uint8_t* p : stack) delete[] p;
}

TScMemoryPool& TScMemoryPool::Shared() {
  // Never freed: pipes of threads that outlive static destruction may still return buffers.
  static TScMemoryPool* pool = new TScMemoryPool();
  return *pool;
}

// The first entry that fits wins, so this finds the tightest class only while ClassSizes is in
// ascending order. A result of -1 means the request is larger than the classes offer.
int32_t TScMemoryPool::ClassOf(int32_t Size) {
  for (int32_t i = 0; i < ClassCount; ++i)
    if (Size <= ClassSizes[i]) return i;
  return -1;
}

// The returned Size may exceed the request, because a pooled class is handed out whole; callers
// must use the returned Size. Requests beyond the classes get an exact allocation that Return
// later deletes. The contents are not initialised. The lock covers only the stack access, so a
// fresh allocation happens outside it.
TScPooledBuffer TScMemoryPool::Rent(int32_t Size) {
  if (Size < 0) throw ArgumentException("Size");
  const int32_t cls = ClassOf(Size);
  if (cls >= 0) {
    {
      std::lock_guard<std::mutex> guard(FLock);
      auto& stack = FStacks[cls];
      if (!stack.empty()) {
        uint8_t* p = stack.back();
        stack.pop_back();
        return {p, ClassSizes[cls]};
      }
    }
    return {new uint8_t[static_cast<size_t>(ClassSizes[cls])], ClassSizes[cls]};
  }
  return {new uint8_t[static_cast<size_t>(Size)], Size};
}

void TScMemoryPool::Return(TScPooledBuffer Buffer) {
  if (Buffer.Address == nullptr) return;
  int32_t cls = -1;
  // The class is recognised by exact size alone, so Buffer.Size must come back just as Rent gave
  // it. A size matching no class, or a full stack, leads to delete[] below.
  for (int32_t i = 0; i < ClassCount; ++i)
    if (Buffer.Size == ClassSizes[i]) cls = i;
  if (cls >= 0) {
    std::lock_guard<std::mutex> guard(FLock);
    auto& stack = FStacks[cls];
    if (static_cast<int32_t>(stack.size()) < MaxPooledPerClass) {
      // The first return reserves the full depth, so later pushes never reallocate while the lock
      // is held.
      if (stack.capacity() == 0) stack.reserve(MaxPooledPerClass);
      stack.push_back(Buffer.Address);
      return;
    }
  }
  delete[] Buffer.Address;
}

int32_t TScMemoryPool::PooledCount(int32_t ClassIndex) const {
  if (ClassIndex < 0 || ClassIndex >= ClassCount) return 0;
  std::lock_guard<std::mutex> guard(FLock);
  return static_cast<int32_t>(FStacks[ClassIndex].size());
}

// --- segments --------------------------------------------------------------------

TScBufferSegment::~TScBufferSegment() { Reset(); }

void TScBufferSegment::SetOwnedMemory(TScMemoryPool& Pool, int32_t Size) {
  // Gives back a buffer still held from earlier use before the new one replaces it.
  Reset();
  FPool = &Pool;
  FBuffer = Pool.Rent(Size);
  AvailableMemory = TScMemoryRef{FBuffer.Address, 0, FBuffer.Size};
  Memory = TScMemoryRef{FBuffer.Address, 0, 0};
}

// Returns the buffer and clears the links and counters, so a recycled segment starts a chain at
// RunningIndex 0. Whoever walks a chain must read NextSegment before calling this.
void TScBufferSegment::Reset() {
  if (FPool != nullptr && FBuffer.Address != nullptr) FPool->Return(FBuffer);
  FPool = nullptr;
  FBuffer = {};
  Memory = {};
  AvailableMemory = {};
  NextSegment = nullptr;
  RunningIndex = 0;
  FLength = 0;
}

// Sets how many bytes of the buffer count as used and rebuilds Memory to cover exactly those. With
// a 4096-byte buffer, a value of 4000 makes Memory span bytes 0 to 3999.
void TScBufferSegment::SetLength(int32_t Value) {
  if (Value < 0 || Value > AvailableMemory.Length) throw ArgumentException("Length");
  FLength = Value;
  Memory = TScMemoryRef{AvailableMemory.Buffer, 0, Value};
}

// RunningIndex is the number of bytes in the chain before a segment. It is derived from this
// segment's FLength, so the length must be final before linking. The loop renumbers everything
// that follows.
void TScBufferSegment::SetNext(TScBufferSegment* Next) {
  NextSegment = Next;
  TScBufferSegment* s = this;
  while (s->NextSegment != nullptr) {
    s->NextSegment->RunningIndex = s->RunningIndex + s->FLength;
    s = s->NextSegment;
  }
}

TScBufferSegmentStack::TScBufferSegmentStack(int32_t Capacity) {
  // The minimum of 4 also keeps the doubling in Push working, since doubling an empty array would
  // leave it empty.
  FArray.resize(static_cast<size_t>(Capacity < 4 ? 4 : Capacity), nullptr);
}

// The stack owns the segments parked in it; popped ones belong to the caller.
TScBufferSegmentStack::~TScBufferSegmentStack() {
  for (int32_t i = 0; i < FCount; ++i) delete FArray[static_cast<size_t>(i)];
}

void TScBufferSegmentStack::Push(TScBufferSegment* Segment) {
  if (FCount == static_cast<int32_t>(FArray.size())) FArray.resize(FArray.size() * 2, nullptr);
  FArray[static_cast<size_t>(FCount++)] = Segment;
}

TScBufferSegment* TScBufferSegmentStack::TryPop() {
  if (FCount == 0) return nullptr;
  TScBufferSegment* s = FArray[static_cast<size_t>(--FCount)];
  FArray[static_cast<size_t>(FCount)] = nullptr;
  return s;
}

// --- read-only sequence -------------------------------------------------------------

bool TScReadOnlySequence::TryGet(TScSequencePosition& Position, TScMemoryRef& Memory) const {
  if (Position.Segment == nullptr) return false;
  TScBufferSegment* s = Position.Segment;
  if (s == FEnd.Segment) {
    // The last segment may be the writer's, whose used length grows while we
    // read: its bytes up to FEnd.Index are committed, so they are taken from
    // the segment's whole buffer and its used length is left alone.
    Memory = TScMemoryRefHelper::Slice(s->AvailableMemory, Position.Index, FEnd.Index - Position.Index);
    // An empty position marks the end: this call still returns true with the last piece, and the
    // next one returns false.
    Position = {};
  } else {
    // A segment before the end one was closed when the writer moved on, so its used length no
    // longer changes and Memory can be taken as is.
    Memory = TScMemoryRefHelper::Slice(s->Memory, Position.Index);
    if (s->NextSegment == nullptr) throw InvalidOperationException("End position was not reached during enumeration");
    Position = {s->NextSegment, 0};
  }
  return true;
}

// Works from running indexes without walking the chain. From index 100 in a segment at 0 to index
// 50 in a segment at 4096, the length is 4146 - 100 = 4046.
int64_t TScReadOnlySequence::Length() const {
  if (FStart.Segment == nullptr || FEnd.Segment == nullptr) return 0;
  return (FEnd.Segment->RunningIndex + FEnd.Index) - (FStart.Segment->RunningIndex + FStart.Index);
}

std::vector<uint8_t> TScReadOnlySequence::ToBytes() const {
  std::vector<uint8_t> out;
  TScSequencePosition p = FStart;
  TScMemoryRef m;
  while (TryGet(p, m))
    if (m.Length > 0) out.insert(out.end(), m.Data(), m.Data() + m.Length);
  return out;
}

// --- reader and writer ends -----------------------------------------------------------

bool TScPipeReader::TryRead(TScReadResult& Result) { return FPipe.TryRead(Result); }
// Examined equals consumed here, so any bytes left over are offered again by the next TryRead at
// once. A reader that needs more data before it can go on should use the two-position form.
void TScPipeReader::AdvanceTo(TScSequencePosition Consumed) { FPipe.AdvanceTo(Consumed, Consumed); }
void TScPipeReader::AdvanceTo(TScSequencePosition Consumed, TScSequencePosition Examined) {
  FPipe.AdvanceTo(Consumed, Examined);
}
void TScPipeReader::CancelPendingRead() { FPipe.CancelPendingRead(); }
void TScPipeReader::Complete(std::exception_ptr Error) { FPipe.CompleteReader(Error); }

TScMemoryRef TScPipeWriter::GetMemory(int32_t SizeHint) { return FPipe.GetMemory(SizeHint); }
void TScPipeWriter::Advance(int32_t Count) { FPipe.Advance(Count); }
TScFlushResult TScPipeWriter::Flush(uint32_t Timeout) { return FPipe.Flush(Timeout); }
void TScPipeWriter::CancelPendingFlush() { FPipe.CancelPendingFlush(); }
void TScPipeWriter::Complete(std::exception_ptr Error) { FPipe.CompleteWriter(Error); }

// --- pipe ---------------------------------------------------------------------------------

TScPipe::TScPipe(const TScPipeOptions& Options)
    : FPool(Options.Pool != nullptr ? Options.Pool : &TScMemoryPool::Shared()),
      FMinimumSegmentSize(Options.MinimumSegmentSize > 0 ? Options.MinimumSegmentSize : 4096),
      FSegmentPool(16),
      FReader(*this),
      FWriter(*this) {
  // A threshold of -1 selects a multiple of the segment size. With 4096-byte segments the writer
  // pauses at 262144 bytes and resumes below 65536; the gap stops it from toggling on every small
  // read.
  FPauseWriterThreshold =
      Options.PauseWriterThreshold == -1 ? int64_t{64} * FMinimumSegmentSize : Options.PauseWriterThreshold;
  FResumeWriterThreshold =
      Options.ResumeWriterThreshold == -1 ? int64_t{16} * FMinimumSegmentSize : Options.ResumeWriterThreshold;
}

TScPipe::~TScPipe() {
  std::lock_guard<std::mutex> guard(FLock);
  bool headFreed = false;
  TScBufferSegment* s = FReadHead != nullptr ? FReadHead : FReadTail;
  while (s != nullptr) {
    TScBufferSegment* next = s->NextSegment;
    // The writing head is normally the last link of the chain just walked, so it is noted here to
    // avoid deleting it a second time below.
    if (s == FWritingHead) headFreed = true;
    delete s;
    s = next;
  }
  if (!headFreed) delete FWritingHead;
  FReadHead = FReadTail = FWritingHead = nullptr;
  FLastExaminedIndex = -1;
  FWriterEvent.notify_all();
}

void TScPipe::SetReaderContinuation(std::function<void()> Callback) {
  std::lock_guard<std::mutex> guard(FLock);
  FReaderContinuation = std::move(Callback);
}

void TScPipe::SetWriterContinuation(std::function<void()> Callback) {
  std::lock_guard<std::mutex> guard(FLock);
  FWriterContinuation = std::move(Callback);
}

void TScPipe::SetScheduler(TScPipeScheduler Scheduler) {
  std::lock_guard<std::mutex> guard(FLock);
  FScheduler = std::move(Scheduler);
}

// The count drops by what the reader has examined, not by what it has consumed. After 1000 bytes
// are examined but none consumed it is 0, although the chain still holds them.
int64_t TScPipe::GetUnconsumedBytes() const {
  std::lock_guard<std::mutex> guard(FLock);
  return FUnconsumedBytes;
}

bool TScPipe::IsWriterPaused() const {
  std::lock_guard<std::mutex> guard(FLock);
  return (FWriterState & stMustWait) != 0;
}

// Must be called without FLock held: the callback may run inline and call back into the pipe, and
// the mutex is not recursive.
void TScPipe::Schedule(const std::function<void()>& Callback) {
  if (!Callback) return;
  if (FScheduler)
    FScheduler(Callback);
  else
    Callback();
}

TScBufferSegment* TScPipe::NewSegment(int32_t SizeHint) {
  TScBufferSegment* s = FSegmentPool.TryPop();
  if (s == nullptr) s = new TScBufferSegment();
  try {
    s->SetOwnedMemory(*FPool, SizeHint > FMinimumSegmentSize ? SizeHint : FMinimumSegmentSize);
  } catch (...) {
    // The segment is in neither the chain nor the stack at this point, so a failed rent has to
    // delete it here.
    delete s;
    throw;
  }
  return s;
}

// The buffer goes back to the memory pool straight away; only the empty segment object is kept, up
// to 256 of them.
void TScPipe::ReleaseSegment(TScBufferSegment* Segment) {
  Segment->Reset();
  if (FSegmentPool.Count() < 256)
    FSegmentPool.Push(Segment);
  else
    delete Segment;
}

TScMemoryRef TScPipe::GetMemory(int32_t SizeHint) {
  std::lock_guard<std::mutex> guard(FLock);
  if ((FWriterState & stCompleted) != 0)
    throw InvalidOperationException("Writing is not allowed after writer was completed");
  if (SizeHint < 0) throw ArgumentException("SizeHint");
  // A hint of 0 still demands one free byte, so the caller never receives an empty block.
  const int32_t need = SizeHint > 0 ? SizeHint : 1;
  if ((FOperationState & opWriting) != 0 && FWritingHead != nullptr && FWritingHeadMemory.Length >= need)
    return FWritingHeadMemory;
  if (FWritingHead != nullptr) {
    if (FWritingHeadMemory.Length < need) {
      // The new segment is obtained before the old one is touched, so a failed allocation leaves
      // the chain as it was. The old length is then fixed before linking. With 4000 of 4096 bytes
      // written and a hint of 200, the 96 free bytes are given up and the new segment gets
      // RunningIndex 4000.
      TScBufferSegment* s = NewSegment(SizeHint);
      FWritingHead->SetLength(FWritingHead->GetLength() + FBytesInWritingHead);
      FBytesInWritingHead = 0;
      FWritingHead->SetNext(s);
      FWritingHead = s;
      FWritingHeadMemory = s->AvailableMemory;
    }
  } else {
    TScBufferSegment* s = NewSegment(SizeHint);
    // Starts a fresh chain numbered from zero. Both read positions are 0, so the reader sees
    // nothing until a commit.
    FWritingHead = FReadHead = FReadTail = s;
    FReadHeadIndex = FReadTailIndex = 0;
    FWritingHeadMemory = s->AvailableMemory;
    FLastExaminedIndex = 0;
  }
  // While this flag is set AdvanceTo keeps the writing head alive, because the writer holds memory
  // inside it. A commit clears it, so the writer must call GetMemory again after each Flush.
  FOperationState |= opWriting;
  return FWritingHeadMemory;
}

// Only counts the bytes and narrows the window; the reader cannot see them yet. Advancing 100 in a
// 4096-byte window leaves 3996 bytes starting at offset 100.
void TScPipe::Advance(int32_t Count) {
  std::lock_guard<std::mutex> guard(FLock);
  if (Count < 0 || Count > FWritingHeadMemory.Length) throw ArgumentException("Count");
  FUnflushedBytes += Count;
  FBytesInWritingHead += Count;
  FWritingHeadMemory = TScMemoryRefHelper::Slice(FWritingHeadMemory, Count);
}

// The caller must hold FLock. Returns false when there was nothing new to publish, which lets
// Flush skip waking the reader.
bool TScPipe::CommitUnsynchronized() {
  FOperationState &= static_cast<uint8_t>(~opWriting);
  if (FUnflushedBytes == 0) return false;
  FWritingHead->SetLength(FWritingHead->GetLength() + FBytesInWritingHead);
  FReadTail = FWritingHead;
  FReadTailIndex = FWritingHead->GetLength();
  const int64_t before = FUnconsumedBytes;
  FUnconsumedBytes += FUnflushedBytes;
  // The pause is set only when the count crosses the threshold upwards, and a threshold of 0 turns
  // it off. A completed reader is excluded because it would never examine bytes and release the
  // writer.
  if (FPauseWriterThreshold > 0 && before < FPauseWriterThreshold && FUnconsumedBytes >= FPauseWriterThreshold &&
      (FReaderState & stCompleted) == 0)
    FWriterState |= stMustWait;
  FUnflushedBytes = 0;
  FBytesInWritingHead = 0;
  FReaderState &= static_cast<uint8_t>(~stMustWait);
  return true;
}

TScFlushResult TScPipe::Flush(uint32_t Timeout) {
  std::function<void()> continuation;
  TScFlushResult result;
  {
    std::unique_lock<std::mutex> lock(FLock);
    if (CommitUnsynchronized()) continuation = FReaderContinuation;
  }
  // Runs between the two locked sections, so a reader called inline can drain the pipe before the
  // wait below is even considered.
  Schedule(continuation);
  std::unique_lock<std::mutex> lock(FLock);
  // A cancellation releases the wait without lifting the pause, so the following Flush waits again
  // if the reader has not caught up.
  auto released = [this] { return (FWriterState & (stMustWait | stCanceled)) != stMustWait; };
  if (!released()) {
    bool ok;
    if (Timeout == 0xFFFFFFFFu) {
      FWriterEvent.wait(lock, released);
      ok = true;
    } else {
      ok = FWriterEvent.wait_for(lock, std::chrono::milliseconds(Timeout), released);
    }
    // The bytes were committed before the wait, so after a timeout they remain readable and
    // another Flush does not publish them twice.
    if (!ok)
      throw OperationCanceledException(
          ScFormat("The writing timed out after %d milliseconds", {std::to_string(Timeout)}));
  }
  if ((FWriterState & stCanceled) != 0) {
    result.IsCanceled = true;
    FWriterState &= static_cast<uint8_t>(~stCanceled);
  }
  result.IsCompleted = (FReaderState & stCompleted) != 0;
  if (FReaderCompletionError) std::rethrow_exception(FReaderCompletionError);
  return result;
}

bool TScPipe::TryRead(TScReadResult& Result) {
  std::lock_guard<std::mutex> guard(FLock);
  if ((FReaderState & stCompleted) != 0)
    throw InvalidOperationException("Reading is not allowed after reader was completed");
  // Having nothing new is not a reason to return false once the read was cancelled or the writer
  // completed; the reader has to learn of either.
  if ((FReaderState & (stMustWait | stCanceled)) == stMustWait && (FWriterState & stCompleted) == 0) return false;
  if ((FOperationState & opReading) != 0) throw InvalidOperationException("Reading is already in progress");
  // A writer's error is thrown even if bytes are still buffered, and before opReading is set, so
  // no AdvanceTo is owed.
  if (FWriterCompletionError) std::rethrow_exception(FWriterCompletionError);
  Result.IsCanceled = (FReaderState & stCanceled) != 0;
  FReaderState &= static_cast<uint8_t>(~stCanceled);
  Result.IsCompleted = (FWriterState & stCompleted) != 0;
  // Buffer stays null when there is no chain, for example after a cancellation on an empty pipe.
  // Otherwise it is a snapshot ending at the current read tail; later flushes do not extend it.
  Result.Buffer.reset();
  if (FReadHead != nullptr)
    Result.Buffer = std::make_unique<TScReadOnlySequence>(FReadHead, FReadHeadIndex, FReadTail, FReadTailIndex);
  FOperationState |= opReading;
  return true;
}

void TScPipe::AdvanceTo(TScSequencePosition Consumed, TScSequencePosition Examined) {
  std::function<void()> continuation;
  {
    std::lock_guard<std::mutex> guard(FLock);
    if ((FReaderState & stCompleted) != 0)
      throw InvalidOperationException("Reading is not allowed after reader was completed");
    if ((FOperationState & opReading) == 0) throw InvalidOperationException("No reading operation to complete");
    // Positions are compared only while the chain they point into exists.
    if (Consumed.Segment != nullptr && FReadHead == nullptr)
      throw InvalidOperationException("The PipeReader has already advanced past the provided position");
    if (Consumed.Segment != nullptr && Examined.Segment != nullptr && Absolute(Examined) < Absolute(Consumed))
      throw InvalidOperationException("The examined position must be greater than or equal to the consumed position");
    if (Consumed.Segment != nullptr && Absolute(Consumed) < FReadHead->RunningIndex + FReadHeadIndex)
      throw InvalidOperationException("The PipeReader has already advanced past the provided position");
    // Worked out before the chain is changed, since the code below may clear FReadTail and
    // FReadTailIndex.
    const bool examinedEverything =
        Examined.Segment != nullptr && Examined.Segment == FReadTail && Examined.Index == FReadTailIndex;
    bool resumed = false;
    if (Examined.Segment != nullptr && FLastExaminedIndex >= 0) {
      // Only bytes beyond the last examined position are counted, so examining the same bytes
      // twice has no effect. After examining up to 1000, an examined position of 1500 subtracts
      // 500.
      const int64_t examined = Absolute(Examined) - FLastExaminedIndex;
      if (examined < 0 || examined > FUnconsumedBytes)
        throw InvalidOperationException("The examined position cannot be less than the previously examined position");
      const int64_t before = FUnconsumedBytes;
      FUnconsumedBytes -= examined;
      FLastExaminedIndex = Absolute(Examined);
      // The writer resumes only on crossing below the threshold. With 262144 bytes pending and a
      // threshold of 65536, examining 196608 leaves exactly 65536 and it stays paused; one more
      // byte releases it.
      if ((FWriterState & stMustWait) != 0 && before >= FResumeWriterThreshold &&
          FUnconsumedBytes < FResumeWriterThreshold) {
        FWriterState &= static_cast<uint8_t>(~stMustWait);
        resumed = true;
      }
    }
    if (Consumed.Segment != nullptr) {
      TScBufferSegment* returnStart = FReadHead;
      TScBufferSegment* returnEnd = Consumed.Segment;
      if (Consumed.Index == Consumed.Segment->GetLength()) {
        if (Consumed.Segment == FWritingHead) {
          // The writer still has uncommitted bytes or a borrowed block in this segment, so it is
          // kept and reading will continue at the consumed index.
          if (FBytesInWritingHead > 0 || (FOperationState & opWriting) != 0) {
            FReadHead = FWritingHead;
            FReadHeadIndex = Consumed.Index;
          } else {
            // Everything consumed: the chain is empty again.
            returnEnd = nullptr;
            FReadHead = FReadTail = FWritingHead = nullptr;
            FReadHeadIndex = FReadTailIndex = 0;
            FWritingHeadMemory = {};
            FLastExaminedIndex = -1;
          }
        } else {
          FReadHead = Consumed.Segment->NextSegment;
          FReadHeadIndex = 0;
          returnEnd = FReadHead;
        }
      } else {
        // Partly consumed: this segment becomes the head, and only the segments before it are
        // released.
        FReadHead = Consumed.Segment;
        FReadHeadIndex = Consumed.Index;
      }
      while (returnStart != nullptr && returnStart != returnEnd) {
        TScBufferSegment* next = returnStart->NextSegment;
        ReleaseSegment(returnStart);
        returnStart = next;
      }
    }
    // The next TryRead returns false until a commit brings new bytes. After the writer has
    // completed no commit will come, so the reader must not be made to wait.
    if (examinedEverything && (FWriterState & stCompleted) == 0) FReaderState |= stMustWait;
    FOperationState &= static_cast<uint8_t>(~opReading);
    if (resumed) {
      FWriterEvent.notify_all();
      continuation = FWriterContinuation;
    }
  }
  Schedule(continuation);
}

void TScPipe::CancelPendingRead() {
  std::function<void()> continuation;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // The flag persists until a TryRead reports it, so a cancellation made while no read is
    // pending is not lost.
    FReaderState |= stCanceled;
    continuation = FReaderContinuation;
  }
  Schedule(continuation);
}

void TScPipe::CancelPendingFlush() {
  std::function<void()> continuation;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FWriterState |= stCanceled;
    FWriterEvent.notify_all();
    continuation = FWriterContinuation;
  }
  Schedule(continuation);
}

// Buffered segments stay in the chain until the pipe is destroyed, as AdvanceTo is refused from
// here on. Later Flush calls report IsCompleted, or rethrow Error if one was given.
void TScPipe::CompleteReader(std::exception_ptr Error) {
  std::function<void()> continuation;
  {
    std::lock_guard<std::mutex> guard(FLock);
    FReaderState |= stCompleted;
    FReaderCompletionError = Error;
    // A writer waiting for room would wait for ever.
    FWriterState &= static_cast<uint8_t>(~stMustWait);
    FWriterEvent.notify_all();
    continuation = FWriterContinuation;
  }
  Schedule(continuation);
}

void TScPipe::CompleteWriter(std::exception_ptr Error) {
  std::function<void()> continuation;
  {
    std::lock_guard<std::mutex> guard(FLock);
    // Publishes bytes that were advanced but never flushed, so completing without a final Flush
    // does not lose them.
    CommitUnsynchronized();
    FWriterState |= stCompleted;
    FWriterCompletionError = Error;
    FReaderState &= static_cast<uint8_t>(~stMustWait);
    continuation = FReaderContinuation;
  }
  Schedule(continuation);
}

}  // namespace lorimand
