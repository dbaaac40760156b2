/* Page permissions for a loaded image through the firmware's
 * memory-attribute protocol. */
#ifndef KAVRO_STUB_PROTECT_H
#define KAVRO_STUB_PROTECT_H

#include <stdint.h>

/* Code [base, base + code_size) read-only and executable, the rest of
 * [base, base + image_size) not executable. Nothing without the protocol;
 * the first failed call is logged and ends the work. code_size <= image_size. */
void stub_protect_image(uint32_t image_base, uint32_t image_size, uint32_t code_size);

#endif
