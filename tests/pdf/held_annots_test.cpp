// The annotations of a page losing some, held apart: after any sequence of
// removals, item i is the i-th one left, as in a plain vector that erases,
// and what is handed back is what is left, in order.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "host/pdf/registry.h"

namespace {

TEST(HeldAnnots, RemovalsKeepTheOrderOfAVectorThatErases) {
  std::mt19937 random(11);
  for (std::size_t n : {1u, 2u, 7u, 64u, 1000u}) {
    SCOPED_TRACE(n);
    std::vector<QPDFObjectHandle> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(QPDFObjectHandle::newInteger(static_cast<long long>(i)));
    host::pdf::HeldAnnots held;
    held.assign(items);
    std::vector<long long> expected;
    for (std::size_t i = 0; i < n; ++i) expected.push_back(static_cast<long long>(i));
    // Remove all but a few, reading a random item after each removal.
    while (expected.size() > n / 4) {
      std::size_t at = random() % expected.size();
      held.erase(at);
      expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(at));
      ASSERT_EQ(held.size(), expected.size());
      if (expected.empty()) break;
      std::size_t probe = random() % expected.size();
      ASSERT_EQ(held[probe].getIntValue(), expected[probe]);
    }
    std::vector<QPDFObjectHandle> left = held.take();
    ASSERT_EQ(left.size(), expected.size());
    for (std::size_t i = 0; i < left.size(); ++i) EXPECT_EQ(left[i].getIntValue(), expected[i]);
    EXPECT_EQ(held.size(), 0u);
  }
}

}  // namespace
