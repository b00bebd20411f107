// The engine's internal growable array: KIVArray's algorithms with a virtual
// destructor and virtual Init and resize.
#pragma once

#include "KIVArray.h"

// Owns one heap block and leaves growth, copying and removal to the kiv_array templates, which
// call back into this class's virtual Init and resize when they need room. Elements past count
// stay constructed, so lowering count releases nothing they hold.
template <class T>
class Array {
public:
    T* items = nullptr;
    int capacity = 0;
    int count = 0;

    Array() = default;
    Array(const Array& other) { *this = other; }
    virtual ~Array() {
        kiv_array::Free(items);
        count = 0;
        capacity = 0;
    }

    virtual void Init(int n) { kiv_array::Init(items, capacity, count, n); }
    virtual void resize(int n) { kiv_array::Resize(items, capacity, count, n); }

    void push(const T& x) { kiv_array::Push(*this, x); }
    void SetCount(int n) { kiv_array::SetCount(*this, n); }
    void Remove(int i) { kiv_array::Remove(*this, i); }
    Array& operator=(const Array& other) {
        kiv_array::Assign(*this, other);
        return *this;
    }

    T& operator[](int i) { return items[i]; }
    const T& operator[](int i) const { return items[i]; }
};
