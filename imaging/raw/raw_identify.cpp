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

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }
bool equalsNoCase(const std::string& s, const char* text) { return strcasecmp(s.c_str(), text) == 0; }

constexpr const char* kMakerNames[] = {"Canon", "NIKON", "Kodak", "PENTAX", "MINOLTA", "Minolta", "Konica"};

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
  if (!c.Make.empty() && startsWith(c.Model, c.Make.c_str()))
    c.Model.erase(0, std::min(c.Model.size(), c.Make.size() + 1));
}

void setLoader(TRawContext& c, TRawLoadProc proc, int32_t a = 0, int32_t b = 0, int32_t d = 0) {
  c.LoadRawProc = proc;
  c.LoaderArgs[0] = a;
  c.LoaderArgs[1] = b;
  c.LoaderArgs[2] = d;
}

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
    if ((((t[2] & t[4] & t[7] & t[9]) >> 4) & t[1] & t[6] & t[8] & t[11] & 3) != 3) return false;
  }
  return true;
}

bool minolta_z2_test(TRawContext& c) {
  uint8_t tail[424];
  c.Seek(c.Stream->Size() - 424);
  c.Stream->Read(tail, sizeof tail);
  return std::any_of(std::begin(tail), std::end(tail), [](uint8_t b) { return b != 0; });
}

void minoltaWhiteBalance(TRawContext& c, int64_t pos) {
  unpacked(c, kBig, -4);
  c.WhiteLevel = 15856;
  c.ByteOrder = kRawOrderMM;
  c.Seek(pos);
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
  const std::string& m = c.Model;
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

  switch (c.TiffCompression) {
    case 0:
    case 1: setLoader(c, kodak_easy_load_raw); break;
    case 7: setLoader(c, jpeg_lossless_load_raw); break;
    case 32867: break;
    case 65000:
      if (c.TiffPhotometric == 32803) {
        setLoader(c, kodak_65000_load_raw);
      } else {
        setLoader(c, kodak_65000_yuv_load_raw);
        // Rounded up to pairs, computed wide: sizes come from the file.
        c.Height = static_cast<int32_t>(std::min<int64_t>((int64_t(c.Height) + 1) & ~int64_t(1), INT32_MAX - 1));
        c.Width = static_cast<int32_t>(std::min<int64_t>((int64_t(c.Width) + 1) & ~int64_t(1), INT32_MAX - 1));
        c.FilterPattern = 0;
      }
      break;
    default: return false;
  }

  const bool big = c.Stream->Size() > 99999;
  if (m == "DC20") {
    c.Height = 242;
    c.Width = big ? 501 : 249;
    c.RawWidth = big ? 512 : 256;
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

constexpr SizeRule kCanonByRawWidth[] = {
    {2144, 1550, 2088, 8, 4, 0, 1.785f, 1.266f},    {2224, 1448, 2176, 6, 48, 0, 1.592f, 1.261f},
    {2376, 1720, 2312, 6, 12, 0, 1.855f, 1.339f},   {2672, 1960, 2616, 6, 12, 0, 1.895f, 1.403f},
    {3152, 2056, 3088, 12, 64, 16000, 2.242f, 1.245f}, {3160, 2328, 3112, 12, 44, 0, 1.85f, 1.53f},
    {3344, 2472, 3288, 6, 4, 0, 1.621f, 1.528f},
};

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

void storedMinusMargins(TRawContext& c, int32_t rawHeight, int32_t rawWidth, int32_t top, int32_t left) {
  c.RawHeight = rawHeight;
  c.RawWidth = rawWidth;
  geometry(c, rawHeight - top, rawWidth - left, top, left);
  c.FilterPattern = 0x94949494;
}

void minoltaRules(TRawContext& c) {
  const std::string& m = c.Model;
  unpacked(c, kBig, -2);
  c.WhiteLevel = 15860;
  const char digit = m.size() > 8 ? m[8] : '\0';
  if (startsWith(m, "DiMAGE A")) {
    setLoader(c, packed_12bit_load_raw);
    c.WhiteLevel = digit == '1' ? 15916 : 16380;
    mul02(c, 1.42f, 1.25f);
  } else if (!startsWith(m, "DiMAGE G")) {
    mul02(c, 1.42f, 1.25f);
  } else {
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

// The ordered camera rules; the first that matches applies. False fails
// the identification.
bool applyCameraTable(TRawContext& c) {
  const std::string& m = c.Model;
  const std::string& make = c.Make;
  if (m == "PowerShot 600") {
    size(c, 613, 854);
    c.Colors = 4;
    c.FilterPattern = 0xE1E4E1E4;
    setLoader(c, canon_600_load_raw);
    mul(c, 1.137f, 1.257f, 1);
  } else if (m == "PowerShot A5" || m == "PowerShot A5 Zoom") {
    size(c, 776, 960);
    c.RawWidth = 992;
    c.Colors = 4;
    c.FilterPattern = 0x1E4E1E4E;
    setLoader(c, canon_a5_load_raw);
    mul(c, 1.5842f, 1.2966f, 1.0419f);
  } else if (m == "PowerShot A50") {
    size(c, 968, 1290);
    c.RawWidth = 1320;
    c.Colors = 4;
    c.FilterPattern = 0x1B4E4B1E;
    setLoader(c, canon_a5_load_raw);
    mul(c, 1.75f, 1.381f, 1, 1.182f);
  } else if (m == "PowerShot Pro70") {
    size(c, 1024, 1552);
    c.Colors = 4;
    c.FilterPattern = 0x1E4B4E1B;
    setLoader(c, canon_a5_load_raw);
    mul(c, 1.389f, 1.343f, 1, 1.034f);
  } else if (m == "PowerShot Pro90 IS") {
    c.Width = 1896;
    c.Colors = 4;
    c.FilterPattern = 0xB4B4B4B4;
    mul(c, 1.496f, 1.509f, 1, 1.009f);
  } else if (const SizeRule* rule = c.IsCanon ? findSizeRule(kCanonByRawWidth, c.RawWidth) : nullptr) {
    canonByRawWidth(c, *rule);
  } else if (m == "EOS-1D") {
    size(c, 1662, 2496);
    c.DataOffset = 288912;
    mul02(c, 1.976f, 1.282f);
  } else if (m == "EOS-1DS") {
    size(c, 2718, 4082);
    c.DataOffset = 289168;
    c.WhiteLevel = 14464;
    mul02(c, 1.66f, 1.13f);
  } else if (m == "EOS-1D Mark II" || m == "EOS 20D") {
    storedMinusMargins(c, 2360, 3596, 12, 74);
    mul02(c, 1.95f, 1.36f);
  } else if (m == "EOS-1Ds Mark II") {
    storedMinusMargins(c, 3349, 5108, 13, 98);
    c.WhiteLevel = 14848;
    mul02(c, 1.609f, 1.848f);
  } else if (m == "EOS D2000C") {
    c.Black = 800;
    mul(c, 1, 1, 1.25f);
  } else if (m == "D1") {
    c.FilterPattern = 0x16161616;
    mul02(c, 0.838f, 1.095f);
  } else if (m == "D1H") {
    c.FilterPattern = 0x16161616;
    mul02(c, 2.301f, 1.129f);
  } else if (m == "D1X") {
    c.Width = 4024;
    c.FilterPattern = 0x16161616;
    c.YMag = 2;
    mul02(c, 1.91f, 1.22f);
  } else if (m == "D100") {
    if (c.TiffCompression == 34713 && c.LoadRawProc == nikon_packed_load_raw) {
      c.RawWidth = c.Width + 6;
      c.Width += 3;
    }
    c.FilterPattern = 0x61616161;
    c.WhiteLevel = 15632;
    mul02(c, 2.374f, 1.677f);
  } else if (m == "D2H") {
    c.Width = 2482;
    c.LeftMargin = 6;
    c.FilterPattern = 0x49494949;
    mul02(c, 2.8f, 1.2f);
  } else if (m == "D70") {
    c.FilterPattern = 0x16161616;
    mul02(c, 2.043f, 1.625f);
  } else if (m == "E950") {
    size(c, 1203, 1616);
    c.FilterPattern = 0x4B4B4B4B;
    c.Colors = 4;
    setLoader(c, packed_10_interlaced_load_raw);
    set_coolpix_matrix(c);
    mul(c, 1.18193f, 1, 1.16452f, 1.1725f);
  } else if (m == "E990") {
    size(c, 1540, 2064);
    c.Colors = 4;
    if (nikon_e990_test(c)) {
      c.FilterPattern = 0xB4B4B4B4;
      set_coolpix_matrix(c);
      mul(c, 1.196f, 1.246f, 1.018f);
    } else {
      c.Model = "E995";
      c.FilterPattern = 0xE1E1E1E1;
      mul(c, 1.253f, 1.178f, 1, 1.035f);
    }
  } else if (m == "E2100") {
    c.Width = 1616;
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
  } else if (m == "E4300") {
    size(c, 1710, 2288);
    c.FilterPattern = 0x16161616;
    if (minolta_z2_test(c)) {
      c.Make = "Minolta";
      c.Model = "DiMAGE Z2";
      setLoader(c, packed_12_interlaced_load_raw);
    }
  } else if (m == "E4500") {
    size(c, 1708, 2288);
    c.FilterPattern = 0xB4B4B4B4;
    c.Colors = 4;
    mul(c, 1.3f, 1.3f, 1, 1.148f);
  } else if (m == "E5000" || m == "E5700") {
    c.FilterPattern = 0xB4B4B4B4;
    c.Colors = 4;
    mul(c, 1.3f, 1.3f, 1, 1.148f);
  } else if (m == "E5400") {
    c.FilterPattern = 0x16161616;
    mul02(c, 1.7f, 1.344f);
  } else if (m == "E8700" || m == "E8800") {
    c.FilterPattern = 0x16161616;
    mul02(c, 2.131f, 1.3f);
  } else if (m == "FinePixS2Pro") {
    size(c, 3584, 3583);
    c.FilterPattern = 0x61616161;
    setLoader(c, fuji_s2pro_load_raw);
    c.Black = 512;
    mul02(c, 1.424f, 1.718f);
  } else if (m == "FinePix S5000") {
    size(c, 2499, 2500);
    c.FilterPattern = 0x49494949;
    setLoader(c, fuji_diagonal_load_raw, 1472, 1423, 2152);
    c.WhiteLevel = 63488;
    mul02(c, 1.639f, 1.438f);
  } else if (m == "FinePix S7000" || m == "FinePix E550") {
    size(c, 3587, 3588);
    c.FilterPattern = 0x49494949;
    setLoader(c, fuji_diagonal_load_raw, 2048, 2047, 3080);
    c.WhiteLevel = 63488;
    if (m == "FinePix S7000")
      mul02(c, 1.62f, 1.38f);
    else
      mul02(c, 1.45f, 1.25f);
  } else if (m == "FinePix F700" || m == "FinePix S20Pro") {
    size(c, 2523, 2524);
    c.FilterPattern = 0x49494949;
    setLoader(c, fuji_f700_load_raw);
    c.WhiteLevel = 15872;
    mul02(c, 1.639f, 1.438f);
  } else if (m == "Digital Camera KD-400Z") {
    size(c, 1712, 2312);
    c.RawWidth = 2336;
    c.DataOffset = 4034;
    minoltaWhiteBalance(c, 2032);
  } else if (m == "Digital Camera KD-510Z") {
    size(c, 1956, 2607);
    c.RawWidth = 2624;
    c.FilterPattern = 0x61616161;
    c.DataOffset = 4032;
    minoltaWhiteBalance(c, 2032);
  } else if (equalsNoCase(make, "MINOLTA")) {
    minoltaRules(c);
  } else if (m == "*ist D") {
    size(c, 2024, 3040);
    c.DataOffset = 65536;
    unpacked(c, kBig, -2);
    mul(c, 1.76f, 1.07f, 1);
  } else if (m == "Optio S") {
    size(c, 1544, 2068);
    c.RawWidth = 3136;
    setLoader(c, packed_12bit_load_raw);
    mul02(c, 1.506f, 1.152f);
  } else if (m == "Optio S4") {
    size(c, 1737, 2324);
    c.RawWidth = 3520;
    setLoader(c, packed_12bit_load_raw);
    mul02(c, 1.308f, 1.275f);
  } else if (make == "Phase One") {
    // Stored height, model name and rule.
    static constexpr std::pair<const char*, SizeRule> kPhaseOne[] = {
        {"LightPhase", {2060, 2048, 3080, 5, 22, 0, 1.331f, 1.154f}},
        {"H10", {2682, 2672, 4012, 5, 26, 0, 1, 1}},
        {"H20", {4128, 4098, 4098, 20, 26, 0, 1.963f, 1.43f}},
        {"H25", {5488, 5458, 4098, 20, 26, 0, 2.8f, 1.2f}},
    };
    for (const auto& [name, rule] : kPhaseOne)
      if (rule.Key == c.RawHeight) {
        c.Model = name;
        applySizeRule(c, rule);
      }
    c.FilterPattern = (c.TopMargin & 1) ? 0x94949494 : 0x49494949;
    setLoader(c, phase_one_scrambled_load_raw);
    c.WhiteLevel = 65535;
  } else if (m == "Ixpress") {
    size(c, 4084, 4080);
    c.FilterPattern = 0x49494949;
    setLoader(c, ixpress_16bit_load_raw);
    c.WhiteLevel = 65535;
    mul02(c, 1.963f, 1.43f);
  } else if (make == "Sinar" && std::memcmp(c.Head, "8BPS", 4) == 0) {
    c.Seek(14);
    const uint32_t h = c.Get4(), w = c.Get4();
    c.Height = static_cast<int32_t>(std::min<uint32_t>(h, INT32_MAX));
    c.Width = static_cast<int32_t>(std::min<uint32_t>(w, INT32_MAX));
    c.FilterPattern = 0x61616161;
    c.DataOffset = 68;
    unpacked(c, kBig, 0);
    c.WhiteLevel = 65535;
  } else if (make == "Leaf") {
    if (c.Width < c.Height) c.FilterPattern = 0x16161616;
    unpacked(c, kBig, 0);
    c.WhiteLevel = 65535;
    mul02(c, 1.1629f, 1.3556f);
  } else if (m == "DIGILUX 2" || m == "DMC-LC1") {
    size(c, 1928, 2568);
    c.DataOffset = 1024;
    unpacked(c, kLittle, 2);
    mul02(c, 1.883f, 1.367f);
  } else if (m == "E-1") {
    c.FilterPattern = 0x61616161;
    unpacked(c, kLittle, 2);
    mul02(c, 1.57f, 1.48f);
  } else if (m == "E-10") {
    unpacked(c, kBig, 2);
    mul02(c, 1.43f, 1.77f);
  } else if (startsWith(m, "E-20")) {
    unpacked(c, kBig, 2);
    c.Black = 640;
    mul02(c, 1.43f, 1.77f);
  } else if (m == "C5050Z" || m == "C5060WZ" || m == "C8080WZ") {
    setLoader(c, olympus_interlaced_load_raw);
    if (m != "C5060WZ") c.FilterPattern = 0x16161616;
    if (m == "C5050Z") mul02(c, 1.533f, 1.88f);
    else if (m == "C5060WZ") mul02(c, 2.285f, 1.023f);
    else mul02(c, 2.335f, 1.323f);
  } else if (m == "N DIGITAL") {
    size(c, 2047, 3072);
    c.FilterPattern = 0x61616161;
    c.DataOffset = 6656;
    setLoader(c, packed_12bit_load_raw);
    mul02(c, 1.366f, 1.251f);
  } else if (m == "DSC-F828") {
    size(c, 2460, 3288);
    c.RawWidth = 3360;
    c.LeftMargin = 5;
    setLoader(c, sony_f828_load_raw);
    set_sony_matrix(c);
    c.FilterPattern = 0xB4B4B4B4;
    c.Colors = 4;
    mul(c, 1.512f, 1.02f, 1.405f);
  } else if (!equalsNoCase(make, "KODAK")) {
    if (make == "Rollei") {
      if (c.RawWidth == 1316)
        geometry(c, 1030, 1300, 1, 6);
      else if (c.RawWidth == 2568)
        geometry(c, 1960, 2560, 2, 8);
      c.FilterPattern = 0x16161616;
      setLoader(c, rollei_10bit_load_raw);
      mul02(c, 1.8f, 1.3f);
    } else if (make == "SIGMA") {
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
      if (int64_t(c.Height) * 2 < c.Width) c.YMag = 2;
      c.FilterPattern = 0;
      c.IsFoveon = true;
      setLoader(c, foveon_tree_load_raw);
      if (m == "SD10")
        mul02(c, 1.179f * 2.07f, 0.713f * 2.3f);
      else
        mul02(c, 1.179f, 0.713f);
      set_sigma_matrix(c);
      c.WhiteLevel = 5600;
    } else if (m == "PC-CAM 600") {
      size(c, 768, 1024);
      c.DataOffset = 1024;
      c.FilterPattern = 0x49494949;
      setLoader(c, eight_bit_load_raw);
      mul02(c, 1.14f, 2.73f);
    } else if (m == "QV-2000UX") {
      size(c, 1208, 1632);
      c.DataOffset = 3264;
      setLoader(c, eight_bit_load_raw);
    } else if (m == "QV-3*00EX") {
      size(c, 1546, 2070);
      c.RawWidth = 2080;
      setLoader(c, eight_bit_load_raw);
    } else if (m == "QV-4000") {
      size(c, 1700, 2260);
      unpacked(c, kBig, 2);
    } else if (m == "QV-5700") {
      size(c, 1924, 2576);
      setLoader(c, packed_10bit_load_raw);
    } else if (m == "EX-P600") {
      size(c, 2142, 2844);
      c.RawWidth = 4288;
      setLoader(c, packed_12bit_load_raw);
      mul(c, 2.356f, 1.069f, 1);
    } else if (make == "Nucore") {
      c.FilterPattern = 0x61616161;
      setLoader(c, nucore_load_raw);
    }
  } else {
    return kodakRules(c);
  }
  return true;
}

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
      row[1] /= 2;
      row[3] = row[1];
    }
}

}  // namespace

int IdentifyCamera(TRawContext& c) {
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
  c.SkipAfterFF = false;

  ParseRawContainer(c);
  normaliseNames(c);
  if (c.Make.empty()) return 1;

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
  c.WhiteLevel = 0x4000;

  c.IsCanon = c.Make == "Canon";
  if (c.IsCanon) {
    if (!c.IsCiff) {
      c.FilterPattern = 0x61616161;
      setLoader(c, jpeg_lossless_load_raw);
    } else if (c.RawWidth != 0) {
      setLoader(c, canon_compressed_load_raw);
    }
  }
  if (c.Make == "NIKON") setLoader(c, nikon_data_is_compressed(c) ? nikon_compressed_load_raw : nikon_packed_load_raw);

  if (!applyCameraTable(c)) return 1;

  // A picture without rows or columns is nothing to decode.
  if (!c.LoadRawProc || c.Height <= 0 || c.Width <= 0) return 1;
  if (c.RawHeight == 0) c.RawHeight = c.Height;
  if (c.RawWidth == 0) c.RawWidth = c.Width;

  if (c.Colors == 4 && !c.UseMatrix) invert_cmyg_matrix(c);
  if (c.UseMatrix)
    for (int k = 0; k < c.Colors; ++k) {
      c.ColorMatrix[0][k] *= c.RedScale;
      c.ColorMatrix[2][k] *= c.BlueScale;
    }
  if (c.FourColorRgb && c.FilterPattern != 0 && c.Colors == 3) fourColorMode(c);
  c.Seek(c.DataOffset);
  return 0;
}
