// The set of changed objects against std::set on the same operations: the
// same members, in the same order, whichever part (bits or tree) holds them.
#include "host/pdf/object_set.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

namespace {

TEST(ObjectSet, HoldsAndWalksWhatAStdSetWould) {
  std::mt19937 random(7);
  // Numbers around the bits' limit, and later generations of numbers the
  // bits also hold, so that the walk interleaves both parts.
  const int limit = static_cast<int>(host::pdf::ObjectSet::kBitLimit);
  const int numbers[] = {0, 1, 2, 3, 64, 65, 1000, 4095, limit - 1, limit, limit + 5, 2147483647};
  host::pdf::ObjectSet mine;
  std::set<QPDFObjGen> theirs;
  for (int step = 0; step < 4000; ++step) {
    QPDFObjGen og(numbers[random() % std::size(numbers)], static_cast<int>(random() % 3 == 0 ? random() % 3 : 0));
    if (random() % 3 == 0) {
      mine.erase(og);
      theirs.erase(og);
    } else {
      mine.insert(og);
      theirs.insert(og);
    }
    ASSERT_EQ(mine.count(og), theirs.count(og));
    if (step % 100 != 0) continue;
    ASSERT_EQ(mine.size(), theirs.size());
    std::vector<QPDFObjGen> walked(mine.begin(), mine.end());
    ASSERT_EQ(walked, std::vector<QPDFObjGen>(theirs.begin(), theirs.end())) << "step " << step;
  }
  EXPECT_FALSE(mine.empty());
}

}  // namespace
