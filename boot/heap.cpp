// Decoder memory needs no individual release: XZ frees everything at the
// end of the decoding, which is when the heap becomes whole again.
#include "boot/heap.h"

extern "C" {

uint32_t heap_start;
uint32_t heap_end;
uint32_t heap_next;
int32_t heap_live_count;

void *heap_alloc(int32_t size)
{
	if (size < 0)
		return nullptr;
	const uint64_t from = heap_next ? heap_next : heap_start;
	const uint64_t block = (from + 7) & ~uint64_t{7};
	const uint64_t block_end = block + static_cast<uint32_t>(size);
	// A block reaching 4 GiB would wrap the bump pointer back into the
	// heap's live blocks (or to 0, which means "unset"): refuse it and
	// leave the pointer where it was.
	if (block_end > 0xffffffffu)
		return nullptr;
	heap_next = static_cast<uint32_t>(block_end);
	if (heap_end != 0 && block_end >= heap_end)
		return nullptr;
	++heap_live_count;
	return reinterpret_cast<void *>(static_cast<uintptr_t>(block));
}

void heap_free(void *)
{
	if (--heap_live_count == 0)
		heap_next = heap_start;
}

} // extern "C"
