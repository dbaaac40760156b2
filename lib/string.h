/* Freestanding memory, string, text-to-integer and division routines.
 *
 * C-compatible: libfdt and XZ Embedded include this through their
 * configuration headers. The implementations are named lib_*; in the image
 * the standard names are aliases of them, on the host (KAVRO_HOST) the
 * standard names are the host C library's, so the lib_* routines can be
 * checked against it.
 */
#ifndef KAVRO_LIB_STRING_H
#define KAVRO_LIB_STRING_H

#include <stddef.h>
#include <stdint.h>

#ifdef KAVRO_HOST
#include <string.h>
#include <stdlib.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#ifndef KAVRO_HOST
void *memcpy(void *dst, const void *src, size_t n);
void *memmove(void *dst, const void *src, size_t n);
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
size_t strlen(const char *s);
size_t strnlen(const char *s, size_t max);
char *strchr(const char *s, int c);
char *strrchr(const char *s, int c);
int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
char *strstr(const char *haystack, const char *needle);
unsigned long strtoul(const char *s, char **end, int base);
long strtol(const char *s, char **end, int base);
#endif

void *lib_memcpy(void *dst, const void *src, size_t n);
void *lib_memmove(void *dst, const void *src, size_t n);
void *lib_memset(void *dst, int c, size_t n);
int lib_memcmp(const void *a, const void *b, size_t n);
void *lib_memchr(const void *s, int c, size_t n);
size_t lib_strlen(const char *s);
size_t lib_strnlen(const char *s, size_t max);
char *lib_strchr(const char *s, int c);
char *lib_strrchr(const char *s, int c);
int lib_strcmp(const char *a, const char *b);
int lib_strncmp(const char *a, const char *b, size_t n);
char *lib_strstr(const char *haystack, const char *needle);

/* Text to integer: no leading blanks and no '+'; base 0 picks 16 for
 * "0x"/"0X" followed by a hex digit, 8 for a leading '0', else 10; bases
 * 2..36 otherwise ("0x" is skipped in base 16 too). Overflow wraps. With
 * no digit the result is 0 and *end (if end is not null) is s. */
uint64_t lib_parse_u64(const char *s, const char **end, unsigned base);
unsigned long lib_strtoul(const char *s, char **end, int base);
/* As lib_strtoul, after an optional leading '-'. */
long lib_strtol(const char *s, char **end, int base);

/* Run-time division. The cores divide by shift and subtract (ARMv4 has
 * no divide instruction); a zero divisor goes to unpack_div0_report(),
 * which does not return. INT32_MIN / -1 wraps to INT32_MIN, remainder 0,
 * as the ARMv7 SDIV instruction does. */
struct lib_udiv32 {
	uint32_t quot;
	uint32_t rem;
};
struct lib_sdiv32 {
	int32_t quot;
	int32_t rem;
};
struct lib_udiv32 lib_udivmod32(uint32_t n, uint32_t d);
struct lib_sdiv32 lib_sdivmod32(int32_t n, int32_t d);

#ifdef KAVRO_TARGET
/* The ARM run-time ABI entry points the compiler calls. The divmod forms
 * return the quotient in r0 and the remainder in r1, which a 64-bit
 * result does under AAPCS: low word quotient, high word remainder. */
uint32_t __aeabi_uidiv(uint32_t n, uint32_t d);
uint64_t __aeabi_uidivmod(uint32_t n, uint32_t d);
int32_t __aeabi_idiv(int32_t n, int32_t d);
uint64_t __aeabi_idivmod(int32_t n, int32_t d);
#endif

#ifdef __cplusplus
}
#endif

#endif
