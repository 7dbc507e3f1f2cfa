// Error frames: the chain of frames the plug-in and the host push, the code
// and text of the error being handled, and what a command's host errors came
// to.
//
// A command runs under a frame of the host's own (level 0). Its outermost
// frame of its own is level 1; frames it pushes inside that (a report
// writer's, say) are level 2 and deeper. A host error caught at level 2 or
// deeper was handled inside the command, which goes on; one caught at level
// 1 abandons the command's protected work, and one that reaches level 0
// ends the command. Either of the last two is the command's stop.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hostapi/types.h"

namespace host {

class Misuse;

// What the host errors of one command run came to.
struct CommandOutcome {
  int raised = 0;             // host errors raised during the run
  int handledInside = 0;      // of those, caught by a frame nested in the command's own
  std::int32_t stopCode = 0;  // the first error that stopped the command, 0 for none
  std::string stopDetail;     // its text
  bool reachedHost = false;   // an error reached the host's own frame
  bool stopped() const { return stopCode != 0; }
};

class Frames {
 public:
  explicit Frames(Misuse& misuse) : misuse_(misuse) {}
  void push(hostapi::ErrorFrame* frame);  // throws HostError(kErrBadParameter) for null
  // The plug-in's pop: with no frame of its own on top (none, or the host's
  // frame around the call) it is misuse and nothing happens.
  void pop();
  // The host's frame around a call into the plug-in, and its pop, which also
  // unlinks frames the plug-in left above it.
  void pushHost(hostapi::ErrorFrame* frame);
  void popHost(hostapi::ErrorFrame* frame);
  hostapi::ErrorFrame* top() const { return top_; }
  int depth() const { return depth_; }

  std::int32_t currentError() const { return currentError_; }
  const std::string& lastDetail() const { return lastDetail_; }
  void setLastDetail(std::string detail) { lastDetail_ = std::move(detail); }
  // Records a raise about to jump to the top frame.
  void noteRaise(std::int32_t code);

  // Command runs: the host's frame for the command is at `hostLevelDepth`.
  void beginCommand(int hostLevelDepth);
  void endCommand();
  const CommandOutcome& lastCommand() const { return outcome_; }

 private:
  Misuse& misuse_;
  hostapi::ErrorFrame* top_ = nullptr;
  int depth_ = 0;
  std::vector<hostapi::ErrorFrame*> hostFrames_;
  std::int32_t currentError_ = 0;
  std::string lastDetail_;
  int commandBase_ = -1;  // depth of the host's frame of the running command, -1 for none
  CommandOutcome outcome_;
};

}  // namespace host
