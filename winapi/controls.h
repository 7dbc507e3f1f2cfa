// Controls of the Windows stand-ins, for the host and the tests; not part of
// what the plug-in sees. Only on platforms other than Windows.
#pragma once

#ifndef _WIN32
#include <cstddef>
#include <functional>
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

// How the private-profile readers see a file, for those who check one (the
// tool's settings check): the text, each line classified, and numbers.
//
// The text: after a UTF-8 byte order mark, or in UTF-16 after its mark (either
// byte order), the characters narrowed to the ANSI code page (Windows-1252
// here) as the system narrows them; without a mark, the bytes as they are.
QM_WINAPI_EXPORT std::string profileText(const char* contents, std::size_t length);

// One line of that text. Blanks (space, tab, CR, VT, FF, 0x1A) around the line,
// names and values do not count. A section header runs to the last ']' of its
// line; a line that starts with '[' and has none is no header and sets
// nothing. A line that starts with ';' is a comment: the readers take it as a
// key of its own (named with the ';'), which no one asks for and no list shows.
struct ProfileLine {
  enum Kind { kBlank, kSection, kKey, kComment, kNotAHeader };
  Kind kind = kBlank;
  std::string_view name;   // section or key name (views into the line)
  std::string_view value;  // the text after the first '=', as stored (quotes kept)
  bool hasValue = false;   // the line holds an '='; a key without one sets nothing
  std::size_t number = 0;  // 1-based line number (CR LF is one line break)
};
QM_WINAPI_EXPORT ProfileLine classifyProfileLine(std::string_view raw);
// Calls visit for each line of the text, in order, until it returns false.
// Lines end at LF or CR; breaks that follow one another end one line.
QM_WINAPI_EXPORT void forEachProfileLine(std::string_view text, const std::function<bool(const ProfileLine&)>& visit);

// A number as GetPrivateProfileIntA reads a value: characters up to the
// space skipped, an optional sign, "0x", "0o" or "0b" for base 16, 8 or 2,
// digits of the base up to the first that is not one; kept to its low 32 bits.
struct ProfileNumber {
  INT value = 0;
  bool digits = false;    // any digit was read
  bool wrapped = false;   // the digits do not fit 32 bits
  bool trailing = false;  // text follows the number
};
QM_WINAPI_EXPORT ProfileNumber readProfileNumber(std::string_view text);

// The private-profile lookup of GetPrivateProfileStringA on the contents of a
// file already in memory (the fuzz target and the tests reach it here). A null
// `contents` stands for a missing file.
QM_WINAPI_EXPORT DWORD profileString(const char* contents, std::size_t length, LPCSTR section, LPCSTR key,
                                     LPCSTR defaultValue, LPSTR returned, DWORD size);
// The integer reading of GetPrivateProfileIntA on a value's text.
QM_WINAPI_EXPORT INT profileInt(std::string_view text);

}  // namespace winapi
#endif
