/*
 * Routes scratch allocation through one process-wide function pointer; a null replacement becomes
 * the C runtime wrapper, so the pointer called is never null.
 */
#include "support/scratch_malloc.h"

#include <cstdlib>

namespace {

void* c_runtime_malloc(std::size_t bytes) { return std::malloc(bytes); }

torvane::malloc_fn current = c_runtime_malloc;

}  // namespace

namespace torvane {

void* scratch_malloc(std::size_t bytes) { return current(bytes); }

malloc_fn replace_scratch_malloc(malloc_fn f) {
  const malloc_fn previous = current;
  current = f != nullptr ? f : c_runtime_malloc;
  return previous;
}

}  // namespace torvane
