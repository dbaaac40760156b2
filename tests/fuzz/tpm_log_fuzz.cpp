/* Event-log sizing on arbitrary firmware data: the main log and the
 * final-events table each sit in a heap block of exactly their size, so
 * AddressSanitizer reports any read outside them, and every length found
 * must stay inside its block.
 *
 * Input: format bit, last-entry offset (u32), split (u32), then the bytes,
 * split into the log and the table. */
#include <cstdint>
#include <cstring>
#include <memory>

#include "stub/tpm_log.h"

namespace {

uint32_t word(const uint8_t *p)
{
	uint32_t v;
	std::memcpy(&v, p, sizeof v);
	return v;
}

uint32_t address(const uint8_t *p)
{
	return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 9)
		return 0;
	const uint32_t format = (data[0] & 1) ? 2 : 1;
	const size_t body = size - 9;
	const size_t split = word(data + 5) % (body + 1);
	const size_t table_bytes = body - split;

	std::unique_ptr<uint8_t[]> log(new uint8_t[split]);
	std::unique_ptr<uint8_t[]> table(new uint8_t[table_bytes]);
	std::memcpy(log.get(), data + 9, split);
	std::memcpy(table.get(), data + 9 + split, table_bytes);

	const stub_span log_span = {address(log.get()), static_cast<uint64_t>(address(log.get())) + split};
	const stub_span table_span = {address(table.get()), static_cast<uint64_t>(address(table.get())) + table_bytes};
	const uint32_t last = log_span.start + word(data + 1) % (split + 1);

	const uint32_t length = stub_event_log_length(format, log_span, last);
	if (length > split)
		__builtin_trap();
	/* The copy reads exactly these bytes. */
	volatile uint8_t sink = 0;
	for (uint32_t i = 0; i < length; i++)
		sink = sink + log[i];

	const uint32_t final_length = stub_final_events_length(table_span, log_span);
	if (final_length != 0 && 16 + static_cast<uint64_t>(final_length) > table_bytes)
		__builtin_trap();

	/* Any position of the table sized against the log's Spec ID event. */
	const stub_spec_id spec = stub_spec_id_of(log_span);
	for (size_t at = 0; at < table_bytes && at < 64; at++) {
		const uint32_t n = stub_event2_length(table_span.start + static_cast<uint32_t>(at), spec, table_span);
		if (at + n > table_bytes)
			__builtin_trap();
	}
	return 0;
}
