// Growable arrays (Array, KIVArray), the chained hash map and the spatial hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <tuple>
#include <type_traits>
#include <vector>

#include "Array.h"
#include "HashMap.h"
#include "KIVArray.h"
#include "SpatialHash.h"

// ---------------------------------------------------------------------------
// Arrays. Both templates promise the same behaviour; every test runs on each.

struct UseArray {
    // A typed suite takes types, not templates, so the array template travels as a member alias.
    // The fixture asks for `type<int>` or `type<Tracked>` as each test needs.
    template <class T>
    using type = Array<T>;
};
// Must offer the same member name as UseArray, since the fixture spells it `P::template type<T>`
// for both.
struct UseKIVArray {
    template <class T>
    using type = KIVArray<T>;
};

namespace {

// An owning element that counts its lifetimes, so that leaks, double
// destruction and shallow copies all show.
struct Tracked {
    // Goes up in both constructors and down in the destructor, so it equals the number of Tracked
    // objects alive, including unused slots of an array block.
    static int live;
    Array<int> inner;
    int id = 0;

    Tracked() { ++live; }
    Tracked(const Tracked& o) : inner(o.inner), id(o.id) { ++live; }
    // Assignment neither creates nor ends an object, so `live` stays as it is. The defaulted
    // operator still copies `inner` through Array's own assignment, which is what makes it deep.
    Tracked& operator=(const Tracked& o) = default;
    ~Tracked() { --live; }

    // The values encode the owner: Make(3, 4) holds 300, 301, 302, 303. An element that ends up
    // with another one's data is therefore recognised by value.
    static Tracked Make(int id, int n) {
        Tracked t;
        t.id = id;
        for (int i = 0; i < n; ++i) t.inner.push(id * 100 + i);
        return t;
    }
    // ASSERT_EQ leaves this helper before the loop can read beyond `count`, but the calling test
    // goes on, because a fatal failure returns only from the function it occurs in.
    void ExpectHolds(int expectId, int n) const {
        EXPECT_EQ(id, expectId);
        ASSERT_EQ(inner.count, n);
        for (int i = 0; i < n; ++i) EXPECT_EQ(inner.items[i], expectId * 100 + i);
    }
};
int Tracked::live = 0;

// A class with virtual functions whose assignment copies the payload but
// keeps the target's own identity, as the engine's shape and constraint
// classes do. Bitwise copies or copy-construction over old storage break the
// `self` link.
struct Polymorphic {
    static int live;
    // Holds the object's own address from construction on. It differs from `this` as soon as the
    // bytes of another object are copied over it.
    Polymorphic* self;
    Array<int> payload;

    Polymorphic() : self(this) { ++live; }
    // Takes `this` and not `o.self`: a copy is a new object with its own identity, and only the
    // payload comes from the source.
    Polymorphic(const Polymorphic& o) : self(this), payload(o.payload) { ++live; }
    // Leaves `self` alone on purpose of the check: after any number of assignments the target must
    // still point to itself.
    Polymorphic& operator=(const Polymorphic& o) {
        payload = o.payload;
        return *this;
    }
    // Also runs for DerivedPolymorphic objects, so a derived object counts once up and once down.
    virtual ~Polymorphic() { --live; }
    virtual int Kind() const { return 0; }
};
int Polymorphic::live = 0;

// Its Kind differs from the base, which shows whether storing such an object in an array of
// Polymorphic replaced the slot's virtual table pointer.
struct DerivedPolymorphic : Polymorphic {
    int Kind() const override { return 1; }
};

}  // namespace

// P is one of the two Use structs. The element type stays open, so a single test can build arrays
// of several element types from the same P.
template <class P>
class ArrayTypes : public ::testing::Test {
protected:
    template <class T>
    using A = typename P::template type<T>;

    // The counters are static and outlive a test. Without the reset, a leak in one test would also
    // fail the ones after it.
    void SetUp() override {
        Tracked::live = 0;
        Polymorphic::live = 0;
    }
    // GoogleTest calls this after the test body has returned, when its local arrays are already
    // destroyed. A positive count means a leak, a negative one a double destruction.
    void TearDown() override {
        EXPECT_EQ(Tracked::live, 0) << "owning elements leaked or destroyed twice";
        EXPECT_EQ(Polymorphic::live, 0);
    }
};
using ArrayTypeList = ::testing::Types<UseArray, UseKIVArray>;
// Instantiates each TYPED_TEST below once per listed type, so a failure names the container it
// belongs to.
TYPED_TEST_SUITE(ArrayTypes, ArrayTypeList);

TYPED_TEST(ArrayTypes, GrowthSequenceKeepsValues) {
    // TestFixture depends on the type parameter, so the compiler needs `typename` and `template`
    // to read A<int> as a type.
    typename TestFixture::template A<int> a;
    // A new array owns no block at all; the first push has to allocate one.
    EXPECT_EQ(a.items, nullptr);
    EXPECT_EQ(a.capacity, 0);
    EXPECT_EQ(a.count, 0);
    std::vector<int> capacities;
    for (int i = 0; i < 212; ++i) {
        a.push(i * 7);
        // Records a capacity only when it changes, so the vector ends up as the list of growth
        // steps.
        if (capacities.empty() || capacities.back() != a.capacity) capacities.push_back(a.capacity);
        ASSERT_EQ(a.count, i + 1);
        for (int j = 0; j <= i; ++j) ASSERT_EQ(a.items[j], j * 7) << "after push " << i;
    }
    // From 2 on, each step is three halves of the last, rounded down: 3 gives 4, 13 gives 19. Push
    // number 212 no longer fits in 211, which brings the final step to 316.
    EXPECT_EQ(capacities, (std::vector<int>{2, 3, 4, 6, 9, 13, 19, 28, 42, 63, 94, 141, 211, 316}));
}

TYPED_TEST(ArrayTypes, InitGivesFreshBlockAndPushRecovers) {
    typename TestFixture::template A<int> a;
    // Capacity 0 with a non-null block is a state of its own, unlike a new array with null items.
    // Multiplying 0 by a growth factor would stay 0, so push has to reach 2 by another rule.
    a.Init(0);
    EXPECT_NE(a.items, nullptr);
    EXPECT_EQ(a.capacity, 0);
    a.push(5);
    EXPECT_EQ(a.capacity, 2);
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.items[0], 5);

    // Starts over on a used array: the count returns to 0. Three halves of 1 rounds down to 1, so
    // the second push also depends on the minimum of 2 to get room.
    a.Init(1);
    EXPECT_EQ(a.count, 0);
    a.push(1);
    a.push(2);
    EXPECT_EQ(a.capacity, 2);
    EXPECT_EQ(a.items[0], 1);
    EXPECT_EQ(a.items[1], 2);
}

TYPED_TEST(ArrayTypes, InitDestroysEveryOwningElementOfOldBlock) {
    typename TestFixture::template A<Tracked> a;
    for (int i = 0; i < 10; ++i) a.push(Tracked::Make(i, 3));
    // Ten pushes leave capacity 13. Lowering `count` by hand hides elements that still own memory,
    // so a destruction loop bounded by `count` would leak them.
    a.count = 4;  // elements past count still belong to the block
    a.Init(4);
    EXPECT_EQ(a.capacity, 4);
    EXPECT_EQ(a.count, 0);
    // The new block has 4 constructed slots although `count` is 0. Any other number means that old
    // slots were missed or new ones not constructed.
    EXPECT_EQ(Tracked::live, 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(a.items[i].inner.count, 0);
}

TYPED_TEST(ArrayTypes, ResizeNeverShrinksAndKeepsElements) {
    typename TestFixture::template A<int> a;
    a.Init(8);
    for (int i = 0; i < 5; ++i) a.push(i);
    int* block = a.items;
    // A request below the capacity of 8 is ignored, even though 5 would be enough for the stored
    // elements. Pointers into the block stay valid.
    a.resize(5);
    EXPECT_EQ(a.items, block);
    EXPECT_EQ(a.capacity, 8);
    // An explicit resize gets exactly the 20 asked for; the three-halves steps belong to push.
    a.resize(20);
    EXPECT_EQ(a.capacity, 20);
    EXPECT_EQ(a.count, 5);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a.items[i], i);
}

TYPED_TEST(ArrayTypes, SetCountCases) {
    using IntArray = typename TestFixture::template A<int>;
    struct Case {
        int initCapacity;  // -1: a new array without storage
        int n;
        int capacity;
        bool sameBlock;
    };
    // Without storage the block gets at least 2 slots, even for n = 0, and exactly n above that,
    // as in 5 gives 5. With storage, a count that fits reuses the block, including n equal to the
    // capacity of 9.
    const Case cases[] = {
        {-1, 0, 2, false}, {-1, 1, 2, false}, {-1, 5, 5, false}, {9, 7, 9, true}, {9, 9, 9, true}, {3, 0, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "init " << c.initCapacity << " n " << c.n);
        IntArray a;
        if (c.initCapacity >= 0) a.Init(c.initCapacity);
        int* block = a.items;
        a.SetCount(c.n);
        EXPECT_EQ(a.capacity, c.capacity);
        EXPECT_EQ(a.count, c.n);
        // For a new array `block` is null, so `sameBlock` false there means that SetCount
        // allocated.
        EXPECT_EQ(a.items == block, c.sameBlock);
    }
    // Elements between the old and the new count keep what they held.
    IntArray a;
    for (int v : {10, 11, 12}) a.push(v);
    // Lowering the count and raising it again fits in the existing capacity of 3, so SetCount must
    // neither reallocate nor clear the two slots.
    a.count = 1;
    a.SetCount(3);
    EXPECT_EQ(a.items[1], 11);
    EXPECT_EQ(a.items[2], 12);
}

TYPED_TEST(ArrayTypes, RemoveMovesLastElementIntoHole) {
    typename TestFixture::template A<Tracked> a;
    for (int i = 0; i < 4; ++i) a.push(Tracked::Make(i, i + 1));
    // Removal does not keep the order: ids 0, 1, 2, 3 become 0, 3, 2. Code that loops over an
    // array while removing must look at the same index again.
    a.Remove(1);
    ASSERT_EQ(a.count, 3);
    a.items[0].ExpectHolds(0, 1);
    a.items[1].ExpectHolds(3, 4);  // deep copy of the old last one
    a.items[2].ExpectHolds(2, 3);
    // Index 2 is now the last one, so the hole and the element that would fill it are the same
    // slot. The others must stay untouched.
    a.Remove(2);
    ASSERT_EQ(a.count, 2);
    a.items[0].ExpectHolds(0, 1);
    a.items[1].ExpectHolds(3, 4);
}

TYPED_TEST(ArrayTypes, AssignmentCopiesCapacityAndDeepContent) {
    using TA = typename TestFixture::template A<Tracked>;
    TA src;
    src.Init(10);
    for (int i = 0; i < 3; ++i) src.push(Tracked::Make(i, 2));
    TA dst;
    // The target has no storage yet and takes over the capacity of 10, not just room for the 3
    // elements in use.
    dst = src;
    EXPECT_EQ(dst.capacity, 10);
    EXPECT_EQ(dst.count, 3);
    EXPECT_NE(dst.items, src.items);
    // Writes through the copy and then checks the source. If both shared an inner block, the -1
    // would show up in `src`.
    dst.items[1].inner.items[0] = -1;
    dst.items[1].inner.push(-2);
    src.items[1].ExpectHolds(1, 2);
    // Each inner copy gets at least the capacity of its source.
    EXPECT_GE(dst.items[0].inner.capacity, src.items[0].inner.capacity);
}

TYPED_TEST(ArrayTypes, AssigningShorterArrayKeepsCapacityAndStaleTail) {
    using IntArray = typename TestFixture::template A<int>;
    IntArray longer;
    longer.Init(8);
    for (int i = 0; i < 5; ++i) longer.push(100 + i);
    int* block = longer.items;
    IntArray shorter;
    shorter.push(1);
    shorter.push(2);
    // The target already has room, so its block and capacity of 8 stay. Just the 2 elements in use
    // are copied, and slots 2 to 4 still read 102, 103 and 104.
    longer = shorter;
    EXPECT_EQ(longer.items, block);
    EXPECT_EQ(longer.capacity, 8);
    EXPECT_EQ(longer.count, 2);
    EXPECT_EQ(longer.items[0], 1);
    EXPECT_EQ(longer.items[1], 2);
    for (int i = 2; i < 5; ++i) EXPECT_EQ(longer.items[i], 100 + i);
}

TYPED_TEST(ArrayTypes, SelfAssignmentChangesNothing) {
    using TA = typename TestFixture::template A<Tracked>;
    TA a;
    for (int i = 0; i < 3; ++i) a.push(Tracked::Make(i, 2));
    Tracked* block = a.items;
    const int capacity = a.capacity;
    TA& alias = a;
    // An assignment that released or reset its own block before reading the source would lose the
    // data here, since both are the same object.
    a = alias;
    EXPECT_EQ(a.items, block);
    EXPECT_EQ(a.capacity, capacity);
    ASSERT_EQ(a.count, 3);
    for (int i = 0; i < 3; ++i) a.items[i].ExpectHolds(i, 2);
}

TYPED_TEST(ArrayTypes, CopyConstructionIsDeep) {
    using TA = typename TestFixture::template A<Tracked>;
    TA a;
    for (int i = 0; i < 3; ++i) a.push(Tracked::Make(i, 2));
    {
        // Lives in an inner scope so that its destructor runs before the last check of `a`.
        TA b(a);
        EXPECT_EQ(b.count, 3);
        EXPECT_NE(b.items, a.items);
        b.items[0].inner.items[0] = 42;
        a.items[0].ExpectHolds(0, 2);
    }
    // Repeated after `b` is gone: with a shared block, its destructor would have freed the memory
    // read here.
    a.items[0].ExpectHolds(0, 2);
}

TYPED_TEST(ArrayTypes, PushedOwningValueIsCopiedDeeply) {
    typename TestFixture::template A<Tracked> a;
    Tracked t = Tracked::Make(7, 3);
    a.push(t);
    // Spoils the original after the push. The stored element must own its integers and its count.
    t.inner.items[0] = -1;
    t.inner.count = 0;
    a.items[0].ExpectHolds(7, 3);
}

TYPED_TEST(ArrayTypes, PushOfOwnElementWhileGrowing) {
    // The argument lives in the block that growing replaces.
    typename TestFixture::template A<Tracked> a;
    a.push(Tracked::Make(1, 5));
    a.push(Tracked::Make(2, 4));
    // Makes sure that the next push has to grow; otherwise the test would not reach the case it is
    // about.
    ASSERT_EQ(a.count, a.capacity);
    // The reference points into the block being replaced. The value has to be read or copied
    // before that block is released, or element 2 would come from freed memory.
    a.push(a.items[0]);
    ASSERT_EQ(a.count, 3);
    a.items[0].ExpectHolds(1, 5);
    a.items[2].ExpectHolds(1, 5);
    a.push(a.items[2]);  // not full now: plain append
    a.items[3].ExpectHolds(1, 5);

    // Same case for a plain type, where element 1 holds 12 and capacity 2 is used up. A late read
    // would not crash here but could give a wrong number.
    typename TestFixture::template A<int> ints;
    ints.push(11);
    ints.push(12);
    ints.push(ints.items[1]);
    EXPECT_EQ(ints.items[2], 12);
}

TYPED_TEST(ArrayTypes, ArraysOfArraysCopyEveryLevel) {
    using Inner = typename TestFixture::template A<int>;
    using Outer = typename TestFixture::template A<Inner>;
    Outer outer;
    for (int i = 0; i < 5; ++i) {
        Inner in;
        for (int j = 0; j <= i; ++j) in.push(i * 10 + j);
        outer.push(in);
    }
    Outer copy;
    // Needs element assignment at both levels: the outer array copies Inner objects, and each of
    // those has to copy its own block.
    copy = outer;
    copy.items[4].items[0] = -1;
    copy.items[4].count = 1;
    ASSERT_EQ(outer.items[4].count, 5);
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j <= i; ++j) EXPECT_EQ(outer.items[i].items[j], i * 10 + j);
}

TYPED_TEST(ArrayTypes, ElementsWithVirtualFunctionsKeepTheirOwnIdentity) {
    static_assert(std::is_polymorphic_v<Polymorphic>);
    using PA = typename TestFixture::template A<Polymorphic>;
    PA a;
    // Its Kind is 1, yet the loop below expects 0 for slot 0 too, because assignment to a
    // Polymorphic copies the payload and leaves the object's class unchanged.
    DerivedPolymorphic d;
    d.payload.push(3);
    a.push(d);  // stored as the element type: the target's class stays
    // Ten elements pass through several growth steps, so the identity check covers elements
    // carried to a new block as well as freshly pushed ones.
    for (int i = 1; i < 10; ++i) {
        Polymorphic p;
        p.payload.push(i);
        a.push(p);
    }
    PA b;
    b = a;
    for (PA* arr : {&a, &b})
        for (int i = 0; i < arr->count; ++i) {
            const Polymorphic& e = arr->items[i];
            // Compares with the element's address in its present block. Moving raw bytes during
            // growth or assignment would leave the address of the old slot.
            EXPECT_EQ(e.self, &e) << "element " << i << " was not assigned member by member";
            EXPECT_EQ(e.Kind(), 0);
            ASSERT_EQ(e.payload.count, 1);
        }
    EXPECT_EQ(b.items[0].payload.items[0], 3);
    EXPECT_EQ(b.items[9].payload.items[0], 9);
    EXPECT_NE(b.items[0].payload.items, a.items[0].payload.items);
}

TEST(ArrayVirtual, PushGoesThroughOverriddenInitAndResize) {
    // The engine's Array calls Init and resize through the virtual table.
    struct Logged : Array<int> {
        std::vector<int> inits, resizes;
        // Logs the request, then calls the base by its qualified name; an unqualified call would
        // recurse forever.
        void Init(int n) override {
            inits.push_back(n);
            Array<int>::Init(n);
        }
        void resize(int n) override {
            resizes.push_back(n);
            Array<int>::resize(n);
        }
    };
    Logged a;
    for (int i = 0; i < 5; ++i) a.push(i);
    // The first push finds no storage and calls Init(2). Pushes 3, 4 and 5 each find the block
    // full and call resize with 3, 4 and 6.
    EXPECT_EQ(a.inits, std::vector<int>{2});
    EXPECT_EQ(a.resizes, (std::vector<int>{3, 4, 6}));
}

// ---------------------------------------------------------------------------
// HashMap

namespace {

// Stays incomplete, so the map must compile without knowing the size or members of what its
// pointer values refer to.
struct Body;  // only its pointers are stored

// Turns a number into a key. The result is compared and hashed but must not be dereferenced, as
// nothing lives at that address.
const void* FakePointer(uintptr_t v) { return reinterpret_cast<const void*>(v); }

// Checks that UsedBuckets lists exactly the buckets that hold nodes: no duplicates, no empty ones
// and none forgotten.
template <class K, class V>
void ExpectUsedBucketsConsistent(const HashMap<K, V>& m) {
    std::set<int> used;
    for (int u = 0; u < m.UsedBuckets.count; ++u)
        EXPECT_TRUE(used.insert(m.UsedBuckets.items[u]).second) << "bucket listed twice";
    // Comparing the two conditions for equality tests both directions at once, listed but empty as
    // well as filled but not listed.
    for (int b = 0; b < m.Buckets.count; ++b)
        EXPECT_EQ(used.count(b) == 1, m.Buckets.items[b].Items.count > 0) << "bucket " << b;
}

// Finds the node itself instead of its value, so tests can tell by address whether a node was
// kept, reused or copied. Returns null if the key is absent.
template <class K, class V>
typename HashMap<K, V>::Node* NodeOf(const HashMap<K, V>& m, const K& key) {
    const auto& b = m.Buckets.items[m.BucketOf(key)];
    for (int i = 0; i < b.Items.count; ++i)
        if (b.Items.items[i]->Key == key) return b.Items.items[i];
    return nullptr;
}

}  // namespace

TEST(HashMap, MissingKeyMarker) {
    HashMap<GroupPhysicsFlagKey, int> flags;
    EXPECT_EQ(flags.Buckets.count, 1024);
    // Absent keys give -1 for int, and a pointer with all bits set for pointer values. A stored -1
    // therefore cannot be told from a missing key, whereas a stored null pointer can.
    EXPECT_EQ(flags.Get(GroupPhysicsFlagKey(1, 2)), -1);
    HashMap<PointerKey, Body*> bodies;
    EXPECT_EQ(bodies.Get(FakePointer(0x1000)), reinterpret_cast<Body*>(~uintptr_t(0)));
    HashMap<PointerKey, void*> raw;
    // Null is an ordinary key here; looking it up in an empty map gives the marker.
    EXPECT_EQ(raw.Get(nullptr), reinterpret_cast<void*>(~uintptr_t(0)));
}

TEST(HashMap, GroupPairIsUnordered) {
    HashMap<GroupPhysicsFlagKey, int> m;
    m.Set(GroupPhysicsFlagKey(3, 1), 2);
    EXPECT_EQ(m.Get(GroupPhysicsFlagKey(1, 3)), 2);
    EXPECT_EQ(m.Get(GroupPhysicsFlagKey(3, 1)), 2);
    // Writes through the swapped pair. It must hit the existing entry, hence the node count of 1
    // below.
    m.Set(GroupPhysicsFlagKey(1, 3), 5);
    EXPECT_EQ(m.Get(GroupPhysicsFlagKey(3, 1)), 5);
    EXPECT_EQ(m.BuildNodeList(), 1);
    // The sign belongs to the key: (-3, 1) is not the stored pair (3, 1).
    EXPECT_EQ(m.Get(GroupPhysicsFlagKey(-3, 1)), -1);
    m.Set(GroupPhysicsFlagKey(-7, -9), 1);
    EXPECT_EQ(m.Get(GroupPhysicsFlagKey(-9, -7)), 1);
}

TEST(HashMap, BucketIndicesAreTheFixedHash) {
    // The bucket order decides the order of enumeration, so the hash is
    // part of the behaviour. Values worked out by hand.
    HashMap<GroupPhysicsFlagKey, int> g;
    EXPECT_EQ(g.BucketOf(GroupPhysicsFlagKey(3, 1)), 384);
    EXPECT_EQ(g.BucketOf(GroupPhysicsFlagKey(-2, 5)), 93);
    EXPECT_EQ(g.BucketOf(GroupPhysicsFlagKey(7, 7)), 722);
    HashMap<PointerKey, int> p;
    EXPECT_EQ(p.BucketOf(FakePointer(0x12345678)), 408);
    // The constant needs 47 bits, so a 32-bit build could not represent it as a pointer.
    if (sizeof(void*) == 8) {  // only the low 32 bits of a pointer are hashed
        EXPECT_EQ(p.BucketOf(FakePointer(uintptr_t(0x7fff00001238ull))), 600);
    }
}

TEST(HashMap, SetOnExistingKeyAddsNoNode) {
    HashMap<PointerKey, int> m;
    m.Set(FakePointer(0x40), 1);
    auto* node = NodeOf(m, PointerKey(FakePointer(0x40)));
    m.Set(FakePointer(0x40), 9);
    EXPECT_EQ(m.Get(FakePointer(0x40)), 9);
    // The same address shows that Set changed the value in place and did not replace the node.
    EXPECT_EQ(NodeOf(m, PointerKey(FakePointer(0x40))), node);
    EXPECT_EQ(m.Buckets.items[m.BucketOf(FakePointer(0x40))].Items.count, 1);
    EXPECT_EQ(m.UsedBuckets.count, 1);
    EXPECT_EQ(m.BuildNodeList(), 1);
}

TEST(HashMap, RemovedNodeIsReusedBySet) {
    HashMap<PointerKey, int> m;
    m.Set(FakePointer(0x10), 1);
    auto* node = NodeOf(m, PointerKey(FakePointer(0x10)));
    m.Remove(FakePointer(0x99));  // absent: nothing happens
    EXPECT_EQ(m.FreeNodes.count, 0);
    EXPECT_EQ(m.UsedBuckets.count, 1);
    // The last node of its bucket goes to the pool, and the bucket must leave UsedBuckets in the
    // same step.
    m.Remove(FakePointer(0x10));
    EXPECT_EQ(m.Get(FakePointer(0x10)), -1);
    ASSERT_EQ(m.FreeNodes.count, 1);
    EXPECT_EQ(m.FreeNodes.items[0], node);
    EXPECT_EQ(m.UsedBuckets.count, 0);
    m.Set(FakePointer(0x20), 2);
    EXPECT_EQ(m.FreeNodes.count, 0);
    // A different key gets the same node, so Set draws on the pool before allocating. Node
    // addresses must not be kept across a Remove.
    EXPECT_EQ(NodeOf(m, PointerKey(FakePointer(0x20))), node);
    EXPECT_EQ(m.Get(FakePointer(0x20)), 2);
}

TEST(HashMap, ClearPoolsEveryNodeForReuse) {
    HashMap<PointerKey, int> m;
    std::set<const void*> nodes;
    for (int i = 1; i <= 50; ++i) {
        m.Set(FakePointer(i * 24), i);
        nodes.insert(NodeOf(m, PointerKey(FakePointer(i * 24))));
    }
    EXPECT_EQ(m.BuildNodeList(), 50);
    m.Clear();
    EXPECT_EQ(m.UsedBuckets.count, 0);
    EXPECT_EQ(m.Nodes.count, 0);
    EXPECT_EQ(m.BuildNodeList(), 0);
    ExpectUsedBucketsConsistent(m);
    ASSERT_EQ(m.FreeNodes.count, 50);
    // Together with the count of 50, this shows that the pool was filled with the map's own nodes
    // and not with new ones.
    for (int i = 0; i < 50; ++i) EXPECT_EQ(nodes.count(m.FreeNodes.items[i]), 1u);
    for (int i = 1; i <= 50; ++i) EXPECT_EQ(m.Get(FakePointer(i * 24)), -1);
    // The pool works as a stack: the next Set takes the node at the end of FreeNodes.
    auto* last = m.FreeNodes.items[49];
    m.Set(FakePointer(0x777), 3);
    EXPECT_EQ(m.FreeNodes.count, 49);
    EXPECT_EQ(NodeOf(m, PointerKey(FakePointer(0x777))), last);
}

TEST(HashMap, KeysInOneBucketAreToldApart) {
    HashMap<PointerKey, int> m;
    const PointerKey first(FakePointer(0x1000));
    PointerKey second;
    // Walks up in steps of 8 until a second address falls into the bucket of the first, so the
    // test does not depend on hand-picked colliding keys.
    for (uintptr_t p = 0x1008;; p += 8)
        if (m.BucketOf(PointerKey(FakePointer(p))) == m.BucketOf(first)) {
            second = PointerKey(FakePointer(p));
            break;
        }
    m.Set(first, 1);
    m.Set(second, 2);
    EXPECT_EQ(m.Buckets.items[m.BucketOf(first)].Items.count, 2);
    EXPECT_EQ(m.UsedBuckets.count, 1);
    EXPECT_EQ(m.Get(first), 1);
    EXPECT_EQ(m.Get(second), 2);
    m.Remove(first);
    EXPECT_EQ(m.Get(first), -1);
    EXPECT_EQ(m.Get(second), 2);
    EXPECT_EQ(m.UsedBuckets.count, 1);  // the bucket still holds a node
    m.Remove(second);
    EXPECT_EQ(m.UsedBuckets.count, 0);

    // Group pairs: search for a pair that lands with (0, 0) in bucket 0.
    HashMap<GroupPhysicsFlagKey, int> g;
    GroupPhysicsFlagKey other;
    bool found = false;
    for (int a = 0; a < 4096 && !found; ++a)
        for (int b = a; b < a + 64 && !found; ++b)
            if ((a || b) && g.BucketOf(GroupPhysicsFlagKey(a, b)) == 0) {
                other = GroupPhysicsFlagKey(a, b);
                found = true;
            }
    ASSERT_TRUE(found);
    g.Set(GroupPhysicsFlagKey(0, 0), 10);
    g.Set(other, 20);
    EXPECT_EQ(g.Buckets.items[0].Items.count, 2);
    EXPECT_EQ(g.Get(GroupPhysicsFlagKey(0, 0)), 10);
    EXPECT_EQ(g.Get(other), 20);
}

TEST(HashMap, RandomOperationsMatchModel) {
    // Few distinct keys over many operations: lots of removals, reuse and
    // shared buckets. The bookkeeping is checked after every step.
    std::mt19937 rng(7);
    // The generator's output for a fixed seed is set by the C++ standard, and plain remainders are
    // used on it, so the same operations run on every platform.
    HashMap<GroupPhysicsFlagKey, int> m;
    std::map<std::pair<int, int>, int> model;
    std::set<const void*> allNodes;
    for (int step = 0; step < 3000; ++step) {
        // The cast comes before the subtraction because the remainder is unsigned and would wrap
        // below zero. Both numbers lie in -5 to 34, so negative groups occur too.
        int a = int(rng() % 40) - 5, b = int(rng() % 40) - 5;
        GroupPhysicsFlagKey k(a, b);
        // The model orders each pair itself, since std::map would treat (3, 1) and (1, 3) as two
        // keys.
        auto mk = std::make_pair(std::min(a, b), std::max(a, b));
        int op = int(rng() % 10);
        // About half of the steps set and four in ten remove. A clear needs op 9 and a step
        // divisible by 7, roughly one step in 70, so the map has time to fill.
        if (op < 5) {
            int v = int(rng() % 1000);
            m.Set(k, v);
            model[mk] = v;
            allNodes.insert(NodeOf(m, k));
        } else if (op < 9) {
            m.Remove(k);
            model.erase(mk);
        } else if (step % 7 == 0) {
            m.Clear();
            model.clear();
        }
        auto it = model.find(mk);
        // Stored values run from 0 to 999, so -1 can only mean a missing key.
        ASSERT_EQ(m.Get(k), it == model.end() ? -1 : it->second) << "step " << step;
        if (step % 50 == 0) ExpectUsedBucketsConsistent(m);
    }
    ExpectUsedBucketsConsistent(m);
    // Every node ever made is in a bucket or in the pool, none in both.
    EXPECT_EQ(int(allNodes.size()), m.BuildNodeList() + m.FreeNodes.count);
    // The lookups alone would not notice surplus nodes left in the buckets; the total does.
    EXPECT_EQ(m.BuildNodeList(), int(model.size()));
    for (const auto& [key, value] : model) EXPECT_EQ(m.Get(GroupPhysicsFlagKey(key.first, key.second)), value);
}

TEST(HashMap, BuildNodeListIndexesEveryEntryOnce) {
    HashMap<PointerKey, int> m;
    for (int i = 0; i < 30; ++i) m.Set(FakePointer(0x100 + i * 1024), i);  // several share buckets
    m.Remove(FakePointer(0x100 + 5 * 1024));
    ASSERT_EQ(m.BuildNodeList(), 29);
    std::set<int> values;
    for (int i = 0; i < m.Nodes.count; ++i) {
        // Each node stores its own position in Nodes, so a caller holding a node can find its
        // place in the list without a search.
        EXPECT_EQ(m.Nodes.items[i]->Index, i);
        values.insert(m.Nodes.items[i]->Value);
    }
    // 29 distinct values in a list of 29 nodes means that none is listed twice.
    EXPECT_EQ(values.size(), 29u);
    EXPECT_EQ(values.count(5), 0u);
}

TEST(HashMap, CopyIsDeep) {
    HashMap<PointerKey, int> src;
    for (int i = 1; i <= 20; ++i) src.Set(FakePointer(i * 16), i);
    HashMap<PointerKey, int> copy(src);
    HashMap<PointerKey, int> assigned;
    assigned.Set(FakePointer(0xABC0), 99);  // replaced by the assignment
    assigned = src;
    // Changes and removes entries in the source after copying. Shared nodes would pass the -5 or
    // the removal on to both copies.
    src.Set(FakePointer(16), -5);
    src.Remove(FakePointer(32));
    for (HashMap<PointerKey, int>* m : {&copy, &assigned}) {
        EXPECT_EQ(m->BuildNodeList(), 20);
        for (int i = 1; i <= 20; ++i) {
            EXPECT_EQ(m->Get(FakePointer(i * 16)), i);
            EXPECT_NE(NodeOf(*m, PointerKey(FakePointer(i * 16))), NodeOf(src, PointerKey(FakePointer(i * 16))));
        }
        EXPECT_EQ(m->Get(FakePointer(0xABC0)), -1);
        ExpectUsedBucketsConsistent(*m);
    }
    HashMap<PointerKey, int>& alias = copy;
    // Self-assignment must not clear the target before reading from it; all 20 entries have to
    // survive.
    copy = alias;
    EXPECT_EQ(copy.BuildNodeList(), 20);
}

// ---------------------------------------------------------------------------
// SpatialHash

namespace {

// Supplies what the hash needs from a cell type: a default constructor, GetCell and SetCell.
// Copies are not counted on creation but would be on destruction, so `live` is right only while
// cells are handled by pointer.
struct TestCell {
    static int live;
    IntVector coord;
    AABB box;
    int payload = 0;

    TestCell() { ++live; }
    ~TestCell() { --live; }
    IntVector GetCell() const { return coord; }
    void SetCell(const IntVector& c, const AABB& b) {
        coord = c;
        box = b;
    }
};
int TestCell::live = 0;

// Besides the UsedBuckets rule, it hashes each cell's stored coordinates again and expects the
// bucket the cell is in. A recycled cell with old coordinates would fail here.
template <class T>
void ExpectCellBookkeeping(const SpatialHash<T>& h) {
    std::set<int> used;
    for (int u = 0; u < h.UsedBuckets.count; ++u) EXPECT_TRUE(used.insert(h.UsedBuckets.items[u]).second);
    for (int b = 0; b < h.Buckets.count; ++b) {
        const auto& bucket = h.Buckets.items[b];
        EXPECT_EQ(used.count(b) == 1, bucket.Items.count > 0) << "bucket " << b;
        for (int i = 0; i < bucket.Items.count; ++i) {
            IntVector c = bucket.Items.items[i]->GetCell();
            EXPECT_EQ(h.BucketOf(c.x, c.y, c.z), b);
        }
    }
}

}  // namespace

class SpatialHashTest : public ::testing::Test {
protected:
    void SetUp() override { TestCell::live = 0; }
    // Cells in the pool count as alive until the hash itself is destroyed, which has happened by
    // the time this runs.
    void TearDown() override { EXPECT_EQ(TestCell::live, 0) << "cells leaked or freed twice"; }
};

TEST_F(SpatialHashTest, CellOfTable) {
    SpatialHash<TestCell> h;
    h.CellSize = 10;
    struct Case {
        float v;
        int cell;
    };
    // Negative values are cut toward zero and then lowered by one, which is not a plain floor: -10
    // / 10 is -1 and becomes -2, where floor would give -1. Negative zero does not count as
    // negative and stays in cell 0.
    const Case cases[] = {
        {0, 0}, {9.99f, 0}, {10, 1}, {-0.5f, -1}, {-10, -2}, {-10.5f, -2}, {25, 2}, {-0.0f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(h.CellOf(c.v), c.cell) << "v = " << c.v;
}

TEST_F(SpatialHashTest, CellOfWildCoordinatesIsClampedAndDefined) {
    SpatialHash<TestCell> h;
    h.CellSize = 10;
    const float inf = std::numeric_limits<float>::infinity();
    const int kMax = SpatialHash<TestCell>::kMaxCell;
    struct Case {
        float v;
        int cell;
    };
    // Converting a float outside the range of int is undefined in C++, so the limit has to apply
    // before the cast. For example, 3e10 / 10 is 3e9, above the largest 32-bit int.
    const Case cases[] = {
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {inf, kMax},
        {-inf, -kMax},
        {1e30f, kMax},
        {-1e30f, -kMax},
        {3e10f, kMax},
        {-3e10f, -kMax},
        {std::numeric_limits<float>::max(), kMax},
    };
    for (const Case& c : cases) EXPECT_EQ(h.CellOf(c.v), c.cell) << "v = " << c.v;
    // Just inside the range maps normally.
    EXPECT_EQ(h.CellOf(1e6f), 100000);
    // -1e6 / 10 is -100000, and the extra step down for negative values makes it -100001.
    EXPECT_EQ(h.CellOf(-1e6f), -100001);
    // A zero cell size divides to inf or NaN and must still be clamped.
    h.CellSize = 0;
    // 0 / 0 is NaN and maps to 0, while 1 / 0 and -1 / 0 are infinite and end at the two limits.
    EXPECT_EQ(h.CellOf(0), 0);
    EXPECT_EQ(h.CellOf(1), kMax);
    EXPECT_EQ(h.CellOf(-1), -kMax);
    // The extreme cell itself can be made; its box is finite.
    h.CellSize = 10;
    TestCell* c = h.FindOrAdd(kMax, -kMax, 0);
    EXPECT_TRUE(std::isfinite(c->box.max.x) && std::isfinite(c->box.min.y));
    EXPECT_EQ(h.Find(kMax, -kMax, 0), c);
}

TEST_F(SpatialHashTest, FindOrAddSetsCoordinatesAndBox) {
    SpatialHash<TestCell> h;
    h.CellSize = 2;
    // A lookup reports a missing cell as null and must not create it.
    EXPECT_EQ(h.Find(1, -2, 3), nullptr);
    TestCell* c = h.FindOrAdd(1, -2, 3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->coord.x, 1);
    EXPECT_EQ(c->coord.y, -2);
    EXPECT_EQ(c->coord.z, 3);
    const Vector mn = c->box.min, mx = c->box.max;
    // The lower corner is the coordinate times the cell size and the upper corner one size
    // further: x from 1 * 2 to 2 * 2, y from -2 * 2 to -1 * 2. The w parts stay 0.
    EXPECT_EQ(mn.x, 2);
    EXPECT_EQ(mn.y, -4);
    EXPECT_EQ(mn.z, 6);
    EXPECT_EQ(mn.w, 0);
    EXPECT_EQ(mx.x, 4);
    EXPECT_EQ(mx.y, -2);
    EXPECT_EQ(mx.z, 8);
    EXPECT_EQ(mx.w, 0);
    EXPECT_EQ(h.FindOrAdd(1, -2, 3), c);
    EXPECT_EQ(h.Buckets.items[h.BucketOf(1, -2, 3)].Items.count, 1);
    EXPECT_EQ(h.Find(1, -2, 3), c);
    EXPECT_EQ(h.Find(1, -2, 4), nullptr);
    EXPECT_EQ(h.Cells.count, 0);  // the owner keeps that list
    EXPECT_EQ(h.BucketOf(0, 0, 0), 0);
}

TEST_F(SpatialHashTest, BucketIndicesAreTheFixedHash) {
    SpatialHash<TestCell> h;
    EXPECT_EQ(h.BucketOf(0, 0, 0), 0);
    EXPECT_EQ(h.BucketOf(1, 2, 3), 2630);
    EXPECT_EQ(h.BucketOf(-1, 0, 0), 2979);
    EXPECT_EQ(h.BucketOf(5, -7, 11), 683);
    // The index depends on the bucket count. 100934 minus 24 * 4096 is 2630, so both results for
    // (1, 2, 3) agree in their low twelve bits.
    h.SetBucketCount(131072);
    EXPECT_EQ(h.BucketOf(1, 2, 3), 100934);
}

TEST_F(SpatialHashTest, CellsSharingABucketAreToldApart) {
    SpatialHash<TestCell> h;
    // Search for cells in the bucket of (0, 0, 0) that differ from it along
    // one axis only, and one that differs along all three.
    std::vector<IntVector> same;
    // Each axis gives one cell that matches the origin in the other two coordinates. A comparison
    // that skipped a coordinate would mistake one of these for the origin.
    for (int axis = 0; axis < 3; ++axis)
        for (int k = 1;; ++k) {
            int c[3] = {0, 0, 0};
            c[axis] = k;
            if (h.BucketOf(c[0], c[1], c[2]) == 0) {
                same.push_back(IntVector{c[0], c[1], c[2]});
                break;
            }
        }
    for (int x = 1; same.size() < 4; ++x)
        if (h.BucketOf(x, -3, 1) == 0) same.push_back(IntVector{x, -3, 1});
    same.push_back(IntVector{0, 0, 0});
    std::vector<TestCell*> cells;
    for (size_t i = 0; i < same.size(); ++i) {
        cells.push_back(h.FindOrAdd(same[i].x, same[i].y, same[i].z));
        cells.back()->payload = int(i);
    }
    EXPECT_EQ(h.Buckets.items[0].Items.count, 5);
    EXPECT_EQ(h.UsedBuckets.count, 1);
    for (size_t i = 0; i < same.size(); ++i) {
        EXPECT_EQ(h.Find(same[i].x, same[i].y, same[i].z), cells[i]);
        EXPECT_EQ(h.FindOrAdd(same[i].x, same[i].y, same[i].z), cells[i]);
    }
    // Four cells remain in the bucket, so it must stay in UsedBuckets and the other cells must
    // keep their addresses.
    h.Remove(cells[0]);
    EXPECT_EQ(h.Find(same[0].x, same[0].y, same[0].z), nullptr);
    for (size_t i = 1; i < same.size(); ++i) EXPECT_EQ(h.Find(same[i].x, same[i].y, same[i].z), cells[i]);
    EXPECT_EQ(h.UsedBuckets.count, 1);
    for (size_t i = 1; i < same.size(); ++i) h.Remove(cells[i]);
    EXPECT_EQ(h.UsedBuckets.count, 0);
    EXPECT_EQ(h.FreeCells.count, 5);
}

TEST_F(SpatialHashTest, RemovedAndClearedCellsAreRecycled) {
    SpatialHash<TestCell> h;
    h.CellSize = 10;
    TestCell* a = h.FindOrAdd(1, 1, 1);
    h.FindOrAdd(2, 2, 2);
    const int liveBefore = TestCell::live;
    h.Remove(a);
    ASSERT_EQ(h.FreeCells.count, 1);
    EXPECT_EQ(h.Find(1, 1, 1), nullptr);
    // The reused cell must get new coordinates and a new box: -5 * 10 is -50, and the upper z edge
    // is (7 + 1) * 10 = 80.
    TestCell* b = h.FindOrAdd(-5, 0, 7);
    EXPECT_EQ(b, a);  // taken from the pool, no allocation
    EXPECT_EQ(TestCell::live, liveBefore);
    EXPECT_EQ(h.FreeCells.count, 0);
    EXPECT_EQ(b->coord.x, -5);
    EXPECT_EQ(b->box.min.x, -50);
    EXPECT_EQ(b->box.max.z, 80);
    ExpectCellBookkeeping(h);

    // The test fills Cells itself, as an owner would, so that Clear has a list to empty.
    for (int i = 0; i < 20; ++i) h.Cells.push(h.FindOrAdd(i, -i, 2 * i));
    const int total = TestCell::live;
    h.Clear();
    EXPECT_EQ(h.UsedBuckets.count, 0);
    EXPECT_EQ(h.Cells.count, 0);
    // Every living cell is now in the pool, including the two that were never entered in Cells.
    // Clear therefore has to collect them from the buckets.
    EXPECT_EQ(h.FreeCells.count, total);
    EXPECT_EQ(h.Find(2, 2, 2), nullptr);
    ExpectCellBookkeeping(h);
    TestCell* last = h.FreeCells.items[h.FreeCells.count - 1];
    EXPECT_EQ(h.FindOrAdd(100, 100, 100), last);
    EXPECT_EQ(TestCell::live, total);
}

TEST_F(SpatialHashTest, RandomOperationsWithFewBucketsMatchModel) {
    SpatialHash<TestCell> h;
    // 576 coordinates are possible (12 * 12 * 4), so the 16 buckets hold long chains and removal
    // from the middle of one is common.
    h.SetBucketCount(16);  // while empty: many cells per bucket
    EXPECT_EQ(h.Buckets.count, 16);
    std::mt19937 rng(3);
    std::map<std::tuple<int, int, int>, TestCell*> model;
    for (int step = 0; step < 4000; ++step) {
        int x = int(rng() % 12) - 6, y = int(rng() % 12) - 6, z = int(rng() % 4);
        auto key = std::make_tuple(x, y, z);
        int op = int(rng() % 10);
        if (op < 6) {
            TestCell* c = h.FindOrAdd(x, y, z);
            // A cell that already exists must come back at the same address; a second cell for the
            // same coordinates would fail here.
            if (model.count(key)) {
                ASSERT_EQ(model[key], c);
            }
            model[key] = c;
        } else if (op < 9) {
            // Remove takes the cell and not its coordinates, so the lookup comes first and an
            // absent cell is skipped.
            if (TestCell* c = h.Find(x, y, z)) h.Remove(c);
            model.erase(key);
        } else if (step % 13 == 0) {
            h.Clear();
            model.clear();
        }
        auto it = model.find(key);
        ASSERT_EQ(h.Find(x, y, z), it == model.end() ? nullptr : it->second) << "step " << step;
    }
    ExpectCellBookkeeping(h);
    int inBuckets = 0;
    for (int b = 0; b < h.Buckets.count; ++b) inBuckets += h.Buckets.items[b].Items.count;
    EXPECT_EQ(inBuckets, int(model.size()));
    // Removed cells are pooled and not freed, so buckets and pool together account for each living
    // cell. A lost cell or one held in both places would break the sum.
    EXPECT_EQ(inBuckets + h.FreeCells.count, TestCell::live);
}
