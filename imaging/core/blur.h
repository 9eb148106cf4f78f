#pragma once
// Alpha-channel effects: Gaussian blur and 3x3 convolution of a rectangle of
// an 8-bit channel, and the soft shadow behind the opaque part of a picture.
#include <array>
#include <cstdint>

#include "imaging/core/bitmap.h"

// A 3x3 kernel, row by row, then its divisor (0 counts as 1).
struct TIEFilterKernel {
  int32_t Values[9];
  int32_t Divisor;
};
inline constexpr int IEPredefinedFilterCount = 9;
// "None", "Blur", "Edges", "Emboss", "High Pass 1" to "3", "Low Pass 1" and "2".
extern const std::array<TIEFilterKernel, IEPredefinedFilterCount> IEPredefinedFilters;
extern const std::array<const char*, IEPredefinedFilterCount> IEPredefinedFilterNames;

// The 201 weights (offsets -100..100, 65536 = 1.0) of a Gaussian of `radius`
// and the effective radius (1..100) beyond which they are 0.
struct TIEGaussianKernel {
  std::array<int32_t, 201> Weights{};
  int32_t Radius = 100;
};
TIEGaussianKernel IEGaussianKernel(double radius);

// Blurs the inclusive rectangle (x1, y1)-(x2, y2) of an ie8g bitmap in place:
// rows first, then columns. Nothing for other formats or a radius not above 0.
void IEGaussianBlur8(TIEBitmap* bitmap, int32_t x1, int32_t y1, double radius, int32_t y2, int32_t x2);
// 3x3 convolution of the rectangle x1..x2-1, y1..y2-1 of an ie8g bitmap:
// clamp(|sum| div divisor, 0, 255), neighbours clamped into the bitmap.
void IEApplyFilter8(TIEBitmap* bitmap, const TIEFilterKernel& filter, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Turns the opaque part of the object (inclusive rectangle x1..x2, y1..y2) of a
// picture with an alpha channel into a blurred shadow of `shadowColour`
// (red in bits 16..23) offset by (offsetX, offsetY) behind it; intensity
// 0..100. Returns the margin the shadow needs around the object.
int32_t IEAddSoftShadow(TIEBitmap* picture, int32_t offsetX, int32_t offsetY, int32_t x1, int32_t y1, int32_t x2,
                        int32_t y2, uint32_t shadowColour, int32_t intensity, double radius);
