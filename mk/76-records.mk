# Records the UEFI stub hands to the kernel: fuzzing of the event-log
# sizing, and the runs on real firmware (EDK2 on QEMU).
FUZZ_SRCS_tpm_log := stub/tpm_log.cpp stub/log.cpp stub/format.cpp stub/system_table.cpp lib/string.cpp
