/*
 * Hands out scratch blocks and takes them back into a table ordered by age. A taken block leaves
 * the table and is the caller's until given back, so the count and byte total cover idle blocks
 * only.
 */
#include "support/scratch_reserve.h"

#include <new>

#include "array/mex_api.h"

namespace torvane {
namespace {

host_block kept[kMostKeptBlocks];  // the oldest first
int kept_count = 0;
std::size_t kept_total = 0;
bool release_registered = false;

// Drops the entry without freeing its memory, so the caller must have copied the block first;
// shifting the later entries down keeps the age order.
void forget(int i) {
  kept_total -= kept[i].bytes;
  for (int j = i + 1; j < kept_count; ++j) kept[j - 1] = kept[j];
  --kept_count;
}

void free_oldest() {
  void* data = kept[0].data;
  forget(0);
  mxFree(data);
}

}  // namespace

host_block take_scratch_block(std::size_t bytes) {
  int best = -1;
  for (int i = 0; i < kept_count; ++i) {
    // With 4, 1 and 2 MiB kept, a request for 1.5 MiB takes the 2 MiB block; among equal sizes the
    // oldest wins.
    if (kept[i].bytes >= bytes && (best < 0 || kept[i].bytes < kept[best].bytes)) best = i;
  }
  if (best >= 0) {
    const host_block b = kept[best];
    forget(best);
    return b;
  }
  void* data = mxMalloc(bytes == 0 ? 1 : bytes);
  if (data == nullptr) throw std::bad_alloc();  // a host that answers null
  mexMakeMemoryPersistent(data);
  if (!release_registered) {
    mexAtExit(release_kept_scratch);
    release_registered = true;
  }
  return {data, bytes};
}

void give_back_scratch_block(host_block b) {
  if (b.data == nullptr) return;
  if (b.bytes > kKeptScratchBytes) {
    mxFree(b.data);
    return;
  }
  while (kept_count == kMostKeptBlocks || kept_total + b.bytes > kKeptScratchBytes) free_oldest();
  kept[kept_count++] = b;
  kept_total += b.bytes;
}

void release_kept_scratch() {
  while (kept_count > 0) free_oldest();
  release_registered = false;
}

int kept_scratch_blocks() { return kept_count; }
std::size_t kept_scratch_bytes() { return kept_total; }

}  // namespace torvane
