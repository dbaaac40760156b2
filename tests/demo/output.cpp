/* Report lines through semihosting (always) and the PL011 found in the
 * device tree (when there is one). */
#include "tests/demo/demo.h"

namespace {

// Collects a report line in a fixed buffer and sends it to semihosting and, once demo_uart_set has
// stored a nonzero base, to the UART. The appending methods return the line so that calls chain,
// keep it NUL-terminated and drop what does not fit; emit adds the newline and writes it out.
constexpr uint32_t sys_write0 = 0x04;
constexpr uint32_t pl011_dr = 0x00, pl011_fr = 0x18, pl011_fr_txff = 1u << 5;

uint32_t uart_base;	/* zero-initialised state, never initialised data */

void uart_putc(char c)
{
	volatile uint32_t *fr = (volatile uint32_t *)(uart_base + pl011_fr);
	volatile uint32_t *dr = (volatile uint32_t *)(uart_base + pl011_dr);
	// The wait is bounded, so a FIFO that never drains slows the output but cannot hang the
	// kernel.
	for (uint32_t spins = 0; (*fr & pl011_fr_txff) && spins < 100000; ++spins) {
	}
	*dr = (uint8_t)c;
}

const char hex_digits[] = "0123456789abcdef";

} // namespace

void demo_uart_set(uint32_t base) { uart_base = base; }

demo_line::demo_line() : len(0) { buf[0] = 0; }

demo_line &demo_line::text(const char *s)
{
	// Keeps two bytes for emit: len stops at 254, leaving 254 for the newline and 255 for the NUL.
	while (*s && len < sizeof buf - 2)
		buf[len++] = *s++;
	buf[len] = 0;
	return *this;
}

demo_line &demo_line::dec(uint32_t v)
{
	/* No division: ARMv4 has none and the demo links no run-time library. */
	static constexpr uint32_t powers[] = {1000000000, 100000000, 10000000, 1000000,
					      100000, 10000, 1000, 100, 10, 1};
	char tmp[11];
	size_t n = 0;
	for (uint32_t p : powers) {
		char d = '0';
		while (v >= p) {
			v -= p;
			++d;
		}
		// Skips leading zeros only: 105 keeps its middle zero, and the last power prints "0" for
		// 0.
		if (n || d != '0' || p == 1)
			tmp[n++] = d;
	}
	tmp[n] = 0;
	return text(tmp);
}

demo_line &demo_line::hex(uint32_t v)
{
	char tmp[11] = {'0', 'x'};
	for (int i = 0; i < 8; ++i)
		tmp[2 + i] = hex_digits[(v >> (28 - 4 * i)) & 0xf];
	tmp[10] = 0;
	return text(tmp);
}

demo_line &demo_line::hex64(uint64_t v)
{
	if ((v >> 32) == 0)
		return hex((uint32_t)v);
	// The upper half brings the prefix, the lower half follows bare: 0x180000000 prints as
	// 0x0000000180000000.
	hex((uint32_t)(v >> 32));
	char tmp[9];
	for (int i = 0; i < 8; ++i)
		tmp[i] = hex_digits[((uint32_t)v >> (28 - 4 * i)) & 0xf];
	tmp[8] = 0;
	return text(tmp);
}

demo_line &demo_line::value(const char *s, size_t max)
{
	for (size_t i = 0; i < max && s[i] && len < sizeof buf - 2; ++i) {
		char c = s[i];
		buf[len++] = (c >= 0x20 && c < 0x7f) ? c : '?';
	}
	buf[len] = 0;
	return *this;
}

void demo_line::emit()
{
	buf[len] = '\n';
	buf[len + 1] = 0;
	demo_semihost(sys_write0, (uint32_t)buf);
	// len does not count the newline, hence i <= len.
	if (uart_base)
		for (size_t i = 0; i <= len; ++i) {
			if (buf[i] == '\n')
				uart_putc('\r');
			uart_putc(buf[i]);
		}
}

void demo_kv_hex(const char *key, uint32_t v) { demo_line().text(key).text("=").hex(v).emit(); }
void demo_kv_dec(const char *key, uint32_t v) { demo_line().text(key).text("=").dec(v).emit(); }
void demo_kv_bool(const char *key, bool v) { demo_line().text(key).text(v ? "=1" : "=0").emit(); }
void demo_kv_str(const char *key, const char *v) { demo_line().text(key).text("=").value(v, 200).emit(); }
