/* Fake UEFI firmware for host tests of the stub.
 *
 * One fake::firmware at a time backs a complete EFI_SYSTEM_TABLE: boot
 * services, runtime services, ConIn, ConOut (= StdErr), configuration
 * tables, a handle database and variables. Its "physical" memory is a block
 * of host memory (64 MiB by default, 2 MiB aligned, below 4 GiB since the
 * host build is 32-bit), so every address the stub gets back is real memory
 * it can write.
 *
 * Typical use:
 *
 *   class MyTest : public fake::fixture {};      // fresh firmware per test,
 *                                                // stub_system_table_ptr set
 *   TEST_F(MyTest, Foo) {
 *       fw.fail("AllocatePool", EFI_OUT_OF_RESOURCES);  // next call fails
 *       EXPECT_EQ(stub_something(), EFI_OUT_OF_RESOURCES);
 *       EXPECT_EQ(fw.console(), "EFI stub: ERROR: ...\n");
 *       EXPECT_TRUE(fw.live_allocations().empty());     // nothing leaked
 *   }
 *
 * Memory
 *   - The memory map is built from config::regions (offsets from base(),
 *     or absolute addresses that no host memory backs). The default layout:
 *       [0, 64K) BootServicesData, [64K, 128K) RuntimeServicesCode,
 *       [128K, 192K) RuntimeServicesData (both EFI_MEMORY_RUNTIME),
 *       [192K, size - 1M) ConventionalMemory,
 *       [size - 1M, size) BootServicesCode,
 *     then the loaded image is taken (EfiLoaderCode, top-down) from it.
 *     Conventional memory carries EFI_MEMORY_UC|WC|WT|WB (as EDK2 reports).
 *   - GetMemoryMap coalesces neighbours of equal type and attribute, lists
 *     them ascending (descending with config::descending_map), VirtualStart
 *     0, descriptors config::descriptor_size (default 48) bytes apart, and
 *     reports DescriptorSize/Version also with EFI_BUFFER_TOO_SMALL.
 *     map_key() changes on every change of the map (allocation, free).
 *   - AllocatePages: AllocateAnyPages and AllocateMaxAddress take the highest
 *     fitting backed range (config::top_down = false: the lowest); failure is
 *     EFI_OUT_OF_RESOURCES. AllocateAddress takes any conventional range,
 *     backed or not (EFI_NOT_FOUND when the pages are not all free or the
 *     address is not page aligned). Pages = 0 or a bad type:
 *     EFI_INVALID_PARAMETER.
 *   - AllocatePool takes its own pages of the pool type for every block; the
 *     block starts 16 bytes into them (8-byte aligned, as pool memory is).
 *   - New pages and pool bytes are filled with 0xa5 (nothing is zeroed for
 *     the stub). Memory the stub does not own is poisoned for AddressSanitizer,
 *     so touching it (also a pool overrun, or a use after free) is reported.
 *   - FreePages accepts any page-aligned range whose every page belongs to a
 *     live page allocation (partial releases split it); FreePool only a live
 *     pool pointer. Freed blocks are listed in freed() with their contents at
 *     the time of the release (bytes kept for blocks up to 1 MiB; `zeroed`
 *     for every size), then poisoned and refilled with 0xdd.
 *   - live_allocations(): what the stub holds (pages, pool, and buffers the
 *     firmware allocated for it such as LocateHandleBuffer's). firmware_alloc()
 *     makes firmware-owned memory (tables, trees, logs) that is not listed.
 *
 * Calls and failures
 *   - Every service call is recorded in calls(): its name ("AllocatePages",
 *     "GetVariable", "OutputString", "ConIn.Reset", "ConOut.Reset", ...), its
 *     scalar arguments widened to UINT64 (pointers as addresses), the status
 *     returned and a main result (allocated address, pool pointer, handle,
 *     the map size GetMemoryMap wrote).
 *   - fail(name, status, nth, times): the nth call of `name` counted from this
 *     request (1 = the next one) and the times-1 after it (times 0: all from
 *     the nth on) return `status` without doing anything. EFI_SUCCESS is
 *     allowed (a call that "succeeds" without effect).
 *   - hook(name, fn): fn runs at each call of `name` before the service does;
 *     when it returns a status the call ends with it. Hooks may use the fake's
 *     own API (e.g. allocate to change the map key under ExitBootServices).
 *   - After a successful ExitBootServices, boot-service calls and console
 *     output are still performed but also listed in misuse(); a second
 *     ExitBootServices fails. SetVirtualAddressMap works only after exit,
 *     once, and keeps a copy of the map it was given.
 *   - ResetSystem records the call and throws fake::reset_called.
 *   - For firmware behaviour beyond these knobs a test may replace any
 *     entry of boot_services() / runtime_services() with its own function;
 *     reset() puts the fake's back.
 *
 * Console
 *   - Every OutputString call is kept as its own UTF-16 entry (conout());
 *     console() is the whole output as UTF-8.
 *   - ConIn: queue_key(key, at) makes a key readable from virtual time `at`
 *     (100 ns units). WaitForKey is signalled while a key is readable.
 *     Time only moves through Stall and WaitForEvent (which jumps to the
 *     next timer or key); a wait that nothing can end returns
 *     EFI_UNSUPPORTED and is listed in misuse().
 *
 * Handles and protocols
 *   - install_protocol(handle, guid, interface) adds an interface (a null
 *     handle makes a new one) for fakes of GOP, file systems, RNG, TCG2, ...
 *     defined elsewhere; the interface memory belongs to the caller.
 *     HandleProtocol, OpenProtocol, LocateProtocol, LocateHandle(Buffer),
 *     LocateDevicePath (longest device-path prefix) and the install and
 *     uninstall services work on that database.
 *   - image_handle() carries the EFI_LOADED_IMAGE_PROTOCOL loaded_image();
 *     set_load_options() fills LoadOptions/LoadOptionsSize.
 *
 * Variables: set_variable / variable / erase_variable, keyed by name and
 * vendor GUID. Configuration tables: config_tables(), config_table(guid),
 * add_config_table(guid, table).
 */
#ifndef KAVRO_TESTS_FAKE_FIRMWARE_H
#define KAVRO_TESTS_FAKE_FIRMWARE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "stub/efi/efi.h"

namespace fake {

struct region {
	UINT32 type;
	UINT64 attribute;
	UINT64 start;          /* offset from base(), or absolute address */
	UINT64 pages;
	bool absolute = false; /* absolute ranges have no host memory behind them */
};

inline constexpr UINT64 conventional_attributes =
	EFI_MEMORY_UC | EFI_MEMORY_WC | EFI_MEMORY_WT | EFI_MEMORY_WB;

struct config {
	UINT32 memory_size = 64u << 20;
	UINT32 descriptor_size = 48;
	UINT32 descriptor_version = EFI_MEMORY_DESCRIPTOR_VERSION;
	std::vector<region> regions; /* empty: the default layout */
	bool descending_map = false;
	bool top_down = true;
	UINT32 image_size = 0x20000; /* loaded image, taken top-down */
};

struct call_record {
	std::string name;
	std::vector<UINT64> args;
	EFI_STATUS status;
	UINT64 result; /* allocated address, pool pointer, handle, map size, ...; else 0 */
};

enum class kind { pages, pool };

struct allocation {
	kind what;
	UINT64 address;
	UINT64 size; /* bytes: pages * 4096, or the pool size asked for */
	UINT32 type;
};

struct freed_block {
	kind what;
	UINT64 address;
	UINT64 size;
	UINT32 type;
	bool zeroed;               /* every byte was 0 when released */
	std::vector<uint8_t> bytes; /* contents when released (blocks <= 1 MiB) */
};

struct descriptor {
	UINT32 type;
	UINT64 start;
	UINT64 pages;
	UINT64 attribute;
	bool backed;
};

struct variable_value {
	UINT32 attributes;
	std::vector<uint8_t> bytes;
};

struct reset_called {
	EFI_RESET_TYPE type;
	EFI_STATUS status;
};

struct set_virtual_map_call {
	UINTN descriptor_size;
	UINT32 descriptor_version;
	std::vector<uint8_t> map;
};

class firmware {
public:
	firmware();
	explicit firmware(const config &cfg);
	~firmware();
	firmware(const firmware &) = delete;
	firmware &operator=(const firmware &) = delete;

	/* Tear everything down and start over with a new configuration. */
	void reset(const config &cfg = config());

	EFI_SYSTEM_TABLE *system_table() { return &st_; }
	EFI_BOOT_SERVICES *boot_services() { return &bs_; }
	EFI_RUNTIME_SERVICES *runtime_services() { return &rt_; }
	EFI_HANDLE image_handle() const { return image_handle_; }
	EFI_LOADED_IMAGE_PROTOCOL *loaded_image() { return &loaded_image_; }
	uintptr_t base() const { return base_; }
	UINT32 memory_size() const { return cfg_.memory_size; }
	const config &cfg() const { return cfg_; }

	/* memory */
	UINTN map_key() const { return map_key_; }
	std::vector<descriptor> memory_map() const; /* as GetMemoryMap lists it */
	const std::vector<allocation> &live_allocations() const { return live_; }
	const std::vector<freed_block> &freed() const { return freed_; }
	const freed_block *freed_at(UINT64 address) const; /* latest release there */
	void *firmware_alloc(UINT32 size, UINT32 type = EfiBootServicesData);
	/* Direct allocation as the stub would make it; listed as live. */
	UINT64 stub_pages(UINT64 pages, UINT32 type = EfiLoaderData);

	/* calls and failures */
	const std::vector<call_record> &calls() const { return calls_; }
	std::vector<call_record> calls_named(const std::string &name) const;
	size_t count(const std::string &name) const;
	void fail(const std::string &name, EFI_STATUS status, unsigned nth = 1, unsigned times = 1);
	void hook(const std::string &name, std::function<std::optional<EFI_STATUS>()> fn);
	const std::vector<std::string> &misuse() const { return misuse_; }
	bool exited() const { return exited_; }
	const std::vector<set_virtual_map_call> &virtual_map_calls() const { return vmap_; }

	/* console */
	const std::vector<std::u16string> &conout() const { return conout_; }
	std::string console() const;
	void clear_console() { conout_.clear(); }
	void queue_key(EFI_INPUT_KEY key, UINT64 at = 0);
	UINT64 now() const { return now_; }

	/* handles and protocols */
	EFI_HANDLE new_handle();
	EFI_HANDLE install_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface);
	bool uninstall_protocol(EFI_HANDLE handle, const EFI_GUID &guid);
	void *protocol(EFI_HANDLE handle, const EFI_GUID &guid) const;

	/* load options as delivered by the firmware */
	void set_load_options(const std::u16string &text, bool with_nul = true);
	void set_load_options_raw(const std::vector<uint8_t> &bytes);

	/* variables */
	void set_variable(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes,
	                  const std::vector<uint8_t> &bytes);
	std::optional<variable_value> variable(const std::u16string &name, const EFI_GUID &guid) const;
	void erase_variable(const std::u16string &name, const EFI_GUID &guid);

	/* configuration tables */
	std::vector<EFI_CONFIGURATION_TABLE> config_tables() const;
	void *config_table(const EFI_GUID &guid) const;
	void add_config_table(const EFI_GUID &guid, void *table);

	struct impl;
	friend struct impl;

private:
	struct range_t {
		UINT64 start, pages;
		UINT32 type;
		UINT64 attribute;
		bool backed;
	};
	struct event_t {
		UINT32 type;
		EFI_TPL tpl;
		EFI_EVENT_NOTIFY notify;
		VOID *context;
		bool signaled = false;
		bool key_event = false;
		bool closed = false;
		bool timer_armed = false;
		UINT64 trigger = 0, period = 0;
	};
	struct handle_t {
		std::vector<std::pair<EFI_GUID, void *>> protocols;
	};
	struct key_t {
		EFI_INPUT_KEY key;
		UINT64 at;
	};
	struct armed_failure {
		std::string name;
		EFI_STATUS status;
		unsigned nth, times, seen;
	};

	void teardown();
	void build_memory();
	void set_range(UINT64 start, UINT64 pages, UINT32 type, UINT64 attribute, bool keep_attr);
	void coalesce();
	bool range_free(UINT64 start, UINT64 pages) const;
	bool range_backed(UINT64 start, UINT64 pages) const;
	std::optional<UINT64> find_free(UINT64 pages, UINT64 max_end, bool top_down) const;
	UINT64 take_pages(UINT64 address, UINT64 pages, UINT32 type);
	void release_pages(UINT64 address, UINT64 pages, UINT64 shown, UINT64 shown_size);
	void poison(UINT64 address, UINT64 size, bool on);
	void *pool_alloc(UINT32 type, UINTN size, bool stub_owned);
	bool valid_handle(EFI_HANDLE h) const;
	void sync_config_tables();
	bool key_ready() const;

	config cfg_;
	void *mapping_ = nullptr;
	size_t mapping_size_ = 0;
	uintptr_t base_ = 0;
	std::vector<range_t> ranges_;
	UINTN map_key_ = 0x100;
	std::vector<allocation> live_;
	std::vector<freed_block> freed_;
	std::vector<call_record> calls_;
	std::vector<armed_failure> failures_;
	std::map<std::string, std::vector<std::function<std::optional<EFI_STATUS>()>>> hooks_;
	std::vector<std::string> misuse_;
	bool exited_ = false;
	bool virtual_mode_ = false;
	std::vector<set_virtual_map_call> vmap_;
	std::vector<std::u16string> conout_;
	std::vector<key_t> keys_;
	UINT64 now_ = 0;
	UINT64 monotonic_ = 0;
	EFI_TPL tpl_ = TPL_APPLICATION;
	std::vector<std::unique_ptr<event_t>> events_;
	std::vector<std::unique_ptr<handle_t>> handles_;
	std::map<std::pair<std::u16string, std::string>, variable_value> variables_;
	std::vector<EFI_CONFIGURATION_TABLE> tables_;
	std::vector<uint8_t> load_options_;
	std::u16string vendor_ = u"Kavro fake firmware";

	EFI_SYSTEM_TABLE st_{};
	EFI_BOOT_SERVICES bs_{};
	EFI_RUNTIME_SERVICES rt_{};
	EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL conout_proto_{};
	SIMPLE_TEXT_OUTPUT_MODE conout_mode_{};
	EFI_SIMPLE_TEXT_INPUT_PROTOCOL conin_proto_{};
	EFI_LOADED_IMAGE_PROTOCOL loaded_image_{};
	EFI_HANDLE image_handle_ = nullptr;
	EFI_HANDLE console_handle_ = nullptr;
};

/* Base fixture: a fresh default firmware per test, installed as the stub's
 * system table, and the log threshold back at its load-time 7. Tests that need another layout call reset(cfg) (again
 * installed). */
class fixture : public ::testing::Test {
protected:
	firmware fw;
	fixture();
	void reset(const config &cfg);
};

/* UTF-16 <-> UTF-8 helpers for expectations. */
std::string to_utf8(const std::u16string &s);
std::string guid_text(const EFI_GUID &g);

} // namespace fake

#endif
