// The process's heap.
#pragma once

namespace host::pdf {

// Gives the whole free pages of the heap back to the system. A full save
// calls it before qpdf writes, whose tables come on top of every object of
// the document: what the run freed on the way is not always where the
// writer's pieces fit (numbering 100,000 pages: 26 MB less at the peak).
void returnFreeMemory();

}  // namespace host::pdf
