/*
 * Answers memory attribute requests without changing any memory: each call is logged and then
 * takes its status from a queue kept for its name. Attributes passed to Set or Clear are only
 * recorded, so Get keeps reporting the value the test chose.
 */
#include "tests/host/fake_memory_attribute.h"

namespace fake {

namespace {

memory_attribute *self(EFI_MEMORY_ATTRIBUTE_PROTOCOL *p)
{
	return reinterpret_cast<memory_attribute::binding *>(p)->owner;
}

EFI_STATUS get(EFI_MEMORY_ATTRIBUTE_PROTOCOL *p, EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 *attrs)
{
	memory_attribute *m = self(p);
	m->calls.push_back({"Get", base, length, 0});
	const EFI_STATUS s = m->next_status("Get");
	// On failure the caller's variable is left untouched.
	if (s == EFI_SUCCESS)
		*attrs = m->attributes;
	return s;
}

EFI_STATUS set(EFI_MEMORY_ATTRIBUTE_PROTOCOL *p, EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attrs)
{
	memory_attribute *m = self(p);
	m->calls.push_back({"Set", base, length, attrs});
	return m->next_status("Set");
}

EFI_STATUS clear(EFI_MEMORY_ATTRIBUTE_PROTOCOL *p, EFI_PHYSICAL_ADDRESS base, UINT64 length, UINT64 attrs)
{
	memory_attribute *m = self(p);
	m->calls.push_back({"Clear", base, length, attrs});
	return m->next_status("Clear");
}

} // namespace

static_assert(offsetof(memory_attribute::binding, proto) == 0);

memory_attribute::memory_attribute(firmware &fw)
{
	iface.proto.GetMemoryAttributes = get;
	iface.proto.SetMemoryAttributes = set;
	iface.proto.ClearMemoryAttributes = clear;
	iface.owner = this;
	handle = fw.install_protocol(nullptr, EFI_MEMORY_ATTRIBUTE_PROTOCOL_GUID, &iface.proto);
}

// Uses up one entry per call. With {EFI_SUCCESS, EFI_DEVICE_ERROR} queued, the second call fails
// and the third succeeds again, because an empty queue means success.
EFI_STATUS memory_attribute::next_status(const std::string &name)
{
	auto &q = status[name];
	if (q.empty())
		return EFI_SUCCESS;
	const EFI_STATUS s = q.front();
	q.pop_front();
	return s;
}

} // namespace fake
