// Atoms: the host's numbers for texts. Atom 0 is no atom.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "hostapi/types.h"

namespace host {

class Atoms {
 public:
  Atoms() : texts_(1) {}
  // The atom of a text; the same text always gives the same atom. Throws
  // HostError(kErrNoMemory) when the 16-bit atoms are used up.
  hostapi::Atom atom(const std::string& text);
  // The text of an atom, or null for no atom or one never given out.
  const std::string* text(hostapi::Atom atom) const;

 private:
  std::unordered_map<std::string, hostapi::Atom> atoms_;
  std::vector<std::string> texts_;
};

}  // namespace host
