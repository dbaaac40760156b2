/* Read-only device-tree walk for the demo kernel. The tree comes from the
 * code under test, so every offset is checked against totalsize and the
 * block sizes before it is read. */
#include "tests/demo/demo.h"

namespace {

// Opens a flattened device tree at a raw address and answers node, path and property queries by
// walking its tags again for each call; no index is built. demo_fdt_open fills in demo_fdt only
// once the header's block ranges fit, and the other functions rely on those ranges. A cleared
// demo_fdt behaves as an empty tree. tag_at guards each tag read and skip_tag finds the tag after
// it; demo_fdt_next_node is built on both, and demo_fdt_path on that. Returned names and values
// point into the tree, which must stay in place while they are used.
constexpr uint32_t fdt_magic = 0xd00dfeed;
constexpr uint32_t tag_begin_node = 1, tag_end_node = 2, tag_prop = 3, tag_nop = 4, tag_end = 9;
constexpr uint32_t header_size = 40;		/* version 17 header */
constexpr uint32_t max_tree_size = 64u << 20;

/* Header fields (big-endian u32 each). */
constexpr uint32_t hdr_totalsize = 4, hdr_off_struct = 8, hdr_off_strings = 12,
		   hdr_version = 20, hdr_size_strings = 32, hdr_size_struct = 36;

uint32_t align4(uint32_t v) { return (v + 3) & ~3u; }

// Subtracting from struct_size cannot wrap once off is known to be within it: with a size of 16,
// off 12 is read, 13 and 20 are refused.
bool tag_at(const demo_fdt &f, uint32_t off, uint32_t *tag)
{
	if (off > f.struct_size || f.struct_size - off < 4)
		return false;
	*tag = demo_load_be32(f.base + f.struct_off + off);
	return true;
}

/* Length of the NUL-terminated name at off, or -1 when it runs out. */
int name_len(const demo_fdt &f, uint32_t off)
{
	const uint8_t *p = f.base + f.struct_off;
	for (uint32_t i = off; i < f.struct_size; ++i)
		if (p[i] == 0)
			return (int)(i - off);
	return -1;
}

/* Offset of the tag after the one at off, or -1. */
int skip_tag(const demo_fdt &f, uint32_t off, uint32_t tag)
{
	switch (tag) {
	case tag_begin_node: {
		int n = name_len(f, off + 4);
		// Tag, name, NUL, then padding: "cpus" at offset 0 ends at 4 + 4 + 1 = 9, so the next tag
		// is at 12.
		return n < 0 ? -1 : (int)align4(off + 4 + (uint32_t)n + 1);
	}
	case tag_prop: {
		if (f.struct_size - off < 12)
			return -1;
		uint32_t len = demo_load_be32(f.base + f.struct_off + off + 4);
		// Compared with what is left of the block, so a huge length cannot wrap the sum below.
		if (len > f.struct_size - off - 12)
			return -1;
		return (int)align4(off + 12 + len);
	}
	case tag_end_node:
	case tag_nop:
		return (int)(off + 4);
	// tag_end lands here too; callers take -1 as the end of the walk.
	default:
		return -1;
	}
}

// Hands out a string only if its NUL lies inside the strings block, so callers may compare it
// without a bound.
const char *string_at(const demo_fdt &f, uint32_t off)
{
	if (off >= f.strings_size)
		return nullptr;
	const char *s = (const char *)f.base + f.strings_off;
	for (uint32_t i = off; i < f.strings_size; ++i)
		if (s[i] == 0)
			return s + off;
	return nullptr;
}

/* Does the node name (up to its NUL) match the path component? A component
 * without a unit address also matches "name@unit". */
bool name_matches(const char *name, const char *comp, size_t clen)
{
	size_t i = 0;
	for (; i < clen; ++i)
		if (name[i] != comp[i])
			return false;
	// "memory" matches "memory@40000000" but not "memory-controller", where the next character is
	// '-'.
	return name[i] == 0 || name[i] == '@';
}

} // namespace

uint32_t demo_load_be32(const uint8_t *p)
{
	return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

uint32_t demo_load_le32(const uint8_t *p)
{
	return (uint32_t)p[3] << 24 | (uint32_t)p[2] << 16 | (uint32_t)p[1] << 8 | p[0];
}

bool demo_fdt_open(demo_fdt &f, uint32_t addr)
{
	// Cleared first, so a failed open leaves a null base, which means no tree.
	f = demo_fdt{};
	if (addr == 0 || addr > 0xffffffffu - header_size)
		return false;
	const uint8_t *p = (const uint8_t *)addr;
	if (demo_load_be32(p) != fdt_magic)
		return false;
	uint32_t size = demo_load_be32(p + hdr_totalsize);
	// The 64 MiB cap also keeps offsets within the int that the walk returns.
	if (size < header_size || size > max_tree_size || addr > 0xffffffffu - size)
		return false;
	// The structure block's size field, read below, exists only from version 17 on.
	if (demo_load_be32(p + hdr_version) < 17)
		return false;
	uint32_t so = demo_load_be32(p + hdr_off_struct), ss = demo_load_be32(p + hdr_size_struct);
	uint32_t to = demo_load_be32(p + hdr_off_strings), ts = demo_load_be32(p + hdr_size_strings);
	if (so > size || ss > size - so || to > size || ts > size - to || (so & 3))
		return false;
	f.base = p;
	f.size = size;
	f.struct_off = so;
	f.struct_size = ss;
	f.strings_off = to;
	f.strings_size = ts;
	return true;
}

// Walks in document order: a negative node yields the root, any other the next begin tag, be it a
// child, a sibling or a node further up. *depth must hold the depth of node on entry. From a leaf
// at depth 1 it rises to 2, falls to 1 at the leaf's end tag, and is 1 for the sibling returned.
int demo_fdt_next_node(const demo_fdt &f, int node, int *depth)
{
	if (!f.base)
		return -1;
	uint32_t off = 0, tag;
	if (node >= 0) {
		if (!tag_at(f, (uint32_t)node, &tag) || tag != tag_begin_node)
			return -1;
		int next = skip_tag(f, (uint32_t)node, tag);
		if (next < 0)
			return -1;
		off = (uint32_t)next;
		if (depth)
			++*depth;
	}
	for (;;) {
		if (!tag_at(f, off, &tag) || tag == tag_end)
			return -1;
		if (tag == tag_begin_node)
			return (int)off;
		if (tag == tag_end_node && depth && --*depth < 0)
			return -1;
		int next = skip_tag(f, off, tag);
		if (next < 0)
			return -1;
		off = (uint32_t)next;
	}
}

const char *demo_fdt_name(const demo_fdt &f, int node)
{
	uint32_t tag;
	if (node < 0 || !tag_at(f, (uint32_t)node, &tag) || tag != tag_begin_node)
		return nullptr;
	if (name_len(f, (uint32_t)node + 4) < 0)
		return nullptr;
	return (const char *)f.base + f.struct_off + node + 4;
}

int demo_fdt_path(const demo_fdt &f, const char *path, size_t len)
{
	if (!f.base || len == 0 || path[0] != '/')
		return -1;
	int depth = 0;
	int node = demo_fdt_next_node(f, -1, &depth);	/* root, depth 0 */
	size_t pos = 1;
	int want = 0;		/* depth of the node matched so far */
	while (node >= 0) {
		while (pos < len && path[pos] == '/')
			++pos;
		if (pos >= len)
			return node;
		size_t end = pos;
		while (end < len && path[end] != '/')
			++end;
		/* Look for the component among the children of the matched node. */
		int child = -1;
		// The search stays inside the matched node while d > want. With "/soc" matched at depth 1,
		// its children have d 2, deeper nodes are passed over, and soc's next sibling has d 1 and
		// ends it.
		int d = want;
		int n = demo_fdt_next_node(f, node, &d);
		while (n >= 0 && d > want) {
			if (d == want + 1) {
				const char *name = demo_fdt_name(f, n);
				if (name && name_matches(name, path + pos, end - pos)) {
					child = n;
					break;
				}
			}
			n = demo_fdt_next_node(f, n, &d);
		}
		if (child < 0)
			return -1;
		node = child;
		want += 1;
		pos = end;
	}
	return -1;
}

demo_prop demo_fdt_prop(const demo_fdt &f, int node, const char *name)
{
	uint32_t tag;
	if (node < 0 || !tag_at(f, (uint32_t)node, &tag) || tag != tag_begin_node)
		return {};
	int off = skip_tag(f, (uint32_t)node, tag);
	while (off >= 0 && tag_at(f, (uint32_t)off, &tag)) {
		if (tag == tag_prop) {
			if (f.struct_size - (uint32_t)off < 12)
				return {};
			const uint8_t *p = f.base + f.struct_off + off;
			const char *pname = string_at(f, demo_load_be32(p + 8));
			// Also proves that the value fits the block before its pointer and length are
			// returned.
			int next = skip_tag(f, (uint32_t)off, tag);
			if (next < 0)
				return {};
			if (pname && demo_streq(pname, name))
				return {p + 12, demo_load_be32(p + 4)};
			off = next;
		} else if (tag == tag_nop) {
			off += 4;
		} else {
			return {};	/* properties come before subnodes */
		}
	}
	return {};
}

const char *demo_fdt_prop_str(const demo_fdt &f, int node, const char *name)
{
	demo_prop p = demo_fdt_prop(f, node, name);
	if (!p.data || p.len == 0 || p.data[p.len - 1] != 0)
		return nullptr;
	return (const char *)p.data;
}

uint32_t demo_fdt_root_cells(const demo_fdt &f, const char *name)
{
	demo_prop p = demo_fdt_prop(f, demo_fdt_path(f, "/", 1), name);
	return p.data && p.len >= 4 ? demo_load_be32(p.data) : 1;
}

bool demo_prop_has_string(const demo_prop &p, const char *want)
{
	uint32_t i = 0;
	while (p.data && i < p.len) {
		uint32_t j = i;
		while (j < p.len && p.data[j] != 0)
			++j;
		// An entry without its NUL is never compared, as demo_streq would run past the property.
		if (j == p.len)
			return false;
		if (demo_streq((const char *)p.data + i, want))
			return true;
		i = j + 1;
	}
	return false;
}

bool demo_prop_cells(const demo_prop &p, uint32_t i, uint32_t count, uint64_t *out)
{
	// Counts whole cells: 16 bytes hold 4, so i = 2 with count 2 passes, while i = 3 leaves only
	// one cell and fails.
	if (!p.data || count == 0 || count > 2 || i > p.len / 4 || p.len / 4 - i < count)
		return false;
	uint64_t v = 0;
	for (uint32_t k = 0; k < count; ++k)
		v = v << 32 | demo_load_be32(p.data + 4 * (i + k));
	*out = v;
	return true;
}
