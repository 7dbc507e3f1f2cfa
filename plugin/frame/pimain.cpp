// DLL entry, the export, the handshake and the import of the host's tables.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plugin/fontchange/fontchange.h"
#include "plugin/frame/frame.h"

HINSTANCE gModuleHandle = nullptr;
std::uint32_t gHostWord = 0;
ExtensionId gExtensionId = 0;

// For the id Core this defines gCoreHFT and gCoreVersion. A null table with version 0 is the state
// before import, and ImportTable writes the same pair when it fails.
#define QM_DEFINE_SLOT(id, name, requestedVersion) \
  HostTable g##id##HFT = nullptr;                  \
  VersionWord g##id##Version = 0;
HOSTAPI_TABLES(QM_DEFINE_SLOT)
#undef QM_DEFINE_SLOT

const VersionWord FallbackVersions[kFallbackVersionCount] = {0x00050001, 0x00050000, 0x00040005, 0x00040000,
                                                             0x00020003, 0x00020002, 0x00020001};

namespace {

// The version the query for a table's version exists from.
constexpr VersionWord kAcroSupportQueryVersion = 0x00060000;
// The version the boot record's Core table is taken at until Core is imported.
constexpr VersionWord kBootCoreVersion = 0x00020000;
// Size of the buffer the debugger line is formatted into.
constexpr int kDebugLineSize = 256;

struct TableRequest {
  const char* name;
  VersionWord version;
  VersionWord* versionSlot;
  HostTable* tableSlot;
};

// The sixteen imports, in the order the handshake makes them.
const TableRequest kTableRequests[hostapi::kTableCount] = {
#define QM_TABLE_REQUEST(id, name, requestedVersion) {name, requestedVersion, &g##id##Version, &g##id##HFT},
    HOSTAPI_TABLES(QM_TABLE_REQUEST)
#undef QM_TABLE_REQUEST
};

}  // namespace

#if defined(QM_DEV_ASSERTS)
void DevAssertionFailed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "Quillmark: assertion failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    DisableThreadLibraryCalls(instance);
    gModuleHandle = instance;
  }
  return TRUE;
}

extern "C" Bool16 PlugInMain(VersionWord hostHandshakeVersion, VersionWord* pluginHandshakeVersion,
                             hostapi::HandshakeProc* handshake, hostapi::PlatformRecord* platform) {
  gHostWord = platform->hostWord;
  // Replaces the handle DllMain stored with the one the host passes.
  gModuleHandle = static_cast<HINSTANCE>(platform->moduleHandle);
  *pluginHandshakeVersion =
      hostHandshakeVersion < hostapi::kHandshakeVersion ? hostHandshakeVersion : hostapi::kHandshakeVersion;
  *handshake = &HandshakeCallback;
  return hostapi::kTrue;
}

// The 1 makes the setjmp in QM_DURING return non-zero, which selects the QM_HANDLER branch. The
// function holding that frame must still be running.
extern "C" void RestoreProc(void* jumpBuffer) { std::longjmp(*static_cast<std::jmp_buf*>(jumpBuffer), 1); }

// Tries a direct request first, then the fallback list. In that list a request for 0x00040000
// tries 0x00050001, 0x00050000, 0x00040005 and 0x00040000, while one for 0x00060000 tries none, as
// the first entry is already lower. Both slots are written on failure too, as null and 0.
Bool16 ImportTable(const char* tableName, VersionWord requested, VersionWord* versionSlot, HostTable* tableSlot) {
  Atom name = Core::atomFromString(tableName);
  VersionWord resultVer = hostapi::kNoVersion;
  HostTable table = nullptr;

  // Without an AcroSupport table the version word is 0, and the direct request is skipped, because
  // its result has to be read with tableVersion.
  if (gAcroSupportVersion >= kAcroSupportQueryVersion) {
    table = Core::findTable(name, requested);
    if (table != nullptr) {
      resultVer = AcroSupport::tableVersion(table);
      QM_DEV_ASSERT(resultVer != hostapi::kNoVersion);
    }
  }

  if (resultVer == hostapi::kNoVersion) {
    table = nullptr;
    for (int i = 0; i < kFallbackVersionCount; ++i) {
      // The list runs downward, so every later entry is too low as well.
      if (FallbackVersions[i] < requested) break;
      table = Core::findTable(name, FallbackVersions[i]);
      if (table != nullptr) {
        resultVer = FallbackVersions[i];
        break;
      }
    }
    if (table == nullptr) resultVer = 0;
  }

  *tableSlot = table;
  *versionSlot = resultVer;

  if (resultVer == 0) {
    char line[kDebugLineSize];
    wsprintfA(line, "failed on %s version %s%x\n", tableName, (requested & hostapi::kBetaBit) ? "(beta)" : "",
              static_cast<unsigned>(requested & ~hostapi::kBetaBit));
    OutputDebugStringA(line);
  }
  return resultVer != 0 ? hostapi::kTrue : hostapi::kFalse;
}

extern "C" Bool16 HandshakeCallback(VersionWord handshakeVersion, hostapi::BootRecord* boot) {
  if (handshakeVersion != hostapi::kHandshakeVersion || boot->version != hostapi::kBootRecordVersion)
    return hostapi::kFalse;

  gExtensionId = boot->extensionId;
  // Core::findTable goes through this slot, so the boot table serves until the loop below imports
  // Core itself.
  gCoreHFT = boot->coreTable;
  gCoreVersion = kBootCoreVersion;

  HostTable support = Core::findTable(Core::atomFromString(hostapi::tableName(hostapi::TableId::AcroSupport)),
                                      kAcroSupportQueryVersion);
  if (support != nullptr) {
    gAcroSupportHFT = support;
    // tableVersion is itself a typed call that asserts its table's version word, so a provisional
    // value goes in before the real one is asked for.
    gAcroSupportVersion = kAcroSupportQueryVersion;
    gAcroSupportVersion = AcroSupport::tableVersion(support);
  }

  for (const TableRequest& request : kTableRequests) {
    if (!ImportTable(request.name, request.version, request.versionSlot, request.tableSlot)) return hostapi::kFalse;
  }

  boot->setupCallback = Core::newCallback(gExtensionId, reinterpret_cast<hostapi::GenericProc>(&SetupCallback));
  return hostapi::kTrue;
}

void Quillmark_reset_module_state() {
  gModuleHandle = nullptr;
  gHostWord = 0;
  gExtensionId = 0;
  gSetMenuItem = nullptr;
#define QM_RESET_SLOT(id, name, requestedVersion) \
  g##id##HFT = nullptr;                           \
  g##id##Version = 0;
  HOSTAPI_TABLES(QM_RESET_SLOT)
#undef QM_RESET_SLOT
  Quillmark_reset_fontchange_state();
}

#if !defined(_WIN32)
#include <dlfcn.h>

// Elsewhere no loader calls a DLL entry: process attach runs when the module is
// mapped, with the module's base address standing for its instance handle.
__attribute__((constructor)) static void QuillmarkProcessAttach() {
  Dl_info info;
  void* base = nullptr;
  // dladdr returns 0 on failure, and the handle then stays null.
  if (dladdr(reinterpret_cast<void*>(&QuillmarkProcessAttach), &info) != 0) base = info.dli_fbase;
  DllMain(static_cast<HINSTANCE>(base), DLL_PROCESS_ATTACH, nullptr);
}
#endif
