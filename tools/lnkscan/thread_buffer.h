// A buffer of each thread's own, made at the thread's first use of it and freed when the
// thread ends.
#pragma once

#include <memory>

// T: what the buffer is (an array of bytes, LinkData); Tag: a type of the place that uses it,
// so that every place has a buffer of its own. Not a thread_local object: every thread's
// static TLS block holds every such object and is cleared as the thread starts, whether the
// thread ever uses it or not (ten buffers of 64 KiB made 656 KiB a thread, 11 MB of page
// faults at 16 threads, for buffers that a scan of shortcuts alone never touches). Here a
// thread holds a pointer, and a buffer exists only on the threads that use it. Cleared when
// made, as the object it replaces was.
template <typename T, typename Tag>
T& ThreadBuffer() {
    struct Holder {
        T value;
    };
    static thread_local std::unique_ptr<Holder> s_pHolder;
    if (!s_pHolder)
        s_pHolder.reset(new Holder());
    return s_pHolder->value;
}
