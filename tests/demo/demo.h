/* What the demo kernel's files share: entry state, report output and a
 * read-only device-tree reader. A report area is one function
 *     void demo_report_<area>(const demo_ctx &ctx);
 * in its own file tests/demo/report_<area>.cpp, listed in reports.def. */
#ifndef KAVRO_TESTS_DEMO_DEMO_H
#define KAVRO_TESTS_DEMO_DEMO_H

#include "tests/demo/layout.h"

/* Read-only flattened device tree, every access bounded by totalsize and
 * done bytewise (the tree may sit at any alignment, the MMU is off). */
struct demo_fdt {
	const uint8_t *base;	/* null: no tree */
	uint32_t size;		/* totalsize */
	uint32_t struct_off, struct_size;
	uint32_t strings_off, strings_size;
};

struct demo_prop {
	const uint8_t *data;	/* null: missing */
	uint32_t len;
};

struct demo_ctx {
	const demo_entry_regs *regs;
	demo_fdt fdt;
	bool hyp;		/* entered in HYP mode */
	bool hold;		/* "demo.hold" in bootargs: spin instead of powering off */
	bool psci;		/* "demo.psci" in bootargs: power off through PSCI only */
};

/* Entry-level helpers (entry.S). */
extern "C" {
uint32_t demo_semihost(uint32_t op, uint32_t arg);
uint32_t demo_read_cpsr();
uint32_t demo_read_midr();
uint32_t demo_read_sctlr();
uint32_t demo_read_id_mmfr0();	/* CPUID-scheme cores only */
uint32_t demo_read_hsctlr();
uint32_t demo_psci_hvc(uint32_t fn);
uint32_t demo_psci_smc(uint32_t fn);
void *memcpy(void *d, const void *s, size_t n);
void *memset(void *d, int c, size_t n);
}

uint32_t demo_load_be32(const uint8_t *p);
uint32_t demo_load_le32(const uint8_t *p);
size_t demo_strlen(const char *s);
bool demo_streq(const char *a, const char *b);

/* Device tree. Node offsets are offsets of FDT_BEGIN_NODE tags in the
 * structure block; negative means none. */
bool demo_fdt_open(demo_fdt &fdt, uint32_t addr);
int demo_fdt_next_node(const demo_fdt &fdt, int node, int *depth);
int demo_fdt_path(const demo_fdt &fdt, const char *path, size_t len);
/* The node's name (NUL-terminated inside the tree) or null. */
const char *demo_fdt_name(const demo_fdt &fdt, int node);
demo_prop demo_fdt_prop(const demo_fdt &fdt, int node, const char *name);
/* A property's value as a string (NUL inside the property) or null. */
const char *demo_fdt_prop_str(const demo_fdt &fdt, int node, const char *name);
/* Root "#address-cells"/"#size-cells", 1 when missing or short. */
uint32_t demo_fdt_root_cells(const demo_fdt &fdt, const char *name);
/* Whether a string-list property holds an entry equal to want. */
bool demo_prop_has_string(const demo_prop &p, const char *want);
/* count cells (1 or 2) at cell index i of p; false when out of range. */
bool demo_prop_cells(const demo_prop &p, uint32_t i, uint32_t count, uint64_t *out);

/* One report line "key=value", written through semihosting and the UART.
 * Keys are lower_snake_case; an area prefixes its keys with its name. */
struct demo_line {
	char buf[256];
	size_t len;

	demo_line();
	demo_line &text(const char *s);
	demo_line &dec(uint32_t v);
	demo_line &hex(uint32_t v);		/* 0x%08x */
	demo_line &hex64(uint64_t v);		/* 0x%x, at least 8 digits */
	demo_line &value(const char *s, size_t max);	/* unprintable bytes as '?' */
	void emit();
};

void demo_kv_hex(const char *key, uint32_t v);
void demo_kv_dec(const char *key, uint32_t v);
void demo_kv_bool(const char *key, bool v);
void demo_kv_str(const char *key, const char *v);

/* UART found in the tree (PL011 only); 0 = none. */
void demo_uart_set(uint32_t base);

#define DEMO_REPORT(fn) void fn(const demo_ctx &ctx);
#include "tests/demo/reports.def"
#undef DEMO_REPORT

#endif
