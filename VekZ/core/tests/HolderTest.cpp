// Reference-counted contents, holders and their lock objects.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "VekZObjContainer.h"
#include "VekZObjContents.h"
#include "VekZTypes.h"

namespace {
// Counts Counted destructor runs since SetUp last cleared it. It is a plain int, so read it only
// when no other thread can be destroying a Counted.
int g_deleted = 0;

struct Counted : VekZObjContents {
  explicit Counted(bool allowDelete = true) : allow(allowDelete) {}
  ~Counted() override { ++g_deleted; }
  // The answer decides whether the last release deletes the object. Calls are counted either way,
  // so a test can tell "asked and refused" from "never asked".
  bool VekZObjContentsAutomaticFinalize() override {
    ++finalized;
    return allow;
  }
  bool allow;
  int finalized = 0;
};

class Holder : public ::testing::Test {
 protected:
  void SetUp() override { g_deleted = 0; }
};
}  // namespace

TEST_F(Holder, CountsTable) {
  // The holder below becomes the owner. This pointer is only for looking at the count and dangles
  // once the inner block ends.
  auto* obj = new Counted;
  {
    VekZObjContainer<Counted> a(obj);
    EXPECT_EQ(obj->GetRefCount(), 1);
    EXPECT_EQ(obj->IsManaged(), 1);
    {
      VekZObjContainer<Counted> b(a);  // shares
      EXPECT_EQ(obj->GetRefCount(), 2);
      b.ReleaseAndSet(obj);  // the object it holds already: up to 3, back to 2
      EXPECT_EQ(obj->GetRefCount(), 2);
      b.ReleaseAndSet(b);  // itself: unchanged
      EXPECT_EQ(obj->GetRefCount(), 2);
    }
    EXPECT_EQ(obj->GetRefCount(), 1);
    EXPECT_EQ(g_deleted, 0);
  }
  EXPECT_EQ(g_deleted, 1);  // the last holder deleted the object (the base hook agrees)
}

TEST_F(Holder, HookAnsweringFalseKeepsTheObject) {
  // This object is on the stack, so the hook has to answer false: a true would make the last
  // release delete memory that did not come from new.
  Counted keep(false);
  {
    VekZObjContainer<Counted> a(&keep);
    VekZObjContainerBase raw;
    raw.ReleaseAndSet(&keep);
    EXPECT_EQ(keep.GetRefCount(), 2);
    // _ReleaseAndSet answers the previous object while it still exists...
    EXPECT_EQ(raw._ReleaseAndSet(nullptr, 1), &keep);
    // ...and null when its last reference went.
    EXPECT_EQ(a._ReleaseAndSet(nullptr, 1), nullptr);
  }
  // The hook ran once, on the step from 1 to 0. The step from 2 to 1 did not ask it, nor did the
  // destructors of the two emptied holders.
  EXPECT_EQ(keep.finalized, 1);
  EXPECT_EQ(g_deleted, 0);
}

TEST_F(Holder, UnmanagedAndZeroCountObjectsAreNotDeleted) {
  Counted local;
  EXPECT_TRUE(VekZObjContents::Release(&local, VekZObjContents::LockUse::Take));  // count 0: nothing
  EXPECT_EQ(local.GetRefCount(), 0);
  EXPECT_EQ(local.finalized, 0);
  EXPECT_EQ(g_deleted, 0);
}

TEST_F(Holder, NoWaitReferenceFailsWhileAnotherThreadHoldsTheLock) {
  // The holder has contents, so a failed binding below can only come from the lock and not from
  // emptiness.
  VekZObjContainer<Counted> holder(new Counted);
  // Handshake between the threads: 1 means the owner has the lock, 2 means the main thread has
  // made its attempt.
  std::atomic<int> phase{0};
  std::thread owner([&] {
    // The lock lives until the lambda returns, so joining the thread also guarantees that it was
    // given back.
    auto lock = holder.LockForModify(0);
    phase = 1;
    while (phase != 2) VekZYield();
  });
  while (phase != 1) VekZYield();
  // This must return at once. The owner leaves its loop only at phase 2, which is set after this
  // call, so a waiting call would hang the test.
  auto attempt = holder.LockForReference(1);
  EXPECT_FALSE(attempt.IsBound());
  phase = 2;
  owner.join();
  auto again = holder.LockForReference(1);
  EXPECT_TRUE(again.IsBound());
  EXPECT_NE(again.Get(), nullptr);
}

TEST_F(Holder, BindingAnEmptyHolder) {
  VekZObjContainer<Counted> empty;
  VekZObjContainerReferenceBase lock;
  EXPECT_EQ(lock.SetContainer(&empty, 1, 1, 1), -1);
  EXPECT_FALSE(lock.IsBound());
  // With 0 as the second argument an empty holder is accepted: the lock is bound, yet its contents
  // are null. Callers therefore need both checks.
  EXPECT_EQ(lock.SetContainer(&empty, 0, 1, 1), 0);
  EXPECT_TRUE(lock.IsBound());
  EXPECT_EQ(lock.GetContents(), nullptr);
  // A null container drops the current binding and still answers 0, so unbinding is not reported
  // as an error.
  EXPECT_EQ(lock.SetContainer(nullptr, 0, 0, 0), 0);
  EXPECT_FALSE(lock.IsBound());
  // The holder's lock was given back: a no-wait binding now only fails for emptiness.
  auto modify = empty.LockForModify(0);
  EXPECT_TRUE(modify.IsBound());
}

TEST_F(Holder, ModifyLockHandsTheContentsLockOver) {
  auto* first = new Counted;
  auto* second = new Counted;
  VekZObjContainer<Counted> holder(first);
  {
    auto modify = holder.LockForModify(0);
    ASSERT_EQ(modify.Get(), first);
    EXPECT_TRUE(first->GetContentsLock().IsLocked());
    // The swap happens under the lock: second is locked and first is released. After this call the
    // pointer first must not be used, because its only reference was the holder's.
    EXPECT_EQ(modify.SetContents(second), 0);
    EXPECT_EQ(g_deleted, 1);  // first lost its last reference
    EXPECT_TRUE(second->GetContentsLock().IsLocked());
    EXPECT_EQ(modify.Get(), second);
    // The one reference is the holder's; the modify lock adds none of its own.
    EXPECT_EQ(second->GetRefCount(), 1);
  }
  EXPECT_FALSE(second->GetContentsLock().IsLocked());
  VekZObjContainerModifyBase unbound;
  EXPECT_EQ(unbound.SetContents(nullptr), 0);
  // Without a bound holder there is nowhere to put an object, so this is an error, while setting
  // null is accepted.
  EXPECT_EQ(unbound.SetContents(second), -1);
}

TEST_F(Holder, SurvivingPreviousObjectIsUnlocked) {
  auto* first = new Counted;
  // This second holder keeps first alive through the replacement, which takes its count from 2 to
  // 1.
  VekZObjContainer<Counted> other(first);
  VekZObjContainer<Counted> holder(first);
  {
    auto modify = holder.LockForModify(0);
    modify.SetContents(new Counted);
    // Checked while modify is still in scope: the old object must be unlocked by the swap itself,
    // not later when the lock object goes away.
    EXPECT_FALSE(first->GetContentsLock().IsLocked());
    EXPECT_EQ(first->GetRefCount(), 1);
  }
  EXPECT_EQ(g_deleted, 0);
}

TEST_F(Holder, MultiLockInOppositeOrderCompletes) {
  // The two workers take the same pair of holders in opposite order. A deadlock would show up as a
  // join that never returns.
  VekZObjContainer<Counted> a(new Counted), b(new Counted);
  std::atomic<int> rounds{0};
  auto worker = [&](VekZObjContainer<Counted>* x, VekZObjContainer<Counted>* y) {
    for (int i = 0; i < 500; ++i) {
      // Declared before mine, so it is destroyed after it. Both bindings end with each round,
      // which lets the other thread in.
      VekZObjContainerReferenceBase otherLock;
      auto mine = x->MultiLockForReference(*y, otherLock, 0);
      EXPECT_TRUE(mine.IsBound());
      EXPECT_TRUE(otherLock.IsBound());
      ++rounds;
    }
  };
  std::thread t1(worker, &a, &b), t2(worker, &b, &a);
  t1.join();
  t2.join();
  EXPECT_EQ(rounds, 1000);
  // The same holder twice: the second binding takes no lock of its own.
  VekZObjContainerReferenceBase same;
  auto mine = a.MultiLockForReference(a, same, 1);
  EXPECT_TRUE(mine.IsBound());
  EXPECT_FALSE(same.HoldsContainerLock());
  EXPECT_FALSE(same.HoldsContentsLock());
}

TEST_F(Holder, HoldersSharedAcrossThreads) {
  auto* obj = new Counted;
  VekZObjContainer<Counted> source(obj);
  std::thread threads[4];
  for (auto& t : threads)
    t = std::thread([&] {
      for (int i = 0; i < 2000; ++i) {
        // The copy takes a reference, is set to the same object again and gives its reference back
        // at the end of the pass. Over 4 x 2000 passes the changes must cancel out. The source
        // holder keeps the count from reaching 0 meanwhile.
        VekZObjContainer<Counted> copy(source);
        copy.ReleaseAndSet(source);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(obj->GetRefCount(), 1);
  EXPECT_EQ(g_deleted, 0);
}

TEST_F(Holder, SingleThreadFormsCountTheSame) {
  auto* obj = new Counted;
  {
    VekZObjContainerST<Counted> a(obj);
    VekZObjContainerST<Counted> b(a);
    EXPECT_EQ(obj->GetRefCount(), 2);
    auto modify = b.LockForModify(0);
    // Setting null through the lock empties b, so the count falls from 2 to 1 and a is the only
    // holder left.
    EXPECT_EQ(modify.SetContents(nullptr), 0);
    EXPECT_EQ(obj->GetRefCount(), 1);
    VekZObjContainerBaseST empty;
    EXPECT_EQ(empty.LockForReference(1).IsBound(), false);
    EXPECT_EQ(empty.LockForReference(0).IsBound(), true);
    VekZObjContainerReferenceBaseST otherLock;
    EXPECT_TRUE(a.MultiLockForReference(a, otherLock, 0).IsBound());
    EXPECT_EQ(otherLock.GetContents(), obj);
    // An empty second holder fails the whole call even with 0, and otherLock also loses the
    // binding it had from the call before.
    EXPECT_FALSE(a.MultiLockForModifyReference(empty, otherLock, 0).IsBound());
    EXPECT_FALSE(otherLock.IsBound());
  }
  EXPECT_EQ(g_deleted, 1);
}

TEST_F(Holder, ArrayContainerCopiesOnWrite) {
  VekZArrayContainer<_VEKZPOINT, 4> a;
  {
    // The inner scope ends the modification before b starts to share the array.
    VekZObjContainerModifyBase lock;
    _VEKZPOINT* v = a.BeginModify(lock);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v[3].x, 0);  // a new array starts at zero
    v[1] = {5, 6};
  }
  VekZArrayContainer<_VEKZPOINT, 4> b;
  b.ReleaseAndSet(a);
  {
    VekZObjContainerModifyBase lock;
    // The array is shared with a at this point, so b gets its own copy: the 5 is carried over and
    // the 9 goes into the copy only.
    _VEKZPOINT* v = b.BeginModify(lock);
    EXPECT_EQ(v[1].x, 5);
    v[1].x = 9;
  }
  auto lock = a.LockForReference(0);
  typedef VekZArrayContainer<_VEKZPOINT, 4> Points;
  // Still 5; a write into the shared array would show 9 here.
  EXPECT_EQ(Points::Values(lock)[1].x, 5);
}
