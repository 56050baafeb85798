#pragma once
// A pointer of the calling thread's own, one per slot.
//
// A thread-specific value without a destructor, rather than a thread_local of the module:
// nothing runs for it when a thread ends, and it lives in the thread's own record, not in
// storage of the module's that the loader hands out and takes back per thread. The slot's key
// is never deleted (a slot is a function-local static, trivially destroyed), so a thread that
// outlives the module's statics still reads it safely.

#include <pthread.h>

template <typename T>
class ThreadSlot {
  public:
    // Should no key be left, every Get reads null and every Set does nothing.
    ThreadSlot() : made_(pthread_key_create(&key_, nullptr) == 0) {}

    T* Get() const { return made_ ? static_cast<T*>(pthread_getspecific(key_)) : nullptr; }
    void Set(T* value) const {
        if (made_) pthread_setspecific(key_, value);
    }

  private:
    pthread_key_t key_{};
    bool made_ = false;
};
