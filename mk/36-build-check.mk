# The build itself: names through `make image`, a change of architecture or
# flags, and concurrent first builds in a fresh copy of the checkout.
.PHONY: pack-names arch-rebuild concurrent-build
pack-names: $(OBJLIST) $(FRAMING_T)
	@MAKE="$(MAKE)" sh tests/image/pack_names.sh

arch-rebuild: $(DEMO_KERNEL) | $(DEPS_STAMP)
	@python3 tests/rig/arch_run.py --build $(BUILD) --make "$(MAKE)"

concurrent-build: $(IMGCHK)
	@MAKE="$(MAKE)" IMGCHK=$(IMGCHK) sh tests/image/concurrent_build.sh

TEST_TARGETS += pack-names arch-rebuild concurrent-build
