// The portable half of the decompression driver: decoder link, result
// messages and the fatal stop. unpack_run itself is in unpack_run_arm.cpp.
#include "boot/unpack.h"

namespace {

struct unpack_xz_embedded {
	static void crc32_init() { xz_crc32_init(); }
	static xz_dec *init() { return xz_dec_init(XZ_SINGLE, 0); }
	static int run(xz_dec *state, xz_buf *buf) { return xz_dec_run(state, buf); }
	static void end(xz_dec *state) { xz_dec_end(state); }
};

} // namespace

extern "C" {

#ifdef KAVRO_HOST
void (*unpack_host_halt_hook)(const char *message);
#endif

void unpack_walk(const char *text)
{
	const volatile char *p = text;
	while (*p)
		++p;
}

// Compare-and-return rather than a switch: a jump or pointer table
// would hold link-time addresses, and this runs wherever it was loaded.
const char *unpack_xz_message(int code)
{
	if (code == XZ_STREAM_END)
		return nullptr;
	if (code == XZ_MEM_ERROR)
		return "XZ decompressor ran out of memory";
	if (code == XZ_FORMAT_ERROR)
		return "Input is not in the XZ format (wrong magic bytes)";
	if (code == XZ_OPTIONS_ERROR)
		return "Input was encoded with settings that are not supported by this XZ decoder";
	if (code == XZ_DATA_ERROR || code == XZ_BUF_ERROR)
		return "XZ-compressed data is corrupt";
	// XZ_OK, XZ_UNSUPPORTED_CHECK, XZ_MEMLIMIT_ERROR and unknown codes
	// cannot happen in single-call mode with the CRC32 check built in.
	return "Bug in the XZ decompressor";
}

int unpack_xz_buffer(const uint8_t *in, uint32_t len, uint8_t *out, unpack_error_fn cb)
{
	return unpack_xz_buffer_with<unpack_xz_embedded>(in, len, out, cb);
}

void unpack_halt(const char *message)
{
	unpack_walk("\n\n");
	unpack_walk(message);
	unpack_walk("\n\n -- System halted");
#ifdef KAVRO_TARGET
	asm volatile("1:\tb\t1b");
	__builtin_unreachable();
#else
	if (unpack_host_halt_hook)
		unpack_host_halt_hook(message);
	__builtin_trap();
#endif
}

void unpack_div0_report(void)
{
	unpack_halt("Attempting division by 0!");
}

void unpack_overflow_report(void)
{
	unpack_halt("detected buffer overflow");
}

} // extern "C"
