#pragma once
// Palette building and colour-to-index mapping: exact colours, grey ramp,
// the picture's own palette, box splitting over a 5-bit histogram, or the
// neural-network quantizer.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "imaging/core/bitmap.h"

// Method of the palette builder: -1 automatic (box below 128 colours, neural
// from 128 on), 0 neural, 1 box. Sampling: -1 automatic, else a quality
// 0..100 of the neural builder. Both -1 after start-up; the I/O component's
// parameters set them.
extern int32_t QuantizerMethod;
extern int32_t QuantizerSampling;

class TIEQuantizerState {
public:
  virtual ~TIEQuantizerState() = default;
  virtual int32_t MapColor(TRGB colour) const = 0;
};

// Box splitting over a 32 x 32 x 32 histogram; at most 256 boxes.
class TIEBoxQuantizer : public TIEQuantizerState {
public:
  static constexpr int32_t MaxBoxes = 256;
  struct Box {
    double Error = 0;
    double Mean[3] = {0, 0, 0};  // red, green, blue in 5-bit units
    int64_t Count = 0;
    int64_t Bins[3][32] = {};    // marginal histograms per channel
    int32_t Lower[3] = {0, 0, 0}, Upper[3] = {32, 32, 32};  // Upper exclusive
  };

  // Builds the palette (entries 0 .. boxes - 1) from an ie24RGB picture.
  TIEBoxQuantizer(TIEBitmap& bitmap, std::span<TRGB> palette, int32_t nColors);
  int32_t MapColor(TRGB colour) const override {
    return Inverse[((colour.r >> 3) << 10) | ((colour.g >> 3) << 5) | (colour.b >> 3)];
  }
  // The boxes the palette was made of (its entries 0 .. BoxesMade() - 1).
  int32_t BoxesMade() const { return BoxCount; }

private:
  // Read by MapColor: a caller resizing them had it read past their end.
  int32_t Width = 0, Height = 0;
  int64_t TotalPixels = 0;
  int32_t NColors = 0;
  int32_t BoxCount = 0;
  std::vector<int64_t> Histogram;  // 32768 cells, index R5 * 1024 + G5 * 32 + B5
  std::vector<Box> Boxes;          // MaxBoxes
  std::vector<uint8_t> Inverse;    // cell -> box index

  void computeStats(Box& box) const;
  bool splitAlong(const Box& box, int c, Box& lower, Box& upper) const;
  bool splitBox(int32_t index, int32_t newIndex);
};

// Neural-network quantizer with NColors neurons.
class TIENeuralQuantizer : public TIEQuantizerState {
public:
  // quality -1 chooses the sampling factor from the picture size.
  TIENeuralQuantizer(TIEBitmap& bitmap, std::span<TRGB> palette, int32_t quality, int32_t nColors);
  // Walks the green-sorted network outward from the colour's green entry.
  int32_t MapColor(TRGB colour) const override { return search(colour, 1000); }

  static int32_t SamplingFactor(int64_t pixelCount, int32_t quality);

private:
  // Read by MapColor's search: a caller resizing them had it read past their end.
  int32_t NetSize = 0;
  std::vector<std::array<int32_t, 4>> Network;  // blue, green, red, index
  std::vector<int32_t> Bias, Freq, RadPower;
  int32_t NetIndex[256] = {};
  int32_t SampleFactor = 1;

  // Learning state, one array per channel so that the contest vectorizes.
  struct Learning {
    std::vector<int32_t> b, g, r, dist, biasDist;
  };
  int32_t contest(Learning& net, int32_t b, int32_t g, int32_t r);
  void learn(TIEBitmap& bitmap);
  void buildIndex();
  int32_t search(TRGB colour, int32_t bound) const;
};

class TIEQuantizer : public TObject {
public:
  // Fills palette entries 0 .. nColors - 1 as far as the chosen road reaches
  // (never beyond the span's end).
  TIEQuantizer(TIEBitmap* bitmap, std::span<TRGB> palette, int32_t nColors);
  ~TIEQuantizer() override;
  const char* ClassName() const override { return "TIEQuantizer"; }

  // Palette index of a colour; -1 for a colour missing from the exact list.
  int32_t MapColor(TRGB colour) const;

  // What the constructor chose, for reading only: a caller changing any of
  // it would have MapColor answer from another road than the palette's.
  int32_t Kind() const { return kind_; }  // 0 neural, 1 box (with a builder state)
  const TIEQuantizerState* State() const { return state_.get(); }
  bool IsGray() const { return isGray_; }
  const std::vector<TRGB>* ExactColors() const { return exactColors_.get(); }
  int32_t NColors() const { return nColors_; }
  TIEBitmap* Bitmap() const { return bitmap_; }

private:
  int32_t kind_ = 0;
  std::unique_ptr<TIEQuantizerState> state_;
  bool isGray_ = false;
  std::unique_ptr<std::vector<TRGB>> exactColors_;
  int32_t nColors_ = 0;
  TIEBitmap* bitmap_ = nullptr;
  // Open-addressed lookup of ExactColors: packed colour + 1 (0 = free) and index.
  std::vector<uint32_t> exactKeys_;
  std::vector<int32_t> exactIndex_;
};

// The exact colours of an ie24RGB picture in the order first met, or nullptr
// when it has more than nColors of them.
std::unique_ptr<std::vector<TRGB>> FindExactColors(TIEBitmap& bitmap, int32_t nColors);

// MapColor for whole pictures: remembers recent answers of the slow neural
// search in a direct-mapped table of 2^18 colours (about 1 MiB, so it stays
// in the processor's cache).
class TIEQuantizerCache {
public:
  explicit TIEQuantizerCache(const TIEQuantizer& quantizer);
  int32_t Map(TRGB c) {
    if (!neural_) return q_.MapColor(c);
    const uint32_t key = IERGBToInt(c);
    const uint32_t slot = (key * 2654435761u) >> (32 - kBits);
    if (!wide_.empty()) {
      const uint64_t e = wide_[slot];
      if ((e >> 16) == key) return static_cast<int32_t>(e & 0xFFFF);
      const int32_t v = neural_->MapColor(c);
      wide_[slot] = (uint64_t(key) << 16) | static_cast<uint16_t>(v);
      return v;
    }
    const uint32_t e = narrow_[slot];
    if ((e >> 8) == key && e != 0xFFFFFFFFu) return static_cast<int32_t>(e & 0xFF);
    const int32_t v = neural_->MapColor(c);
    narrow_[slot] = (key << 8) | static_cast<uint8_t>(v);
    return v;
  }

private:
  static constexpr int kBits = 18;
  const TIEQuantizer& q_;
  const TIENeuralQuantizer* neural_ = nullptr;
  std::vector<uint32_t> narrow_;  // colour << 8 | index, for up to 256 colours
  std::vector<uint64_t> wide_;    // colour << 16 | index, for more
};
