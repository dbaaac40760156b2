	.section .payload, "a"
	.incbin PAYLOAD_XZ
