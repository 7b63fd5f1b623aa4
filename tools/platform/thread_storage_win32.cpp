// The lookup of thread-local variables in the Windows build of the tools.
//
// MinGW's GCC has no native thread-local storage: each access to a __thread
// variable calls __emutls_get_address, whose own form in the compiler's
// runtime goes through the thread library's pthread_getspecific (a spin
// lock and the system's last error saved and restored) on every call. The
// decoder keeps its state in such variables, one copy per thread, and
// touches them for every byte: under that lookup qminst.exe decoded four
// times slower than with plain globals. This definition of the same call
// replaces the runtime's at link time (it is linked into the program
// itself, ahead of the runtime library) and answers from one slot of the
// system's thread-local storage: a load of the slot and of the variable's
// address once the thread has the variable.
//
// The variables' descriptors are the compiler's: a size, an alignment, an
// index given on first use (0 until then) and the initial bytes (or null
// for zeros). Each thread's variables live in an array indexed by it; the
// thread library frees them when the thread ends.
#ifndef __i386__
#error "the slots' offset in the thread information block is 32-bit Windows's"
#endif

#include <windows.h>

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <intrin.h>
#include <malloc.h>

namespace {

struct ThreadVariable { // the compiler's descriptor of one __thread variable
    uintptr_t size;
    uintptr_t align;
    uintptr_t index; // 1, 2, ...; 0 until its first access
    const void *initial;
};

// The thread information block of 32-bit Windows holds the first 64 slots
// of thread-local storage at this offset from FS; TlsGetValue reads them
// there (and clears the last error). A later slot is read by TlsGetValue on
// every access.
constexpr DWORD TEB_SLOTS_OFFSET = 0xE10;
constexpr DWORD TEB_SLOTS = 64;

// A thread's variables: at [0] how many it has room for, then the address
// of variable i at [i] (null until the thread first uses it).
using ThreadArray = void **;

// TLS_OUT_OF_INDEXES until the first access sets it: constant data, so that
// an access before any constructor runs finds it.
DWORD Slot = TLS_OUT_OF_INDEXES;
pthread_key_t Cleanup; // ends each thread's array
uintptr_t Count;       // the indexes given so far
SRWLOCK Lock = SRWLOCK_INIT;

void FreeArray(void *data) {
    ThreadArray array = (ThreadArray)data;
    for (uintptr_t i = 1; i <= (uintptr_t)array[0]; i++)
        _aligned_free(array[i]);
    free(array);
    TlsSetValue(Slot, nullptr);
}

void *NewVariable(const ThreadVariable *v) {
    size_t align = v->align > sizeof(void *) ? v->align : sizeof(void *);
    void *data = _aligned_malloc(v->size ? v->size : 1, align);
    if (!data)
        abort();
    if (v->initial)
        memcpy(data, v->initial, v->size);
    else
        memset(data, 0, v->size);
    return data;
}

// The first access of V by this thread, or of V at all.
void *FirstAccess(ThreadVariable *v) {
    uintptr_t index = __atomic_load_n(&v->index, __ATOMIC_ACQUIRE);
    if (index == 0) {
        AcquireSRWLockExclusive(&Lock);
        if (Slot == TLS_OUT_OF_INDEXES) {
            DWORD slot = TlsAlloc();
            if (slot == TLS_OUT_OF_INDEXES || pthread_key_create(&Cleanup, FreeArray) != 0)
                abort();
            __atomic_store_n(&Slot, slot, __ATOMIC_RELEASE);
        }
        index = v->index;
        if (index == 0) {
            index = ++Count;
            __atomic_store_n(&v->index, index, __ATOMIC_RELEASE);
        }
        ReleaseSRWLockExclusive(&Lock);
    }
    ThreadArray array = (ThreadArray)TlsGetValue(Slot);
    uintptr_t had = array ? (uintptr_t)array[0] : 0;
    if (index > had) {
        uintptr_t count = index + 16; // room for variables first used later
        ThreadArray grown = (ThreadArray)realloc(array, (count + 1) * sizeof(void *));
        if (!grown)
            abort();
        memset(grown + had + 1, 0, (count - had) * sizeof(void *));
        grown[0] = (void *)count;
        array = grown;
        TlsSetValue(Slot, array);
        pthread_setspecific(Cleanup, array);
    }
    if (!array[index])
        array[index] = NewVariable(v);
    return array[index];
}

} // namespace

extern "C" void *__emutls_get_address(ThreadVariable *v) {
    uintptr_t index = __atomic_load_n(&v->index, __ATOMIC_ACQUIRE);
    DWORD slot = __atomic_load_n(&Slot, __ATOMIC_ACQUIRE);
    if (index != 0 && slot < TEB_SLOTS) {
        ThreadArray array = (ThreadArray)__readfsdword(TEB_SLOTS_OFFSET + slot * sizeof(void *));
        if (array && index <= (uintptr_t)array[0] && array[index])
            return array[index];
    }
    // TlsGetValue clears the last error: a Win32 call's error read after an
    // access of a thread-local variable stays the call's own.
    DWORD error = GetLastError();
    void *address = FirstAccess(v);
    SetLastError(error);
    return address;
}
