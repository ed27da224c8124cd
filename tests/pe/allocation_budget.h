// A limit on the memory the code under test may hold, for tests that show a
// reader's memory is bounded: this test program replaces the global operator
// new, which throws std::bad_alloc when the blocks allocated while a budget
// is set, and not yet freed, would pass it (and for every allocation under a
// budget of zero). Without a budget allocation is unlimited.
#pragma once

#include <cstddef>

namespace qorn::pe::testing {

class AllocationBudget {
 public:
  // Allows `bytes` held at once until the budget is destroyed.
  explicit AllocationBudget(size_t bytes);
  ~AllocationBudget();
  AllocationBudget(const AllocationBudget&) = delete;
  AllocationBudget& operator=(const AllocationBudget&) = delete;

  // The most bytes held at once while the budget was set.
  size_t Peak() const;
};

}  // namespace qorn::pe::testing
