#pragma once

#include <cstdint>

// Medians and order statistics of double arrays without sorting. Every function
// works in place and reorders the values it is given.

// With h = (count + 1) / 2, the h-th smallest of the first 2h - 1 values: the
// ordinary median for an odd count; for an even count the last value is left
// out. 0 for count < 1.
double median(double* values, int count);

// Medians of exactly 3, 5, 7 and 9 values by fixed compare-exchange networks.
double median3(double* values);
double median5(double* values);
double median7(double* values);
double median9(double* values);

// The k-th smallest (0-based) of count values at values[i * stride], in linear
// time (median of medians). k is clamped to [0, count - 1]; 0 for count < 1.
// Should a not-a-number value become the pivot, the result is not-a-number.
double selectKth(double* values, int count, int k, int stride);

// Reorders the strided values into those smaller than the pivot, those equal to
// it and the rest (not-a-number counts as greater); returns how many are smaller.
int partitionThreeWay(double* values, int count, double pivot, int stride);

// Float forms for the grid and disparity filters, by the same networks and the same selection.
// medianOfOdd is median() above: 0 for count < 1, else the ceil(count / 2)-th smallest of the
// first 2 ceil(count / 2) - 1 values, always one of the values.
float medianOf3(float* values);
float medianOf5(float* values);
float medianOf7(float* values);
float medianOf9(float* values);
float medianOfOdd(float* values, int count);
float selectKth(float* values, int count, int k, int stride);
int partitionThreeWay(float* values, int count, float pivot, int stride);

// 32-bit integer forms of the same, for filters of integer label images.
std::int32_t medianOf3(std::int32_t* values);
std::int32_t medianOf5(std::int32_t* values);
std::int32_t medianOf7(std::int32_t* values);
std::int32_t medianOf9(std::int32_t* values);
std::int32_t medianOfOdd(std::int32_t* values, int count);
std::int32_t selectKth(std::int32_t* values, int count, int k, int stride);
