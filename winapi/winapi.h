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
// Records the request to turn thread notifications off for the module and
// answers as the system does for this module, which has a TLS directory (from
// the C++ runtime): FALSE, the notifications stay on.
QM_WINAPI_EXPORT BOOL WINAPI DisableThreadLibraryCalls(HMODULE module);
// Writes the line to standard error and appends it to the debug sink.
QM_WINAPI_EXPORT void WINAPI OutputDebugStringA(LPCSTR text);
// printf-style formatting into a buffer the caller sizes (at most 1024 bytes written,
// as the system's does); returns the number of characters stored, terminator excluded.
QM_WINAPI_EXPORT int wsprintfA(LPSTR buffer, LPCSTR format, ...);

// Path of the program file: for a null module, the program's file name in the
// folder that stands for the host executable's (winapi::setHostFolder). Cut to
// size - 1 characters and zero-terminated; returns the characters stored, or
// size when the path was cut; 0 on failure (also for any other module).
QM_WINAPI_EXPORT DWORD WINAPI GetModuleFileNameA(HMODULE module, LPSTR filename, DWORD size);
// Private-profile (INI) reading with the system's rules (winapi/controls.h
// says how a file's text and lines are read): section and key names compared
// without regard to case, blanks around names, '=' and values dropped, one pair
// of matching quotes around a value removed, the first matching section and
// key win. The value (or the default, when the file, the section or the key is
// missing) is cut to size - 1 and always zero-terminated; returns the
// characters stored. A null section or key reads the section names or the
// names of the section's keys that have a value, each zero-terminated, the
// list ended by a second zero; returns size - 2 when that list was cut.
QM_WINAPI_EXPORT DWORD WINAPI GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR defaultValue, LPSTR returned,
                                                       DWORD size, LPCSTR fileName);
// The key's value, as GetPrivateProfileStringA reads it into 30 characters,
// read as an integer (winapi/controls.h, readProfileNumber: "0x10" is 16), or
// defaultValue when the file, the section or the key is missing or the value
// is empty.
QM_WINAPI_EXPORT UINT WINAPI GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT defaultValue, LPCSTR fileName);
}
#endif
