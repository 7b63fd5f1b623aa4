// Host stand-in for the C runtime's descriptor calls that the decoder's
// streams are made with: a CRT descriptor over a kernel handle, a stream
// over a descriptor. On the host a handle already is a descriptor.
#ifndef QMINST_HOST_IO_H
#define QMINST_HOST_IO_H

#include <stdint.h>
#include <stdio.h>

#ifndef _O_RDONLY
#define _O_RDONLY 0x0000
#define _O_WRONLY 0x0001
#define _O_BINARY 0x8000
#endif

// Takes over HANDLE: closing the descriptor closes it. -1 on failure.
int _open_osfhandle(intptr_t handle, int flags);
// A stream over DESCRIPTOR, under the stand-in's disk limit and write faults.
FILE *_fdopen(int descriptor, const char *mode);
int _close(int descriptor);

#endif
