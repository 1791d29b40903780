// The program's main block: process start, the single-instance decision, the
// database opened before any window, the main window and the message loop, and
// the orderly end.

#include <windows.h>

#include <thread>

#include "Core/Core.HostManager.h"
#include "Core/Core.Settings.h"
#include "Core/Core.Storage.h"
#include "Forms/Forms.Application.h"
#include "GUI/AppInstance.h"
#include "GUI/Common.UTF8Init.h"
#include "GUI/Core.AutoStart.h"
#include "GUI/GUI.Main.h"
#include "GUI/TrayIcon.Windows.h"
#include "GUI/Windows.DarkMode.h"

using namespace lorimand;

int main() {
  // Process-wide objects, in order: text code pages, the instance lock, the Run
  // value's object, the taskbar's message number.
  InitializeUTF8();
  InitializeAppInstance();
  if (!AppInstance()->Acquired()) {
    // Another instance runs and has been handed this command line.
    FinalizeAppInstance();
    return 0;
  }
  (void)AutoStart();
  (void)TaskbarCreatedMessage();

  int exitCode = 0;
  try {
    Application().Title = "Lorimand";
    UseForcedDarkModeWhenAsked();
    // The first use of the settings opens the database, creates its schema, loads
    // the settings and selects the interface language.
    const bool startMinimised = Settings().StartMinimised();
    // The database is open before any window exists; reads on this thread wait
    // only briefly for a busy database instead of freezing the windows.
    Storage().SetInteractiveThread(std::this_thread::get_id());

    auto* main = Application().CreateForm<TfmMain>(HostManager(), Settings(), AutoStart());
    main->DoCreate();
    if (!startMinimised) main->Show();
    Application().Run();
  } catch (...) {
    // Failures before the loop (the database cannot be opened) end the process
    // after the message is shown.
    Application().HandleException(nullptr);
    exitCode = 1;
  }
  // The windows go first (the main window stops the check thread), then the host
  // manager, the settings and the database (closed), then the process-wide objects
  // in reverse order.
  ShutdownApplication();
  FreeMonitoringCore();
  FinalizeAutoStart();
  FinalizeAppInstance();
  return exitCode;
}
