// The decompression driver: result mapping through a fake decoder, and real
// streams made by the xz tool with the image's settings.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "boot/heap.h"
#include "boot/unpack.h"
#include "tests/crc32_reference.h"

namespace {

using bytes = std::vector<uint8_t>;

// Shared by the tests below and not cleared by the fixture, so each test clears it right before
// the call it judges.
std::vector<std::string> messages;

// Returns to its caller, so the driver goes on and can hand back -1; record_halt further down is
// the callback that does not return.
void record_message(const char *message)
{
	messages.emplace_back(message);
}

// A decoder that answers with a chosen result code and logs its calls.
struct fake_decoder {
	// The members are static because the driver takes the decoder as a template argument and is
	// given no object. Their values outlive a test, so each test sets the ones it depends on.
	static inline int result;
	static inline bool init_fails;
	static inline std::string calls;
	// A copy taken on entry to run, so it shows the buffer exactly as the driver prepared it.
	static inline xz_buf seen;
	// Only its address matters: it serves as a recognisable non-null handle and is not read as a
	// decoder state.
	static inline int state_storage;

	static xz_dec *state() { return reinterpret_cast<xz_dec *>(&state_storage); }
	static void crc32_init() { calls += "crc "; }
	static xz_dec *init()
	{
		calls += "init ";
		return init_fails ? nullptr : state();
	}
	static int run(xz_dec *s, xz_buf *b)
	{
		// A wrong handle changes the logged text, so one string comparison checks the order of
		// calls, their number and the state passed along.
		calls += s == state() ? "run " : "run(bad state) ";
		seen = *b;
		return result;
	}
	static void end(xz_dec *s) { calls += s == state() ? "end" : "end(bad state)"; }
};

const char *const bug = "Bug in the XZ decompressor";
const char *const corrupt = "XZ-compressed data is corrupt";
const char *const no_memory = "XZ decompressor ran out of memory";
const char *const not_xz = "Input is not in the XZ format (wrong magic bytes)";
const char *const bad_options = "Input was encoded with settings that are not supported by this XZ decoder";

struct code_case {
	int code;
	const char *message; // null: success
};
// XZ_OK counts as a failure here: the driver runs the decoder once, so anything but XZ_STREAM_END
// means the stream was not finished. The bare numbers at the end check that codes without a row of
// their own get the bug message.
const code_case code_cases[] = {
	{XZ_OK, bug},
	{XZ_STREAM_END, nullptr},
	{XZ_UNSUPPORTED_CHECK, bug},
	{XZ_MEM_ERROR, no_memory},
	{XZ_MEMLIMIT_ERROR, bug},
	{XZ_FORMAT_ERROR, not_xz},
	{XZ_OPTIONS_ERROR, bad_options},
	{XZ_DATA_ERROR, corrupt},
	{XZ_BUF_ERROR, corrupt},
	{9, bug},
	{255, bug},
	{-1, bug},
};

TEST(UnpackXzBuffer, MapsEveryResultCode)
{
	const uint8_t input[7] = {};
	uint8_t output[1];
	for (const auto &c : code_cases) {
		SCOPED_TRACE(testing::Message() << "code " << c.code);
		messages.clear();
		fake_decoder::result = c.code;
		fake_decoder::init_fails = false;
		fake_decoder::calls.clear();
		const int r = unpack_xz_buffer_with<fake_decoder>(input, sizeof input, output, record_message);
		EXPECT_EQ(fake_decoder::calls, "crc init run end");
		EXPECT_EQ(fake_decoder::seen.in, input);
		EXPECT_EQ(fake_decoder::seen.in_pos, 0u);
		EXPECT_EQ(fake_decoder::seen.in_size, sizeof input);
		EXPECT_EQ(fake_decoder::seen.out, output);
		EXPECT_EQ(fake_decoder::seen.out_pos, 0u);
		// The driver is given no output size and passes the largest 32-bit value instead, so the
		// caller must provide enough room. One byte is enough here because the fake writes
		// nothing.
		EXPECT_EQ(fake_decoder::seen.out_size, 0xffffffffu);
		if (c.message) {
			EXPECT_EQ(r, -1);
			// Comparing the whole vector also proves that the message was reported exactly once.
			EXPECT_EQ(messages, std::vector<std::string>{c.message});
		} else {
			EXPECT_EQ(r, 0);
			EXPECT_TRUE(messages.empty());
		}
		EXPECT_EQ(unpack_xz_message(c.code) == nullptr, c.message == nullptr);
	}
}

TEST(UnpackXzBuffer, DecoderStateOutOfMemory)
{
	messages.clear();
	fake_decoder::init_fails = true;
	fake_decoder::calls.clear();
	uint8_t output[1];
	EXPECT_EQ(unpack_xz_buffer_with<fake_decoder>(nullptr, 0, output, record_message), -1);
	// Neither run nor end may follow a failed init, since there is no state to use or release. The
	// trailing space comes from the init entry.
	EXPECT_EQ(fake_decoder::calls, "crc init ");
	EXPECT_EQ(messages, std::vector<std::string>{no_memory});
}

// Kernel-like content: ARM branch-and-link words (which the branch
// converter rewrites), text and a little noise.
bytes kernel_like(size_t size)
{
	bytes out;
	// The fixed seed makes the content the same on each run, and a shorter result is a prefix of a
	// longer one.
	uint32_t state = 12345;
	const std::string text = "Booting the kernel on CPU 0x0; memory: 128 MiB; ";
	while (out.size() < size) {
		state = state * 1664525u + 1013904223u;
		if (state % 3 == 0) {
			// The top byte 0xeb marks an always-executed BL, and 24 state bits form its offset.
			// The bytes go out little-endian, so 0xeb comes fourth. Single noise bytes shift what
			// follows, so a branch word may also land off the four-byte boundary the ARM filter
			// works on.
			const uint32_t bl = 0xeb000000u | (state >> 8 & 0xffffff);
			for (int i = 0; i < 4; ++i)
				out.push_back(static_cast<uint8_t>(bl >> (8 * i)));
		} else if (state % 3 == 1) {
			out.insert(out.end(), text.begin(), text.end());
		} else {
			out.push_back(static_cast<uint8_t>(state >> 24));
		}
	}
	// The last piece can overshoot, by up to 47 bytes when the 48-character text is added at size
	// - 1.
	out.resize(size);
	return out;
}

bytes compress(const bytes &data, const std::string &options)
{
	// mkstemp writes the final name into this array, so it must be writable; the shell command
	// below uses the result.
	char path[] = "/tmp/unpack_test_XXXXXX";
	const int fd = mkstemp(path);
	if (fd < 0)
		return {};
	const bool written = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
	close(fd);
	bytes out;
	if (written) {
		const std::string cmd = "xz --format=xz " + options + " -c < " + path;
		if (FILE *p = popen(cmd.c_str(), "r")) {
			uint8_t buf[65536];
			for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
				out.insert(out.end(), buf, buf + n);
			// Partial output of a failed xz is dropped, so an empty result means failure to the
			// callers. A real stream is never empty, as it has at least a header and a footer.
			if (pclose(p) != 0)
				out.clear();
		}
	}
	unlink(path);
	return out;
}

const std::string image_options = "--check=crc32 --arm --lzma2=preset=9e,dict=128MiB";

// The payload as the image holds it: the stream, then its decoded length.
bytes with_size_word(bytes stream, uint32_t size)
{
	// Least significant byte first: 300000 is 0x493e0 and is appended as e0 93 04 00.
	for (int i = 0; i < 4; ++i)
		stream.push_back(static_cast<uint8_t>(size >> (8 * i)));
	return stream;
}

class UnpackReal : public testing::Test {
protected:
	static constexpr uint32_t heap_size = 0x10000;
	static constexpr size_t guard = 4 << 20; // room for what a corrupt stream may write
	alignas(8) static inline uint8_t heap[heap_size];

	void SetUp() override { use_heap(heap_size); }
	void TearDown() override
	{
		// The allocator's state is global, so it is cleared along with the halt hook; a hook left
		// in place would jump into a test that has already ended.
		heap_start = heap_end = heap_next = 0;
		heap_live_count = 0;
		unpack_host_halt_hook = nullptr;
	}
	void use_heap(uint32_t size)
	{
		// Heap addresses are kept in 32 bits, so the cast preserves the address only where the
		// array lies below 4 GiB.
		heap_start = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(heap));
		heap_end = heap_start + size;
		heap_next = 0;
		heap_live_count = 0;
	}
};

TEST_F(UnpackReal, DecodesTheImageFormatAndLeavesTheSizeWord)
{
	for (size_t size : {size_t{1}, size_t{4096}, size_t{300000}}) {
		SCOPED_TRACE(testing::Message() << "size " << size);
		const bytes kernel = kernel_like(size);
		const bytes stream = compress(kernel, image_options);
		ASSERT_FALSE(stream.empty()) << "xz failed";
		// Six magic bytes and two flag bytes open an XZ stream; the second flag byte holds the
		// check type, and 1 is CRC32.
		ASSERT_EQ(stream[7], 0x01) << "CRC32 check type";
		const bytes payload = with_size_word(stream, static_cast<uint32_t>(size));

		// The decoder is told of no output limit, so the 64 marker bytes behind the kernel are
		// what reveals a write past its end.
		bytes out(size + 64, 0xa5);
		messages.clear();
		EXPECT_EQ(unpack_xz_buffer(payload.data(), static_cast<uint32_t>(payload.size()), out.data(),
					   record_message),
			  0);
		EXPECT_TRUE(messages.empty());
		EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), out.begin()));
		EXPECT_EQ(std::count(out.begin() + static_cast<long>(size), out.end(), 0xa5), 64);
		// Every decoder block was released and the heap is whole again.
		EXPECT_EQ(heap_live_count, 0);
		EXPECT_EQ(heap_next, heap_start);
	}
}

TEST_F(UnpackReal, BadStreamsReportTheirMessage)
{
	const bytes kernel = kernel_like(200000);
	const bytes good = compress(kernel, image_options);
	ASSERT_FALSE(good.empty());
	struct bad_case {
		const char *what;
		bytes stream;
		uint32_t heap;
		const char *message;
	};
	std::vector<bad_case> cases;
	bytes s = good;
	s[0] ^= 0xff;
	cases.push_back({"wrong magic", s, heap_size, not_xz});
	s = good;
	// One flipped bit may break the decoding itself or surface only in the CRC32; both must give
	// the same message. The decoder may write past the kernel's length before it notices, hence
	// the guard in the output buffer.
	s[s.size() / 2] ^= 0x10;
	cases.push_back({"flipped byte in the data", s, heap_size, corrupt});
	s = good;
	// The size word is still appended after the cut, so the decoder takes those four bytes for
	// stream data before the input runs out.
	s.resize(s.size() / 2);
	cases.push_back({"truncated stream", s, heap_size, corrupt});
	cases.push_back({"x86 branch filter", compress(kernel, "--check=crc32 --x86 --lzma2=preset=6"), heap_size,
			 bad_options});
	// The expected text belongs to XZ_OPTIONS_ERROR; XZ_UNSUPPORTED_CHECK would give the bug
	// message instead.
	cases.push_back({"SHA-256 check", compress(kernel, "--check=sha256 --arm --lzma2=preset=6"), heap_size,
			 bad_options});
	cases.push_back({"heap too small for the decoder", good, 1024, no_memory});

	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		ASSERT_FALSE(c.stream.empty());
		// Sets this case's heap size and clears the allocator's counters, so no case depends on
		// the one before it.
		use_heap(c.heap);
		const bytes payload = with_size_word(c.stream, static_cast<uint32_t>(kernel.size()));
		bytes out(kernel.size() + guard);
		messages.clear();
		EXPECT_EQ(unpack_xz_buffer(payload.data(), static_cast<uint32_t>(payload.size()), out.data(),
					   record_message),
			  -1);
		EXPECT_EQ(messages, std::vector<std::string>{c.message});
		EXPECT_EQ(heap_live_count, 0);
	}
}

jmp_buf halt_jump;
std::string halt_message;

void record_halt(const char *message)
{
	halt_message = message;
	// Leaves the driver without unwinding it, so this may run only while the frame that called
	// setjmp is still active.
	longjmp(halt_jump, 1);
}

TEST_F(UnpackReal, FailureWithTheHaltCallbackNeverReturns)
{
	const std::string text = "a tag list, not an XZ stream at all";
	const bytes payload = with_size_word(bytes(text.begin(), text.end()), 6);
	uint8_t out[64];
	unpack_host_halt_hook = record_halt;
	halt_message.clear();
	// Without volatile, a local changed between setjmp and longjmp would have an indeterminate
	// value after the jump.
	volatile bool returned = false;
	if (setjmp(halt_jump) == 0) {
		unpack_xz_buffer(payload.data(), static_cast<uint32_t>(payload.size()), out, unpack_halt);
		returned = true;
	}
	EXPECT_FALSE(returned);
	EXPECT_EQ(halt_message, not_xz);
}


TEST(UnpackCrc32, MatchesReferenceAndContinues)
{
	xz_crc32_init();
	const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
	EXPECT_EQ(xz_crc32(check, sizeof check, 0), 0xcbf43926u); // the standard check value
	const bytes data = kernel_like(5000);
	for (size_t n : {size_t{0}, size_t{1}, size_t{77}, data.size()}) {
		EXPECT_EQ(xz_crc32(data.data(), n, 0), crc32_reference(data.data(), n)) << n;
		const size_t half = n / 2;
		// The first half's result is the start value for the second. With n = 1 the first half is
		// empty and must return its start value 0 unchanged.
		EXPECT_EQ(xz_crc32(data.data() + half, n - half, xz_crc32(data.data(), half, 0)),
			  crc32_reference(data.data(), n))
			<< n;
	}
}

// Every start phase and length through several words, each range ending
// where its heap block ends (a load past it trips the address sanitizer),
// and split anywhere into two calls.
TEST(UnpackCrc32, EveryAlignmentAndLength)
{
	xz_crc32_init();
	const bytes data = kernel_like(300);
	for (size_t phase = 0; phase < 8; ++phase)
		for (size_t n = 0; n + phase <= data.size() && n <= 80; ++n) {
			std::unique_ptr<uint8_t[]> block(new uint8_t[phase + n]);
			memcpy(block.get(), data.data(), phase + n);
			const uint8_t *p = block.get() + phase;
			const uint32_t want = crc32_reference(p, n);
			ASSERT_EQ(xz_crc32(p, n, 0), want) << "phase " << phase << " len " << n;
			// At cut 0 and cut n one of the two calls has length zero; in between, the second call
			// starts at another alignment than the first.
			for (size_t cut = 0; cut <= n; ++cut)
				ASSERT_EQ(xz_crc32(p + cut, n - cut, xz_crc32(p, cut, 0)), want)
					<< "phase " << phase << " len " << n << " cut " << cut;
		}
	// Starting one byte in, the lengths checked are 254, 255, 256 and 299, from an odd offset.
	for (size_t n : {size_t{255}, size_t{256}, size_t{257}, data.size()})
		EXPECT_EQ(xz_crc32(data.data() + 1, n - 1, 0), crc32_reference(data.data() + 1, n - 1)) << n;
}

} // namespace
