// GoogleTest's Notification for a compiler without std::mutex (the win32
// thread model of this cross compiler). GoogleTest uses it only to start its
// own helper threads; this one waits on a flag with the system's Sleep.
// Included ahead of every GoogleTest file of the Windows build.
#pragma once

extern "C" __declspec(dllimport) void __stdcall Sleep(unsigned long milliseconds);

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() = default;
  Notification(const Notification&) = delete;
  Notification& operator=(const Notification&) = delete;

  void Notify() { __atomic_store_n(&notified_, true, __ATOMIC_RELEASE); }
  void WaitForNotification() {
    while (!__atomic_load_n(&notified_, __ATOMIC_ACQUIRE)) Sleep(1);
  }

 private:
  bool notified_ = false;
};

}  // namespace internal
}  // namespace testing
