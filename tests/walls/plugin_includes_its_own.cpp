// Compiled as plug-in code, including only what the plug-in may: the
// contract, the Windows calls and its own rooms. Must build.
#include "hostapi/entries.h"
#include "plugin/fontchange/fontchange.h"
#include "plugin/frame/frame.h"
#include "plugin/pages/pages.h"
#include "winapi/winapi.h"

int Wall_probe_builds() { return kFontNameSize; }
