/* System registers, named once. Usable from GNU assembler (.S) and C++.
 *
 * Each name expands to its coprocessor encoding "cp, opc1, CRn, CRm, opc2".
 * Assembly:  sysreg_read r0, SCTLR      /  sysreg_write r0, SCTLR
 * C++:       SYSREG_READ(SCTLR)         /  SYSREG_WRITE(SCTLR, v)
 * Cache and TLB operations are write-only registers and use the same macros.
 */
#ifndef KAVRO_BOOT_SYSREG_H
#define KAVRO_BOOT_SYSREG_H

/* Identification */
#define MIDR        15, 0, c0, c0, 0
#define CTR         15, 0, c0, c0, 1
#define MPIDR       15, 0, c0, c0, 5
#define ID_PFR0     15, 0, c0, c1, 0
#define ID_PFR1     15, 0, c0, c1, 1
#define ID_MMFR0    15, 0, c0, c1, 4
#define ID_MMFR1    15, 0, c0, c1, 5
#define ID_ISAR1    15, 0, c0, c2, 1

/* PL1 system control and translation */
#define SCTLR       15, 0, c1, c0, 0
#define TTBR0       15, 0, c2, c0, 0
#define TTBCR       15, 0, c2, c0, 2
#define DACR        15, 0, c3, c0, 0

/* Protection unit (ARM740T, ARM940T, ARM946E-S) */
#define MPU_DCACHEABLE  15, 0, c2, c0, 0
#define MPU_ICACHEABLE  15, 0, c2, c0, 1
#define MPU_BUFFERABLE  15, 0, c3, c0, 0
#define MPU_DAP         15, 0, c5, c0, 0
#define MPU_IAP         15, 0, c5, c0, 1
#define MPU_DREGION7    15, 0, c6, c7, 0
#define MPU_IREGION7    15, 0, c6, c7, 1

/* Cache, barrier and TLB maintenance */
#define CACHE_INV_V3        15, 0, c7, c0, 0
#define ICIALLU             15, 0, c7, c5, 0
#define CP15ISB             15, 0, c7, c5, 4
#define BPIALL              15, 0, c7, c5, 6
#define DCACHE_INV_ALL      15, 0, c7, c6, 0
#define IDCACHE_INV_ALL     15, 0, c7, c7, 0
#define CP15DSB             15, 0, c7, c10, 4
#define DCACHE_CLEAN_INV_ALL 15, 0, c7, c14, 0
#define DCCIMVAC            15, 0, c7, c14, 1
#define DCACHE_CLEAN_INV_IDX 15, 0, c7, c14, 2
#define DCACHE_TEST_CLEAN_INV 15, 0, c7, c14, 3
#define UCACHE_CLEAN_INV_ALL 15, 0, c7, c15, 0
#define TLBIALL             15, 0, c8, c7, 0

/* HYP mode (virtualization extensions) */
#define VPIDR       15, 4, c0, c0, 0
#define VMPIDR      15, 4, c0, c0, 5
#define HSCTLR      15, 4, c1, c0, 0
#define HCR         15, 4, c1, c1, 0
#define HDCR        15, 4, c1, c1, 1
#define HCPTR       15, 4, c1, c1, 2
#define HSTR        15, 4, c1, c1, 3
#define HVBAR       15, 4, c12, c0, 0
#define ICC_HSRE    15, 4, c12, c9, 5
#define ICH_HCR     15, 4, c12, c11, 0

/* Processor modes and status bits */
#define PSR_MODE_MASK   0x1f
#define PSR_MODE_USR    0x10
#define PSR_MODE_SVC    0x13
#define PSR_MODE_HYP    0x1a
#define PSR_F_BIT       0x40
#define PSR_I_BIT       0x80
#define PSR_A_BIT       0x100

/* SCTLR / HSCTLR bits */
#define SCTLR_M     (1 << 0)
#define SCTLR_A     (1 << 1)
#define SCTLR_C     (1 << 2)
#define SCTLR_W     (1 << 3)
#define SCTLR_CP15BEN (1 << 5)
#define SCTLR_I     (1 << 12)
#define SCTLR_RR    (1 << 14)
#define SCTLR_U     (1 << 22)
#define SCTLR_TRE   (1 << 28)
#define HSCTLR_TE   (1 << 30)

#ifdef __ASSEMBLER__

	.macro sysreg_mrc rd, cp, opc1, crn, crm, opc2
	mrc	p\cp, \opc1, \rd, \crn, \crm, \opc2
	.endm
	.macro sysreg_mcr rd, cp, opc1, crn, crm, opc2
	mcr	p\cp, \opc1, \rd, \crn, \crm, \opc2
	.endm
	.macro sysreg_mrc_cond cond, rd, cp, opc1, crn, crm, opc2
	mrc\cond	p\cp, \opc1, \rd, \crn, \crm, \opc2
	.endm
	.macro sysreg_mcr_cond cond, rd, cp, opc1, crn, crm, opc2
	mcr\cond	p\cp, \opc1, \rd, \crn, \crm, \opc2
	.endm

/* The extra level of expansion splits a register name into its fields. */
#define SYSREG_X_(m, ...) m __VA_ARGS__
#define sysreg_read(rd, reg)  SYSREG_X_(sysreg_mrc, rd, reg)
#define sysreg_write(rd, reg) SYSREG_X_(sysreg_mcr, rd, reg)
#define sysreg_read_cond(c, rd, reg)  SYSREG_X_(sysreg_mrc_cond, c, rd, reg)
#define sysreg_write_cond(c, rd, reg) SYSREG_X_(sysreg_mcr_cond, c, rd, reg)

#else /* C++ */

#define SYSREG_STR_(x) #x
#define SYSREG_MRC_(cp, o1, n, m, o2) \
	"mrc p" SYSREG_STR_(cp) ", " SYSREG_STR_(o1) ", %0, " SYSREG_STR_(n) ", " SYSREG_STR_(m) ", " SYSREG_STR_(o2)
#define SYSREG_MCR_(cp, o1, n, m, o2) \
	"mcr p" SYSREG_STR_(cp) ", " SYSREG_STR_(o1) ", %0, " SYSREG_STR_(n) ", " SYSREG_STR_(m) ", " SYSREG_STR_(o2)
#define SYSREG_X_(m, ...) m(__VA_ARGS__)

#define SYSREG_READ(reg) ({ unsigned int v_; \
	__asm__ volatile(SYSREG_X_(SYSREG_MRC_, reg) : "=r"(v_)); v_; })
#define SYSREG_WRITE(reg, val) do { unsigned int v_ = (val); \
	__asm__ volatile(SYSREG_X_(SYSREG_MCR_, reg) :: "r"(v_) : "memory"); } while (0)

/* DSB SY and ISB SY of ARMv7 and later, for code built for an older baseline
 * that runs only on such cores (the UEFI stub). Unlike their CP15 forms they
 * do not depend on CP15BEN, which HYP mode takes from HSCTLR. */
#ifdef __thumb__
/* The encodings are ARM ones: in Thumb code they would be other instructions. */
#define ARMV7_DSB() static_assert(false, "ARMV7_DSB is for ARM-state code")
#define ARMV7_ISB() static_assert(false, "ARMV7_ISB is for ARM-state code")
#else
#define ARMV7_DSB() __asm__ volatile(".inst 0xf57ff04f" ::: "memory")
#define ARMV7_ISB() __asm__ volatile(".inst 0xf57ff06f" ::: "memory")
#endif

#endif

/* Exception vector base (Security Extensions) */
#define VBAR        15, 0, c12, c0, 0

/* Instruction-set feature: bits [19:16] = barrier instructions present */
#define ID_ISAR4    15, 0, c0, c2, 4

/* HYP syndrome: why the last exception was taken to HYP mode */
#define HSR         15, 4, c5, c2, 0

#endif
