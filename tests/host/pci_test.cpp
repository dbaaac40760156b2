#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "stub/pci.h"
#include "tests/host/fake_firmware.h"
#include "tests/host/fake_pci.h"

namespace {

const std::string locate_error = "EFI stub: ERROR: Failed to locate PCI I/O handles'\r\n";
const std::string alloc_error = "EFI stub: ERROR: Failed to allocate memory for 'pci_handle'\r\n";
const std::string write_error = "EFI stub: ERROR: Failed to disable PCI busmastering\r\n";

class PciTest : public fake::fixture {
protected:
	std::vector<std::unique_ptr<fake::pci_function>> devices;

	fake::pci_function &add(UINTN bus, UINT16 class_word, UINT16 command)
	{
		devices.push_back(std::make_unique<fake::pci_function>(fw, bus, class_word, command));
		return *devices.back();
	}

	std::vector<UINT64> disconnected() const
	{
		std::vector<UINT64> r;
		for (const auto &c : fw.calls_named("DisconnectController")) {
			EXPECT_EQ(c.args[1], 0u) << "no driver image";
			EXPECT_EQ(c.args[2], 0u) << "no child";
			r.push_back(c.args[0]);
		}
		return r;
	}

	static std::vector<UINT16> writes(const fake::pci_function &d)
	{
		std::vector<UINT16> r;
		for (const auto &a : d.accesses)
			if (a.write) {
				EXPECT_EQ(a.offset, 0x04u);
				EXPECT_EQ(a.width, EfiPciIoWidthUint16);
				EXPECT_EQ(a.count, 1u);
				r.push_back(a.value);
			}
		return r;
	}
};

UINT64 handle_addr(const fake::pci_function &d)
{
	return reinterpret_cast<uintptr_t>(d.handle);
}

struct device_case {
	const char *what;
	UINTN bus;
	UINT16 class_word, command;
	bool disconnected;
	std::vector<UINT16> written;
};

TEST_F(PciTest, DisconnectsBeyondBusZeroAndStopsBridges)
{
	const std::vector<device_case> cases = {
		{"VGA on bus 1 keeps its drivers", 1, 0x0300, 0x0007, false, {}},
		{"other display on bus 1", 1, 0x0380, 0x0007, true, {}},
		{"network on bus 0", 0, 0x0200, 0x0007, false, {}},
		{"network on bus 1", 1, 0x0200, 0x0007, true, {}},
		{"bridge on bus 0", 0, 0x0604, 0x0007, false, {0x0003}},
		{"bridge on bus 1", 1, 0x0604, 0x0007, true, {0x0003}},
		{"bridge already without bus mastering", 0, 0x0604, 0x0003, false, {}},
		{"bridge keeps its other command bits", 2, 0x0604, 0xfffe, true, {0xfffa}},
		{"VGA on bus 0", 0, 0x0300, 0x0007, false, {}},
	};
	for (const auto &c : cases)
		add(c.bus, c.class_word, c.command);

	stub_pci_stop_dma();

	std::vector<UINT64> expected_disconnects;
	for (size_t i = 0; i < cases.size(); i++) {
		SCOPED_TRACE(cases[i].what);
		EXPECT_EQ(writes(*devices[i]), cases[i].written);
		if (cases[i].disconnected)
			expected_disconnects.push_back(handle_addr(*devices[i]));
	}
	EXPECT_EQ(disconnected(), expected_disconnects);
	EXPECT_EQ(fw.console(), "");

	/* Two passes over the same handles, every disconnect in the first. */
	std::vector<UINT64> looked_up;
	size_t pass2_start = 0, last_disconnect = 0;
	for (size_t i = 0; i < fw.calls().size(); i++) {
		const auto &c = fw.calls()[i];
		if (c.name == "HandleProtocol") {
			looked_up.push_back(c.args[0]);
			if (looked_up.size() == cases.size() + 1)
				pass2_start = i;
		}
		if (c.name == "DisconnectController")
			last_disconnect = i;
	}
	std::vector<UINT64> twice;
	for (int pass = 0; pass < 2; pass++)
		for (const auto &d : devices)
			twice.push_back(handle_addr(*d));
	EXPECT_EQ(looked_up, twice);
	EXPECT_LT(last_disconnect, pass2_start);

	const auto pools = fw.calls_named("AllocatePool");
	ASSERT_EQ(pools.size(), 1u);
	EXPECT_EQ(pools[0].args[0], EfiLoaderData);
	EXPECT_EQ(pools[0].args[1], cases.size() * sizeof(EFI_HANDLE));
	EXPECT_TRUE(fw.live_allocations().empty());
}

TEST_F(PciTest, LookupFailures)
{
	struct failure_case {
		const char *what;
		bool with_device;
		std::string call;
		EFI_STATUS status;
		unsigned nth;
		std::string console;
		size_t pools;
	};
	const std::vector<failure_case> cases = {
		{"no PCI I/O handle at all", false, "", 0, 0, "", 0},
		{"probe finds nothing to size", true, "LocateHandle", EFI_SUCCESS, 1, "", 0},
		{"probe fails", true, "LocateHandle", EFI_DEVICE_ERROR, 1, locate_error, 0},
		{"no pool for the handles", true, "AllocatePool", EFI_OUT_OF_RESOURCES, 1, alloc_error, 1},
		{"handles changed after the probe", true, "LocateHandle", EFI_BUFFER_TOO_SMALL, 2, locate_error, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		devices.clear();
		reset(fake::config());
		if (c.with_device)
			add(1, 0x0604, 0x0007);
		if (!c.call.empty())
			fw.fail(c.call, c.status, c.nth);
		stub_pci_stop_dma();
		EXPECT_EQ(fw.console(), c.console);
		EXPECT_EQ(fw.count("AllocatePool"), c.pools);
		EXPECT_EQ(fw.count("HandleProtocol"), 0u);
		EXPECT_TRUE(fw.live_allocations().empty());
		if (c.with_device) {
			EXPECT_EQ(devices[0]->command, 0x0007);
		}
	}
}

TEST_F(PciTest, PerDeviceFailuresSkipOnlyThatStep)
{
	auto &first = add(1, 0x0604, 0x0007);
	auto &second = add(1, 0x0604, 0x0007);
	auto &third = add(0, 0x0604, 0x0005);
	auto &lost = add(1, 0x0604, 0x0007);
	auto &unreadable = add(1, 0x0604, 0x0007);
	first.write_status = EFI_DEVICE_ERROR;
	second.location_status = EFI_DEVICE_ERROR;
	unreadable.command_read_status = EFI_DEVICE_ERROR;
	/* The fourth handle's interface is missing in the first pass only. */
	fw.fail("HandleProtocol", EFI_UNSUPPORTED, 4);

	stub_pci_stop_dma();

	EXPECT_EQ(fw.console(), write_error);
	EXPECT_EQ(disconnected(), (std::vector<UINT64>{handle_addr(first), handle_addr(unreadable)}));
	EXPECT_EQ(writes(first), (std::vector<UINT16>{0x0003}));
	EXPECT_EQ(first.command, 0x0007);
	EXPECT_EQ(second.command, 0x0003);
	EXPECT_EQ(third.command, 0x0001);
	EXPECT_EQ(lost.command, 0x0003);
	EXPECT_EQ(unreadable.command, 0x0007);
	EXPECT_TRUE(writes(unreadable).empty());
	EXPECT_TRUE(fw.live_allocations().empty());
}

TEST_F(PciTest, ClassReadFailureSkipsBothPasses)
{
	auto &d = add(1, 0x0604, 0x0007);
	d.class_read_status = EFI_DEVICE_ERROR;
	stub_pci_stop_dma();
	EXPECT_TRUE(disconnected().empty());
	EXPECT_EQ(d.command, 0x0007);
	EXPECT_EQ(fw.console(), "");
}

} // namespace
