#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "stub/files.h"
#include "stub/log.h"
#include "tests/host/fake_file_system.h"
#include "tests/host/fake_boot_core.h"
#include "tests/host/fake_firmware.h"

namespace {

const CHAR16 initrd_word[] = {'i', 'n', 'i', 't', 'r', 'd', '='};
const CHAR16 dtb_word[] = {'d', 't', 'b', '='};

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
	std::vector<uint8_t> v(n);
	for (size_t i = 0; i < n; ++i)
		v[i] = static_cast<uint8_t>(seed + i * 7);
	return v;
}

class FilesTest : public fake::fixture {
protected:
	fake::volume image_volume{fw, 1};
	uint32_t base = 0xdeadbeef;
	uint32_t size = 0xdeadbeef;

	FilesTest()
	{
		stub_log_threshold = 7;
		stub_text_to_path_proto = nullptr;
		fw.loaded_image()->DeviceHandle = image_volume.handle;
	}

	EFI_STATUS load(const std::u16string &options, uint32_t soft = 0xffffffff, uint32_t hard = 0xffffffff)
	{
		fw.set_load_options(options);
		return stub_load_option_files(fw.loaded_image(), initrd_word, sizeof(initrd_word), soft, hard, &base,
		                              &size);
	}

	std::vector<uint8_t> loaded() const
	{
		const auto *p = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(base));
		return std::vector<uint8_t>(p, p + size);
	}

	size_t live_pages() const
	{
		size_t n = 0;
		for (const auto &a : fw.live_allocations())
			n += a.what == fake::kind::pages;
		return n;
	}
};

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts)
{
	std::vector<uint8_t> all;
	for (const auto &p : parts)
		all.insert(all.end(), p.begin(), p.end());
	return all;
}

/* Names taken from the load options, as opened on the image's own volume. */
struct name_case {
	const char *what;
	std::u16string options;
	std::vector<std::u16string> opened;
};

TEST_F(FilesTest, NamesFromTheLoadOptions)
{
	const std::u16string long_name(255, u'n');
	const std::vector<name_case> cases = {
		{"leading slashes skipped, later ones turned", u"initrd=/boot/a.img", {u"boot\\a.img"}},
		{"backslashes skipped too", u"x initrd=\\/\\a", {u"a"}},
		{"two files in order", u"initrd=a initrd=b", {u"a", u"b"}},
		{"inside a longer word", u"myinitrd=x", {u"x"}},
		{"carriage return belongs to the name", u"initrd=a\r\n", {u"a\r"}},
		{"tab belongs to the name", u"initrd=a\tb", {u"a\tb"}},
		{"stops at NUL", std::u16string(u"initrd=a") + u'\0' + u"b initrd=c", {u"a", u"c"}},
		{"quoted items are not special", u"\"x initrd=q\"", {u"q\""}},
		{"cut at 255 units, the rest searched on", u"initrd=" + long_name + u"initrd=b", {long_name, u"b"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		const auto disk = fake::image_on_new_volume(fw);
		fake::volume &vol = *disk;
		std::vector<uint8_t> expected;
		uint8_t seed = 1;
		for (const auto &n : c.opened) {
			vol.files[n] = pattern(10 + seed, seed);
			expected.insert(expected.end(), vol.files[n].begin(), vol.files[n].end());
			++seed;
		}
		fw.set_load_options(c.options, false);
		ASSERT_EQ(stub_load_option_files(fw.loaded_image(), initrd_word, sizeof(initrd_word), 0xffffffff,
		                                 0xffffffff, &base, &size),
		          EFI_SUCCESS)
			<< fake::console_text(fw);
		EXPECT_EQ(vol.opened, c.opened);
		EXPECT_EQ(loaded(), expected);
		EXPECT_EQ(vol.open_handles, 0);
		EXPECT_EQ(fake::console_text(fw), "");
	}
}

TEST_F(FilesTest, NothingToLoad)
{
	image_volume.files[u""] = pattern(5, 1);
	image_volume.files[u"e"] = {};
	const std::vector<std::u16string> cases = {
		u"", u"quiet", u"initrd=", u"x initrd", u"initrd=e", u"initrd=e initrd=e",
	};
	for (const auto &options : cases) {
		SCOPED_TRACE(fake::to_utf8(options));
		base = size = 0xdeadbeef;
		if (options.empty())
			fw.set_load_options_raw({});
		else
			fw.set_load_options(options, false);
		EXPECT_EQ(stub_load_option_files(fw.loaded_image(), initrd_word, sizeof(initrd_word), 0xffffffff,
		                                 0xffffffff, &base, &size),
		          EFI_NOT_READY);
		EXPECT_EQ(base, 0u);
		EXPECT_EQ(size, 0u);
	}
	EXPECT_EQ(fw.count("AllocatePages"), 0u);
	EXPECT_EQ(image_volume.opened, (std::vector<std::u16string>{u"e", u"e", u"e"}));
}

TEST_F(FilesTest, NullOutputsTouchNothing)
{
	fw.set_load_options(u"initrd=a");
	EXPECT_EQ(stub_load_option_files(fw.loaded_image(), initrd_word, 14, ~0u, ~0u, nullptr, &size),
	          EFI_INVALID_PARAMETER);
	EXPECT_EQ(stub_load_option_files(fw.loaded_image(), initrd_word, 14, ~0u, ~0u, &base, nullptr),
	          EFI_INVALID_PARAMETER);
	EXPECT_EQ(size, 0xdeadbeefu);
	EXPECT_EQ(base, 0xdeadbeefu);
	EXPECT_TRUE(image_volume.opened.empty());
}

TEST_F(FilesTest, EmptyNameIsOpenedLikeAnyOther)
{
	EXPECT_EQ(load(u"initrd= x"), EFI_NOT_FOUND);
	EXPECT_EQ(image_volume.opened, (std::vector<std::u16string>{u""}));
	EXPECT_EQ(fake::console_text(fw), "EFI stub: ERROR: Failed to open file: \n");
}

/* Growth of the one allocation: only when the page-rounded total grows. */
TEST_F(FilesTest, AllocationGrowsOnlyPastAPage)
{
	struct growth_case {
		size_t first, second;
		size_t allocations;
	};
	const std::vector<growth_case> cases = {
		{100, 100, 1}, {4000, 96, 1}, {3000, 2000, 2}, {4096, 1, 2}, {0, 10, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.first << "+" << c.second);
		reset(fake::config());
		const auto disk = fake::image_on_new_volume(fw);
		fake::volume &vol = *disk;
		vol.files[u"a"] = pattern(c.first, 3);
		vol.files[u"b"] = pattern(c.second, 9);
		fw.set_load_options(u"initrd=a initrd=b");
		ASSERT_EQ(stub_load_option_files(fw.loaded_image(), initrd_word, 14, ~0u, ~0u, &base, &size),
		          EFI_SUCCESS);
		EXPECT_EQ(size, c.first + c.second);
		EXPECT_EQ(loaded(), concat({vol.files[u"a"], vol.files[u"b"]}));
		const auto allocs = fw.calls_named("AllocatePages");
		ASSERT_EQ(allocs.size(), c.allocations);
		EXPECT_EQ(allocs.back().result, base);
		EXPECT_EQ(allocs.back().args[2], (c.first + c.second + 4095) / 4096);
		/* One allocation stays: the earlier one was given back. */
		ASSERT_EQ(fw.live_allocations().size(), 1u);
		EXPECT_EQ(fw.live_allocations()[0].address, base);
		EXPECT_EQ(fw.live_allocations()[0].type, EfiLoaderData);
		if (c.allocations == 2 && c.first != 0) {
			EXPECT_NE(fw.freed_at(allocs[0].result), nullptr);
		}
	}
}

TEST_F(FilesTest, ShortReadsAreCompleted)
{
	image_volume.files[u"a"] = pattern(10000, 5);
	image_volume.read_limit = 3000;
	ASSERT_EQ(load(u"initrd=a"), EFI_SUCCESS);
	EXPECT_EQ(loaded(), image_volume.files[u"a"]);
	EXPECT_EQ(image_volume.reads, 4u);
}

TEST_F(FilesTest, LimitsPassedToTheAllocation)
{
	struct limit_case {
		uint32_t soft, hard; /* offsets from the fake's memory, or all ones */
		bool soft_fails;
		std::vector<UINT64> max_addresses;
	};
	const uint32_t b = static_cast<uint32_t>(fw.base());
	const std::vector<limit_case> cases = {
		{0xffffffff, 0xffffffff, false, {0xffffffff}},
		{0xffffffff, b + 0x2000000, false, {b + 0x1ffffffull}},
		{b + 0x1000fff, b + 0x2000000, false, {b + 0x1000fffull}},
		{b + 0x1000fff, b + 0x2000000, true, {b + 0x1000fffull, b + 0x1ffffffull}},
	};
	image_volume.files[u"a"] = pattern(50, 5);
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.soft << " " << c.hard);
		const size_t before = fw.count("AllocatePages");
		if (c.soft_fails)
			fw.fail("AllocatePages", EFI_OUT_OF_RESOURCES);
		ASSERT_EQ(load(u"initrd=a", c.soft, c.hard), EFI_SUCCESS);
		auto calls = fw.calls_named("AllocatePages");
		calls.erase(calls.begin(), calls.begin() + before);
		ASSERT_EQ(calls.size(), c.max_addresses.size());
		for (size_t i = 0; i < calls.size(); ++i) {
			EXPECT_EQ(calls[i].args[0], AllocateMaxAddress);
			EXPECT_EQ(calls[i].args[3], c.max_addresses[i]);
		}
		EXPECT_LE(base + 4096ull, c.max_addresses.back() + 1);
		fw.boot_services()->FreePages(base, 1);
	}
}

TEST_F(FilesTest, FileOnTheVolumeItsPathNames)
{
	fake::volume other(fw, 2);
	other.files[u"\\dtbs\\board.dtb"] = pattern(300, 4);
	fake::text_to_path ttp(fw);
	ttp.paths[u"VenHw(2)/dtbs/board.dtb"] = other.path_to(u"/dtbs/board.dtb");
	fw.set_load_options(u"dtb=VenHw(2)/dtbs/board.dtb");
	ASSERT_EQ(stub_load_option_files(fw.loaded_image(), dtb_word, sizeof(dtb_word), ~0u, ~0u, &base, &size),
	          EFI_SUCCESS)
		<< fake::console_text(fw);
	EXPECT_EQ(ttp.asked, (std::vector<std::u16string>{u"VenHw(2)/dtbs/board.dtb"}));
	EXPECT_EQ(other.opened, (std::vector<std::u16string>{u"\\dtbs\\board.dtb"}));
	EXPECT_TRUE(image_volume.opened.empty());
	EXPECT_EQ(loaded(), other.files[u"\\dtbs\\board.dtb"]);
	/* The converted path went back to the firmware. */
	EXPECT_EQ(fw.live_allocations().size(), 1u);
	EXPECT_EQ(other.open_handles, 0);
}

TEST_F(FilesTest, PathNameWithoutTerminatorIsCut)
{
	fake::volume other(fw, 2);
	const std::u16string huge(300, u'p');
	other.files[std::u16string(255, u'p')] = pattern(20, 4);
	fake::text_to_path ttp(fw);
	fake::device_path device = fake::join({fake::hardware_node(2)});
	ttp.paths[u"long"] = fake::join({device, fake::file_path_node(huge, false), fake::end_node()});
	ASSERT_EQ(load(u"initrd=long"), EFI_SUCCESS) << fake::console_text(fw);
	EXPECT_EQ(other.opened, (std::vector<std::u16string>{std::u16string(255, u'p')}));
}

TEST_F(FilesTest, PlainNamesFallBackToTheImageVolume)
{
	image_volume.files[u"a.img"] = pattern(64, 1);
	struct fallback_case {
		const char *what;
		std::function<void()> arrange;
		std::string console;
	};
	std::unique_ptr<fake::text_to_path> ttp;
	std::unique_ptr<fake::volume> broken;
	const std::vector<fallback_case> cases = {
		{"no text-to-path protocol", [] {}, ""},
		{"name matches no device", [&] { ttp = std::make_unique<fake::text_to_path>(fw); }, ""},
		{"conversion gives nothing",
		 [&] {
			 ttp = std::make_unique<fake::text_to_path>(fw);
			 fw.fail("AllocatePool", EFI_OUT_OF_RESOURCES);
		 },
		 ""},
		{"named volume answers EFI_UNSUPPORTED",
		 [&] {
			 ttp = std::make_unique<fake::text_to_path>(fw);
			 broken = std::make_unique<fake::volume>(fw, 7);
			 broken->open_volume_status = EFI_UNSUPPORTED;
			 ttp->paths[u"a.img"] = broken->path_to(u"a.img");
		 },
		 "EFI stub: ERROR: Failed to open volume\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		stub_text_to_path_proto = nullptr;
		image_volume.opened.clear();
		fw.clear_console();
		c.arrange();
		ASSERT_EQ(load(u"initrd=a.img"), EFI_SUCCESS);
		EXPECT_EQ(image_volume.opened, (std::vector<std::u16string>{u"a.img"}));
		EXPECT_EQ(loaded(), image_volume.files[u"a.img"]);
		EXPECT_EQ(fake::console_text(fw), c.console);
		fw.boot_services()->FreePages(base, 1);
		if (ttp) {
			fw.uninstall_protocol(ttp->handle, EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL_GUID);
			ttp.reset();
		}
	}
}

/* Failures: the status, the message, nothing left loaded, every handle closed. */
TEST_F(FilesTest, FailuresReleaseEverything)
{
	struct failure_case {
		const char *what;
		std::u16string options;
		std::function<void(fake::firmware &, fake::volume &)> arrange;
		EFI_STATUS status;
		std::string console;
		size_t allocations;
	};
	const std::vector<failure_case> cases = {
		{"second file missing", u"initrd=a initrd=zz", [](auto &, auto &) {}, EFI_NOT_FOUND,
		 "EFI stub: ERROR: Failed to open file: zz\n", 1},
		{"open reports the converted name", u"initrd=/d/zz", [](auto &, auto &) {}, EFI_NOT_FOUND,
		 "EFI stub: ERROR: Failed to open file: d\\zz\n", 0},
		{"allocation for the second file", u"initrd=a initrd=big",
		 [](auto &fw, auto &) { fw.fail("AllocatePages", EFI_OUT_OF_RESOURCES, 2); }, EFI_OUT_OF_RESOURCES,
		 "EFI stub: ERROR: Failed to allocate memory for files\n", 2},
		{"read fails", u"initrd=a initrd=big",
		 [](auto &, auto &v) { v.zero_read_after = 1; }, EFI_LOAD_ERROR,
		 "EFI stub: ERROR: Failed to read file\n", 2},
		{"a directory named", u"initrd=a initrd=dir",
		 [](auto &, auto &v) {
			 v.files[u"dir"] = pattern(4096, 3);
			 v.directories = {u"dir"};
		 },
		 EFI_NOT_FOUND, "EFI stub: ERROR: Failed to open file: dir\n", 1},
		{"get info fails", u"initrd=a",
		 [](auto &, auto &v) { v.get_info_status = EFI_DEVICE_ERROR; }, EFI_DEVICE_ERROR,
		 "EFI stub: ERROR: Failed to get file info\n", 0},
		{"file of 4 GiB", u"initrd=a initrd=big",
		 [](auto &, auto &v) { v.sizes[u"big"] = 0x100000000ull + 16; }, EFI_OUT_OF_RESOURCES,
		 "EFI stub: ERROR: Failed to allocate memory for files\n", 1},
		{"total past 32 bits", u"initrd=a initrd=big",
		 [](auto &, auto &v) { v.sizes[u"big"] = 0xffffff00ull; }, EFI_OUT_OF_RESOURCES,
		 "EFI stub: ERROR: Failed to allocate memory for files\n", 1},
		{"no file system on the image's device", u"initrd=a",
		 [](auto &fw, auto &) { fw.loaded_image()->DeviceHandle = fw.new_handle(); }, EFI_UNSUPPORTED,
		 "EFI stub: ERROR: Failed to handle fs_proto\n", 0},
		{"image volume does not open", u"initrd=a",
		 [](auto &, auto &v) { v.open_volume_status = EFI_DEVICE_ERROR; }, EFI_DEVICE_ERROR,
		 "EFI stub: ERROR: Failed to open volume\n", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		const auto disk = fake::image_on_new_volume(fw);
		fake::volume &vol = *disk;
		vol.files[u"a"] = pattern(100, 1);
		vol.files[u"big"] = pattern(9000, 2);
		c.arrange(fw, vol);
		base = size = 0xdeadbeef;
		fw.set_load_options(c.options);
		EXPECT_EQ(stub_load_option_files(fw.loaded_image(), initrd_word, 14, ~0u, ~0u, &base, &size), c.status);
		EXPECT_EQ(fake::console_text(fw), c.console);
		EXPECT_EQ(base, 0xdeadbeefu);
		EXPECT_EQ(size, 0xdeadbeefu);
		EXPECT_TRUE(fw.live_allocations().empty());
		EXPECT_EQ(vol.open_handles, 0);
		EXPECT_EQ(fw.count("AllocatePages"), c.allocations);
	}
}

TEST_F(FilesTest, DeviceWithoutFilePathIsRefused)
{
	fake::volume other(fw, 2);
	fake::text_to_path ttp(fw);
	ttp.paths[u"VenHw(2)"] = fake::join({fake::hardware_node(2), fake::end_node()});
	EXPECT_EQ(load(u"initrd=VenHw(2)"), EFI_LOAD_ERROR);
	EXPECT_EQ(fake::console_text(fw), "EFI stub: WARNING: Unexpected device path node type: (7f, ff)\n");
	EXPECT_TRUE(other.opened.empty());
	EXPECT_TRUE(image_volume.opened.empty());
	EXPECT_TRUE(fw.live_allocations().empty());
	EXPECT_EQ(other.open_handles, 0);
}

} // namespace
