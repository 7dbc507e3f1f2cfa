// The few Windows calls the plug-in makes. On Windows they are the system's;
// elsewhere this room supplies stand-ins with the same names and behaviour,
// built as a shared library so that the module and the program that loads it
// share one instance, as they would share the system's DLLs.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdint>

#if defined(__GNUC__)
#define QM_WINAPI_EXPORT __attribute__((visibility("default")))
#else
#define QM_WINAPI_EXPORT
#endif

#define WINAPI
typedef int BOOL;
typedef std::uint32_t DWORD;
typedef std::int32_t INT;
typedef std::uint32_t UINT;
typedef void* LPVOID;
typedef void* HINSTANCE;
typedef void* HMODULE;
typedef char* LPSTR;
typedef const char* LPCSTR;

#define TRUE 1
#define FALSE 0
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

extern "C" {
// Records that thread notifications are off for the module; always succeeds.
QM_WINAPI_EXPORT BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);
// Writes the line to standard error and appends it to the debug sink.
QM_WINAPI_EXPORT void WINAPI OutputDebugStringA(LPCSTR text);
// printf-style formatting into a buffer the caller sizes (at most 1024 bytes written,
// as the system's does); returns the number of characters stored, terminator excluded.
QM_WINAPI_EXPORT int wsprintfA(LPSTR buffer, LPCSTR format, ...);
}
#endif
