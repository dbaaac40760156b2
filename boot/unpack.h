/* Decompression driver and the boot core's fatal stop.
 *
 * The boot path calls unpack_run (r0-r2, AAPCS) once the global offset
 * table is adjusted and the zero-initialised data cleared. The stop
 * routines work at any time: they use neither the offset table nor the
 * zero-initialised data. The boot core has no output, so messages are only
 * walked to their end.
 */
#ifndef KAVRO_BOOT_UNPACK_H
#define KAVRO_BOOT_UNPACK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*unpack_error_fn)(const char *message);

/* Decompresses the payload to dest with the heap [heap_start, heap_end);
 * returns only on success. */
void unpack_run(uint32_t dest, uint32_t heap_start, uint32_t heap_end);

/* Single-call XZ decoding of in[0, len) to out, without an output limit.
 * 0 on success; else cb(message), then -1 should cb return. */
int unpack_xz_buffer(const uint8_t *in, uint32_t len, uint8_t *out, unpack_error_fn cb);

/* The message for a decoder result code, or null for XZ_STREAM_END. */
const char *unpack_xz_message(int code);

/* Reads text up to its NUL and writes nothing: the stand-in for output. */
void unpack_walk(const char *text);

/* Walks its message and stops the processor in a branch to itself.
 * Default visibility: unpack_run passes its address, which it takes from
 * the global offset table; calls to it stay direct branches. */
__attribute__((noreturn, visibility("default"))) void unpack_halt(const char *message);
__attribute__((noreturn)) void unpack_div0_report(void);
__attribute__((noreturn)) void unpack_overflow_report(void);

#ifdef KAVRO_HOST
/* Host builds cannot stop: unpack_halt passes its message here (a test
 * longjmps out) and traps if this returns or is unset. */
extern void (*unpack_host_halt_hook)(const char *message);
#endif

#ifdef __cplusplus
}

#include "xz.h"

/* The decoding steps over any decoder with XZ Embedded's single-call
 * interface, so the result mapping can be driven by a fake in tests. */
template <class Decoder>
int unpack_xz_buffer_with(const uint8_t *in, uint32_t len, uint8_t *out, unpack_error_fn cb)
{
	Decoder::crc32_init();
	xz_dec *state = Decoder::init();
	if (!state) {
		cb(unpack_xz_message(XZ_MEM_ERROR));
		return -1;
	}
	xz_buf buf{};
	buf.in = in;
	buf.in_pos = 0;
	buf.in_size = len;
	buf.out = out;
	buf.out_pos = 0;
	buf.out_size = 0xffffffffu;
	const int r = Decoder::run(state, &buf);
	Decoder::end(state);
	const char *message = unpack_xz_message(r);
	if (!message)
		return 0;
	cb(message);
	return -1;
}
#endif

#endif
