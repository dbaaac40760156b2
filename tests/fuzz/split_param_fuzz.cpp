// The item split on arbitrary lines, in an exactly sized heap copy: every
// item's name and value must lie inside the line, each split must advance,
// and the word test and number readers must stay inside the texts they get.
#include <cstdint>
#include <cstring>
#include <memory>

#include "stub/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const size_t n = strnlen(reinterpret_cast<const char *>(data), size);
	std::unique_ptr<char[]> line(new char[n + 1]);
	memcpy(line.get(), data, n);
	line[n] = 0;
	char *const first = line.get();
	char *const last = first + n; /* the NUL */
	auto inside = [&](const char *p) { return p >= first && p <= last; };

	for (char *p = stub_after_blanks(first); *p;) {
		char *name = nullptr;
		char *value = nullptr;
		char *next = stub_split_param(p, &name, &value);
		if (!inside(next) || next <= p || !inside(name) || (value && !inside(value)))
			__builtin_trap();
		if (strlen(name) > static_cast<size_t>(last - name))
			__builtin_trap();
		if (value) {
			stub_list_has_word(value, "debug");
			stub_list_has_word(value, name);
			const char *end = nullptr;
			stub_read_size(value, &end);
			if (!inside(end))
				__builtin_trap();
			int values[6];
			const char *stop = stub_read_int_list(value, 6, values);
			if (!inside(stop) || values[0] < 0)
				__builtin_trap();
		}
		p = next;
	}
	return 0;
}
