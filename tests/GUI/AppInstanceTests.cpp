// The single-instance lock: instance names, the hand-over wire format, and real
// pipes between instance objects of this process under Windows (Wine).

#include "GUI/AppInstance.h"

#include <windows.h>
// after windows.h
#include <aclapi.h>
#include <sddl.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Forms/Forms.Application.h"
#include "Forms/Forms.Form.h"
#include "Forms/Forms.Types.h"
#include "GUI/AppInstance.Windows.h"

namespace lorimand {
namespace {

// Handles messages until the condition holds or the limit passes.
bool PumpUntil(const std::function<bool()>& condition, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the time limit, so one that already holds succeeds even with a
  // limit of zero. A condition that is always false turns this into "handle messages for that
  // long", which some tests below use.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // The queue has been emptied by now, so this sleeps until new input comes. The 10 ms cap is
    // there because a condition may depend on another thread or process that posts nothing to this
    // one.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return true;
}

// An instance name no other test (or earlier run) uses.
std::string UniqueName(const char* tag) {
  // The process id keeps apart programs running at once, the tick count keeps apart later runs.
  // The tick count moves in steps of several milliseconds, so two names made in one test need
  // different tags.
  return AppInstanceName(std::string(tag) + std::to_string(GetCurrentProcessId()) + "-" +
                         std::to_string(GetTickCount64()));
}

// Records what an instance receives on the GUI thread.
struct TReceived {
  std::vector<std::vector<std::string>> Messages;
  void Attach(TAppInstance& instance) {
    // The handler keeps a pointer to this object, which therefore must not move or go away while
    // the instance's messages are still being handled.
    instance.OnMessage = [this](TAppInstance*, const std::vector<std::string>& lines) { Messages.push_back(lines); };
  }
};

// Writes raw bytes into an instance's pipe as a client would, then closes.
bool WriteRaw(const std::string& pipeName, const std::string& bytes) {
  const std::wstring w = Utf8ToWide(pipeName);
  // Waits for a free end of the pipe. If no pipe of that name exists, the call fails at once and
  // does not use up the five seconds.
  if (!WaitNamedPipeW(w.c_str(), 5000)) return false;
  HANDLE pipe = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                            nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    DWORD written = 0;
    // A write may take only part of the bytes, so the loop goes on from where it stopped. A write
    // of zero bytes counts as failure, or the loop would never end. With empty input nothing is
    // written and the result is true.
    ok = WriteFile(pipe, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written, nullptr) && written;
    done += written;
  }
  CloseHandle(pipe);
  return ok;
}

TEST(AppInstanceName, IsTheLowercaseHexMd5OfThePathText) {
  // RFC 1321 A.5 test suite.
  EXPECT_EQ(AppInstanceName(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(AppInstanceName("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(AppInstanceName("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
  // The same folder under another letter case is another instance.
  EXPECT_NE(AppInstanceName("C:\\Tools\\Lorimand.exe"), AppInstanceName("c:\\tools\\lorimand.exe"));
}

TEST(AppInstanceRestartSwitch, IsCaseSensitiveAndNeverArgumentZero) {
  // Only the exact words with one slash or one dash count, at any place after the program's own
  // path. The last case has the switch as argument zero, where it is ignored.
  struct TCase {
    std::vector<std::string> Args;
    bool Restart;
  } cases[] = {
      {{"C:\\L.exe"}, false},
      {{"C:\\L.exe", "/restart"}, true},
      {{"C:\\L.exe", "-restart"}, true},
      {{"C:\\L.exe", "a", "-restart", "b"}, true},
      {{"C:\\L.exe", "/Restart"}, false},
      {{"C:\\L.exe", "-RESTART"}, false},
      {{"C:\\L.exe", "restart"}, false},
      {{"C:\\L.exe", "--restart"}, false},
      {{"/restart"}, false},
  };
  for (const TCase& c : cases) EXPECT_EQ(HasRestartSwitch(c.Args), c.Restart) << c.Args.back();
}

TEST(AppInstanceWireFormat, EncodesCrLfLinesAndSplitsAtEveryLineBreak) {
  // Every line is closed by CR LF, the empty one too. That is how an empty last argument survives
  // the trip while an empty list stays an empty text.
  EXPECT_EQ(EncodeHandOver({"C:\\L.exe", "a b", ""}), "C:\\L.exe\r\na b\r\n\r\n");
  EXPECT_EQ(EncodeHandOver({}), "");
  // CR LF is one break, but LF CR is two and leaves an empty line between. A break at the very end
  // opens no further line, so "a\rb\r" gives two lines and not three.
  struct TCase {
    std::string Bytes;
    std::vector<std::string> Lines;
  } cases[] = {
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},
      {"\xC3\xA4\xE2\x82\xAC\r\n", {"\xC3\xA4\xE2\x82\xAC"}},
      {"", {}},
  };
  for (const TCase& c : cases) {
    std::vector<std::string> lines;
    ASSERT_TRUE(DecodeHandOver(c.Bytes, lines)) << c.Bytes;
    EXPECT_EQ(lines, c.Lines) << c.Bytes;
  }
  std::vector<std::string> lines;
  EXPECT_FALSE(DecodeHandOver("a\xFF\r\n", lines));                      // not UTF-8
  // The length is given explicitly because a string built from the bare literal would end at the
  // NUL.
  EXPECT_FALSE(DecodeHandOver(std::string("a\0b", 3), lines));           // NUL inside
  // The limit is inclusive: exactly MaxMessageSize bytes pass, one more is refused.
  EXPECT_FALSE(DecodeHandOver(std::string(TAppInstance::MaxMessageSize + 1, 'x'), lines));
  EXPECT_TRUE(DecodeHandOver(std::string(TAppInstance::MaxMessageSize, 'x'), lines));
}

TEST(AppInstanceProcessWide, IsNamedAfterThisExecutableAndHoldsTheLock) {
  wchar_t exe[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  ASSERT_GT(n, 0u);
  const std::string path = WideToUtf8(std::wstring_view(exe, n));

  // This needs a process in which nothing has set up the process-wide instance yet.
  EXPECT_EQ(AppInstance(), nullptr);
  InitializeAppInstance();
  ASSERT_NE(AppInstance(), nullptr);
  EXPECT_EQ(AppInstance()->Name, AppInstanceName(path));
  EXPECT_TRUE(AppInstance()->Acquired());
  // An instance built from the same name competes for the same pipe, so its failed attempt shows
  // that the process-wide one really holds the lock.
  TWindowsAppInstance later(AppInstance()->Name);
  EXPECT_FALSE(later.TryAcquire());
  FinalizeAppInstance();
  EXPECT_EQ(AppInstance(), nullptr);
  EXPECT_TRUE(later.TryAcquire());  // the pipe went with it
}

TEST(AppInstancePipe, NameHoldsTheInstanceTheSessionAndTheUser) {
  TWindowsAppInstance instance(UniqueName("name"));
  // Searching backwards from position 0 can only match at the start, which makes this a test for
  // the prefix.
  EXPECT_EQ(instance.PipeName.rfind("\\\\.\\pipe\\AppInstance-" + instance.Name + "-", 0), 0u) << instance.PipeName;
  EXPECT_NE(instance.PipeName.find("-S-1-"), std::string::npos) << instance.PipeName;
}

TEST(AppInstancePipe, OnlyTheCurrentUserMayOpenThePipe) {
  TWindowsAppInstance first(UniqueName("dacl"));
  ASSERT_TRUE(first.TryAcquire());
  const std::wstring w = Utf8ToWide(first.PipeName);
  ASSERT_TRUE(WaitNamedPipeW(w.c_str(), 5000));
  // READ_CONTROL is asked for besides writing, because reading the owner and the access list of
  // the pipe needs that right.
  HANDLE client = CreateFileW(w.c_str(), GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  PACL dacl = nullptr;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The owner and the access list returned here point into the descriptor. They are not freed on
  // their own, and the descriptor may go only after their last use.
  ASSERT_EQ(GetSecurityInfo(client, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION | OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  // A missing access list would admit everybody, whereas a list with a single allowing entry
  // admits that one user alone. So both the list and its count are checked.
  ASSERT_NE(dacl, nullptr);
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  wchar_t* sidText = nullptr;
  // SidStart is the first part of the SID, which is stored inside the entry itself, so its address
  // serves as the SID pointer.
  ASSERT_TRUE(ConvertSidToStringSidW(reinterpret_cast<PSID>(&allowed->SidStart), &sidText));
  std::wstring sid(sidText);
  LocalFree(sidText);
  ASSERT_NE(owner, nullptr);
  ASSERT_TRUE(ConvertSidToStringSidW(owner, &sidText));
  EXPECT_EQ(std::wstring(sidText), sid);  // the pipe belongs to the user it admits
  LocalFree(sidText);
  LocalFree(descriptor);
  CloseHandle(client);
  // The one entry is the user the pipe name carries.
  const std::string sidUtf8 = WideToUtf8(sid);
  EXPECT_NE(first.PipeName.find("-" + sidUtf8), std::string::npos) << first.PipeName << " " << sidUtf8;
}

TEST(AppInstancePipe, SecondInstanceHandsOverItsLinesToTheFirst) {
  std::string name = UniqueName("handover");
  TWindowsAppInstance first(name);
  TReceived received;
  received.Attach(first);
  // Nobody holds this name yet, so Start takes the lock here. The same call on the second instance
  // finds it taken and sends the lines instead.
  first.Start({"C:\\Program Files\\Lorimand\\Lorimand.exe"});
  ASSERT_TRUE(first.Acquired());

  TWindowsAppInstance second(name);
  // The list covers a space, an empty argument and text outside ASCII. One literal is split in two
  // because the hex escape would otherwise take the following "be" as more digits.
  std::vector<std::string> args = {"C:\\Program Files\\Lorimand\\Lorimand.exe", "--host", "\xC3\xBC" "ber.example",
                                   "", "\xE6\x97\xA5\xE6\x9C\xAC"};
  second.Start(args);  // the lock is taken: hands over
  EXPECT_FALSE(second.Acquired());
  // Received lines reach the handler while this thread handles messages, so the test has to pump
  // before it can look at them.
  ASSERT_TRUE(PumpUntil([&] { return !received.Messages.empty(); }));
  ASSERT_EQ(received.Messages.size(), 1u);
  EXPECT_EQ(received.Messages[0], args);

  // A second hand-over on the same pipe arrives too.
  TWindowsAppInstance third(name);
  EXPECT_TRUE(third.SendToFirstInstance({"x", "y"}));
  ASSERT_TRUE(PumpUntil([&] { return received.Messages.size() == 2; }));
  EXPECT_EQ(received.Messages[1], (std::vector<std::string>{"x", "y"}));
}

TEST(AppInstancePipe, DifferentNamesAreIndependentInstances) {
  TWindowsAppInstance a(UniqueName("copy-a")), b(UniqueName("copy-b"));
  EXPECT_TRUE(a.TryAcquire());
  EXPECT_TRUE(b.TryAcquire());
  EXPECT_TRUE(a.TryAcquire());  // asking again keeps the lock
  // A third object with the first one's name still fails, so asking twice did not give up or
  // double the lock.
  TWindowsAppInstance c(a.Name);
  EXPECT_FALSE(c.TryAcquire());
}

TEST(AppInstancePipe, HandOverWithoutAFirstInstanceFailsPromptly) {
  TWindowsAppInstance lonely(UniqueName("lonely"));
  // Nobody will ever answer under this name, so a short limit keeps the test quick.
  lonely.SendTimeoutMs = 200;
  EXPECT_FALSE(lonely.SendToFirstInstance({"a"}));
}

TEST(AppInstancePipe, BadMessagesAreDroppedAndTheListenerCarriesOn) {
  TWindowsAppInstance first(UniqueName("bad"));
  TReceived received;
  received.Attach(first);
  ASSERT_TRUE(first.TryAcquire());

  // Too long: the sender refuses it, and raw bytes past the limit are dropped.
  TWindowsAppInstance sender(first.Name);
  // The text alone fits exactly, but its closing CR LF takes the message two bytes past the limit.
  EXPECT_FALSE(sender.SendToFirstInstance({std::string(TAppInstance::MaxMessageSize, 'a')}));
  // The result of this write is not checked, as the listener may hang up before all the bytes are
  // through.
  std::thread writer([&] { WriteRaw(first.PipeName, std::string(TAppInstance::MaxMessageSize + 1, 'b')); });
  writer.join();
  EXPECT_TRUE(WriteRaw(first.PipeName, "bad\xC0\xAF\r\n"));         // overlong UTF-8 form
  // The explicit length of 5 keeps the NUL and the x after it in the message.
  EXPECT_TRUE(WriteRaw(first.PipeName, std::string("nul\0x", 5)));  // NUL inside
  EXPECT_TRUE(WriteRaw(first.PipeName, ""));                         // connects and closes

  // This goes through the same pipe after all the bad input, so its arrival shows that the
  // listener is still serving.
  EXPECT_TRUE(sender.SendToFirstInstance({"good"}));
  ASSERT_TRUE(PumpUntil([&] { return !received.Messages.empty(); }));
  // Handles messages for another 200 ms, so that a bad message delivered late would still be
  // counted below.
  PumpUntil([] { return false; }, 200);
  ASSERT_EQ(received.Messages.size(), 1u);
  EXPECT_EQ(received.Messages[0], (std::vector<std::string>{"good"}));
}

TEST(AppInstancePipe, StopsPromptlyWhileAClientHoldsTheConnection) {
  auto first = std::make_unique<TWindowsAppInstance>(UniqueName("stop"));
  ASSERT_TRUE(first->TryAcquire());
  const std::wstring w = Utf8ToWide(first->PipeName);
  ASSERT_TRUE(WaitNamedPipeW(w.c_str(), 5000));
  HANDLE client = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  // The listener is left in the middle of a read: some bytes have come, but the end of the message
  // has not.
  WriteFile(client, "half", 4, &written, nullptr);  // and never closes
  auto start = std::chrono::steady_clock::now();
  // Destroying the instance has to break off that read. The client is closed only after the time
  // was taken, since closing it earlier would end the read by itself.
  first.reset();
  // Sooner than the read time-out the client would otherwise be given.
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(TWindowsAppInstance::ReadTimeoutMs));
  CloseHandle(client);
}

TEST(AppInstancePipe, AClientThatNeverFinishesIsCutOffAndTheNextOneIsServed) {
  TWindowsAppInstance first(UniqueName("stuck"));
  TReceived received;
  received.Attach(first);
  ASSERT_TRUE(first.TryAcquire());
  const std::wstring w = Utf8ToWide(first.PipeName);
  ASSERT_TRUE(WaitNamedPipeW(w.c_str(), 5000));
  HANDLE stuck = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                             nullptr);
  ASSERT_NE(stuck, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(stuck, "stuck\r\n", 7, &written, nullptr);  // and keeps the connection open

  // The next start waits until the listener has given up on the stuck client.
  TWindowsAppInstance second(first.Name);
  // The second client has to sit out the stuck one's full read time-out before it is served, so it
  // gets four times that long.
  second.SendTimeoutMs = 4 * TWindowsAppInstance::ReadTimeoutMs;
  EXPECT_TRUE(second.SendToFirstInstance({"next"}));
  EXPECT_TRUE(PumpUntil([&] { return !received.Messages.empty(); }, 20000));
  // Closed only after the next message was waited for, so the listener must have dropped this
  // client by itself. Its line was complete, yet is not delivered, as the count of one below
  // shows.
  CloseHandle(stuck);
  ASSERT_EQ(received.Messages.size(), 1u);
  EXPECT_EQ(received.Messages[0], (std::vector<std::string>{"next"}));
}

TEST(AppInstancePipe, StopsWhileAReceivedMessageWaitsForTheGuiThread) {
  // Declared outside the block so that it outlives the instance. Messages are handled only after
  // the instance is gone, and anything still queued must not reach this handler.
  TReceived received;
  {
    TWindowsAppInstance first(UniqueName("pending"));
    received.Attach(first);
    ASSERT_TRUE(first.TryAcquire());
    TWindowsAppInstance second(first.Name);
    EXPECT_TRUE(second.SendToFirstInstance({"never shown"}));
    // No message is handled before the instance goes: shutting down must not wait
    // for the GUI thread to take the lines.
  }
  PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(received.Messages.empty());
}

TEST(AppInstancePipe, RestartRunsAtOnceAndTakesTheLockWhenTheOldInstanceEnds) {
  std::string name = UniqueName("restart");
  auto old = std::make_unique<TWindowsAppInstance>(name);
  ASSERT_TRUE(old->TryAcquire());

  TWindowsAppInstance restarted(name);
  TReceived received;
  received.Attach(restarted);
  // With the switch, Start does not hand over although the old instance still has the pipe.
  // Acquired then answers true before the pipe has changed hands.
  restarted.Start({"C:\\L.exe", "-restart"});
  EXPECT_TRUE(restarted.Acquired());  // runs as if it held the lock

  // Meanwhile a third start still reaches the old instance.
  TReceived oldReceived;
  oldReceived.Attach(*old);
  TWindowsAppInstance third(name);
  EXPECT_TRUE(third.SendToFirstInstance({"to-old"}));
  ASSERT_TRUE(PumpUntil([&] { return !oldReceived.Messages.empty(); }));
  EXPECT_TRUE(received.Messages.empty());

  old.reset();
  // The retry thread takes the pipe; from then on hand-overs reach the new instance.
  ASSERT_TRUE(PumpUntil([&] {
    // The probe fails once the restarted instance has the pipe. If the probe gets it first, it
    // gives it back at the end of this round, and the retry thread has another chance.
    TWindowsAppInstance probe(name);
    return !probe.TryAcquire();
  }));
  EXPECT_TRUE(third.SendToFirstInstance({"to-new"}));
  ASSERT_TRUE(PumpUntil([&] { return !received.Messages.empty(); }));
  EXPECT_EQ(received.Messages[0], (std::vector<std::string>{"to-new"}));
}

TEST(AppInstancePipe, HandOverBringsTheMainWindowBackFromMinimisedOrHidden) {
  TForm* form = MakeForm<TForm>(&Application());
  // The previous main form is put back before this form is freed, so the application is not left
  // with a main form that no longer exists.
  TCustomForm* previousMain = Application().MainForm();
  Application().SetMainForm(form);
  form->SetBounds(100, 100, 300, 200);
  TWindowsAppInstance first(UniqueName("activate"));
  ASSERT_TRUE(first.TryAcquire());
  // No message handler is attached in this test, so the window has to come back through the
  // hand-over itself.
  TWindowsAppInstance second(first.Name);

  form->Show();
  form->SetWindowState(TWindowState::wsMinimized);
  ASSERT_TRUE(PumpUntil([&] { return IsIconic(form->Handle()) != FALSE; }));
  EXPECT_TRUE(second.SendToFirstInstance({"a"}));
  EXPECT_TRUE(PumpUntil([&] { return !IsIconic(form->Handle()) && IsWindowVisible(form->Handle()); }));

  form->Hide();  // as when it sits in the notification area
  ASSERT_FALSE(IsWindowVisible(form->Handle()));
  EXPECT_TRUE(second.SendToFirstInstance({"b"}));
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(form->Handle()) != FALSE; }));

  Application().SetMainForm(previousMain);
  form->Free();
}

// A second process of this test program: started by the test below with the instance
// name in the environment, it makes the start-up decision for its own command line.
TEST(AppInstanceChild, HandsOverItsCommandLine) {
  wchar_t name[64];
  // In an ordinary run the variable is unset and the test skips itself. The name is 32 hex digits,
  // so it fits the buffer of 64 with its terminator.
  if (GetEnvironmentVariableW(L"LORIMAND_TEST_INSTANCE", name, 64) == 0) GTEST_SKIP() << "run by the test below";
  TWindowsAppInstance instance(WideToUtf8(name));
  int count = 0;
  // The raw command line is read because GoogleTest removes its own switches from the arguments
  // given to main. The result is one block, released by a single LocalFree.
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  ASSERT_NE(argv, nullptr);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(WideToUtf8(argv[i]));
  LocalFree(argv);
  instance.Start(args);
  // A failed check here makes the child end with a non-zero exit code, which the parent test looks
  // at.
  EXPECT_FALSE(instance.Acquired());
}

TEST(AppInstanceProcess, ASecondProcessHandsOverAndEnds) {
  std::string name = UniqueName("process");
  TWindowsAppInstance first(name);
  TReceived received;
  received.Attach(first);
  ASSERT_TRUE(first.TryAcquire());

  wchar_t exe[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring commandLine = L"\"" + std::wstring(exe, n) +
                             L"\" --gtest_filter=AppInstanceChild.* \"two words\" \u00FCber \u65E5\u672C";
  // The child inherits this process's environment, so the name is set just before the start. It is
  // removed right after, or the child test would also run in this process.
  SetEnvironmentVariableW(L"LORIMAND_TEST_INSTANCE", Utf8ToWide(name).c_str());
  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
  // constant.
  BOOL started = CreateProcessW(exe, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableW(L"LORIMAND_TEST_INSTANCE", nullptr);
  ASSERT_TRUE(started);
  // The result is kept and checked only further down, so that the wait for the child and the
  // closing of its handles happen even when nothing arrived.
  bool got = PumpUntil([&] { return !received.Messages.empty(); }, 30000);
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 30000), static_cast<DWORD>(WAIT_OBJECT_0));
  // Starts as 1, so that a failed query of the exit code does not pass for success.
  DWORD exitCode = 1;
  GetExitCodeProcess(pi.hProcess, &exitCode);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  EXPECT_EQ(exitCode, 0u);
  ASSERT_TRUE(got);
  const std::vector<std::string>& lines = received.Messages[0];
  // The five lines are the program's path, the filter switch and the three further arguments, with
  // the quoted "two words" arriving as one.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[0].find("GUITests.exe"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "--gtest_filter=AppInstanceChild.*");
  EXPECT_EQ(lines[2], "two words");
  EXPECT_EQ(lines[3], "\xC3\xBC" "ber");
  EXPECT_EQ(lines[4], "\xE6\x97\xA5\xE6\x9C\xAC");
}

}  // namespace
}  // namespace lorimand
