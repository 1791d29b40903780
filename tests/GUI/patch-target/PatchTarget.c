/* A small DLL for the import-table patcher's tests: each export calls one imported
   kernel32 function, so a patched import entry shows in what it answers. */
#include <windows.h>

__declspec(dllexport) DWORD PatchTargetProcessId(void) { return GetCurrentProcessId(); }
__declspec(dllexport) DWORD PatchTargetThreadId(void) { return GetCurrentThreadId(); }
