// Value types and handles shared by the host and the plug-in.
//
// Everything here is plain data: both sides include it and neither side's
// internals appear in it. Handles are pointers to incomplete types so that the
// compiler keeps them apart; their values mean something only to the host.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <type_traits>

// The calling convention of every function that crosses between host and
// plug-in: entries, callbacks, execute procedures and the handshake. On 32-bit
// x86 it is cdecl (the caller pops the arguments; results of up to 8 bytes come
// back in EDX:EAX), whatever default the compiler of either side was given.
#if defined(_WIN32) && (defined(__i386__) || defined(_M_IX86))
#define HOSTAPI_CDECL __cdecl
#elif defined(__i386__)
#define HOSTAPI_CDECL __attribute__((cdecl))
#else
#define HOSTAPI_CDECL
#endif

namespace hostapi {

using Bool16 = std::uint16_t;       // 16-bit truth value: 0 false, anything else true
using Atom = std::uint16_t;         // number the host gives a text; 0 is no atom
using Fixed = std::int32_t;         // signed 16.16 fixed point
using VersionWord = std::uint32_t;  // major in the high 16 bits, minor in the low
using ExtensionId = std::uint32_t;  // opaque owner value from the boot record

constexpr Bool16 kTrue = 1;
constexpr Bool16 kFalse = 0;
constexpr Atom kNullAtom = 0;
constexpr Fixed kFixedOne = 0x00010000;

// Version words are compared unsigned; the highest bit marks a beta version.
constexpr VersionWord kBetaBit = 0x80000000u;
// What a table-version query answers for a table that carries no version.
constexpr VersionWord kNoVersion = 0xFFFFFFFFu;

constexpr Fixed fixedFromInt(std::int32_t v) { return static_cast<Fixed>(static_cast<std::uint32_t>(v) << 16); }

// Left, top, right, bottom; y grows upward.
struct FixedRect {
  Fixed left;
  Fixed top;
  Fixed right;
  Fixed bottom;
};

// Opaque handles; null is none.
using DocView = struct DocView_*;
using PageView = struct PageView_*;
using Document = struct Document_*;
using Page = struct Page_*;
using Menubar = struct Menubar_*;
using Menu = struct Menu_*;
using MenuItem = struct MenuItem_*;
using File = struct File_*;
using Path = struct Path_*;
using Callback = struct Callback_*;
using CosDoc = struct CosDoc_*;  // a document's store of low-level objects

// Annotations and low-level objects: two words passed by value. For the
// stand-in host they are the object and generation numbers of the indirect
// object; {0, 0} is the null value.
struct Annot {
  std::uint32_t id;
  std::uint32_t gen;
};
struct CosObj {
  std::uint32_t id;
  std::uint32_t gen;
};

// Type codes of low-level objects, as the object-type query answers them.
enum CosType : std::int32_t {
  kCosNull = 0,
  kCosInteger = 1,
  kCosFixed = 2,
  kCosBoolean = 3,
  kCosName = 4,
  kCosString = 5,
  kCosDict = 6,
  kCosArray = 7,
  kCosStream = 8,
};

// A table is an array of entry pointers indexed by entry number; an entry the
// host does not provide is a null slot. Every entry is a plain C function.
using Entry = void(HOSTAPI_CDECL*)();
using HostTable = const Entry*;

// A plain function address handed to the host to be wrapped as a callback.
using GenericProc = void(HOSTAPI_CDECL*)();

// Execute procedure of a menu item: the host passes the item's client data.
using ExecuteProc = void(HOSTAPI_CDECL*)(void* clientData);

// Error frames. The plug-in owns the frame record (on its stack); the host links
// it into its chain on push and unlinks it on pop. On a host error the host calls
// `restore` with the frame's jump buffer; the procedure never returns.
using RestoreProcFn = void(HOSTAPI_CDECL*)(void* jumpBuffer);
struct ErrorFrame {
  ErrorFrame* previous;  // host's link; the plug-in leaves it alone
  RestoreProcFn restore;
  std::jmp_buf jumpBuffer;
};

// What both sides assume of the 32-bit layout, checked where it is built: the
// function pointers are cdecl (spelled out here, apart from the macro, so that
// a type that lost the macro fails under a compiler whose default differs);
// the two-word handles are returned by value, so they must be plain 8-byte
// aggregates that any compiler returns in registers; and the host reads an
// error frame's first two words and hands back the address of the third.
#if UINTPTR_MAX == 0xFFFFFFFFu && (defined(__i386__) || defined(_M_IX86))
namespace abi {
#if defined(_WIN32)
#define HOSTAPI_ABI_CDECL __cdecl
#else
#define HOSTAPI_ABI_CDECL __attribute__((cdecl))
#endif
template <class T>
struct IsCdecl : std::false_type {};
template <class R, class... P>
struct IsCdecl<R(HOSTAPI_ABI_CDECL*)(P...)> : std::true_type {};
#undef HOSTAPI_ABI_CDECL

template <class T>
constexpr bool kIsTwoWordHandle = std::is_trivially_copyable_v<T> && std::is_standard_layout_v<T> &&
                                  std::is_aggregate_v<T> && sizeof(T) == 8 && alignof(T) == 4;
}  // namespace abi

static_assert(abi::IsCdecl<Entry>::value && abi::IsCdecl<GenericProc>::value);
static_assert(abi::IsCdecl<ExecuteProc>::value && abi::IsCdecl<RestoreProcFn>::value);
static_assert(abi::kIsTwoWordHandle<Annot> && abi::kIsTwoWordHandle<CosObj>);
static_assert(offsetof(Annot, id) == 0 && offsetof(Annot, gen) == 4);
static_assert(offsetof(CosObj, id) == 0 && offsetof(CosObj, gen) == 4);
static_assert(std::is_standard_layout_v<ErrorFrame> && alignof(ErrorFrame) == 4);
static_assert(offsetof(ErrorFrame, previous) == 0 && offsetof(ErrorFrame, restore) == 4);
static_assert(offsetof(ErrorFrame, jumpBuffer) == 8 && sizeof(ErrorFrame) == 8 + sizeof(std::jmp_buf));
static_assert(std::is_standard_layout_v<FixedRect> && sizeof(FixedRect) == 16);
#endif

}  // namespace hostapi
