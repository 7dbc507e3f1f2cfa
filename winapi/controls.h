// Controls of the Windows stand-ins, for the host and the tests; not part of
// what the plug-in sees. Only on platforms other than Windows.
#pragma once

#ifndef _WIN32
#include <string>

#include "winapi/winapi.h"

namespace winapi {

// Everything written with OutputDebugStringA since the last take, and clears it.
QM_WINAPI_EXPORT std::string takeDebugOutput();
// Whether OutputDebugStringA also echoes to standard error (on by default).
QM_WINAPI_EXPORT void setDebugEcho(bool on);
// Number of DisableThreadLibraryCalls calls made so far.
QM_WINAPI_EXPORT int disableThreadLibraryCallsCount();

}  // namespace winapi
#endif
