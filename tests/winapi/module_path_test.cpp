// The module path stand-in: the program file in the folder that stands for the
// host executable's, with the system's cutting rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "winapi/controls.h"
#include "winapi/winapi.h"

namespace {

// Asks GetModuleFileNameA for the program's path and checks the answer against the folder set
// through the winapi controls. The folder and the failure switch outlive a single test, so
// TearDown sets both back after each one.
class ModulePath : public testing::Test {
 protected:
  void TearDown() override {
    winapi::setHostFolder("");
    winapi::setModuleFileNameFails(false);
  }
};

TEST_F(ModulePath, ProgramFileInTheHostFolder) {
  char buffer[1024];
  DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  ASSERT_GT(n, 0u);
  std::string program(buffer, n);
  std::string name = program.substr(program.rfind('/') + 1);
  EXPECT_EQ(program, winapi::hostFolder() + "/" + name) << "default: the program's own folder";

  winapi::setHostFolder("/opt/host/");
  n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer, n), "/opt/host/" + name);
  EXPECT_EQ(n, std::strlen(buffer));
}

// With size 8, seven characters and a terminator fit: "/opt/ho" and a zero. The answer is 8, the
// size, and the ninth byte keeps its 'x'.
TEST_F(ModulePath, CutPathIsTerminatedAndAnswersTheSize) {
  winapi::setHostFolder("/opt/host");
  char buffer[16];
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, 8), 8u);
  EXPECT_EQ(std::string(buffer, 9), std::string("/opt/ho\0x", 9));
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, 0), 0u);
}

TEST_F(ModulePath, FailsOnRequestAndForOtherModules) {
  char buffer[64];
  int other = 0;
  // Checked before the failure switch is set, so this zero comes from the module handle alone.
  EXPECT_EQ(GetModuleFileNameA(&other, buffer, sizeof buffer), 0u);
  winapi::setModuleFileNameFails(true);
  EXPECT_EQ(GetModuleFileNameA(nullptr, buffer, sizeof buffer), 0u);
}

}  // namespace
