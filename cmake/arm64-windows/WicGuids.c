/* The imaging component's class and format GUIDs, as its header declares them:
   mingw-w64 keeps their definitions in its windowscodecs library, which the ARM64
   toolchain's import library (made from the DLL's export list) does not have. */
#define INITGUID
#include <windows.h>
#include <wincodec.h>
