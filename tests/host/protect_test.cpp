/*
 * Checks how stub_protect_image makes an image's code read-only and then either clears no-execute
 * on it or sets no-execute on the rest. Rows script the attributes that a fake protocol reports
 * and the statuses it returns, then compare the recorded calls and the console text. In these rows
 * a refused call is the last one made, so a call list also shows where the work stops.
 */
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "stub/protect.h"
#include "tests/host/fake_firmware.h"
#include "tests/host/fake_memory_attribute.h"

namespace {

using fake::attribute_call;

constexpr UINT32 base = 0x5c758000, image = 0x30000, code = 0x12000;
constexpr UINT64 RO = EFI_MEMORY_RO, XP = EFI_MEMORY_XP;

const attribute_call get_image = {"Get", base, image, 0};
const attribute_call ro_code = {"Set", base, code, RO};
const attribute_call exec_code = {"Clear", base, code, XP};
// The remainder starts at base + 0x12000 and spans 0x30000 - 0x12000 = 0x1e000 bytes.
const attribute_call nx_rest = {"Set", base + code, image - code, XP};

struct protect_case {
	const char *what;
	UINT64 reported;
	// Statuses are queued per service in call order: {EFI_SUCCESS, EFI_UNSUPPORTED} for "Set"
	// accepts the read-only request and refuses the no-execute one that follows.
	std::map<std::string, std::deque<EFI_STATUS>> status;
	std::vector<attribute_call> calls;
	std::string console;
};

class ProtectTest : public fake::fixture {};

TEST_F(ProtectTest, CallsPerBranchAndFailure)
{
	const std::vector<protect_case> cases = {
		{"image not executable yet", XP | EFI_MEMORY_WB, {}, {get_image, ro_code, exec_code}, ""},
		{"image executable", EFI_MEMORY_WB, {}, {get_image, ro_code, nx_rest}, ""},
		{"attributes unreadable", XP, {{"Get", {EFI_INVALID_PARAMETER}}}, {get_image},
		 "EFI stub: WARNING: Failed to retrieve memory attributes for image region: 0x80000002\r\n"},
		{"read-only refused", 0, {{"Set", {EFI_UNSUPPORTED}}}, {get_image, ro_code},
		 "EFI stub: WARNING: Failed to remap code region read-only\r\n"},
		{"execute permission refused", XP, {{"Clear", {EFI_ACCESS_DENIED}}}, {get_image, ro_code, exec_code},
		 "EFI stub: WARNING: Failed to remap code region executable\r\n"},
		{"no-execute refused", 0, {{"Set", {EFI_SUCCESS, EFI_UNSUPPORTED}}}, {get_image, ro_code, nx_rest},
		 "EFI stub: WARNING: Failed to remap data region non-executable\r\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		reset(fake::config());
		fake::memory_attribute ma(fw);
		ma.attributes = c.reported;
		ma.status = c.status;
		stub_protect_image(base, image, code);
		EXPECT_EQ(ma.calls, c.calls);
		EXPECT_EQ(fw.console(), c.console);
	}
}

TEST_F(ProtectTest, CodeFillingTheImageStillAsksForTheRest)
{
	fake::memory_attribute ma(fw);
	// The second "Set" covers zero bytes at base + image. It is still issued, and its refusal is
	// still reported.
	ma.status["Set"] = {EFI_SUCCESS, EFI_INVALID_PARAMETER};
	stub_protect_image(base, image, image);
	EXPECT_EQ(ma.calls, (std::vector<attribute_call>{{"Get", base, image, 0}, {"Set", base, image, RO},
	                                                 {"Set", base + image, 0, XP}}));
	EXPECT_EQ(fw.console(), "EFI stub: WARNING: Failed to remap data region non-executable\r\n");
}

TEST_F(ProtectTest, NothingWithoutTheProtocol)
{
	// No fake protocol is created here, so a single failed lookup must end the work quietly.
	stub_protect_image(base, image, code);
	EXPECT_EQ(fw.count("LocateProtocol"), 1u);
	EXPECT_EQ(fw.console(), "");
	EXPECT_TRUE(fw.live_allocations().empty());
}

} // namespace
