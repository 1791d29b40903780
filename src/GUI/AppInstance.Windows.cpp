// The single-instance lock over a local named pipe.

#include "GUI/AppInstance.Windows.h"

#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <chrono>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Form.h"
#include "Forms/Forms.Types.h"

namespace lorimand {

namespace {

constexpr wchar_t kNotifyClassName[] = L"LorimandAppInstanceNotify";
constexpr UINT WM_APPINSTANCE_LINES = WM_APP + 0x31;
constexpr DWORD kPipeBufferSize = 65536;

// Closes a kernel handle when it goes out of scope.
struct THandleCloser {
  HANDLE Handle;
  explicit THandleCloser(HANDLE handle) : Handle(handle) {}
  ~THandleCloser() {
    if (Handle && Handle != INVALID_HANDLE_VALUE) CloseHandle(Handle);
  }
  THandleCloser(const THandleCloser&) = delete;
  THandleCloser& operator=(const THandleCloser&) = delete;
};

// The current user's SID as text ("S-1-5-21-..."), empty when it cannot be read.
std::string CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  THandleCloser closeToken(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<uint8_t> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  auto* user = reinterpret_cast<TOKEN_USER*>(buffer.data());
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(user->User.Sid, &text)) return {};
  std::string result = WideToUtf8(text);
  LocalFree(text);
  return result;
}

// True when the object behind the handle is owned by the current user: a pipe of our
// name that someone else created first must not receive our command line.
bool OwnedByCurrentUser(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                      &descriptor) != ERROR_SUCCESS)
    return false;
  std::string ownerText;
  wchar_t* text = nullptr;
  if (owner && ConvertSidToStringSidW(owner, &text)) {
    ownerText = WideToUtf8(text);
    LocalFree(text);
  }
  LocalFree(descriptor);
  return !ownerText.empty() && ownerText == CurrentUserSid();
}

void RegisterNotifyClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window below
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kNotifyClassName;
    RegisterClassExW(&wc);
  });
}

}  // namespace

std::string AppInstancePipeName(const std::string& name) {
  // The session and the user are part of the name, so that two users (or two
  // sessions of one user) on one machine each have their own instance.
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  std::string sid = CurrentUserSid();
  std::string result = "\\\\.\\pipe\\AppInstance-" + name + "-" + std::to_string(session);
  if (!sid.empty()) result += "-" + sid;
  return result;
}

// --- TPipeListenerThread ------------------------------------------------------

TPipeListenerThread::TPipeListenerThread(TWindowsAppInstance* owner, HANDLE pipe, HANDLE stopEvent)
    : Owner(owner), Pipe(pipe), StopEvent(stopEvent) {
  FThread = std::thread([this] { Execute(); });
}

TPipeListenerThread::~TPipeListenerThread() {
  Terminate();
  WaitFor();
}

void TPipeListenerThread::WaitFor() {
  if (FThread.joinable()) FThread.join();
}

void TPipeListenerThread::Execute() {
  while (!FTerminated) {
    THandleCloser event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!event.Handle) break;
    OVERLAPPED ov{};
    ov.hEvent = event.Handle;
    bool connected = false;
    if (ConnectNamedPipe(Pipe, &ov)) {
      connected = true;
    } else {
      DWORD error = GetLastError();
      if (error == ERROR_PIPE_CONNECTED || error == ERROR_NO_DATA) {
        // Connected before we looked (and perhaps already gone again): what it wrote
        // is still waiting in the pipe.
        connected = true;
      } else if (error == ERROR_IO_PENDING) {
        HANDLE waits[2] = {StopEvent, event.Handle};
        DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        DWORD ignored = 0;
        if (r == WAIT_OBJECT_0 + 1) {
          connected = GetOverlappedResult(Pipe, &ov, &ignored, FALSE) != FALSE;
        } else {
          // The overlapped structure must outlive the cancelled operation.
          CancelIo(Pipe);
          GetOverlappedResult(Pipe, &ov, &ignored, TRUE);
          if (r == WAIT_OBJECT_0) break;
          continue;
        }
      } else {
        break;  // the pipe is unusable; later starts are no longer answered
      }
    }
    if (connected) {
      std::string bytes;
      TReadResult result = ReadMessage(bytes);
      std::vector<std::string> lines;
      // A message that is too long, arrives too slowly or is not UTF-8 text is dropped.
      if (result == TReadResult::rrComplete && !bytes.empty() && DecodeHandOver(bytes, lines)) {
        Owner->Deliver(std::move(lines));
      }
      DisconnectNamedPipe(Pipe);
      if (result == TReadResult::rrStopped) break;
    }
  }
}

// Reads everything the client writes until it closes its end, at most
// MaxMessageSize bytes and for at most ReadTimeoutMs.
TPipeListenerThread::TReadResult TPipeListenerThread::ReadMessage(std::string& bytes) {
  THandleCloser event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.Handle) return TReadResult::rrFailed;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TWindowsAppInstance::ReadTimeoutMs);
  std::vector<char> chunk(kPipeBufferSize);
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return TReadResult::rrTimedOut;
    OVERLAPPED ov{};
    ov.hEvent = event.Handle;
    DWORD got = 0;
    if (!ReadFile(Pipe, chunk.data(), static_cast<DWORD>(chunk.size()), &got, &ov)) {
      DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE) return TReadResult::rrComplete;  // the client closed its end
      if (error != ERROR_IO_PENDING && error != ERROR_MORE_DATA) return TReadResult::rrFailed;
      if (error == ERROR_IO_PENDING) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        DWORD waitMs = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
        HANDLE waits[2] = {StopEvent, event.Handle};
        DWORD r = WaitForMultipleObjects(2, waits, FALSE, waitMs);
        if (r != WAIT_OBJECT_0 + 1) {
          CancelIo(Pipe);
          GetOverlappedResult(Pipe, &ov, &got, TRUE);
          if (r == WAIT_OBJECT_0) return TReadResult::rrStopped;
          return r == WAIT_TIMEOUT ? TReadResult::rrTimedOut : TReadResult::rrFailed;
        }
      }
      if (!GetOverlappedResult(Pipe, &ov, &got, FALSE)) {
        error = GetLastError();
        if (error == ERROR_BROKEN_PIPE) return TReadResult::rrComplete;
        if (error != ERROR_MORE_DATA) return TReadResult::rrFailed;
      }
    }
    if (got > TAppInstance::MaxMessageSize - bytes.size()) return TReadResult::rrTooLong;
    bytes.append(chunk.data(), got);
    if (FTerminated) return TReadResult::rrStopped;
  }
}

// --- TWindowsAppInstance --------------------------------------------------------

TWindowsAppInstance::TWindowsAppInstance(std::string name)
    : TAppInstance(std::move(name)), PipeName(AppInstancePipeName(Name)) {
  RegisterNotifyClass();
  FNotifyWindow = CreateWindowExW(0, kNotifyClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
  if (FNotifyWindow) {
    SetWindowLongPtrW(FNotifyWindow, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(FNotifyWindow, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NotifyWndProc));
  }
}

TWindowsAppInstance::~TWindowsAppInstance() {
  // The threads are stopped before the handles they wait on are closed.
  Stop();
  if (StopEvent) CloseHandle(StopEvent);
  if (Pipe != INVALID_HANDLE_VALUE) CloseHandle(Pipe);
  if (FNotifyWindow) DestroyWindow(FNotifyWindow);
}

bool TWindowsAppInstance::TryAcquire() {
  std::lock_guard<std::mutex> guard(FAcquireLock);
  if (Pipe != INVALID_HANDLE_VALUE) return true;
  // Only the current user may open the pipe (and nobody may take it over: the first
  // instance flag refuses a second server, remote clients are refused).
  SECURITY_ATTRIBUTES sa{};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  std::string sid = CurrentUserSid();
  if (!sid.empty()) {
    std::wstring sddl = Utf8ToWide("O:" + sid + "D:P(A;;GA;;;" + sid + ")");
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
      sa.nLength = sizeof(sa);
      sa.lpSecurityDescriptor = descriptor;
    }
  }
  std::wstring name = Utf8ToWide(PipeName);
  HANDLE pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                 PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                 kPipeBufferSize, kPipeBufferSize, 0, descriptor ? &sa : nullptr);
  if (descriptor) LocalFree(descriptor);
  if (pipe == INVALID_HANDLE_VALUE) return false;  // another instance holds it
  HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop) {
    CloseHandle(pipe);
    return false;
  }
  Pipe = pipe;
  StopEvent = stop;
  Listener = std::make_unique<TPipeListenerThread>(this, Pipe, StopEvent);
  FAcquired = true;
  return true;
}

bool TWindowsAppInstance::SendToFirstInstance(const std::vector<std::string>& lines) {
  std::string bytes = EncodeHandOver(lines);
  if (bytes.size() > MaxMessageSize) return false;  // the first instance would drop it
  std::wstring name = Utf8ToWide(PipeName);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SendTimeoutMs);
  HANDLE pipe = INVALID_HANDLE_VALUE;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!WaitNamedPipeW(name.c_str(), static_cast<DWORD>(left.count()))) return false;
    AllowSetForegroundWindow(ASFW_ANY);
    // Identification only: the server may learn who we are but cannot act as us.
    pipe = CreateFileW(name.c_str(), GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
    if (pipe != INVALID_HANDLE_VALUE) break;
    if (GetLastError() != ERROR_PIPE_BUSY) return false;  // another client got in first: wait again
  }
  THandleCloser close(pipe);
  if (!OwnedByCurrentUser(pipe)) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(pipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr)) return false;
    if (written == 0) return false;
    done += written;
  }
  return true;
}

void TWindowsAppInstance::ActivateMainForm() {
  TCustomForm* form = Application().MainForm();
  if (!form) return;
  HWND handle = form->Handle();
  if (IsIconic(handle)) ShowWindow(handle, SW_RESTORE);
  SetForegroundWindow(handle);
  BringWindowToTop(handle);
  // A window hidden in the notification area comes back as well.
  if (form->WindowState() == TWindowState::wsMinimized) form->SetWindowState(TWindowState::wsNormal);
  form->Show();
  form->BringToFront();
  Application().BringToFront();
}

void TWindowsAppInstance::StopListener() {
  if (!Listener) return;
  // Wake a listener that waits for a client or a message; it never waits on the GUI
  // thread, so joining it here cannot deadlock.
  if (StopEvent) SetEvent(StopEvent);
  Listener->Terminate();
  Listener->WaitFor();
  Listener.reset();
}

void TWindowsAppInstance::Deliver(std::vector<std::string> lines) {
  {
    std::lock_guard<std::mutex> guard(FQueueLock);
    FQueue.push_back(std::move(lines));
  }
  if (FNotifyWindow) PostMessageW(FNotifyWindow, WM_APPINSTANCE_LINES, 0, 0);
}

void TWindowsAppInstance::DeliverQueued() {
  for (;;) {
    std::vector<std::string> lines;
    {
      std::lock_guard<std::mutex> guard(FQueueLock);
      if (FQueue.empty()) return;
      lines = std::move(FQueue.front());
      FQueue.pop_front();
    }
    DoMessage(lines);
  }
}

LRESULT CALLBACK TWindowsAppInstance::NotifyWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_APPINSTANCE_LINES) {
    auto* self = reinterpret_cast<TWindowsAppInstance*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    try {
      if (self) self->DeliverQueued();
    } catch (...) {
      Application().HandleException(nullptr);
    }
    return 0;
  }
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// --- the process-wide instance -----------------------------------------------------

namespace {
std::unique_ptr<TAppInstance> gAppInstance;

std::vector<std::string> ProcessCommandLine() {
  std::vector<std::string> args;
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (argv) {
    for (int i = 0; i < count; ++i) args.push_back(WideToUtf8(argv[i]));
    LocalFree(argv);
  }
  // Argument 0 as the full path of the executable, whatever the caller typed.
  std::wstring path(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(n);
  if (args.empty()) args.emplace_back();
  args[0] = WideToUtf8(path);
  return args;
}
}  // namespace

TAppInstance* AppInstance() { return gAppInstance.get(); }

void InitializeAppInstance() {
  if (gAppInstance) return;
  std::vector<std::string> args = ProcessCommandLine();
  gAppInstance = std::make_unique<TWindowsAppInstance>(AppInstanceName(args[0]));
  gAppInstance->Start(args);
}

void FinalizeAppInstance() { gAppInstance.reset(); }

}  // namespace lorimand
