// Host errors and error frames: messages, translating exceptions, raising,
// and the chain of frames with what each command's errors came to.
#include "host/core/frames.h"

#include <cstdio>
#include <cstdlib>

#include "host/core/errors.h"
#include "host/core/host.h"
#include "host/core/misuse.h"

namespace host {

const char* errorMessage(std::int32_t code) {
  switch (code) {
#define HOST_ERROR_MESSAGE(constant, number, message) \
  case number:                                        \
    return message;
    HOST_ERRORS(HOST_ERROR_MESSAGE)
#undef HOST_ERROR_MESSAGE
    default:
      return "Unknown error.";
  }
}

std::int32_t translateCurrentException() {
  std::int32_t code = kErrGeneral;
  std::string detail;
  try {
    throw;
  } catch (const HostError& e) {
    code = e.code();
    detail = e.what();
  } catch (const std::bad_alloc&) {
    code = kErrNoMemory;
    detail = errorMessage(kErrNoMemory);
  } catch (const std::exception& e) {
    detail = e.what();
  } catch (...) {
    detail = errorMessage(kErrGeneral);
  }
  if (Host* h = Host::activeOrNull()) h->frames().setLastDetail(detail);
  return code;
}

void raiseHostError(std::int32_t code) {
  Host* h = Host::activeOrNull();
  hostapi::ErrorFrame* frame = h ? h->frames().top() : nullptr;
  if (frame == nullptr) {
    // A real host has a frame around every call into a plug-in; reaching here
    // means the host itself called an entry outside one.
    std::fprintf(stderr, "host error %d raised with no error frame\n", static_cast<int>(code));
    std::abort();
  }
  h->frames().noteRaise(code);
  frame->restore(&frame->jumpBuffer);
  std::abort();  // a restore procedure never returns
}

void Frames::push(hostapi::ErrorFrame* frame) {
  if (frame == nullptr) throw HostError(kErrBadParameter, "null error frame");
  frame->previous = top_;
  top_ = frame;
  ++depth_;
}

void Frames::pop() {
  if (top_ == nullptr) {
    misuse_.note("Core.popErrorFrame with no frame pushed");
    return;
  }
  if (!hostFrames_.empty() && top_ == hostFrames_.back()) {
    misuse_.note("Core.popErrorFrame with no frame of the plug-in's on top (it would pop the host's)");
    return;
  }
  top_ = top_->previous;
  --depth_;
}

void Frames::pushHost(hostapi::ErrorFrame* frame) {
  push(frame);
  hostFrames_.push_back(frame);
}

void Frames::popHost(hostapi::ErrorFrame* frame) {
  // Frames the plug-in left above the host's were skipped by a jump or left
  // pushed by a plug-in that returned: they go with it.
  while (top_ != nullptr && top_ != frame) {
    top_ = top_->previous;
    --depth_;
  }
  if (top_ == frame) {
    top_ = top_->previous;
    --depth_;
  }
  if (!hostFrames_.empty() && hostFrames_.back() == frame) hostFrames_.pop_back();
}

void Frames::noteRaise(std::int32_t code) {
  currentError_ = code;
  if (commandBase_ < 0) return;
  ++outcome_.raised;
  // The frame that catches is the top one: its level above the host's frame.
  int level = depth_ - commandBase_;
  if (level >= 2) {
    ++outcome_.handledInside;
    return;
  }
  if (level <= 0) outcome_.reachedHost = true;
  if (outcome_.stopCode == 0) {
    outcome_.stopCode = code;
    outcome_.stopDetail = lastDetail_.empty() ? errorMessage(code) : lastDetail_;
  }
}

void Frames::beginCommand(int hostLevelDepth) {
  commandBase_ = hostLevelDepth;
  outcome_ = CommandOutcome();
}

void Frames::endCommand() { commandBase_ = -1; }

}  // namespace host
