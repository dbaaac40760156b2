// Checks that a compressed payload is framed as the boot core expects.
//   xz-framing STREAM SIZEWORD    prints what is wrong and fails, or prints nothing
// SIZEWORD is the file holding the 4-byte little-endian decoded length that
// goes behind the stream.
#include "tools/xz_framing.h"

#include <cstdio>
#include <vector>

namespace {

bool read_file(const char *path, std::vector<uint8_t> &data)
{
	FILE *f = std::fopen(path, "rb");
	if (!f) {
		std::perror(path);
		return false;
	}
	uint8_t buf[65536];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
		data.insert(data.end(), buf, buf + n);
	const bool read_error = std::ferror(f);
	std::fclose(f);
	if (read_error)
		std::fprintf(stderr, "%s: read error\n", path);
	return !read_error;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: xz-framing STREAM SIZEWORD\n");
		return 2;
	}
	std::vector<uint8_t> data, word;
	if (!read_file(argv[1], data) || !read_file(argv[2], word))
		return 2;
	if (word.size() != 4) {
		std::printf("the size word is not 4 bytes\n");
		return 1;
	}
	if (const char *why = kavro::xz_framing::check(data.data(), data.size(), kavro::xz_framing::le32(word.data()))) {
		std::printf("%s\n", why);
		return 1;
	}
	return 0;
}
