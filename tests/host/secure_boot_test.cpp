/*
 * Checks how the Secure Boot state is derived from firmware variables. Each row sets up to three
 * variables, calls stub_read_secure_boot_state and compares the state, the console text and the
 * exact order of variable reads. Reading stops as soon as the answer is settled, so the list of
 * names shows which variable decided it. A separate test ties the messages to the log threshold.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "stub/log.h"
#include "stub/secure_boot.h"
#include "tests/host/fake_boot_core.h"
#include "tests/host/fake_firmware.h"

namespace {

struct var {
	std::vector<uint8_t> bytes;
	// Without the non-volatile bit by default; rows that need a stored variable pass nv instead.
	UINT32 attributes = EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;
};

struct sb_case {
	const char *what;
	std::optional<var> secure_boot, setup_mode, moksb;
	EFI_STATUS secure_boot_error; /* injected into the first GetVariable when set */
	stub_secure_boot_state expected;
	std::vector<std::u16string> read; /* variables asked for, in order */
	std::string console;
};

const std::string enabled_message = "EFI stub: UEFI Secure Boot is enabled.\n";
const std::string unknown_message = "EFI stub: ERROR: Could not determine UEFI Secure Boot status.\n";
// The defaults of var plus the non-volatile bit, which makes MokSBStateRT lose its effect.
constexpr UINT32 nv = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS;

class SecureBootTest : public fake::fixture {
protected:
	// High enough for the "enabled" message to appear, which a threshold of 4 hides.
	SecureBootTest() { stub_log_threshold = 7; }
};

TEST_F(SecureBootTest, DecisionRows)
{
	const std::u16string sb = u"SecureBoot", sm = u"SetupMode", mok = u"MokSBStateRT";
	// SecureBoot must be exactly one byte long, and a wrong size gives "unknown". The other two
	// variables turn the state to disabled only as a single byte of value 1, and MokSBStateRT must
	// also be volatile. Anything else in them is ignored, so {1, 1} in SetupMode still ends as
	// enabled.
	const std::vector<sb_case> cases = {
		{"no SecureBoot variable", {}, var{{0}}, var{{1}}, 0, stub_sb_disabled, {sb}, ""},
		{"SecureBoot of two bytes", var{{1, 0}}, {}, {}, 0, stub_sb_unknown, {sb}, unknown_message},
		{"SecureBoot unreadable", var{{1}}, {}, {}, EFI_DEVICE_ERROR, stub_sb_unknown, {sb}, unknown_message},
		{"SecureBoot 0", var{{0}}, var{{0}}, var{{1}}, 0, stub_sb_disabled, {sb, sm}, ""},
		{"setup mode", var{{1}}, var{{1}}, {}, 0, stub_sb_disabled, {sb, sm}, ""},
		{"any non-zero value is on", var{{2}}, {}, {}, 0, stub_sb_enabled, {sb, sm, mok}, enabled_message},
		{"SetupMode 2 is not setup mode", var{{1}}, var{{2}}, {}, 0, stub_sb_enabled, {sb, sm, mok},
		 enabled_message},
		{"SetupMode too long", var{{1}}, var{{1, 1}}, {}, 0, stub_sb_enabled, {sb, sm, mok}, enabled_message},
		{"volatile MokSBStateRT 1", var{{1}}, var{{0}}, var{{1}}, 0, stub_sb_disabled, {sb, sm, mok}, ""},
		{"non-volatile MokSBStateRT", var{{1}}, var{{0}}, var{{1}, nv}, 0, stub_sb_enabled, {sb, sm, mok},
		 enabled_message},
		{"MokSBStateRT 0", var{{1}}, var{{0}}, var{{0}}, 0, stub_sb_enabled, {sb, sm, mok}, enabled_message},
		{"MokSBStateRT 2", var{{1}}, var{{0}}, var{{2}}, 0, stub_sb_enabled, {sb, sm, mok}, enabled_message},
		{"MokSBStateRT too long", var{{1}}, var{{0}}, var{{1, 0}}, 0, stub_sb_enabled, {sb, sm, mok},
		 enabled_message},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		if (c.secure_boot)
			fw.set_variable(sb, EFI_GLOBAL_VARIABLE, c.secure_boot->attributes, c.secure_boot->bytes);
		if (c.setup_mode)
			fw.set_variable(sm, EFI_GLOBAL_VARIABLE, c.setup_mode->attributes, c.setup_mode->bytes);
		if (c.moksb)
			fw.set_variable(mok, stub_moksb_vendor_guid, c.moksb->attributes, c.moksb->bytes);
		// The variable exists in this row, so "unknown" comes from the failed read and not from
		// its absence, which would mean disabled.
		if (c.secure_boot_error)
			fw.fail("GetVariable", c.secure_boot_error);
		EXPECT_EQ(stub_read_secure_boot_state(), c.expected);
		EXPECT_EQ(fake::console_text(fw), c.console);
		const auto reads = fw.calls_named("GetVariable");
		ASSERT_EQ(reads.size(), c.read.size());
		for (size_t i = 0; i < reads.size(); ++i) {
			// The call log holds the address of the name, which is read back here as a
			// null-terminated string.
			const auto *name = reinterpret_cast<const CHAR16 *>(static_cast<uintptr_t>(reads[i].args[0]));
			EXPECT_EQ(std::u16string(name), c.read[i]);
		}
		EXPECT_TRUE(fw.calls_named("SetVariable").empty());
	}
}

TEST_F(SecureBootTest, MessagesFollowTheThreshold)
{
	const int32_t saved = stub_log_threshold;
	// Attribute value 6 is boot-service access (2) plus runtime access (4).
	fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1});
	stub_log_threshold = 4;
	EXPECT_EQ(stub_read_secure_boot_state(), stub_sb_enabled);
	EXPECT_EQ(fake::console_text(fw), "");
	// Setting the variable again replaces its value; two bytes now make the state unknown, and
	// that error still passes threshold 4.
	fw.set_variable(u"SecureBoot", EFI_GLOBAL_VARIABLE, 6, {1, 1});
	EXPECT_EQ(stub_read_secure_boot_state(), stub_sb_unknown);
	EXPECT_EQ(fake::console_text(fw), unknown_message);
	stub_log_threshold = saved;
}

} // namespace
