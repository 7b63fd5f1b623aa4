// Storage of the coder's module-level state (tree, decoder, streams): one
// copy per thread in the host build, so the tools run one coder per thread;
// plain statics in the stub, which has one thread and no thread-local storage.
#ifndef QMINST_LZHUF_CODER_STATE_H
#define QMINST_LZHUF_CODER_STATE_H

#if defined(QMINST_STUB)
#define CODER_STATE
#else
#define CODER_STATE thread_local
#endif

#endif
