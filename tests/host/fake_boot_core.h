/* Stand-ins for what the stub calls outside itself on the host: the boot
 * core's return entry, the image's link-time bounds and size word, the
 * hand-over through an image copy, and the processor registers the stub
 * reads. */
#ifndef KAVRO_TESTS_FAKE_BOOT_CORE_H
#define KAVRO_TESTS_FAKE_BOOT_CORE_H

#include <cstdint>
#include <string>
#include "stub/heap_reserve.h"
#include "tests/host/fake_firmware.h"

namespace fake {

/* Thrown where the real return entry would never come back. */
struct entered_boot_core {
	uint32_t kernel;
	uint32_t tree;
	uint32_t tree_size;
	uint32_t home; /* 0: the image's own return entry; else the copy's base */
};

/* The image as stub_image_layout reports it; tests set it per case. */
extern stub_image_bounds image_bounds;

/* The size word as stub_kernel_length reports it. */
constexpr uint32_t default_kernel_length = 0x400000;
extern uint32_t kernel_length;

struct cpu_registers {
	uint32_t cpsr = 0x600001d3;    /* SVC, IRQ and FIQ masked */
	uint32_t sctlr = 0x00c5187d;   /* MMU and caches on, as EDK2 leaves them */
	uint32_t hsctlr = 0x30c50830;
	uint32_t id_mmfr0 = 0x10201105; /* VMSA field 5: long descriptors */
	uint32_t id_pfr0 = 0x00001131;  /* Thumb field 3: Thumb-2 */
	uint32_t id_isar1 = 0x13112111; /* Interwk field 3: ARM-state ALU writes to PC interwork */
	unsigned sctlr_reads = 0;
	unsigned hsctlr_reads = 0;
};
extern cpu_registers cpu;

/* The console as UTF-8 with the carriage returns before line feeds dropped,
 * so that expectations read like the messages. */
std::string console_text(const firmware &fw);

} // namespace fake

#endif
