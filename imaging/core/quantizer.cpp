/*
 * Builds a palette for a picture and answers which palette index a colour gets. The TIEQuantizer
 * constructor chooses one road (exact colours, grey ramp, the picture's own palette, box splitting
 * or the neural network), fills the caller's palette and keeps whatever lookup that road needs;
 * MapColor then only reads it. Both builders do their heavy work in their constructors and finish
 * with an inverse table or a sorted index. The two global settings are read during construction,
 * so they must be set beforehand. TIEQuantizerCache keeps a reference to its quantizer, which must
 * outlive it.
 */
#include "imaging/core/quantizer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/runtime.h"

int32_t QuantizerMethod = -1;
int32_t QuantizerSampling = -1;

namespace {

// Nearest integer, halves to even.
int32_t nearest(double v) { return static_cast<int32_t>(std::nearbyint(v)); }

// The exact-colour keys are built in the TIEQuantizer constructor and looked up in MapColor; both
// must pack through this one function or the lookups miss.
inline uint32_t packed(TRGB c) { return IERGBToInt(c); }

// The low bits of a product depend only on the low bits of the key, so the lowest 8 are dropped
// before the caller masks the rest.
inline uint32_t hashColour(uint32_t key) { return (key * 2654435761u) >> 8; }

// Open-addressed colour -> index table sized for `capacity` colours.
struct ColourTable {
  std::vector<uint32_t> keys;  // packed colour + 1, 0 = free
  std::vector<int32_t> index;
  uint32_t mask = 0;

  // The size is a power of two, so that `mask` can replace a modulo, and more than twice the
  // capacity, so that free slots remain and probing ends. A capacity of 256 needs 514 and gets
  // 1024 slots.
  explicit ColourTable(size_t capacity) {
    size_t size = 16;
    while (size < capacity * 2 + 2) size <<= 1;
    keys.assign(size, 0);
    index.assign(size, -1);
    mask = static_cast<uint32_t>(size - 1);
  }
  // Returns the slot of the colour (found or free).
  uint32_t slot(uint32_t colour) const {
    // The added 1 keeps black (0) apart from a free slot; a 24-bit colour cannot wrap to 0 by it.
    const uint32_t key = colour + 1;
    // Linear probing: entries are not removed, so reaching a free slot proves that the colour is
    // absent.
    uint32_t i = hashColour(key) & mask;
    while (keys[i] != 0 && keys[i] != key) i = (i + 1) & mask;
    return i;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Exact colours
// ---------------------------------------------------------------------------

std::unique_ptr<std::vector<TRGB>> FindExactColors(TIEBitmap& bitmap, int32_t nColors) {
  // A negative limit gives nullptr. A limit of 0 gives an empty list for an empty picture and
  // nullptr at the first pixel of any other.
  if (nColors < 0) return nullptr;
  auto list = std::make_unique<std::vector<TRGB>>();
  // The cap only limits the memory taken up front; the list can still grow past 65536 entries.
  list->reserve(static_cast<size_t>(std::min(nColors, 1 << 16)));
  // There are no more than 2^24 different 24-bit colours, so the capped table cannot fill up,
  // however large nColors is.
  ColourTable table(static_cast<size_t>(std::min(nColors, 1 << 24)));
  const int32_t w = bitmap.GetWidth(), h = bitmap.GetHeight();
  // This value is no 24-bit colour, so the first pixel is not skipped. Later, runs of one colour
  // avoid the table lookup.
  uint32_t last = 0xFFFFFFFFu;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = bitmap.Scanline(y);
    for (int32_t x = 0; x < w; ++x, row += 3) {
      const uint32_t c = row[0] | (row[1] << 8) | (uint32_t(row[2]) << 16);
      if (c == last) continue;
      last = c;
      const uint32_t s = table.slot(c);
      if (table.keys[s] != 0) continue;
      // Tested only for a colour not yet listed: with a limit of 256, exactly 256 colours succeed
      // and the 257th ends the scan early.
      if (static_cast<int32_t>(list->size()) >= nColors) return nullptr;
      table.keys[s] = c + 1;
      table.index[s] = static_cast<int32_t>(list->size());
      list->push_back(TRGB{row[0], row[1], row[2]});
    }
  }
  return list;
}

// ---------------------------------------------------------------------------
// Box quantizer
// ---------------------------------------------------------------------------

TIEBoxQuantizer::TIEBoxQuantizer(TIEBitmap& bitmap, std::span<TRGB> palette, int32_t nColors)
    : Width(bitmap.GetWidth()),
      Height(bitmap.GetHeight()),
      TotalPixels(static_cast<int64_t>(bitmap.GetWidth()) * bitmap.GetHeight()),
      NColors(nColors),
      Histogram(32768, 0),
      Boxes(MaxBoxes),
      Inverse(32768, 0) {
  // The first box spans the whole 32 x 32 x 32 cube by its default bounds. The steps below count
  // pixels, split boxes, write the palette and fill the inverse table, each needing the one
  // before.
  Box& first = Boxes[0];
  // Each channel keeps its top 5 bits. Red 200, green 100, blue 50 become 25, 12 and 6, which is
  // cell 25 * 1024 + 12 * 32 + 6 = 25990.
  for (int32_t y = 0; y < Height; ++y) {
    const uint8_t* row = bitmap.Scanline(y);
    for (int32_t x = 0; x < Width; ++x, row += 3)
      ++Histogram[((row[2] >> 3) << 10) | ((row[1] >> 3) << 5) | (row[0] >> 3)];
  }
  for (int32_t cell = 0; cell < 32768; ++cell) {
    const int64_t n = Histogram[cell];
    if (!n) continue;
    first.Bins[0][cell >> 10] += n;
    first.Bins[1][(cell >> 5) & 31] += n;
    first.Bins[2][cell & 31] += n;
  }
  // computeStats divides by Count and sums Bins, so both must be filled in before the call.
  first.Count = TotalPixels;
  computeStats(first);

  BoxCount = 1;
  // Inverse stores a box index in one byte, which the limit of 256 boxes guarantees to fit.
  const int32_t wanted = std::min(nColors, MaxBoxes);
  while (BoxCount < wanted) {
    int32_t best = -1;
    for (int32_t i = 0; i < BoxCount; ++i)
      if (Boxes[i].Error > 0 && (best < 0 || Boxes[i].Error > Boxes[best].Error)) best = i;
    // No box has any spread left, so the palette ends up with fewer colours than wanted; entries
    // from BoxCount on are not written.
    if (best < 0) break;
    // The lower half replaces the box and the upper half goes to the new slot. A box that cannot
    // be cut gets Error 0 so that it is not picked again; without that the loop would not end.
    if (splitBox(best, BoxCount))
      ++BoxCount;
    else
      Boxes[best].Error = 0;
  }

  for (int32_t i = 0; i < BoxCount; ++i) {
    if (static_cast<size_t>(i) >= palette.size()) break;
    const Box& b = Boxes[i];
    // The means are in 5-bit units: 12.4 rounds to 12 and becomes 96. The largest result is 31 * 8
    // = 248, so the byte cannot overflow.
    palette[i] = IEMakeRGB(static_cast<uint8_t>(nearest(b.Mean[0]) * 8), static_cast<uint8_t>(nearest(b.Mean[1]) * 8),
                           static_cast<uint8_t>(nearest(b.Mean[2]) * 8));
  }
  // The boxes do not overlap, and every cell that holds pixels lies in one of them. Cells outside
  // all boxes keep index 0, which is what MapColor returns for such colours.
  for (int32_t i = 0; i < BoxCount; ++i) {
    const Box& b = Boxes[i];
    for (int32_t r = b.Lower[0]; r < b.Upper[0]; ++r)
      for (int32_t g = b.Lower[1]; g < b.Upper[1]; ++g)
        for (int32_t bl = b.Lower[2]; bl < b.Upper[2]; ++bl) Inverse[(r << 10) | (g << 5) | bl] = static_cast<uint8_t>(i);
  }
}

// Error is the sum of squared deviations over the three channels, divided by the pixels of the
// whole picture rather than of the box, so that errors of different boxes can be compared and
// added. Values 10 and 12, one pixel each, give 244 - 11 * 11 * 2 = 2 before the division.
void TIEBoxQuantizer::computeStats(Box& box) const {
  box.Error = 0;
  if (box.Count == 0) return;
  double error = 0;
  for (int c = 0; c < 3; ++c) {
    double sum = 0, sum2 = 0;
    for (int32_t v = box.Lower[c]; v < box.Upper[c]; ++v) {
      sum += static_cast<double>(v) * static_cast<double>(box.Bins[c][v]);
      sum2 += static_cast<double>(v) * v * static_cast<double>(box.Bins[c][v]);
    }
    box.Mean[c] = sum / static_cast<double>(box.Count);
    error += sum2 - box.Mean[c] * box.Mean[c] * static_cast<double>(box.Count);
  }
  box.Error = TotalPixels > 0 ? error / static_cast<double>(TotalPixels) : 0;
}

// Cuts the box in two along channel c, leaving `box` itself unchanged. Returns false when the
// channel is one value wide or when no cut leaves pixels on both sides; lower and upper are then
// not usable.
bool TIEBoxQuantizer::splitAlong(const Box& box, int c, Box& lower, Box& upper) const {
  const int32_t lo = box.Lower[c], hi = box.Upper[c];
  if (hi - lo <= 1) return false;
  const double mean = box.Mean[c];
  // Only cuts from halfway between lo and the mean to halfway between the mean and hi are tried:
  // bounds 0 and 32 with mean 10 give candidates 5 to 21.
  const int32_t firstCand = std::max(nearest((lo + mean) * 0.5), lo);
  // A candidate at Upper holds no pixels and can never win.
  const int32_t lastCand = std::min(nearest((mean + hi) * 0.5), hi - 1);
  int64_t s = 0;
  for (int32_t v = lo; v < firstCand; ++v) s += box.Bins[c][v];
  double t = 0, best = -1;
  int32_t split = firstCand;
  // Starting from the full count makes upper.Count 0 if the loop ends without scoring any
  // candidate, and the test further down then returns false.
  int64_t lowerCount = box.Count;
  for (int32_t cand = firstCand; cand <= lastCand; ++cand) {
    s += box.Bins[c][cand];
    // All pixels are now at or below the candidate, so the upper part would be empty and the score
    // would divide by zero; the same holds for every later candidate.
    if (s == box.Count) break;
    t += static_cast<double>(box.Bins[c][cand]) * cand / static_cast<double>(box.Count);
    const double score = static_cast<double>(s) / static_cast<double>(box.Count - s) * (mean - t) * (mean - t);
    if (score > best) {
      best = score;
      split = cand;
      lowerCount = s;
    }
  }
  lower = box;
  upper = box;
  lower.Count = lowerCount;
  // The upper bounds are exclusive, so the split value itself belongs to the lower part: a split
  // at 12 gives a lower part ending at 13 and an upper part starting there.
  lower.Upper[c] = split + 1;
  upper.Count = box.Count - lower.Count;
  upper.Lower[c] = split + 1;
  if (lower.Count == 0 || upper.Count == 0) return false;

  // The marginal counts of the other two channels cannot be derived from the parent's marginals,
  // so the lower part is recounted from the histogram. The upper part is then simply the parent
  // minus the lower.
  std::memset(lower.Bins, 0, sizeof lower.Bins);
  for (int32_t r = lower.Lower[0]; r < lower.Upper[0]; ++r)
    for (int32_t g = lower.Lower[1]; g < lower.Upper[1]; ++g) {
      const int64_t* cells = &Histogram[(r << 10) | (g << 5)];
      for (int32_t b = lower.Lower[2]; b < lower.Upper[2]; ++b) {
        const int64_t n = cells[b];
        if (!n) continue;
        lower.Bins[0][r] += n;
        lower.Bins[1][g] += n;
        lower.Bins[2][b] += n;
      }
    }
  for (int ch = 0; ch < 3; ++ch)
    for (int v = 0; v < 32; ++v) upper.Bins[ch][v] = box.Bins[ch][v] - lower.Bins[ch][v];
  // Shrinks both parts to the bins that hold pixels, so that later cuts start from tight bounds.
  // computeStats sums between these bounds and so has to come after them.
  for (Box* part : {&lower, &upper}) {
    for (int ch = 0; ch < 3; ++ch) {
      int32_t first = -1, last = -1;
      for (int v = 0; v < 32; ++v)
        if (part->Bins[ch][v]) {
          if (first < 0) first = v;
          last = v;
        }
      if (first < 0) {
        part->Lower[ch] = 32;
        part->Upper[ch] = 1;
      } else {
        part->Lower[ch] = first;
        part->Upper[ch] = last + 1;
      }
    }
    computeStats(*part);
  }
  return true;
}

bool TIEBoxQuantizer::splitBox(int32_t index, int32_t newIndex) {
  const Box& box = Boxes[index];
  if (box.Error == 0 || box.Count == 0) return false;
  // Marks a channel that cannot be cut. It lies above any real sum of errors: values 0 to 31 have
  // a variance of at most 240.25 per channel, 720.75 for all three.
  constexpr double kNoSplit = 17523.6;
  Box lower[3], upper[3];
  double score[3];
  for (int c = 0; c < 3; ++c)
    score[c] = splitAlong(box, c, lower[c], upper[c]) ? lower[c].Error + upper[c].Error : kNoSplit;
  int chosen = -1;
  // The channel with the smallest remaining error wins; ties go to red, then green.
  if (score[0] < kNoSplit && score[0] <= score[1] && score[0] <= score[2]) chosen = 0;
  else if (score[1] < kNoSplit && score[1] <= score[0] && score[1] <= score[2]) chosen = 1;
  else if (score[2] < kNoSplit) chosen = 2;
  if (chosen < 0) return false;
  // `box` refers to this very element, so it must not be read as the parent after this line.
  Boxes[index] = lower[chosen];
  Boxes[newIndex] = upper[chosen];
  return true;
}

// ---------------------------------------------------------------------------
// Neural quantizer
// ---------------------------------------------------------------------------

int32_t TIENeuralQuantizer::SamplingFactor(int64_t pixelCount, int32_t quality) {
  // The learning visits about one pixel in every factor. Automatic choice: 150000 pixels give 13 +
  // 2 = 15, and a million are clamped to 30.
  if (quality == -1) {
    if (pixelCount < 2000) return 1;
    const double f = static_cast<double>(pixelCount - 2000) * 13.0 / 148000.0 + 2.0;
    return static_cast<int32_t>(std::clamp<double>(std::nearbyint(std::min(f, 1e9)), 1, 30));
  }
  // Quality 100 gives 1 (every pixel), 50 gives 14 + 1 = 15, and 0 gives 30.
  const int32_t f = static_cast<int32_t>(std::trunc((100.0 - quality) / 100.0 * 29)) + 1;
  return std::clamp(f, 1, 30);
}

// Starts the neurons evenly along the grey diagonal, lets learn pull them towards the picture's
// colours, then rounds them into the palette and sorts them for search. At least one neuron exists
// even when nColors is below 1.
TIENeuralQuantizer::TIENeuralQuantizer(TIEBitmap& bitmap, std::span<TRGB> palette, int32_t quality,
                                       int32_t nColors)
    : NetSize(std::max(nColors, 1)) {
  const int32_t n = NetSize;
  Network.resize(n);
  Bias.assign(n, 0);
  Freq.assign(n, 65536 / n);
  // The radius in learn starts at no more than n / 8 and only shrinks, so this size covers every
  // index used there.
  RadPower.assign(std::max(n / 8, 1), 0);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t v = static_cast<int32_t>(static_cast<int64_t>(i) * 4096 / n);
    Network[i] = {v, v, v, i};
  }
  // Must precede learn, which takes its sample count and decay rate from it.
  SampleFactor = SamplingFactor(static_cast<int64_t>(bitmap.GetWidth()) * bitmap.GetHeight(), quality);
  learn(bitmap);
  for (int32_t i = 0; i < n; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Weights carry 4 fraction bits: 1000 becomes 1008 >> 4 = 63. From 4088 on, rounding would
      // give 256, which does not fit a byte, hence the fixed 255.
      const int32_t v = Network[i][c];
      Network[i][c] = v >= 4088 ? 255 : std::max((v + 8) >> 4, 0);
    }
    // Remembers the palette index, because buildIndex reorders the neurons afterwards; search
    // returns this field and not the position.
    Network[i][3] = i;
  }
  for (int32_t i = 0; i < n && static_cast<size_t>(i) < palette.size(); ++i)
    palette[i] = TRGB{static_cast<uint8_t>(Network[i][0]), static_cast<uint8_t>(Network[i][1]),
                      static_cast<uint8_t>(Network[i][2])};
  buildIndex();
}

namespace {

// Distances of every neuron to (b, g, r), their biased forms, and the decay
// of every frequency into its bias; no branches, so the loop vectorizes.
__attribute__((noinline)) void contestDistances(int32_t* __restrict dist, int32_t* __restrict biasDist,
                                                const int32_t* __restrict nb, const int32_t* __restrict ng,
                                                const int32_t* __restrict nr, int32_t* __restrict bias,
                                                int32_t* __restrict freq, int32_t n, int32_t b, int32_t g,
                                                int32_t r) {
  for (int32_t i = 0; i < n; ++i) {
    int32_t db = nb[i] - b, dg = ng[i] - g, dr = nr[i] - r;
    db = db < 0 ? -db : db;
    dg = dg < 0 ? -dg : dg;
    dr = dr < 0 ? -dr : dr;
    const int32_t d = db + dg + dr;
    dist[i] = d;
    // A neuron with a low bias looks farther away than it is, one with a high bias nearer.
    biasDist[i] = d - (bias[i] >> 12);
    // What a frequency loses goes into the bias times 1024: 2048 drops to 2046 and the bias gains
    // 2048. Frequencies below 1024 do not decay.
    const int32_t betafreq = freq[i] >> 10;
    freq[i] -= betafreq;
    bias[i] += betafreq * 1024;
  }
}

}  // namespace

// Credits the neuron truly nearest to the sample but returns the one nearest after bias. Neurons
// that win often are held back this way, so that neglected ones get their turn to move.
int32_t TIENeuralQuantizer::contest(Learning& net, int32_t b, int32_t g, int32_t r) {
  const int32_t n = NetSize;
  int32_t* dist = net.dist.data();
  int32_t* biasDist = net.biasDist.data();
  int32_t* bias = Bias.data();
  int32_t* freq = Freq.data();
  contestDistances(dist, biasDist, net.b.data(), net.g.data(), net.r.data(), bias, freq, n, b, g, r);
  // ...then the first smallest of each: the smallest value (a vectorized
  // reduction), then the first position holding it.
  int32_t bestd = INT32_MAX, bestbiasd = INT32_MAX;
  for (int32_t i = 0; i < n; ++i) {
    bestd = std::min(bestd, dist[i]);
    bestbiasd = std::min(bestbiasd, biasDist[i]);
  }
  // Both scans stop because each minimum was taken from the same array, which has at least one
  // element.
  int32_t bestpos = 0, bestbiaspos = 0;
  while (dist[bestpos] != bestd) ++bestpos;
  while (biasDist[bestbiaspos] != bestbiasd) ++bestbiaspos;
  // 64 * 1024 = 65536, so a win, like the decay, leaves bias + 1024 * frequency unchanged for each
  // neuron. Change these constants together.
  freq[bestpos] += 64;
  bias[bestpos] -= 65536;
  return bestbiaspos;
}

void TIENeuralQuantizer::learn(TIEBitmap& bitmap) {
  const int32_t width = bitmap.GetWidth(), height = bitmap.GetHeight();
  const int64_t pixelCount = static_cast<int64_t>(width) * height;
  // An empty picture leaves the grey diagonal as the palette; going on would take a modulo by
  // zero.
  if (pixelCount <= 0) return;
  const int64_t byteCount = pixelCount * 3;
  const int32_t n = NetSize;
  Learning net;
  net.b.resize(n);
  net.g.resize(n);
  net.r.resize(n);
  net.dist.resize(n);
  net.biasDist.resize(n);
  for (int32_t i = 0; i < n; ++i) {
    net.b[i] = Network[i][0];
    net.g[i] = Network[i][1];
    net.r[i] = Network[i][2];
  }
  const int32_t alphadec = 30 + (SampleFactor - 1) / 3;
  // This is the pixel count divided by the factor. A picture of 60000 pixels with factor 7 takes
  // 8571 samples and lowers the rate and radius after every 85.
  const int64_t samplePixels = byteCount / (3 * SampleFactor);
  int64_t delta = samplePixels / 100;
  // Very few samples would make this 0, and the modulo in the loop would then divide by zero.
  if (delta == 0) delta = 1;
  // The rate has 10 fraction bits (1024 is a full move) and the radius 6: 256 neurons start at
  // 2048, a reach of 32. Below 16 neurons the reach is 0 and no neighbours move.
  int32_t alpha = 1024;
  int32_t radius = (n / 8) * 64;
  int32_t rad = radius >= 128 ? radius >> 6 : 0;
  // The pull on neighbours falls off with the square of their distance. At reach 32 and full rate,
  // distance 16 gives 1024 * 192 = 196608, which is 0.75 of the divisor 262144 used below. With
  // reach 0 the loop does not run, so nothing is divided by zero.
  auto computeRadPower = [&]() {
    const int64_t rad2 = static_cast<int64_t>(rad) * rad;
    for (int32_t i = 0; i < rad; ++i)
      RadPower[i] = static_cast<int32_t>(alpha * (((rad2 - static_cast<int64_t>(i) * i) * 256) / rad2));
  };
  computeRadPower();
  // These steps are primes. One that does not divide the pixel count visits every pixel before any
  // repeats; a picture of 4990 pixels is a multiple of 499 and so uses 491.
  int64_t step;
  if (byteCount % 499 != 0) step = 499;
  else if (byteCount % 491 != 0) step = 491;
  else if (byteCount % 487 != 0) step = 487;
  else step = 503;

  // The division truncates towards zero and a does not exceed div, so v moves towards c without
  // passing it.
  auto alter = [](int32_t& v, int32_t c, int64_t a, int64_t div) {
    v -= static_cast<int32_t>(a * (v - c) / div);
  };
  int64_t pix = 0;
  int32_t cachedRow = -1;
  const uint8_t* row = nullptr;
  for (int64_t i = 0; i < samplePixels;) {
    const int32_t y = static_cast<int32_t>(pix / width), x = static_cast<int32_t>(pix % width);
    if (y != cachedRow) {
      row = bitmap.Scanline(y);
      cachedRow = y;
    }
    const uint8_t* p = row + static_cast<size_t>(x) * 3;
    const int32_t b = p[0] << 4, g = p[1] << 4, r = p[2] << 4;
    const int32_t j = contest(net, b, g, r);
    alter(net.b[j], b, alpha, 1024);
    alter(net.g[j], g, alpha, 1024);
    alter(net.r[j], r, alpha, 1024);
    // Neighbours are by position in the network, not by colour, so the neurons must stay unsorted
    // until learning is over.
    for (int32_t k = 1; k < rad; ++k) {
      const int32_t a = RadPower[k];
      for (int32_t q : {j + k, j - k}) {
        if (q < 0 || q >= n) continue;
        alter(net.b[q], b, a, 262144);
        alter(net.g[q], g, a, 262144);
        alter(net.r[q], r, a, 262144);
      }
    }
    // The step can exceed a small picture's pixel count several times over;
    // the index always wraps back into the picture.
    pix = (pix + step) % pixelCount;
    ++i;
    if (i % delta == 0) {
      // Both shrink by a fraction, so early samples arrange the network coarsely and late ones
      // fine-tune it. RadPower depends on both and is recomputed after them.
      alpha -= alpha / alphadec;
      radius -= radius / 30;
      rad = radius >> 6;
      if (rad <= 1) rad = 0;
      computeRadPower();
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    Network[i][0] = net.b[i];
    Network[i][1] = net.g[i];
    Network[i][2] = net.r[i];
  }
}

// Selection sort by green, building for each green value the position where search starts. Needs
// weights already reduced to 0..255, as they index NetIndex. Greens 10, 10, 20 give start 1 for
// 10, and 2 for everything from 11 up.
void TIENeuralQuantizer::buildIndex() {
  const int32_t n = NetSize;
  int32_t previous = 0, start = 0;
  for (int32_t i = 0; i < n; ++i) {
    int32_t smallpos = i, smallval = Network[i][1];
    for (int32_t j = i + 1; j < n; ++j)
      if (Network[j][1] < smallval) {
        smallpos = j;
        smallval = Network[j][1];
      }
    if (smallpos != i) std::swap(Network[i], Network[smallpos]);
    if (smallval != previous) {
      // A green value shared by several neurons points to the middle of their run; values no
      // neuron has point to the next larger one.
      NetIndex[previous] = (start + i) >> 1;
      for (int32_t j = previous + 1; j < smallval; ++j) NetIndex[j] = i;
      previous = smallval;
      start = i;
    }
  }
  NetIndex[previous] = (start + n - 1) >> 1;
  for (int32_t j = previous + 1; j < 256; ++j) NetIndex[j] = n - 1;

}

// Distance is the sum of the three channel differences. It is at most 765, so MapColor's bound of
// 1000 ensures that some neuron is found; -1 needs a smaller bound.
int32_t TIENeuralQuantizer::search(TRGB colour, int32_t bound) const {
  const int32_t b = colour.b, g = colour.g, r = colour.r, n = NetSize;
  int32_t bestd = bound, best = -1;
  int32_t i = NetIndex[g], j = i - 1;
  while (i < n || j >= 0) {
    if (i < n) {
      const auto& p = Network[i];
      int32_t dist = p[1] - g;
      // Neurons are sorted by green, so once the green difference alone reaches the best distance,
      // nothing further this way can be nearer. The downward walk stops by the same rule.
      if (dist >= bestd) {
        i = n;
      } else {
        ++i;
        // Negative when the colour is greener than every neuron, since the walk then starts at the
        // last one: green 200 against 180 gives -20.
        if (dist < 0) dist = -dist;
        dist += std::abs(p[0] - b);
        if (dist < bestd) {
          dist += std::abs(p[2] - r);
          if (dist < bestd) {
            bestd = dist;
            best = p[3];
          }
        }
      }
    }
    if (j >= 0) {
      const auto& p = Network[j];
      int32_t dist = g - p[1];
      if (dist >= bestd) {
        j = -1;
      } else {
        --j;
        if (dist < 0) dist = -dist;
        dist += std::abs(p[0] - b);
        if (dist < bestd) {
          dist += std::abs(p[2] - r);
          if (dist < bestd) {
            bestd = dist;
            best = p[3];
          }
        }
      }
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// The quantizer
// ---------------------------------------------------------------------------

TIEQuantizer::TIEQuantizer(TIEBitmap* bitmap, std::span<TRGB> palette, int32_t nColors)
    : nColors_(nColors), bitmap_(bitmap) {
  // The palette is left untouched in this case.
  if (!bitmap || nColors < 1) return;
  isGray_ = bitmap->IsGrayImage();
  const TIEBitmapPixelFormat f = bitmap->GetPixelFormat();
  // Limits the palette writes below to both the span and nColors.
  const size_t room = std::min(palette.size(), static_cast<size_t>(nColors));
  if (f == ie24RGB && (!isGray_ || nColors < 256)) {
    exactColors_ = FindExactColors(*bitmap, nColors);
    // A grey picture whose greys are all levels of the even ramp keeps the
    // ramp (its index is the level: a grey TIFF or PNG). Greys off it that
    // fit the table are kept as they are, in a table of their own: the ramp
    // would merge or move them (0, 64, 128 and 192 in four colours).
    if (exactColors_ && isGray_) {
      const int64_t last = std::max<int64_t>(nColors - 1, 1);
      // Converts each grey to its nearest level and back. In four colours 85 gives level 1 and
      // returns 85, so it is on the ramp; 64 also gives level 1 but returns 85, so it is not.
      const bool onRamp = std::all_of(exactColors_->begin(), exactColors_->end(), [&](TRGB c) {
        const int64_t level = (int64_t(c.r) * last + 127) / 255;
        return (255 * level + last / 2) / last == c.r;
      });
      if (onRamp) exactColors_.reset();
      else isGray_ = false;
    }
    if (exactColors_) {
      const size_t count = std::min(exactColors_->size(), room);
      std::copy_n(exactColors_->begin(), count, palette.begin());
      // The index covers the whole list, even colours that did not fit the caller's span, so
      // MapColor can return an index beyond it.
      ColourTable table(exactColors_->size());
      for (size_t i = 0; i < exactColors_->size(); ++i) {
        const uint32_t s = table.slot(packed((*exactColors_)[i]));
        if (table.keys[s] == 0) {
          table.keys[s] = packed((*exactColors_)[i]) + 1;
          table.index[s] = static_cast<int32_t>(i);
        }
      }
      exactKeys_ = std::move(table.keys);
      exactIndex_ = std::move(table.index);
      return;
    }
  }
  if (!isGray_ && f == ie24RGB) {
    switch (QuantizerMethod) {
      case -1: kind_ = nColors < 128 ? 1 : 0; break;
      case 1: kind_ = 1; break;
      default: kind_ = 0; break;
    }
    if (kind_ == 1)
      state_ = std::make_unique<TIEBoxQuantizer>(*bitmap, palette.first(room), nColors);
    else
      state_ = std::make_unique<TIENeuralQuantizer>(*bitmap, palette.first(room), QuantizerSampling, nColors);
  } else if (f == ie8p) {
    // Only the entries that fit are copied; MapColor searches the bitmap's own palette.
    for (size_t i = 0; i < room; ++i) palette[i] = bitmap->GetPaletteEntry(static_cast<int32_t>(i));
  } else if (isGray_) {
    // Levels from black to white, evenly spaced: a ramp of steps of 256 / n
    // never reached white (255 became 192 in four greys) and moved every
    // level of a picture of n evenly spaced greys.
    const int64_t last = std::max<int64_t>(nColors - 1, 1);
    // Four levels give 0, 85, 170 and 255; adding last / 2 rounds to nearest.
    for (size_t i = 0; i < room; ++i) {
      const uint8_t v = static_cast<uint8_t>((255 * static_cast<int64_t>(i) + last / 2) / last);
      palette[i] = TRGB{v, v, v};
    }
  }
}

TIEQuantizer::~TIEQuantizer() = default;

int32_t TIEQuantizer::MapColor(TRGB colour) const {
  if (exactColors_) {
    const uint32_t key = packed(colour) + 1;
    const uint32_t mask = static_cast<uint32_t>(exactKeys_.size() - 1);
    uint32_t i = hashColour(key) & mask;
    // A free slot ends the search: the colour is not in the exact list.
    while (exactKeys_[i] != 0) {
      if (exactKeys_[i] == key) return exactIndex_[i];
      i = (i + 1) & mask;
    }
    return -1;
  }
  // The nearest level of the ramp.
  if (isGray_) return static_cast<int32_t>((static_cast<int64_t>(colour.r) * std::max(nColors_ - 1, 0) + 127) / 255);
  if (state_) return state_->MapColor(colour);
  if (bitmap_ && bitmap_->GetPixelFormat() == ie8p) {
    // Read from the bitmap at every call, so the bitmap must outlive the quantizer on this road. A
    // colour that is not found gives the palette length, not -1.
    const int32_t n = bitmap_->GetPaletteLength();
    const TRGB* pal = bitmap_->PaletteData();
    for (int32_t i = 0; i < n; ++i)
      if (pal[i] == colour) return i;
    return n;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Mapping cache
// ---------------------------------------------------------------------------

TIEQuantizerCache::TIEQuantizerCache(const TIEQuantizer& quantizer) : q_(quantizer) {
  // Only the neural search is slow enough to remember; it always finds an
  // index below NColors.
  if (quantizer.ExactColors() || quantizer.IsGray() || quantizer.Kind() != 0) return;
  // Kind is also 0 when no builder was made. State is then null, the cast yields null, and Map
  // passes each call on to the quantizer.
  neural_ = dynamic_cast<const TIENeuralQuantizer*>(quantizer.State());
  if (!neural_) return;
  // The index has 8 bits in a narrow entry and 16 in a wide one; larger palettes go uncached. All
  // ones marks an empty entry. In the narrow table colour 0xFFFFFF with index 255 looks the same,
  // so Map searches again for that pair each time.
  if (quantizer.NColors() <= 256)
    narrow_.assign(size_t(1) << kBits, 0xFFFFFFFFu);
  else if (quantizer.NColors() <= 65535)
    wide_.assign(size_t(1) << kBits, ~uint64_t(0));
  else
    neural_ = nullptr;
}
