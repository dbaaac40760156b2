// unpack_run: the part of the driver that needs the image's payload, so
// it is built for the target only. It runs after the boot path has
// adjusted the global offset table, and reaches the payload bounds, the
// heap words and unpack_halt through it (default visibility on their
// declarations).
#include "boot/unpack.h"
#include "boot/heap.h"

extern "C" {

// First byte of the XZ stream, and the end of the size word after it.
__attribute__((visibility("default"))) extern const uint8_t boot_payload[];
__attribute__((visibility("default"))) extern const uint8_t boot_payload_end[];

void unpack_run(uint32_t dest, uint32_t heap_start_addr, uint32_t heap_end_addr)
{
	heap_start = heap_start_addr;
	heap_end = heap_end_addr;
	unpack_walk("Uncompressing Kavro...");
	// The size word is part of the input; decoding stops at the stream's
	// end and leaves its four bytes unread.
	const auto len = static_cast<uint32_t>(boot_payload_end - boot_payload);
	if (unpack_xz_buffer(boot_payload, len, reinterpret_cast<uint8_t *>(dest), unpack_halt) != 0)
		unpack_halt("decompressor returned an error");
	unpack_walk(" done, booting the kernel.\n");
}

} // extern "C"
