// Controls of the Windows stand-ins, for the host and the tests; not part of
// what the plug-in sees. Only on platforms other than Windows.
#pragma once

#ifndef _WIN32
#include <cstddef>
#include <string>
#include <string_view>

#include "winapi/winapi.h"

namespace winapi {

// Everything written with OutputDebugStringA since the last take, and clears it.
QM_WINAPI_EXPORT std::string takeDebugOutput();
// Whether OutputDebugStringA also echoes to standard error (on by default).
QM_WINAPI_EXPORT void setDebugEcho(bool on);
// Number of DisableThreadLibraryCalls calls made so far.
QM_WINAPI_EXPORT int disableThreadLibraryCallsCount();

// The folder that stands for the host executable's: GetModuleFileNameA(null)
// answers the program's file name in it. Empty puts back the default, the
// folder of the running program.
QM_WINAPI_EXPORT void setHostFolder(const std::string& folder);
QM_WINAPI_EXPORT std::string hostFolder();
// Makes GetModuleFileNameA fail (answer 0) until switched off again.
QM_WINAPI_EXPORT void setModuleFileNameFails(bool fails);

// The private-profile lookup of GetPrivateProfileStringA on the contents of a
// file already in memory (the fuzz target and the tests reach it here). A null
// `contents` stands for a missing file.
QM_WINAPI_EXPORT DWORD profileString(const char* contents, std::size_t length, LPCSTR section, LPCSTR key,
                                     LPCSTR defaultValue, LPSTR returned, DWORD size);
// The integer reading of GetPrivateProfileIntA on a value's text.
QM_WINAPI_EXPORT INT profileInt(std::string_view text);

}  // namespace winapi
#endif
