// The same payload decoded by a bare XZ Embedded single-call, with nothing
// of the boot core around it: the reference for the boot overhead.
#include <cstdint>
#include "boot/heap.h"
extern "C" {
#include "xz.h"
}

extern "C" const uint8_t bench_payload[], bench_payload_end[];
extern "C" uint64_t bare_ticks();
extern "C" uint32_t bare_semihost(uint32_t op, const void *arg);
extern "C" char bare_heap[];

namespace {
char msg[] = "bare_ticks=0x00000000\n";

void report(uint32_t v)
{
	for (int i = 0; i < 8; ++i) {
		uint32_t d = (v >> (28 - 4 * i)) & 15;
		msg[13 + i] = char(d < 10 ? '0' + d : 'a' + d - 10);
	}
	bare_semihost(4, msg);
	static const uint32_t exit_block[2] = {0x20026, 0};
	bare_semihost(0x20, exit_block);
}
} // namespace

extern "C" void bare_main()
{
	heap_start = reinterpret_cast<uintptr_t>(bare_heap);
	heap_end = heap_start + 0x10000;
	xz_crc32_init();
	xz_dec *s = xz_dec_init(XZ_SINGLE, 0);
	xz_buf b{};
	b.in = bench_payload;
	b.in_size = static_cast<size_t>(bench_payload_end - bench_payload);
	b.out = reinterpret_cast<uint8_t *>(0x40008000 + 0x04000000);
	b.out_size = 0xffffffff;
	xz_ret r = s ? xz_dec_run(s, &b) : XZ_MEM_ERROR;
	if (s)
		xz_dec_end(s);
	report(r == XZ_STREAM_END ? static_cast<uint32_t>(bare_ticks()) : 0);
}
