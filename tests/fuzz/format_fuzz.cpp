// The formatter on fuzzed formats. The arguments are built from the input to
// match the format's conversions (read by the same grammar), so %s and %ls
// always get a valid text or a null pointer. Every output lands in a heap
// block of exactly the size given, so writing past it is caught; the count
// must not depend on the size, and a short buffer must hold a prefix of the
// whole output (ended early only where a multi-byte character did not fit).
// Where all bytes above 0x7f come from UTF-16 text, the output in any buffer
// must be well-formed UTF-8: those characters are never cut.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stub/format.h"
#include "tests/fuzz/utf8.h"

namespace {

enum class cls : uint8_t { i32, i64, ptr, str, wstr };

struct arg {
	cls kind;
	int32_t i;
	long long l;
	const char *s;
	const char16_t *w;
	const void *p;
};

constexpr int max_args = 4;

/* Input bytes, consumed from the front. */
struct reader {
	const uint8_t *data;
	size_t size;
	uint8_t byte() { return size ? (--size, *data++) : 0; }
	uint32_t u32()
	{
		uint32_t v = 0;
		for (int i = 0; i < 4; ++i)
			v = v << 8 | byte();
		return v;
	}
};

/* Argument classes of the format's conversions, in order, following the
 * formatter's grammar; cuts the format before a conversion that would need
 * more than max_args arguments. */
std::vector<cls> argument_classes(std::string &format, bool &eight_bit_text)
{
	eight_bit_text = false;
	std::vector<cls> out;
	size_t f = 0;
	auto at = [&](size_t k) { return k < format.size() ? format[k] : '\0'; };
	auto digit = [](char c) { return c >= '0' && c <= '9'; };
	while (f < format.size()) {
		if (format[f] != '%') {
			++f;
			continue;
		}
		const size_t start = f++;
		if (at(f) == '%') {
			++f;
			continue;
		}
		std::vector<cls> need;
		while (at(f) && strchr("-+ #0", at(f)))
			++f;
		/* Width, then precision: '*' takes an argument, else digits. */
		auto field = [&] {
			if (at(f) == '*') {
				need.push_back(cls::i32);
				++f;
			} else {
				while (digit(at(f)))
					++f;
			}
		};
		field();
		if (at(f) == '.') {
			++f;
			field();
		}
		int longs = 0;
		if (at(f) == 'h' || at(f) == 'l') {
			const bool twice = at(f + 1) == at(f);
			longs = at(f) == 'l' ? (twice ? 2 : 1) : 0;
			f += twice ? 2 : 1;
		}
		const char letter = at(f);
		if (letter && strchr("diouxX", letter))
			need.push_back(longs == 2 ? cls::i64 : cls::i32);
		else if (letter == 'c') {
			need.push_back(cls::i32);
			eight_bit_text |= longs != 1;
		}
		else if (letter == 'p')
			need.push_back(cls::ptr);
		else if (letter == 's')
			need.push_back(longs == 1 ? cls::wstr : cls::str);
		else
			break; /* the formatter stops here too */
		if (letter == 's' && longs != 1)
			eight_bit_text = true;
		if (out.size() + need.size() > max_args) {
			format.resize(start);
			break;
		}
		out.insert(out.end(), need.begin(), need.end());
		++f;
	}
	return out;
}

template <typename... A>
uint32_t call(char *buf, uint32_t size, const char *format, const arg *args, size_t n, A... a)
{
	if constexpr (sizeof...(A) >= max_args) {
		return stub_format(buf, size, format, a...);
	} else {
		if (n == 0)
			return stub_format(buf, size, format, a...);
		switch (args->kind) {
		case cls::i32:
			return call(buf, size, format, args + 1, n - 1, a..., args->i);
		case cls::i64:
			return call(buf, size, format, args + 1, n - 1, a..., args->l);
		case cls::ptr:
			return call(buf, size, format, args + 1, n - 1, a..., args->p);
		case cls::str:
			return call(buf, size, format, args + 1, n - 1, a..., args->s);
		case cls::wstr:
			return call(buf, size, format, args + 1, n - 1, a..., args->w);
		}
		__builtin_trap();
	}
}

constexpr uint32_t full_limit = 1 << 16;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	reader in{data, size};
	const uint32_t buffer_size = in.byte() | (in.byte() & 1) << 8;
	const size_t format_length = in.byte();
	std::string format;
	while (format.size() < format_length && in.size) {
		const char c = static_cast<char>(in.byte());
		if (c == 0)
			break;
		format += c;
	}
	bool eight_bit_text;
	const std::vector<cls> classes = argument_classes(format, eight_bit_text);
	for (char c : format)
		eight_bit_text |= static_cast<uint8_t>(c) >= 0x80;

	/* Texts live as long as the calls. */
	std::vector<std::string> texts;
	std::vector<std::u16string> wide_texts;
	texts.reserve(classes.size());
	wide_texts.reserve(classes.size());
	std::vector<arg> args;
	for (cls k : classes) {
		arg a{k, 0, 0, nullptr, nullptr, nullptr};
		switch (k) {
		case cls::i32:
			a.i = static_cast<int32_t>(in.u32());
			break;
		case cls::i64:
			a.l = static_cast<long long>(static_cast<uint64_t>(in.u32()) << 32 | in.u32());
			break;
		case cls::ptr:
			a.p = reinterpret_cast<const void *>(static_cast<uintptr_t>(in.u32()));
			break;
		case cls::str: {
			const uint8_t n = in.byte();
			std::string t;
			for (uint8_t j = 0; j < n % 64 && in.size; ++j)
				t += static_cast<char>(in.byte() | 1);
			texts.push_back(t);
			a.s = n == 255 ? nullptr : texts.back().c_str();
			break;
		}
		case cls::wstr: {
			const uint8_t n = in.byte();
			std::u16string t;
			for (uint8_t j = 0; j < n % 64 && in.size; ++j) {
				const char16_t u = static_cast<char16_t>(in.byte() << 8 | in.byte());
				t += u ? u : u'x';
			}
			wide_texts.push_back(t);
			a.w = n == 255 ? nullptr : wide_texts.back().c_str();
			break;
		}
		}
		args.push_back(a);
	}

	std::unique_ptr<char[]> small(new char[buffer_size ? buffer_size : 1]);
	memset(small.get(), 0x5a, buffer_size ? buffer_size : 1);
	const uint32_t count = call(small.get(), buffer_size, format.c_str(), args.data(), args.size());
	if (buffer_size == 0) {
		if (static_cast<uint8_t>(small[0]) != 0x5a)
			__builtin_trap();
		return 0;
	}
	const uint32_t end = count < buffer_size - 1 ? count : buffer_size - 1;
	if (small[end] != 0)
		__builtin_trap();
	if (!eight_bit_text && !fuzz_valid_utf8(small.get(), strnlen(small.get(), end)))
		__builtin_trap();
	if (count >= full_limit)
		return 0;

	const uint32_t full_size = count + 1;
	std::unique_ptr<char[]> full(new char[full_size]);
	if (call(full.get(), full_size, format.c_str(), args.data(), args.size()) != count)
		__builtin_trap();
	if (full[count] != 0)
		__builtin_trap();
	if (!eight_bit_text && !fuzz_valid_utf8(full.get(), strnlen(full.get(), count)))
		__builtin_trap();
	for (uint32_t i = 0; i < end; ++i) {
		if (small[i] == full[i])
			continue;
		/* A multi-byte character that did not fit with a byte to spare. */
		const uint8_t lead = static_cast<uint8_t>(full[i]);
		const uint32_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
		if (small[i] != 0 || length == 0 || i + length < buffer_size)
			__builtin_trap();
		break;
	}
	return 0;
}
