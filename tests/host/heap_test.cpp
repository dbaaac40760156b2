// The bump heap at its edges. The heap never touches the memory it hands
// out, so addresses are plain numbers here.
#include <gtest/gtest.h>

#include <cstdint>

#include "boot/heap.h"

namespace {

struct heap_words {
	uint32_t start, end, next;
	int32_t live;
};

void load(const heap_words &w)
{
	heap_start = w.start;
	heap_end = w.end;
	heap_next = w.next;
	heap_live_count = w.live;
}

heap_words saved()
{
	return {heap_start, heap_end, heap_next, heap_live_count};
}

uint32_t addr(const void *p)
{
	return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

class Heap : public testing::Test {
protected:
	void TearDown() override { load({0, 0, 0, 0}); }
};

struct alloc_case {
	const char *what;
	heap_words before;
	int32_t size;
	uint32_t result; // 0: null
	uint32_t next_after;
	int32_t live_after;
};

constexpr uint32_t S = 0x40100000;
constexpr uint32_t E = S + 0x10000;

const alloc_case alloc_cases[] = {
	{"first block starts at heap_start", {S, E, 0, 0}, 16, S, S + 16, 1},
	{"unaligned start is rounded up", {S + 1, E, 0, 0}, 4, S + 8, S + 12, 1},
	{"bump pointer is rounded up", {S, E, S + 13, 2}, 8, S + 16, S + 24, 3},
	{"size 0 is a block", {S, E, S + 3, 1}, 0, S + 8, S + 8, 2},
	{"negative size changes nothing", {S, E, S + 24, 1}, -1, 0, S + 24, 1},
	{"most negative size", {S, E, 0, 0}, INT32_MIN, 0, 0, 0},
	{"ending one byte below heap_end", {S, E, S + 8, 1}, 0x10000 - 9, S + 8, E - 1, 2},
	{"ending at heap_end fails", {S, E, S + 8, 1}, 0x10000 - 8, 0, E, 1},
	{"past heap_end fails", {S, E, S + 8, 1}, 0x20000, 0, S + 8 + 0x20000, 1},
	{"no limit without heap_end", {S, 0, 0, 0}, 0x7fffffff, S, S + 0x7fffffff, 1},
	{"no limit up to just below 4 GiB", {0xfff00000, 0, 0, 0}, 0xfffff, 0xfff00000, 0xffffffff, 1},
	{"ending at 4 GiB fails", {0xfff00000, 0, 0, 0}, 0x100000, 0, 0, 0},
	{"wrapping past 4 GiB fails", {S, 0, 0xfffffff0, 3}, 0x20, 0, 0xfffffff0, 3},
	{"alignment wrapping past 4 GiB fails", {S, 0, 0xfffffffc, 1}, 0, 0, 0xfffffffc, 1},
	{"wrapping with a limit fails too", {S, E, 0xffffff00, 1}, 0x1000, 0, 0xffffff00, 1},
};

TEST_F(Heap, AllocationTable)
{
	for (const auto &c : alloc_cases) {
		SCOPED_TRACE(c.what);
		load(c.before);
		EXPECT_EQ(addr(heap_alloc(c.size)), c.result);
		const heap_words after = saved();
		EXPECT_EQ(after.next, c.next_after);
		EXPECT_EQ(after.live, c.live_after);
		EXPECT_EQ(after.start, c.before.start);
		EXPECT_EQ(after.end, c.before.end);
	}
}

TEST_F(Heap, ReleasingEveryBlockRestartsAtHeapStart)
{
	load({S + 4, E, 0, 0});
	const uint32_t a = addr(heap_alloc(100));
	const uint32_t b = addr(heap_alloc(200));
	const uint32_t c = addr(heap_alloc(0));
	EXPECT_EQ(a, S + 8);
	EXPECT_EQ(b, S + 8 + 104);
	EXPECT_EQ(c, b + 200);
	EXPECT_EQ(heap_live_count, 3);

	heap_free(reinterpret_cast<void *>(uintptr_t{b}));
	heap_free(nullptr); // the pointer is not looked at
	EXPECT_EQ(heap_live_count, 1);
	EXPECT_EQ(heap_next, c); // blocks are not released one by one
	heap_free(reinterpret_cast<void *>(uintptr_t{a}));
	EXPECT_EQ(heap_live_count, 0);
	EXPECT_EQ(heap_next, S + 4);
	EXPECT_EQ(addr(heap_alloc(1)), S + 8);
}

TEST_F(Heap, FailedAllocationKeepsTheHeapFullUntilReclaimed)
{
	load({S, E, 0, 0});
	ASSERT_EQ(addr(heap_alloc(0x8000)), S);
	EXPECT_EQ(heap_alloc(0x9000), nullptr);
	// The failed request moved the bump pointer beyond the limit.
	EXPECT_EQ(heap_alloc(8), nullptr);
	EXPECT_EQ(heap_live_count, 1);
	heap_free(nullptr);
	EXPECT_EQ(addr(heap_alloc(0x9000)), S);
}

} // namespace
