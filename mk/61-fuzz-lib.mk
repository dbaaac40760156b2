# The copies and the checksum the decode leans on, against plain references.
FUZZ_SRCS_lib_move := lib/string.cpp boot/crc32.cpp
