# The stub's console, formatter, command line and option fuzz targets, and a
# check that the formatter calls no division routine: the ARMv4 target has no
# divide instruction and the image ships no 64-bit division.

# The command-line unit reaches the log, the measurement and the firmware.
stub_cmdline_srcs := stub/cmdline.cpp stub/format.cpp stub/text.cpp stub/log.cpp stub/measure.cpp \
	stub/system_table.cpp lib/string.cpp
FUZZ_SRCS_format        := stub/format.cpp lib/string.cpp
FUZZ_SRCS_split_param   := $(stub_cmdline_srcs)
FUZZ_SRCS_video_request := stub/video_request.cpp stub/text.cpp lib/string.cpp
FUZZ_SRCS_cmdline       := $(stub_cmdline_srcs) stub/options.cpp stub/video_request.cpp

.PHONY: format-no-division
format-no-division: $(T_BUILD)/stub/format.o
	@$(CROSS)objdump -dr $< > $(T_BUILD)/stub/format.dis
	@grep -Eq 'R_ARM_(THM_)?CALL.*stub_fmt_divmod_10000' $(T_BUILD)/stub/format.dis || \
		{ echo "format-no-division: no call relocations seen in $<"; exit 1; }
	@if grep -E 'R_ARM_(THM_)?(CALL|JUMP24|PC24).*__aeabi_(u?ldivmod|u?idiv)' $(T_BUILD)/stub/format.dis; then \
		echo "format-no-division: the formatter calls a division routine"; exit 1; fi
	@echo "format-no-division: ok"

TEST_TARGETS += format-no-division
