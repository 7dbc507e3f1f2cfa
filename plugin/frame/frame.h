// The plug-in frame: what the other rooms of the plug-in may use. The table
// slots and version words, the typed calls into the host, the error frame, and
// the callbacks the host reaches.
//
// Names in the plug-in: the frame follows the host's style, PascalCase
// functions (ImportTable, SetupCallback); the module's own functions in the
// other rooms are words joined by underscores, the first letter upper case
// (Add_page_numbering, Replace_rc_font). Module-wide variables start with g
// (gSetMenuItem), constants are kCamelCase, macros QM_UPPER_CASE, types
// PascalCase. Names the host or the module's interface fixes stay as they are.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <type_traits>

#include "hostapi/entries.h"
#include "hostapi/handshake.h"
#include "hostapi/types.h"
#include "winapi/winapi.h"

using hostapi::Annot;
using hostapi::Atom;
using hostapi::Bool16;
using hostapi::Callback;
using hostapi::CosObj;
using hostapi::Document;
using hostapi::DocView;
using hostapi::ExtensionId;
using hostapi::File;
using hostapi::Fixed;
using hostapi::FixedRect;
using hostapi::HostTable;
using hostapi::Menu;
using hostapi::Menubar;
using hostapi::MenuItem;
using hostapi::Page;
using hostapi::PageView;
using hostapi::VersionWord;

// The module's export and entry points. Plain cdecl C functions, so that any
// host reaches them with the calling convention of the export.
#if defined(_WIN32)
#define QM_EXPORT __declspec(dllexport)
#else
#define QM_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
QM_EXPORT Bool16 HOSTAPI_CDECL PlugInMain(VersionWord hostHandshakeVersion, VersionWord* pluginHandshakeVersion,
                                          hostapi::HandshakeProc* handshake, hostapi::PlatformRecord* platform);
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);
Bool16 HOSTAPI_CDECL HandshakeCallback(VersionWord handshakeVersion, hostapi::BootRecord* boot);
Bool16 HOSTAPI_CDECL SetupCallback(VersionWord handshakeVersion, hostapi::RegistrationRecord* registration);
Bool16 HOSTAPI_CDECL ExportCallback();
Bool16 HOSTAPI_CDECL ImportCallback();
Bool16 HOSTAPI_CDECL InitCallback();
Bool16 HOSTAPI_CDECL UnloadCallback();
void HOSTAPI_CDECL RestoreProc(void* jumpBuffer);
}

// The host calls these through the contract's types: they must be those types.
static_assert(std::is_same_v<decltype(&PlugInMain), hostapi::PlugInMainProc>);
static_assert(std::is_same_v<decltype(&HandshakeCallback), hostapi::HandshakeProc>);
static_assert(std::is_same_v<decltype(&SetupCallback), hostapi::SetupProc>);
static_assert(std::is_same_v<decltype(&InitCallback), hostapi::LifetimeProc>);
static_assert(std::is_same_v<decltype(&RestoreProc), hostapi::RestoreProcFn>);

Bool16 ImportTable(const char* tableName, VersionWord requested, VersionWord* versionSlot, HostTable* tableSlot);
Atom ExtensionNameAtom();

// Module-wide state written while loading.
extern HINSTANCE gModuleHandle;
extern std::uint32_t gHostWord;
extern ExtensionId gExtensionId;
extern MenuItem gSetMenuItem;

// Versions the handshake tries, highest first, when a direct request is not
// possible or finds nothing.
constexpr int kFallbackVersionCount = 7;
extern const VersionWord FallbackVersions[kFallbackVersionCount];

// One pointer slot and one version word per table, e.g. gCosHFT and gCosVersion.
#define QM_DECLARE_SLOT(id, name, requestedVersion) \
  extern HostTable g##id##HFT;                      \
  extern VersionWord g##id##Version;
HOSTAPI_TABLES(QM_DECLARE_SLOT)
#undef QM_DECLARE_SLOT

// Puts every module-wide value back to what a freshly mapped module holds. A
// module file gets this from the loader; the statically linked copy of the
// plug-in, which is mapped once per process, needs it to be loaded afresh.
void Quillmark_reset_module_state();

// Development assertion: on in development and test builds, nothing rests on it.
#if defined(QM_DEV_ASSERTS)
[[noreturn]] void DevAssertionFailed(const char* what, const char* file, int line);
#define QM_DEV_ASSERT(cond) ((cond) ? (void)0 : DevAssertionFailed(#cond, __FILE__, __LINE__))
#else
#define QM_DEV_ASSERT(cond) ((void)0)
#endif

// Size of the buffer the host's message for an error code is read into
// (AcroSupport::errorString).
constexpr std::int32_t kErrorMessageSize = 256;

// The alerts with which a command refuses the document it was run on, and
// the one that says a report file could not be created. Others (the tool)
// read a run's notes by them.
constexpr char kNotActiveAlert[] = "Not Active document";
constexpr char kProtectedAlert[] =
    "In this document, it is protected by security.\nPlease remove security before invoking this command.";
constexpr char kSettingsNotImportedAlert[] = "Not Import_changefont_settingfile";
constexpr char kCannotCreateReportAlert[] = "Failed to create check annot text file.";

// The language-independent name of the menu item Numbering > set, which
// others (the tool) choose through the host's menu.
constexpr char kSetItemName[] = "ADBE:set";

// Lowest table version every typed call expects.
constexpr VersionWord kMinimumCallVersion = 0x00020000u;

// Typed calls: Table::name(args), derived from the entry list. Each asserts the
// table's version word and calls through the imported table.
#define QM_TYPED_CALL(table, number, name, result, params, args, shape)                                                    \
  namespace table {                                                                                                 \
  inline result name params {                                                                                       \
    QM_DEV_ASSERT(g##table##Version >= kMinimumCallVersion && g##table##Version != hostapi::kNoVersion);            \
    QM_DEV_ASSERT(g##table##HFT != nullptr && g##table##HFT[number] != nullptr);                                    \
    return reinterpret_cast<hostapi::EntrySignature<hostapi::EntryId::table##_##name>::type>(g##table##HFT[number]) \
        args;                                                                                                       \
  }                                                                                                                 \
  }
HOSTAPI_ENTRIES(QM_TYPED_CALL)
#undef QM_TYPED_CALL

// Error frames, written in place because setjmp must run in the function whose
// frame it protects:
//
//   QM_DURING
//     ...host calls...
//   QM_HANDLER
//     ...runs after a host error; the frame is already popped...
//   QM_END_HANDLER
//
// QM_DURING pops the frame on the normal path too, after the last statement.
// Locals changed inside and read in the handler must be volatile, and no object
// with a destructor may live inside. Leaving the protected block early (return,
// break) would skip the pop: use QM_POP_AND_RETURN there.
#define QM_DURING                        \
  {                                      \
    hostapi::ErrorFrame qmErrorFrame;    \
    qmErrorFrame.previous = nullptr;     \
    qmErrorFrame.restore = &RestoreProc; \
    Core::pushErrorFrame(&qmErrorFrame); \
    if (setjmp(qmErrorFrame.jumpBuffer) == 0) {
#define QM_HANDLER       \
  Core::popErrorFrame(); \
  }                      \
  else {                 \
    Core::popErrorFrame();
#define QM_END_HANDLER \
  }                    \
  }
#define QM_POP_AND_RETURN(value) \
  do {                           \
    Core::popErrorFrame();       \
    return value;                \
  } while (0)
