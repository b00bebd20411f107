// Chained hash map with 1024 buckets and recycled nodes, and its two key
// types. A missing key reads as the "all bits set" marker (MissingValue).
#pragma once

#include <cstdint>
#include <type_traits>

#include "Array.h"

// One pointer; compares the full pointer, hashes its low 32 bits.
struct PointerKey {
    const void* Pointer = nullptr;

    PointerKey() = default;
    PointerKey(const void* p) : Pointer(p) {}
    uint32_t Hash() const { return uint32_t(uintptr_t(Pointer)) * 73856093u; }
    bool operator==(const PointerKey& o) const { return Pointer == o.Pointer; }
};

// An unordered pair of group numbers, stored with a <= b.
struct GroupPhysicsFlagKey {
    int32_t a = 0, b = 0;

    GroupPhysicsFlagKey() = default;
    // Sorting makes argument order irrelevant: (5, 2) and (2, 5) both store a = 2, b = 5, so they
    // hash and compare alike.
    GroupPhysicsFlagKey(int32_t x, int32_t y) : a(x < y ? x : y), b(x < y ? y : x) {}
    uint32_t Hash() const { return (uint32_t(a) * 73856093u) ^ (uint32_t(b) * 19349663u); }
    bool operator==(const GroupPhysicsFlagKey& o) const { return a == o.a && b == o.b; }
};

// The value a lookup answers for a missing key: -1 for numbers, and the
// pointer with all bits set for pointer values (never a valid object).
template <class V>
V MissingValue() {
    // An entry that really stores this value reads the same as a missing key.
    if constexpr (std::is_pointer_v<V>)
        return reinterpret_cast<V>(~uintptr_t(0));
    else
        return V(-1);
}

// A node is owned either by its bucket or by FreeNodes. UsedBuckets lists each non-empty bucket
// once, so walks skip the empty ones. Nodes only borrows pointers.
template <class K, class V>
class HashMap {
public:
    struct Node {
        K Key{};
        V Value{};
        // Position in Nodes, written only by BuildNodeList.
        int32_t Index = 0;
    };
    struct Bucket {
        Array<Node*> Items;
    };

    static constexpr int kBucketCount = 1024;

    Array<Node*> FreeNodes;
    Array<Bucket> Buckets;
    Array<int> UsedBuckets;
    Array<Node*> Nodes;

    HashMap() {
        Buckets.Init(kBucketCount);
        // Init leaves count at 0, but BucketOf divides by it.
        Buckets.count = kBucketCount;
    }
    HashMap(const HashMap& o) : HashMap() { *this = o; }
    ~HashMap() {
        for (int i = 0; i < FreeNodes.count; ++i) delete FreeNodes.items[i];
        for (int u = 0; u < UsedBuckets.count; ++u) {
            Bucket& b = Buckets.items[UsedBuckets.items[u]];
            for (int i = 0; i < b.Items.count; ++i) delete b.Items.items[i];
        }
    }

    // Deep copy: the same entries in nodes of this map's own.
    HashMap& operator=(const HashMap& o) {
        // Clear would otherwise empty the source before it is read.
        if (this == &o) return *this;
        Clear();
        for (int u = 0; u < o.UsedBuckets.count; ++u) {
            const Bucket& b = o.Buckets.items[o.UsedBuckets.items[u]];
            for (int i = 0; i < b.Items.count; ++i) Set(b.Items.items[i]->Key, b.Items.items[i]->Value);
        }
        return *this;
    }

    // The unsigned remainder cannot be negative; group pair (1, 2) lands in bucket 355.
    int BucketOf(const K& key) const { return int(key.Hash() % uint32_t(Buckets.count)); }

    V Get(const K& key) const {
        const Bucket& b = Buckets.items[BucketOf(key)];
        for (int i = 0; i < b.Items.count; ++i)
            if (b.Items.items[i]->Key == key) return b.Items.items[i]->Value;
        return MissingValue<V>();
    }

    void Set(const K& key, const V& value) {
        int bi = BucketOf(key);
        Bucket& b = Buckets.items[bi];
        for (int i = 0; i < b.Items.count; ++i)
            if (b.Items.items[i]->Key == key) {
                b.Items.items[i]->Value = value;
                return;
            }
        Node* n;
        if (FreeNodes.count > 0)
            n = FreeNodes.items[--FreeNodes.count];
        else
            n = new Node;
        // Must be tested before the push, while count still shows that the bucket was empty; this
        // keeps its number in UsedBuckets once.
        if (b.Items.count == 0) UsedBuckets.push(bi);
        b.Items.push(n);
        n->Key = key;
        n->Value = value;
    }

    void Remove(const K& key) {
        int bi = BucketOf(key);
        Bucket& b = Buckets.items[bi];
        for (int i = 0; i < b.Items.count; ++i) {
            if (!(b.Items.items[i]->Key == key)) continue;
            // Saved first, because Remove overwrites slot i with the bucket's last node.
            FreeNodes.push(b.Items.items[i]);
            b.Items.Remove(i);
            // Drops the emptied bucket, so a later Set can list it again without a duplicate.
            if (b.Items.count == 0) kiv_array::RemoveValue(UsedBuckets, bi);
            return;
        }
    }

    void Clear() {
        for (int u = 0; u < UsedBuckets.count; ++u) {
            Bucket& b = Buckets.items[UsedBuckets.items[u]];
            for (int i = 0; i < b.Items.count; ++i) FreeNodes.push(b.Items.items[i]);
            // The bucket keeps its block for reuse; its nodes now belong to FreeNodes.
            b.Items.count = 0;
        }
        UsedBuckets.count = 0;
        Nodes.count = 0;
    }

    // Numbers the entries bucket by bucket: used buckets holding 2 and 1 entries give Index 0, 1,
    // 2 and a result of 3. Set and Remove do not update the list, so rebuild it after adding or
    // removing keys.
    int BuildNodeList() {
        Nodes.count = 0;
        for (int u = 0; u < UsedBuckets.count; ++u) {
            Bucket& b = Buckets.items[UsedBuckets.items[u]];
            for (int i = 0; i < b.Items.count; ++i) {
                b.Items.items[i]->Index = Nodes.count;
                Nodes.push(b.Items.items[i]);
            }
        }
        return Nodes.count;
    }
};
