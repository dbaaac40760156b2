// cache_cpu_table as linked: every row's ID value and mask, and the routine
// each operation word reaches, decoded from an ELF built from the target
// objects (make cache-table-test builds it), checked against the rows the
// table must hold and against MIDRs of known processors.
#include <elf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "boot/cache_cpu_table.h"

#ifndef KAVRO_CACHE_TABLE_ELF
#define KAVRO_CACHE_TABLE_ELF "build/cachecheck/cachecheck.elf"
#endif

namespace {

struct elf_image {
	std::vector<uint8_t> bytes;
	std::map<std::string, uint32_t> symbols;	// name -> address
	std::map<uint32_t, std::string> functions;	// address -> name

	template <typename T> T at(size_t off) const
	{
		T v;
		if (off + sizeof(T) > bytes.size())
			throw std::runtime_error("ELF read out of range");
		std::memcpy(&v, bytes.data() + off, sizeof(T));
		return v;
	}

	// Bytes at a link address, from the section that holds it.
	std::optional<size_t> offset_of(uint32_t addr, uint32_t len) const
	{
		auto eh = at<Elf32_Ehdr>(0);
		for (unsigned i = 0; i < eh.e_shnum; i++) {
			auto sh = at<Elf32_Shdr>(eh.e_shoff + i * eh.e_shentsize);
			if (sh.sh_type == SHT_PROGBITS && (sh.sh_flags & SHF_ALLOC) &&
			    addr >= sh.sh_addr && addr + len <= sh.sh_addr + sh.sh_size)
				return sh.sh_offset + (addr - sh.sh_addr);
		}
		return std::nullopt;
	}
};

std::optional<elf_image> load_elf(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	if (!f)
		return std::nullopt;
	elf_image img;
	img.bytes.assign(std::istreambuf_iterator<char>(f), {});
	auto eh = img.at<Elf32_Ehdr>(0);
	if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
	    eh.e_machine != EM_ARM)
		throw std::runtime_error(path + ": not a 32-bit ARM ELF");
	for (unsigned i = 0; i < eh.e_shnum; i++) {
		auto sh = img.at<Elf32_Shdr>(eh.e_shoff + i * eh.e_shentsize);
		if (sh.sh_type != SHT_SYMTAB)
			continue;
		auto strtab = img.at<Elf32_Shdr>(eh.e_shoff + sh.sh_link * eh.e_shentsize);
		for (uint32_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
			auto sym = img.at<Elf32_Sym>(sh.sh_offset + off);
			if (!sym.st_name || sym.st_shndx == SHN_UNDEF)
				continue;
			std::string name(reinterpret_cast<const char *>(img.bytes.data()) +
					 strtab.sh_offset + sym.st_name);
			img.symbols[name] = sym.st_value;
			if (ELF32_ST_TYPE(sym.st_info) == STT_FUNC)
				img.functions[sym.st_value & ~1u] = name;
		}
	}
	return img;
}

constexpr uint32_t branch_always_mask = 0xff000000;
constexpr uint32_t branch_always = 0xea000000;	// B, condition AL, no link

// What one operation word does when executed at addr: a plain return, or a
// branch to the start of a named routine. Anything else is reported as is.
std::string decode_op(const elf_image &img, uint32_t addr, uint32_t word)
{
	if (word == CACHE_OP_RETURN_WORD)
		return "return";
	if ((word & branch_always_mask) == branch_always) {
		int32_t imm = static_cast<int32_t>(word << 8) >> 6;	// sign-extended, x4
		uint32_t target = addr + 8 + static_cast<uint32_t>(imm);
		auto it = img.functions.find(target);
		if (it != img.functions.end())
			return it->second;
		char b[64];
		std::snprintf(b, sizeof b, "branch into nothing at 0x%x", target);
		return b;
	}
	char b[64];
	std::snprintf(b, sizeof b, "not an operation word: 0x%08x", word);
	return b;
}

std::string expected_op(cache_routine r)
{
	const char *s = cache_routine_symbol(r);
	return s ? s : "return";
}

struct decoded_row {
	uint32_t id_value, id_mask;
	std::string op[3];	// start, stop, sync
};

class CacheCpuTable : public ::testing::Test {
protected:
	void SetUp() override
	{
		const char *env = std::getenv("KAVRO_CACHE_TABLE_ELF");
		std::string path = env ? env : KAVRO_CACHE_TABLE_ELF;
		auto img = load_elf(path);
		if (!img) {
			if (std::getenv("KAVRO_CACHE_TABLE_REQUIRED"))
				FAIL() << "cannot read " << path;
			GTEST_SKIP() << path << " not built; run make cache-table-test";
		}
		auto sym = img->symbols.find("cache_cpu_table");
		ASSERT_NE(sym, img->symbols.end()) << "no cache_cpu_table in " << path;
		auto off = img->offset_of(sym->second, CACHE_ROW_COUNT * CACHE_ROW_SIZE);
		ASSERT_TRUE(off.has_value()) << "cache_cpu_table not inside a loaded section";
		for (uint32_t i = 0; i < CACHE_ROW_COUNT; i++) {
			uint32_t row_addr = sym->second + i * CACHE_ROW_SIZE;
			auto row = img->at<cache_cpu_row>(*off + i * CACHE_ROW_SIZE);
			decoded_row d{row.id_value, row.id_mask, {}};
			const uint32_t words[3] = {row.start_op, row.stop_op, row.sync_op};
			const uint32_t offs[3] = {CACHE_OP_START, CACHE_OP_STOP, CACHE_OP_SYNC};
			for (int k = 0; k < 3; k++)
				d.op[k] = decode_op(*img, row_addr + offs[k], words[k]);
			rows.push_back(d);
		}
	}

	// First-match rule on the decoded table; -1 when nothing matches.
	int match(uint32_t midr) const
	{
		for (size_t i = 0; i < rows.size(); i++)
			if (((rows[i].id_value ^ midr) & rows[i].id_mask) == 0)
				return static_cast<int>(i);
		return -1;
	}

	std::vector<decoded_row> rows;
};

TEST_F(CacheCpuTable, EveryRowHoldsItsIdAndRoutines)
{
	ASSERT_EQ(rows.size(), static_cast<size_t>(CACHE_ROW_COUNT));
	for (int i = 0; i < CACHE_ROW_COUNT; i++) {
		SCOPED_TRACE("row " + std::to_string(i));
		const cache_row_expect &e = cache_expected_table[i];
		EXPECT_EQ(rows[i].id_value, e.id_value);
		EXPECT_EQ(rows[i].id_mask, e.id_mask);
		EXPECT_EQ(rows[i].op[0], expected_op(e.start));
		EXPECT_EQ(rows[i].op[1], expected_op(e.stop));
		EXPECT_EQ(rows[i].op[2], expected_op(e.sync));
	}
}

// Known processors: the row the first match picks and what it runs.
struct midr_case {
	uint32_t midr;
	int row;
	const char *start, *stop, *sync;
};

TEST_F(CacheCpuTable, KnownProcessorsPickTheirRow)
{
	const midr_case cases[] = {
		{0x41069265, 5, "cache_v4_start", "cache_v4_stop", "cache_v5tej_sync"},	// ARM926EJ-S, not row 15
		{0x41807203, 2, "cache_v4_start", "cache_v4_stop", "return"},		// ARM720T
		{0x410fb767, 17, "cache_v7_start", "cache_v7_stop", "cache_v7_sync"},	// ARM1176, not row 16
		{0x4107b362, 16, "cache_v6_start", "cache_v4_stop", "cache_v6_sync"},	// ARM1136
		{0x4401a119, 7, "cache_v4_start", "cache_v4_stop", "cache_v4_sync"},	// SA-1100
		{0x6901b119, 8, "cache_v4_start", "cache_v4_stop", "cache_v4_sync"},	// SA-1110
		{0x4104d000, 18, "return", "return", "return"},				// ARMv5T
		{0x41059461, 4, "cache_mpu94x_start", "cache_mpu94x_stop", "cache_mpu94x_sync"},	// ARM946E-S
		{0x41807400, 3, "cache_mpu74x_start", "cache_mpu74x_stop", "cache_mpu74x_sync"},	// ARM740T
		{0x41007100, 1, "return", "return", "return"},				// ARMv3 ARM710
		{0x41560600, 0, "return", "return", "return"},				// pre-ARM7 ID
		{0x54007700, 6, "return", "return", "return"},				// other ARM7 ID
		{0x66015261, 12, "cache_fa526_start", "cache_v4_stop", "cache_fa526_sync"},	// FA526
		{0x56251311, 11, "cache_v4_start", "cache_v4_stop", "cache_v5tej_sync"},	// Marvell, other part
		{0x56158131, 10, "cache_v4_start", "cache_v4_stop", "cache_v5tej_sync"},	// Marvell 0x813
		{0x69052d00, 14, "cache_v4_start", "cache_v4_stop", "cache_v4_sync"},	// PXA255
		{0x54029252, 13, "cache_v4_start", "cache_v4_stop", "cache_v4_sync"},	// TI925T
		{0x4106a262, 15, "cache_v4_start", "cache_v4_stop", "cache_v5tej_sync"},	// ARM1026EJ-S
		{0x414fc0f0, 17, "cache_v7_start", "cache_v7_stop", "cache_v7_sync"},	// Cortex-A15
	};
	for (const auto &c : cases) {
		char name[32];
		std::snprintf(name, sizeof name, "MIDR 0x%08x", c.midr);
		SCOPED_TRACE(name);
		int row = match(c.midr);
		ASSERT_EQ(row, c.row);
		EXPECT_EQ(rows[row].op[0], c.start);
		EXPECT_EQ(rows[row].op[1], c.stop);
		EXPECT_EQ(rows[row].op[2], c.sync);
		EXPECT_EQ(cache_expected_row(c.midr), c.row) << "expected table disagrees";
	}
}

// The walker has no end test: some row must match whatever MIDR it reads.
TEST_F(CacheCpuTable, SomeRowMatchesEveryId)
{
	const uint32_t ids[] = {0x00000000, 0xffffffff, 0x12345678, 0x410fd034, 0x4100c000};
	for (uint32_t id : ids)
		EXPECT_GE(match(id), 0) << std::hex << id;
}

} // namespace
