// Reads a packed image back the way a boot loader and a PE loader see it and
// checks every field of the format against the kernel that was packed.
//   image_check IMAGE KERNEL
#include "image/image_format.h"
#include "tools/xz_framing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace kavro::image;

namespace {

// check() only counts, so one run can report several faults. main() returns early at a few points
// where later reads depend on earlier checks.
int failures = 0;

void check(bool ok, const std::string &what)
{
	if (!ok) {
		std::printf("FAIL %s\n", what.c_str());
		++failures;
	}
}

std::vector<uint8_t> read_file(const char *path)
{
	std::vector<uint8_t> data;
	FILE *f = std::fopen(path, "rb");
	if (!f) {
		std::perror(path);
		// Status 2 means the tool could not do its work, as with wrong usage; status 1 means the
		// image failed a check.
		std::exit(2);
	}
	uint8_t buf[65536];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
		data.insert(data.end(), buf, buf + n);
	std::fclose(f);
	return data;
}

uint32_t le32(const std::vector<uint8_t> &d, size_t off)
{
	// The top byte is widened to unsigned first, since shifting it as an int could reach the sign
	// bit. The caller must make sure that four bytes exist at off.
	return d[off] | d[off + 1] << 8 | d[off + 2] << 16 | uint32_t(d[off + 3]) << 24;
}

// Copying avoids unaligned access at arbitrary file offsets. T must have exactly the file's
// layout, and multi-byte fields come out right only on a little-endian host.
template <class T> T at(const std::vector<uint8_t> &d, size_t off)
{
	T v;
	std::memcpy(&v, d.data() + off, sizeof v);
	return v;
}

std::string hex(uint32_t v)
{
	char b[16];
	std::snprintf(b, sizeof b, "0x%x", v);
	return b;
}

// Decodes [start, end) of the image with the xz tool; the stream must end
// exactly at `end`, or xz reports trailing garbage.
bool xz_decode(const std::vector<uint8_t> &d, size_t start, size_t end, std::vector<uint8_t> &out)
{
	char tmpl[] = "/tmp/image-check-XXXXXX";
	int fd = mkstemp(tmpl);
	if (fd < 0)
		return false;
	FILE *f = fdopen(fd, "wb");
	std::fwrite(d.data() + start, 1, end - start, f);
	// Closing flushes the buffered bytes and closes fd too, so xz finds the whole range in the
	// file.
	std::fclose(f);
	std::string cmd = std::string("xz -dc --format=xz --single-stream < ") + tmpl;
	FILE *p = popen(cmd.c_str(), "r");
	uint8_t buf[65536];
	size_t n;
	while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
		out.insert(out.end(), buf, buf + n);
	int rc = pclose(p);
	// --single-stream stops at the first stream's end: anything behind it
	// would be ignored, so check the exact stream size separately too.
	std::string cmd2 = std::string("xz -dc --format=xz < ") + tmpl + " > /dev/null 2>&1";
	int rc2 = std::system(cmd2.c_str());
	std::remove(tmpl);
	return rc == 0 && rc2 == 0;
}

} // namespace

int main(int argc, char **argv)
{
	if (argc != 3) {
		std::fprintf(stderr, "usage: image_check IMAGE KERNEL\n");
		return 2;
	}
	const auto img = read_file(argv[1]);
	const auto kernel = read_file(argv[2]);
	check(img.size() > BOOT_HEADERS_SIZE + 0x100, "image larger than its headers");
	if (failures)
		return 1;

	// Boot loader's view.
	const auto h = at<boot_entry_header>(img, 0);
	check(h.nop_pair[0] == BOOT_NOP_MZ && h.nop_pair[1] == BOOT_NOP_MZ, "nop pair");
	// The first word serves both readers: the boot loader executes it as an instruction, and the
	// PE loader takes its first two bytes as the MZ signature.
	check(img[0] == 'M' && img[1] == 'Z', "MZ at offset 0");
	for (uint32_t w : h.nops)
		check(w == BOOT_NOP, "mov r0, r0 padding");
	check(h.entry_branch == BOOT_ENTRY_BRANCH, "entry branch");
	// The branch's target, decoded: PC + 8 + imm24 * 4 from offset 0x20.
	check(0x20 + 8 + ((h.entry_branch & 0xffffff) << 2) == 0x1000, "branch reaches 0x1000");
	check(h.magic == BOOT_MAGIC, "magic");
	check(h.load_start == 0, "load_start");
	check(h.load_end == img.size(), "load_end " + hex(h.load_end) + " is the file size " + hex(img.size()));
	// The raw bytes are checked as well as the word, which pins down the order in the file and not
	// just the value read on this host.
	check(h.byte_order == BOOT_BYTE_ORDER && img[0x30] == 1 && img[0x33] == 4, "byte order word");
	check(h.ext_marker == BOOT_EXT_MARKER, "extension marker");
	check(h.pe_offset == BOOT_PE_OFFSET, "pe_offset / e_lfanew");

	// PE loader's view.
	const auto pe = at<boot_pe_headers>(img, h.pe_offset);
	check(std::memcmp(pe.signature, "PE\0\0", 4) == 0, "PE signature");
	check(pe.coff.Machine == PE_MACHINE_ARMTHUMB_MIXED, "machine");
	check(pe.coff.NumberOfSections == 2, "two sections");
	check(pe.coff.TimeDateStamp == 0 && pe.coff.PointerToSymbolTable == 0 && pe.coff.NumberOfSymbols == 0,
	      "no time stamp, no symbols");
	check(pe.coff.SizeOfOptionalHeader == PE_OPT_HEADER_SIZE, "optional header size");
	check(pe.coff.Characteristics == PE_CHARACTERISTICS, "characteristics");
	// A clear flag tells the loader that the image may be moved; the empty data directories
	// checked below mean there is nothing to fix up when it is.
	check(!(pe.coff.Characteristics & PE_RELOCS_STRIPPED), "relocations-stripped flag clear");
	const auto &o = pe.opt;
	const auto &text = pe.sections[0];
	const auto &data = pe.sections[1];
	check(o.Magic == PE_OPT_MAGIC_PE32, "PE32 magic");
	check(o.MajorLinkerVersion == 2 && o.MinorLinkerVersion == 0x14, "linker version");
	check(o.SizeOfCode == text.SizeOfRawData, "SizeOfCode is the size of .text");
	// This is the size of .data in memory, including the part not stored in the file, which is why
	// the uninitialized size is expected to be 0.
	check(o.SizeOfInitializedData == data.VirtualSize, "SizeOfInitializedData");
	check(o.SizeOfUninitializedData == 0, "SizeOfUninitializedData");
	// ARM instructions sit on four-byte boundaries; a Thumb entry address would have its lowest
	// bit set.
	check(o.AddressOfEntryPoint >= 0x1000 && o.AddressOfEntryPoint < data.VirtualAddress &&
	      o.AddressOfEntryPoint % 4 == 0, "entry point is ARM code in .text");
	check(o.BaseOfCode == 0x1000, "BaseOfCode");
	check(o.BaseOfData == data.VirtualAddress, "BaseOfData");
	check(o.ImageBase == 0, "ImageBase");
	check(o.SectionAlignment == PE_SECTION_ALIGNMENT && o.FileAlignment == PE_FILE_ALIGNMENT, "alignments");
	check(o.MajorOperatingSystemVersion == 0 && o.MinorOperatingSystemVersion == 0, "OS version");
	check(o.MajorImageVersion == 3 && o.MinorImageVersion == 0, "image version");
	check(o.MajorSubsystemVersion == 0 && o.MinorSubsystemVersion == 0 && o.Win32VersionValue == 0,
	      "subsystem version");
	check(o.SizeOfImage == data.VirtualAddress + data.VirtualSize, "SizeOfImage ends .data");
	check(o.SizeOfHeaders == BOOT_HEADERS_SIZE, "SizeOfHeaders");
	check(o.CheckSum == 0 && o.DllCharacteristics == 0, "checksum, dll characteristics");
	check(o.Subsystem == PE_SUBSYSTEM_EFI_APP, "EFI application");
	check(o.SizeOfStackReserve == 0 && o.SizeOfStackCommit == 0 && o.SizeOfHeapReserve == 0 &&
	      o.SizeOfHeapCommit == 0 && o.LoaderFlags == 0, "reserve/commit/loader flags");
	check(o.NumberOfRvaAndSizes == 6, "six data directories");
	for (const auto &dd : o.DataDirectory)
		check(dd.VirtualAddress == 0 && dd.Size == 0, "empty data directory (no base relocations)");

	check(std::memcmp(text.Name, ".text\0\0\0", 8) == 0, ".text name");
	check(std::memcmp(data.Name, ".data\0\0\0", 8) == 0, ".data name");
	for (const auto *s : {&text, &data}) {
		// Lets the file run as a flat copy in memory, and lets the checks below compare file
		// offsets with section addresses directly.
		check(s->VirtualAddress == s->PointerToRawData, "RVA equals file offset");
		check(s->PointerToRelocations == 0 && s->PointerToLinenumbers == 0 &&
		      s->NumberOfRelocations == 0 && s->NumberOfLinenumbers == 0, "no COFF relocations");
		check(s->SizeOfRawData % PE_FILE_ALIGNMENT == 0, "raw size multiple of 0x200");
		check(s->VirtualSize % PE_FILE_ALIGNMENT == 0, "virtual size multiple of 0x200");
	}
	check(text.VirtualAddress == 0x1000, ".text at 0x1000");
	check(text.VirtualSize == text.SizeOfRawData, ".text virtual size");
	check(text.VirtualAddress + text.SizeOfRawData == data.VirtualAddress, ".text ends where .data starts");
	check(text.Characteristics == PE_TEXT_FLAGS && data.Characteristics == PE_DATA_FLAGS, "section flags");
	check(data.VirtualAddress % 0x1000 == 0, ".data at a 4 KiB boundary");
	check(data.PointerToRawData + data.SizeOfRawData == img.size(), ".data's stored part ends the file");
	// Memory past the stored bytes is zero-filled by the PE loader, so the virtual size may be
	// larger but not smaller.
	check(data.VirtualSize >= data.SizeOfRawData, ".data virtual size covers the stored data");
	check(le32(img, 0x138) == BOOT_ARM_NOP && le32(img, 0x13c) == BOOT_ARM_NOP, "two ARM NOPs at 0x138");
	bool zero_headers = true;
	for (size_t i = 0x140; i < 0x1000; ++i)
		zero_headers &= img[i] == 0;
	check(zero_headers, "zero bytes up to 0x1000");

	// Extension table: one block and the zero word.
	check(h.ext_offset >= 0x1000 && h.ext_offset + 28 <= data.VirtualAddress && h.ext_offset % 4 == 0,
	      "extension table inside .text");
	const auto blk = at<boot_size_block>(img, h.ext_offset);
	check(blk.words == 6, "block length 6 words");
	check(blk.tag == BOOT_EXT_TAG_SIZE && std::memcmp(&img[h.ext_offset + 4], "TZQW", 4) == 0, "TZQW tag");
	check(blk.extra_size == BOOT_EXT_EXTRA_SIZE, "extra size");
	check(blk.kernel_offset == BOOT_KERNEL_OFFSET, "kernel offset");
	check(blk.heap_size == BOOT_HEAP_SIZE, "heap size");
	// The length counts the block from its own first word, so six words put the terminator at
	// ext_offset + 24.
	check(le32(img, h.ext_offset + blk.words * 4) == 0, "zero word ends the table");

	// Payload: one XZ stream directly before the size word.
	const uint32_t sw = blk.size_word_offset;
	check(sw > 0x1000 && sw + 4 <= data.VirtualAddress, "size word inside .text");
	// The steps below index the image relative to sw, so a size word outside .text must stop the
	// run here.
	if (failures)
		return 1;
	check(le32(img, sw) == kernel.size(), "size word " + hex(le32(img, sw)) + " is the kernel's length");
	// The stream ends "YZ" right before the size word; its start is the
	// last XZ magic whose footer backward size matches.
	check(img[sw - 2] == 'Y' && img[sw - 1] == 'Z', "stream footer ends YZ right before the size word");
	static const uint8_t magic[6] = {0xfd, '7', 'z', 'X', 'Z', 0};
	size_t start = 0;
	// Runs from sw - 1 down to 0x1000 and compares only the magic bytes; the framing check and the
	// decode judge whether this is the real start. A result of 0 can stand for "not found" because
	// the search ends at 0x1000.
	for (size_t i = sw; i-- > 0x1000;)
		if (std::memcmp(&img[i], magic, 6) == 0) {
			start = i;
			break;
		}
	check(start != 0, "XZ stream header found");
	if (failures)
		return 1;
	// The boot core starts at the payload's first stream: another stream's
	// footer right before this one (past any stream padding) means this is
	// not the stream it decodes.
	size_t before = start;
	// Stream padding is made of zero words, so the walk back goes four bytes at a time and does
	// not read below 0x1000.
	while (before >= 0x1000 + 4 && le32(img, before - 4) == 0)
		before -= 4;
	// A footer is 12 bytes: a CRC32, six bytes of backward size and flags, then "YZ". Requiring
	// the CRC32 over those six bytes to match keeps a chance "YZ" in other data from counting as a
	// footer.
	check(!(before >= 0x1000 + 12 && img[before - 2] == 'Y' && img[before - 1] == 'Z' &&
	        kavro::xz_framing::crc32(&img[before - 8], 6) == le32(img, before - 12)),
	      "payload framing: another XZ stream ends before the one that ends at the size word");
	const char *framing = kavro::xz_framing::check(&img[start], sw - start, le32(img, sw));
	// A null result means success. The message argument is built either way, and a std::string
	// must not be made from a null pointer, hence the empty text.
	check(!framing, std::string("payload framing: ") + (framing ? framing : ""));
	std::vector<uint8_t> decoded;
	check(xz_decode(img, start, sw, decoded), "stream decodes and ends exactly at the size word");
	// Tested apart from the contents, so the output shows whether the length or the bytes differ.
	check(decoded.size() == le32(img, sw), "decoded length equals the size word");
	check(decoded == kernel, "decoded bytes equal the kernel");
	bool zero_tail = true;
	// The gap between the size word and .data may hold only padding; a nonzero byte would be data
	// that no field accounts for.
	for (size_t i = sw + 4; i < data.VirtualAddress; ++i)
		zero_tail &= img[i] == 0;
	check(zero_tail, "zero bytes from the size word's end to .data");

	std::printf("%s: %s\n", argv[1], failures ? "format errors" : "format ok");
	return failures ? 1 : 0;
}
