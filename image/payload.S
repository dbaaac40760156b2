/* The compressed kernel and its length word, assembled per image.
 * PAYLOAD_FILE is the XZ stream followed directly by the 4-byte
 * little-endian decoded length (made by tools/pack.sh). */
	.section .payload, "a"
	.globl boot_payload
	.globl boot_size_word
	.globl boot_payload_end
boot_payload:
	.incbin	PAYLOAD_XZ
boot_size_word:
	.incbin	PAYLOAD_SIZE
boot_payload_end:
