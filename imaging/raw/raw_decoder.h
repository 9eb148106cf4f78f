#pragma once
// Internals of the camera RAW decoder: the decoding context that every step
// reads and writes, the stream it reads through, and the steps themselves.
#include <array>
#include <cstdint>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "imaging/io/image_io.h"
#include "platform/classes.h"

class TIEBitmap;
class TIOParamsVals;

// Reads a stream through a buffer. Every byte outside the stream (before 0
// or at and beyond its size) reads as zero, so parsers may follow any offset
// a file gives without testing it first; the position still advances.
class TRawStream {
public:
  explicit TRawStream(TStream& stream);
  int64_t Size() const { return size_; }
  int64_t Tell() const { return pos_; }
  void Seek(int64_t pos) { pos_ = pos; }
  void Skip(int64_t n) { pos_ += n; }
  bool AtEnd() const { return pos_ >= size_; }
  // Fills out with n bytes; returns how many came from the stream.
  int64_t Read(void* out, int64_t n);
  uint8_t Get1();
  // Bytes handed out from outside the stream (as zeros) since the last
  // ClearPastEnd: a loader that needed many of them read a file cut short.
  int64_t PastEnd() const { return pastEnd_; }
  void ClearPastEnd() { pastEnd_ = 0; }

private:
  bool fill(int64_t pos);
  TStream& stream_;
  int64_t size_ = 0;
  int64_t pos_ = 0;
  std::vector<uint8_t> buf_;
  int64_t bufStart_ = 0;
  int64_t bufLen_ = 0;
  int64_t pastEnd_ = 0;
};

// A node of the Huffman tree pool: a leaf when Branch0 is -1; branches are
// pool indices. A leaf no builder gave a value (the codes a table leaves
// out, or whose values lie beyond it) holds no code: meeting it is damage.
struct THuffNode {
  int16_t Branch0 = -1, Branch1 = -1;
  int32_t Leaf = 0;
  bool HasValue = false;
  bool operator==(const THuffNode&) const = default;
};
inline constexpr int32_t kHuffmanPoolSize = 2048;

struct TRawContext;
using TRawLoadProc = void (*)(TRawContext& c);

inline constexpr uint16_t kRawOrderII = 0x4949;
inline constexpr uint16_t kRawOrderMM = 0x4D4D;

// State of one decode. Offsets are 64-bit: files give them as unsigned 32-bit
// values and parsers add bases to them.
struct TRawContext {
  explicit TRawContext(TRawStream& stream) : Stream(&stream) {}

  TRawStream* Stream;
  // IHeight x IWidth pixels of four 16-bit channels, zero when allocated.
  std::vector<std::array<uint16_t, 4>> Image;
  uint16_t ByteOrder = kRawOrderII;
  std::string Make, Model, Model2;
  // Known from the file's size alone (a headerless sensor dump).
  bool IdentifiedBySize = false;
  int32_t Timestamp = 0;
  int64_t DataOffset = 0;
  int64_t CurveOffset = 0;
  int32_t CurveLength = 0;
  int32_t TiffCompression = 0, TiffPhotometric = 0;
  int32_t RawHeight = 0, RawWidth = 0;
  int32_t TopMargin = 0, LeftMargin = 0;
  int32_t Height = 0, Width = 0;
  int32_t Colors = 3;
  int32_t Black = 0;
  int32_t WhiteLevel = 0x4000;
  int32_t IHeight = 0, IWidth = 0, Shrink = 0;
  bool IsCanon = false, IsCmy = false, IsFoveon = false, UseMatrix = false;
  int32_t Trim = 0;
  int32_t Flip = 0;
  int32_t XMag = 1, YMag = 1;
  bool SkipAfterFF = false;
  uint32_t FilterPattern = 0;
  int16_t WhiteSample[8][8] = {};
  // The loader and the arguments of the loaders that take some (byte order
  // and shift of unpacked_load_raw, the geometry of the Fuji diagonals).
  TRawLoadProc LoadRawProc = nullptr;
  int32_t LoaderArgs[3] = {};
  float Gamma = 0.6f, Brightness = 1.0f, RedScale = 1.0f, BlueScale = 1.0f;
  bool FourColorRgb = false, DocumentMode = false, QuickInterpolate = false;
  bool UseAutoWB = false, UseCameraWB = false, UseSecondary = false;
  float CameraRed = 0, CameraBlue = 0;
  float ChannelMultipliers[4] = {1, 1, 1, 1};
  float ColorMatrix[3][4] = {};
  std::array<int32_t, 8192> Histogram{};
  bool FujiLayout = false;
  TIOProgressRecord Progress;
  // Set by a loader whose data its codec reports lost (the reason): the
  // picture is refused, never delivered with garbled rows.
  std::string Damaged;
  // The bytes at the end of what a loader read that it never used (the
  // look-ahead of a bit store of its own; the shared bit reader's is
  // BitCount). Only these may lie beyond the end of the file: any other
  // byte read from there was a lost sample.
  int64_t ReadAheadLeft = 0;
  // Sensor values a loader read for the active area, dark ones included:
  // none means it found no sensor data to read.
  int64_t ValuesRead = 0;

  // Bit reader, tree pool and the descrambler's key stream.
  uint32_t BitBuffer = 0;
  int32_t BitCount = 0;
  int32_t LeafIndex = 0;
  std::array<THuffNode, kHuffmanPoolSize> HuffmanPool{};
  int32_t NextFreeNode = 0;
  int32_t SecondTree = 0;
  int32_t RadcRoots[18] = {};
  uint32_t SonyPad[128] = {};
  int32_t SonyPadIndex = 0;

  // Container facts the camera rules test.
  bool IsCiff = false;
  uint8_t Head[32] = {};
  // Directory entries the parsers may still visit: a file's directories can
  // chain into loops or claim huge counts; identification stays linear.
  int64_t EntryBudget = 0;

  // Multi-byte values in ByteOrder ($4949 little-endian, anything else big).
  uint16_t Get2();
  uint32_t Get4();
  uint8_t Get1() { return Stream->Get1(); }
  void Seek(int64_t pos) { Stream->Seek(pos); }
  void Skip(int64_t n) { Stream->Skip(n); }
  int64_t Tell() const { return Stream->Tell(); }
  bool BigEndian() const { return ByteOrder != kRawOrderII; }

  // Colour of the filter array at (row, column); rows may be negative.
  int FilterColor(int32_t row, int32_t col) const {
    const uint32_t shift = ((((static_cast<uint32_t>(row) << 1) & 14u) + (static_cast<uint32_t>(col) & 1u)) << 1);
    return static_cast<int>((FilterPattern >> shift) & 3u);
  }
  // Stores v in the filter colour's channel of active (row, col); values
  // outside the active area or the image are dropped.
  void Place(int32_t row, int32_t col, uint32_t v) {
    if (row < 0 || col < 0 || row >= Height || col >= Width) return;
    const int64_t r = row >> Shrink, cc = col >> Shrink;
    if (r >= IHeight || cc >= IWidth) return;
    Image[static_cast<size_t>(r * IWidth + cc)][FilterColor(row, col)] = static_cast<uint16_t>(v);
    ++ValuesRead;
  }
  // The value of active (row, col) in its filter colour; 0 outside.
  uint16_t ValueAt(int32_t row, int32_t col) const {
    if (row < 0 || col < 0 || row >= Height || col >= Width) return 0;
    const int64_t r = row >> Shrink, cc = col >> Shrink;
    if (r >= IHeight || cc >= IWidth) return 0;
    return Image[static_cast<size_t>(r * IWidth + cc)][FilterColor(row, col)];
  }
  // Stores channel ch of a full pixel (cameras without a filter array).
  void PlacePixel(int64_t row, int64_t col, int ch, uint32_t v) {
    if (row < 0 || col < 0 || row >= IHeight || col >= IWidth) return;
    Image[static_cast<size_t>(row * IWidth + col)][ch & 3] = static_cast<uint16_t>(v);
    ++ValuesRead;
  }
  // Progress of a loader before row i of n.
  void ReportRow(int64_t i, int64_t n) const {
    if (Progress.OnProgress && n > 0) Progress.Report(static_cast<int32_t>(i * 100 / n / 2));
  }
};

// Raises Exception ": Out of memory in <routine>".
[[noreturn]] void RawOutOfMemory(const char* routine);
// A zero-filled working buffer of n elements; n <= 0 or a failed allocation
// raises RawOutOfMemory(routine).
template <class T>
std::vector<T> RawBuffer(int64_t n, const char* routine) {
  if (n <= 0 || static_cast<uint64_t>(n) > SIZE_MAX / sizeof(T)) RawOutOfMemory(routine);
  try {
    return std::vector<T>(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    RawOutOfMemory(routine);
  }
}

// The reason for a file whose sensor data a loader found cut short.
inline constexpr const char* kRawFileCutShort = "the file ends before the camera's sensor data do";
// A loader that ran out of file decoded zeros for the rest of the picture:
// the file is cut short, not a picture with black rows. Only the bytes its
// bit reader looked ahead and never used may be missing; any other byte read
// beyond the end sets Damaged to kRawFileCutShort.
inline void RawNoteCutShort(TRawContext& c) {
  const int64_t unused = c.BitCount / 8 + c.ReadAheadLeft;
  if (c.Damaged.empty() && c.Stream->PastEnd() > unused) c.Damaged = kRawFileCutShort;
}
// True once the stream position ran well past the end of the stream (more
// than any look-ahead): a loader whose bits are spent stops instead of
// decoding zeros.
inline constexpr int64_t kRawReadAhead = 64;
inline bool RawStreamSpent(const TRawContext& c) { return c.Tell() > c.Stream->Size() + kRawReadAhead; }

// Bit reader: n = 0 gives 0; n = -1 empties and refills the buffer; n from
// 1 to 25 gives the next n bits, most significant first (other n give 0).
uint32_t read_bits(TRawContext& c, int n);
void reset_tree_pool(TRawContext& c);
// Builds the canonical tree of JPEG-style counts (16 code-length counts,
// then the values) at NextFreeNode; counts beyond the source read as 0, and
// codes whose values lie beyond it hold no value. Returns the offset behind
// the values used. A pool overflow raises ": decoder table overflow".
size_t build_tree_from_counts(TRawContext& c, std::span<const uint8_t> source, int level = 0);
// The value of the next code of the tree rooted at pool index root. A code
// the tree does not hold is damage of the named format (RawUndefinedCode)
// and gives 0: the loader stops at its next check of Damaged.
int32_t decode_tree(TRawContext& c, int32_t root, const char* format);
// Damaged := "Corrupt <format> data: a code its Huffman table does not
// hold", unless a reason is there already or the code's bits came from
// beyond the end of the file (a file cut short).
void RawUndefinedCode(TRawContext& c, const char* format);
void build_radc_trees(TRawContext& c);
// A token of RADC tree `tree` (a fixed-length value for 18); a code the tree
// does not hold is damage, as for decode_tree.
int32_t read_radc_token(TRawContext& c, int tree);
void build_foveon_tree(TRawContext& c, std::span<const uint32_t, 1024> codes, uint32_t code);
// Canon CIFF: whether the file holds the 2 low bits of every value.
bool has_low_bits_block(TRawContext& c);
// Sony's key stream over 32-bit words; start begins a new stream.
void sony_descramble(TRawContext& c, std::span<uint32_t> words, uint32_t key, bool start);

// Container parsing: the container test of the identification.
void ParseRawContainer(TRawContext& c);
void parse_tiff_container(TRawContext& c, int64_t base);

// Identification: 0 when a camera is known (the context is filled and the
// stream stands at DataOffset), non-zero otherwise.
int IdentifyCamera(TRawContext& c);

// Colour tables and matrices.
void blend_dc20_matrix(TRawContext& c, float k);
void set_coolpix_matrix(TRawContext& c);
void set_sony_matrix(TRawContext& c);
void set_sigma_matrix(TRawContext& c);
void invert_cmyg_matrix(TRawContext& c);

// Colour pipeline.
void ScaleChannels(TRawContext& c);
void interpolate_bilinear(TRawContext& c);
void foveon_interpolate(TRawContext& c);
// A Foveon curve of n values extended beyond its ends: -C[n-1]-1 below -n,
// -C[-x] below 0, C[n-1]+1 from n on.
int64_t apply_foveon_curve(int64_t x, std::span<const int16_t> curve);
void ConvertToRgb(TRawContext& c);
// Writes the converted image into the bitmap (ieRGB48 with native16) and
// frees Image; Allocate failing raises.
void WriteRawOutput(TRawContext& c, TIEBitmap& bitmap, bool native16);
void RotateFujiLayout(TIEBitmap& bitmap);

// The CIFF preview reader (embedded JPEG pictures, names, maker notes).
void FindRawPreviews(TStream& stream, TIOParamsVals& params);

// The Kodak tone curve: 4096 entries, identity for other makers.
void read_kodak_curve(TRawContext& c, std::array<uint16_t, 4096>& curve);
// Tree tables of Canon CIFF files for the compressed loader.
void select_ciff_tables(TRawContext& c, uint32_t table);

// Loaders. Each reads from DataOffset (where the identification left the
// stream) into Image.
void eight_bit_load_raw(TRawContext& c);
void unpacked_load_raw(TRawContext& c);  // LoaderArgs: byte order, right shift
void nucore_load_raw(TRawContext& c);
void kodak_easy_load_raw(TRawContext& c);
void canon_600_load_raw(TRawContext& c);
void canon_a5_load_raw(TRawContext& c);
void canon_compressed_load_raw(TRawContext& c);
void jpeg_lossless_load_raw(TRawContext& c);
void nikon_compressed_load_raw(TRawContext& c);
void nikon_packed_load_raw(TRawContext& c);
void packed_12_interlaced_load_raw(TRawContext& c);
void packed_10_interlaced_load_raw(TRawContext& c);
void fuji_s2pro_load_raw(TRawContext& c);
void fuji_diagonal_load_raw(TRawContext& c);  // LoaderArgs: words per row, last column, rows
void fuji_f700_load_raw(TRawContext& c);
void rollei_10bit_load_raw(TRawContext& c);
void phase_one_scrambled_load_raw(TRawContext& c);
void ixpress_16bit_load_raw(TRawContext& c);
void packed_12bit_load_raw(TRawContext& c);
void olympus_interlaced_load_raw(TRawContext& c);
void packed_10bit_load_raw(TRawContext& c);
void radc_load_raw(TRawContext& c);
void kodak_dc120_jpeg_load_raw(TRawContext& c);
void kodak_dc120_shuffled_load_raw(TRawContext& c);
void kodak_65000_load_raw(TRawContext& c);
void kodak_65000_yuv_load_raw(TRawContext& c);
void sony_f828_load_raw(TRawContext& c);
void foveon_tree_load_raw(TRawContext& c);
