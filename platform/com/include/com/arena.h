// Arenas: memory for the many small objects made while one document is read, taken by bumping
// a pointer through large blocks and given back all at once.
//
// An ArenaScope makes a new arena current on its thread. While it is current, every object
// that ComObject::CreateRaw makes on that thread is placed in it, and the object holds it; an
// object that dies gives nothing back but its hold. The arena's memory is freed when the
// scope has ended and the last object made in it has died, in whatever order and on whatever
// thread the objects are released.
//
// Since every object made while an arena is current is made in it, an object's constructor
// may take CurrentArena() as the home of its containers (ArenaAllocator below).
//
// Memory is handed out only on the thread where the arena is current, while it is current:
// after the scope, the objects made in it take further memory from the heap, so that sibling
// objects of one document never share a bump pointer across threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#include "com/base.h"
#include "com/object.h"  // CurrentArena and the object side of arenas

namespace kvcom {

namespace detail {
struct ArenaChunk;
}

class KVCOM_API Arena {
 public:
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  /// A new arena with one hold, the caller's; null when memory runs out.
  static Arena* Create() noexcept;

  /// `size` bytes aligned to `align` (a power of two); null when memory runs out. Only on the
  /// thread the arena is current on.
  void* Allocate(std::size_t size, std::size_t align) noexcept;

  void Hold() noexcept { holds_.fetch_add(1, std::memory_order_relaxed); }
  /// The last hold frees the arena and everything in it.
  void Drop() noexcept {
    if (holds_.fetch_sub(1, std::memory_order_acq_rel) == 1) Destroy();
  }

  /// Marks a block that will not be used again (a sanitized build then reports any use).
  static void Retire(void* block, std::size_t size) noexcept;

  /// The number of arenas not yet freed, in the whole process (for tests).
  static long LiveCount() noexcept;

 private:
  using Chunk = detail::ArenaChunk;
  explicit Arena(Chunk* first, char* next, char* end) noexcept;
  ~Arena() = default;
  void Destroy() noexcept;
  /// Allocate's slow path: a new chunk that fits `size` at `align`.
  void* Grow(std::size_t size, std::size_t align) noexcept;

  std::atomic<long> holds_{1};
  Chunk* chunks_;  // newest first; the arena itself lives in the last one
  char* next_;
  char* end_;
  std::size_t next_chunk_size_;
};

/// Makes a new arena current on this thread for its lifetime (none when memory runs out: the
/// objects then come from the heap as outside any scope), and restores the one before.
class KVCOM_API ArenaScope {
 public:
  ArenaScope() noexcept;
  ~ArenaScope();
  ArenaScope(const ArenaScope&) = delete;
  ArenaScope& operator=(const ArenaScope&) = delete;
  Arena* Get() const noexcept { return arena_; }

 private:
  Arena* arena_;
  Arena* previous_;
};

/// Blocks larger than this come from the heap even for an object made in an arena: a buffer
/// that grows that far (the list of a large answer) would leave every smaller copy behind.
inline constexpr std::size_t kMaxArenaBlock = 4096;

/// A standard allocator for the containers of an object: with the arena the object was made
/// in (its home), blocks come from that arena while it is current on this thread, otherwise
/// from the heap. Each block of an allocator with a home starts with a word telling which.
template <class T>
class ArenaAllocator {
  static_assert(alignof(T) <= sizeof(std::uintptr_t), "a block's tag word keeps it aligned");

 public:
  using value_type = T;

  ArenaAllocator() noexcept = default;
  explicit ArenaAllocator(Arena* home) noexcept : home_(home) {}
  template <class U>
  ArenaAllocator(const ArenaAllocator<U>& other) noexcept : home_(other.Home()) {}

  T* allocate(std::size_t n) {
    if (!home_) return std::allocator<T>().allocate(n);
    if (n > (SIZE_MAX - kTag) / sizeof(T)) throw std::bad_array_new_length();
    const std::size_t bytes = kTag + n * sizeof(T);
    const bool pooled = bytes <= kMaxArenaBlock && CurrentArena() == home_;
    void* block = pooled ? home_->Allocate(bytes, alignof(std::uintptr_t)) : ::operator new(bytes, std::nothrow);
    if (!block) throw std::bad_alloc();
    *static_cast<std::uintptr_t*>(block) = pooled ? kPooled : kHeap;
    return reinterpret_cast<T*>(static_cast<char*>(block) + kTag);
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (!home_) return std::allocator<T>().deallocate(p, n);
    char* block = reinterpret_cast<char*>(p) - kTag;
    if (*reinterpret_cast<std::uintptr_t*>(block) == kPooled)
      Arena::Retire(block, kTag + n * sizeof(T));  // given back with the arena
    else
      ::operator delete(block);
  }

  Arena* Home() const noexcept { return home_; }
  friend bool operator==(const ArenaAllocator& a, const ArenaAllocator& b) noexcept { return a.home_ == b.home_; }

 private:
  static constexpr std::size_t kTag = sizeof(std::uintptr_t);
  static constexpr std::uintptr_t kHeap = 0;
  static constexpr std::uintptr_t kPooled = 1;
  Arena* home_ = nullptr;
};

}  // namespace kvcom
