// Camera identification: the container, the maker and model names, and the
// ordered per-camera rules that give geometry, filter pattern, levels,
// white balance, colour matrix and loader.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>
#include <strings.h>

#include "imaging/raw/raw_decoder.h"

namespace {

// Works out from a file's container and names how its picture is to be decoded, and leaves the
// answer in the context. IdentifyCamera clears the state of the previous file, has the container
// parsed, brings the names into a comparable form and sets defaults. The camera table then
// overrides these: the first matching row sets its fields, and its rule function, if it has one,
// runs last and may read the file, rename the camera or reject it. Checks and matrix adjustments
// follow. The tests move the stream, so a final seek puts it at the picture data.
bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
bool equalsNoCase(const std::string& s, const char* text) { return strcasecmp(s.c_str(), text) == 0; }

// A make that contains one of these is replaced by it, which lets later code compare makes for
// equality. The search minds the case, so a spelling in other capitals stays as the file gave it
// and needs a row with makeAnyCase.
constexpr const char* kMakerNames[] = {"Canon", "NIKON", "Kodak", "PENTAX", "MINOLTA", "Minolta", "Konica"};

// Order matters here: the make has to be shortened and trimmed before it can be recognised at the
// start of the model.
void normaliseNames(TRawContext& c) {
  for (const char* name : kMakerNames)
    if (contains(c.Make, name)) c.Make = name;
  if (startsWith(c.Make, "KODAK")) {
    if (c.Make.size() > 16) c.Make.resize(16);
    if (c.Model.size() > 16) c.Model.resize(16);
  }
  auto trimRight = [](std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
  };
  trimRight(c.Make);
  trimRight(c.Model);
  // Removes the make and the one character after it: make "ABC" and model "ABC X1" leave "X1". The
  // minimum covers a model that is no longer than the make, which becomes empty.
  if (!c.Make.empty() && startsWith(c.Model, c.Make.c_str()))
    c.Model.erase(0, std::min(c.Model.size(), c.Make.size() + 1));
}

// Each call writes the three arguments, with 0 for those not given, so a change of loader does not
// leave the arguments of the one before.
void setLoader(TRawContext& c, TRawLoadProc proc, int32_t a = 0, int32_t b = 0, int32_t d = 0) {
  c.LoadRawProc = proc;
  c.LoaderArgs[0] = a;
  c.LoaderArgs[1] = b;
  c.LoaderArgs[2] = d;
}

// The two byte order marks of TIFF, "MM" for high byte first and "II" for low byte first.
constexpr int32_t kBig = 0x4D4D, kLittle = 0x4949;
void unpacked(TRawContext& c, int32_t order, int32_t shift) { setLoader(c, unpacked_load_raw, order, shift); }

void size(TRawContext& c, int32_t height, int32_t width) {
  c.Height = height;
  c.Width = width;
}

// White-balance multipliers m0..m3 of a camera rule.
void mul(TRawContext& c, float m0, float m1, float m2, float m3 = 1.0f) {
  const float m[4] = {m0, m1, m2, m3};
  for (int i = 0; i < 4; ++i) c.ChannelMultipliers[i] = m[i];
}
void mul02(TRawContext& c, float m0, float m2) { mul(c, m0, 1, m2); }

// The compression tag is taken at its word except for one model, whose files can carry it over
// packed data. There the 16 bytes at positions 15, 31 and so on to 255 decide: one that is not
// zero means compressed. The test needs DataOffset to be known and moves the stream.
bool nikon_data_is_compressed(TRawContext& c) {
  if (c.TiffCompression != 34713) return false;
  if (c.Model != "D100") return true;
  uint8_t test[256];
  c.Seek(c.DataOffset);
  c.Stream->Read(test, sizeof test);
  for (int i = 15; i < 256; i += 16)
    if (test[i]) return true;
  return false;
}

// The four values are the bytes made of one repeated bit pair: 00, 01, 10 or 11. Evenly spread
// bytes would give about 8 of each value in 2000, so more than 400 of one of them is a clear sign
// of this file layout.
bool nikon_e990_test(TRawContext& c) {
  int count[256] = {};
  uint8_t bytes[2000];
  c.Seek(2383920);
  c.Stream->Read(bytes, sizeof bytes);
  for (uint8_t b : bytes) ++count[b];
  for (int v : {0, 85, 170, 255})
    if (count[v] > 400) return true;
  return false;
}

bool nikon_e2100_test(TRawContext& c) {
  uint8_t t[12];
  c.Seek(0);
  for (int i = 0; i < 1024; ++i) {
    c.Stream->Read(t, sizeof t);
    // Bits 4 and 5 of bytes 2, 4, 7 and 9 and bits 0 and 1 of bytes 1, 6, 8 and 11 must all be
    // set. A 0x30 in byte 2 passes, a 0x10 does not, and one failing group of 12 bytes settles the
    // answer.
    if ((((t[2] & t[4] & t[7] & t[9]) >> 4) & t[1] & t[6] & t[8] & t[11] & 3) != 3) return false;
  }
  return true;
}

// Tells two cameras apart by the last 424 bytes of the file: true as soon as one of them is not
// zero.
bool minolta_z2_test(TRawContext& c) {
  uint8_t tail[424];
  c.Seek(c.Stream->Size() - 424);
  c.Stream->Read(tail, sizeof tail);
  return std::any_of(std::begin(tail), std::end(tail), [](uint8_t b) { return b != 0; });
}

// Sets loader, white level and multipliers for this family and reads the white balance stored at
// pos. The fixed multipliers are set whether or not the values read are usable.
void minoltaWhiteBalance(TRawContext& c, int64_t pos) {
  unpacked(c, kBig, -4);
  c.WhiteLevel = 15856;
  c.ByteOrder = kRawOrderMM;
  c.Seek(pos);
  // The variables are initialised from left to right, so they take four 16-bit numbers in file
  // order. The byte order must be set before this. A zero divisor gives 0, the value
  // IdentifyCamera starts CameraRed and CameraBlue with.
  const float a = c.Get2(), b = c.Get2(), cc = c.Get2(), d = c.Get2();
  c.CameraRed = cc != 0 ? a / cc : 0;
  c.CameraBlue = d != 0 ? b / d : 0;
  mul02(c, 1.42f, 1.25f);
}

// Kodak models: how the name is matched, the left margin that narrows the
// picture by 4 columns (-1: none), black level (-1: default), a monochrome
// or cyan-magenta-yellow sensor, and multipliers m0, m1, m2.
enum KodakMatch : uint8_t { kmModel, kmModelNoCase, kmModel2Prefix };
struct KodakRule {
  const char* Name;
  KodakMatch Match;
  int32_t Left, Black;
  bool Mono, Cmy;
  float M0, M1, M2;
};
// The first match applies. Full names are compared as a whole, so an entry that is the beginning
// of another, such as DCS460 and DCS460A, does not catch the longer one.
constexpr KodakRule kKodakRules[] = {
    {"NC2000F", kmModel, 1, -1, false, false, 1.509f, 1, 2.686f},
    {"EOSDCS3B", kmModel, 2, -1, false, false, 1.629f, 1, 2.767f},
    {"EOSDCS1", kmModel, 2, -1, false, false, 1.386f, 1, 2.405f},
    {"DCS315C", kmModel, -1, 32, false, false, 1, 1.068f, 1.036f},
    {"DCS330C", kmModel, -1, 32, false, false, 1, 1.012f, 1.804f},
    {"DCS420", kmModel, 2, -1, false, false, 1.327f, 1, 2.074f},
    {"DCS460", kmModel, 2, -1, false, false, 1.724f, 1, 2.411f},
    {"DCS460A", kmModel, 2, -1, true, false, 1, 1, 1},
    {"DCS520C", kmModel, -1, 720, false, false, 1.006f, 1, 1.858f},
    {"DCS560C", kmModel, -1, 750, false, false, 1, 1.053f, 1.703f},
    {"DCS620C", kmModel, -1, 720, false, false, 1, 1.002f, 1.818f},
    {"DCS62$", kmModel, -1, 740, false, true, 1.486f, 1, 1.28f},
    {"DCS660C", kmModel, -1, 855, false, false, 1.156f, 1, 1.626f},
    {"DCS660M", kmModel, -1, 855, true, false, 1, 1, 1},
    {"DCS72$", kmModel, -1, -1, false, true, 1.35f, 1, 1.18f},
    {"DCS760C", kmModel, -1, -1, false, false, 1.06f, 1, 1.72f},
    {"DCS760M", kmModel, -1, -1, true, false, 1, 1, 1},
    {"ProBack", kmModel, -1, -1, false, false, 1.06f, 1, 1.385f},
    {"PB645C", kmModel2Prefix, -1, -1, false, false, 1.0497f, 1, 1.3306f},
    {"PB645H", kmModel2Prefix, -1, -1, false, false, 1.201f, 1, 1.5061f},
    {"PB645M", kmModel2Prefix, -1, -1, false, false, 1.01755f, 1, 1.5424f},
    {"DCS Pro 14n", kmModelNoCase, -1, -1, false, false, 1, 1.0323f, 1.258f},
    {"DCS Pro 14nx", kmModelNoCase, -1, -1, false, false, 1.336f, 1, 1.3155f},
    {"DCS Pro SLR/c", kmModelNoCase, -1, -1, false, false, 1.425f, 1, 1.293f},
    {"DCS Pro SLR/n", kmModelNoCase, -1, -1, false, false, 1.324f, 1, 1.483f},
};

bool kodakMatches(const TRawContext& c, const KodakRule& r) {
  switch (r.Match) {
    case kmModel: return c.Model == r.Name;
    case kmModelNoCase: return equalsNoCase(c.Model, r.Name);
    case kmModel2Prefix: return startsWith(c.Model2, r.Name);
  }
  return false;
}

// The rules for Kodak cameras. False: the compression is not one the
// decoder knows.
bool kodakRules(TRawContext& c) {
  // A reference, not a copy: the renames below change m as well. The name tests form one else-if
  // chain, so a new name is not tested again.
  const std::string& m = c.Model;
  // Set before the table is searched, because a monochrome entry clears it again.
  c.FilterPattern = 0x61616161;
  for (const KodakRule& r : kKodakRules) {
    if (!kodakMatches(c, r)) continue;
    if (r.Left >= 0) {
      c.Width -= 4;
      c.LeftMargin = r.Left;
    }
    if (r.Black >= 0) c.Black = r.Black;
    if (r.Mono) {
      c.Colors = 1;
      c.FilterPattern = 0;
    }
    c.IsCmy = r.Cmy;
    mul(c, r.M0, r.M1, r.M2);
    if (m == "NC2000F") c.CurveLength = 176;
    break;
  }

  // Without a compression tag the value is still the 0 set by IdentifyCamera, and it is handled
  // like 1, uncompressed. An unknown value fails the identification at once, even for a model that
  // would get its own loader further down.
  switch (c.TiffCompression) {
    case 0:
    case 1: setLoader(c, kodak_easy_load_raw); break;
    case 7: setLoader(c, jpeg_lossless_load_raw); break;
    // Accepted without a loader. Unless a model test below sets one, LoadRawProc stays null and
    // IdentifyCamera turns the file down.
    case 32867: break;
    case 65000:
      if (c.TiffPhotometric == 32803) {
        setLoader(c, kodak_65000_load_raw);
      } else {
        // This loader delivers full colour, hence no filter pattern. The upper limit INT32_MAX - 1
        // is itself even, so a clamped size is still made of pairs.
        setLoader(c, kodak_65000_yuv_load_raw);
        // Rounded up to pairs, computed wide: sizes come from the file.
        c.Height = static_cast<int32_t>(std::min<int64_t>((int64_t(c.Height) + 1) & ~int64_t(1), INT32_MAX - 1));
        c.Width = static_cast<int32_t>(std::min<int64_t>((int64_t(c.Width) + 1) & ~int64_t(1), INT32_MAX - 1));
        c.FilterPattern = 0;
      }
      break;
    default: return false;
  }

  // These models store a picture in one of two widths, and the file size tells which: above 99999
  // bytes it is 512 stored columns with 501 in use, otherwise 256 with 249.
  const bool big = c.Stream->Size() > 99999;
  if (m == "DC20") {
    c.Height = 242;
    c.Width = big ? 501 : 249;
    c.RawWidth = big ? 512 : 256;
    // One byte more than a stored row, so 513 or 257.
    c.DataOffset = c.RawWidth + 1;
    c.Colors = 4;
    c.FilterPattern = 0x8D8D8D8D;
    blend_dc20_matrix(c, 0.5f);
    mul(c, 1, 1.179f, 1.209f, 1.036f);
    setLoader(c, kodak_easy_load_raw);
  } else if (contains(m, "DC25")) {
    c.Model = "DC25";
    c.Height = 242;
    c.Width = big ? 501 : 249;
    c.RawWidth = big ? 512 : 256;
    c.DataOffset = big ? 15937 : 15681;
    c.Colors = 4;
    c.FilterPattern = 0xB4B4B4B4;
    setLoader(c, kodak_easy_load_raw);
  } else if (m == "Digital Camera 40") {
    c.Model = "DC40";
    size(c, 512, 768);
    c.DataOffset = 1152;
    setLoader(c, radc_load_raw);
  } else if (contains(m, "DC50")) {
    c.Model = "DC50";
    size(c, 512, 768);
    c.DataOffset = 19712;
    setLoader(c, radc_load_raw);
  } else if (contains(m, "DC120")) {
    c.Model = "DC120";
    size(c, 976, 848);
    // Reached only with a compression the switch accepted; 7 means JPEG and the others use the
    // shuffled layout.
    setLoader(c, c.TiffCompression == 7 ? kodak_dc120_jpeg_load_raw : kodak_dc120_shuffled_load_raw);
  }
  return true;
}

// Active size and margins of a sensor.
void geometry(TRawContext& c, int32_t height, int32_t width, int32_t top, int32_t left) {
  size(c, height, width);
  c.TopMargin = top;
  c.LeftMargin = left;
}

// Cameras known by a stored dimension: the geometry, white level (0: the
// default) and red and blue multipliers of each.
struct SizeRule {
  int32_t Key;
  int32_t Height, Width, Top, Left, White;
  float M0, M2;
};

// The key is the stored width. Left margin and active width must fit in it: 2144 columns with 4 on
// the left and 2088 in use leave 52 on the right, which the lossless JPEG loader sums for the
// black level.
constexpr SizeRule kCanonByRawWidth[] = {
    {2144, 1550, 2088, 8, 4, 0, 1.785f, 1.266f},    {2224, 1448, 2176, 6, 48, 0, 1.592f, 1.261f},
    {2376, 1720, 2312, 6, 12, 0, 1.855f, 1.339f},   {2672, 1960, 2616, 6, 12, 0, 1.895f, 1.403f},
    {3152, 2056, 3088, 12, 64, 16000, 2.242f, 1.245f}, {3160, 2328, 3112, 12, 44, 0, 1.85f, 1.53f},
    {3344, 2472, 3288, 6, 4, 0, 1.621f, 1.528f},
};

// Returns null for an unknown key, and callers test for it or rely on a test made before.
const SizeRule* findSizeRule(std::span<const SizeRule> rules, int32_t key) {
  for (const SizeRule& r : rules)
    if (r.Key == key) return &r;
  return nullptr;
}

void applySizeRule(TRawContext& c, const SizeRule& r) {
  geometry(c, r.Height, r.Width, r.Top, r.Left);
  if (r.White) c.WhiteLevel = r.White;
  mul02(c, r.M0, r.M2);
}

// The width alone does not settle the camera: some models share a width but need other multipliers
// or a four-colour filter. Their values go on top of the common rule, so it has to be applied
// first.
void canonByRawWidth(TRawContext& c, const SizeRule& rule) {
  const std::string& m = c.Model;
  applySizeRule(c, rule);
  if (rule.Key == 2144 && m == "PowerShot G1") {
    c.Colors = 4;
    c.FilterPattern = 0xB4B4B4B4;
    mul(c, 1.446f, 1.405f, 1.016f);
  } else if (rule.Key == 2376 && (m == "PowerShot G2" || m == "PowerShot S40")) {
    mul02(c, 1.965f, 1.208f);
  } else if (rule.Key == 3152 && m == "EOS Kiss Digital") {
    mul02(c, 1.882f, 1.094f);
  }
}

void minoltaRules(TRawContext& c) {
  const std::string& m = c.Model;
  unpacked(c, kBig, -2);
  c.WhiteLevel = 15860;
  // Index 8 is the character right after the eight of "DiMAGE A" or "DiMAGE G". A shorter name
  // gives a null character, which matches none of the digits tested below.
  const char digit = m.size() > 8 ? m[8] : '\0';
  if (startsWith(m, "DiMAGE A")) {
    setLoader(c, packed_12bit_load_raw);
    c.WhiteLevel = digit == '1' ? 15916 : 16380;
    mul02(c, 1.42f, 1.25f);
  } else if (!startsWith(m, "DiMAGE G")) {
    mul02(c, 1.42f, 1.25f);
  } else {
    // Stays -1 for a model of this series that has no known position. Its picture size then also
    // remains the one the container gave.
    int64_t wbAt = -1;
    if (digit == '4') {
      size(c, 1716, 2304);
      c.DataOffset = 5056;
      wbAt = 2078;
    } else if (digit == '5') {
      size(c, 1956, 2607);
      c.RawWidth = 2624;
      c.DataOffset = 4016;
      wbAt = 1936;
    } else if (digit == '6') {
      size(c, 2136, 2848);
      c.DataOffset = 4032;
      wbAt = 2030;
    }
    c.FilterPattern = 0x61616161;
    if (wbAt >= 0) {
      minoltaWhiteBalance(c, wbAt);
    } else {
      // No position for this model's white balance: the loader and levels
      // of the family without the read.
      unpacked(c, kBig, -4);
      c.WhiteLevel = 15856;
      mul02(c, 1.42f, 1.25f);
    }
  }
}

// What the table cannot say in fields: rules that test the file, rename the
// camera or depend on what the file gave. Each runs after its row's fields;
// false fails the identification.
bool canonRawWidthKnown(const TRawContext& c) {
  return c.IsCanon && findSizeRule(kCanonByRawWidth, c.RawWidth) != nullptr;
}
// The lookup cannot return null here: canonRawWidthKnown has found the same key, and the row sets
// no rawWidth in between.
bool canonRawWidthRule(TRawContext& c) {
  canonByRawWidth(c, *findSizeRule(kCanonByRawWidth, c.RawWidth));
  return true;
}

// Applies when the tag says compressed but nikon_data_is_compressed found packed data and
// IdentifyCamera chose the packed loader. The stored width is taken before Width grows: 3000 gives
// a RawWidth of 3006 and a Width of 3003.
bool nikonD100(TRawContext& c) {
  if (c.TiffCompression == 34713 && c.LoadRawProc == nikon_packed_load_raw) {
    c.RawWidth = c.Width + 6;
    c.Width += 3;
  }
  return true;
}

// Two cameras arrive under one model name with the same size and four colours, which the row has
// set. The byte statistics pick the filter pattern and multipliers, and the second camera gets its
// own name.
bool nikonE990(TRawContext& c) {
  if (nikon_e990_test(c)) {
    c.FilterPattern = 0xB4B4B4B4;
    set_coolpix_matrix(c);
    mul(c, 1.196f, 1.246f, 1.018f);
  } else {
    c.Model = "E995";
    c.FilterPattern = 0xE1E1E1E1;
    mul(c, 1.253f, 1.178f, 1, 1.035f);
  }
  return true;
}

// The row gives only the width. In the first case the default three colours and filter remain; in
// the second the loader remains the one IdentifyCamera chose from the compression test.
bool nikonE2100(TRawContext& c) {
  if (nikon_e2100_test(c)) {
    c.Height = 1206;
    setLoader(c, packed_12_interlaced_load_raw);
    mul02(c, 1.945f, 1.04f);
  } else {
    c.Model = "E2500";
    c.Height = 1204;
    c.FilterPattern = 0x4B4B4B4B;
    c.Colors = 4;
    mul(c, 1.3f, 1.3f, 1, 1.148f);
  }
  return true;
}

// A file of another make can carry this model name. Renaming it here does not bring in the rules
// of the new make, since the table is left after one row; the size and filter of this row stay.
bool nikonE4300(TRawContext& c) {
  if (minolta_z2_test(c)) {
    c.Make = "Minolta";
    c.Model = "DiMAGE Z2";
    setLoader(c, packed_12_interlaced_load_raw);
  }
  return true;
}

bool minoltaBalanceAt2032(TRawContext& c) {
  minoltaWhiteBalance(c, 2032);
  return true;
}

bool minolta(TRawContext& c) {
  minoltaRules(c);
  return true;
}

bool phaseOne(TRawContext& c) {
  // Stored height, model name and rule.
  static constexpr std::pair<const char*, SizeRule> kPhaseOne[] = {
      {"LightPhase", {2060, 2048, 3080, 5, 22, 0, 1.331f, 1.154f}},
      {"H10", {2682, 2672, 4012, 5, 26, 0, 1, 1}},
      {"H20", {4128, 4098, 4098, 20, 26, 0, 1.963f, 1.43f}},
      {"H25", {5488, 5458, 4098, 20, 26, 0, 2.8f, 1.2f}},
  };
  // The stored height names the model. With an unknown height the model name and the size from the
  // container stay, and the filter below is still set.
  for (const auto& [name, rule] : kPhaseOne)
    if (rule.Key == c.RawHeight) {
      c.Model = name;
      applySizeRule(c, rule);
    }
  // An odd top margin moves the picture by one row against the filter and needs the pattern with
  // its rows swapped. This has to follow the loop, which sets the margin: 5 gives the first
  // pattern, 20 the second.
  c.FilterPattern = (c.TopMargin & 1) ? 0x94949494 : 0x49494949;
  return true;
}

bool sinarHead(const TRawContext& c) { return std::memcmp(c.Head, "8BPS", 4) == 0; }
bool sinar(TRawContext& c) {
  c.Seek(14);
  const uint32_t h = c.Get4(), w = c.Get4();
  // The header stores unsigned sizes. Without the limit a large one would turn negative in the
  // cast.
  c.Height = static_cast<int32_t>(std::min<uint32_t>(h, INT32_MAX));
  c.Width = static_cast<int32_t>(std::min<uint32_t>(w, INT32_MAX));
  return true;
}

// A picture taller than it is wide needs another filter pattern; the wide form keeps the default.
bool leaf(TRawContext& c) {
  if (c.Width < c.Height) c.FilterPattern = 0x16161616;
  return true;
}

bool rollei(TRawContext& c) {
  if (c.RawWidth == 1316)
    geometry(c, 1030, 1300, 1, 6);
  else if (c.RawWidth == 2568)
    geometry(c, 1960, 2560, 2, 8);
  return true;
}

// Height and width are recognised separately, because the file can hold a reduced number of rows
// with the full number of columns. Sizes not listed stay as stored.
bool sigma(TRawContext& c) {
  if (c.RawHeight == 763) {
    c.Height = 756;
    c.TopMargin = 2;
  } else if (c.RawHeight == 1531) {
    c.Height = 1514;
    c.TopMargin = 7;
  }
  if (c.RawWidth == 1152) {
    c.Width = 1136;
    c.LeftMargin = 8;
  } else if (c.RawWidth == 2304) {
    c.Width = 2271;
    c.LeftMargin = 17;
  }
  // 756 rows against 2271 columns give 1512 < 2271, so the rows are to be doubled in height; 1514
  // rows give 3028 and stay single.
  if (int64_t(c.Height) * 2 < c.Width) c.YMag = 2;
  c.FilterPattern = 0;
  c.IsFoveon = true;
  // The matrix is built from the multipliers.
  if (c.Model == "SD10")
    mul02(c, 1.179f * 2.07f, 0.713f * 2.3f);
  else
    mul02(c, 1.179f, 0.713f);
  set_sigma_matrix(c);
  return true;
}

// One camera of the table: how it is recognised (every key given must hold)
// and what it sets. A field left at 0 (null) leaves the context as it is;
// the multipliers are set when m0 is not 0.
struct CameraRow {
  const char* models[3] = {};            // Model equals one of them
  const char* make = nullptr;            // Make equals it
  bool makeAnyCase = false;
  const char* modelPrefix = nullptr;     // Model begins with it
  bool (*matches)(const TRawContext& c) = nullptr;
  int32_t height = 0, width = 0, rawHeight = 0, rawWidth = 0, top = 0, left = 0;
  int64_t dataOffset = 0;
  int32_t colors = 0;
  uint32_t filter = 0;
  int32_t black = 0, white = 0, yMag = 0;
  TRawLoadProc loader = nullptr;
  int32_t args[3] = {};
  float mul[4] = {};
  void (*matrix)(TRawContext& c) = nullptr;
  bool (*rule)(TRawContext& c) = nullptr;
};

// The cameras in the order they are tried; the first row that matches
// applies. A Kodak make leaves the table for the Kodak rules at its row.
constexpr CameraRow kCameraTable[] = {
    {.models = {"PowerShot 600"}, .height = 613, .width = 854, .colors = 4, .filter = 0xE1E4E1E4,
     .loader = canon_600_load_raw, .mul = {1.137f, 1.257f, 1, 1}},
    {.models = {"PowerShot A5", "PowerShot A5 Zoom"}, .height = 776, .width = 960, .rawWidth = 992, .colors = 4,
     .filter = 0x1E4E1E4E, .loader = canon_a5_load_raw, .mul = {1.5842f, 1.2966f, 1.0419f, 1}},
    {.models = {"PowerShot A50"}, .height = 968, .width = 1290, .rawWidth = 1320, .colors = 4, .filter = 0x1B4E4B1E,
     .loader = canon_a5_load_raw, .mul = {1.75f, 1.381f, 1, 1.182f}},
    {.models = {"PowerShot Pro70"}, .height = 1024, .width = 1552, .colors = 4, .filter = 0x1E4B4E1B,
     .loader = canon_a5_load_raw, .mul = {1.389f, 1.343f, 1, 1.034f}},
    {.models = {"PowerShot Pro90 IS"}, .width = 1896, .colors = 4, .filter = 0xB4B4B4B4,
     .mul = {1.496f, 1.509f, 1, 1.009f}},
    {.matches = canonRawWidthKnown, .rule = canonRawWidthRule},
    {.models = {"EOS-1D"}, .height = 1662, .width = 2496, .dataOffset = 288912, .mul = {1.976f, 1, 1.282f, 1}},
    {.models = {"EOS-1DS"}, .height = 2718, .width = 4082, .dataOffset = 289168, .white = 14464,
     .mul = {1.66f, 1, 1.13f, 1}},
    // Active size: the stored one less the margins.
    {.models = {"EOS-1D Mark II", "EOS 20D"}, .height = 2360 - 12, .width = 3596 - 74, .rawHeight = 2360,
     .rawWidth = 3596, .top = 12, .left = 74, .filter = 0x94949494, .mul = {1.95f, 1, 1.36f, 1}},
    {.models = {"EOS-1Ds Mark II"}, .height = 3349 - 13, .width = 5108 - 98, .rawHeight = 3349, .rawWidth = 5108,
     .top = 13, .left = 98, .filter = 0x94949494, .white = 14848, .mul = {1.609f, 1, 1.848f, 1}},
    {.models = {"EOS D2000C"}, .black = 800, .mul = {1, 1, 1.25f, 1}},
    {.models = {"D1"}, .filter = 0x16161616, .mul = {0.838f, 1, 1.095f, 1}},
    {.models = {"D1H"}, .filter = 0x16161616, .mul = {2.301f, 1, 1.129f, 1}},
    {.models = {"D1X"}, .width = 4024, .filter = 0x16161616, .yMag = 2, .mul = {1.91f, 1, 1.22f, 1}},
    {.models = {"D100"}, .filter = 0x61616161, .white = 15632, .mul = {2.374f, 1, 1.677f, 1}, .rule = nikonD100},
    {.models = {"D2H"}, .width = 2482, .left = 6, .filter = 0x49494949, .mul = {2.8f, 1, 1.2f, 1}},
    {.models = {"D70"}, .filter = 0x16161616, .mul = {2.043f, 1, 1.625f, 1}},
    {.models = {"E950"}, .height = 1203, .width = 1616, .colors = 4, .filter = 0x4B4B4B4B,
     .loader = packed_10_interlaced_load_raw, .mul = {1.18193f, 1, 1.16452f, 1.1725f}, .matrix = set_coolpix_matrix},
    {.models = {"E990"}, .height = 1540, .width = 2064, .colors = 4, .rule = nikonE990},
    {.models = {"E2100"}, .width = 1616, .rule = nikonE2100},
    {.models = {"E4300"}, .height = 1710, .width = 2288, .filter = 0x16161616, .rule = nikonE4300},
    {.models = {"E4500"}, .height = 1708, .width = 2288, .colors = 4, .filter = 0xB4B4B4B4,
     .mul = {1.3f, 1.3f, 1, 1.148f}},
    {.models = {"E5000", "E5700"}, .colors = 4, .filter = 0xB4B4B4B4, .mul = {1.3f, 1.3f, 1, 1.148f}},
    {.models = {"E5400"}, .filter = 0x16161616, .mul = {1.7f, 1, 1.344f, 1}},
    {.models = {"E8700", "E8800"}, .filter = 0x16161616, .mul = {2.131f, 1, 1.3f, 1}},
    {.models = {"FinePixS2Pro"}, .height = 3584, .width = 3583, .filter = 0x61616161, .black = 512,
     .loader = fuji_s2pro_load_raw, .mul = {1.424f, 1, 1.718f, 1}},
    {.models = {"FinePix S5000"}, .height = 2499, .width = 2500, .filter = 0x49494949, .white = 63488,
     .loader = fuji_diagonal_load_raw, .args = {1472, 1423, 2152}, .mul = {1.639f, 1, 1.438f, 1}},
    {.models = {"FinePix S7000"}, .height = 3587, .width = 3588, .filter = 0x49494949, .white = 63488,
     .loader = fuji_diagonal_load_raw, .args = {2048, 2047, 3080}, .mul = {1.62f, 1, 1.38f, 1}},
    {.models = {"FinePix E550"}, .height = 3587, .width = 3588, .filter = 0x49494949, .white = 63488,
     .loader = fuji_diagonal_load_raw, .args = {2048, 2047, 3080}, .mul = {1.45f, 1, 1.25f, 1}},
    {.models = {"FinePix F700", "FinePix S20Pro"}, .height = 2523, .width = 2524, .filter = 0x49494949,
     .white = 15872, .loader = fuji_f700_load_raw, .mul = {1.639f, 1, 1.438f, 1}},
    {.models = {"Digital Camera KD-400Z"}, .height = 1712, .width = 2312, .rawWidth = 2336, .dataOffset = 4034,
     .rule = minoltaBalanceAt2032},
    {.models = {"Digital Camera KD-510Z"}, .height = 1956, .width = 2607, .rawWidth = 2624, .dataOffset = 4032,
     .filter = 0x61616161, .rule = minoltaBalanceAt2032},
    {.make = "MINOLTA", .makeAnyCase = true, .rule = minolta},
    {.models = {"*ist D"}, .height = 2024, .width = 3040, .dataOffset = 65536, .loader = unpacked_load_raw,
     .args = {kBig, -2}, .mul = {1.76f, 1.07f, 1, 1}},
    {.models = {"Optio S"}, .height = 1544, .width = 2068, .rawWidth = 3136, .loader = packed_12bit_load_raw,
     .mul = {1.506f, 1, 1.152f, 1}},
    {.models = {"Optio S4"}, .height = 1737, .width = 2324, .rawWidth = 3520, .loader = packed_12bit_load_raw,
     .mul = {1.308f, 1, 1.275f, 1}},
    {.make = "Phase One", .white = 65535, .loader = phase_one_scrambled_load_raw, .rule = phaseOne},
    {.models = {"Ixpress"}, .height = 4084, .width = 4080, .filter = 0x49494949, .white = 65535,
     .loader = ixpress_16bit_load_raw, .mul = {1.963f, 1, 1.43f, 1}},
    {.make = "Sinar", .matches = sinarHead, .dataOffset = 68, .filter = 0x61616161, .white = 65535,
     .loader = unpacked_load_raw, .args = {kBig, 0}, .rule = sinar},
    {.make = "Leaf", .white = 65535, .loader = unpacked_load_raw, .args = {kBig, 0}, .mul = {1.1629f, 1, 1.3556f, 1},
     .rule = leaf},
    {.models = {"DIGILUX 2", "DMC-LC1"}, .height = 1928, .width = 2568, .dataOffset = 1024,
     .loader = unpacked_load_raw, .args = {kLittle, 2}, .mul = {1.883f, 1, 1.367f, 1}},
    {.models = {"E-1"}, .filter = 0x61616161, .loader = unpacked_load_raw, .args = {kLittle, 2},
     .mul = {1.57f, 1, 1.48f, 1}},
    {.models = {"E-10"}, .loader = unpacked_load_raw, .args = {kBig, 2}, .mul = {1.43f, 1, 1.77f, 1}},
    {.modelPrefix = "E-20", .black = 640, .loader = unpacked_load_raw, .args = {kBig, 2},
     .mul = {1.43f, 1, 1.77f, 1}},
    {.models = {"C5050Z"}, .filter = 0x16161616, .loader = olympus_interlaced_load_raw,
     .mul = {1.533f, 1, 1.88f, 1}},
    {.models = {"C5060WZ"}, .loader = olympus_interlaced_load_raw, .mul = {2.285f, 1, 1.023f, 1}},
    {.models = {"C8080WZ"}, .filter = 0x16161616, .loader = olympus_interlaced_load_raw,
     .mul = {2.335f, 1, 1.323f, 1}},
    {.models = {"N DIGITAL"}, .height = 2047, .width = 3072, .dataOffset = 6656, .filter = 0x61616161,
     .loader = packed_12bit_load_raw, .mul = {1.366f, 1, 1.251f, 1}},
    {.models = {"DSC-F828"}, .height = 2460, .width = 3288, .rawWidth = 3360, .left = 5, .colors = 4,
     .filter = 0xB4B4B4B4, .loader = sony_f828_load_raw, .mul = {1.512f, 1.02f, 1.405f, 1},
     .matrix = set_sony_matrix},
    {.make = "KODAK", .makeAnyCase = true, .rule = kodakRules},
    {.make = "Rollei", .filter = 0x16161616, .loader = rollei_10bit_load_raw, .mul = {1.8f, 1, 1.3f, 1},
     .rule = rollei},
    {.make = "SIGMA", .white = 5600, .loader = foveon_tree_load_raw, .rule = sigma},
    {.models = {"PC-CAM 600"}, .height = 768, .width = 1024, .dataOffset = 1024, .filter = 0x49494949,
     .loader = eight_bit_load_raw, .mul = {1.14f, 1, 2.73f, 1}},
    {.models = {"QV-2000UX"}, .height = 1208, .width = 1632, .dataOffset = 3264, .loader = eight_bit_load_raw},
    {.models = {"QV-3*00EX"}, .height = 1546, .width = 2070, .rawWidth = 2080, .loader = eight_bit_load_raw},
    {.models = {"QV-4000"}, .height = 1700, .width = 2260, .loader = unpacked_load_raw, .args = {kBig, 2}},
    {.models = {"QV-5700"}, .height = 1924, .width = 2576, .loader = packed_10bit_load_raw},
    {.models = {"EX-P600"}, .height = 2142, .width = 2844, .rawWidth = 4288, .loader = packed_12bit_load_raw,
     .mul = {2.356f, 1.069f, 1, 1}},
    {.make = "Nucore", .filter = 0x61616161, .loader = nucore_load_raw},
};

// A key the row does not give is skipped, so a row without a key would match every camera and hide
// those behind it. The model list counts as given when its first entry is filled.
bool rowMatches(const TRawContext& c, const CameraRow& r) {
  if (r.make && !(r.makeAnyCase ? equalsNoCase(c.Make, r.make) : c.Make == r.make)) return false;
  if (r.modelPrefix && !startsWith(c.Model, r.modelPrefix)) return false;
  if (r.models[0] && std::none_of(std::begin(r.models), std::end(r.models),
                                  [&](const char* m) { return m && c.Model == m; }))
    return false;
  return !r.matches || r.matches(c);
}

// The order is part of the design of a row: plain fields first, then loader and multipliers, then
// the matrix function, and the rule last, so that a rule can read and replace what the row has
// set.
bool applyRow(TRawContext& c, const CameraRow& r) {
  if (r.rawHeight) c.RawHeight = r.rawHeight;
  if (r.rawWidth) c.RawWidth = r.rawWidth;
  if (r.height) c.Height = r.height;
  if (r.width) c.Width = r.width;
  if (r.top) c.TopMargin = r.top;
  if (r.left) c.LeftMargin = r.left;
  if (r.dataOffset) c.DataOffset = r.dataOffset;
  if (r.colors) c.Colors = r.colors;
  if (r.filter) c.FilterPattern = r.filter;
  if (r.black) c.Black = r.black;
  if (r.white) c.WhiteLevel = r.white;
  if (r.yMag) c.YMag = r.yMag;
  // Loader and arguments go together: a row with args but no loader would leave both unchanged.
  if (r.loader) setLoader(c, r.loader, r.args[0], r.args[1], r.args[2]);
  if (r.mul[0] != 0) mul(c, r.mul[0], r.mul[1], r.mul[2], r.mul[3]);
  if (r.matrix) r.matrix(c);
  return !r.rule || r.rule(c);
}

// The first row that matches applies; a camera no row knows keeps the
// defaults. False fails the identification.
bool applyCameraTable(TRawContext& c) {
  // The search ends with the first match even if its rule fails. Rows for a single model must
  // therefore stand before a broader row that would also match them.
  for (const CameraRow& row : kCameraTable)
    if (rowMatches(c, row)) return applyRow(c, row);
  return true;
}

// Gives the greens of alternate rows a colour number of their own, 3. A nibble of the pattern
// holds two neighbouring cells of 2 bits: 9 is green and blue and becomes 11, 6 becomes 14, while
// 1 and 4 stay. So 0x94949494 turns into 0xB4B4B4B4.
void fourColorMode(TRawContext& c) {
  uint32_t pattern = 0;
  for (int shift = 0; shift < 32; shift += 4) {
    uint32_t nibble = (c.FilterPattern >> shift) & 0xF;
    if (nibble == 9) nibble = 11;
    else if (nibble == 6) nibble = 14;
    pattern |= nibble << shift;
  }
  c.FilterPattern = pattern;
  c.Colors = 4;
  c.ChannelMultipliers[3] = c.ChannelMultipliers[1];
  if (c.UseMatrix)
    for (auto& row : c.ColorMatrix) {
      // Green now arrives in two channels, so its share is split between them: 0.8 becomes 0.4 and
      // 0.4, and the sum stays the same. The copy must come after the halving.
      row[1] /= 2;
      row[3] = row[1];
    }
}

}  // namespace

// Returns 0 when the context is ready for LoadRawProc and 1 when the file has no make, is rejected
// by its rule or lacks a loader or a size.
int IdentifyCamera(TRawContext& c) {
  // These fields are cleared before parsing so that a value the container does not bring is not
  // left over from the previous file.
  c.RawHeight = c.RawWidth = 0;
  c.Flip = 0;
  c.Make.clear();
  c.Model.clear();
  c.Model2.clear();
  std::memset(c.WhiteSample, 0, sizeof c.WhiteSample);
  c.CameraRed = c.CameraBlue = 0;
  c.Timestamp = 0;
  c.DataOffset = 0;
  c.CurveOffset = 0;
  c.CurveLength = 0;
  c.TiffCompression = 0;
  c.TiffPhotometric = 0;
  // The lossless JPEG loader turns this on and does not turn it off, so it has to be reset for the
  // next file.
  c.SkipAfterFF = false;

  ParseRawContainer(c);
  normaliseNames(c);
  if (c.Make.empty()) return 1;

  // The defaults come after parsing, since the size starts from the stored one, and before the
  // table, whose rows change only what differs.
  c.LoadRawProc = nullptr;
  c.Height = c.RawHeight;
  c.Width = c.RawWidth;
  c.TopMargin = c.LeftMargin = 0;
  c.Colors = 3;
  c.FilterPattern = 0x94949494;
  c.Black = 0;
  c.IsCmy = c.IsFoveon = c.UseMatrix = false;
  for (float& m : c.ChannelMultipliers) m = 1.0f;
  c.XMag = c.YMag = 1;
  // 0x4000 is 16384, the 14-bit range that 12-bit samples fill when they are multiplied by 4.
  c.WhiteLevel = 0x4000;

  // Needed before the table runs, because canonRawWidthKnown reads it.
  c.IsCanon = c.Make == "Canon";
  if (c.IsCanon) {
    if (!c.IsCiff) {
      c.FilterPattern = 0x61616161;
      setLoader(c, jpeg_lossless_load_raw);
    } else if (c.RawWidth != 0) {
      setLoader(c, canon_compressed_load_raw);
    }
  }
  // A first choice from the data itself; a row or rule may replace it, and nikonD100 looks at it.
  if (c.Make == "NIKON") setLoader(c, nikon_data_is_compressed(c) ? nikon_compressed_load_raw : nikon_packed_load_raw);

  if (!applyCameraTable(c)) return 1;

  // A picture without rows or columns is nothing to decode.
  if (!c.LoadRawProc || c.Height <= 0 || c.Width <= 0) return 1;
  // Filled in after the table, which may have changed the active size, so that a file without
  // stored dimensions is treated as having no margins.
  if (c.RawHeight == 0) c.RawHeight = c.Height;
  if (c.RawWidth == 0) c.RawWidth = c.Width;

  if (c.Colors == 4 && !c.UseMatrix) invert_cmyg_matrix(c);
  // Tested again after the call above, not in an else branch, so a matrix switched on there is
  // scaled too.
  if (c.UseMatrix)
    for (int k = 0; k < c.Colors; ++k) {
      c.ColorMatrix[0][k] *= c.RedScale;
      c.ColorMatrix[2][k] *= c.BlueScale;
    }
  // Needs a filter pattern and exactly three colours: full-colour data has no second green to
  // separate, and a four-colour sensor already uses number 3.
  if (c.FourColorRgb && c.FilterPattern != 0 && c.Colors == 3) fourColorMode(c);
  c.Seek(c.DataOffset);
  return 0;
}
