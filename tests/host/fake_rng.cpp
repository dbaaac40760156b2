#include "tests/host/fake_rng.h"

namespace fake {

namespace {

EFI_STATUS get_rng(EFI_RNG_PROTOCOL *p, const EFI_RNG_ALGORITHM *algorithm, UINTN length, UINT8 *value)
{
	rng *r = reinterpret_cast<rng::binding *>(p)->owner;
	r->requests.push_back({algorithm ? std::optional<EFI_GUID>(*algorithm) : std::nullopt, length});
	EFI_STATUS s = EFI_SUCCESS;
	if (!r->status.empty()) {
		s = r->status.front();
		r->status.pop_front();
	}
	for (UINTN i = 0; i < length; i++) {
		value[i] = r->next++;
		if (s == EFI_SUCCESS)
			r->given.push_back(value[i]);
	}
	return s;
}

} // namespace

static_assert(offsetof(rng::binding, proto) == 0);

rng::rng(firmware &fw)
{
	iface.proto.GetRNG = get_rng;
	iface.owner = this;
	handle = fw.install_protocol(nullptr, EFI_RNG_PROTOCOL_GUID, &iface.proto);
}

} // namespace fake
