# `make demo`: pack the bundled demo kernel and boot it on every peer that
# fragments register in DEMO_TARGETS, each printing its report and verdict.
.PHONY: demo
demo: setup-check
	@$(MAKE) --no-print-directory image
	@for t in $(DEMO_TARGETS); do $(MAKE) --no-print-directory $$t || failed=1; done; [ -z "$$failed" ]
