// The image's own copy and checksum objects, run on the target with
// unaligned accesses faulting: every relative alignment, length and overlap
// against plain byte loops, with guard bytes around each destination, and
// ranges laid against unmapped memory, where one access past them faults.
#include <stddef.h>
#include <stdint.h>
#include "lib/string.h"
#include "xz.h"
#include "tests/crc32_reference.h"

extern "C" {
void libcheck_main();
void libcheck_fault(const char *what, uint32_t pc);
void libcheck_write(const char *text);
extern uint8_t libcheck_hole_low[], libcheck_hole_high[];
[[noreturn]] void libcheck_exit(int code);
}

namespace {

constexpr size_t guard = 16;
// Sized for the largest window, in check_overlap: two guards, a start offset of up to 23 and the
// longest entry of lengths, 4155 bytes in all. A longer entry there needs a larger area here.
constexpr size_t area = 2 * guard + 24 + 4099;
uint8_t src_area[area], dst_area[area], ref_area[area];
unsigned passed, failed;

// Hexadecimal: ARMv4 has no divide instruction.
char *put_number(char *p, uint32_t v)
{
	*p++ = '0';
	*p++ = 'x';
	// The shift is signed so that the loop can end at -4. It writes eight digits whatever the
	// value, so 0x1f comes out as 0x0000001f, and no terminator.
	for (int shift = 28; shift >= 0; shift -= 4)
		*p++ = "0123456789abcdef"[(v >> shift) & 15];
	return p;
}

// The text, then three numbers.
void say(const char *text, uint32_t a, uint32_t b, uint32_t c)
{
	// Each number takes 11 characters with its space, and the newline and terminator two more,
	// which leaves 61 for the text. Nothing checks this, so callers must keep within it.
	char line[96];
	char *p = line;
	while (*text)
		*p++ = *text++;
	const uint32_t values[] = {a, b, c};
	for (uint32_t v : values) {
		*p++ = ' ';
		p = put_number(p, v);
	}
	*p++ = '\n';
	*p = 0;
	libcheck_write(line);
}

void verdict(bool ok, const char *what, uint32_t a, uint32_t b, uint32_t c)
{
	if (ok) {
		++passed;
		return;
	}
	// The count goes on past 20; only the printing stops.
	if (++failed <= 20)
		say(what, a, b, c);
}

// All lie above the dense ranges callers pass, 80 and 100, so no length runs twice.
const uint32_t lengths[] = {127, 128, 129, 255, 256, 1000, 4099};

template <typename F>
void each_length(uint32_t up_to, F f)
{
	for (uint32_t n = 0; n <= up_to; ++n)
		f(n);
	for (uint32_t n : lengths)
		f(n);
}

uint8_t pattern(uint32_t i, uint32_t salt)
{
	// 131 is odd, so any 256 consecutive indexes give 256 different bytes, and a copy shifted by
	// less than that shows. With salt 0 the bytes start 1, 132, 7.
	return static_cast<uint8_t>(i * 131 + salt * 7 + 1);
}

// Apart, both routines: source bytes copied, guards and source untouched.
void check_apart()
{
	each_length(100, [](uint32_t n) {
		for (uint32_t sp = 0; sp < 8; ++sp)
			for (uint32_t dp = 0; dp < 8; ++dp)
				for (int move = 0; move < 2; ++move) {
					const uint32_t window = 2 * guard + 8 + n;
					for (uint32_t i = 0; i < window; ++i) {
						src_area[i] = pattern(i, sp);
						dst_area[i] = 0xee;
					}
					uint8_t *d = dst_area + guard + dp;
					const uint8_t *s = src_area + guard + sp;
					void *r = move ? lib_memmove(d, s, n) : lib_memcpy(d, s, n);
					bool ok = r == d;
					for (uint32_t i = 0; i < window; ++i) {
						// s is indexed only when inside holds; elsewhere the unsigned subtraction
						// could wrap. With n = 0 nothing is inside, and the whole window must
						// still be 0xee.
						const bool inside = i >= guard + dp && i < guard + dp + n;
						ok = ok && dst_area[i] == (inside ? s[i - guard - dp] : 0xee) &&
						     src_area[i] == pattern(i, sp);
					}
					verdict(ok, move ? "memmove apart: len src dst" : "memcpy: len src dst", n,
						sp, dp);
				}
	});
}

// Overlapping moves both ways against a byte loop in the safe direction.
void check_overlap()
{
	each_length(80, [](uint32_t n) {
		for (uint32_t from = 0; from < 24; ++from)
			for (uint32_t to = 0; to < 24; ++to) {
				const uint32_t window = 2 * guard + 24 + n;
				// Both areas start out identical, so comparing the whole window also catches
				// writes outside the destination.
				for (uint32_t i = 0; i < window; ++i)
					dst_area[i] = ref_area[i] = pattern(i, from + to);
				uint8_t *d = ref_area + guard + to;
				const uint8_t *s = ref_area + guard + from;
				// From offset 0 to 4, an ascending loop would overwrite s[4] before reading it,
				// hence the descending one. Equal pointers take that branch too, harmlessly.
				if (d < s)
					for (uint32_t i = 0; i < n; ++i)
						d[i] = s[i];
				else
					for (uint32_t i = n; i-- > 0;)
						d[i] = s[i];
				bool ok = lib_memmove(dst_area + guard + to, dst_area + guard + from, n) ==
					  dst_area + guard + to;
				for (uint32_t i = 0; i < window; ++i)
					ok = ok && dst_area[i] == ref_area[i];
				verdict(ok, "memmove overlap: len src dst", n, from, to);
			}
	});
}


void check_crc()
{
	// Fills the table xz_crc32 reads, so it must come first.
	xz_crc32_init();
	for (uint32_t i = 0; i < area; ++i)
		src_area[i] = pattern(i, 3);
	each_length(80, [](uint32_t n) {
		for (uint32_t phase = 0; phase < 8; ++phase) {
			const uint8_t *p = src_area + phase;
			const uint32_t want = crc32_reference(p, n);
			verdict(xz_crc32(p, n, 0) == want, "crc32: len phase -", n, phase, 0);
			// The first part's result seeds the second. 80 bytes split into 26 and 54; below 3
			// bytes the first part is empty and must leave the seed unchanged.
			const uint32_t cut = n / 3;
			verdict(xz_crc32(p + cut, n - cut, xz_crc32(p, cut, 0)) == want, "crc32 split: len phase cut",
				n, phase, cut);
		}
	});
}

// Upward, source and destination each end where a hole begins; downward,
// each begins where a hole ends. At phase 0 a range touches its hole.
void check_edges()
{
	constexpr uint32_t hole_bytes = 1 << 20;
	each_length(100, [](uint32_t n) {
		for (uint32_t sp = 0; sp < 4; ++sp)
			for (uint32_t dp = 0; dp < 4; ++dp)
				for (int way = 0; way < 3; ++way) {
					const bool down = way == 2;
					uint8_t *s = down ? libcheck_hole_low + hole_bytes + sp : libcheck_hole_high - sp - n;
					uint8_t *d = down ? libcheck_hole_high + hole_bytes + dp : libcheck_hole_low - dp - n;
					// Touches exactly n bytes: there is no room for guards, as the next byte may
					// be unmapped.
					for (uint32_t i = 0; i < n; ++i) {
						s[i] = pattern(i, sp + dp);
						d[i] = 0xee;
					}
					void *r = way == 0 ? lib_memcpy(d, s, n) : lib_memmove(d, s, n);
					bool ok = r == d;
					for (uint32_t i = 0; i < n; ++i)
						ok = ok && d[i] == pattern(i, sp + dp) && s[i] == pattern(i, sp + dp);
					verdict(ok, way == 0 ? "memcpy at a hole: len src dst" : "memmove at a hole: len src dst",
						n, sp, dp);
				}
		// These ranges hold whatever the copies above left there, which is enough because both
		// checksums read the same bytes.
		for (uint32_t p = 0; p < 4; ++p) {
			const uint8_t *ends = libcheck_hole_high - p - n, *starts = libcheck_hole_high + hole_bytes + p;
			verdict(xz_crc32(ends, n, 0) == crc32_reference(ends, n) &&
					xz_crc32(starts, n, 0) == crc32_reference(starts, n),
				"crc32 at a hole: len phase -", n, p, 0);
		}
	});
}

} // namespace

// Reports the counts reached before the fault, then the failing summary line. It does not end the
// run itself.
extern "C" void libcheck_fault(const char *what, uint32_t pc)
{
	say(what, pc, passed, failed);
	libcheck_write("lib-check: 0 passed, 1 failed\n");
}

extern "C" void libcheck_main()
{
	check_apart();
	check_overlap();
	check_crc();
	check_edges();
	say(failed ? "lib-check: FAILED; checks, passed, failed:" : "lib-check: checks, passed, failed:",
	    passed + failed, passed, failed);
	// The whole run is reported as a single test, however many checks it made.
	libcheck_write(failed ? "lib-check: 0 passed, 1 failed\n" : "lib-check: 1 passed, 0 failed\n");
	libcheck_exit(failed ? 1 : 0);
}
