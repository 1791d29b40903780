// The platform-neutral half of the single-instance lock.

#include "GUI/AppInstance.h"

#include <chrono>

#include "Crypto/ScFunctions.h"
#include "Crypto/ScHash.h"

namespace lorimand {

TLockAcquireThread::TLockAcquireThread(TAppInstance* owner) : Owner(owner) {
  FThread = std::thread([this] { Execute(); });
}

TLockAcquireThread::~TLockAcquireThread() {
  Terminate();
  WaitFor();
}

void TLockAcquireThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

void TLockAcquireThread::Execute() {
  // No upper limit on the tries: the old instance may take its time to end.
  while (!FTerminated) {
    if (Owner->TryAcquire()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  FFinished = true;
}

TAppInstance::TAppInstance(std::string name) : Name(std::move(name)) {}

TAppInstance::~TAppInstance() = default;

void TAppInstance::Start(const std::vector<std::string>& args) {
  if (HasRestartSwitch(args)) {
    StartLockThread();
    return;
  }
  if (TryAcquire()) return;
  // Another instance holds the lock: hand the command line over (its result does
  // not matter, this process ends either way).
  SendToFirstInstance(args);
}

void TAppInstance::StartLockThread() {
  FAcquired = true;
  LockThread = std::make_unique<TLockAcquireThread>(this);
}

void TAppInstance::DoMessage(const std::vector<std::string>& lines) {
  if (OnMessage) OnMessage(this, lines);
  ActivateMainForm();
}

void TAppInstance::ActivateMainForm() {}

void TAppInstance::Stop() {
  // The retry thread first: it may be the one creating the listener.
  if (LockThread) {
    LockThread->Terminate();
    LockThread->WaitFor();
    LockThread.reset();
  }
  StopListener();
}

bool HasRestartSwitch(const std::vector<std::string>& args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "/restart" || args[i] == "-restart") return true;
  }
  return false;
}

std::string AppInstanceName(std::string_view executablePath) {
  THash_MD5 md5;
  return BytesToHex(md5.ComputeHash(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(executablePath.data()), executablePath.size())));
}

std::string EncodeHandOver(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) {
    out += line;
    out += "\r\n";
  }
  return out;
}

bool DecodeHandOver(std::string_view bytes, std::vector<std::string>& lines) {
  lines.clear();
  if (bytes.size() > TAppInstance::MaxMessageSize) return false;
  if (bytes.find('\0') != std::string_view::npos) return false;
  if (!IsValidUtf8(bytes)) return false;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) {
      lines.emplace_back(bytes.substr(pos));
      break;
    }
    lines.emplace_back(bytes.substr(pos, end - pos));
    pos = end + 1;
    if (bytes[end] == '\r' && pos < bytes.size() && bytes[pos] == '\n') ++pos;
  }
  return true;
}

}  // namespace lorimand
