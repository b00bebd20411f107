// Diagnostics: error reports collected in ErrorString, debug values appended
// to "kiv.txt" in the working directory. Neither takes a lock.
#pragma once

#include "KIVString.h"

struct Vector;

extern KIVString ErrorString;

void report(const char* text);
void report(int value);
void report(int value, const char* file, int line);
void report(float value, const char* file, int line);
void report(const float* values, int count, const char* file, int line);

void record(const char* text);
void record(float value);
void record(const float* values, int count);
void record(const Vector& v);
