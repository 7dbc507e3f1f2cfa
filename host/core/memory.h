// Memory the plug-in allocates through the host, counted until given back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace host {

class Misuse;

class Memory {
 public:
  explicit Memory(Misuse& misuse) : misuse_(misuse) {}
  ~Memory();
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  void* alloc(std::uint32_t size);  // throws HostError(kErrNoMemory)
  void free(void* block);           // null does nothing; a block never given out is misuse
  std::size_t liveBlocks() const { return blocks_.size(); }

 private:
  Misuse& misuse_;
  std::unordered_map<void*, std::uint32_t> blocks_;
};

}  // namespace host
