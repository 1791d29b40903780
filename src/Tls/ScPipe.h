#pragma once
// A single-producer, single-consumer byte queue of linked pooled buffers: the writer
// borrows memory, advances over what it wrote and flushes; the reader looks at what was
// flushed as a read-only sequence and tells how far it consumed and how far it looked.
// Buffers come from a process-wide pool of four size classes.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace lorimand {

// A slice of a buffer: address, offset and length.
struct TScMemoryRef {
  uint8_t* Buffer = nullptr;
  int32_t Offset = 0;
  int32_t Length = 0;

  uint8_t* Data() const { return Buffer == nullptr ? nullptr : Buffer + Offset; }
  std::span<uint8_t> Span() const { return {Data(), static_cast<size_t>(Length)}; }
  bool IsEmpty() const { return Length == 0; }
};

class TScMemoryRefHelper {
 public:
  // Start beyond the length or Length beyond what remains raises ArgumentException "Offset".
  static TScMemoryRef Slice(const TScMemoryRef& Ref, int32_t Start, int32_t Length);
  static TScMemoryRef Slice(const TScMemoryRef& Ref, int32_t Start);
};

struct TScPooledBuffer {
  uint8_t* Address = nullptr;
  int32_t Size = 0;
};

// Size classes of 4096, 16384, 32768 and 65536 bytes, at most 64 returned buffers kept per
// class. Larger requests get a buffer of their own size that is freed on return.
class TScMemoryPool {
 public:
  static constexpr int32_t ClassCount = 4;
  static constexpr int32_t MaxPooledPerClass = 64;
  static constexpr int32_t ClassSizes[ClassCount] = {4096, 16384, 32768, 65536};

  TScMemoryPool() = default;
  ~TScMemoryPool();
  TScMemoryPool(const TScMemoryPool&) = delete;
  TScMemoryPool& operator=(const TScMemoryPool&) = delete;

  // The pool of the process: created on first use, never destroyed.
  static TScMemoryPool& Shared();

  // Size below 0 raises ArgumentException "Size".
  TScPooledBuffer Rent(int32_t Size);
  void Return(TScPooledBuffer Buffer);
  // Buffers kept for one size class (the index into ClassSizes).
  int32_t PooledCount(int32_t ClassIndex) const;

 private:
  static int32_t ClassOf(int32_t Size);
  mutable std::mutex FLock;
  std::vector<uint8_t*> FStacks[ClassCount];
};

class TScBufferSegment {
 public:
  TScBufferSegment() = default;
  ~TScBufferSegment();
  TScBufferSegment(const TScBufferSegment&) = delete;
  TScBufferSegment& operator=(const TScBufferSegment&) = delete;

  // Rents Size bytes from Pool and makes them the segment's buffer.
  void SetOwnedMemory(TScMemoryPool& Pool, int32_t Size);
  // Returns the buffer to its pool and clears every field.
  void Reset();
  int32_t GetLength() const { return FLength; }
  // Beyond the buffer raises ArgumentException "Length".
  void SetLength(int32_t Value);
  // Links Next behind this segment and renumbers the running indexes of the chain after it.
  void SetNext(TScBufferSegment* Next);

  TScMemoryRef Memory;           // used part: offset 0, length = committed bytes
  TScMemoryRef AvailableMemory;  // the whole buffer
  TScBufferSegment* NextSegment = nullptr;
  int64_t RunningIndex = 0;

 private:
  TScMemoryPool* FPool = nullptr;
  TScPooledBuffer FBuffer;
  int32_t FLength = 0;
};

// Spare segments; grows by doubling.
class TScBufferSegmentStack {
 public:
  explicit TScBufferSegmentStack(int32_t Capacity);
  ~TScBufferSegmentStack();
  TScBufferSegmentStack(const TScBufferSegmentStack&) = delete;
  TScBufferSegmentStack& operator=(const TScBufferSegmentStack&) = delete;
  int32_t Count() const { return FCount; }
  void Push(TScBufferSegment* Segment);  // takes ownership
  TScBufferSegment* TryPop();            // gives ownership, null when empty

 private:
  std::vector<TScBufferSegment*> FArray;
  int32_t FCount = 0;
};

struct TScSequencePosition {
  TScBufferSegment* Segment = nullptr;
  int32_t Index = 0;
  bool operator==(const TScSequencePosition&) const = default;
};

class TScReadOnlySequence {
 public:
  TScReadOnlySequence(TScBufferSegment* StartSegment, int32_t StartIndex, TScBufferSegment* EndSegment,
                      int32_t EndIndex)
      : FStart{StartSegment, StartIndex}, FEnd{EndSegment, EndIndex} {}
  TScSequencePosition Start() const { return FStart; }
  TScSequencePosition End() const { return FEnd; }
  // One piece per call; False once Position is null. A chain that ends before the end
  // segment raises InvalidOperationException.
  bool TryGet(TScSequencePosition& Position, TScMemoryRef& Memory) const;
  int64_t Length() const;
  std::vector<uint8_t> ToBytes() const;

 private:
  TScSequencePosition FStart, FEnd;
};

struct TScReadResult {
  bool IsCanceled = false;
  bool IsCompleted = false;
  std::unique_ptr<TScReadOnlySequence> Buffer;  // null when nothing is unconsumed
};

struct TScFlushResult {
  bool IsCanceled = false;
  bool IsCompleted = false;
};

struct TScPipeOptions {
  int32_t MinimumSegmentSize = 4096;
  int64_t PauseWriterThreshold = -1;   // -1: 64 x the segment size; 0 or less otherwise: never pause
  int64_t ResumeWriterThreshold = -1;  // -1: 16 x the segment size
  TScMemoryPool* Pool = nullptr;       // null: the shared pool
};

class TScPipe;

class TScPipeReader {
 public:
  explicit TScPipeReader(TScPipe& Pipe) : FPipe(Pipe) {}
  bool TryRead(TScReadResult& Result);
  void AdvanceTo(TScSequencePosition Consumed);
  void AdvanceTo(TScSequencePosition Consumed, TScSequencePosition Examined);
  void CancelPendingRead();
  // No more reading; a non-null Error is raised at the writer's next flush.
  void Complete(std::exception_ptr Error = nullptr);

 private:
  TScPipe& FPipe;
};

class TScPipeWriter {
 public:
  explicit TScPipeWriter(TScPipe& Pipe) : FPipe(Pipe) {}
  TScMemoryRef GetMemory(int32_t SizeHint = 0);
  void Advance(int32_t Count);
  TScFlushResult Flush(uint32_t Timeout = 0xFFFFFFFFu);
  void CancelPendingFlush();
  void Complete(std::exception_ptr Error = nullptr);

 private:
  TScPipe& FPipe;
};

// Continuations run where the scheduler puts them; without a scheduler they run at once
// on the thread that released them.
using TScPipeScheduler = std::function<void(std::function<void()>)>;

class TScPipe {
 public:
  explicit TScPipe(const TScPipeOptions& Options = {});
  ~TScPipe();
  TScPipe(const TScPipe&) = delete;
  TScPipe& operator=(const TScPipe&) = delete;

  TScPipeReader& Reader() { return FReader; }
  TScPipeWriter& Writer() { return FWriter; }

  // Called (through the scheduler) when data is flushed / when a paused writer may go on.
  void SetReaderContinuation(std::function<void()> Callback);
  void SetWriterContinuation(std::function<void()> Callback);
  void SetScheduler(TScPipeScheduler Scheduler);

  int64_t GetUnconsumedBytes() const;
  int64_t GetPauseWriterThreshold() const { return FPauseWriterThreshold; }
  int64_t GetResumeWriterThreshold() const { return FResumeWriterThreshold; }
  bool IsWriterPaused() const;

 private:
  friend class TScPipeReader;
  friend class TScPipeWriter;

  static constexpr uint8_t stMustWait = 1, stCanceled = 2, stCompleted = 4;
  static constexpr uint8_t opReading = 1, opWriting = 4;

  TScBufferSegment* NewSegment(int32_t SizeHint);
  void ReleaseSegment(TScBufferSegment* Segment);
  bool CommitUnsynchronized();
  void Schedule(const std::function<void()>& Callback);
  static int64_t Absolute(const TScSequencePosition& P) { return P.Segment->RunningIndex + P.Index; }

  TScMemoryRef GetMemory(int32_t SizeHint);
  void Advance(int32_t Count);
  TScFlushResult Flush(uint32_t Timeout);
  bool TryRead(TScReadResult& Result);
  void AdvanceTo(TScSequencePosition Consumed, TScSequencePosition Examined);
  void CancelPendingRead();
  void CancelPendingFlush();
  void CompleteReader(std::exception_ptr Error);
  void CompleteWriter(std::exception_ptr Error);

  mutable std::mutex FLock;
  std::condition_variable FWriterEvent;  // signalled when the writer may go on
  TScMemoryPool* FPool;
  TScPipeScheduler FScheduler;
  int32_t FMinimumSegmentSize;
  int64_t FPauseWriterThreshold;
  int64_t FResumeWriterThreshold;
  std::function<void()> FReaderContinuation, FWriterContinuation;
  uint8_t FReaderState = stMustWait;
  uint8_t FWriterState = 0;
  uint8_t FOperationState = 0;
  std::exception_ptr FReaderCompletionError, FWriterCompletionError;
  int64_t FUnconsumedBytes = 0;
  int64_t FUnflushedBytes = 0;
  int64_t FLastExaminedIndex = -1;
  TScBufferSegment* FReadHead = nullptr;
  int32_t FReadHeadIndex = 0;
  TScBufferSegment* FReadTail = nullptr;
  int32_t FReadTailIndex = 0;
  TScBufferSegment* FWritingHead = nullptr;
  TScMemoryRef FWritingHeadMemory;
  int32_t FBytesInWritingHead = 0;
  TScBufferSegmentStack FSegmentPool;
  TScPipeReader FReader;
  TScPipeWriter FWriter;
};

}  // namespace lorimand
