// Small owned text. Text is never null; every change replaces the block by
// one of exactly the new length plus one.
#pragma once

#include <cstdio>
#include <cstring>

class KIVString {
public:
    char* Text;

    KIVString() : Text(new char[1]) { Text[0] = 0; }
    KIVString(const char* text) : KIVString() { *this += text; }
    KIVString(const KIVString& o) : KIVString() { *this = o; }
    ~KIVString() { delete[] Text; }

    KIVString& operator=(const KIVString& o) {
        if (this == &o) return *this;
        Replace(o.Text, std::strlen(o.Text), "", 0);
        return *this;
    }

    // A null text appends nothing.
    KIVString& operator+=(const char* text) {
        if (text != nullptr) Replace(Text, std::strlen(Text), text, std::strlen(text));
        return *this;
    }

    KIVString& operator+=(int value) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d", value);
        return *this += buf;
    }

    // A line break, then the text.
    KIVString& line(const char* text) {
        *this += "\n";
        return *this += text;
    }

    size_t Length() const { return std::strlen(Text); }

private:
    void Replace(const char* a, size_t na, const char* b, size_t nb) {
        char* block = new char[na + nb + 1];
        std::memcpy(block, a, na);
        std::memcpy(block + na, b, nb);
        block[na + nb] = 0;
        delete[] Text;
        Text = block;
    }
};
