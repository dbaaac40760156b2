// Checks that a compressed payload is framed as the boot core expects.
//   xz-framing FILE    prints what is wrong and fails, or prints nothing
#include "tools/xz_framing.h"

#include <cstdio>
#include <vector>

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "usage: xz-framing FILE\n");
		return 2;
	}
	FILE *f = std::fopen(argv[1], "rb");
	if (!f) {
		std::perror(argv[1]);
		return 2;
	}
	std::vector<uint8_t> data;
	uint8_t buf[65536];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
		data.insert(data.end(), buf, buf + n);
	const bool read_error = std::ferror(f);
	std::fclose(f);
	if (read_error) {
		std::fprintf(stderr, "%s: read error\n", argv[1]);
		return 2;
	}
	if (const char *why = kavro::xz_framing::check(data.data(), data.size())) {
		std::printf("%s\n", why);
		return 1;
	}
	return 0;
}
