#include "allocation_budget.h"

#include <cstdlib>
#include <new>

namespace qorn::pe::testing {
namespace {

// The tests run on one thread; nothing else allocates while a budget is set.
bool g_limited = false;
size_t g_limit = 0;
size_t g_held = 0;
size_t g_peak = 0;

// Each block starts with its size and whether it counts against the budget;
// the header keeps the block aligned as malloc's own blocks are.
struct alignas(alignof(std::max_align_t)) Header {
  size_t size;
  bool counted;
};

void* Allocate(size_t size) {
  const bool counted = g_limited;
  if (counted) {
    if (size > g_limit - g_held) throw std::bad_alloc();
    g_held += size;
    if (g_held > g_peak) g_peak = g_held;
  }
  auto* header = static_cast<Header*>(std::malloc(sizeof(Header) + size));
  if (header == nullptr) {
    if (counted) g_held -= size;
    throw std::bad_alloc();
  }
  *header = {size, counted};
  return header + 1;
}

void Free(void* block) {
  if (block == nullptr) return;
  Header* header = static_cast<Header*>(block) - 1;
  // A block of an earlier budget may outlive it.
  if (header->counted && g_limited) g_held -= header->size < g_held ? header->size : g_held;
  std::free(header);
}

}  // namespace

AllocationBudget::AllocationBudget(size_t bytes) {
  g_limited = true;
  g_limit = bytes;
  g_held = 0;
  g_peak = 0;
}

AllocationBudget::~AllocationBudget() { g_limited = false; }

size_t AllocationBudget::Peak() const { return g_peak; }

}  // namespace qorn::pe::testing

// Every form of the global operator new and delete, so that each block is
// taken and given back through the same pair whichever form the code uses.
void* operator new(size_t size) { return qorn::pe::testing::Allocate(size); }
void* operator new[](size_t size) { return qorn::pe::testing::Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return qorn::pe::testing::Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { qorn::pe::testing::Free(block); }
void operator delete[](void* block) noexcept { qorn::pe::testing::Free(block); }
void operator delete(void* block, size_t) noexcept { qorn::pe::testing::Free(block); }
void operator delete[](void* block, size_t) noexcept { qorn::pe::testing::Free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { qorn::pe::testing::Free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { qorn::pe::testing::Free(block); }
