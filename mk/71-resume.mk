# The return entry driven by the test loader (SVC, and HYP with its MMU off).
.PHONY: rig-resume
rig-resume: $(RIG_DEPS)
	$(RIG) resume

TEST_TARGETS += rig-resume
