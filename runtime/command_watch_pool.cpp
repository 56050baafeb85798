// The pool behind MakeCommandWatch. The watcher reads every live watch each 10 ms tick; made
// by each object's own thread with std::make_shared, 1000 watches lie one per page among the
// threads' heaps and stacks, and a pass costs a cache miss (and a TLB miss) per watch. From
// this pool they lie side by side, two cache lines each, in a few pages that a pass streams
// through, and no two watches share a line that their `txprocess` writes.
//
// std::allocate_shared puts the shared count and the watch in one block, which goes back to
// the pool only when the last shared_ptr lets go: a block cannot be handed out again while any
// owner (the watcher's copy of the list, say) still holds the watch in it.

#include <cstddef>
#include <memory>
#include <mutex>
#include <new>

#include "runtime/command_watcher.h"

#if defined(__SANITIZE_ADDRESS__)
#define PA_POOL_POISONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PA_POOL_POISONS 1
#endif
#endif
#ifdef PA_POOL_POISONS
#include <sanitizer/asan_interface.h>
#endif

namespace {

constexpr std::size_t kLineBytes = 64;
constexpr std::size_t kBlockBytes = 2 * kLineBytes;
constexpr std::size_t kBlocksPerChunk = 64;

// A block that is free keeps the list's link in its first bytes, where its watch was.
struct FreeBlock {
    FreeBlock* next;
};

// Under ASan a free block is poisoned but for its link, so that a use of a watch after its end
// is still found, and the leak check still follows the free list (it ignores poisoned words).
void PoisonFree(FreeBlock* block) {
#ifdef PA_POOL_POISONS
    ASAN_POISON_MEMORY_REGION(block + 1, kBlockBytes - sizeof(FreeBlock));
#else
    static_cast<void>(block);
#endif
}

void UnpoisonTaken(FreeBlock* block) {
#ifdef PA_POOL_POISONS
    ASAN_UNPOISON_MEMORY_REGION(block, kBlockBytes);
#else
    static_cast<void>(block);
#endif
}

// Fixed blocks carved from chunks that are never given back, with a free list under a mutex.
class BlockPool {
  public:
    void* Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_ == nullptr) Carve();
        FreeBlock* const block = free_;
        free_ = block->next;
        UnpoisonTaken(block);
        return block;
    }

    void Give(void* memory) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        free_ = new (memory) FreeBlock{free_};
        PoisonFree(free_);
    }

  private:
    // Throws std::bad_alloc with nothing changed.
    void Carve() {
        auto* const chunk = static_cast<unsigned char*>(
            ::operator new (kBlocksPerChunk* kBlockBytes, std::align_val_t{kLineBytes}));
        // Linked so that they are handed out in address order.
        for (std::size_t i = kBlocksPerChunk; i-- > 0;) {
            free_ = new (chunk + i * kBlockBytes) FreeBlock{free_};
            PoisonFree(free_);
        }
    }

    std::mutex mutex_;
    FreeBlock* free_ = nullptr;
};

// Allocated once and never freed, as the watcher's state: exit handlers and static destructors
// may run while the watcher thread still holds watches.
BlockPool& Pool() {
    static BlockPool* const pool = new BlockPool;
    return *pool;
}

// Hands out one block per allocation; std::allocate_shared asks for exactly one object of its
// own type, the shared count with the watch in it.
template <typename T>
struct PoolAllocator {
    using value_type = T;

    PoolAllocator() = default;
    template <typename U>
    PoolAllocator(const PoolAllocator<U>& /*other*/) noexcept {}

    T* allocate(std::size_t count) {
        static_assert(sizeof(T) <= kBlockBytes && alignof(T) <= kLineBytes,
                      "a watch with its shared count fits one block");
        if (count != 1) throw std::bad_alloc();
        return static_cast<T*>(Pool().Take());
    }
    void deallocate(T* object, std::size_t /*count*/) noexcept { Pool().Give(object); }
};

template <typename T, typename U>
bool operator==(const PoolAllocator<T>& /*a*/, const PoolAllocator<U>& /*b*/) {
    return true;
}
template <typename T, typename U>
bool operator!=(const PoolAllocator<T>& /*a*/, const PoolAllocator<U>& /*b*/) {
    return false;
}

}  // namespace

std::shared_ptr<CommandWatch> MakeCommandWatch() {
    return std::allocate_shared<CommandWatch>(PoolAllocator<CommandWatch>());
}
