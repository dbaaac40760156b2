/* Included first by every target translation unit: declarations are hidden
 * too, so that references to other objects are PC-relative and never take
 * a global offset table entry by accident. */
#pragma GCC visibility push(hidden)
