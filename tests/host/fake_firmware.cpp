/*
 * Emulates UEFI firmware in the test process. Function tables point at static services, which log
 * each call, let tests force a result, and then work on the state of the one current firmware
 * object. Memory is an anonymous mapping whose host addresses double as physical addresses; a
 * sorted range list describes it and yields the memory map, while a separate list tracks what the
 * stub holds. Time is a counter that moves only when a service advances it, so timers and queued
 * keys behave the same in each run. reset must build memory before the tables, since the image is
 * placed in it.
 */
#include "tests/host/fake_firmware.h"
#include "tests/crc32_reference.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "stub/log.h"
#include "stub/system_table.h"

/* GCC says so with a macro, clang (the fuzz build) with a feature test. */
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FAKE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(FAKE_ASAN)
#include <sanitizer/asan_interface.h>
// Under AddressSanitizer a poisoned region traps on access, which turns stray reads and writes
// outside the stub's own blocks into immediate reports.
#define FAKE_POISON(p, n) __asan_poison_memory_region((p), (n))
#define FAKE_UNPOISON(p, n) __asan_unpoison_memory_region((p), (n))
#else
// Without the sanitizer the arguments are only evaluated; the fill patterns are then the sole
// trace of a stray access.
#define FAKE_POISON(p, n) ((void)(p), (void)(n))
#define FAKE_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace fake {

namespace {

// The firmware the static services act on. reset sets it and teardown clears it, so only one
// object can be in use at a time.
firmware *current = nullptr;

constexpr UINT64 page = EFI_PAGE_SIZE;
// Bytes kept in front of each pool block. Pool blocks start on a page, so the pointer given out is
// 16-byte aligned but never page aligned.
constexpr UINT64 pool_header = 16;
// Fresh memory is filled with a nonzero pattern, so code that relies on zeroed allocations shows
// itself.
constexpr uint8_t fresh_fill = 0xa5;
constexpr uint8_t freed_fill = 0xdd;
// Larger freed blocks record only whether they were zeroed, not their contents.
constexpr UINT64 keep_bytes_limit = 1u << 20;

// The raw 16 bytes as a string make a GUID usable as a map key. The explicit size keeps zero bytes
// inside it from ending the string.
std::string guid_key(const EFI_GUID &g)
{
	return std::string(reinterpret_cast<const char *>(&g), sizeof g);
}

// A null pointer gives an empty string.
std::u16string from_c16(const CHAR16 *s)
{
	std::u16string r;
	if (s)
		while (*s)
			r.push_back(*s++);
	return r;
}

UINT64 addr(const void *p)
{
	return static_cast<UINT64>(reinterpret_cast<uintptr_t>(p));
}

bool allocatable_type(UINT32 t)
{
	// Types from 0x70000000 up pass without further checks. Below that the type must be a known
	// one, and not one that describes free, persistent or unaccepted memory.
	if (t >= 0x70000000u)
		return true; /* OEM and OS loader ranges */
	return t < EfiMaxMemoryType && t != EfiConventionalMemory && t != EfiPersistentMemory &&
	       t != EfiUnacceptedMemoryType;
}


size_t device_path_node_len(const EFI_DEVICE_PATH_PROTOCOL *n)
{
	// The length is stored low byte first and includes the 4-byte header: {0x2c, 0x01} is 300.
	return n->Length[0] | (n->Length[1] << 8);
}

bool device_path_end(const EFI_DEVICE_PATH_PROTOCOL *n)
{
	// Looks at the type alone, so a node that ends just one instance of a path stops a walk as
	// well.
	return n->Type == END_DEVICE_PATH_TYPE;
}

} // namespace

/* ---- the services ----------------------------------------------------- */

struct firmware::impl {
	// UEFI services get no context argument, so they find their object here. A firmware must be
	// alive, as the pointer is not checked.
	static firmware &fw() { return *current; }

	// Opens the log record of a call and returns its index. An index is used and not a reference
	// because hooks and notify functions can make nested calls, and those may move the vector. A
	// boot service called after ExitBootServices is noted as misuse but still runs.
	static size_t begin(const char *name, std::initializer_list<UINT64> args, bool boot_service)
	{
		firmware &f = fw();
		f.calls_.push_back({name, std::vector<UINT64>(args), EFI_SUCCESS, 0});
		if (boot_service && f.exited_)
			f.misuse_.push_back(std::string(name) + " after ExitBootServices");
		return f.calls_.size() - 1;
	}

	// Decides whether a test overrides this call. Hooks run first, in the order they were added,
	// and the first one that returns a status ends the search. One that returns nothing acts only
	// through its side effects, and the call goes on to the failure rules.
	static std::optional<EFI_STATUS> intercept(const char *name)
	{
		firmware &f = fw();
		auto h = f.hooks_.find(name);
		if (h != f.hooks_.end())
			for (auto &fn : h->second)
				if (auto s = fn())
					return s;
		for (auto &a : f.failures_) {
			if (a.name != name)
				continue;
			// Each rule counts the calls that reach it. A call already answered by a hook or by an
			// earlier rule is not counted.
			a.seen++;
			// With nth 2 and times 1, the first call has seen 1 and passes, the second has seen 2
			// and fails, and the third has seen 3, which is not below 2 + 1, and passes. With
			// times 0 each call from nth on fails.
			if (a.seen >= a.nth && (a.times == 0 || a.seen < a.nth + a.times))
				return a.status;
		}
		return std::nullopt;
	}

	// Completes the record begun under idx and passes the status through, so a service can return
	// and log in one statement.
	static EFI_STATUS end(size_t idx, EFI_STATUS s, UINT64 result = 0)
	{
		firmware &f = fw();
		f.calls_[idx].status = s;
		f.calls_[idx].result = result;
		return s;
	}

// The common start of a service: it declares f and idx for the body, logs the arguments and
// returns early if a test forces a status. This happens before the arguments are checked, so a
// forced status wins even over invalid ones.
#define FAKE_ENTER(boot, name, ...)                                         \
	firmware &f = fw();                                                \
	const size_t idx = begin(name, {__VA_ARGS__}, boot);               \
	if (auto forced = intercept(name))                                 \
		return end(idx, *forced);                                  \
	(void)f

// The two forms differ only in whether a call after ExitBootServices counts as misuse.
#define BS_ENTER(name, ...) FAKE_ENTER(true, name, __VA_ARGS__)
#define RT_ENTER(name, ...) FAKE_ENTER(false, name, __VA_ARGS__)

	/* TPL */
	static EFI_TPL RaiseTPL(EFI_TPL tpl)
	{
		firmware &f = fw();
		// Has no status to return, so it is logged through begin alone; hooks and failure rules do
		// not apply, and the record keeps EFI_SUCCESS.
		begin("RaiseTPL", {tpl}, true);
		EFI_TPL old = f.tpl_;
		f.tpl_ = tpl;
		return old;
	}
	static VOID RestoreTPL(EFI_TPL tpl)
	{
		firmware &f = fw();
		begin("RestoreTPL", {tpl}, true);
		f.tpl_ = tpl;
	}

	/* memory */
	static EFI_STATUS AllocatePages(EFI_ALLOCATE_TYPE type, EFI_MEMORY_TYPE mt, UINTN pages,
	                                EFI_PHYSICAL_ADDRESS *memory)
	{
		BS_ENTER("AllocatePages", type, mt, pages, memory ? *memory : 0);
		if (!memory || type >= MaxAllocateType || !allocatable_type(mt) || pages == 0)
			return end(idx, EFI_INVALID_PARAMETER);
		UINT64 at;
		if (type == AllocateAddress) {
			at = *memory;
			// A fixed address must be page aligned, and the whole range must be free memory.
			if ((at & (page - 1)) || !f.range_free(at, pages))
				return end(idx, EFI_NOT_FOUND);
		} else {
			// The caller gives the highest usable address, while find_free wants an exclusive end:
			// 0x7fffffff becomes 0x80000000. The largest 64-bit value would wrap to 0 here, so it
			// is put back below and means no limit.
			UINT64 max_end = type == AllocateMaxAddress ? *memory + 1 : ~0ull;
			if (type == AllocateMaxAddress && *memory == ~0ull)
				max_end = ~0ull;
			auto found = f.find_free(pages, max_end, f.cfg_.top_down);
			if (!found)
				return end(idx, EFI_OUT_OF_RESOURCES);
			at = *found;
		}
		// The map changes first, then the stub's claim is recorded; FreePages later accepts only
		// pages found in that list.
		f.take_pages(at, pages, mt);
		f.live_.push_back({kind::pages, at, pages * page, mt});
		*memory = at;
		return end(idx, EFI_SUCCESS, at);
	}

	static EFI_STATUS FreePages(EFI_PHYSICAL_ADDRESS memory, UINTN pages)
	{
		BS_ENTER("FreePages", memory, pages);
		if (memory & (page - 1))
			return end(idx, EFI_INVALID_PARAMETER);
		if (pages == 0)
			return end(idx, EFI_NOT_FOUND);
		// The range to free need not match one allocation. It may be part of one or span several
		// adjacent ones, as long as there is no gap.
		const UINT64 lo = memory, hi = memory + pages * page;
		/* Every page must lie in a live page allocation. */
		std::vector<allocation> mine;
		for (auto &a : f.live_)
			if (a.what == kind::pages && a.address < hi && a.address + a.size > lo)
				mine.push_back(a);
		std::sort(mine.begin(), mine.end(),
		          [](const allocation &x, const allocation &y) { return x.address < y.address; });
		// The cursor marks how far from lo the sorted allocations cover without a gap. If it stops
		// short of hi, the call fails before anything has changed. An empty list leaves it at lo,
		// so past this check there is at least one allocation.
		UINT64 cursor = lo;
		for (auto &a : mine) {
			if (a.address > cursor)
				break;
			cursor = std::max(cursor, a.address + a.size);
		}
		if (cursor < hi)
			return end(idx, EFI_NOT_FOUND);
		// Rebuilds the list, keeping what sticks out on either side. Freeing one page at 0x2000
		// out of four at 0x1000 leaves 0x1000 bytes at 0x1000 and 0x2000 bytes at 0x3000.
		std::vector<allocation> keep;
		for (auto &a : f.live_) {
			if (a.what != kind::pages || a.address >= hi || a.address + a.size <= lo) {
				keep.push_back(a);
				continue;
			}
			if (a.address < lo)
				keep.push_back({kind::pages, a.address, lo - a.address, a.type});
			if (a.address + a.size > hi)
				keep.push_back({kind::pages, hi, a.address + a.size - hi, a.type});
		}
		f.live_ = keep;
		f.release_pages(lo, pages, lo, pages * page);
		// release_pages does not know the type, so it is filled in on the record just added. For
		// several allocations it is the type of the lowest one.
		f.freed_.back().type = mine.front().type;
		return end(idx, EFI_SUCCESS);
	}

	static EFI_STATUS GetMemoryMap(UINTN *size, EFI_MEMORY_DESCRIPTOR *map, UINTN *key,
	                               UINTN *desc_size, UINT32 *desc_version)
	{
		BS_ENTER("GetMemoryMap", size ? *size : 0, addr(map));
		if (!size)
			return end(idx, EFI_INVALID_PARAMETER);
		auto list = f.memory_map();
		const UINTN need = static_cast<UINTN>(list.size()) * f.cfg_.descriptor_size;
		// Written before the size check, so a first call with too small a buffer already learns
		// the stride and version. The key is handed out only on success.
		if (desc_size)
			*desc_size = f.cfg_.descriptor_size;
		if (desc_version)
			*desc_version = f.cfg_.descriptor_version;
		if (*size < need) {
			*size = need;
			return end(idx, EFI_BUFFER_TOO_SMALL, need);
		}
		if (!map)
			return end(idx, EFI_INVALID_PARAMETER);
		auto *out = reinterpret_cast<uint8_t *>(map);
		for (size_t i = 0; i < list.size(); i++) {
			// Entries lie descriptor_size apart, which a test can set above the structure's own
			// size. With 48 for a 40-byte structure, entry 2 starts at byte 96 and each entry ends
			// in 8 zero bytes. Callers must step by the reported size.
			uint8_t *slot = out + i * f.cfg_.descriptor_size;
			std::memset(slot, 0, f.cfg_.descriptor_size);
			EFI_MEMORY_DESCRIPTOR d{};
			d.Type = list[i].type;
			d.PhysicalStart = list[i].start;
			d.VirtualStart = 0;
			d.NumberOfPages = list[i].pages;
			d.Attribute = list[i].attribute;
			std::memcpy(slot, &d, sizeof d);
		}
		*size = need;
		if (key)
			*key = f.map_key_;
		return end(idx, EFI_SUCCESS, need);
	}

	static EFI_STATUS AllocatePool(EFI_MEMORY_TYPE type, UINTN size, VOID **buffer)
	{
		BS_ENTER("AllocatePool", type, size);
		if (!buffer || !allocatable_type(type))
			return end(idx, EFI_INVALID_PARAMETER);
		void *p = f.pool_alloc(type, size, true);
		if (!p)
			return end(idx, EFI_OUT_OF_RESOURCES);
		*buffer = p;
		return end(idx, EFI_SUCCESS, addr(p));
	}

	static EFI_STATUS FreePool(VOID *buffer)
	{
		BS_ENTER("FreePool", addr(buffer));
		// Only a pointer exactly as AllocatePool returned it, and not yet freed, matches. Blocks
		// the firmware allocated for itself are not in the list and are refused.
		auto it = std::find_if(f.live_.begin(), f.live_.end(), [&](const allocation &a) {
			return a.what == kind::pool && a.address == addr(buffer);
		});
		if (!buffer || it == f.live_.end())
			return end(idx, EFI_INVALID_PARAMETER);
		allocation a = *it;
		f.live_.erase(it);
		// Steps back over the header and repeats the rounding of pool_alloc, to get the same pages
		// that were taken.
		const UINT64 start = a.address - pool_header;
		const UINT64 pages = (a.size + pool_header + page - 1) / page;
		/* Report the block the stub saw, then release its pages. */
		f.release_pages(start, pages, a.address, a.size);
		// The record starts out as a page block; these lines turn it into a pool block of the
		// right type.
		f.freed_.back().what = kind::pool;
		f.freed_.back().type = a.type;
		return end(idx, EFI_SUCCESS);
	}

	/* events and time */
	static EFI_STATUS CreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, VOID *ctx,
	                              EFI_EVENT *event)
	{
		BS_ENTER("CreateEvent", type, tpl, addr(reinterpret_cast<void *>(fn)), addr(ctx));
		if (!event)
			return end(idx, EFI_INVALID_PARAMETER);
		// An event with either notify flag needs a function to call.
		if ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) && !fn)
			return end(idx, EFI_INVALID_PARAMETER);
		auto e = std::make_unique<event_t>();
		e->type = type;
		e->tpl = tpl;
		e->notify = fn;
		e->context = ctx;
		*event = e.get();
		// The event list owns the object, and the raw pointer given out is the EFI_EVENT. Moving
		// the unique_ptr does not move the event.
		f.events_.push_back(std::move(e));
		return end(idx, EFI_SUCCESS, addr(*event));
	}

	static event_t *find_event(EFI_EVENT ev)
	{
		// Closed events stay in the list and are skipped, so a stale EFI_EVENT is refused and its
		// address is not reused before the next reset.
		for (auto &e : fw().events_)
			if (e.get() == ev && !e->closed)
				return e.get();
		return nullptr;
	}

	static EFI_STATUS SetTimer(EFI_EVENT ev, EFI_TIMER_DELAY type, UINT64 trigger)
	{
		BS_ENTER("SetTimer", addr(ev), type, trigger);
		event_t *e = find_event(ev);
		// Only events created with EVT_TIMER can be armed.
		if (!e || !(e->type & EVT_TIMER) || type > TimerRelative)
			return end(idx, EFI_INVALID_PARAMETER);
		if (type == TimerCancel) {
			e->timer_armed = false;
			return end(idx, EFI_SUCCESS);
		}
		e->timer_armed = true;
		// Arming drops an earlier signal, so a wait sees only the new expiry. Cancelling returns
		// above and leaves a pending signal in place.
		e->signaled = false;
		e->trigger = f.now_ + trigger;
		// A period of 0 marks a one-shot timer. A periodic timer therefore gets at least 1, which
		// also keeps the division in fire_timers away from zero.
		e->period = type == TimerPeriodic ? std::max<UINT64>(trigger, 1) : 0;
		return end(idx, EFI_SUCCESS);
	}

	// Signals each armed timer that is due at the present time. It has to run after now_ moves and
	// before a signal is tested, as nothing else delivers timers.
	static void fire_timers()
	{
		firmware &f = fw();
		for (auto &e : f.events_) {
			if (e->closed || !e->timer_armed || e->trigger > f.now_)
				continue;
			e->signaled = true;
			// Moves a periodic trigger to the first multiple past now, however many periods went
			// by, and signals only once. Trigger 100, period 100 and now 350 give 100 + 100 * (2 +
			// 1) = 400.
			if (e->period)
				e->trigger += e->period * ((f.now_ - e->trigger) / e->period + 1);
			else
				e->timer_armed = false;
			if ((e->type & EVT_NOTIFY_SIGNAL) && e->notify)
				e->notify(e.get(), e->context);
		}
	}

	static bool ready(event_t *e)
	{
		// The keyboard event has no signal of its own: it is ready for as long as a due key is
		// queued, and goes quiet once ReadKeyStroke has taken the key.
		return e->key_event ? fw().key_ready() : e->signaled;
	}

	static EFI_STATUS WaitForEvent(UINTN n, EFI_EVENT *events, UINTN *index)
	{
		BS_ENTER("WaitForEvent", n, addr(events));
		if (n == 0 || !events || !index)
			return end(idx, EFI_INVALID_PARAMETER);
		std::vector<event_t *> list;
		for (UINTN i = 0; i < n; i++) {
			event_t *e = find_event(events[i]);
			// An event that runs a notify function on its signal cannot be waited for. The index
			// tells the caller which entry was refused.
			if (!e || (e->type & EVT_NOTIFY_SIGNAL)) {
				*index = i;
				return end(idx, EFI_INVALID_PARAMETER);
			}
			list.push_back(e);
		}
		// Waiting does not block. Each round delivers the due timers, returns the first ready
		// event in the caller's order, or else jumps the clock to the next moment something on the
		// list can happen.
		for (;;) {
			fire_timers();
			for (UINTN i = 0; i < n; i++) {
				if (ready(list[i])) {
					// A wait consumes the signal of an ordinary event. A key event stays ready
					// until its key is read.
					if (!list[i]->key_event)
						list[i]->signaled = false;
					*index = i;
					return end(idx, EFI_SUCCESS, i);
				}
			}
			// The earliest trigger or key time among the listed events. With now 0, a timer at
			// 50000 and a key at 30000, the clock moves to 30000 and the next round returns the
			// key event.
			std::optional<UINT64> next;
			for (auto *e : list) {
				if (e->timer_armed)
					next = std::min(next.value_or(e->trigger), e->trigger);
				if (e->key_event)
					for (auto &k : f.keys_)
						next = std::min(next.value_or(k.at), k.at);
			}
			if (!next) {
				// Real firmware would hang here. The fake notes the misuse and returns, so that
				// the test can end.
				f.misuse_.push_back("WaitForEvent on events that never signal");
				return end(idx, EFI_UNSUPPORTED);
			}
			f.now_ = std::max(f.now_, *next);
		}
	}

	static EFI_STATUS SignalEvent(EFI_EVENT ev)
	{
		BS_ENTER("SignalEvent", addr(ev));
		event_t *e = find_event(ev);
		if (!e)
			return end(idx, EFI_INVALID_PARAMETER);
		e->signaled = true;
		// The notify function runs at once, inside this call and whatever the current TPL is.
		if ((e->type & EVT_NOTIFY_SIGNAL) && e->notify)
			e->notify(ev, e->context);
		return end(idx, EFI_SUCCESS);
	}

	static EFI_STATUS CloseEvent(EFI_EVENT ev)
	{
		BS_ENTER("CloseEvent", addr(ev));
		event_t *e = find_event(ev);
		// The keyboard event belongs to the firmware and cannot be closed by the stub.
		if (!e || e->key_event)
			return end(idx, EFI_INVALID_PARAMETER);
		e->closed = true;
		e->timer_armed = false;
		return end(idx, EFI_SUCCESS);
	}

	static EFI_STATUS CheckEvent(EFI_EVENT ev)
	{
		BS_ENTER("CheckEvent", addr(ev));
		event_t *e = find_event(ev);
		if (!e || (e->type & EVT_NOTIFY_SIGNAL))
			return end(idx, EFI_INVALID_PARAMETER);
		// Delivers what is due at the present time but does not advance the clock. A loop that
		// only polls never sees a timer expire; it needs Stall or a wait in between.
		fire_timers();
		if (!ready(e))
			return end(idx, EFI_NOT_READY);
		if (!e->key_event)
			e->signaled = false;
		return end(idx, EFI_SUCCESS);
	}

	static EFI_STATUS Stall(UINTN us)
	{
		BS_ENTER("Stall", us);
		// The clock counts units of 100 ns, as SetTimer does, so one microsecond is 10.
		f.now_ += static_cast<UINT64>(us) * 10;
		fire_timers();
		return end(idx, EFI_SUCCESS);
	}

	/* protocols and handles */
	static handle_t *find_handle(EFI_HANDLE h)
	{
		// Compares pointers without following them, so a bad handle from the stub yields null and
		// no crash.
		for (auto &p : fw().handles_)
			if (p.get() == h)
				return p.get();
		return nullptr;
	}

	static void **find_protocol(handle_t *h, const EFI_GUID *g)
	{
		// Returns the address of the interface slot, so a caller can replace the value. A protocol
		// installed with a null interface is still told apart from a missing one.
		for (auto &p : h->protocols)
			if (efi_guid_equal(p.first, *g))
				return &p.second;
		return nullptr;
	}

	// Adds one protocol, creating the handle when *handle is null. The new handle is written back
	// through the pointer, which is how the later pairs of a multiple install land on the same
	// one.
	static EFI_STATUS install_one(EFI_HANDLE *handle, const EFI_GUID *guid, VOID *iface)
	{
		firmware &f = fw();
		if (!handle || !guid)
			return EFI_INVALID_PARAMETER;
		handle_t *h = *handle ? find_handle(*handle) : nullptr;
		if (*handle && !h)
			return EFI_INVALID_PARAMETER;
		// A second copy of a GUID on one handle is refused, unlike firmware::install_protocol,
		// which replaces the interface.
		if (h && find_protocol(h, guid))
			return EFI_INVALID_PARAMETER;
		if (!h)
			*handle = f.new_handle();
		find_handle(*handle)->protocols.push_back({*guid, iface});
		return EFI_SUCCESS;
	}

	static EFI_STATUS InstallProtocolInterface(EFI_HANDLE *handle, const EFI_GUID *guid,
	                                           EFI_INTERFACE_TYPE type, VOID *iface)
	{
		BS_ENTER("InstallProtocolInterface", handle ? addr(*handle) : 0, addr(guid), type, addr(iface));
		if (type != EFI_NATIVE_INTERFACE)
			return end(idx, EFI_INVALID_PARAMETER);
		EFI_STATUS s = install_one(handle, guid, iface);
		return end(idx, s, s == EFI_SUCCESS ? addr(*handle) : 0);
	}

	static EFI_STATUS ReinstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid,
	                                             VOID *old_iface, VOID *new_iface)
	{
		BS_ENTER("ReinstallProtocolInterface", addr(handle), addr(guid), addr(old_iface),
		         addr(new_iface));
		handle_t *h = find_handle(handle);
		if (!h || !guid)
			return end(idx, EFI_INVALID_PARAMETER);
		void **slot = find_protocol(h, guid);
		// The caller has to name the interface now installed; a mismatch counts as not found and
		// changes nothing.
		if (!slot || *slot != old_iface)
			return end(idx, EFI_NOT_FOUND);
		*slot = new_iface;
		return end(idx, EFI_SUCCESS);
	}

	static EFI_STATUS uninstall_one(EFI_HANDLE handle, const EFI_GUID *guid, VOID *iface)
	{
		handle_t *h = find_handle(handle);
		if (!h || !guid)
			return EFI_INVALID_PARAMETER;
		for (auto it = h->protocols.begin(); it != h->protocols.end(); ++it)
			if (efi_guid_equal(it->first, *guid) && it->second == iface) {
				h->protocols.erase(it);
				return EFI_SUCCESS;
			}
		return EFI_NOT_FOUND;
	}

	static EFI_STATUS UninstallProtocolInterface(EFI_HANDLE handle, const EFI_GUID *guid, VOID *iface)
	{
		BS_ENTER("UninstallProtocolInterface", addr(handle), addr(guid), addr(iface));
		return end(idx, uninstall_one(handle, guid, iface));
	}

	static EFI_STATUS HandleProtocol(EFI_HANDLE handle, const EFI_GUID *guid, VOID **iface)
	{
		BS_ENTER("HandleProtocol", addr(handle), addr(guid));
		handle_t *h = find_handle(handle);
		if (!h || !guid || !iface)
			return end(idx, EFI_INVALID_PARAMETER);
		void **slot = find_protocol(h, guid);
		if (!slot) {
			*iface = nullptr;
			return end(idx, EFI_UNSUPPORTED);
		}
		*iface = *slot;
		return end(idx, EFI_SUCCESS, addr(*slot));
	}

	static EFI_STATUS RegisterProtocolNotify(const EFI_GUID *guid, EFI_EVENT ev, VOID **reg)
	{
		BS_ENTER("RegisterProtocolNotify", addr(guid), addr(ev), addr(reg));
		return end(idx, EFI_UNSUPPORTED);
	}

	static std::vector<EFI_HANDLE> matching(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid)
	{
		// Collects handles in the order they were created. With AllHandles the GUID is ignored and
		// handles without any protocol are left out.
		std::vector<EFI_HANDLE> r;
		for (auto &h : fw().handles_)
			if (type == AllHandles ? !h->protocols.empty() : find_protocol(h.get(), guid) != nullptr)
				r.push_back(h.get());
		return r;
	}

	static EFI_STATUS LocateHandle(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, VOID *key,
	                               UINTN *size, EFI_HANDLE *buffer)
	{
		BS_ENTER("LocateHandle", type, addr(guid), addr(key), size ? *size : 0, addr(buffer));
		if (!size || type > ByProtocol || (type == ByProtocol && !guid))
			return end(idx, EFI_INVALID_PARAMETER);
		if (type == ByRegisterNotify)
			return end(idx, EFI_UNSUPPORTED);
		auto list = matching(type, guid);
		if (list.empty())
			return end(idx, EFI_NOT_FOUND);
		const UINTN need = static_cast<UINTN>(list.size() * sizeof(EFI_HANDLE));
		// Checked before the buffer pointer, so asking with size 0 and a null buffer returns the
		// needed size.
		if (*size < need) {
			*size = need;
			return end(idx, EFI_BUFFER_TOO_SMALL);
		}
		if (!buffer)
			return end(idx, EFI_INVALID_PARAMETER);
		std::memcpy(buffer, list.data(), need);
		*size = need;
		return end(idx, EFI_SUCCESS, list.size());
	}

	static EFI_STATUS LocateDevicePath(const EFI_GUID *guid, EFI_DEVICE_PATH_PROTOCOL **path,
	                                   EFI_HANDLE *device)
	{
		BS_ENTER("LocateDevicePath", addr(guid), path ? addr(*path) : 0);
		if (!guid || !path || !*path || !device)
			return end(idx, EFI_INVALID_PARAMETER);
		// Finds the handle whose device path is the longest prefix of the one asked for, among
		// handles that also carry the wanted protocol.
		const uint8_t *want = reinterpret_cast<const uint8_t *>(*path);
		EFI_HANDLE best = nullptr;
		size_t best_len = 0;
		bool found = false;
		for (auto &h : f.handles_) {
			if (!find_protocol(h.get(), guid))
				continue;
			void **dp = find_protocol(h.get(), &EFI_DEVICE_PATH_PROTOCOL_GUID);
			if (!dp || !*dp)
				continue;
			/* Compare node by node; the handle's path (without its end
			 * node) must be a prefix of the one asked for. */
			auto *node = static_cast<const EFI_DEVICE_PATH_PROTOCOL *>(*dp);
			size_t off = 0;
			bool ok = true;
			while (!device_path_end(node)) {
				size_t len = device_path_node_len(node);
				auto *w = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(want + off);
				// A length below the 4-byte header would keep the walk from advancing properly, so
				// it ends the match. memcmp runs only once both lengths agree, so it does not read
				// past the wanted node.
				if (len < 4 || device_path_end(w) || device_path_node_len(w) != len ||
				    std::memcmp(w, node, len) != 0) {
					ok = false;
					break;
				}
				off += len;
				node = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL *>(
					reinterpret_cast<const uint8_t *>(node) + len);
			}
			// Only a strictly longer match replaces the best one, so of two equal paths the handle
			// created first wins.
			if (ok && (!found || off > best_len)) {
				best = h.get();
				best_len = off;
				found = true;
			}
		}
		if (!found)
			return end(idx, EFI_NOT_FOUND);
		*device = best;
		*path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(const_cast<uint8_t *>(want) + best_len);
		return end(idx, EFI_SUCCESS, addr(best));
	}

	static EFI_STATUS InstallConfigurationTable(const EFI_GUID *guid, VOID *table)
	{
		BS_ENTER("InstallConfigurationTable", addr(guid), addr(table));
		if (!guid)
			return end(idx, EFI_INVALID_PARAMETER);
		auto it = std::find_if(f.tables_.begin(), f.tables_.end(), [&](const EFI_CONFIGURATION_TABLE &t) {
			return efi_guid_equal(t.VendorGuid, *guid);
		});
		// A null table removes the entry and is an error if there is none; otherwise the entry is
		// added or its pointer replaced.
		if (it == f.tables_.end()) {
			if (!table)
				return end(idx, EFI_NOT_FOUND);
			f.tables_.push_back({*guid, table});
		} else if (!table) {
			f.tables_.erase(it);
		} else {
			it->VendorTable = table;
		}
		// The vector may have moved or changed its length, and the system table holds a plain
		// pointer and count.
		f.sync_config_tables();
		return end(idx, EFI_SUCCESS);
	}

	static EFI_STATUS LoadImage(BOOLEAN, EFI_HANDLE parent, EFI_DEVICE_PATH_PROTOCOL *, VOID *src,
	                            UINTN size, EFI_HANDLE *)
	{
		BS_ENTER("LoadImage", addr(parent), addr(src), size);
		return end(idx, EFI_UNSUPPORTED);
	}
	static EFI_STATUS StartImage(EFI_HANDLE h, UINTN *, CHAR16 **)
	{
		BS_ENTER("StartImage", addr(h));
		return end(idx, EFI_UNSUPPORTED);
	}
	static EFI_STATUS Exit(EFI_HANDLE h, EFI_STATUS s, UINTN, CHAR16 *)
	{
		BS_ENTER("Exit", addr(h), s);
		return end(idx, EFI_UNSUPPORTED);
	}
	static EFI_STATUS UnloadImage(EFI_HANDLE h)
	{
		BS_ENTER("UnloadImage", addr(h));
		return end(idx, EFI_UNSUPPORTED);
	}

	static EFI_STATUS ExitBootServices(EFI_HANDLE h, UINTN key)
	{
		BS_ENTER("ExitBootServices", addr(h), key);
		// The key must be the one from the latest map. Allocating or freeing changes it, and so
		// does a hook on this call that does either, since hooks run before this comparison. A
		// failed attempt leaves boot services usable, so the caller can fetch the map and try
		// again.
		if (f.exited_ || h != f.image_handle_ || key != f.map_key_)
			return end(idx, EFI_INVALID_PARAMETER);
		f.exited_ = true;
		return end(idx, EFI_SUCCESS);
	}

	static EFI_STATUS GetNextMonotonicCount(UINT64 *count)
	{
		BS_ENTER("GetNextMonotonicCount");
		if (!count)
			return end(idx, EFI_INVALID_PARAMETER);
		*count = ++f.monotonic_;
		return end(idx, EFI_SUCCESS, *count);
	}

	static EFI_STATUS SetWatchdogTimer(UINTN timeout, UINT64 code, UINTN size, CHAR16 *)
	{
		BS_ENTER("SetWatchdogTimer", timeout, code, size);
		return end(idx, EFI_SUCCESS);
	}

	static EFI_STATUS ConnectController(EFI_HANDLE c, EFI_HANDLE *, EFI_DEVICE_PATH_PROTOCOL *,
	                                    BOOLEAN recursive)
	{
		BS_ENTER("ConnectController", addr(c), recursive);
		return end(idx, find_handle(c) ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
	}

	static EFI_STATUS DisconnectController(EFI_HANDLE c, EFI_HANDLE driver, EFI_HANDLE child)
	{
		BS_ENTER("DisconnectController", addr(c), addr(driver), addr(child));
		return end(idx, find_handle(c) ? EFI_SUCCESS : EFI_INVALID_PARAMETER);
	}

	static EFI_STATUS OpenProtocol(EFI_HANDLE handle, const EFI_GUID *guid, VOID **iface,
	                               EFI_HANDLE agent, EFI_HANDLE controller, UINT32 attrs)
	{
		BS_ENTER("OpenProtocol", addr(handle), addr(guid), addr(agent), addr(controller), attrs);
		handle_t *h = find_handle(handle);
		// The interface pointer may be null only when the caller merely tests for the protocol.
		if (!h || !guid || (!iface && attrs != EFI_OPEN_PROTOCOL_TEST_PROTOCOL))
			return end(idx, EFI_INVALID_PARAMETER);
		void **slot = find_protocol(h, guid);
		if (!slot) {
			if (iface)
				*iface = nullptr;
			return end(idx, EFI_UNSUPPORTED);
		}
		// A pure test leaves the caller's pointer untouched on success.
		if (iface && attrs != EFI_OPEN_PROTOCOL_TEST_PROTOCOL)
			*iface = *slot;
		return end(idx, EFI_SUCCESS, addr(*slot));
	}

	static EFI_STATUS CloseProtocol(EFI_HANDLE handle, const EFI_GUID *guid, EFI_HANDLE agent,
	                                EFI_HANDLE controller)
	{
		BS_ENTER("CloseProtocol", addr(handle), addr(guid), addr(agent), addr(controller));
		handle_t *h = find_handle(handle);
		if (!h || !guid)
			return end(idx, EFI_INVALID_PARAMETER);
		return end(idx, find_protocol(h, guid) ? EFI_SUCCESS : EFI_NOT_FOUND);
	}

	static EFI_STATUS OpenProtocolInformation(EFI_HANDLE handle, const EFI_GUID *guid,
	                                          EFI_OPEN_PROTOCOL_INFORMATION_ENTRY **, UINTN *count)
	{
		BS_ENTER("OpenProtocolInformation", addr(handle), addr(guid));
		(void)count;
		return end(idx, EFI_UNSUPPORTED);
	}

	static EFI_STATUS ProtocolsPerHandle(EFI_HANDLE handle, EFI_GUID ***buffer, UINTN *count)
	{
		BS_ENTER("ProtocolsPerHandle", addr(handle));
		handle_t *h = find_handle(handle);
		if (!h || !buffer || !count)
			return end(idx, EFI_INVALID_PARAMETER);
		// The array is a pool block the stub has to free. Its entries point at the GUIDs stored in
		// the handle and are not to be freed.
		auto **list = static_cast<EFI_GUID **>(
			f.pool_alloc(EfiBootServicesData, h->protocols.size() * sizeof(EFI_GUID *), true));
		if (!list)
			return end(idx, EFI_OUT_OF_RESOURCES);
		for (size_t i = 0; i < h->protocols.size(); i++)
			list[i] = &h->protocols[i].first;
		*buffer = list;
		*count = h->protocols.size();
		return end(idx, EFI_SUCCESS, addr(list));
	}

	static EFI_STATUS LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE type, const EFI_GUID *guid, VOID *key,
	                                     UINTN *count, EFI_HANDLE **buffer)
	{
		BS_ENTER("LocateHandleBuffer", type, addr(guid), addr(key));
		if (!count || !buffer || type > ByProtocol || (type == ByProtocol && !guid))
			return end(idx, EFI_INVALID_PARAMETER);
		if (type == ByRegisterNotify)
			return end(idx, EFI_UNSUPPORTED);
		auto list = matching(type, guid);
		if (list.empty())
			return end(idx, EFI_NOT_FOUND);
		// Counted as the stub's allocation, so it shows up as live until the stub passes it to
		// FreePool.
		auto *out = static_cast<EFI_HANDLE *>(
			f.pool_alloc(EfiBootServicesData, list.size() * sizeof(EFI_HANDLE), true));
		if (!out)
			return end(idx, EFI_OUT_OF_RESOURCES);
		std::memcpy(out, list.data(), list.size() * sizeof(EFI_HANDLE));
		*buffer = out;
		*count = list.size();
		return end(idx, EFI_SUCCESS, addr(out));
	}

	static EFI_STATUS LocateProtocol(const EFI_GUID *guid, VOID *reg, VOID **iface)
	{
		BS_ENTER("LocateProtocol", addr(guid), addr(reg));
		if (!guid || !iface)
			return end(idx, EFI_INVALID_PARAMETER);
		// Takes the protocol from the first handle created that has it.
		for (auto &h : f.handles_)
			if (void **slot = find_protocol(h.get(), guid)) {
				*iface = *slot;
				return end(idx, EFI_SUCCESS, addr(*slot));
			}
		*iface = nullptr;
		return end(idx, EFI_NOT_FOUND);
	}

	/* Each (GUID, interface) pair of a NULL-ended argument list, in order,
	 * until one fails; that status, or EFI_SUCCESS. */
	template <typename One>
	static EFI_STATUS each_protocol(va_list ap, One one)
	{
		for (;;) {
			auto *guid = va_arg(ap, const EFI_GUID *);
			// The list ends with a lone null GUID that has no interface after it, so it is tested
			// before the second argument is fetched.
			if (!guid)
				return EFI_SUCCESS;
			void *iface = va_arg(ap, void *);
			const EFI_STATUS s = one(guid, iface);
			if (s != EFI_SUCCESS)
				return s;
		}
	}

	static EFI_STATUS InstallMultipleProtocolInterfaces(EFI_HANDLE *handle, ...)
	{
		BS_ENTER("InstallMultipleProtocolInterfaces", handle ? addr(*handle) : 0);
		if (!handle)
			return end(idx, EFI_INVALID_PARAMETER);
		va_list ap;
		va_start(ap, handle);
		const EFI_STATUS s = each_protocol(ap, [&](const EFI_GUID *guid, void *iface) {
			// handle is passed on as a pointer: the first pair may create the handle, and the rest
			// then find it set.
			return install_one(handle, guid, iface);
		});
		va_end(ap);
		return end(idx, s, s == EFI_SUCCESS ? addr(*handle) : 0);
	}

	static EFI_STATUS UninstallMultipleProtocolInterfaces(EFI_HANDLE handle, ...)
	{
		BS_ENTER("UninstallMultipleProtocolInterfaces", addr(handle));
		va_list ap;
		va_start(ap, handle);
		const EFI_STATUS s = each_protocol(ap, [&](const EFI_GUID *guid, void *iface) {
			return uninstall_one(handle, guid, iface);
		});
		va_end(ap);
		return end(idx, s);
	}

	static EFI_STATUS CalculateCrc32(const VOID *data, UINTN size, UINT32 *crc)
	{
		BS_ENTER("CalculateCrc32", addr(data), size);
		if (!data || !crc || size == 0)
			return end(idx, EFI_INVALID_PARAMETER);
		*crc = crc32_reference(static_cast<const uint8_t *>(data), size);
		return end(idx, EFI_SUCCESS, *crc);
	}

	static VOID CopyMem(VOID *dst, const VOID *src, UINTN n)
	{
		begin("CopyMem", {addr(dst), addr(src), n}, true);
		// memmove, because the source and destination of CopyMem may overlap.
		std::memmove(dst, src, n);
	}

	static VOID SetMem(VOID *dst, UINTN n, UINT8 v)
	{
		begin("SetMem", {addr(dst), n, v}, true);
		std::memset(dst, v, n);
	}

	static EFI_STATUS CreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY fn, const VOID *ctx,
	                                const EFI_GUID *group, EFI_EVENT *event)
	{
		// The event group appears only in the call record; the event itself does not keep it.
		BS_ENTER("CreateEventEx", type, tpl, addr(reinterpret_cast<void *>(fn)), addr(ctx), addr(group));
		if (!event || ((type & (EVT_NOTIFY_WAIT | EVT_NOTIFY_SIGNAL)) && !fn))
			return end(idx, EFI_INVALID_PARAMETER);
		auto e = std::make_unique<event_t>();
		e->type = type;
		e->tpl = tpl;
		e->notify = fn;
		e->context = const_cast<VOID *>(ctx);
		*event = e.get();
		f.events_.push_back(std::move(e));
		return end(idx, EFI_SUCCESS, addr(*event));
	}

	/* runtime services */
	static EFI_STATUS GetTime(EFI_TIME *t, EFI_TIME_CAPABILITIES *caps)
	{
		RT_ENTER("GetTime", addr(t));
		if (!t)
			return end(idx, EFI_INVALID_PARAMETER);
		*t = EFI_TIME{2024, 1, 1, 0, 0, 0, 0, 0, 0x7ff, 0, 0};
		if (caps)
			*caps = EFI_TIME_CAPABILITIES{1, 50000000, FALSE};
		return end(idx, EFI_SUCCESS);
	}
	static EFI_STATUS SetTime(EFI_TIME *t)
	{
		RT_ENTER("SetTime", addr(t));
		return end(idx, EFI_UNSUPPORTED);
	}
	static EFI_STATUS GetWakeupTime(BOOLEAN *, BOOLEAN *, EFI_TIME *)
	{
		RT_ENTER("GetWakeupTime");
		return end(idx, EFI_UNSUPPORTED);
	}
	static EFI_STATUS SetWakeupTime(BOOLEAN enable, EFI_TIME *)
	{
		RT_ENTER("SetWakeupTime", enable);
		return end(idx, EFI_UNSUPPORTED);
	}

	static EFI_STATUS SetVirtualAddressMap(UINTN size, UINTN desc_size, UINT32 version,
	                                       EFI_MEMORY_DESCRIPTOR *map)
	{
		RT_ENTER("SetVirtualAddressMap", size, desc_size, version, addr(map));
		// Accepted once, and only after boot services have ended.
		if (!f.exited_ || f.virtual_mode_)
			return end(idx, EFI_UNSUPPORTED);
		if (version != f.cfg_.descriptor_version || desc_size < sizeof(EFI_MEMORY_DESCRIPTOR) ||
		    size % desc_size != 0 || (size && !map))
			return end(idx, EFI_INVALID_PARAMETER);
		const auto *bytes = reinterpret_cast<const uint8_t *>(map);
		// Keeps a copy of the raw bytes with their stride, so a test can examine the map even if
		// the stub reuses its buffer.
		f.vmap_.push_back({desc_size, version, std::vector<uint8_t>(bytes, bytes + size)});
		f.virtual_mode_ = true;
		return end(idx, EFI_SUCCESS);
	}

	static EFI_STATUS ConvertPointer(UINTN disp, VOID **address)
	{
		RT_ENTER("ConvertPointer", disp, address ? addr(*address) : 0);
		return end(idx, EFI_UNSUPPORTED);
	}

	static EFI_STATUS GetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 *attrs,
	                              UINTN *size, VOID *data)
	{
		RT_ENTER("GetVariable", addr(name), addr(guid), size ? *size : 0, addr(data));
		if (!name || !guid || !size)
			return end(idx, EFI_INVALID_PARAMETER);
		auto it = f.variables_.find({from_c16(name), guid_key(*guid)});
		if (it == f.variables_.end())
			return end(idx, EFI_NOT_FOUND);
		const UINTN len = static_cast<UINTN>(it->second.bytes.size());
		// A buffer that is too small gets the needed size back, and the attributes are left alone.
		// The data pointer is checked after this, so a query with size 0 and a null pointer works.
		if (*size < len) {
			*size = len;
			return end(idx, EFI_BUFFER_TOO_SMALL);
		}
		if (!data && len)
			return end(idx, EFI_INVALID_PARAMETER);
		if (len)
			std::memcpy(data, it->second.bytes.data(), len);
		*size = len;
		if (attrs)
			*attrs = it->second.attributes;
		return end(idx, EFI_SUCCESS, len);
	}

	static EFI_STATUS GetNextVariableName(UINTN *size, CHAR16 *name, EFI_GUID *guid)
	{
		RT_ENTER("GetNextVariableName", size ? *size : 0);
		if (!size || !name || !guid)
			return end(idx, EFI_INVALID_PARAMETER);
		auto it = f.variables_.begin();
		// An empty name starts the listing. Otherwise the name and GUID must be those of an
		// existing variable, and the one after it is returned.
		if (name[0]) {
			it = f.variables_.find({from_c16(name), guid_key(*guid)});
			if (it == f.variables_.end())
				return end(idx, EFI_INVALID_PARAMETER);
			++it;
		}
		if (it == f.variables_.end())
			return end(idx, EFI_NOT_FOUND);
		// Counts bytes including the terminator: a name of 4 characters needs 10.
		const UINTN need = static_cast<UINTN>((it->first.first.size() + 1) * sizeof(CHAR16));
		if (*size < need) {
			*size = need;
			return end(idx, EFI_BUFFER_TOO_SMALL);
		}
		std::memcpy(name, it->first.first.c_str(), need);
		std::memcpy(guid, it->first.second.data(), sizeof *guid);
		*size = need;
		return end(idx, EFI_SUCCESS);
	}

	static EFI_STATUS SetVariable(const CHAR16 *name, const EFI_GUID *guid, UINT32 attrs, UINTN size,
	                              const VOID *data)
	{
		RT_ENTER("SetVariable", addr(name), addr(guid), attrs, size, addr(data));
		if (!name || !name[0] || !guid || (size && !data))
			return end(idx, EFI_INVALID_PARAMETER);
		// Runtime access is valid only together with boot service access.
		if ((attrs & EFI_VARIABLE_RUNTIME_ACCESS) && !(attrs & EFI_VARIABLE_BOOTSERVICE_ACCESS))
			return end(idx, EFI_INVALID_PARAMETER);
		auto k = std::make_pair(from_c16(name), guid_key(*guid));
		// No data, or neither access attribute, means delete; deleting a variable that does not
		// exist is reported as not found.
		if (size == 0 || (attrs & (EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS)) == 0) {
			if (!f.variables_.erase(k))
				return end(idx, EFI_NOT_FOUND);
			return end(idx, EFI_SUCCESS);
		}
		const auto *p = static_cast<const uint8_t *>(data);
		f.variables_[k] = {attrs, std::vector<uint8_t>(p, p + size)};
		return end(idx, EFI_SUCCESS);
	}

	static EFI_STATUS GetNextHighMonotonicCount(UINT32 *high)
	{
		RT_ENTER("GetNextHighMonotonicCount");
		if (!high)
			return end(idx, EFI_INVALID_PARAMETER);
		// Raises the upper half by one and keeps the lower: 5 becomes 0x100000005, and the caller
		// gets 1.
		f.monotonic_ += 1ull << 32;
		*high = static_cast<UINT32>(f.monotonic_ >> 32);
		return end(idx, EFI_SUCCESS);
	}

	static VOID ResetSystem(EFI_RESET_TYPE type, EFI_STATUS status, UINTN size, const VOID *data)
	{
		firmware &f = fw();
		size_t idx = begin("ResetSystem", {type, status, size, addr(data)}, false);
		(void)f;
		// The record is completed before the throw, so the call can still be found in the log. The
		// exception takes the place of a reset that would not return. Hooks and failure rules do
		// not apply here.
		end(idx, EFI_SUCCESS);
		throw reset_called{type, status};
	}

	static EFI_STATUS UpdateCapsule(EFI_CAPSULE_HEADER **, UINTN count, EFI_PHYSICAL_ADDRESS)
	{
		RT_ENTER("UpdateCapsule", count);
		return end(idx, EFI_UNSUPPORTED);
	}
	static EFI_STATUS QueryCapsuleCapabilities(EFI_CAPSULE_HEADER **, UINTN count, UINT64 *,
	                                           EFI_RESET_TYPE *)
	{
		RT_ENTER("QueryCapsuleCapabilities", count);
		return end(idx, EFI_UNSUPPORTED);
	}
	static EFI_STATUS QueryVariableInfo(UINT32 attrs, UINT64 *, UINT64 *, UINT64 *)
	{
		RT_ENTER("QueryVariableInfo", attrs);
		return end(idx, EFI_UNSUPPORTED);
	}

	/* ConOut */
	static EFI_STATUS ConOutReset(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN ext)
	{
		RT_ENTER("ConOut.Reset", ext);
		return end(idx, EFI_SUCCESS);
	}
	static EFI_STATUS OutputString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *self, const CHAR16 *s)
	{
		firmware &f = fw();
		// Written out without the entry macro: a call after ExitBootServices gets its misuse note
		// here, and the arguments are checked before a test can force a status.
		const size_t idx = begin("OutputString", {addr(self), addr(s)}, false);
		if (f.exited_)
			f.misuse_.push_back("OutputString after ExitBootServices");
		if (self != &f.conout_proto_ || !s)
			return end(idx, EFI_INVALID_PARAMETER);
		if (auto forced = intercept("OutputString"))
			return end(idx, *forced);
		// Reached only when no status was forced, so text from a failed call is missing from
		// console().
		f.conout_.push_back(from_c16(s));
		return end(idx, EFI_SUCCESS);
	}
	static EFI_STATUS TestString(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, const CHAR16 *s)
	{
		RT_ENTER("TestString", addr(s));
		return end(idx, EFI_SUCCESS);
	}
	static EFI_STATUS QueryMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN mode, UINTN *cols, UINTN *rows)
	{
		RT_ENTER("QueryMode", mode);
		// The console has a single mode, number 0, of 80 by 25 characters.
		if (mode != 0)
			return end(idx, EFI_UNSUPPORTED);
		if (cols)
			*cols = 80;
		if (rows)
			*rows = 25;
		return end(idx, EFI_SUCCESS);
	}
	static EFI_STATUS SetMode(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN mode)
	{
		RT_ENTER("SetMode", mode);
		return end(idx, mode == 0 ? EFI_SUCCESS : EFI_UNSUPPORTED);
	}
	static EFI_STATUS SetAttribute(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN a)
	{
		RT_ENTER("SetAttribute", a);
		f.conout_mode_.Attribute = static_cast<INT32>(a);
		return end(idx, EFI_SUCCESS);
	}
	static EFI_STATUS ClearScreen(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *)
	{
		RT_ENTER("ClearScreen");
		return end(idx, EFI_SUCCESS);
	}
	static EFI_STATUS SetCursorPosition(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, UINTN c, UINTN r)
	{
		RT_ENTER("SetCursorPosition", c, r);
		f.conout_mode_.CursorColumn = static_cast<INT32>(c);
		f.conout_mode_.CursorRow = static_cast<INT32>(r);
		return end(idx, EFI_SUCCESS);
	}
	static EFI_STATUS EnableCursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL *, BOOLEAN v)
	{
		RT_ENTER("EnableCursor", v);
		f.conout_mode_.CursorVisible = v;
		return end(idx, EFI_SUCCESS);
	}

	/* ConIn */
	static EFI_STATUS ConInReset(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, BOOLEAN ext)
	{
		BS_ENTER("ConIn.Reset", ext);
		return end(idx, EFI_SUCCESS);
	}
	static EFI_STATUS ReadKeyStroke(EFI_SIMPLE_TEXT_INPUT_PROTOCOL *, EFI_INPUT_KEY *key)
	{
		BS_ENTER("ReadKeyStroke");
		if (!key)
			return end(idx, EFI_INVALID_PARAMETER);
		if (!f.key_ready())
			return end(idx, EFI_NOT_READY);
		*key = f.keys_.front().key;
		f.keys_.erase(f.keys_.begin());
		// The logged result packs the key with the scan code above the character: scan code 2 with
		// no character gives 0x20000.
		return end(idx, EFI_SUCCESS, key->UnicodeChar | (UINT64(key->ScanCode) << 16));
	}

#undef BS_ENTER
#undef RT_ENTER
#undef FAKE_ENTER
};

/* ---- firmware --------------------------------------------------------- */

firmware::firmware() { reset(config()); }
firmware::firmware(const config &cfg) { reset(cfg); }
firmware::~firmware() { teardown(); }

void firmware::teardown()
{
	if (mapping_) {
		// Poison belongs to addresses and not to the mapping, so it is lifted first; a later
		// mapping at the same place could otherwise inherit it.
		FAKE_UNPOISON(mapping_, mapping_size_);
		munmap(mapping_, mapping_size_);
		mapping_ = nullptr;
	}
	// A firmware that is no longer the current one leaves the pointer alone.
	if (current == this)
		current = nullptr;
}

// Returns the object to the state of a fresh boot with the given configuration. Pointers to
// earlier allocations, handles and events are invalid afterwards, and hooks, failure rules and
// load options have to be set again.
void firmware::reset(const config &cfg)
{
	teardown();
	// teardown has already cleared the pointer if it was this object, so whatever is left belongs
	// to another one.
	if (current && current != this)
		ADD_FAILURE() << "two fake firmwares alive at once";
	current = this;

	cfg_ = cfg;
	ranges_.clear();
	map_key_ = 0x100;
	live_.clear();
	freed_.clear();
	calls_.clear();
	failures_.clear();
	hooks_.clear();
	misuse_.clear();
	exited_ = virtual_mode_ = false;
	vmap_.clear();
	conout_.clear();
	keys_.clear();
	now_ = monotonic_ = 0;
	tpl_ = TPL_APPLICATION;
	events_.clear();
	handles_.clear();
	variables_.clear();
	tables_.clear();
	load_options_.clear();

	// Comes after the lists are cleared, because it fills ranges_ from nothing, and before the
	// image below is given its pages.
	build_memory();

	using I = impl;
	// Cleared first, so that a repeated reset leaves no old value in a field that is not assigned
	// below.
	bs_ = EFI_BOOT_SERVICES{};
	bs_.Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(bs_), 0, 0};
	bs_.RaiseTPL = I::RaiseTPL;
	bs_.RestoreTPL = I::RestoreTPL;
	bs_.AllocatePages = I::AllocatePages;
	bs_.FreePages = I::FreePages;
	bs_.GetMemoryMap = I::GetMemoryMap;
	bs_.AllocatePool = I::AllocatePool;
	bs_.FreePool = I::FreePool;
	bs_.CreateEvent = I::CreateEvent;
	bs_.SetTimer = I::SetTimer;
	bs_.WaitForEvent = I::WaitForEvent;
	bs_.SignalEvent = I::SignalEvent;
	bs_.CloseEvent = I::CloseEvent;
	bs_.CheckEvent = I::CheckEvent;
	bs_.InstallProtocolInterface = I::InstallProtocolInterface;
	bs_.ReinstallProtocolInterface = I::ReinstallProtocolInterface;
	bs_.UninstallProtocolInterface = I::UninstallProtocolInterface;
	bs_.HandleProtocol = I::HandleProtocol;
	bs_.RegisterProtocolNotify = I::RegisterProtocolNotify;
	bs_.LocateHandle = I::LocateHandle;
	bs_.LocateDevicePath = I::LocateDevicePath;
	bs_.InstallConfigurationTable = I::InstallConfigurationTable;
	bs_.LoadImage = I::LoadImage;
	bs_.StartImage = I::StartImage;
	bs_.Exit = I::Exit;
	bs_.UnloadImage = I::UnloadImage;
	bs_.ExitBootServices = I::ExitBootServices;
	bs_.GetNextMonotonicCount = I::GetNextMonotonicCount;
	bs_.Stall = I::Stall;
	bs_.SetWatchdogTimer = I::SetWatchdogTimer;
	bs_.ConnectController = I::ConnectController;
	bs_.DisconnectController = I::DisconnectController;
	bs_.OpenProtocol = I::OpenProtocol;
	bs_.CloseProtocol = I::CloseProtocol;
	bs_.OpenProtocolInformation = I::OpenProtocolInformation;
	bs_.ProtocolsPerHandle = I::ProtocolsPerHandle;
	bs_.LocateHandleBuffer = I::LocateHandleBuffer;
	bs_.LocateProtocol = I::LocateProtocol;
	bs_.InstallMultipleProtocolInterfaces = I::InstallMultipleProtocolInterfaces;
	bs_.UninstallMultipleProtocolInterfaces = I::UninstallMultipleProtocolInterfaces;
	bs_.CalculateCrc32 = I::CalculateCrc32;
	bs_.CopyMem = I::CopyMem;
	bs_.SetMem = I::SetMem;
	bs_.CreateEventEx = I::CreateEventEx;

	rt_ = EFI_RUNTIME_SERVICES{};
	rt_.Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(rt_), 0, 0};
	rt_.GetTime = I::GetTime;
	rt_.SetTime = I::SetTime;
	rt_.GetWakeupTime = I::GetWakeupTime;
	rt_.SetWakeupTime = I::SetWakeupTime;
	rt_.SetVirtualAddressMap = I::SetVirtualAddressMap;
	rt_.ConvertPointer = I::ConvertPointer;
	rt_.GetVariable = I::GetVariable;
	rt_.GetNextVariableName = I::GetNextVariableName;
	rt_.SetVariable = I::SetVariable;
	rt_.GetNextHighMonotonicCount = I::GetNextHighMonotonicCount;
	rt_.ResetSystem = I::ResetSystem;
	rt_.UpdateCapsule = I::UpdateCapsule;
	rt_.QueryCapsuleCapabilities = I::QueryCapsuleCapabilities;
	rt_.QueryVariableInfo = I::QueryVariableInfo;

	conout_mode_ = SIMPLE_TEXT_OUTPUT_MODE{1, 0, 0x07, 0, 0, TRUE};
	conout_proto_ = EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL{I::ConOutReset, I::OutputString, I::TestString,
	                                                I::QueryMode, I::SetMode, I::SetAttribute,
	                                                I::ClearScreen, I::SetCursorPosition,
	                                                I::EnableCursor, &conout_mode_};
	auto key_event = std::make_unique<event_t>();
	key_event->type = EVT_NOTIFY_WAIT;
	key_event->key_event = true;
	// The input protocol takes the raw event pointer before ownership moves to the event list in
	// the next statement.
	conin_proto_ = EFI_SIMPLE_TEXT_INPUT_PROTOCOL{I::ConInReset, I::ReadKeyStroke, key_event.get()};
	events_.push_back(std::move(key_event));

	// Both console protocols share one handle, which the system table gives for input, output and
	// errors.
	console_handle_ = install_protocol(nullptr, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL_GUID, &conout_proto_);
	install_protocol(console_handle_, EFI_SIMPLE_TEXT_INPUT_PROTOCOL_GUID, &conin_proto_);

	st_ = EFI_SYSTEM_TABLE{};
	st_.Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_2_70_SYSTEM_TABLE_REVISION, sizeof(st_), 0, 0};
	st_.FirmwareVendor = vendor_.data();
	st_.FirmwareRevision = 0x10000;
	st_.ConsoleInHandle = console_handle_;
	st_.ConIn = &conin_proto_;
	st_.ConsoleOutHandle = console_handle_;
	st_.ConOut = &conout_proto_;
	st_.StandardErrorHandle = console_handle_;
	st_.StdErr = &conout_proto_;
	st_.RuntimeServices = &rt_;
	st_.BootServices = &bs_;
	sync_config_tables();

	/* The running image, where firmware would have loaded it. */
	const UINT64 image_pages = (cfg_.image_size + page - 1) / page;
	// The image goes to the top of free memory whatever cfg_.top_down says, and takes at least one
	// page even when its size is 0.
	auto image_at = find_free(image_pages ? image_pages : 1, ~0ull, true);
	void *image_base = nullptr;
	if (image_at) {
		// Not recorded as an allocation of the stub, so the image does not look like a leak and
		// FreePages refuses it.
		take_pages(*image_at, image_pages ? image_pages : 1, EfiLoaderCode);
		image_base = reinterpret_cast<void *>(static_cast<uintptr_t>(*image_at));
	}
	loaded_image_ = EFI_LOADED_IMAGE_PROTOCOL{};
	loaded_image_.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
	loaded_image_.SystemTable = &st_;
	loaded_image_.ImageBase = image_base;
	loaded_image_.ImageSize = cfg_.image_size;
	loaded_image_.ImageCodeType = EfiLoaderCode;
	loaded_image_.ImageDataType = EfiLoaderData;
	image_handle_ = install_protocol(nullptr, EFI_LOADED_IMAGE_PROTOCOL_GUID, &loaded_image_);
	// Building the memory and placing the image changed the key. It is set back so that each boot
	// starts with the same one.
	map_key_ = 0x100;
}

void firmware::build_memory()
{
	constexpr size_t align = 2u << 20;
	// The extra 2 MiB leave room to round the base up to a 2 MiB boundary and still have
	// memory_size bytes behind it.
	mapping_size_ = cfg_.memory_size + align;
	mapping_ = mmap(nullptr, mapping_size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
	if (mapping_ == MAP_FAILED) {
		mapping_ = nullptr;
		ADD_FAILURE() << "cannot map the fake firmware's memory";
		return;
	}
	// Rounds up: a mapping at 0x7f0000101000 gives a base of 0x7f0000200000.
	base_ = (reinterpret_cast<uintptr_t>(mapping_) + align - 1) & ~(uintptr_t)(align - 1);

	std::vector<region> regions = cfg_.regions;
	if (regions.empty()) {
		const UINT64 size_pages = cfg_.memory_size / page;
		// The default layout leaves no holes. Three regions of 16 pages end at 0x30000, free
		// memory follows, and 256 pages, or 1 MiB, close the end; hence 48 and 256 are taken off
		// the page count.
		regions = {
			{EfiBootServicesData, conventional_attributes, 0, 16},
			{EfiRuntimeServicesCode, EFI_MEMORY_RUNTIME | conventional_attributes, 0x10000, 16},
			{EfiRuntimeServicesData, EFI_MEMORY_RUNTIME | conventional_attributes, 0x20000, 16},
			{EfiConventionalMemory, conventional_attributes, 0x30000, size_pages - 48 - 256},
			{EfiBootServicesCode, conventional_attributes, cfg_.memory_size - 0x100000ull, 256},
		};
	}
	for (auto &r : regions) {
		// Relative regions lie in the mapping. Absolute ones keep their address and exist only in
		// the map, so their bytes are never touched.
		const UINT64 start = r.absolute ? r.start : base_ + r.start;
		const bool backed = !r.absolute;
		if (backed && r.start + r.pages * page > cfg_.memory_size)
			ADD_FAILURE() << "region beyond the fake's memory";
		set_range(start, r.pages, r.type, r.attribute, false);
		// set_range judges backing by address; here the kind of region decides, also for an
		// absolute one that happens to fall inside the mapping.
		for (auto &x : ranges_)
			if (x.start >= start && x.start < start + r.pages * page)
				x.backed = backed;
	}
	/* Nothing is the stub's yet: poison all, the firmware's own regions
	 * stay reachable only through firmware_alloc. */
	poison(base_, cfg_.memory_size, true);
}

// Gives a span a new type and cuts it out of the ranges it overlaps. The other methods rely on
// what it keeps up: ranges_ is sorted by address, free of overlaps and merged where possible. It
// may also cover addresses that no range described before.
void firmware::set_range(UINT64 start, UINT64 pages, UINT32 type, UINT64 attribute, bool keep_attr)
{
	const UINT64 end = start + pages * page;
	std::vector<range_t> out;
	bool backed = range_backed(start, pages);
	UINT64 attr = attribute;
	for (auto &r : ranges_) {
		const UINT64 rend = r.start + r.pages * page;
		// Ends are exclusive, so ranges that only touch the span are kept whole.
		if (rend <= start || r.start >= end) {
			out.push_back(r);
			continue;
		}
		// Allocating and freeing change the type only; the memory's attributes carry over from the
		// range that was there.
		if (keep_attr)
			attr = r.attribute;
		// The parts on either side survive with their old values. Taking 2 pages at 0x4000 out of
		// 16 at 0 leaves 4 pages at 0 and 10 at 0x6000.
		if (r.start < start)
			out.push_back({r.start, (start - r.start) / page, r.type, r.attribute, r.backed});
		if (rend > end)
			out.push_back({end, (rend - end) / page, r.type, r.attribute, r.backed});
	}
	out.push_back({start, pages, type, attr, backed});
	std::sort(out.begin(), out.end(), [](const range_t &a, const range_t &b) { return a.start < b.start; });
	ranges_ = out;
	coalesce();
	// Each change makes earlier keys stale, which is what ExitBootServices checks.
	map_key_++;
}

// Joins neighbours that agree in everything. Without it each allocation and release would leave
// the map more fragmented, and find_free, which looks at one range at a time, would miss space
// split over two.
void firmware::coalesce()
{
	std::vector<range_t> out;
	for (auto &r : ranges_) {
		if (!out.empty()) {
			range_t &l = out.back();
			if (l.start + l.pages * page == r.start && l.type == r.type && l.attribute == r.attribute &&
			    l.backed == r.backed) {
				l.pages += r.pages;
				continue;
			}
		}
		out.push_back(r);
	}
	ranges_ = out;
}

bool firmware::range_backed(UINT64 start, UINT64 pages) const
{
	return start >= base_ && start + pages * page <= base_ + cfg_.memory_size;
}

bool firmware::range_free(UINT64 start, UINT64 pages) const
{
	const UINT64 end = start + pages * page;
	// A span that wraps past the end of the address space is never free.
	if (end < start)
		return false;
	// Walks up the sorted ranges. The cursor is the first address not yet known to be free; a hole
	// leaves it stuck, since later ranges start beyond it, and the final test then fails.
	UINT64 cursor = start;
	for (auto &r : ranges_) {
		const UINT64 rend = r.start + r.pages * page;
		if (rend <= cursor || r.start > cursor)
			continue;
		if (r.type != EfiConventionalMemory)
			return false;
		cursor = rend;
		if (cursor >= end)
			return true;
	}
	return cursor >= end;
}

std::optional<UINT64> firmware::find_free(UINT64 pages, UINT64 max_end, bool top_down) const
{
	std::optional<UINT64> best;
	for (auto &r : ranges_) {
		// Only ranges with memory behind them qualify, as the result will be written to. Unbacked
		// free ranges can still be claimed by fixed address.
		if (r.type != EfiConventionalMemory || !r.backed || r.pages < pages)
			continue;
		// Cuts the range at the limit, rounded down to a page. The check that follows also drops
		// ranges that start above the limit.
		const UINT64 rend = std::min(r.start + r.pages * page, max_end & ~(page - 1));
		if (rend < r.start + pages * page)
			continue;
		// Takes the highest place in the range or its very start, then keeps the best over all
		// ranges.
		const UINT64 at = top_down ? rend - pages * page : r.start;
		if (!best || (top_down ? at > *best : at < *best))
			best = at;
	}
	return best;
}

UINT64 firmware::take_pages(UINT64 address, UINT64 pages, UINT32 type)
{
	set_range(address, pages, type, 0, true);
	if (range_backed(address, pages)) {
		// Access is opened before the fill, since writing to poisoned memory would trip the
		// sanitizer.
		poison(address, pages * page, false);
		std::memset(reinterpret_cast<void *>(static_cast<uintptr_t>(address)), fresh_fill, pages * page);
	}
	return address;
}

void firmware::release_pages(UINT64 address, UINT64 pages, UINT64 shown, UINT64 shown_size)
{
	// address and pages give the span to release, shown and shown_size the block as the stub knew
	// it. They differ for pool blocks, whose header and tail are no concern of the stub.
	freed_block fb{kind::pages, shown, shown_size, 0, false, {}};
	if (range_backed(address, pages)) {
		// The contents are examined and saved before the fill destroys them, so that a test can
		// check whether the stub wiped a block. The pages are poisoned last, to catch use after
		// free.
		poison(address, pages * page, false);
		auto *p = reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(shown));
		fb.zeroed = std::all_of(p, p + shown_size, [](uint8_t b) { return b == 0; });
		if (shown_size <= keep_bytes_limit)
			fb.bytes.assign(p, p + shown_size);
		std::memset(reinterpret_cast<void *>(static_cast<uintptr_t>(address)), freed_fill, pages * page);
		poison(address, pages * page, true);
	}
	// Memory without backing gets a record too, with zeroed false and no bytes.
	freed_.push_back(std::move(fb));
	set_range(address, pages, EfiConventionalMemory, 0, true);
}

void firmware::poison(UINT64 address, UINT64 size, bool on)
{
	void *p = reinterpret_cast<void *>(static_cast<uintptr_t>(address));
	if (on)
		FAKE_POISON(p, size);
	else
		FAKE_UNPOISON(p, size);
}

// Gives each pool block whole pages of its own. With the 16-byte header, 4080 bytes still fit one
// page and 4081 need two. Size 0 takes a page as well and returns a valid pointer.
void *firmware::pool_alloc(UINT32 type, UINTN size, bool stub_owned)
{
	const UINT64 pages = (size + pool_header + page - 1) / page;
	auto at = find_free(pages, ~0ull, cfg_.top_down);
	if (!at)
		return nullptr;
	take_pages(*at, pages, type);
	const UINT64 p = *at + pool_header;
	/* Only the bytes asked for are the caller's. */
	poison(*at, pages * page, true);
	// The header and the rest of the last page stay poisoned, so running over either end of the
	// block is caught.
	poison(p, size, false);
	// Only blocks in live_ can be freed with FreePool or count as held by the stub.
	if (stub_owned)
		live_.push_back({kind::pool, p, size, type});
	return reinterpret_cast<void *>(static_cast<uintptr_t>(p));
}

std::vector<descriptor> firmware::memory_map() const
{
	std::vector<descriptor> r;
	for (auto &x : ranges_)
		r.push_back({x.type, x.start, x.pages, x.attribute, x.backed});
	// Reverses only the copy; the internal list has to stay ascending.
	if (cfg_.descending_map)
		std::reverse(r.begin(), r.end());
	return r;
}

const freed_block *firmware::freed_at(UINT64 address) const
{
	// Searches from the newest record back, since an address can be freed more than once. The
	// pointer is good until the next free or reset.
	for (auto it = freed_.rbegin(); it != freed_.rend(); ++it)
		if (it->address == address)
			return &*it;
	return nullptr;
}

void *firmware::firmware_alloc(UINT32 size, UINT32 type)
{
	return pool_alloc(type, size, false);
}

// Hands pages to the stub without a service call: they appear as a live allocation that FreePages
// accepts, but not in the call log. Returns 0 after reporting a failure when memory runs out.
UINT64 firmware::stub_pages(UINT64 pages, UINT32 type)
{
	auto at = find_free(pages, ~0ull, cfg_.top_down);
	if (!at) {
		ADD_FAILURE() << "fake firmware out of memory";
		return 0;
	}
	take_pages(*at, pages, type);
	live_.push_back({kind::pages, *at, pages * page, type});
	return *at;
}

std::vector<call_record> firmware::calls_named(const std::string &name) const
{
	std::vector<call_record> r;
	for (auto &c : calls_)
		if (c.name == name)
			r.push_back(c);
	return r;
}

size_t firmware::count(const std::string &name) const
{
	return std::count_if(calls_.begin(), calls_.end(), [&](const call_record &c) { return c.name == name; });
}

void firmware::fail(const std::string &name, EFI_STATUS status, unsigned nth, unsigned times)
{
	// An nth of 0 is taken as 1. Calls are counted from this moment, not from the start of the
	// log.
	failures_.push_back({name, status, nth ? nth : 1, times, 0});
}

void firmware::hook(const std::string &name, std::function<std::optional<EFI_STATUS>()> fn)
{
	hooks_[name].push_back(std::move(fn));
}

std::string firmware::console() const
{
	std::u16string all;
	// Joined before the conversion, so a surrogate pair split over two OutputString calls still
	// becomes one character.
	for (auto &s : conout_)
		all += s;
	return to_utf8(all);
}

void firmware::queue_key(EFI_INPUT_KEY key, UINT64 at)
{
	keys_.push_back({key, at});
	// Keeps the earliest key in front, which key_ready and ReadKeyStroke rely on. The stable sort
	// preserves typing order among keys with equal times.
	std::stable_sort(keys_.begin(), keys_.end(), [](const key_t &a, const key_t &b) { return a.at < b.at; });
}

bool firmware::key_ready() const
{
	return !keys_.empty() && keys_.front().at <= now_;
}

EFI_HANDLE firmware::new_handle()
{
	// The handle is the address of a separately allocated object, so it stays valid while the list
	// grows.
	handles_.push_back(std::make_unique<handle_t>());
	return handles_.back().get();
}

bool firmware::valid_handle(EFI_HANDLE h) const
{
	// Looks the pointer up before anyone casts it, so an unknown handle is never dereferenced.
	for (auto &p : handles_)
		if (p.get() == h)
			return true;
	return false;
}

// The test's way to add or replace a protocol: it leaves no call record and ignores failure rules.
// A null handle creates a new one; an unknown handle is reported and yields null.
EFI_HANDLE firmware::install_protocol(EFI_HANDLE handle, const EFI_GUID &guid, void *interface)
{
	if (!handle)
		handle = new_handle();
	if (!valid_handle(handle)) {
		ADD_FAILURE() << "install_protocol on an unknown handle";
		return nullptr;
	}
	auto *h = static_cast<handle_t *>(handle);
	for (auto &p : h->protocols)
		if (efi_guid_equal(p.first, guid)) {
			p.second = interface;
			return handle;
		}
	h->protocols.push_back({guid, interface});
	return handle;
}

bool firmware::uninstall_protocol(EFI_HANDLE handle, const EFI_GUID &guid)
{
	if (!valid_handle(handle))
		return false;
	auto *h = static_cast<handle_t *>(handle);
	for (auto it = h->protocols.begin(); it != h->protocols.end(); ++it)
		if (efi_guid_equal(it->first, guid)) {
			h->protocols.erase(it);
			return true;
		}
	return false;
}

void *firmware::protocol(EFI_HANDLE handle, const EFI_GUID &guid) const
{
	if (!valid_handle(handle))
		return nullptr;
	for (auto &p : static_cast<handle_t *>(handle)->protocols)
		if (efi_guid_equal(p.first, guid))
			return p.second;
	return nullptr;
}

void firmware::set_load_options(const std::u16string &text, bool with_nul)
{
	// The size is in bytes: two characters give 6 with the terminator and 4 without.
	std::vector<uint8_t> bytes((text.size() + (with_nul ? 1 : 0)) * sizeof(CHAR16), 0);
	if (!text.empty())
		std::memcpy(bytes.data(), text.data(), text.size() * sizeof(CHAR16));
	set_load_options_raw(bytes);
}

void firmware::set_load_options_raw(const std::vector<uint8_t> &bytes)
{
	// The loaded image points into this member copy, so the caller's vector may go away. reset
	// drops the options, so they have to be set after it.
	load_options_ = bytes;
	loaded_image_.LoadOptionsSize = static_cast<UINT32>(bytes.size());
	loaded_image_.LoadOptions = bytes.empty() ? nullptr : load_options_.data();
}

void firmware::set_variable(const std::u16string &name, const EFI_GUID &guid, UINT32 attributes,
                            const std::vector<uint8_t> &bytes)
{
	variables_[{name, guid_key(guid)}] = {attributes, bytes};
}

std::optional<variable_value> firmware::variable(const std::u16string &name, const EFI_GUID &guid) const
{
	auto it = variables_.find({name, guid_key(guid)});
	if (it == variables_.end())
		return std::nullopt;
	// Returns a copy, so later SetVariable calls do not change what the test holds.
	return it->second;
}

void firmware::erase_variable(const std::u16string &name, const EFI_GUID &guid)
{
	variables_.erase({name, guid_key(guid)});
}

std::vector<EFI_CONFIGURATION_TABLE> firmware::config_tables() const
{
	return tables_;
}

void *firmware::config_table(const EFI_GUID &guid) const
{
	for (auto &t : tables_)
		if (efi_guid_equal(t.VendorGuid, guid))
			return t.VendorTable;
	return nullptr;
}

void firmware::add_config_table(const EFI_GUID &guid, void *table)
{
	for (auto &t : tables_)
		if (efi_guid_equal(t.VendorGuid, guid)) {
			t.VendorTable = table;
			sync_config_tables();
			return;
		}
	tables_.push_back({guid, table});
	sync_config_tables();
}

void firmware::sync_config_tables()
{
	// Has to follow each change of tables_, as the pointer goes stale when the vector reallocates.
	// An empty list gives a null pointer and a count of 0.
	st_.NumberOfTableEntries = static_cast<UINTN>(tables_.size());
	st_.ConfigurationTable = tables_.empty() ? nullptr : tables_.data();
}

/* ---- fixture and helpers ---------------------------------------------- */

fixture::fixture()
{
	// The stub reaches the firmware through this global, so it has to be set before a test calls
	// into stub code.
	stub_system_table_ptr = fw.system_table();
	stub_log_threshold = 7; /* as the image is loaded */
}

void fixture::reset(const config &cfg)
{
	// Starts a new boot within one test. The log threshold is left as the test has set it.
	fw.reset(cfg);
	stub_system_table_ptr = fw.system_table();
}

std::string to_utf8(const std::u16string &s)
{
	std::string out;
	for (size_t i = 0; i < s.size(); i++) {
		uint32_t c = s[i];
		// Joins a high surrogate with the low one after it: d83d de00 gives 0x10000 + (0x3d << 10)
		// + 0x200 = 0x1f600. An unpaired surrogate is left alone and comes out as three bytes.
		if (c >= 0xd800 && c < 0xdc00 && i + 1 < s.size() && s[i + 1] >= 0xdc00 && s[i + 1] < 0xe000) {
			c = 0x10000 + ((c - 0xd800) << 10) + (s[i + 1] - 0xdc00);
			i++;
		}
		// Each branch writes a lead byte that tells the length, then six bits per byte: 0xe9
		// becomes c3 a9, and 0x20ac becomes e2 82 ac.
		if (c < 0x80) {
			out += static_cast<char>(c);
		} else if (c < 0x800) {
			out += static_cast<char>(0xc0 | (c >> 6));
			out += static_cast<char>(0x80 | (c & 0x3f));
		} else if (c < 0x10000) {
			out += static_cast<char>(0xe0 | (c >> 12));
			out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
			out += static_cast<char>(0x80 | (c & 0x3f));
		} else {
			out += static_cast<char>(0xf0 | (c >> 18));
			out += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
			out += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
			out += static_cast<char>(0x80 | (c & 0x3f));
		}
	}
	return out;
}

std::string guid_text(const EFI_GUID &g)
{
	// The text has 36 characters, so with its terminator it fits the buffer.
	char buf[40];
	snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", g.Data1, g.Data2, g.Data3,
	         g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
	return buf;
}

} // namespace fake
