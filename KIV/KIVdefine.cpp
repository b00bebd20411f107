/*
 * Collects error text in the global ErrorString and appends debug values to kiv.txt. The report
 * overloads that take a file and line format their value first and hand it to AppendReport, which
 * lays out one block and adds it after whatever ErrorString already holds. The record overloads
 * open and close the log around each write, so text reaches the file in call order, and it is
 * dropped when the file cannot be opened.
 */
#include "KIVdefine.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Vector.h"

KIVString ErrorString;

namespace {

// printf-style formatting into storage sized for the result, so that no
// value (3e38 with "%f" is 46 characters) can overflow a buffer.
std::string Format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // The measuring pass uses up the list it is given, so it gets the copy and args stays fresh
    // for the writing pass.
    va_list copy;
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // A negative n, a formatting failure, gives an empty string.
    std::string out(n > 0 ? size_t(n) : 0, '\0');
    if (n > 0) std::vsnprintf(&out[0], size_t(n) + 1, fmt, args);
    va_end(args);
    return out;
}

void AppendReport(const char* file, int line, const std::string& value) {
    KIVString r;
    r += "         An error occurred in KIV system!          \n\n\nFile:    ";
    r += file;
    r += "\n\nLine:    ";
    r += line;
    r += "\n\nValue:    ";
    r += value.c_str();
    ErrorString += r.Text;
}

void AppendToLog(const char* text) {
    FILE* f = std::fopen("kiv.txt", "a");
    if (f == nullptr) return;
    std::fputs(text, f);
    std::fclose(f);
}

}  // namespace

void report(const char* text) { ErrorString += text; }

void report(int value) { ErrorString += value; }

void report(int value, const char* file, int line) { AppendReport(file, line, Format("%d", value)); }

void report(float value, const char* file, int line) { AppendReport(file, line, Format("%f", double(value))); }

void report(const float* values, int count, const char* file, int line) {
    std::string part;
    // A null array still files a report, with an empty value.
    for (int i = 0; values != nullptr && i < count; ++i) part += Format("%f ", double(values[i]));
    AppendReport(file, line, part);
}

void record(const char* text) {
    if (text != nullptr) AppendToLog(text);
}

void record(float value) {
    // Opens the file before formatting, as a silent no-op when it cannot.
    FILE* f = std::fopen("kiv.txt", "a");
    if (f == nullptr) return;
    std::fputs(Format("%f  ", double(value)).c_str(), f);
    std::fclose(f);
}

void record(const float* values, int count) {
    for (int i = 0; values != nullptr && i < count; ++i) record(values[i]);
    AppendToLog("\n");
}

void record(const Vector& v) {
    record(v.x);
    record(v.y);
    record(v.z);
    AppendToLog("\n");
}
