// Objects made in an arena: they keep their identity and counting, outlive the scope that made
// them in any release order and on any thread, and the arena is freed with the last of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "com/arena.h"
#include "com/object.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

using kvcom::Arena;
using kvcom::ArenaAllocator;
using kvcom::ArenaScope;
using kvcom::ComPtr;

struct IThing : IUnknown {
  virtual int Value() = 0;
};
struct IOther : IUnknown {
  virtual int Twice() = 0;
};

}  // namespace

KVCOM_INTERFACE(IThing, IUnknown, kvcom::ProjectGuid("iid:kvtest.arena.IThing"));
KVCOM_INTERFACE(IOther, IUnknown, kvcom::ProjectGuid("iid:kvtest.arena.IOther"));

namespace {

// A counted object with a text that lives on the heap, so that a missed destructor leaks.
class Thing final : public kvcom::ComObject<Thing, IThing, IOther> {
 public:
  static constexpr bool kAggregatable = true;
  explicit Thing(int value = 7) : value_(value), text_(64, 'x') {}
  // Adds zero while the text is whole, so MakeThing(5) yields 5 + 64 - 64 = 5, yet the string has
  // to be read to get there.
  int Value() override { return value_ + static_cast<int>(text_.size()) - 64; }
  int Twice() override { return 2 * value_; }

 private:
  int value_;
  std::string text_;
};

class Throwing final : public kvcom::ComObject<Throwing, IThing> {
 public:
  Throwing() { throw std::runtime_error("no"); }
  int Value() override { return 0; }
};

class Large final : public kvcom::ComObject<Large, IThing> {
 public:
  // Reads the last of the 307200 zeroed bytes, so the block has to be usable to its end.
  int Value() override { return bytes_[sizeof bytes_ - 1]; }

 private:
  unsigned char bytes_[300 * 1024] = {};
};

class Aligned final : public kvcom::ComObject<Aligned, IThing> {
 public:
  // Gives the distance of the member past the last aligned address: 0 when the object is placed
  // correctly.
  int Value() override { return static_cast<int>(reinterpret_cast<std::uintptr_t>(&wide_) % alignof(std::max_align_t)); }

 private:
  alignas(std::max_align_t) long double wide_ = 0;
};

// Adopt takes over the reference that CreateRaw hands out, so the returned pointer is the only one
// counted.
ComPtr<IThing> MakeThing(int value = 7) { return kvcom::Adopt<IThing>(Thing::CreateRaw(value)); }

// Live arenas are counted across tests, so each test compares with the count taken in SetUp.
// TearDown runs after the test body has ended, when its local pointers have released their
// objects.
class ArenaTest : public ::testing::Test {
 protected:
  void SetUp() override { live_ = Arena::LiveCount(); }
  void TearDown() override { EXPECT_EQ(Arena::LiveCount(), live_) << "an arena was left behind"; }
  long Extra() const { return Arena::LiveCount() - live_; }

 private:
  long live_ = 0;
};

TEST_F(ArenaTest, TheScopeMakesItsArenaCurrentAndRestoresTheOneBefore) {
  EXPECT_EQ(kvcom::CurrentArena(), nullptr);
  {
    ArenaScope outer;
    EXPECT_EQ(kvcom::CurrentArena(), outer.Get());
    {
      ArenaScope inner;
      EXPECT_NE(inner.Get(), outer.Get());
      EXPECT_EQ(kvcom::CurrentArena(), inner.Get());
      // The current arena belongs to a thread: a new thread sees none although two scopes are open
      // here.
      std::thread([] { EXPECT_EQ(kvcom::CurrentArena(), nullptr); }).join();
    }
    EXPECT_EQ(kvcom::CurrentArena(), outer.Get());
  }
  EXPECT_EQ(kvcom::CurrentArena(), nullptr);
}

TEST_F(ArenaTest, AnEmptyScopeFreesItsArena) {
  { ArenaScope scope; EXPECT_EQ(Extra(), 1); }
  EXPECT_EQ(Extra(), 0);
}

TEST_F(ArenaTest, ObjectsOutliveTheScopeAndTheLastOneFreesTheArena) {
  std::vector<ComPtr<IThing>> things;
  {
    ArenaScope scope;
    for (int i = 0; i < 500; ++i) things.push_back(MakeThing(i));  // several chunks
  }
  EXPECT_EQ(Extra(), 1);
  // Released in an odd order: every other one, then from the back, then the rest.
  for (std::size_t i = 0; i < things.size(); i += 2) things[i] = nullptr;
  // Walks from 499 down to 250, where the even entries are null already. What stays is the odd
  // entries 1 to 249, and the next loop reads each of them to see that its neighbours' release
  // left it intact.
  for (std::size_t i = things.size(); i-- > things.size() / 2;) things[i] = nullptr;
  for (int i = 0; i < 250; i += 2) EXPECT_EQ(things[static_cast<std::size_t>(i) + 1]->Value(), i + 1);
  EXPECT_EQ(Extra(), 1);
  things.clear();
  EXPECT_EQ(Extra(), 0);
}

TEST_F(ArenaTest, ObjectsReleasedBeforeTheScopeEndsLeaveItToTheScope) {
  // Made with new so that the test can end the scope by hand, between the two counts. The open
  // scope holds the arena even when no object is left in it.
  ArenaScope* scope = new ArenaScope;
  MakeThing();  // made and released at once
  EXPECT_EQ(Extra(), 1);
  delete scope;
  EXPECT_EQ(Extra(), 0);
}

TEST_F(ArenaTest, AnObjectInAnArenaKeepsItsIdentityAndCounting) {
  ComPtr<IThing> thing;
  {
    ArenaScope scope;
    thing = MakeThing(5);
  }
  ComPtr<IOther> other;
  ASSERT_EQ(thing.As(&other), S_OK);
  EXPECT_EQ(other->Twice(), 10);
  ComPtr<IUnknown> a, b;
  ASSERT_EQ(thing.As(&a), S_OK);
  ASSERT_EQ(other.As(&b), S_OK);
  // COM identity: asking any interface of one object for IUnknown must give the same address.
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(thing->AddRef(), 5u);  // thing, other, a, b and this one
  EXPECT_EQ(thing->Release(), 4u);
}

TEST_F(ArenaTest, ObjectsMadeOutsideAScopeComeFromTheHeap) {
  ComPtr<IThing> thing = MakeThing(3);
  {
    ArenaScope scope;
    EXPECT_EQ(thing->Value(), 3);
  }
  EXPECT_EQ(Extra(), 0) << "the older object does not hold the arena";
  EXPECT_EQ(thing->Value(), 3);
}

TEST_F(ArenaTest, AnAggregatedObjectMadeInAScopeReleasesItsArena) {
  ComPtr<IThing> outer = MakeThing(1);  // stands in for the outer object
  IUnknown* inner = nullptr;
  {
    ArenaScope scope;
    // The IUnknown returned here is the inner object's own and has its own count. The inner value
    // is the default 7 and the outer one's is 1, so a Twice of 14 below proves that the inner
    // object answered.
    ASSERT_EQ(Thing::CreateForFactory(outer.Get(), IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  }
  ComPtr<IOther> other;
  ASSERT_EQ(inner->QueryInterface(kvcom::IidOf<IOther>(), reinterpret_cast<void**>(other.GetAddressOf())), S_OK);
  EXPECT_EQ(other->Twice(), 14);
  other = nullptr;  // a reference of the outer object
  EXPECT_EQ(Extra(), 1);
  // Returns 0 because other was counted on the outer object. This was the inner object's single
  // reference, and with it goes the hold on the arena.
  EXPECT_EQ(inner->Release(), 0u);
  EXPECT_EQ(Extra(), 0);
}

TEST_F(ArenaTest, AConstructorThatThrowsLeavesNoHold) {
  {
    ArenaScope scope;
    // The memory is taken before the constructor runs, so the failed creation has to give back its
    // hold, or the arena would outlive the scope.
    EXPECT_THROW(Throwing::CreateRaw(), std::runtime_error);
  }
  EXPECT_EQ(Extra(), 0);
}

TEST_F(ArenaTest, LargeAndOverAlignedObjectsFit) {
  ComPtr<IThing> large, aligned, small;
  {
    ArenaScope scope;
    small = MakeThing(2);
    large = kvcom::Adopt<IThing>(Large::CreateRaw());
    aligned = kvcom::Adopt<IThing>(Aligned::CreateRaw());
  }
  EXPECT_EQ(large->Value(), 0);
  EXPECT_EQ(aligned->Value(), 0);
  EXPECT_EQ(small->Value(), 2);
  large = nullptr;
  aligned = nullptr;
  small = nullptr;
  EXPECT_EQ(Extra(), 0);
}

TEST_F(ArenaTest, ObjectsOfOneArenaMayBeReleasedOnManyThreads) {
  std::vector<ComPtr<IThing>> things;
  {
    ArenaScope scope;
    for (int i = 0; i < 4000; ++i) things.push_back(MakeThing(i));
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&things, t] {
      // Thread t takes entries t, t + 4, t + 8 and so on, 1000 each. No entry is shared and the
      // vector keeps its size, so the threads meet only in the arena's own bookkeeping.
      for (std::size_t i = static_cast<std::size_t>(t); i < things.size(); i += 4) things[i] = nullptr;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(Extra(), 0);
}

TEST_F(ArenaTest, ScopesOnManyThreadsAtOnceKeepTheirObjectsApart) {
  // Sized before the threads start: each one appends to its own inner vector, and the outer one is
  // not resized while they run.
  std::vector<std::vector<ComPtr<IThing>>> kept(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&kept, t] {
      ArenaScope scope;
      for (int i = 0; i < 1000; ++i) kept[static_cast<std::size_t>(t)].push_back(MakeThing(t * 1000 + i));
    });
  }
  for (auto& thread : threads) thread.join();
  // One arena per thread, held by its 1000 objects after the scopes closed; they are released
  // below on the main thread.
  EXPECT_EQ(Extra(), 4);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 1000; ++i)
      EXPECT_EQ(kept[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)]->Value(), t * 1000 + i);
  kept.clear();
  EXPECT_EQ(Extra(), 0);
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(ArenaTest, AReleasedObjectsMemoryCannotBeUsedWhileItsArenaLives) {
  ComPtr<IThing> kept;
  IThing* released = nullptr;
  {
    ArenaScope scope;
    kept = MakeThing(1);
    released = Thing::CreateRaw(2);
  }
  void* memory = static_cast<Thing*>(released);
  EXPECT_FALSE(__asan_address_is_poisoned(memory));
  released->Release();
  EXPECT_TRUE(__asan_address_is_poisoned(memory));
  EXPECT_EQ(kept->Value(), 1);
}
#endif

// ---- the allocator of an object's containers ------------------------------------------------

using Bytes = std::vector<char, ArenaAllocator<char>>;

TEST_F(ArenaTest, AContainerTakesFromItsHomeOnlyWhileItIsCurrent) {
  ArenaScope home;
  Bytes in_scope{ArenaAllocator<char>(home.Get())};
  in_scope.assign(100, 'a');
  Bytes large{ArenaAllocator<char>(home.Get())};
  large.assign(2 * kvcom::kMaxArenaBlock, 'b');  // beyond the largest block: from the heap
  {
    ArenaScope other;  // another arena is current: the home gives nothing now
    // Growing from 100 to 200 and then to 400 may move the text to memory from another source, and
    // the old block must go back to where it came from. The 100 a's at the front and the 200 d's
    // at the end show that the contents survived.
    in_scope.resize(200, 'c');
  }
  std::thread([&] { in_scope.resize(400, 'd'); }).join();
  EXPECT_EQ(std::count(in_scope.begin(), in_scope.end(), 'a'), 100);
  EXPECT_EQ(std::count(in_scope.begin(), in_scope.end(), 'd'), 200);
  EXPECT_EQ(std::count(large.begin(), large.end(), 'b'), static_cast<long>(2 * kvcom::kMaxArenaBlock));
}

TEST_F(ArenaTest, AContainerWithoutAHomeUsesTheHeap) {
  ArenaScope scope;
  Bytes bytes;
  bytes.assign(1000, 'z');
  EXPECT_EQ(bytes.get_allocator().Home(), nullptr);
  EXPECT_EQ(bytes.size(), 1000u);
}

}  // namespace
