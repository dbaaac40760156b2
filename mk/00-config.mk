# Tool and flag settings shared by every build fragment.
BUILD      ?= build
CROSS      ?= arm-none-eabi-
ARCH       ?= armv4
CC_T       := $(CROSS)gcc
CXX_T      := $(CROSS)g++
LD_T       := $(CROSS)ld
OBJCOPY_T  := $(CROSS)objcopy
HOST_CXX   ?= g++
HOST_CC    ?= gcc
FUZZ_CXX   ?= clang++
FUZZ_CC    ?= clang
DEPS       := $(BUILD)/deps
# One object tree per architecture: a build for one never packs another's
# objects, and switching back rebuilds nothing.
T_BUILD    := $(BUILD)/target/$(ARCH)
# Every flag that shapes those objects, rewritten only when one changes
# (mk/20-target.mk); each object depends on it.
T_FLAGS_FILE := $(T_BUILD)/flags

# One short line per built file; V=1 prints the full commands instead, and
# under make -s neither is printed.
#   $(call quiet,CXX,$@)$(CXX_T) ...
V ?=
ifeq ($(V),1)
quiet =
else ifneq ($(findstring s,$(firstword -$(MAKEFLAGS))),)
quiet = @
else
quiet = @printf '  %-7s %s\n' '$(1)' '$(2)';
endif

# Later architectures may take unaligned accesses in generated code; the
# boot core runs with the MMU off, where those fault on real hardware.
ifneq ($(filter armv4 armv4t armv5t armv5te,$(ARCH)),)
ARCH_FLAGS := -march=$(ARCH) -marm
else
ARCH_FLAGS := -march=$(ARCH) -marm -mno-unaligned-access
endif

INCLUDES   := -I. -Iinclude -I$(DEPS)/libfdt -I$(DEPS)/xz

# Static constructors would land in .init_array, which the linker script
# does not place: --orphan-handling=error refuses them.
# Everything runs before the global offset table is adjusted, so all code
# reaches all data PC-relative; only the decompression driver asks for GOT
# entries, through default-visibility declarations.
TARGET_COMMON := $(ARCH_FLAGS) -mabi=aapcs -mfloat-abi=soft -Os -g \
	-ffreestanding -fno-builtin -fno-common -fpic -fvisibility=hidden \
	-include include/kavro/visibility.h \
	-fno-stack-protector -fno-tree-loop-distribute-patterns \
	-ffunction-sections -fdata-sections -fno-asynchronous-unwind-tables -fno-unwind-tables \
	-Wall -Wextra $(INCLUDES) -DKAVRO_TARGET
TARGET_CXXFLAGS := $(TARGET_COMMON) -std=c++20 -fno-exceptions -fno-rtti \
	-fno-threadsafe-statics -fno-use-cxa-atexit
TARGET_CFLAGS := $(TARGET_COMMON) -std=gnu11
TARGET_ASFLAGS := $(ARCH_FLAGS) -g $(INCLUDES) -D__ASSEMBLER__ -DKAVRO_TARGET
# Veneers between ARM and Thumb code reach their targets PC-relative: the
# image runs wherever it was loaded.
TARGET_LDFLAGS := -nostdlib -static -q --fix-v4bx --pic-veneer --gc-sections --orphan-handling=error \
	--no-warn-rwx-segments --build-id=none

# Host build: the portable code as 32-bit code, so UEFI layouts match ARM.
HOST_ARCH  := -m32 -malign-double
SANITIZE   ?= -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
HOST_COMMON := $(HOST_ARCH) -g -O1 $(SANITIZE) $(INCLUDES) -DKAVRO_HOST -Wall -Wextra
HOST_CXXFLAGS := $(HOST_COMMON) -std=c++20
HOST_CFLAGS := $(HOST_COMMON) -std=gnu11
