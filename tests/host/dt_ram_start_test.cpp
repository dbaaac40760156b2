// The RAM-start lookup against device trees built with libfdt. Each tree
// sits in a buffer of exactly its stated size, so a read beyond it is an
// AddressSanitizer error.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "boot/dt_ram_start.h"
#include "libfdt.h"

namespace {

using bytes = std::vector<uint8_t>;

bytes cells(std::initializer_list<uint32_t> values)
{
	bytes out;
	for (uint32_t v : values)
		for (int shift = 24; shift >= 0; shift -= 8)
			out.push_back(static_cast<uint8_t>(v >> shift));
	return out;
}

bytes text(const std::string &s)
{
	bytes out(s.begin(), s.end());
	out.push_back(0);
	return out;
}

bytes unterminated(const std::string &s)
{
	return bytes(s.begin(), s.end());
}

struct prop {
	std::string path, name;
	bytes value;
};

// Adds every missing node along path.
void ensure_node(void *fdt, const std::string &path)
{
	if (fdt_path_offset(fdt, path.c_str()) >= 0)
		return;
	const size_t cut = path.rfind('/');
	const std::string parent = cut == 0 ? "/" : path.substr(0, cut);
	ensure_node(fdt, parent);
	ASSERT_GE(fdt_add_subnode(fdt, fdt_path_offset(fdt, parent.c_str()), path.substr(cut + 1).c_str()), 0)
		<< path;
}

void set_prop(bytes &buf, const prop &p)
{
	void *fdt = buf.data();
	ensure_node(fdt, p.path);
	const int node = fdt_path_offset(fdt, p.path.c_str());
	ASSERT_GE(node, 0) << p.path;
	ASSERT_EQ(fdt_setprop(fdt, node, p.name.c_str(), p.value.data(), static_cast<int>(p.value.size())), 0);
	// libfdt leaves the alignment padding after a value as it found it;
	// zero it, so that a read past an unterminated value would see a NUL.
	int len;
	auto *value = static_cast<uint8_t *>(fdt_getprop_w(fdt, fdt_path_offset(fdt, p.path.c_str()), p.name.c_str(), &len));
	ASSERT_NE(value, nullptr);
	for (int i = len; i % 4; ++i)
		value[i] = 0;
}

// A packed tree in a vector of exactly its totalsize.
bytes build(const std::vector<prop> &props)
{
	bytes buf(1 << 16);
	EXPECT_EQ(fdt_create_empty_tree(buf.data(), static_cast<int>(buf.size())), 0);
	for (const auto &p : props)
		set_prop(buf, p);
	EXPECT_EQ(fdt_pack(buf.data()), 0);
	buf.resize(fdt_totalsize(buf.data()));
	buf.shrink_to_fit();
	return buf;
}

const bytes memory = text("memory");
const prop cells_1_1[] = {{"/", "#address-cells", cells({1})}, {"/", "#size-cells", cells({1})}};
const prop cells_2_2[] = {{"/", "#address-cells", cells({2})}, {"/", "#size-cells", cells({2})}};

std::vector<prop> with(std::initializer_list<prop> head, std::initializer_list<prop> rest)
{
	std::vector<prop> v(head);
	v.insert(v.end(), rest);
	return v;
}

std::vector<prop> one_one(std::initializer_list<prop> rest)
{
	std::vector<prop> v(std::begin(cells_1_1), std::end(cells_1_1));
	v.insert(v.end(), rest);
	return v;
}

std::vector<prop> two_two(std::initializer_list<prop> rest)
{
	std::vector<prop> v(std::begin(cells_2_2), std::end(cells_2_2));
	v.insert(v.end(), rest);
	return v;
}

constexpr uint32_t D = 0x40123456; // not 2 MiB aligned: shows when it comes back unrounded

struct lookup_case {
	const char *what;
	std::vector<prop> tree;
	uint32_t def;
	uint32_t expected;
};

const std::vector<lookup_case> &lookup_cases()
{
	static const std::vector<lookup_case> cases = {
		{"no memory node", one_one({{"/cpus", "x", cells({1})}}), D, D},
		{"bank holding the default gives it unrounded",
		 one_one({{"/memory@40000000", "device_type", memory}, {"/memory@40000000", "reg", cells({0x40000000, 0x08000000})}}),
		 D, D},
		{"bank holding the default wins over a lower bank later in the walk",
		 one_one({{"/memory@40000000", "device_type", memory},
			  {"/memory@40000000", "reg", cells({0x40000000, 0x08000000})},
			  {"/memory@20000000", "device_type", memory},
			  {"/memory@20000000", "reg", cells({0x20000000, 0x01000000})}}),
		 D, D},
		{"default outside: lowest base rounded up to 2 MiB",
		 one_one({{"/memory", "device_type", memory}, {"/memory", "reg", cells({0x80100000, 0x01000000})}}), D,
		 0x80200000},
		{"an aligned base stays",
		 one_one({{"/memory", "device_type", memory}, {"/memory", "reg", cells({0x80000000, 0x01000000})}}), D,
		 0x80000000},
		{"lowest base over all entries and nodes",
		 one_one({{"/m1", "device_type", memory},
			  {"/m1", "reg", cells({0x90000000, 0x1000, 0x80300000, 0x1000})},
			  {"/m2", "device_type", memory},
			  {"/m2", "reg", cells({0x88000000, 0x1000})}}),
		 D, 0x80400000},
		{"nested memory node and any node name",
		 one_one({{"/soc/bank", "device_type", memory}, {"/soc/bank", "reg", cells({0x60000000, 0x1000})}}), D,
		 0x60000000},
		{"base 0", one_one({{"/memory", "device_type", memory}, {"/memory", "reg", cells({0, 0x1000})}}),
		 0x48000000, 0},
		{"usable range: lowest overlap, even with the default in a bank",
		 one_one({{"/chosen", "kavro,usable-memory-range", cells({0x84100000, 0x01000000})},
			  {"/memory", "device_type", memory},
			  {"/memory", "reg", cells({0x80000000, 0x10000000})}}),
		 0x80000000, 0x84200000},
		{"usable range: entry base above the range base",
		 one_one({{"/chosen", "kavro,usable-memory-range", cells({0x70000000, 0x20000000})},
			  {"/memory", "device_type", memory},
			  {"/memory", "reg", cells({0x60000000, 0x1000, 0x80100000, 0x1000})}}),
		 D, 0x80200000},
		{"usable range overlapping no entry",
		 one_one({{"/chosen", "kavro,usable-memory-range", cells({0x90000000, 0x1000})},
			  {"/memory", "device_type", memory},
			  {"/memory", "reg", cells({0x80000000, 0x01000000})}}),
		 D, D},
		{"usable range touching an entry's end does not overlap",
		 one_one({{"/chosen", "kavro,usable-memory-range", cells({0x81000000, 0x1000})},
			  {"/memory", "device_type", memory},
			  {"/memory", "reg", cells({0x80000000, 0x01000000})}}),
		 D, D},
		{"usable range of size 0",
		 one_one({{"/chosen", "kavro,usable-memory-range", cells({0x80000000, 0})},
			  {"/memory", "device_type", memory},
			  {"/memory", "reg", cells({0x80000000, 0x01000000})}}),
		 D, D},
		{"usable range above 4 GiB",
		 two_two({{"/chosen", "kavro,usable-memory-range", cells({1, 0x80000000, 0, 0x1000})},
			  {"/memory", "device_type", memory},
			  {"/memory", "reg", cells({0, 0x80000000, 0, 0x01000000})}}),
		 D, D},
		{"usable range shorter than an entry is no range",
		 one_one({{"/chosen", "kavro,usable-memory-range", cells({0x84000000})},
			  {"/memory", "device_type", memory},
			  {"/memory", "reg", cells({0x80000000, 0x10000000})}}),
		 0x80000000, 0x80000000},
		{"usable-memory hides reg",
		 one_one({{"/memory", "device_type", memory},
			  {"/memory", "reg", cells({0x80000000, 0x01000000})},
			  {"/memory", "kavro,usable-memory", cells({0x90100000, 0x01000000})}}),
		 D, 0x90200000},
		{"entries of size 0 are skipped",
		 one_one({{"/memory", "device_type", memory}, {"/memory", "reg", cells({0x70000000, 0, 0x80000000, 0x1000})}}),
		 D, 0x80000000},
		{"entries above 4 GiB are skipped",
		 two_two({{"/memory", "device_type", memory},
			  {"/memory", "reg", cells({1, 0, 0, 0x1000, 0, 0x80000000, 0, 0x1000})}}),
		 D, 0x80000000},
		{"64-bit size reaching past the default",
		 two_two({{"/memory", "device_type", memory}, {"/memory", "reg", cells({0, 0x80000000, 1, 0})}}),
		 0xc0000000, 0xc0000000},
		{"end wraps modulo 2^64",
		 with({{"/", "#size-cells", cells({2})}},
		      {{"/memory", "device_type", memory}, {"/memory", "reg", cells({0x80000000, 0xffffffff, 0xffffffff})}}),
		 0x90000000, 0x80000000},
		{"property shorter than an entry skips the node",
		 one_one({{"/m1", "device_type", memory},
			  {"/m1", "reg", cells({0x10000000})},
			  {"/m2", "device_type", memory},
			  {"/m2", "reg", cells({0x80000000, 0x1000})}}),
		 D, 0x80000000},
		{"trailing part entry is ignored",
		 one_one({{"/memory", "device_type", memory}, {"/memory", "reg", cells({0x80000000, 0x1000, 0x10000000})}}),
		 D, 0x80000000},
		{"status is not looked at",
		 one_one({{"/memory", "device_type", memory},
			  {"/memory", "status", text("disabled")},
			  {"/memory", "reg", cells({0x80000000, 0x1000})}}),
		 D, 0x80000000},
		{"other device types and nodes without one are skipped",
		 one_one({{"/a", "device_type", text("memoryx")},
			  {"/a", "reg", cells({0x10000000, 0x1000})},
			  {"/b", "reg", cells({0x20000000, 0x1000})},
			  {"/c", "device_type", text("cpu")},
			  {"/c", "reg", cells({0x30000000, 0x1000})},
			  {"/d", "device_type", memory},
			  {"/d", "reg", cells({0x80000000, 0x1000})}}),
		 D, 0x80000000},
		{"missing cell counts count as 1",
		 {{"/memory", "device_type", memory}, {"/memory", "reg", cells({0x80100000, 0x1000})}}, D, 0x80200000},
		{"cell counts shorter than 4 bytes count as 1",
		 {{"/", "#address-cells", {0, 2}},
		  {"/", "#size-cells", {0, 0, 2}},
		  {"/memory", "device_type", memory},
		  {"/memory", "reg", cells({0x80100000, 0x1000})}},
		 D, 0x80200000},
		{"#address-cells 3", with({{"/", "#address-cells", cells({3})}}, {{"/memory", "device_type", memory}, {"/memory", "reg", cells({0, 0, 0x80000000, 0x1000})}}), D, D},
		{"#size-cells 3", with({{"/", "#size-cells", cells({3})}}, {{"/memory", "device_type", memory}, {"/memory", "reg", cells({0x80000000, 0, 0, 0x1000})}}), D, D},
		{"#address-cells 0", with({{"/", "#address-cells", cells({0})}}, {{"/memory", "device_type", memory}, {"/memory", "reg", cells({0x80000000})}}), D, D},
		{"#size-cells 0", with({{"/", "#size-cells", cells({0})}}, {{"/memory", "device_type", memory}, {"/memory", "reg", cells({0x80000000})}}), D, D},
		{"lowest base in the last 2 MiB cannot be rounded",
		 one_one({{"/memory", "device_type", memory}, {"/memory", "reg", cells({0xffe00001, 0x1000})}}), D, D},
		{"base 0xffe00000 is the highest that rounds",
		 one_one({{"/memory", "device_type", memory}, {"/memory", "reg", cells({0xffe00000, 0x1000})}}), D,
		 0xffe00000},
	};
	return cases;
}

TEST(DtRamStart, LookupTable)
{
	for (const auto &c : lookup_cases()) {
		SCOPED_TRACE(c.what);
		const bytes tree = build(c.tree);
		EXPECT_EQ(dt_ram_start(c.def, tree.data()), c.expected);
	}
}

TEST(DtRamStart, NoTreeGivesTheDefault)
{
	EXPECT_EQ(dt_ram_start(D, nullptr), D);
	// An ATAG list (ATAG_CORE first) is passed on unread.
	const bytes tags = {5, 0, 0, 0, 0x01, 0x00, 0x41, 0x54, 0, 0, 0, 0};
	EXPECT_EQ(dt_ram_start(D, tags.data()), D);
}

// device_type is compared as a string: a value that lacks its own NUL
// still ends at the first zero byte after it, in the padding or at the
// next tag, which begins with one.
TEST(DtRamStart, DeviceTypeComparedAsAString)
{
	struct type_case {
		const char *what;
		bytes value;
		uint8_t padding;
		uint32_t expected;
	};
	const type_case cases[] = {
		{"\"memory\" without its NUL", unterminated("memory"), 0, 0x80000000},
		{"\"memory\" without its NUL, then padding that is not zero", unterminated("memory"), 'x', D},
		{"\"memory\" and its NUL, then padding that is not zero", memory, 'x', 0x80000000},
		{"\"memor\" without its NUL", unterminated("memor"), 0, D},
		{"\"memo\" without its NUL: the next tag ends it", unterminated("memo"), 0, D},
		{"empty value", {}, 0, D},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		bytes t = build(one_one({{"/memory", "device_type", c.value}, {"/memory", "reg", cells({0x80000000, 0x1000})}}));
		int len;
		auto *value = static_cast<uint8_t *>(fdt_getprop_w(t.data(), fdt_path_offset(t.data(), "/memory"), "device_type", &len));
		ASSERT_NE(value, nullptr);
		ASSERT_EQ(len, static_cast<int>(c.value.size()));
		for (int i = len; i % 4; ++i)
			value[i] = c.padding;
		EXPECT_EQ(dt_ram_start(D, t.data()), c.expected);
	}
}

// Damaged headers are refused before any block is read.
TEST(DtRamStart, DamagedHeadersGiveTheDefault)
{
	const bytes good = build(one_one({{"/memory", "device_type", memory}, {"/memory", "reg", cells({0x80000000, 0x1000})}}));
	ASSERT_EQ(dt_ram_start(D, good.data()), 0x80000000u);
	struct damage {
		const char *what;
		size_t offset;
		uint32_t value;
	};
	const damage cases[] = {
		{"totalsize below the header", 4, 16},
		{"structure block beyond totalsize", 8, 0x10000},
		{"strings block beyond totalsize", 12, 0x10000},
		{"structure size beyond totalsize", 36, 0x10000},
		{"strings size beyond totalsize", 32, 0x10000},
		{"version too old", 20, 1},
		{"last compatible version too new", 24, 0x100},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		bytes t = good;
		const bytes v = cells({c.value});
		std::copy(v.begin(), v.end(), t.begin() + static_cast<long>(c.offset));
		EXPECT_EQ(dt_ram_start(D, t.data()), D);
	}
}

// libfdt reads tags as words: a structure block off word alignment, or a
// tree not on an 8-byte boundary, must not be walked at all.
TEST(DtRamStart, MisalignedTreesGiveTheDefault)
{
	const bytes good = build(one_one({{"/memory", "device_type", memory}, {"/memory", "reg", cells({0x80000000, 0x1000})}}));
	const uint32_t off_struct = fdt_off_dt_struct(good.data());
	ASSERT_LT(fdt_off_dt_strings(good.data()), fdt_totalsize(good.data()));
	ASSERT_GT(fdt_off_dt_strings(good.data()), off_struct);

	// Two bytes slipped in before the structure block, every offset fixed up.
	bytes shifted(good.begin(), good.begin() + off_struct);
	shifted.insert(shifted.end(), {0, 0});
	shifted.insert(shifted.end(), good.begin() + off_struct, good.end());
	fdt_set_off_dt_struct(shifted.data(), off_struct + 2);
	fdt_set_off_dt_strings(shifted.data(), fdt_off_dt_strings(good.data()) + 2);
	fdt_set_totalsize(shifted.data(), fdt_totalsize(good.data()) + 2);
	EXPECT_EQ(dt_ram_start(D, shifted.data()), D);

	for (size_t offset : {0, 1, 2, 4, 8}) {
		std::vector<uint64_t> room(good.size() / 8 + 2);
		auto *at = reinterpret_cast<uint8_t *>(room.data()) + offset;
		std::copy(good.begin(), good.end(), at);
		EXPECT_EQ(dt_ram_start(D, at), offset % 8 ? D : 0x80000000u) << "offset " << offset;
	}
}

// A chain of tags that never reaches FDT_END inside the structure block is
// not walked: after its last value no tag may follow to end a string.
TEST(DtRamStart, ChainWithoutItsEndGivesTheDefault)
{
	const bytes good = build(one_one({{"/memory", "device_type", memory}, {"/memory", "reg", cells({0x80000000, 0x1000})}}));
	ASSERT_EQ(dt_ram_start(D, good.data()), 0x80000000u);
	const uint32_t end_tag = fdt_off_dt_struct(good.data()) + fdt_size_dt_struct(good.data()) - 4;
	ASSERT_EQ(fdt32_ld(reinterpret_cast<const fdt32_t *>(good.data() + end_tag)), uint32_t{FDT_END});
	struct damage {
		const char *what;
		size_t offset;
		uint32_t value;
	};
	const damage cases[] = {
		{"FDT_END replaced by a tag libfdt does not know", end_tag, 0x0a},
		{"structure block cut before FDT_END", 36, fdt_size_dt_struct(good.data()) - 4},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		bytes t = good;
		const bytes v = cells({c.value});
		std::copy(v.begin(), v.end(), t.begin() + static_cast<long>(c.offset));
		EXPECT_EQ(dt_ram_start(D, t.data()), D);
	}
}

// A property length that points back into the structure block would hold
// libfdt's walk in an endless loop. Run in a child, so a hang fails the
// test instead of stalling it.
TEST(DtRamStart, PropertyLengthGoingBackwardGivesTheDefault)
{
	for (int32_t len : {-12, -16, -100}) {
		bytes t = build(one_one({{"/memory", "device_type", memory},
					 {"/memory", "status", text("okay")},
					 {"/memory", "reg", cells({0x80000000, 0x1000})}}));
		const int node = fdt_path_offset(t.data(), "/memory");
		auto *value = static_cast<uint8_t *>(fdt_getprop_w(t.data(), node, "status", nullptr));
		ASSERT_NE(value, nullptr);
		const bytes field = cells({static_cast<uint32_t>(len)});
		std::copy(field.begin(), field.end(), value - 8); // tag, len, nameoff, value

		const pid_t child = fork();
		ASSERT_GE(child, 0);
		if (child == 0) {
			alarm(5);
			_exit(dt_ram_start(D, t.data()) == D ? 0 : 1);
		}
		int status = 0;
		ASSERT_EQ(waitpid(child, &status, 0), child);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "length " << len << ", status " << status;
	}
}

// libfdt ends a walk that cannot read its next tag as if it had met the
// block's FDT_END: a block without one is not walked.
TEST(DtRamStart, StructureBlockWithoutItsEndGivesTheDefault)
{
	bytes t = build(one_one({{"/memory", "device_type", memory}, {"/memory", "reg", cells({0x80000000, 0x1000})}}));
	ASSERT_EQ(dt_ram_start(D, t.data()), 0x80000000u);
	const uint32_t end = fdt_off_dt_struct(t.data()) + fdt_size_dt_struct(t.data()) - 4;
	int next;
	ASSERT_EQ(fdt_next_tag(t.data(), static_cast<int>(end - fdt_off_dt_struct(t.data())), &next), uint32_t{FDT_END});
	const bytes nop = cells({FDT_NOP});
	std::copy(nop.begin(), nop.end(), t.begin() + end);
	EXPECT_EQ(dt_ram_start(D, t.data()), D);
}

// libfdt takes offset 0 for "/" whatever tag lies there. With an FDT_NOP
// before the root, the root's two-cell counts would read as missing and
// the bank <0 0x40000000 0 0x100000> as two one-cell entries of base 0
// that end below the default: a RAM start of 0. Such a tree is not walked.
TEST(DtRamStart, NopBeforeTheRootGivesTheDefault)
{
	const bytes good = build(two_two({{"/memory", "device_type", memory},
	                                  {"/memory", "reg", cells({0, 0x40000000, 0, 0x100000})}}));
	ASSERT_EQ(dt_ram_start(D, good.data()), 0x40000000u);
	const uint32_t off_struct = fdt_off_dt_struct(good.data());
	ASSERT_GT(fdt_off_dt_strings(good.data()), off_struct);

	// One FDT_NOP slipped in before the root, every offset fixed up.
	bytes t(good.begin(), good.begin() + off_struct);
	const bytes nop = cells({FDT_NOP});
	t.insert(t.end(), nop.begin(), nop.end());
	t.insert(t.end(), good.begin() + off_struct, good.end());
	fdt_set_off_dt_strings(t.data(), fdt_off_dt_strings(good.data()) + 4);
	fdt_set_size_dt_struct(t.data(), fdt_size_dt_struct(good.data()) + 4);
	fdt_set_totalsize(t.data(), fdt_totalsize(good.data()) + 4);
	ASSERT_EQ(fdt_check_header(t.data()), 0);
	EXPECT_EQ(dt_ram_start(D, t.data()), D);
}

// libfdt's property walk stops at a node's first subnode. With the root's
// cell counts after its memory node they would read as missing, and the
// same bank as above would give a RAM start of 0. Such a tree is not walked.
TEST(DtRamStart, RootPropertiesAfterASubnodeGiveTheDefault)
{
	const bytes bank = cells({0, 0x40000000, 0, 0x100000});
	const bytes two = cells({2});
	const auto tree = [&](bool counts_first) {
		bytes t(4096);
		fdt_create(t.data(), static_cast<int>(t.size()));
		fdt_finish_reservemap(t.data());
		fdt_begin_node(t.data(), "");
		const auto counts = [&] {
			fdt_property(t.data(), "#address-cells", two.data(), static_cast<int>(two.size()));
			fdt_property(t.data(), "#size-cells", two.data(), static_cast<int>(two.size()));
		};
		if (counts_first)
			counts();
		fdt_begin_node(t.data(), "memory");
		fdt_property_string(t.data(), "device_type", "memory");
		fdt_property(t.data(), "reg", bank.data(), static_cast<int>(bank.size()));
		fdt_end_node(t.data());
		if (!counts_first)
			counts();
		fdt_end_node(t.data());
		EXPECT_EQ(fdt_finish(t.data()), 0);
		return t;
	};
	EXPECT_EQ(dt_ram_start(D, tree(true).data()), 0x40000000u);
	const bytes late = tree(false);
	ASSERT_EQ(fdt_check_header(late.data()), 0);
	EXPECT_EQ(dt_ram_start(D, late.data()), D);
}

TEST(DtRamStart, CellHelpers)
{
	const bytes c = cells({0x12345678, 0x9abcdef0, 0x11111111});
	EXPECT_EQ(dt_read_cells(c.data(), 2), 0x123456789abcdef0ull);
	EXPECT_EQ(dt_read_cells(c.data(), 1), 0x12345678ull);
	EXPECT_EQ(dt_read_cells(c.data(), 3), 0x12345678ull);
	EXPECT_EQ(dt_read_cells(c.data() + 4, 1), 0x9abcdef0ull);

	const bytes tree = build({{"/", "#address-cells", cells({2})},
				  {"/", "#size-cells", {0, 0, 1}},
				  {"/", "wide", cells({7, 8})},
				  {"/", "empty", {}}});
	EXPECT_EQ(dt_root_cells(tree.data(), "#address-cells"), 2u);
	EXPECT_EQ(dt_root_cells(tree.data(), "#size-cells"), 1u);
	EXPECT_EQ(dt_root_cells(tree.data(), "wide"), 7u);
	EXPECT_EQ(dt_root_cells(tree.data(), "empty"), 1u);
	EXPECT_EQ(dt_root_cells(tree.data(), "missing"), 1u);
}

} // namespace
