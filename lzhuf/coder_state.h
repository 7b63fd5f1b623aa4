// Storage class of the coder's module-level state. The stub runs one coder
// on one thread; the host tools run one coder per thread, each with its own
// tree, window and stream buffers. The state is plain data that needs no
// construction, so GNU's __thread, not C++'s thread_local: the latter makes
// every access from another file call a wrapper that checks for one.
#ifndef QMINST_LZHUF_CODER_STATE_H
#define QMINST_LZHUF_CODER_STATE_H

#if defined(QMINST_STUB)
#define CODER_STATE
#else
#define CODER_STATE __thread
#endif

#endif
