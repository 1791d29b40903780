#include "Tls/ScVio.h"

#include "Crypto/ScFunctions.h"
#include "Tls/ScThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <thread>

namespace lorimand {

namespace {
constexpr int32_t ReadBufferSize = 32768;
constexpr int32_t SmallReadLimit = 2048;
}  // namespace

// The reader runs on a thread of the process's pool (a thread of its own for
// as long as it runs, see TScThreadPool); the stream and the running job share it.
struct TCRVio::TAsyncReader {
  std::recursive_mutex Lock;
  std::condition_variable_any StartSignal;
  bool StartSet = false;
  std::atomic<bool> Terminated{false};
  // Set before the reader-finished event; Exited once the job has let go of
  // the stream (it touches it no more after that).
  std::atomic<bool> Finished{false};
  std::mutex ExitLock;
  std::condition_variable ExitSignal;
  bool Exited = false;
  bool AsyncReceive = false;
  std::function<void(TCRVio*)> OnAsyncReceive;
  std::function<void(TCRVio*)> Callback;
  uint8_t* Buffer = nullptr;
  int32_t Offset = 0;
  int32_t Count = 0;
  // The thread running the reader (set when it starts, under Lock).
  std::thread::id ThreadId;

  bool OnReaderThread() {
    std::lock_guard<std::recursive_mutex> guard(Lock);
    return ThreadId == std::this_thread::get_id();
  }
  bool HasExited() {
    std::lock_guard<std::mutex> guard(ExitLock);
    return Exited;
  }
  void WaitExited() {
    std::unique_lock<std::mutex> lock(ExitLock);
    ExitSignal.wait(lock, [this] { return Exited; });
  }
};

TCRVio::TCRVio() : FReaderFinished(NewEventObject(true)) {}

TCRVio::~TCRVio() {
  // Descendants close (and so stop the reader) in their own destructors;
  // this only catches a reader that is still there.
  StopReader();
}

void TCRVio::StopReader() {
  std::shared_ptr<TAsyncReader> reader;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    if (!FReader || FReader->OnReaderThread()) return;
    reader = std::move(FReader);
  }
  reader->Terminated = true;
  {
    std::lock_guard<std::recursive_mutex> guard(reader->Lock);
    reader->StartSet = true;
  }
  reader->StartSignal.notify_all();
  // A reader may be waiting for the main thread to run its receive handler
  // (SynchronizeMethod); stopping it from the main thread runs such calls
  // meanwhile, or each would wait for the other.
  if (IsMainThread()) {
    while (!reader->HasExited()) {
      CheckSynchronize();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  reader->WaitExited();
}

bool TCRVio::WaitForReaderFinished(uint32_t milliseconds) {
  return FReaderFinished->WaitFor(milliseconds) == TWaitResult::wrSignaled;
}

void TCRVio::BeginRead(uint8_t* buffer, int32_t offset, int32_t count, std::function<void(TCRVio*)> callback) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (FReader && FReader->Finished && !FReader->OnReaderThread()) {
    // The reader of an earlier connection has ended: a new one serves this
    // one, with the same receive handler.
    FReader->WaitExited();
    std::function<void(TCRVio*)> onAsyncReceive = std::move(FReader->OnAsyncReceive);
    FReader.reset();
    if (onAsyncReceive) {
      BeginRead(buffer, offset, count, std::move(callback));
      std::lock_guard<std::recursive_mutex> readerGuard(FReader->Lock);
      FReader->OnAsyncReceive = std::move(onAsyncReceive);
      return;
    }
  }
  if (FReader) {
    std::lock_guard<std::recursive_mutex> readerGuard(FReader->Lock);
    if (FReader->Callback) throw SocketException("Input/Output error", 0);
    FReader->Buffer = buffer;
    FReader->Offset = offset;
    FReader->Count = count;
    FReader->Callback = std::move(callback);
    FReader->StartSet = true;
    FReader->StartSignal.notify_all();
    return;
  }
  auto reader = std::make_shared<TAsyncReader>();
  reader->Buffer = buffer;
  reader->Offset = offset;
  reader->Count = count;
  reader->Callback = std::move(callback);
  reader->StartSet = true;
  FReaderFinished->ResetEvent();
  FReader = reader;
  try {
    StartReader(reader);
  } catch (...) {
    // No thread could take the reader: nothing will ever end it, so the
    // stream must not wait for it on close.
    FReader.reset();
    FReaderFinished->SetEvent();
    throw;
  }
}

void TCRVio::StartReader(const std::shared_ptr<TAsyncReader>& reader) {
  TScThreadPool::Instance().Run([this, reader] {
    TAsyncReader* const r = reader.get();
    {
      std::lock_guard<std::recursive_mutex> lock(r->Lock);
      r->ThreadId = std::this_thread::get_id();
    }
    // Closing at the end is for a connection this reader saw end; a stream
    // that is closed already (or not connected yet) is left alone, so a
    // reader started early can never close a later connection.
    bool closeAtEnd = true;
    while (!r->Terminated) {
      if (IsClosed()) {
        closeAtEnd = false;
        break;
      }
      {
        std::unique_lock<std::recursive_mutex> lock(r->Lock);
        r->StartSignal.wait(lock, [r] { return r->StartSet || r->Terminated.load(); });
      }
      if (r->Terminated) break;
      bool readable = false;
      try {
        readable = WaitForData(-1);
      } catch (...) {
        break;
      }
      if (!readable || r->Terminated) continue;
      // The handler runs on a copy, outside the reader's lock: it calls
      // EndRead or BeginRead, which take the stream's lock, and holding the
      // reader's lock meanwhile would order the two locks against a
      // BeginRead on another thread (which takes the stream's lock first).
      std::function<void(TCRVio*)> handler;
      bool receiveEvent = false;
      {
        std::lock_guard<std::recursive_mutex> lock(r->Lock);
        receiveEvent = r->AsyncReceive;
        if (r->AsyncReceive)
          handler = r->OnAsyncReceive;
        else if (r->Callback)
          handler = r->Callback;
        else
          r->StartSet = false;  // nothing asked for: wait for the next BeginRead
      }
      if (!handler) continue;
      try {
        // Readable with nothing to read: the peer has closed (or the
        // connection failed). Calling the handler again would find nothing
        // for good; the reader ends and closes the stream instead.
        if (receiveEvent && PeerEnded()) break;
        handler(this);
      } catch (...) {
        // A failing callback ends the reader; the stream closes below.
        break;
      }
    }
    if (closeAtEnd) Close();
    {
      std::lock_guard<std::recursive_mutex> lock(r->Lock);
      r->Callback = nullptr;
      // The pool thread goes on to other work: it is this reader's no more.
      r->ThreadId = std::thread::id();
    }
    r->Finished = true;
    FReaderFinished->SetEvent();
    {
      std::lock_guard<std::mutex> lock(r->ExitLock);
      r->Exited = true;
    }
    // From here on the stream may be gone; the reader stays alive through
    // this job's own reference.
    r->ExitSignal.notify_all();
  });
}

int32_t TCRVio::EndRead() {
  TAsyncReader* r = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    r = FReader.get();
  }
  if (r == nullptr) throw SocketException("Input/Output error", 0);
  uint8_t* buffer = nullptr;
  int32_t offset = 0;
  int32_t count = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(r->Lock);
    if (!r->Callback) throw SocketException("Input/Output error", 0);
    r->StartSet = false;
    r->Callback = nullptr;
    buffer = r->Buffer;
    offset = r->Offset;
    count = r->Count;
  }
  const int32_t n = GetConnected() ? ReadNoWait(buffer, offset, count) : 0;
  if (n < 1) {
    r->Terminated = true;
    const std::string error = LastError();
    if (!error.empty() && !IsClosed()) throw SocketException(error, FLastErrorCode);
  }
  return n;
}

void TCRVio::SetAsyncReceive(bool value) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (!FReader || FReader->Finished) {
    if (!value) return;
    BeginRead(nullptr, 0, 0, nullptr);
  }
  std::lock_guard<std::recursive_mutex> lock(FReader->Lock);
  FReader->AsyncReceive = value;
  FReader->StartSet = value;
  FReader->StartSignal.notify_all();
}

void TCRVio::SetOnAsyncReceive(std::function<void(TCRVio*)> handler) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  if (!FReader || FReader->Finished) BeginRead(nullptr, 0, 0, nullptr);
  std::lock_guard<std::recursive_mutex> lock(FReader->Lock);
  FReader->OnAsyncReceive = std::move(handler);
}

bool TCRVio::GetConnected() { return !IsClosed(); }

bool TCRVio::IsClosed() {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  return FClosed;
}

int32_t TCRVio::GetAvailable() { return WaitForData(0) ? 1 : 0; }

bool TCRVio::TryConnect() {
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    FClosed = false;
  }
  if (!FReadBuffer) FReadBuffer = std::make_unique_for_overwrite<uint8_t[]>(ReadBufferSize);
  FBufferedCount = 0;
  FBufferedPos = 0;
  return true;
}

void TCRVio::SetOnClose(std::function<void(TCRVio*)> handler) {
  std::lock_guard<std::recursive_mutex> guard(FLock);
  FOnClose = std::move(handler);
}

void TCRVio::Close() {
  std::function<void(TCRVio*)> handler;
  bool wasClosed = false;
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    wasClosed = FClosed;
    FClosed = true;
  }
  if (wasClosed) {
    StopReader();
    return;
  }
  ShutdownSend();
  CloseSocketHandle();
  StopReader();
  {
    std::lock_guard<std::recursive_mutex> guard(FLock);
    handler = std::move(FOnClose);
    FOnClose = nullptr;
  }
  if (handler) handler(this);
}

bool TCRVio::WaitForData(int32_t) {
  throw ELorimandError("The TCRVio.WaitForData function must be overriden");
}

void TCRVio::RaiseLastError() const {
  const std::string error = LastError();
  if (error.empty()) throw SocketException("Unknown socket error", 0);
  throw SocketException(error, FLastErrorCode);
}

int32_t TCRVio::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  if (buffer == nullptr || offset < 0 || count < 0) throw SocketException("Invalid input arguments", 0);
  int32_t done = 0;
  auto drain = [&] {
    const int32_t n = std::min(count - done, FBufferedCount - FBufferedPos);
    if (n > 0) {
      std::memcpy(buffer + offset + done, FReadBuffer.get() + FBufferedPos, static_cast<size_t>(n));
      FBufferedPos += n;
      done += n;
    }
    if (FBufferedPos >= FBufferedCount) FBufferedPos = FBufferedCount = 0;
  };
  drain();
  if (done >= count) return done;
  if (count - done < SmallReadLimit) {
    if (!FReadBuffer) FReadBuffer = std::make_unique_for_overwrite<uint8_t[]>(ReadBufferSize);
    const int32_t got = ReadNoWait(FReadBuffer.get(), 0, ReadBufferSize);
    if (got <= 0) return done;
    FBufferedPos = 0;
    FBufferedCount = got;
    drain();
  }
  while (done < count) {
    const int32_t got = ReadNoWait(buffer, offset + done, count - done);
    if (got <= 0) break;
    done += got;
  }
  return done;
}

int32_t TCRVio::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  if (buffer == nullptr || offset < 0 || count < 0) throw SocketException("Invalid input arguments", 0);
  int32_t done = 0;
  int attempts = 3;
  while (done < count) {
    const int32_t n = WriteNoWait(buffer, offset + done, count - done);
    if (n > 0) {
      done += n;
      attempts = 3;
      continue;
    }
    if (FLastErrorCode != 0 || --attempts <= 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done;
}

// --- TCRWebHandler ------------------------------------------------------------------------

TCRWebHandler::TCRWebHandler() : FWriteBuffer(WriteBufferSize), FReadBuffer(ReadBufferSize) {}

TCRWebHandler::~TCRWebHandler() = default;

void TCRWebHandler::Retain() { ++FRefCount; }

void TCRWebHandler::Release() {
  if (FRefCount.fetch_sub(1) == 1) delete this;
}

void TCRWebHandler::Flush() {
  if (FWriteCount == 0) return;
  const int32_t n = FWriteCount;
  FWriteCount = 0;
  RawWrite(FWriteBuffer.data(), 0, n);
}

void TCRWebHandler::Write(const uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (Count < 0 || Offset < 0 || (Count > 0 && Buffer == nullptr)) throw SocketException("Invalid write arguments");
  if (Count == 0) return;
  if (!WriteBuffering || (FWriteCount == 0 && Count >= WriteBufferSize)) {
    RawWrite(Buffer, Offset, Count);
    return;
  }
  while (Count > 0) {
    const int32_t n = std::min(Count, WriteBufferSize - FWriteCount);
    std::memcpy(FWriteBuffer.data() + FWriteCount, Buffer + Offset, static_cast<size_t>(n));
    FWriteCount += n;
    Offset += n;
    Count -= n;
    if (FWriteCount < WriteBufferSize) return;
    Flush();
    if (Count > WriteBufferSize - 2049) {
      RawWrite(Buffer, Offset, Count);
      return;
    }
  }
}

void TCRWebHandler::WriteLine(std::string_view Text, const Encoding* TextEncoding) {
  const Encoding& encoding = TextEncoding != nullptr ? *TextEncoding : Encoding::Default();
  std::string line(Text);
  line += "\r\n";
  const TBytes bytes = encoding.GetBytes(line);
  Write(bytes.data(), 0, static_cast<int32_t>(bytes.size()));
}

void TCRWebHandler::CompactReadBuffer() {
  if (FReadPos == FReadLength) {
    FReadPos = FReadLength = 0;
  } else if (FReadPos > ReadBufferSize) {
    std::memmove(FReadBuffer.data(), FReadBuffer.data() + FReadPos, static_cast<size_t>(FReadLength - FReadPos));
    FReadLength -= FReadPos;
    FReadPos = 0;
  }
}

int32_t TCRWebHandler::ReadNoWait(uint8_t* Buffer, int32_t Offset, int32_t Count) {
  if (Count < 0 || Offset < 0 || (Count > 0 && Buffer == nullptr)) throw SocketException("Invalid read arguments");
  int32_t done = 0;
  if (FReadLength > FReadPos) {
    done = std::min(Count, FReadLength - FReadPos);
    std::memcpy(Buffer + Offset, FReadBuffer.data() + FReadPos, static_cast<size_t>(done));
    FReadPos += done;
    CompactReadBuffer();
    if (done == Count) return done;
    // Served only part of the request, yet bytes are left: the buffer is inconsistent.
    if (FReadLength > FReadPos) throw SocketException("ReadNoWait internal error");
    return done;
  }
  if (Count >= 2048) return RawRead(Buffer, Offset, Count);
  const int32_t n = RawRead(FReadBuffer.data(), FReadLength, static_cast<int32_t>(FReadBuffer.size()) - FReadLength);
  if (n <= 0) return 0;
  FReadLength += n;
  done = std::min(Count, FReadLength - FReadPos);
  std::memcpy(Buffer + Offset, FReadBuffer.data() + FReadPos, static_cast<size_t>(done));
  FReadPos += done;
  CompactReadBuffer();
  return done;
}

bool TCRWebHandler::ReadLine(std::string& Line, const Encoding* TextEncoding, TScCancellationToken* Cancel) {
  const Encoding& encoding = TextEncoding != nullptr ? *TextEncoding : Encoding::Default();
  Line.clear();
  int32_t scanned = FReadPos;
  for (;;) {
    for (; scanned + 1 < FReadLength; ++scanned) {
      if (FReadBuffer[static_cast<size_t>(scanned)] == '\r' && FReadBuffer[static_cast<size_t>(scanned) + 1] == '\n') {
        const int32_t length = scanned - FReadPos;
        if (length > MaxLineLength) throw SocketException("Read string is too large to process");
        Line = encoding.GetString(TByteSpan(FReadBuffer.data() + FReadPos, static_cast<size_t>(length)));
        FReadPos = scanned + 2;
        CompactReadBuffer();
        return true;
      }
    }
    if (FReadLength - FReadPos > MaxLineLength + 1) throw SocketException("Read string is too large to process");
    if (Cancel != nullptr) Cancel->ThrowIfCancellationRequested();
    if (FReadPos > 0) {
      // Room at the front first: the scan position moves with the bytes.
      std::memmove(FReadBuffer.data(), FReadBuffer.data() + FReadPos, static_cast<size_t>(FReadLength - FReadPos));
      FReadLength -= FReadPos;
      scanned -= FReadPos;
      FReadPos = 0;
    }
    if (FReadLength + 4096 > static_cast<int32_t>(FReadBuffer.size())) FReadBuffer.resize(FReadBuffer.size() + 4096);
    const int32_t n = RawRead(FReadBuffer.data(), FReadLength, static_cast<int32_t>(FReadBuffer.size()) - FReadLength);
    if (n <= 0) {
      RawClose();
      return false;
    }
    FReadLength += n;
  }
}

}  // namespace lorimand
