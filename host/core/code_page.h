// The host's ANSI code page: the encoding of the 8-bit texts a plug-in hands
// the host (titles, contents). Windows code page numbers: 1252 (Western),
// 932 (Japanese), 65001 (UTF-8), and the others the system's converter knows.
#pragma once

#include <string>

namespace host {

constexpr int kDefaultCodePage = 1252;

// True when texts can be read in that code page here.
bool codePageKnown(int codePage);

// The text as UTF-8, read in the code page. A byte (or byte sequence) that
// is no character there becomes U+FFFD, and `invalid` (when given) counts
// them. An unknown code page reads every byte as the character of its value.
std::string codePageToUtf8(const std::string& bytes, int codePage, int* invalid = nullptr);

}  // namespace host
