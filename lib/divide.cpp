// Integer division for processors without a divide instruction. The image
// links no compiler run-time library, so the ABI entry points live here.
#include "lib/string.h"
#include "boot/unpack.h"

extern "C" {

lib_udiv32 lib_udivmod32(uint32_t n, uint32_t d)
{
	if (d == 0)
		unpack_div0_report();
	uint32_t quot = 0;
	uint32_t rem = 0;
	for (int bit = 31; bit >= 0; --bit) {
		// rem is (n >> (bit + 1)) mod d here, below 2^31 whatever d is,
		// so the shift cannot overflow.
		rem = (rem << 1) | ((n >> bit) & 1);
		if (rem >= d) {
			rem -= d;
			quot |= 1u << bit;
		}
	}
	return {quot, rem};
}

lib_sdiv32 lib_sdivmod32(int32_t n, int32_t d)
{
	const uint32_t un = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
	const uint32_t ud = d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d);
	const lib_udiv32 u = lib_udivmod32(un, ud);
	// The quotient takes the sign of n xor d, the remainder that of n;
	// INT32_MIN / -1 wraps to INT32_MIN.
	const uint32_t quot = (n < 0) != (d < 0) ? 0u - u.quot : u.quot;
	const uint32_t rem = n < 0 ? 0u - u.rem : u.rem;
	return {static_cast<int32_t>(quot), static_cast<int32_t>(rem)};
}

#ifdef KAVRO_TARGET
uint32_t __aeabi_uidiv(uint32_t n, uint32_t d)
{
	return lib_udivmod32(n, d).quot;
}

uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d)
{
	const lib_udiv32 r = lib_udivmod32(n, d);
	return static_cast<uint64_t>(r.rem) << 32 | r.quot;
}

int32_t __aeabi_idiv(int32_t n, int32_t d)
{
	return lib_sdivmod32(n, d).quot;
}

uint64_t __aeabi_idivmod(int32_t n, int32_t d)
{
	const lib_sdiv32 r = lib_sdivmod32(n, d);
	return static_cast<uint64_t>(static_cast<uint32_t>(r.rem)) << 32 | static_cast<uint32_t>(r.quot);
}
#endif

} // extern "C"
