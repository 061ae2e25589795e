// Colour-space services of the colour filters: CIE L*a*b* colour differences
// with the table of every colour near a reference colour, the integer HSV to
// RGB conversion, and the HSV range of an RGB colour with a tolerance.
#pragma once

#include <cstdint>

namespace fvimg {

// Per green level 0..255: the red range and the blue range of the colours
// found within the distance; {255, 0, 255, 0} is empty.
struct ColorRangeBox {
  std::uint8_t minR, maxR, minB, maxB;
};

class CDeltaE {
 public:
  CDeltaE();
  virtual ~CDeltaE();

  // 0-255 channel values used directly (no linearisation).
  void RGBtoLab(int r, int g, int b, double* l, double* a, double* bStar);
  // The squared distance from the reference of the colour whose other two
  // channels were fixed by SetFixed.
  double DistanceVaryR(int r);
  double DistanceVaryB(int b);
  // Fixes two channels for the distance functions: green and blue for
  // DistanceVaryR, green and red for DistanceVaryB.
  void SetFixed(int r, int g, int b);
  // Every colour within the squared distance of (r, g, b), whose L*a*b* must
  // have been set by RGBtoLab of the same colour.
  void MakeColorRange(int r, int g, int b, double maxDistance, ColorRangeBox* table);

 private:
  double distance(double x, double y, double z) const;
  double distance_rb(int r, int g, int b) const;

  double refL_ = 0, refA_ = 0, refB_ = 0;
  int fixedR_ = 0, fixedG_ = 0, fixedB_ = 0;
};

// HSV record of HSV2RGB: hue 0..359, saturation and value 0..255.
struct HSVValue {
  std::uint16_t hue;
  std::uint8_t saturation;
  std::uint8_t value;
};

// Integer HSV to RGB; out is R, G, B. Nothing is written for hue 360 or more.
void HSV2RGB(const HSVValue& hsv, std::uint8_t* rgb);

// {hue, saturation, value} of RGB2HSVRange.
struct HsvRecord {
  std::int32_t hue, saturation, value;
};

// The HSV range of an RGB colour with the tolerance of `type`; returns the
// low hue.
int rgb_to_hsv_range(const int* rgb, HsvRecord* low, HsvRecord* high, int type);

}  // namespace fvimg
