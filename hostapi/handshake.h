// The handshake: the plug-in's export, the three records the host and the
// plug-in exchange, the sixteen table names and the version words.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostapi/types.h"

namespace hostapi {

// The only handshake version both sides speak.
constexpr VersionWord kHandshakeVersion = 0x00020000u;
// The version the boot record must carry.
constexpr VersionWord kBootRecordVersion = 0x00020000u;

// Fourth argument of the export. Host-owned; the plug-in reads both fields.
struct PlatformRecord {
  std::uint32_t hostWord;
  void* moduleHandle;
};

// Second argument of the handshake callback. The plug-in reads the first three
// fields and writes `setupCallback`.
struct BootRecord {
  VersionWord version;
  ExtensionId extensionId;
  HostTable coreTable;
  Callback setupCallback;
};

// Second argument of the setup callback. The first six bytes are the host's;
// the plug-in writes the rest.
struct RegistrationRecord {
  std::uint8_t hostFields[6];
  Atom extensionName;
  Callback exportCallback;
  Callback importCallback;
  Callback initCallback;
  Callback unloadCallback;
};

// Byte offsets as the 32-bit host lays the records out.
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(offsetof(PlatformRecord, hostWord) == 0 && offsetof(PlatformRecord, moduleHandle) == 4);
static_assert(sizeof(PlatformRecord) == 8);
static_assert(offsetof(BootRecord, version) == 0 && offsetof(BootRecord, extensionId) == 4);
static_assert(offsetof(BootRecord, coreTable) == 8 && offsetof(BootRecord, setupCallback) == 12);
static_assert(sizeof(BootRecord) == 16);
static_assert(offsetof(RegistrationRecord, extensionName) == 6);
static_assert(offsetof(RegistrationRecord, exportCallback) == 8);
static_assert(offsetof(RegistrationRecord, importCallback) == 12);
static_assert(offsetof(RegistrationRecord, initCallback) == 16);
static_assert(offsetof(RegistrationRecord, unloadCallback) == 20);
static_assert(sizeof(RegistrationRecord) == 24);
static_assert(sizeof(Annot) == 8 && sizeof(CosObj) == 8 && sizeof(FixedRect) == 16);
#endif

// The handshake callback the export hands back, and the setup callback.
using HandshakeProc = Bool16(HOSTAPI_CDECL*)(VersionWord handshakeVersion, BootRecord* boot);
using SetupProc = Bool16(HOSTAPI_CDECL*)(VersionWord handshakeVersion, RegistrationRecord* registration);
// Lifetime callbacks: export, import, initialisation, unload.
using LifetimeProc = Bool16(HOSTAPI_CDECL*)();

// The module's single export, by this name.
using PlugInMainProc = Bool16(HOSTAPI_CDECL*)(VersionWord hostHandshakeVersion, VersionWord* pluginHandshakeVersion,
                                  HandshakeProc* handshake, PlatformRecord* platform);
constexpr const char kPlugInMainName[] = "PlugInMain";
#if UINTPTR_MAX == 0xFFFFFFFFu && (defined(__i386__) || defined(_M_IX86))
static_assert(abi::IsCdecl<HandshakeProc>::value && abi::IsCdecl<SetupProc>::value);
static_assert(abi::IsCdecl<LifetimeProc>::value && abi::IsCdecl<PlugInMainProc>::value);
#endif

// The sixteen tables, in the order the plug-in imports them:
// X(identifier, name as the host knows it, requested version), where the
// requested version is the one the plug-in asks for in the handshake.
#define HOSTAPI_TABLES(X)                              \
  X(AcroSupport, "AcroSupport", 0x00060000u)           \
  X(Core, "Core", 0x00050000u)                         \
  X(Cos, "Cos", 0x00060000u)                           \
  X(PDModel, "PDModel", 0x00060000u)                   \
  X(PDFEditWrite, "PDFEditWrite", 0x00060000u)         \
  X(PDFEditRead, "PDFEditRead", 0x00060000u)           \
  X(PDSysFont, "PDSysFont", 0x00040000u)               \
  X(PagePDEContent, "PagePDEContent", 0x00060000u)     \
  X(AcroView, "AcroView", 0x00060000u)                 \
  X(PDSWrite, "PDSWrite", 0x00060000u)                 \
  X(PDSRead, "PDSRead", 0x00060000u)                   \
  X(Win, "Win", 0x00050000u)                           \
  X(ASExtra, "ASExtra", 0x00060000u)                   \
  X(AcroViewSweetPea, "AcroViewSweetPea", 0x00050000u) \
  X(PDMetadata, "PDMetadata", 0x00060000u)             \
  X(AcroColorHFT, "AcroColorHFT", 0x00060000u)

enum class TableId : int {
#define HOSTAPI_TABLE_ENUM(id, name, requestedVersion) id,
  HOSTAPI_TABLES(HOSTAPI_TABLE_ENUM)
#undef HOSTAPI_TABLE_ENUM
};
#define HOSTAPI_TABLE_ONE(id, name, requestedVersion) +1
constexpr int kTableCount = 0 HOSTAPI_TABLES(HOSTAPI_TABLE_ONE);
#undef HOSTAPI_TABLE_ONE

constexpr const char* kTableNames[kTableCount] = {
#define HOSTAPI_TABLE_NAME(id, name, requestedVersion) name,
    HOSTAPI_TABLES(HOSTAPI_TABLE_NAME)
#undef HOSTAPI_TABLE_NAME
};

constexpr const char* tableName(TableId t) { return kTableNames[static_cast<int>(t)]; }

}  // namespace hostapi
