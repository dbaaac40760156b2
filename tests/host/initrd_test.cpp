#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stub/files.h"
#include "stub/initrd.h"
#include "stub/options.h"
#include "tests/host/fake_file_system.h"
#include "tests/host/fake_firmware.h"
#include "tests/host/fake_load_file2.h"
#include "tests/host/fake_tcg2.h"

namespace {

const std::string from_provider = "EFI stub: Loaded initrd from KAVRO_EFI_INITRD_MEDIA_GUID device path\r\n";
const std::string from_files = "EFI stub: Loaded initrd from command line option\r\n";
const std::string measured = "EFI stub: Measured initrd data into PCR 9\r\n";

std::string load_error(EFI_STATUS s)
{
	char text[64];
	std::snprintf(text, sizeof text, "EFI stub: ERROR: Failed to load initrd: 0x%x\r\n", s);
	return text;
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed)
{
	std::vector<uint8_t> v(n);
	for (size_t i = 0; i < n; ++i)
		v[i] = static_cast<uint8_t>(seed + i * 3);
	return v;
}

class InitrdTest : public fake::fixture {
protected:
	std::unique_ptr<fake::volume> disk;

	void SetUp() override { fresh(); }
	void TearDown() override { stub_opt_noinitrd = 0; }

	/* A firmware whose image volume holds a.img (1000 bytes) and b.img (2000). */
	void fresh()
	{
		disk.reset();
		reset(fake::config());
		stub_opt_noinitrd = 0;
		disk = fake::image_on_new_volume(fw);
		disk->files[u"a.img"] = pattern(1000, 1);
		disk->files[u"b.img"] = pattern(2000, 2);
	}

	const stub_initrd_table *table() const
	{
		return static_cast<const stub_initrd_table *>(fw.config_table(KAVRO_EFI_INITRD_MEDIA_GUID));
	}

	std::vector<uint8_t> ramdisk() const
	{
		const auto *p = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(table()->loaded_base));
		return std::vector<uint8_t>(p, p + table()->loaded_bytes);
	}

	size_t live_pages() const
	{
		size_t n = 0;
		for (const auto &a : fw.live_allocations())
			n += a.what == fake::kind::pages;
		return n;
	}
};

TEST_F(InitrdTest, FromTheProvider)
{
	struct provider_case {
		const char *what;
		bool tpm;
		EFI_STATUS hash_status;
		std::optional<UINTN> delivered;
		std::string console;
		size_t measurements;
	};
	const std::string measure_warning = "EFI stub: WARNING: Failed to measure data for event 0: 0x80000007\r\n";
	const std::vector<provider_case> cases = {
		{"without a TPM", false, EFI_SUCCESS, {}, from_provider, 0},
		{"measured", true, EFI_SUCCESS, {}, from_provider + measured, 1},
		{"measurement failing", true, EFI_DEVICE_ERROR, {}, from_provider + measure_warning, 1},
		{"zero bytes delivered", true, EFI_SUCCESS, 0, from_provider, 0},
	};
	const auto bytes = pattern(5000, 9);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fresh();
		fw.set_load_options(u"initrd=a.img");
		fake::load_file2 provider(fw, bytes);
		provider.delivered = c.delivered;
		std::optional<fake::tcg2> tpm;
		if (c.tpm) {
			tpm.emplace(fw);
			tpm->hash_status = c.hash_status;
		}
		stub_initrd_table *out = nullptr;
		EXPECT_EQ(stub_fetch_initrd(fw.loaded_image(), 0xffffffff, 0xffffffff, &out), EFI_SUCCESS);
		EXPECT_EQ(fw.console(), c.console);
		ASSERT_NE(table(), nullptr);
		EXPECT_EQ(out, table());
		const UINTN size = c.delivered.value_or(bytes.size());
		EXPECT_EQ(table()->loaded_bytes, size);
		EXPECT_EQ(ramdisk(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + size));
		EXPECT_TRUE(disk->opened.empty()) << "no file is looked at";

		ASSERT_EQ(provider.calls.size(), 2u);
		const std::vector<uint8_t> end_node = {0x7f, 0xff, 4, 0};
		EXPECT_EQ(provider.calls[0].size_in, 0u);
		EXPECT_EQ(provider.calls[0].buffer, 0u);
		EXPECT_EQ(provider.calls[0].remaining_path, end_node);
		EXPECT_EQ(provider.calls[1].size_in, bytes.size());
		EXPECT_EQ(provider.calls[1].buffer, table()->loaded_base);
		EXPECT_EQ(provider.calls[1].remaining_path, end_node);
		EXPECT_EQ(provider.calls[1].boot_policy, FALSE);

		if (tpm) {
			ASSERT_EQ(tpm->measured.size(), c.measurements);
		}
		if (c.measurements) {
			EXPECT_EQ(tpm->measured[0].data, table()->loaded_base);
			EXPECT_EQ(tpm->measured[0].length, size);
			ASSERT_GE(tpm->measured[0].event.size(), 26u + 13u);
			EXPECT_EQ(std::string(reinterpret_cast<const char *>(&tpm->measured[0].event[26])), "Kavro initrd");
		}
		/* The RAM disk's pages and the table stay for the kernel. */
		EXPECT_EQ(live_pages(), 1u);
	}
}

TEST_F(InitrdTest, ProviderPagesBelowTheHardLimit)
{
	const auto bytes = pattern(3 * 4096 + 1, 4);
	fake::load_file2 provider(fw, bytes);
	const uint32_t hard = static_cast<uint32_t>(fw.base()) + (16u << 20) + 0x123;
	ASSERT_EQ(stub_fetch_initrd(fw.loaded_image(), 0xffffffff, hard, nullptr), EFI_SUCCESS);
	const auto pages = fw.calls_named("AllocatePages");
	ASSERT_EQ(pages.size(), 1u);
	EXPECT_EQ(pages[0].args[0], AllocateMaxAddress);
	EXPECT_EQ(pages[0].args[1], EfiLoaderData);
	EXPECT_EQ(pages[0].args[2], 4u);
	EXPECT_EQ(pages[0].args[3], (static_cast<UINT64>(hard) & ~0xfffull) - 1);
	EXPECT_LE(table()->loaded_base + 4 * 4096ull, hard);
}

TEST_F(InitrdTest, ProviderFailures)
{
	struct failure_case {
		const char *what;
		std::optional<EFI_STATUS> probe;
		EFI_STATUS load;
		std::string failing_call;
		EFI_STATUS failing_status;
		EFI_STATUS expected;
		bool files_tried;
	};
	const std::vector<failure_case> cases = {
		{"probe answering success", EFI_SUCCESS, EFI_SUCCESS, "", 0, EFI_LOAD_ERROR, false},
		{"probe failing", EFI_DEVICE_ERROR, EFI_SUCCESS, "", 0, EFI_LOAD_ERROR, false},
		{"load failing", {}, EFI_DEVICE_ERROR, "", 0, EFI_LOAD_ERROR, false},
		{"no room below the limit", {}, EFI_SUCCESS, "AllocatePages", EFI_NOT_FOUND, EFI_SUCCESS, true},
		{"out of memory", {}, EFI_SUCCESS, "AllocatePages", EFI_OUT_OF_RESOURCES, EFI_OUT_OF_RESOURCES, false},
		{"device path lookup failing", {}, EFI_SUCCESS, "LocateDevicePath", EFI_DEVICE_ERROR, EFI_DEVICE_ERROR,
		 false},
		{"provider interface missing", {}, EFI_SUCCESS, "HandleProtocol", EFI_NOT_FOUND, EFI_SUCCESS, true},
		{"provider interface refused", {}, EFI_SUCCESS, "HandleProtocol", EFI_UNSUPPORTED, EFI_UNSUPPORTED,
		 false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fresh();
		fw.set_load_options(u"initrd=a.img");
		fake::load_file2 provider(fw, pattern(100, 1));
		provider.probe_status = c.probe;
		provider.load_status = c.load;
		if (!c.failing_call.empty())
			fw.fail(c.failing_call, c.failing_status);
		EXPECT_EQ(stub_fetch_initrd(fw.loaded_image(), 0xffffffff, 0xffffffff, nullptr), c.expected);
		if (c.files_tried) {
			EXPECT_EQ(fw.console(), from_files);
			ASSERT_NE(table(), nullptr);
			EXPECT_EQ(ramdisk(), disk->files[u"a.img"]);
		} else {
			EXPECT_EQ(fw.console(), load_error(c.expected));
			EXPECT_TRUE(disk->opened.empty());
			EXPECT_EQ(table(), nullptr);
			EXPECT_EQ(live_pages(), 0u);
		}
	}
}

TEST_F(InitrdTest, FromTheLoadOptions)
{
	struct files_case {
		const char *what;
		std::u16string options;
		bool file_system;
		EFI_STATUS expected;
		std::vector<std::u16string> loaded;
		std::string console;
	};
	const std::string open_error = "EFI stub: ERROR: Failed to open file: c.img\r\n";
	const std::vector<files_case> cases = {
		{"two files", u"initrd=a.img initrd=b.img", true, EFI_SUCCESS, {u"a.img", u"b.img"}, from_files},
		{"no initrd=", u"root=/dev/ram0", true, EFI_SUCCESS, {}, ""},
		{"no file system", u"initrd=a.img", false, EFI_SUCCESS, {},
		 "EFI stub: ERROR: Failed to handle fs_proto\r\n"},
		{"missing file", u"initrd=c.img", true, EFI_NOT_FOUND, {}, open_error + load_error(EFI_NOT_FOUND)},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fresh();
		fake::tcg2 tpm(fw);
		fw.set_load_options(c.options);
		if (!c.file_system)
			fw.loaded_image()->DeviceHandle = fw.new_handle();
		EXPECT_EQ(stub_fetch_initrd(fw.loaded_image(), 0xffffffff, 0xffffffff, nullptr), c.expected);
		EXPECT_EQ(fw.console(), c.console);
		EXPECT_TRUE(tpm.measured.empty()) << "files are not measured";
		if (c.loaded.empty()) {
			EXPECT_EQ(table(), nullptr);
			EXPECT_EQ(live_pages(), 0u);
			continue;
		}
		ASSERT_NE(table(), nullptr);
		std::vector<uint8_t> all;
		for (const auto &n : c.loaded)
			all.insert(all.end(), disk->files[n].begin(), disk->files[n].end());
		EXPECT_EQ(table()->loaded_bytes, all.size());
		EXPECT_EQ(ramdisk(), all);
	}
}

TEST_F(InitrdTest, NoinitrdAndNoImage)
{
	fake::load_file2 provider(fw, pattern(100, 1));
	fw.set_load_options(u"initrd=a.img");
	stub_opt_noinitrd = 1;
	EXPECT_EQ(stub_fetch_initrd(fw.loaded_image(), 0xffffffff, 0xffffffff, nullptr), EFI_SUCCESS);
	EXPECT_TRUE(fw.calls().empty());
	EXPECT_EQ(fw.console(), "");
	EXPECT_EQ(table(), nullptr);

	fresh();
	fw.set_load_options(u"initrd=a.img");
	EXPECT_EQ(stub_fetch_initrd(nullptr, 0xffffffff, 0xffffffff, nullptr), EFI_SUCCESS);
	EXPECT_TRUE(disk->opened.empty());
	EXPECT_EQ(fw.console(), "");
	EXPECT_EQ(table(), nullptr);
}

TEST_F(InitrdTest, TableFailuresReleaseTheRamDisk)
{
	struct table_case {
		const char *what;
		bool provider;
		std::string call;
		unsigned nth;
	};
	/* The file loader makes no pool allocation of its own. */
	const std::vector<table_case> cases = {
		{"provider: no table memory", true, "AllocatePool", 1},
		{"provider: table refused", true, "InstallConfigurationTable", 1},
		{"files: no table memory", false, "AllocatePool", 1},
		{"files: table refused", false, "InstallConfigurationTable", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fresh();
		fw.set_load_options(u"initrd=a.img");
		std::optional<fake::load_file2> provider;
		if (c.provider)
			provider.emplace(fw, pattern(6000, 5));
		fw.fail(c.call, EFI_OUT_OF_RESOURCES, c.nth);
		EXPECT_EQ(stub_fetch_initrd(fw.loaded_image(), 0xffffffff, 0xffffffff, nullptr), EFI_OUT_OF_RESOURCES);
		EXPECT_EQ(fw.console(), (c.provider ? from_provider : from_files) + load_error(EFI_OUT_OF_RESOURCES));
		EXPECT_EQ(table(), nullptr);
		EXPECT_EQ(live_pages(), 0u);
		EXPECT_TRUE(fw.live_allocations().empty());
	}
}

TEST_F(InitrdTest, MediaPathBytes)
{
	const std::vector<uint8_t> expected = {4,    3,    20,   0,    0x27, 0xe4, 0x68, 0x55, 0xfc, 0x68, 0x3d, 0x4f,
	                                       0xac, 0x74, 0xca, 0x55, 0x52, 0x31, 0xcc, 0x68, 0x7f, 0xff, 4,    0};
	EXPECT_EQ(fake::initrd_media_path_bytes(), expected);
}

} // namespace
