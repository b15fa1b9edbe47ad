/*
 * Hands out memory by moving a pointer through a chain of chunks that are freed together. The
 * arena itself lives in its first chunk. Allocate cuts from the current chunk and turns to Grow
 * when the rest is too small; neither takes a lock. Objects from ArenaObjectMemory carry a hidden
 * pointer to their arena and hold a count on it until ReleaseArenaObject. Released blocks are not
 * reused, only poisoned in AddressSanitizer builds. ArenaScope makes a fresh arena the current one
 * of its thread.
 */
#include "com/arena.h"

#include <algorithm>
#include <cstdint>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define KVCOM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVCOM_ASAN 1
#endif
#endif

#if defined(KVCOM_ASAN)
#include <sanitizer/asan_interface.h>
#define KVCOM_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define KVCOM_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define KVCOM_POISON(p, n) ((void)(p), (void)(n))
#define KVCOM_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace kvcom {

namespace {

thread_local Arena* current_arena = nullptr;
std::atomic<long> live_arenas{0};

// The first chunk is small, so that a short answer holds little; later ones double up to the
// largest, which keeps the number of heap blocks of a large answer low.
constexpr std::size_t kFirstChunk = 4096;
constexpr std::size_t kLargestChunk = 256 * 1024;

constexpr std::size_t kAlign = alignof(std::max_align_t);

// The alignment must be a power of two for the mask to work: 0x1003 aligned to 8 becomes 0x1008.
std::uintptr_t AlignUp(std::uintptr_t at, std::size_t align) { return (at + align - 1) & ~(std::uintptr_t{align} - 1); }

}  // namespace

struct detail::ArenaChunk {
  ArenaChunk* next;
  std::size_t size;  // bytes, this header included
};

namespace {

constexpr std::size_t kChunkHeader = (sizeof(detail::ArenaChunk) + kAlign - 1) / kAlign * kAlign;

}  // namespace

Arena* CurrentArena() noexcept { return current_arena; }

Arena::Arena(Chunk* first, char* next, char* end) noexcept
    : chunks_(first), next_(next), end_(end), next_chunk_size_(std::min(kFirstChunk * 2, kLargestChunk)) {}

// Returns null when the first chunk cannot be allocated. The creator owns a count from the start:
// ArenaScope drops it without a Hold of its own.
Arena* Arena::Create() noexcept {
  void* memory = ::operator new(kFirstChunk, std::nothrow);
  if (!memory) return nullptr;
  auto* chunk = ::new (memory) Chunk{nullptr, kFirstChunk};
  char* const base = static_cast<char*>(memory);
  constexpr std::size_t kArenaAt = kChunkHeader;
  constexpr std::size_t kFreeAt = (kArenaAt + sizeof(Arena) + kAlign - 1) / kAlign * kAlign;
  static_assert(kFreeAt < kFirstChunk);
  KVCOM_POISON(base + kFreeAt, kFirstChunk - kFreeAt);
  live_arenas.fetch_add(1, std::memory_order_relaxed);
  return ::new (base + kArenaAt) Arena(chunk, base + kFreeAt, base + kFirstChunk);
}

void* Arena::Allocate(std::size_t size, std::size_t align) noexcept {
  const auto at = AlignUp(reinterpret_cast<std::uintptr_t>(next_), align);
  // The first test keeps the subtraction in the second from wrapping when alignment has moved past
  // the end.
  if (at <= reinterpret_cast<std::uintptr_t>(end_) && size <= reinterpret_cast<std::uintptr_t>(end_) - at) {
    next_ = reinterpret_cast<char*>(at + size);
    KVCOM_UNPOISON(reinterpret_cast<void*>(at), size);
    return reinterpret_cast<void*>(at);
  }
  return Grow(size, align);
}

void* Arena::Grow(std::size_t size, std::size_t align) noexcept {
  if (size > SIZE_MAX / 2) return nullptr;
  // A full extra alignment covers the worst padding after the header. The size check above leaves
  // room for these additions.
  const std::size_t needed = kChunkHeader + size + align;
  std::size_t chunk_size = next_chunk_size_;
  // With the next size at 8192, a 5000-byte block exceeds the 4096 limit and gets a chunk of its
  // own. A 1000-byte block opens a shared 8192-byte chunk, and the next size becomes 16384.
  const bool own_chunk = needed > chunk_size / 2;  // a large block gets a chunk of its own
  if (own_chunk) chunk_size = needed;
  void* memory = ::operator new(chunk_size, std::nothrow);
  if (!memory) return nullptr;
  char* const base = static_cast<char*>(memory);
  auto* chunk = ::new (memory) Chunk{nullptr, chunk_size};
  KVCOM_POISON(base + kChunkHeader, chunk_size - kChunkHeader);
  const auto at = AlignUp(reinterpret_cast<std::uintptr_t>(base + kChunkHeader), align);
  KVCOM_UNPOISON(reinterpret_cast<void*>(at), size);
  if (own_chunk) {
    // Kept behind the current chunk, whose free space stays in use.
    chunk->next = chunks_->next;
    chunks_->next = chunk;
  } else {
    chunk->next = chunks_;
    chunks_ = chunk;
    next_ = reinterpret_cast<char*>(at + size);
    end_ = base + chunk_size;
    next_chunk_size_ = std::min(next_chunk_size_ * 2, kLargestChunk);
  }
  return reinterpret_cast<void*>(at);
}

void* detail::ArenaObjectMemory(Arena* arena, std::size_t size, std::size_t align) noexcept {
  constexpr std::size_t kWord = sizeof(Arena*);
  // The slot for the arena pointer sits directly before the object, so the alignment is at least
  // one pointer. With 8-byte pointers and alignment 16, the object starts at block + 16, the slot
  // at block + 8, and the first 8 bytes are poisoned padding.
  align = std::max(align, kWord);
  if (size > SIZE_MAX - align) return nullptr;
  char* block = static_cast<char*>(arena->Allocate(size + align, align));
  if (!block) return nullptr;
  char* object = block + align;
  KVCOM_POISON(block, align - kWord);
  *reinterpret_cast<Arena**>(object - kWord) = arena;
  arena->Hold();
  return object;
}

void detail::ReleaseArenaObject(void* object, std::size_t size) noexcept {
  // The arena pointer must be read before Retire poisons its slot along with the object, and the
  // count is dropped last. The size must be the one the object was allocated with.
  Arena** slot = reinterpret_cast<Arena**>(static_cast<char*>(object) - sizeof(Arena*));
  Arena* arena = *slot;
  Arena::Retire(slot, sizeof(Arena*) + size);
  arena->Drop();
}

void Arena::Retire(void* block, std::size_t size) noexcept { KVCOM_POISON(block, size); }

long Arena::LiveCount() noexcept { return live_arenas.load(std::memory_order_acquire); }

void Arena::Destroy() noexcept {
  // The chain's head is copied out first, because the arena's members end with its destructor and
  // its memory goes with the first chunk. For the same reason each link is read before its chunk
  // is deleted.
  Chunk* chunk = chunks_;
  this->~Arena();
  live_arenas.fetch_sub(1, std::memory_order_release);
  while (chunk) {
    Chunk* const next = chunk->next;
    KVCOM_UNPOISON(chunk, chunk->size);
    ::operator delete(static_cast<void*>(chunk));
    chunk = next;
  }
}

// If no arena can be created, the current one is null for this scope, not the outer one. Scopes
// must end on their own thread in reverse order, since each puts back the arena it found.
ArenaScope::ArenaScope() noexcept : arena_(Arena::Create()), previous_(current_arena) { current_arena = arena_; }

ArenaScope::~ArenaScope() {
  current_arena = previous_;
  if (arena_) arena_->Drop();
}

}  // namespace kvcom
