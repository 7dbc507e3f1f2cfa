// The active document view and its page view: which document and page they
// show, the update brackets and redraws. The handles are the view's serial
// number; every open gets a new one. The core keeps no document here, only
// the handle the document layer gave it.
#pragma once

#include <cstdint>

#include "hostapi/types.h"

namespace host {

class Misuse;

struct ViewState {
  std::uint32_t serial = 0;  // 0: no view is open
  hostapi::Document document = nullptr;
  std::int32_t pageCount = 0;
  std::int32_t page = -1;  // 0-based page shown, -1 for none
  // Update brackets: the open count never goes below zero, and a command
  // that ends with brackets open has them closed by the host. What a
  // command left unpaired is counted, for tests of commands that pair them.
  int bracketDepth = 0;
  int unmatchedEnds = 0;  // end calls with no bracket open
  int leftOpen = 0;       // brackets a command left open
  int begins = 0;
  int ends = 0;
  int draws = 0;
};

class Views {
 public:
  explicit Views(Misuse& misuse) : misuse_(misuse) {}
  // Opens the active view on a document, showing a page (0-based, -1 for
  // none); replaces a view that was open. Returns the view's handle.
  hostapi::DocView open(hostapi::Document doc, std::int32_t pageCount, std::int32_t page);
  // Closes the view; its begin, end and draw counts stay readable.
  void close();
  // A command has ended: brackets it left open are closed.
  void commandEnded();
  // Keeps the view in step when the document's page count changes.
  void setPageCount(std::int32_t pageCount);
  const ViewState& state() const { return view_; }
  ViewState& state() { return view_; }
  int openBrackets() const { return view_.bracketDepth; }

 private:
  Misuse& misuse_;
  ViewState view_;
  std::uint32_t serial_ = 0;
};

}  // namespace host
