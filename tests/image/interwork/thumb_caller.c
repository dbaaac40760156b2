/* Thumb-2 callers of an ARM routine: a call and a tail call. */
extern int arm_routine(void);
int thumb_call(void) { return arm_routine() + 1; }
int thumb_tail_call(void) { return arm_routine(); }
