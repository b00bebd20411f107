// Growable arrays. KIVArray<T> is the public form (no virtual functions);
// the internal Array<T> (Array.h) shares the same algorithms below.
//
// Storage: one contiguous block of `capacity` default-constructed elements,
// the first `count` in use. Elements are copied by assignment, so element
// types that own storage copy it deeply. Storage only grows, except through
// Init. Lists are unordered: removal moves the last element into the hole.
#pragma once

namespace kiv_array {

// Capacity after growing a full array: x 3/2, always by at least one.
inline int GrownCapacity(int capacity) {
    int c = capacity * 3 / 2;
    return c > capacity ? c : capacity + 1;
}

template <class T>
void Free(T*& items) {
    delete[] items;  // destroys every element of the block
    items = nullptr;
}

template <class T>
void Init(T*& items, int& capacity, int& count, int n) {
    count = 0;
    capacity = n;
    Free(items);
    items = new T[n];
}

template <class T>
void Resize(T*& items, int& capacity, int count, int n) {
    if (capacity >= n) return;
    T* block = new T[n];
    for (int i = 0; i < count; ++i) block[i] = items[i];
    Free(items);
    items = block;
    capacity = n;
}


// The operations below work on either template through its own Init and
// resize (virtual in Array<T>).
template <class A, class T>
void Push(A& a, const T& x) {
    if (a.items == nullptr || a.capacity == 0) {
        a.Init(2);
    } else if (a.count == a.capacity) {
        // x may live in the block that growing frees: copy it first.
        T copy;
        copy = x;
        a.resize(GrownCapacity(a.capacity));
        a.items[a.count++] = copy;
        return;
    }
    a.items[a.count++] = x;
}

template <class A>
void SetCount(A& a, int n) {
    a.resize(n >= 2 ? n : 2);
    a.count = n;
}

// Takes the slot past count into the list, growing a full array first. A
// slot left there by an earlier use keeps what it held, storage included.
template <class A>
auto& TakeSlot(A& a) {
    if (a.count == a.capacity) a.resize(a.capacity == 0 ? 2 : GrownCapacity(a.capacity));
    return a.items[a.count++];
}

// Moves the last element into slot i; the order of the list is not kept.
template <class A>
void Remove(A& a, int i) {
    if (i != a.count - 1) a.items[i] = a.items[a.count - 1];
    --a.count;
}

// Removes the first element equal to value, if any, as Remove does.
template <class A, class T>
void RemoveValue(A& a, const T& value) {
    for (int i = 0; i < a.count; ++i)
        if (a.items[i] == value) {
            Remove(a, i);
            return;
        }
}

template <class A>
void Assign(A& a, const A& other) {
    if (&a == &other) return;
    a.resize(other.capacity);
    for (int i = 0; i < other.count; ++i) a.items[i] = other.items[i];
    a.count = other.count;
}

}  // namespace kiv_array

template <class T>
struct KIVArray {
    T* items = nullptr;
    int capacity = 0;
    int count = 0;

    KIVArray() = default;
    KIVArray(const KIVArray& other) { *this = other; }
    ~KIVArray() {
        kiv_array::Free(items);
        count = 0;
        capacity = 0;
    }

    void Init(int n) { kiv_array::Init(items, capacity, count, n); }
    void resize(int n) { kiv_array::Resize(items, capacity, count, n); }

    void push(const T& x) { kiv_array::Push(*this, x); }
    void SetCount(int n) { kiv_array::SetCount(*this, n); }
    void Remove(int i) { kiv_array::Remove(*this, i); }
    KIVArray& operator=(const KIVArray& other) {
        kiv_array::Assign(*this, other);
        return *this;
    }

    T& operator[](int i) { return items[i]; }
    const T& operator[](int i) const { return items[i]; }
};
