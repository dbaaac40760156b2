/* Console output and the leveled log.
 *
 * A message text may begin with a two-byte header: 0x01 and a digit '0' to
 * '7' gives its level, 0x01 and 'c' marks a message without level whose
 * header is not printed. By convention level 3 texts begin "ERROR: ", 4
 * "WARNING: ", 7 "DEBUG: ", and 6 carries plain information. A leveled
 * message is shown only when its level is below stub_log_threshold, after
 * the prefix "EFI stub: "; messages without level are always shown. */
#ifndef KAVRO_STUB_LOG_H
#define KAVRO_STUB_LOG_H

#include <stdint.h>
#include "stub/efi/efi.h"

/* 7 when the image is loaded; the option scan sets 4 ("quiet") or 10
 * ("efi=debug"). */
extern int32_t stub_log_threshold;

/* Formats (stub_vformat) and prints one message. Returns 0 when it is not
 * shown, -1 when it formatted to more than 255 bytes and was printed cut
 * with "[Message truncated]\n" after it, else its formatted length. (No
 * printf format attribute: %ls and %lc take UTF-16, not wchar_t.) */
int32_t stub_log(const char *format, ...);

/* Prints UTF-8 text as UTF-16, a carriage return before each line feed.
 * Bytes that are not well-formed UTF-8 print as units of their own value. */
void stub_conout_write8(const char *text);

/* One OutputString call on the firmware's ConOut. */
EFI_STATUS stub_conout_write16(const CHAR16 *text);

#endif
