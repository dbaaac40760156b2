/* Bare-metal checks of the cache dispatch, the per-family routines, the flat
 * section map and the HYP service, run under QEMU on several processor
 * models. Results go out through semihosting, one PASS/FAIL line each.
 *
 * Options come from the semihosting command line (-append):
 *   flatmap-lo, flatmap-hi  flat-map examples that need RAM at 0x4004xxxx
 *                           and at 0x8000xxxx
 *   alias                   ARMv7: window clamp and code in the last MiB,
 *                           run through MMU aliases
 *   hyp                     the image was entered in HYP mode
 *   traps                   with hyp: observe the CP15 operations of the
 *                           routines by trapping them to HYP (ARMv8 models,
 *                           where ID registers can be stood in for)
 *   legacy                  with hyp: the same for the older families' sync
 *                           routines, reached by a stand-in MIDR (ARMv7
 *                           models, where every c7 operation traps)
 * The cache operations and the SVC-mode HYP setup run on every model.
 *
 * Runs from wherever it was loaded: no pointers in initialised data. */
#include <stddef.h>
#include <stdint.h>

#include "boot/cache_cpu_table.h"
#include "boot/sysreg.h"

extern "C" {
struct cc_regs {
	uint32_t r[13];
	uint32_t sp;	/* out: 0 when the routine kept sp */
	uint32_t cpsr;	/* in: flags to start with; out: CPSR on return */
};
static_assert(offsetof(cc_regs, sp) == 52);
static_assert(offsetof(cc_regs, cpsr) == 56);

uint32_t cc_semihost(uint32_t op, const void *arg);
void cc_call(uint32_t fn, const cc_regs *in, cc_regs *out);
void cc_main(uint32_t entry_cpsr, uint32_t base);
void cc_exception(uint32_t vector, uint32_t lr, uint32_t spsr);

void cache_start_all();
void cache_stop_all();
void cache_sync_range();
void mmu_build_flat_map();
void boot_cold_entry();
extern const uint32_t cc_image_end[];
void hyp_service_setup();
void hyp_call_set_vbar();
void hyp_call_jump();
extern const uint32_t hyp_service_vectors[8];

extern const uint32_t cc_vectors[8];
extern const uint32_t cc_hyp_vectors[8];
void cc_hyp_to_svc();
void cc_hvc();
void cc_hyp_probe();
void cc_hyp_set_vpidr();
uint32_t cc_probe_record[5];
extern const uint32_t cc_trap_vectors[8];
uint32_t cc_hyp_trap_c(uint32_t *frame, uint32_t hsr, uint32_t elr);

void *memset(void *d, int c, size_t n);
void *memcpy(void *d, const void *s, size_t n);
}

void *memset(void *d, int c, size_t n)
{
	auto *p = static_cast<volatile unsigned char *>(d);
	while (n--)
		*p++ = static_cast<unsigned char>(c);
	return d;
}

void *memcpy(void *d, const void *s, size_t n)
{
	auto *p = static_cast<volatile unsigned char *>(d);
	auto *q = static_cast<const unsigned char *>(s);
	while (n--)
		*p++ = *q++;
	return d;
}

namespace {

constexpr uint32_t sys_write0 = 0x04;
constexpr uint32_t sys_get_cmdline = 0x15;
constexpr uint32_t sys_exit_extended = 0x20;
constexpr uint32_t adp_stopped_application_exit = 0x20026;

constexpr uint32_t psr_keep_mask = 0x1ff;	/* A, I, F, T, mode */
constexpr uint32_t table_words = 4096;
constexpr uint32_t fill_word = 0x5a5a0000;	/* never a section entry */
constexpr uint32_t guard_below = 0xa5a5a5a5;
constexpr uint32_t guard_above = 0x3c3c3c3c;

template <typename F>
uint32_t addr(F *f) { return reinterpret_cast<uint32_t>(f); }

/* ---- output -------------------------------------------------------- */

class line {
public:
	line &s(const char *t)
	{
		while (*t && len_ < sizeof(buf_) - 2)
			buf_[len_++] = *t++;
		return *this;
	}
	line &x(uint32_t v)
	{
		s("0x");
		for (int sh = 28; sh >= 0; sh -= 4)
			put_char("0123456789abcdef"[(v >> sh) & 0xf]);
		return *this;
	}
	/* Decimal without division: the fixture links no run-time library. */
	line &d(uint32_t v)
	{
		static constexpr uint32_t powers[10] = {1000000000, 100000000, 10000000, 1000000,
							100000, 10000, 1000, 100, 10, 1};
		bool lead = true;
		for (uint32_t p : powers) {
			char c = '0';
			while (v >= p) {
				v -= p;
				c++;
			}
			if (c != '0' || !lead || p == 1) {
				put_char(c);
				lead = false;
			}
		}
		return *this;
	}
	const char *str()
	{
		buf_[len_] = 0;
		return buf_;
	}
	void emit()
	{
		buf_[len_++] = '\n';
		buf_[len_] = 0;
		cc_semihost(sys_write0, buf_);
		len_ = 0;
	}

private:
	void put_char(char c)
	{
		if (len_ < sizeof(buf_) - 2)
			buf_[len_++] = c;
	}
	char buf_[240];
	size_t len_ = 0;
};

uint32_t passed, failed;

[[noreturn]] void finish()
{
	line().s("cachecheck: ").d(passed).s(" passed, ").d(failed).s(" failed").emit();
	uint32_t block[2] = {adp_stopped_application_exit, failed ? 1u : 0u};
	cc_semihost(sys_exit_extended, block);
	for (;;) {
	}
}

/* One verdict; the detail is only printed on failure. */
void verdict(bool ok, const char *name, line &detail)
{
	if (ok) {
		passed++;
		line().s("PASS ").s(name).emit();
	} else {
		failed++;
		line l;
		l.s("FAIL ").s(name).s(": ");
		l.emit();
		detail.emit();
	}
}

/* ---- options ------------------------------------------------------- */

char cmdline[256];

bool option(const char *word)
{
	for (const char *p = cmdline; *p;) {
		while (*p == ' ')
			p++;
		const char *w = word;
		const char *q = p;
		while (*w && *q == *w) {
			q++;
			w++;
		}
		if (!*w && (*q == ' ' || *q == 0))
			return true;
		while (*p && *p != ' ')
			p++;
	}
	return false;
}

void read_cmdline()
{
	struct {
		char *buf;
		uint32_t len;
	} block = {cmdline, sizeof(cmdline) - 1};
	if (cc_semihost(sys_get_cmdline, &block) != 0)
		cmdline[0] = 0;
	else
		cmdline[block.len < sizeof(cmdline) ? block.len : sizeof(cmdline) - 1] = 0;
}

/* ---- register contracts ---------------------------------------------- */

cc_regs sentinel_regs(uint32_t flags)
{
	cc_regs r{};
	for (uint32_t i = 0; i < 13; i++)
		r.r[i] = 0x0c0de000u + i * 0x01010101u;
	r.cpsr = flags;
	return r;
}

/* Every register named in keep (bit n = rn) must come back as it went in;
 * sp always, the mode and mask bits always. */
bool kept(const cc_regs &in, const cc_regs &out, uint32_t keep, uint32_t cpsr_before,
	  line &why)
{
	bool ok = true;
	for (uint32_t i = 0; i < 13; i++)
		if ((keep & (1u << i)) && in.r[i] != out.r[i]) {
			why.s(" r").d(i).s("=").x(out.r[i]).s(" (was ").x(in.r[i]).s(")");
			ok = false;
		}
	if (out.sp != 0) {
		why.s(" sp changed");
		ok = false;
	}
	if ((out.cpsr & psr_keep_mask) != (cpsr_before & psr_keep_mask)) {
		why.s(" cpsr ").x(out.cpsr).s(" (was ").x(cpsr_before).s(")");
		ok = false;
	}
	return ok;
}

constexpr uint32_t reg_mask(int a) { return 1u << a; }
template <typename... T>
constexpr uint32_t reg_mask(int a, T... rest) { return (1u << a) | reg_mask(rest...); }

uint32_t read_cpsr()
{
	uint32_t v;
	__asm__ volatile("mrs %0, cpsr" : "=r"(v));
	return v;
}

/* ---- flat map reference ---------------------------------------------- */

uint32_t table_of(uint32_t kernel) { return (kernel - 0x4000) & ~0x3fffu; }

/* Window: the 256 sections from the first MiB boundary at or above
 * W0 = T rounded down to 256 KiB, ending at the top of the address space
 * if they would pass it. The code's section and the next are cacheable
 * too; there is no section after the last one. */
uint32_t ref_entry(uint32_t i, uint32_t kernel, uint32_t flags, uint32_t code_section)
{
	uint32_t w0 = table_of(kernel) & ~0x3ffffu;
	uint32_t first = static_cast<uint32_t>((static_cast<uint64_t>(w0) + 0xfffff) >> 20);
	uint32_t end = first + 256 > table_words ? table_words : first + 256;
	bool cached = (i >= first && i < end) || i == code_section || i == code_section + 1;
	return (i << 20) | (cached ? 0xc00 | 0x6 | flags : 0xc12);
}

/* Fills the table area with a pattern and guards the words around it. */
void prepare_table(uint32_t t)
{
	auto *p = reinterpret_cast<volatile uint32_t *>(t);
	p[-1] = guard_below;
	for (uint32_t i = 0; i < table_words; i++)
		p[i] = fill_word | i;
	p[table_words] = guard_above;
}

bool guards_intact(uint32_t t, line &why)
{
	auto *p = reinterpret_cast<volatile uint32_t *>(t);
	if (p[-1] == guard_below && p[table_words] == guard_above)
		return true;
	why.s(" wrote outside the table: ").x(p[-1]).s(" ").x(p[table_words]);
	return false;
}

bool table_untouched(uint32_t t, line &why)
{
	auto *p = reinterpret_cast<volatile uint32_t *>(t);
	for (uint32_t i = 0; i < table_words; i++)
		if (p[i] != (fill_word | i)) {
			why.s(" table entry ").d(i).s(" written: ").x(p[i]);
			return false;
		}
	return guards_intact(t, why);
}

bool table_matches_ref(uint32_t t, uint32_t kernel, uint32_t flags, uint32_t code_section,
		       line &why)
{
	auto *p = reinterpret_cast<volatile uint32_t *>(t);
	uint32_t bad = 0;
	for (uint32_t i = 0; i < table_words; i++) {
		uint32_t want = ref_entry(i, kernel, flags, code_section);
		if (p[i] != want) {
			if (!bad)
				why.s(" entry ").d(i).s("=").x(p[i]).s(" want ").x(want);
			bad++;
		}
	}
	if (bad)
		why.s(" (").d(bad).s(" entries differ)");
	return !bad && guards_intact(t, why);
}

/* The examples' values as written down: sections lo..hi cacheable with
 * in_low, the code sections cacheable, everything else 0xc12. */
bool table_matches_literal(uint32_t t, uint32_t lo, uint32_t hi, uint32_t in_low,
			   uint32_t code_section, line &why)
{
	auto *p = reinterpret_cast<volatile uint32_t *>(t);
	for (uint32_t i = 0; i < table_words; i++) {
		bool in = (i >= lo && i <= hi) || i == code_section || i == code_section + 1;
		uint32_t want = (i << 20) | (in ? in_low : 0xc12);
		if (p[i] != want) {
			why.s(" literal entry ").d(i).s("=").x(p[i]).s(" want ").x(want);
			return false;
		}
	}
	return true;
}

/* mmu_build_flat_map changes r0-r2, r9, r10 and returns r3 = table. */
constexpr uint32_t build_keeps = reg_mask(4, 5, 6, 7, 8, 11, 12);

bool expect_eq(uint32_t got, uint32_t want, const char *what, line &why);

bool run_flat_map(uint32_t fn, uint32_t kernel, uint32_t flags, line &why)
{
	uint32_t t = table_of(kernel);
	prepare_table(t);
	cc_regs in = sentinel_regs(0);
	in.r[4] = kernel;
	in.r[6] = flags;
	cc_regs out;
	uint32_t before = read_cpsr();
	cc_call(fn, &in, &out);
	bool ok = kept(in, out, build_keeps, before, why);
	if (out.r[3] != t) {
		why.s(" r3=").x(out.r[3]).s(" want ").x(t);
		ok = false;
	}
	return ok;
}

struct flat_example {
	uint32_t kernel, flags, lo, hi, in_low;
};

/* The flat map counts its two code sections from the start of the code. */
uint32_t code_section_of(uint32_t fn)
{
	return (fn - (addr(mmu_build_flat_map) - addr(boot_cold_entry))) >> 20;
}

void flat_case(const char *name, const flat_example &e, uint32_t fn)
{
	line why;
	uint32_t code = code_section_of(fn);
	bool ok = run_flat_map(fn, e.kernel, e.flags, why);
	uint32_t t = table_of(e.kernel);
	ok = table_matches_ref(t, e.kernel, e.flags, code, why) && ok;
	ok = table_matches_literal(t, e.lo, e.hi, e.in_low, code, why) && ok;
	verdict(ok, name, why);
}

/* Code below the table builder runs with the MMU on too: with a 1 MiB
 * boundary between the code start and the builder, both sections must be
 * cacheable and executable. A copy of the fixture is placed so that the
 * boundary falls there; the copy only runs the builder, which reads no
 * data. */
void check_flat_map_split_code(uint32_t kernel)
{
	uint32_t base = addr(boot_cold_entry);
	uint32_t size = addr(cc_image_end) - base;
	uint32_t offset = addr(mmu_build_flat_map) - base;
	uint32_t boundary = (base & 0xfff00000u) + 0x600000;
	uint32_t copy = boundary - (offset & ~0x1fu);	/* keeps 32-byte alignment */
	memcpy(reinterpret_cast<void *>(copy), reinterpret_cast<const void *>(base), size);
	uint32_t copy_fn = copy + offset;
	line why;
	bool ok = expect_eq(copy >> 20, (boundary >> 20) - 1, "code start section", why);
	ok = expect_eq(copy_fn >> 20, boundary >> 20, "builder section", why) && ok;
	ok = run_flat_map(copy_fn, kernel, 0x0e, why) && ok;
	uint32_t t = table_of(kernel);
	uint32_t n = (boundary >> 20) - 1;
	ok = table_matches_ref(t, kernel, 0x0e, n, why) && ok;
	auto *p = reinterpret_cast<volatile uint32_t *>(t);
	ok = expect_eq(p[n], (n << 20) | 0xc0e, "entry of the code start", why) && ok;
	ok = expect_eq(p[n + 1], ((n + 1) << 20) | 0xc0e, "entry of the builder", why) && ok;
	verdict(ok, "flat map: code start and builder on both sides of a 1 MiB boundary", why);
}

/* Flat-map examples with the MMU off; the tables lie at their own
 * physical addresses. */
void check_flat_maps()
{
	uint32_t fn = addr(mmu_build_flat_map);
	uint32_t code = code_section_of(fn);
	line().s("info the code starts in section ").x(code).emit();
	if (option("flatmap-hi")) {
		flat_case("flat map: kernel 0x80008000, flags 0x1e",
			  {0x80008000, 0x1e, 0x800, 0x8ff, 0xc1e}, fn);
		if (0x800 > code + 1 || 0x8ff < code) {
			line why;
			auto *p = reinterpret_cast<volatile uint32_t *>(0x80004000);
			bool ok = p[0] == 0x00000c12 && p[0x800] == 0x80000c1e && p[0x8ff] == 0x8ff00c1e;
			ok = ok && p[code] == (code << 20 | 0xc1e);
			why.s(" entry 0 ").x(p[0]).s(", 0x800 ").x(p[0x800]).s(", 0x8ff ").x(p[0x8ff]);
			verdict(ok, "flat map: code outside the window still cacheable", why);
		}
		/* The flag bit must not move or change the table. */
		static uint32_t first[table_words];
		auto *p = reinterpret_cast<volatile uint32_t *>(0x80004000);
		for (uint32_t i = 0; i < table_words; i++)
			first[i] = p[i];
		line why;
		bool ok = run_flat_map(fn, 0x80008001, 0x1e, why);
		for (uint32_t i = 0; i < table_words && ok; i++)
			if (p[i] != first[i]) {
				why.s(" entry ").d(i).s(" differs");
				ok = false;
			}
		ok = guards_intact(0x80004000, why) && ok;
		verdict(ok, "flat map: kernel 0x80008001 gives the table of 0x80008000", why);
		flat_case("flat map: kernel 0x80008000, flags 0x0e",
			  {0x80008000, 0x0e, 0x800, 0x8ff, 0xc0e}, fn);
		check_flat_map_split_code(0x80008000);
	}
	if (option("flatmap-lo"))
		flat_case("flat map: kernel 0x40048000, window 0x401-0x500",
			  {0x40048000, 0x1e, 0x401, 0x500, 0xc1e}, fn);
}

/* ---- ARMv7 MMU aliases: the window at the top, code in the last MiB --- */

void check_aliases(uint32_t base)
{
	uint32_t fn = addr(mmu_build_flat_map);
	uint32_t ram = base & 0xfff00000u;
	uint32_t h = ram + 0x300000;			/* the harness's own table */
	uint32_t spare = ram + 0x400000;		/* backs the aliased tables */
	auto *ht = reinterpret_cast<volatile uint32_t *>(h);
	for (uint32_t i = 0; i < table_words; i++)
		ht[i] = (i << 20) | 0xc02;
	ht[0xf00] = spare | 0xc02;
	ht[0xf80] = spare | 0xc02;
	ht[0xfff] = (fn & 0xfff00000u) | 0xc02;
	SYSREG_WRITE(TTBCR, 0);
	SYSREG_WRITE(TTBR0, h);
	SYSREG_WRITE(DACR, 0xffffffffu);
	SYSREG_WRITE(TLBIALL, 0);
	uint32_t sctlr = SYSREG_READ(SCTLR);
	SYSREG_WRITE(SCTLR, sctlr | SCTLR_M);
	SYSREG_WRITE(CP15ISB, 0);

	flat_case("flat map: window from 0xf0000000 clamped at the top",
		  {0xf0008000, 0x1e, 0xf00, 0xfff, 0xc1e}, fn);
	flat_case("flat map: window from 0xf8000000 clamped at the top",
		  {0xf8008000, 0x1e, 0xf80, 0xfff, 0xc1e}, fn);

	/* Code in the last MiB: only its own section is rewritten. */
	uint32_t alias = 0xfff00000u | (fn & 0xfffffu);
	uint32_t kernel = ram + 0x208000;
	line why;
	bool ok = run_flat_map(alias, kernel, 0x1e, why);
	ok = table_matches_ref(table_of(kernel), kernel, 0x1e, 0xfff, why) && ok;
	verdict(ok, "flat map: code in the last MiB writes nothing past the table", why);

	SYSREG_WRITE(SCTLR, sctlr);
	SYSREG_WRITE(CP15ISB, 0);
	SYSREG_WRITE(TLBIALL, 0);
}

/* ---- cache operations through the dispatch --------------------------- */

constexpr uint32_t start_keeps = reg_mask(4, 5, 7, 8);
constexpr uint32_t stop_keeps = reg_mask(4, 5, 6, 7, 8, 10, 11);
constexpr uint32_t sync_keeps = reg_mask(4, 5, 6, 7, 8);
/* A plain return leaves everything but the walker's r1-r3, r9, r12. */
constexpr uint32_t plain_keeps = reg_mask(0, 4, 5, 6, 7, 8, 10, 11);

bool is_cpuid_scheme(uint32_t midr) { return ((midr >> 16) & 0xf) == 0xf; }

bool has_vmsa(uint32_t midr) { return is_cpuid_scheme(midr) && (SYSREG_READ(ID_MMFR0) & 0xf); }

bool bits_set(uint32_t v, uint32_t bits, const char *what, line &why)
{
	if ((v & bits) == bits)
		return true;
	why.s(" ").s(what).s(" ").x(v).s(" lacks ").x(bits & ~v);
	return false;
}

bool bits_clear(uint32_t v, uint32_t bits, const char *what, line &why)
{
	if (!(v & bits))
		return true;
	why.s(" ").s(what).s(" ").x(v).s(" has ").x(v & bits);
	return false;
}

bool expect_eq(uint32_t got, uint32_t want, const char *what, line &why)
{
	if (got == want)
		return true;
	why.s(" ").s(what).s("=").x(got).s(" want ").x(want);
	return false;
}

/* The walker's fingerprint after a plain return. */
bool plain_return(const cc_regs &in, const cc_regs &out, uint32_t op, uint32_t midr,
		  uint32_t cpsr, line &why)
{
	/* The sync entry itself copies the end into r11. */
	uint32_t keep = op == CACHE_OP_SYNC ? plain_keeps & ~reg_mask(11) : plain_keeps;
	bool ok = kept(in, out, keep, cpsr, why);
	ok = expect_eq(out.r[3], op, "r3", why) && ok;
	ok = expect_eq(out.r[9], midr, "r9", why) && ok;
	if (op == CACHE_OP_SYNC)
		ok = expect_eq(out.r[11], in.r[1], "r11", why) && ok;
	return ok;
}

void check_start(const cache_row_expect &e, uint32_t midr, uint32_t kernel)
{
	uint32_t t = table_of(kernel);
	prepare_table(t);
	if (e.start == cache_routine::v7_start)	/* take the enable path */
		SYSREG_WRITE(SCTLR, SYSREG_READ(SCTLR) & ~SCTLR_CP15BEN);
	bool page_tables = e.start == cache_routine::v4_start || e.start == cache_routine::v6_start ||
			   e.start == cache_routine::fa526_start ||
			   (e.start == cache_routine::v7_start && has_vmsa(midr));
	if (page_tables) {
		/* Values the start routine must replace. */
		SYSREG_WRITE(TTBR0, 0);
		SYSREG_WRITE(DACR, 0x55555555);
		if (e.start == cache_routine::v7_start)
			SYSREG_WRITE(TTBCR, 0x17);
	}
	uint32_t s0 = SYSREG_READ(SCTLR);
	cc_regs in = sentinel_regs(0xf0000000);
	in.r[4] = kernel;
	cc_regs out;
	uint32_t cpsr = read_cpsr();
	cc_call(addr(cache_start_all), &in, &out);
	uint32_t s1 = SYSREG_READ(SCTLR);
	uint32_t code = code_section_of(addr(mmu_build_flat_map));
	line why;
	bool ok = kept(in, out, start_keeps, cpsr, why);
	why.s(" [SCTLR ").x(s0).s(" -> ").x(s1).s("]");
	switch (e.start) {
	case cache_routine::none:
		ok = plain_return(in, out, CACHE_OP_START, midr, cpsr, why) && ok;
		ok = expect_eq(s1, s0, "SCTLR", why) && ok;
		ok = table_untouched(t, why) && ok;
		break;
	case cache_routine::v6_start:
		ok = bits_set(s1, SCTLR_U, "SCTLR", why) && ok;
		ok = bits_clear(s1, SCTLR_A, "SCTLR", why) && ok;
		[[fallthrough]];
	case cache_routine::v4_start:
	case cache_routine::fa526_start:
		ok = table_matches_ref(t, kernel, 0x1e, code, why) && ok;
		ok = bits_set(s1, SCTLR_M | SCTLR_C | SCTLR_I, "SCTLR", why) && ok;
		ok = expect_eq(SYSREG_READ(TTBR0), t, "TTBR0", why) && ok;
		ok = expect_eq(SYSREG_READ(DACR), 0xffffffffu, "DACR", why) && ok;
		break;
	case cache_routine::v7_start:
		ok = bits_set(s1, SCTLR_C | SCTLR_I | SCTLR_CP15BEN, "SCTLR", why) && ok;
		ok = bits_clear(s1, SCTLR_A | SCTLR_TRE, "SCTLR", why) && ok;
		if (has_vmsa(midr)) {
			ok = table_matches_ref(t, kernel, 0x0e, code, why) && ok;
			ok = bits_set(s1, SCTLR_M, "SCTLR", why) && ok;
			ok = expect_eq(SYSREG_READ(TTBR0), t, "TTBR0", why) && ok;
			ok = expect_eq(SYSREG_READ(DACR), 0xfffffffdu, "DACR", why) && ok;
			ok = bits_clear(SYSREG_READ(TTBCR), 0x80000017u, "TTBCR", why) && ok;
		} else {
			/* No VMSA: no table, the MPU enable left alone. */
			ok = table_untouched(t, why) && ok;
			ok = expect_eq(s1 & SCTLR_M, s0 & SCTLR_M, "SCTLR.M", why) && ok;
		}
		break;
	case cache_routine::mpu94x_start:
		/* QEMU's ARM946 keeps the protection-unit enable bit at 0 */
		ok = bits_set(s1, 0x102c, "SCTLR", why) && ok;
		ok = expect_eq(SYSREG_READ(MPU_DREGION7), 0x3f, "region 7", why) && ok;
		ok = expect_eq(SYSREG_READ(MPU_DCACHEABLE) & 0xff, 0x80, "D cacheable", why) && ok;
		ok = expect_eq(SYSREG_READ(MPU_ICACHEABLE) & 0xff, 0x80, "I cacheable", why) && ok;
		ok = expect_eq(SYSREG_READ(MPU_BUFFERABLE) & 0xff, 0x80, "bufferable", why) && ok;
		ok = expect_eq(SYSREG_READ(MPU_DAP) & 0xffff, 0xc000, "D access", why) && ok;
		ok = expect_eq(SYSREG_READ(MPU_IAP) & 0xffff, 0xc000, "I access", why) && ok;
		ok = table_untouched(t, why) && ok;
		break;
	case cache_routine::mpu74x_start:
		ok = bits_set(s1, 0xd, "SCTLR", why) && ok;
		ok = table_untouched(t, why) && ok;
		break;
	default:
		why.s(" not a start routine");
		ok = false;
	}
	verdict(ok, "cache_start_all", why);
}

void check_sync(const cache_row_expect &e, uint32_t midr, uint32_t kernel)
{
	for (uint32_t flag = 0; flag < 2; flag++) {
		if (e.sync == cache_routine::v7_sync)
			SYSREG_WRITE(SCTLR, SYSREG_READ(SCTLR) & ~SCTLR_CP15BEN);
		uint32_t s0 = SYSREG_READ(SCTLR);
		cc_regs in = sentinel_regs(0x50000000);
		in.r[0] = kernel;
		in.r[1] = kernel + 0x2000;
		in.r[4] = kernel | flag;
		cc_regs out;
		uint32_t cpsr = read_cpsr();
		cc_call(addr(cache_sync_range), &in, &out);
		uint32_t s1 = SYSREG_READ(SCTLR);
		line why;
		bool ok = kept(in, out, sync_keeps, cpsr, why);
		uint32_t may_set = e.sync == cache_routine::v7_sync ? SCTLR_CP15BEN : 0;
		ok = expect_eq(s1 & ~may_set, s0 & ~may_set, "SCTLR", why) && ok;
		if (may_set)
			ok = bits_set(s1, SCTLR_CP15BEN, "SCTLR", why) && ok;
		if (e.sync == cache_routine::none)
			ok = plain_return(in, out, CACHE_OP_SYNC, midr, cpsr, why) && ok;
		verdict(ok, flag ? "cache_sync_range, caches-off flag set"
				 : "cache_sync_range, flag clear", why);
	}
}

void check_stop(const cache_row_expect &e, uint32_t midr, const char *name)
{
	uint32_t s0 = SYSREG_READ(SCTLR);
	cc_regs in = sentinel_regs(0x30000000);
	cc_regs out;
	uint32_t cpsr = read_cpsr();
	cc_call(addr(cache_stop_all), &in, &out);
	uint32_t s1 = SYSREG_READ(SCTLR);
	line why;
	why.s(" [SCTLR ").x(s0).s(" -> ").x(s1).s("]");
	bool ok = kept(in, out, stop_keeps, cpsr, why);
	uint32_t cleared = 0;
	switch (e.stop) {
	case cache_routine::none:
		ok = plain_return(in, out, CACHE_OP_STOP, midr, cpsr, why) && ok;
		break;
	case cache_routine::v4_stop:
	case cache_routine::mpu94x_stop:
	case cache_routine::mpu74x_stop:
		cleared = SCTLR_M | SCTLR_C | SCTLR_W;
		ok = bits_clear(s1, SCTLR_M | SCTLR_C, "SCTLR", why) && ok;
		break;
	case cache_routine::v7_stop:
		cleared = SCTLR_M | SCTLR_C;
		ok = bits_clear(s1, cleared, "SCTLR", why) && ok;
		break;
	default:
		why.s(" not a stop routine");
		ok = false;
	}
	/* Everything else, the I bit in particular, as it was. */
	ok = expect_eq(s1 & ~cleared, s0 & ~cleared, "SCTLR others", why) && ok;
	verdict(ok, name, why);
}

void check_cache_ops(uint32_t base)
{
	uint32_t midr = SYSREG_READ(MIDR);
	int row = cache_expected_row(midr);
	const cache_row_expect &e = cache_expected_table[row];
	line l;
	l.s("info MIDR ").x(midr).s(" row ").d(static_cast<uint32_t>(row)).s(":");
	const cache_routine ops[3] = {e.start, e.stop, e.sync};
	for (cache_routine r : ops) {
		const char *sym = cache_routine_symbol(r);
		l.s(" ").s(sym ? sym : "-");
	}
	l.emit();

	uint32_t kernel = (base & 0xfff00000u) + 0x208000;
	check_start(e, midr, kernel);
	check_sync(e, midr, kernel);
	check_stop(e, midr, "cache_stop_all");
	/* Once more with the I bit the other way round. */
	uint32_t s = SYSREG_READ(SCTLR);
	SYSREG_WRITE(SCTLR, s ^ SCTLR_I);
	if ((SYSREG_READ(SCTLR) ^ s) & SCTLR_I)
		check_stop(e, midr, "cache_stop_all keeps a toggled I bit");
	SYSREG_WRITE(SCTLR, s);
}

/* ---- HYP service ------------------------------------------------------ */

/* Outside HYP the setup returns at once, on every architecture. */
void check_setup_outside_hyp()
{
	cc_regs in = sentinel_regs(0x90000000);
	cc_regs out;
	uint32_t cpsr = read_cpsr();
	cc_call(addr(hyp_service_setup), &in, &out);
	line why;
	bool ok = kept(in, out, 0x1fff & ~reg_mask(4, 7), cpsr, why);
	verdict(ok, "hyp_service_setup outside HYP changes only r4, r7", why);
}

/* HVC from SVC with all registers and flags the caller's; returns the
 * CPSR of the caller. */
uint32_t hvc_call(uint32_t fn, uint32_t r0, uint32_t r1, uint32_t r2, cc_regs &out, cc_regs &in)
{
	in = sentinel_regs(0xa0000000);
	in.r[0] = r0;
	in.r[1] = r1;
	in.r[2] = r2;
	uint32_t cpsr = read_cpsr();
	cc_call(fn, &in, &out);
	return cpsr;
}

/* What an HVC must leave alone: everything but the registers in changed,
 * and the whole CPSR, flags included. */
bool call_kept(const cc_regs &in, const cc_regs &out, uint32_t changed, uint32_t cpsr,
	       line &why)
{
	bool ok = kept(in, out, 0x1fff & ~changed, cpsr, why);
	if ((out.cpsr & 0xf8000000u) != (in.cpsr & 0xf8000000u)) {
		why.s(" flags ").x(out.cpsr).s(" want ").x(in.cpsr);
		ok = false;
	}
	return ok;
}

void check_hyp_setup_in_hyp()
{
	uint32_t pfr1 = SYSREG_READ(ID_PFR1);
	bool gic = pfr1 >> 28;
	/* Leave something for the setup to undo in each register. */
	SYSREG_WRITE(HCR, 0x00002000);		/* TWI */
	SYSREG_WRITE(HCPTR, 0x00008c00);	/* TASE, TCP11, TCP10 */
	SYSREG_WRITE(HSTR, 0x00008000);		/* T15 */
	SYSREG_WRITE(HSCTLR, SYSREG_READ(HSCTLR) | SCTLR_I);
	SYSREG_WRITE(HDCR, 0x00000f64);		/* HPMN 4 and trap bits */
	uint32_t sctlr = (SYSREG_READ(SCTLR) | 0x180180u) & ~SCTLR_CP15BEN;
	SYSREG_WRITE(SCTLR, sctlr);
	SYSREG_WRITE(VPIDR, 0x12345678);
	SYSREG_WRITE(VMPIDR, 0x80000abc);
	uint32_t pre[5] = {SYSREG_READ(HCR), SYSREG_READ(HCPTR), SYSREG_READ(HSTR),
			   SYSREG_READ(HSCTLR), SYSREG_READ(HDCR)};
	uint32_t pre_sctlr = SYSREG_READ(SCTLR);
	if (gic)
		SYSREG_WRITE(ICH_HCR, 1);

	cc_regs in = sentinel_regs(0x60000000);
	cc_regs out;
	uint32_t cpsr = read_cpsr();
	cc_call(addr(hyp_service_setup), &in, &out);
	line why;
	bool ok = kept(in, out, 0x1fff & ~reg_mask(4, 7), cpsr, why);
	verdict(ok, "hyp_service_setup in HYP changes only r4, r7", why);

	line w2;
	ok = expect_eq(SYSREG_READ(HVBAR), addr(hyp_service_vectors), "HVBAR", w2);
	uint32_t post[5] = {SYSREG_READ(HCR), SYSREG_READ(HCPTR), SYSREG_READ(HSTR),
			    SYSREG_READ(HSCTLR), SYSREG_READ(HDCR)};
	uint32_t post_sctlr = SYSREG_READ(SCTLR);
	/* HCR and HSTR must read as they read after a plain write of zero;
	 * HCPTR and HSCTLR hold their should-be-one bits (ARMv7 with the
	 * virtualization extensions), HSCTLR CP15BEN besides: no traps, HYP's
	 * MMU and caches off, CP15 barriers enabled. */
	constexpr uint32_t hcptr_res1 = 0x33ff;		/* [13:12], [9:0] */
	constexpr uint32_t hsctlr_res1 = (3u << 28) | (3u << 22) | (1u << 18) | (1u << 16) |
					 (1u << 11) | (1u << 4) | (1u << 3);
	static_assert(hsctlr_res1 == 0x30c50818);
	SYSREG_WRITE(HCR, 0);
	SYSREG_WRITE(HSTR, 0);
	const uint32_t want[4] = {SYSREG_READ(HCR), hcptr_res1, SYSREG_READ(HSTR),
				  hsctlr_res1 | SCTLR_CP15BEN};
	for (int i = 0; i < 4; i++) {
		line name;
		name.s(i == 0 ? "HCR" : i == 1 ? "HCPTR" : i == 2 ? "HSTR" : "HSCTLR");
		if (pre[i] == want[i])
			line().s("info ").s(name.str()).s(": the pre-set bits did not stick").emit();
		ok = expect_eq(post[i], want[i], name.str(), w2) && ok;
	}
	ok = expect_eq(post[4], pre[4] & 0x1f, "HDCR", w2) && ok;
	ok = bits_set(post_sctlr, SCTLR_CP15BEN, "SCTLR", w2) && ok;
	ok = bits_clear(post_sctlr, 0x180180u, "SCTLR", w2) && ok;
	ok = expect_eq(post_sctlr & ~0x1801a0u, pre_sctlr & ~0x1801a0u, "SCTLR others", w2) && ok;
	ok = expect_eq(SYSREG_READ(VPIDR), SYSREG_READ(MIDR), "VPIDR", w2) && ok;
	ok = expect_eq(SYSREG_READ(VMPIDR), SYSREG_READ(MPIDR), "VMPIDR", w2) && ok;
	if (gic) {
		ok = bits_set(SYSREG_READ(ICC_HSRE), 0x9, "ICC_HSRE", w2) && ok;
		ok = expect_eq(SYSREG_READ(ICH_HCR), 0, "ICH_HCR", w2) && ok;
	} else {
		line().s("info ID_PFR1 ").x(pfr1).s(": no GIC system registers").emit();
	}
	w2.s(" [HDCR ").x(pre[4]).s(" -> ").x(post[4]).s("]");
	verdict(ok, "hyp_service_setup leaves HYP registers neutral", w2);
}

/* The return entry runs the v7 sync and stop in HYP mode, where CP15
 * barriers obey HSCTLR.CP15BEN; here it is clear, as a firmware may leave
 * it. QEMU does not gate the CP15 forms on it, so which form the routines
 * use is told by the trap rig; this shows that they run in HYP and keep
 * their register contract there. */
void check_v7_in_hyp(uint32_t base)
{
	uint32_t hsctlr = SYSREG_READ(HSCTLR);
	SYSREG_WRITE(HSCTLR, hsctlr & ~SCTLR_CP15BEN);
	uint32_t kernel = (base & 0xfff00000u) + 0x208000;
	cc_regs in = sentinel_regs(0x50000000);
	in.r[0] = kernel;
	in.r[1] = kernel + 0x2000;
	in.r[4] = kernel;
	cc_regs out;
	uint32_t cpsr = read_cpsr();
	cc_call(addr(cache_sync_range), &in, &out);
	line why;
	bool ok = kept(in, out, sync_keeps, cpsr, why);
	in = sentinel_regs(0x30000000);
	cc_call(addr(cache_stop_all), &in, &out);
	ok = kept(in, out, stop_keeps, cpsr, why) && ok;
	ok = expect_eq(SYSREG_READ(HSCTLR), hsctlr & ~SCTLR_CP15BEN, "HSCTLR", why) && ok;
	SYSREG_WRITE(HSCTLR, hsctlr);
	verdict(ok, "v7 sync and stop in HYP with HSCTLR.CP15BEN clear", why);
}

void set_midr_seen_by_svc(uint32_t midr)
{
	cc_regs in, out;
	hvc_call(addr(hyp_call_jump), addr(cc_hyp_set_vpidr), 0, midr, out, in);
}

/* Rows whose operations are plain returns, reached by faking the MIDR
 * that SVC reads. */
void check_plain_rows(uint32_t kernel)
{
	uint32_t real = SYSREG_READ(MIDR);
	const uint32_t fakes[] = {0x41560600, 0x41007100, 0x41807203, 0x44007700, 0x4104d000};
	for (uint32_t fake : fakes) {
		set_midr_seen_by_svc(fake);
		const cache_row_expect &e = cache_expected_table[cache_expected_row(fake)];
		const cache_routine ops[3] = {e.start, e.stop, e.sync};
		const uint32_t nums[3] = {CACHE_OP_START, CACHE_OP_STOP, CACHE_OP_SYNC};
		const uint32_t fns[3] = {addr(cache_start_all), addr(cache_stop_all),
					 addr(cache_sync_range)};
		for (int i = 0; i < 3; i++) {
			if (ops[i] != cache_routine::none)
				continue;
			uint32_t t = table_of(kernel);
			prepare_table(t);
			uint32_t s0 = SYSREG_READ(SCTLR);
			cc_regs in = sentinel_regs(0x10000000);
			in.r[4] = kernel;
			cc_regs out;
			uint32_t cpsr = read_cpsr();
			cc_call(fns[i], &in, &out);
			line why;
			bool ok = plain_return(in, out, nums[i], fake, cpsr, why);
			ok = expect_eq(SYSREG_READ(SCTLR), s0, "SCTLR", why) && ok;
			ok = table_untouched(t, why) && ok;
			line name;
			name.s("MIDR ").x(fake).s(" op ").d(nums[i]).s(": plain return");
			verdict(ok, name.str(), why);
		}
	}
	set_midr_seen_by_svc(real);
	line why;
	verdict(expect_eq(SYSREG_READ(MIDR), real, "MIDR", why), "MIDR restored", why);
}

void rig_start();
void rig_take_down();
void check_trapped_ops();
void check_barrier_forms(bool stand_ins);
void check_legacy_syncs();

void check_hyp_calls(uint32_t base)
{
	constexpr uint32_t unknown = 0x0badca11;
	cc_regs in, out;
	line why;

	/* Call 2 with an address in r1 that must not become the base. */
	uint32_t cpsr = hvc_call(addr(cc_hvc), 2, addr(cc_hyp_vectors), 0, out, in);
	bool ok = expect_eq(out.r[0], unknown, "r0", why);
	ok = call_kept(in, out, reg_mask(0), cpsr, why) && ok;
	hvc_call(addr(cc_hvc), 2, 0, 0, out, in);
	ok = expect_eq(out.r[0], unknown, "r0 of the second call (HVBAR moved?)", why) && ok;
	verdict(ok, "call 2 returns 0x0badca11, registers and flags kept, HVBAR kept", why);

	line w0;
	cpsr = hvc_call(addr(hyp_call_set_vbar), addr(cc_hyp_vectors), 0, 0, out, in);
	ok = expect_eq(out.r[0], 0, "r0", w0);
	ok = expect_eq(out.r[1], addr(cc_hyp_vectors), "r1", w0) && ok;
	ok = call_kept(in, out, reg_mask(0, 1), cpsr, w0) && ok;
	/* The stand-in now answers, reports HVBAR, and puts the service back. */
	hvc_call(addr(hyp_call_set_vbar), addr(hyp_service_vectors), 0, 0, out, in);
	ok = expect_eq(out.r[2], addr(cc_hyp_vectors), "HVBAR after call 0", w0) && ok;
	hvc_call(addr(cc_hvc), 2, 0, 0, out, in);
	ok = expect_eq(out.r[0], unknown, "service back", w0) && ok;
	verdict(ok, "call 0 sets HVBAR, registers but r0, r1 and flags kept", w0);

	line w1;
	memset(cc_probe_record, 0, sizeof(cc_probe_record));
	cpsr = hvc_call(addr(hyp_call_jump), addr(cc_hyp_probe), 0, 0, out, in);
	uint32_t elr = cc_probe_record[3];
	ok = expect_eq(cc_probe_record[0], 1, "r0 at target", w1);
	ok = expect_eq(cc_probe_record[1], addr(cc_hyp_probe), "r1 at target", w1) && ok;
	ok = expect_eq(cc_probe_record[2] & PSR_MODE_MASK, PSR_MODE_HYP, "mode at target", w1) && ok;
	ok = expect_eq(cc_probe_record[4] & PSR_MODE_MASK, PSR_MODE_SVC, "SPSR_hyp mode", w1) && ok;
	bool elr_in_call = elr > addr(hyp_call_jump) && elr <= addr(hyp_call_jump) + 16 &&
			   (*reinterpret_cast<const uint32_t *>(elr - 4) & 0x0ff000f0u) == 0x01400070u;
	if (!elr_in_call)
		w1.s(" ELR_hyp ").x(elr).s(" not after the HVC of hyp_call_jump");
	ok = elr_in_call && ok;
	/* The probe itself uses r2 and r12. */
	ok = call_kept(in, out, reg_mask(0, 1, 2, 12), cpsr, w1) && ok;
	ok = expect_eq(out.r[0], 1, "r0 after", w1) && ok;
	verdict(ok, "call 1 jumps in HYP and returns through ELR_hyp", w1);

	check_plain_rows((base & 0xfff00000u) + 0x208000);

	/* Hand HYP to the trap rig: the service's call 0 points HVBAR at it.
	 * QEMU traps cache maintenance and ID reads for ARMv8 models only;
	 * every c7 operation (HSTR.T7) on ARMv7 models too. */
	bool traps = option("traps"), legacy = option("legacy");
	if (traps || legacy) {
		hvc_call(addr(hyp_call_set_vbar), addr(cc_trap_vectors), 0, 0, out, in);
		rig_start();
		check_barrier_forms(traps);
		if (traps)
			check_trapped_ops();
		if (legacy)
			check_legacy_syncs();
		rig_take_down();
	}
}

/* ---- trap rig: CP15 operations seen from HYP ---------------------------
 * With HCR trapping cache maintenance to the point of coherency and of
 * unification, TLB maintenance and the ID groups 2 and 3, every such
 * operation of the routines under test arrives in HYP, is logged with its
 * operand and skipped; ID reads are answered with the real value or a
 * stand-in. */

constexpr uint32_t hcr_tid2 = 1u << 17, hcr_tid3 = 1u << 18, hcr_tpc = 1u << 23,
		   hcr_tpu = 1u << 24, hcr_ttlb = 1u << 25;
constexpr uint32_t rig_hcr = hcr_tid2 | hcr_tid3 | hcr_tpc | hcr_tpu | hcr_ttlb;
constexpr uint32_t hstr_t7 = 1u << 7;		/* every CP15 access with CRn = c7 */
/* HVC r0: HCR = r1, HSTR = r2, VPIDR = r3 (0: the real MIDR); all zero
 * takes the rig down and puts the service back. */
constexpr uint32_t rig_call = 0x7e57;
constexpr uint32_t rig_log_max = 600;		/* a whole index-and-segment clean */

/* opc1, CRn, CRm, opc2 packed as in an MCR/MRC. */
constexpr uint32_t cp15_key(uint32_t opc1, uint32_t crn, uint32_t crm, uint32_t opc2)
{
	return opc1 << 12 | crn << 8 | crm << 4 | opc2;
}
constexpr uint32_t key_dccimvac = cp15_key(0, 7, 14, 1);
constexpr uint32_t key_iciallu = cp15_key(0, 7, 5, 0);
constexpr uint32_t key_cp15dsb = cp15_key(0, 7, 10, 4);
constexpr uint32_t key_cp15isb = cp15_key(0, 7, 5, 4);
constexpr uint32_t key_bpiall = cp15_key(0, 7, 5, 6);
constexpr uint32_t key_dcache_inv_all = cp15_key(0, 7, 6, 0);
constexpr uint32_t key_dcache_clean_inv_all = cp15_key(0, 7, 14, 0);
constexpr uint32_t key_dcache_clean_inv_idx = cp15_key(0, 7, 14, 2);
constexpr uint32_t key_cache_inv_v3 = cp15_key(0, 7, 0, 0);
constexpr uint32_t key_tlbiall = cp15_key(0, 8, 7, 0);
constexpr uint32_t key_ctr = cp15_key(0, 0, 0, 1);
constexpr uint32_t key_mmfr0 = cp15_key(0, 0, 1, 4);
constexpr uint32_t key_mmfr1 = cp15_key(0, 0, 1, 5);
constexpr uint32_t key_isar4 = cp15_key(0, 0, 2, 4);
constexpr uint32_t key_read = 1u << 31;
constexpr uint32_t key_unknown_trap = 1u << 30;

struct trap_log {
	uint32_t count;		/* may exceed the entries kept */
	uint32_t key[rig_log_max];
	uint32_t value[rig_log_max];
	/* Stand-ins for ID reads; 0 = the real value. */
	uint32_t ctr, mmfr0, mmfr1;
	bool isar4_set;		/* ID_ISAR4 reads as isar4 */
	uint32_t isar4;
} rig;

uint32_t rig_kept() { return rig.count < rig_log_max ? rig.count : rig_log_max; }

void rig_record(uint32_t key, uint32_t value)
{
	if (rig.count < rig_log_max) {
		rig.key[rig.count] = key;
		rig.value[rig.count] = value;
	}
	rig.count++;
}

uint32_t id_read(uint32_t key)
{
	switch (key) {
	case key_ctr: return rig.ctr ? rig.ctr : SYSREG_READ(CTR);
	case key_mmfr0: return rig.mmfr0 ? rig.mmfr0 : SYSREG_READ(ID_MMFR0);
	case key_mmfr1: return rig.mmfr1 ? rig.mmfr1 : SYSREG_READ(ID_MMFR1);
	case key_isar4: return rig.isar4_set ? rig.isar4 : SYSREG_READ(ID_ISAR4);
	}
	rig_record(key | key_read, 0);
	return 0;
}

void rig_set(uint32_t hcr, uint32_t hstr, uint32_t vpidr)
{
	cc_regs in, out;
	in = sentinel_regs(0);
	in.r[0] = rig_call;
	in.r[1] = hcr;
	in.r[2] = hstr;
	in.r[3] = vpidr;
	cc_call(addr(cc_hvc), &in, &out);
}

void rig_start() { rig_set(rig_hcr, hstr_t7, 0); }

void rig_reset()
{
	memset(&rig, 0, sizeof(rig));
}

/* The operand list of one kind of operation, in order. */
uint32_t rig_ops(uint32_t key, uint32_t *values, uint32_t max)
{
	uint32_t n = 0;
	for (uint32_t i = 0; i < rig_kept(); i++)
		if (rig.key[i] == key) {
			if (n < max)
				values[n] = rig.value[i];
			n++;
		}
	return n;
}

int rig_last_index(uint32_t key)
{
	int last = -1;
	for (uint32_t i = 0; i < rig_kept(); i++)
		if (rig.key[i] == key)
			last = static_cast<int>(i);
	return last;
}

bool rig_clean_of_unknowns(line &why)
{
	for (uint32_t i = 0; i < rig_kept(); i++)
		if (rig.key[i] & (key_read | key_unknown_trap)) {
			why.s(" unexpected trap ").x(rig.key[i]).s(" ").x(rig.value[i]);
			return false;
		}
	if (rig.count > rig_log_max) {
		why.s(" ").d(rig.count).s(" trapped operations");
		return false;
	}
	return true;
}

struct line_walk {
	uint32_t start, end, flag, ctr;	/* ctr 0: the processor's own */
	uint32_t first, lines, step;	/* expected lines: first, first + step, ... */
};

void check_line_walk(const char *name, const line_walk &w)
{
	rig_reset();
	rig.ctr = w.ctr;
	cc_regs in = sentinel_regs(0);
	in.r[0] = w.start;
	in.r[1] = w.end;
	in.r[4] = 0x40208000 | w.flag;
	cc_regs out;
	uint32_t cpsr = read_cpsr();
	cc_call(addr(cache_sync_range), &in, &out);
	line why;
	bool ok = kept(in, out, sync_keeps, cpsr, why);
	ok = rig_clean_of_unknowns(why) && ok;
	static uint32_t got[160];
	uint32_t n = rig_ops(key_dccimvac, got, 160);
	if (n != w.lines) {
		why.s(" ").d(n).s(" line operations, want ").d(w.lines);
		ok = false;
	}
	for (uint32_t i = 0; i < n && i < w.lines && i < 160; i++)
		if (got[i] != w.first + i * w.step) {
			why.s(" line ").d(i).s(" at ").x(got[i]).s(" want ").x(w.first + i * w.step);
			ok = false;
			break;
		}
	/* The instruction side is made coherent after the last clean. */
	int ic = rig_last_index(key_iciallu);
	int dc = rig_last_index(key_dccimvac);
	if (ic < 0 || ic < dc) {
		why.s(" ICIALLU missing or before a clean");
		ok = false;
	}
	verdict(ok, name, why);
}

void check_trapped_ops()
{
	/* CTR stand-ins: smallest data line 64 bytes, and 32 bytes. */
	constexpr uint32_t ctr64 = 0x8444c004, ctr32 = 0x84438003;
	/* The older format of CPUID-scheme ARMv6 (CTR[31:29] = 0): data line
	 * 8 << CTR[13:12] bytes; read as ARMv7, CTR[19:16] = 5 would say 128. */
	constexpr uint32_t ctr_v6_32 = 0x1d152152, ctr_v6_64 = 0x1d153152, ctr_v6_8 = 0x1d150152;
	const line_walk walks[] = {
		{0x80000010, 0x80000050, 0, ctr64, 0x80000000, 2, 64},
		{0x7ffff000, 0x80001000, 0, ctr64, 0x7ffff000, 128, 64},
		{0x7fffff00, 0x80000000, 0, ctr64, 0x7fffff00, 4, 64},
		{0x80000010, 0x80000050, 1, ctr64, 0, 0, 64},	/* caches not on yet */
		{0x80000040, 0x80000040, 0, ctr64, 0, 0, 64},	/* empty range */
		{0x1004, 0x1041, 0, ctr32, 0x1000, 3, 32},
		{0xffffffff, 0x00000000, 0, ctr64, 0xffffffc0, 1, 64},	/* the last byte */
		{0x1004, 0x1041, 0, ctr_v6_32, 0x1000, 3, 32},
		{0x80000010, 0x80000050, 0, ctr_v6_64, 0x80000000, 2, 64},
		{0x1004, 0x1011, 0, ctr_v6_8, 0x1000, 3, 8},
	};
	for (const line_walk &w : walks) {
		line name;
		name.s("v7 sync [").x(w.start).s(", ").x(w.end).s(")").s(w.flag ? " flagged" : "")
			.s(w.ctr >> 29 == 4 ? "" : " (ARMv6 cache type format)")
			.s(": ").d(w.lines).s(" lines of ").d(w.step);
		check_line_walk(name.str(), w);
	}

	/* A CPUID-scheme core without a VMSA: caches on, nothing else. */
	rig_reset();
	rig.mmfr0 = (SYSREG_READ(ID_MMFR0) & ~0xffu) | 0x30;	/* PMSAv7 only */
	uint32_t kernel = 0x40208000;
	uint32_t t = table_of(kernel);
	prepare_table(t);
	SYSREG_WRITE(TTBR0, 0x12344000);
	SYSREG_WRITE(DACR, 0x55555555);
	SYSREG_WRITE(TTBCR, 0x2);
	uint32_t s0 = SYSREG_READ(SCTLR);
	cc_regs in = sentinel_regs(0);
	in.r[4] = kernel;
	cc_regs out;
	uint32_t cpsr = read_cpsr();
	cc_call(addr(cache_start_all), &in, &out);
	uint32_t s1 = SYSREG_READ(SCTLR);
	line why;
	bool ok = kept(in, out, start_keeps, cpsr, why);
	ok = rig_clean_of_unknowns(why) && ok;
	ok = table_untouched(t, why) && ok;
	ok = expect_eq(s1 & SCTLR_M, s0 & SCTLR_M, "SCTLR.M", why) && ok;
	ok = bits_set(s1, SCTLR_C | SCTLR_I, "SCTLR", why) && ok;
	ok = expect_eq(SYSREG_READ(TTBR0), 0x12344000, "TTBR0", why) && ok;
	ok = expect_eq(SYSREG_READ(DACR), 0x55555555, "DACR", why) && ok;
	ok = expect_eq(SYSREG_READ(TTBCR), 0x2, "TTBCR", why) && ok;
	uint32_t tlb[4];
	ok = expect_eq(rig_ops(key_tlbiall, tlb, 4), 0, "TLB invalidates", why) && ok;
	verdict(ok, "v7 start without a VMSA: no table, no MMU, caches on", why);
	SYSREG_WRITE(SCTLR, s0);
	SYSREG_WRITE(TTBCR, 0);
}

/* The c7 operations logged, in order, against a list; values only where
 * want_values is given. */
bool c7_ops_are(const uint32_t *want, const uint32_t *want_values, uint32_t n, line &why)
{
	uint32_t got = 0;
	bool ok = rig.count <= rig_log_max;
	for (uint32_t i = 0; i < rig_kept(); i++) {
		uint32_t key = rig.key[i];
		if ((key & (key_read | key_unknown_trap)) || ((key >> 8) & 0xf) != 7)
			continue;
		if (got >= n || key != want[got] || (want_values && rig.value[i] != want_values[got])) {
			if (ok)
				why.s(" c7 operation ").d(got).s(": ").x(key).s(" value ").x(rig.value[i]);
			ok = false;
		}
		got++;
	}
	if (got != n) {
		why.s(" ").d(got).s(" c7 operations, want ").d(n);
		ok = false;
	}
	return ok;
}

/* A dispatch entry under the rig; stand-ins are set after rig_reset(). */
bool rig_run(uint32_t fn, uint32_t r0, uint32_t r1, uint32_t r4, uint32_t keeps, line &why)
{
	cc_regs in = sentinel_regs(0);
	in.r[0] = r0;
	in.r[1] = r1;
	in.r[4] = r4;
	cc_regs out;
	uint32_t cpsr = read_cpsr();
	cc_call(fn, &in, &out);
	bool ok = kept(in, out, keeps, cpsr, why);
	return rig_clean_of_unknowns(why) && ok;
}

/* Which barrier forms the v7 routines take. With the barrier instructions
 * (ID_ISAR4[19:16] nonzero) no CP15 barrier may appear: in HYP mode those
 * obey HSCTLR.CP15BEN. Without them (CPUID-scheme ARMv6) the CP15 forms
 * stand in their place, the first one enabling CP15BEN. The instructions
 * themselves do not trap; the stand-ins need an ARMv8 model. */
void check_barrier_forms(bool stand_ins)
{
	constexpr uint32_t kernel = 0x40208000;
	const uint32_t sync_instr[] = {key_iciallu};
	const uint32_t sync_cp15[] = {key_cp15isb, key_cp15dsb, key_iciallu, key_cp15dsb, key_cp15isb};
	const uint32_t stop_instr[] = {key_bpiall};
	const uint32_t stop_cp15[] = {key_bpiall, key_cp15dsb, key_cp15isb};
	const uint32_t start_cp15[] = {key_cp15isb, key_cp15dsb, key_cp15isb, key_cp15isb};
	const uint32_t real_isar4 = SYSREG_READ(ID_ISAR4);
	line().s("info ID_ISAR4 ").x(real_isar4).emit();
	for (int cp15 = 0; cp15 < (stand_ins ? 2 : 1); cp15++) {
		const char *form = cp15 ? " without barrier instructions: CP15 forms"
					: ": barrier instructions only";
		uint32_t s0 = SYSREG_READ(SCTLR);

		SYSREG_WRITE(SCTLR, s0 & ~SCTLR_CP15BEN);
		rig_reset();
		rig.isar4_set = cp15;
		rig.isar4 = real_isar4 & ~0xf0000u;
		line why;
		bool ok = rig_run(addr(cache_sync_range), 0x80000000, 0x80000100, kernel | 1,
				  sync_keeps, why);
		ok = cp15 ? c7_ops_are(sync_cp15, nullptr, 5, why) && ok
			  : c7_ops_are(sync_instr, nullptr, 1, why) && ok;
		line name;
		name.s("v7 sync").s(form);
		verdict(ok, name.str(), why);

		rig_reset();
		rig.isar4_set = cp15;
		rig.isar4 = real_isar4 & ~0xf0000u;
		line w2;
		ok = rig_run(addr(cache_stop_all), 0, 0, kernel, stop_keeps, w2);
		ok = cp15 ? c7_ops_are(stop_cp15, nullptr, 3, w2) && ok
			  : c7_ops_are(stop_instr, nullptr, 1, w2) && ok;
		line n2;
		n2.s("v7 stop").s(form);
		verdict(ok, n2.str(), w2);

		if (stand_ins) {
			/* Without a VMSA the start touches neither table nor MMU. */
			SYSREG_WRITE(SCTLR, s0 & ~SCTLR_CP15BEN);
			rig_reset();
			rig.isar4_set = cp15;
			rig.isar4 = real_isar4 & ~0xf0000u;
			rig.mmfr0 = (SYSREG_READ(ID_MMFR0) & ~0xffu) | 0x30;
			line w3;
			ok = rig_run(addr(cache_start_all), 0, 0, kernel, start_keeps, w3);
			ok = cp15 ? c7_ops_are(start_cp15, nullptr, 4, w3) && ok
				  : c7_ops_are(nullptr, nullptr, 0, w3) && ok;
			line n3;
			n3.s("v7 start").s(form);
			verdict(ok, n3.str(), w3);
		}
		SYSREG_WRITE(SCTLR, s0);
	}
}

/* The older families' sync routines, reached by a stand-in MIDR. With the
 * caches not on yet the data side is skipped but the instruction cache is
 * still invalidated (and the write buffer drained), since the boot loader
 * may have left it on and a self-move has just written code. */
void check_legacy_syncs()
{
	static uint32_t keys[rig_log_max], values[rig_log_max];
	const uint32_t real = SYSREG_READ(MIDR);
	const uint32_t midrs[] = {0x6901b119, 0x41069265, 0x66015261, 0x41059461, 0x41807400};
	for (uint32_t midr : midrs) {
		cache_routine r = cache_expected_table[cache_expected_row(midr)].sync;
		for (uint32_t flag = 0; flag < 2; flag++) {
			uint32_t n = 0;
			auto op = [&](uint32_t key, uint32_t value) {
				keys[n] = key;
				values[n++] = value;
			};
			bool data = !flag;
			switch (r) {
			case cache_routine::v4_sync:
				op(key_iciallu, 0);
				if (data)
					op(key_dcache_inv_all, 0);
				op(key_cp15dsb, 0);
				break;
			case cache_routine::v5tej_sync:
				/* The test-and-clean reads into the flags: QEMU does
				 * not trap that, so only the flagged case runs. */
				if (data)
					continue;
				op(key_iciallu, 0);
				op(key_cp15dsb, 0);
				break;
			case cache_routine::fa526_sync:
				if (data)
					op(key_dcache_clean_inv_all, 0);
				op(key_iciallu, 0);
				op(key_cp15dsb, 0);
				break;
			case cache_routine::mpu94x_sync:
				for (uint32_t seg = 8; data && seg-- > 0;)
					for (uint32_t idx = 64; idx-- > 0;)
						op(key_dcache_clean_inv_idx, idx << 26 | seg << 5);
				op(key_iciallu, 0);
				op(key_cp15dsb, 0);
				break;
			case cache_routine::mpu74x_sync:
				op(key_cache_inv_v3, 0);
				break;
			default:
				break;
			}
			rig_set(rig_hcr, hstr_t7, midr);
			rig_reset();
			line why;
			bool ok = n != 0;
			if (!ok)
				why.s(" no sync routine for this MIDR");
			uint32_t kernel = 0x40208000;
			ok = rig_run(addr(cache_sync_range), kernel, kernel + 0x2000, kernel | flag,
				     sync_keeps, why) && ok;
			/* Operands are checked where they mean something. */
			bool by_index = r == cache_routine::mpu94x_sync && data;
			ok = c7_ops_are(keys, by_index ? values : nullptr, n, why) && ok;
			line name;
			const char *sym = cache_routine_symbol(r);
			name.s("MIDR ").x(midr).s(" ").s(sym ? sym : "-")
				.s(flag ? ", caches not on yet: instruction side only" : ", flag clear");
			verdict(ok, name.str(), why);
		}
	}
	rig_set(rig_hcr, hstr_t7, 0);
	line why;
	verdict(expect_eq(SYSREG_READ(MIDR), real, "MIDR", why), "MIDR restored after the stand-ins", why);
}

void rig_take_down()
{
	rig_set(0, 0, 0);
	rig_reset();
	cc_regs in = sentinel_regs(0);
	in.r[0] = 0x80000000;
	in.r[1] = 0x80000100;
	in.r[4] = 0x40208000;
	cc_regs out;
	cc_call(addr(cache_sync_range), &in, &out);
	line why;
	verdict(expect_eq(rig.count, 0, "operations trapped", why), "trap rig taken down", why);
}

/* ---- exceptions ------------------------------------------------------- */

void install_catchers(uint32_t midr, uint32_t base, bool hyp)
{
	if (is_cpuid_scheme(midr) && (SYSREG_READ(ID_PFR1) & 0xf0)) {
		SYSREG_WRITE(VBAR, addr(cc_vectors));
		if (hyp)
			SYSREG_WRITE(HVBAR, addr(cc_vectors));
	} else if (base < 0x100000) {
		/* RAM at 0: ldr pc, [pc, #0x18] to each catcher. */
		auto *v = reinterpret_cast<volatile uint32_t *>(0);
		for (uint32_t i = 0; i < 8; i++) {
			v[i] = 0xe59ff018;
			v[i + 8] = addr(cc_vectors) + 4 * i;
		}
	}
}

} // namespace

/* Runs in HYP on the HYP stack. */
uint32_t cc_hyp_trap_c(uint32_t *frame, uint32_t hsr, uint32_t elr)
{
	uint32_t ec = hsr >> 26;
	if (ec == 0x12) {			/* HVC: rig control */
		if (frame[0] == rig_call) {
			SYSREG_WRITE(HCR, frame[1]);
			SYSREG_WRITE(HSTR, frame[2]);
			SYSREG_WRITE(VPIDR, frame[3] ? frame[3] : SYSREG_READ(MIDR));
			if (!frame[1] && !frame[2] && !frame[3])
				SYSREG_WRITE(HVBAR, addr(hyp_service_vectors));
		}
		return elr;
	}
	if (ec == 0x03) {			/* MCR/MRC to CP15 */
		uint32_t key = cp15_key((hsr >> 14) & 7, (hsr >> 10) & 0xf, (hsr >> 1) & 0xf,
					(hsr >> 17) & 7);
		uint32_t rt = (hsr >> 5) & 0xf;
		if (rt > 12)				/* sp, lr, pc: not in the frame */
			rig_record(key_unknown_trap | ec, elr);
		else if (hsr & 1)
			frame[rt] = id_read(key);
		else
			rig_record(key, frame[rt]);
	} else {
		rig_record(key_unknown_trap | ec, elr);
	}
	return elr + 4;
}

void cc_exception(uint32_t vector, uint32_t lr, uint32_t spsr)
{
	failed++;
	line().s("FAIL exception at vector ").x(vector * 4).s(", lr ").x(lr).s(", spsr ").x(spsr).emit();
	finish();
}

void cc_main(uint32_t entry_cpsr, uint32_t base)
{
	read_cmdline();
	uint32_t midr = SYSREG_READ(MIDR);
	bool hyp = (entry_cpsr & PSR_MODE_MASK) == PSR_MODE_HYP;
	line().s("info base ").x(base).s(" cpsr ").x(entry_cpsr).s(" options '").s(cmdline).s("'").emit();
	install_catchers(midr, base, hyp);

	if (option("hyp")) {
		line why;
		verdict(expect_eq(entry_cpsr & PSR_MODE_MASK, PSR_MODE_HYP, "mode", why),
			"entered in HYP mode", why);
		if (!hyp)
			finish();
		check_hyp_setup_in_hyp();
		check_v7_in_hyp(base);
		cc_hyp_to_svc();
		check_setup_outside_hyp();
		check_hyp_calls(base);
		finish();
	}
	check_setup_outside_hyp();
	check_flat_maps();
	if (option("alias"))
		check_aliases(base);
	check_cache_ops(base);
	finish();
}
