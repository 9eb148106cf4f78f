#include "imaging/io/formats/jpeg2000_filter.h"

#include <openjpeg.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imaging/core/defs.h"
#include "platform/byte_reader.h"
#include "imaging/io/formats/writer_picture.h"

namespace {

constexpr uint8_t kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
constexpr uint8_t kCodeStreamStart[4] = {0xFF, 0x4F, 0xFF, 0x51};

// Reads n bytes at the position and puts the position back, whatever happens.
bool startsWith(TStream& stream, const uint8_t* expected, int64_t n) {
  uint8_t buf[12] = {};
  int64_t pos = 0;
  try {
    pos = stream.Position();
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    return false;
  }
  bool same = false;
  try {
    same = IEReadStreamUpTo(stream, buf, n) == n && std::memcmp(buf, expected, static_cast<size_t>(n)) == 0;
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    same = false;
  }
  try {
    stream.SetPosition(pos);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    return false;
  }
  return same;
}

// YCbCr to RGB offsets by chroma value, the factors taken in single precision
// from the luma weights, rounded half to even.
struct YCbCrTables {
  std::array<int, 256> crToR{}, cbToB{}, crToG{}, cbToG{};
  YCbCrTables() {
    const float kr = 0.299f, kg = 0.587f, kb = 0.114f;
    const float fCrR = 2.0f - 2.0f * kr;
    const float fCrG = kr * fCrR / kg;
    const float fCbB = 2.0f - 2.0f * kb;
    const float fCbG = kb * fCbB / kg;
    for (int i = 0; i < 256; ++i) {
      const float d = static_cast<float>(i - 128);
      crToR[i] = static_cast<int>(std::nearbyint(fCrR * d));
      cbToB[i] = static_cast<int>(std::nearbyint(fCbB * d));
      crToG[i] = -static_cast<int>(std::nearbyint(fCrG * d));
      cbToG[i] = -static_cast<int>(std::nearbyint(fCbG * d));
    }
  }
};

const YCbCrTables& ycbcr() {
  static const YCbCrTables tables;
  return tables;
}

// ---------------------------------------------------------------------------
// The codec's stream over a TStream. Offsets the codec asks for count from
// where the picture starts. The stream's exceptions never cross the codec's C
// frames: they end the transfer and are reported as its failure.
// ---------------------------------------------------------------------------
struct StreamLink {
  TStream* stream = nullptr;
  int64_t start = 0;
  std::string error;  // a stream exception's message
};

OPJ_SIZE_T linkRead(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* link = static_cast<StreamLink*>(user);
  try {
    const int64_t got = IEReadStreamUpTo(*link->stream, static_cast<uint8_t*>(buffer), static_cast<int64_t>(n));
    return got > 0 ? static_cast<OPJ_SIZE_T>(got) : static_cast<OPJ_SIZE_T>(-1);
  } catch (const std::exception& e) {
    link->error = e.what();
  } catch (...) {
    link->error = "stream read failed";
  }
  return static_cast<OPJ_SIZE_T>(-1);
}

OPJ_SIZE_T linkWrite(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* link = static_cast<StreamLink*>(user);
  try {
    if (link->stream->Write(buffer, static_cast<int64_t>(n)) == static_cast<int64_t>(n)) return n;
    link->error = "short write";
  } catch (const std::exception& e) {
    link->error = e.what();
  } catch (...) {
    link->error = "stream write failed";
  }
  return static_cast<OPJ_SIZE_T>(-1);
}

OPJ_BOOL linkSeek(OPJ_OFF_T offset, void* user) {
  auto* link = static_cast<StreamLink*>(user);
  try {
    const int64_t target = link->start + offset;
    return link->stream->Seek(target, soBeginning) == target ? OPJ_TRUE : OPJ_FALSE;
  } catch (const std::exception& e) {
    link->error = e.what();
  } catch (...) {
    link->error = "stream seek failed";
  }
  return OPJ_FALSE;
}

OPJ_OFF_T linkSkip(OPJ_OFF_T n, void* user) {
  auto* link = static_cast<StreamLink*>(user);
  try {
    const int64_t from = link->stream->Position();
    // Reading past the end is refused; writing past it grows the stream.
    int64_t to = from + n;
    if (to < link->start) return -1;
    const int64_t size = link->stream->Size();
    if (to > size) {
      if (link->stream->Seek(0, soEnd) != size) return -1;
      if (n > 0) {
        // Only the writer skips forward past the end (over bytes it fills later).
        std::vector<uint8_t> zeros(static_cast<size_t>(std::min<int64_t>(to - size, 1 << 20)));
        for (int64_t left = to - size; left > 0;) {
          const int64_t k = std::min<int64_t>(left, static_cast<int64_t>(zeros.size()));
          if (link->stream->Write(zeros.data(), k) != k) return -1;
          left -= k;
        }
      }
      to = link->stream->Position();
    } else {
      link->stream->Seek(to, soBeginning);
    }
    return to - from;
  } catch (const std::exception& e) {
    link->error = e.what();
  } catch (...) {
    link->error = "stream seek failed";
  }
  return -1;
}

struct CodecMessages {
  std::string error;
  bool truncated = false;
};

void onError(const char* msg, void* user) {
  auto* m = static_cast<CodecMessages*>(user);
  if (m->error.empty() && msg) {
    m->error = msg;
    while (!m->error.empty() && (m->error.back() == '\n' || m->error.back() == ' ')) m->error.pop_back();
  }
}

// The codec decodes what it has of a code stream cut short and only warns:
// such a picture is damaged, not read.
void onWarning(const char* msg, void* user) {
  if (!msg) return;
  const std::string_view m(msg);
  if (m.find("too short") != std::string_view::npos || m.find("truncated") != std::string_view::npos ||
      m.find("EOC") != std::string_view::npos)
    static_cast<CodecMessages*>(user)->truncated = true;
}

void onInfo(const char*, void*) {}

struct CodecDeleter {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct StreamDeleter {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct ImageDeleter {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};
using CodecPtr = std::unique_ptr<opj_codec_t, CodecDeleter>;
using OpjStreamPtr = std::unique_ptr<opj_stream_t, StreamDeleter>;
using ImagePtr = std::unique_ptr<opj_image_t, ImageDeleter>;

OpjStreamPtr makeStream(StreamLink& link, bool input) {
  OpjStreamPtr s(opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, input ? OPJ_TRUE : OPJ_FALSE));
  if (!s) return s;
  opj_stream_set_user_data(s.get(), &link, nullptr);
  if (input) {
    int64_t left = 0;
    try {
      left = std::max<int64_t>(0, link.stream->Size() - link.start);
    } catch (const TComponentGone&) {
      throw;
    } catch (...) {
    }
    opj_stream_set_user_data_length(s.get(), static_cast<OPJ_UINT64>(left));
    opj_stream_set_read_function(s.get(), linkRead);
  } else {
    opj_stream_set_write_function(s.get(), linkWrite);
  }
  opj_stream_set_skip_function(s.get(), linkSkip);
  opj_stream_set_seek_function(s.get(), linkSeek);
  return s;
}

void setHandlers(opj_codec_t* codec, CodecMessages& messages) {
  opj_set_error_handler(codec, onError, &messages);
  opj_set_warning_handler(codec, onWarning, &messages);
  opj_set_info_handler(codec, onInfo, &messages);
}

std::string failure(const char* what, const CodecMessages& m, const StreamLink& link) {
  std::string r = std::string("JPEG 2000: ") + what;
  if (!link.error.empty())
    r += ": " + link.error;
  else if (!m.error.empty())
    r += ": " + m.error;
  return r;
}

// ---------------------------------------------------------------------------
// Reader
// ---------------------------------------------------------------------------
// The content of a box of a JP2 file's header box (its first of that type),
// or nothing. The stream is read from `start` (its position) and put back
// there.
std::optional<std::vector<uint8_t>> headerBox(TStream& stream, int64_t start, const char (&wanted)[5]) {
  // The header box comes early; a box further on is not looked for.
  constexpr int64_t kLook = 1 << 16;
  std::vector<uint8_t> head;
  try {
    IEReadStreamBytes(stream, kLook, head);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    head.clear();
  }
  try {
    stream.SetPosition(start);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    return std::nullopt;  // the codec's own reads then report the stream
  }
  // Boxes at one level: the header box's content is walked the same way.
  std::function<std::optional<std::vector<uint8_t>>(TByteReader)> walk =
      [&](TByteReader r) -> std::optional<std::vector<uint8_t>> {
    while (r.Remaining() >= 8) {
      const uint64_t length = r.U32BE();
      const auto type = r.Bytes(4);
      if (length < 8 || length - 8 > r.Remaining()) return std::nullopt;
      TByteReader content = r.Sub(static_cast<size_t>(length - 8));
      if (std::memcmp(type.data(), "jp2h", 4) == 0) return walk(content);
      if (std::memcmp(type.data(), wanted, 4) == 0) {
        const auto bytes = content.Bytes(content.Remaining());
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
      }
    }
    return std::nullopt;
  };
  return walk(TByteReader(head));
}

// The columns of a JP2 file's colour table (its pclr box): the codec expands
// the index component into that many whole components while it decodes, so
// they count against what the picture may allocate. 0 without a table.
int paletteColumns(TStream& stream, int64_t start) {
  const auto box = headerBox(stream, start, "pclr");
  return box && box->size() >= 3 ? (*box)[2] : 0;
}

// The enumerated colour space a JP2 file's colour box declares, or -1 (no
// box, or a profile instead). The codec names only a few of them and reads
// the others as a bare code stream, so they are judged here.
int64_t enumeratedColourSpace(TStream& stream, int64_t start) {
  const auto box = headerBox(stream, start, "colr");
  if (!box || box->size() < 7 || (*box)[0] != 1) return -1;
  TByteReader r(*box);
  r.Skip(3);
  return r.U32BE();
}

// The data colour space a JP2 file's colour profile (method 2 or 3) names,
// its four letters without trailing spaces, or "" (no box, another method, a
// profile too short to say).
std::string profileColourSpace(TStream& stream, int64_t start) {
  const auto box = headerBox(stream, start, "colr");
  if (!box || box->size() < 3 + 20 || ((*box)[0] != 2 && (*box)[0] != 3)) return {};
  std::string name(reinterpret_cast<const char*>(box->data()) + 3 + 16, 4);
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

std::string colourSpaceName(int64_t enumcs) {
  switch (enumcs) {
    case 0: return "bi-level";
    case 1:
    case 3:
    case 4: return "YCbCr";
    case 9: return "PhotoYCC";
    case 11: return "CMY";
    case 12: return "CMYK";
    case 13: return "YCCK";
    case 14: return "CIELab";
    case 15: return "bi-level";
    case 19: return "CIEJab";
    case 20: return "e-sRGB";
    case 21: return "ROMM-RGB";
    case 24: return "e-sYCC";
    default: return "unknown";
  }
}

enum class Space { gray, rgb, ycbcr, unknown };

Space spaceOf(const opj_image_t& img) {
  switch (img.color_space) {
    case OPJ_CLRSPC_GRAY:
      return Space::gray;
    case OPJ_CLRSPC_SRGB:
      return Space::rgb;
    case OPJ_CLRSPC_SYCC:
      return Space::ycbcr;
    case OPJ_CLRSPC_UNKNOWN:
    case OPJ_CLRSPC_UNSPECIFIED: {
      // A bare code stream names no colour space: its component count does,
      // and chroma stored at a lower resolution than the first component
      // means YCbCr.
      uint32_t colour = 0;
      for (uint32_t c = 0; c < img.numcomps; ++c)
        if (!img.comps[c].alpha) ++colour;
      if (colour == 1 || colour == 2) return Space::gray;
      if (colour >= 3) {
        const auto& c0 = img.comps[0];
        const auto& c1 = img.comps[1];
        const auto& c2 = img.comps[2];
        if (c0.dx == 1 && c0.dy == 1 && (c1.dx > 1 || c1.dy > 1 || c2.dx > 1 || c2.dy > 1)) return Space::ycbcr;
        return Space::rgb;
      }
      return Space::unknown;
    }
    default:
      return Space::unknown;
  }
}

// The samples of one component, 8 bits each, at the picture's columns and rows.
struct Plane {
  const opj_image_comp_t* comp = nullptr;
  std::vector<int32_t> colOf;  // sample column of each picture column
  uint32_t shiftLeft = 0;      // 32 - precision
  uint32_t mask = 0;
  // Below 8 bits a sample spans the whole range (its largest value is 255,
  // the levels between truncated, as other readers give them); from 8 bits
  // on its top 8 bits are taken.
  std::array<uint8_t, 128> small{};

  // Sample row of picture row y (relative to the picture's top).
  const OPJ_INT32* row(int64_t imageY0, int32_t y) const {
    int64_t r = (imageY0 + y) / comp->dy - comp->y0;
    r = std::clamp<int64_t>(r, 0, static_cast<int64_t>(comp->h) - 1);
    return comp->data + r * comp->w;
  }
  uint8_t at(const OPJ_INT32* row, int32_t x) const {
    const uint32_t s = static_cast<uint32_t>(row[colOf[static_cast<size_t>(x)]]) & mask;
    if (comp->prec < 8) return small[s];
    return static_cast<uint8_t>((s << shiftLeft) >> 24);
  }
};

// Whether a component covers the picture at its sampling steps, with a depth
// the filter turns into 8 bits; a reason when it does not.
std::string checkComponent(const opj_image_t& img, const opj_image_comp_t& c, uint32_t index) {
  const std::string which = "component " + std::to_string(index);
  if (c.dx == 0 || c.dy == 0) return which + " has a sampling step of 0";
  if (c.prec < 1 || c.prec > 31) return which + " has a depth of " + std::to_string(c.prec) + " bits";
  const uint64_t wantW = (uint64_t(img.x1) + c.dx - 1) / c.dx - (uint64_t(img.x0) + c.dx - 1) / c.dx;
  const uint64_t wantH = (uint64_t(img.y1) + c.dy - 1) / c.dy - (uint64_t(img.y0) + c.dy - 1) / c.dy;
  if (c.w != wantW || c.h != wantH)
    return which + " is " + std::to_string(c.w) + " x " + std::to_string(c.h) + ", the picture needs " +
           std::to_string(wantW) + " x " + std::to_string(wantH);
  return {};
}

Plane makePlane(const opj_image_t& img, const opj_image_comp_t& c, int32_t width) {
  Plane p;
  p.comp = &c;
  p.shiftLeft = 32 - c.prec;
  p.mask = c.prec >= 32 ? 0xFFFFFFFFu : ((1u << c.prec) - 1);
  if (c.prec < 8)
    for (uint32_t v = 0; v <= p.mask; ++v) p.small[v] = static_cast<uint8_t>(v * 255 / p.mask);
  p.colOf.resize(static_cast<size_t>(width));
  for (int32_t x = 0; x < width; ++x) {
    int64_t col = (int64_t(img.x0) + x) / c.dx - c.x0;
    p.colOf[static_cast<size_t>(x)] = static_cast<int32_t>(std::clamp<int64_t>(col, 0, int64_t(c.w) - 1));
  }
  return p;
}

struct Layout {
  Space space = Space::unknown;
  std::vector<uint32_t> colour;  // component indices used for colour
  int alpha = -1;                // the component marked as alpha
};

bool chooseLayout(const opj_image_t& img, Layout& l, std::string& reason) {
  l = Layout{};
  l.space = spaceOf(img);
  if (l.space == Space::unknown) {
    reason = "JPEG 2000: colour space " + std::to_string(static_cast<int>(img.color_space)) + " not supported";
    return false;
  }
  for (uint32_t c = 0; c < img.numcomps; ++c) {
    if (img.comps[c].alpha) {
      if (l.alpha < 0) l.alpha = static_cast<int>(c);
    } else {
      l.colour.push_back(c);
    }
  }
  const size_t need = l.space == Space::gray ? 1 : 3;
  if (l.colour.size() < need) {
    reason = "JPEG 2000: " + std::to_string(l.colour.size()) + " colour components, " + std::to_string(need) +
             " needed";
    return false;
  }
  // A component past the colour ones that no channel definition names is the
  // alpha, of a grey picture as of a colour one: encoders write grey with
  // alpha as two bare components.
  if (l.alpha < 0 && l.colour.size() > need) l.alpha = static_cast<int>(l.colour[need]);
  l.colour.resize(need);
  return true;
}

void fillHeader(const opj_image_t& img, const Layout& l, TIOParamsVals& params, const TJpeg2000ReadOptions& o) {
  const int32_t w = static_cast<int32_t>(img.x1 - img.x0);
  const int32_t h = static_cast<int32_t>(img.y1 - img.y0);
  params.Width = params.OriginalWidth = w;
  params.Height = params.OriginalHeight = h;
  params.BitsPerSample = static_cast<int32_t>(img.comps[l.colour[0]].prec);
  params.SamplesPerPixel = static_cast<int32_t>(l.colour.size()) + (l.alpha >= 0 ? 1 : 0);
  params.SetDpiX(o.defaultDpi.x);
  params.SetDpiY(o.defaultDpi.y);
  params.FreePalette();
}

// Whether a progress handler left the picture (and the alpha channel the
// rows go to or come from) as the rows found it; when not, the filter stops
// with the picture damaged.
bool keptByHandler(TIEBitmap& bitmap, int32_t w, int32_t h, TIEBitmapPixelFormat pf, uint64_t generation,
                   TIEBitmap* alpha, TIOProgressRecord& progress) {
  std::string what;
  if (alpha && (bitmap.AlphaChannel() != alpha || alpha->Width() != w || alpha->Height() != h ||
                alpha->PixelFormat() != ie8g))
    what = "alpha channel";
  else if (bitmap.Width() != w || bitmap.Height() != h || bitmap.PixelFormat() != pf ||
           bitmap.StorageGeneration() != generation)
    what = "picture";
  if (what.empty()) return true;
  progress.Abort("JPEG 2000: the " + what + " was changed by an event handler");
  return false;
}

void decodeRows(const opj_image_t& img, const Layout& l, TIEBitmap& bitmap, TIOProgressRecord& progress) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const TIEBitmapPixelFormat pf = bitmap.PixelFormat();
  std::vector<Plane> planes;
  for (uint32_t c : l.colour) planes.push_back(makePlane(img, img.comps[c], w));
  Plane alpha;
  TIEBitmap* alphaBitmap = nullptr;
  if (l.alpha >= 0) {
    alpha = makePlane(img, img.comps[l.alpha], w);
    alphaBitmap = bitmap.GetAlphaBitmap();
  }
  const bool oneBit = bitmap.PixelFormat() == ie1g;
  const YCbCrTables& t = ycbcr();
  progress.Step = h > 0 ? 100.0 / h : 0;
  const uint64_t generation = bitmap.StorageGeneration();
  for (int32_t y = 0; y < h && !progress.Aborted(); ++y) {
    uint8_t* out = bitmap.Scanline(y);
    if (l.space == Space::gray) {
      const OPJ_INT32* r0 = planes[0].row(img.y0, y);
      if (oneBit) {
        std::memset(out, 0, static_cast<size_t>((w + 7) / 8));
        for (int32_t x = 0; x < w; ++x)
          if (planes[0].at(r0, x)) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else {
        for (int32_t x = 0; x < w; ++x, out += 3) out[0] = out[1] = out[2] = planes[0].at(r0, x);
      }
    } else {
      const OPJ_INT32* r0 = planes[0].row(img.y0, y);
      const OPJ_INT32* r1 = planes[1].row(img.y0, y);
      const OPJ_INT32* r2 = planes[2].row(img.y0, y);
      if (l.space == Space::rgb) {
        for (int32_t x = 0; x < w; ++x, out += 3) {
          out[2] = planes[0].at(r0, x);
          out[1] = planes[1].at(r1, x);
          out[0] = planes[2].at(r2, x);
        }
      } else {
        for (int32_t x = 0; x < w; ++x, out += 3) {
          const int yv = planes[0].at(r0, x), cb = planes[1].at(r1, x), cr = planes[2].at(r2, x);
          out[2] = static_cast<uint8_t>(std::clamp(yv + t.crToR[cr], 0, 255));
          out[1] = static_cast<uint8_t>(std::clamp(yv + t.cbToG[cb] + t.crToG[cr], 0, 255));
          out[0] = static_cast<uint8_t>(std::clamp(yv + t.cbToB[cb], 0, 255));
        }
      }
    }
    if (alphaBitmap) {
      const OPJ_INT32* ra = alpha.row(img.y0, y);
      uint8_t* a = alphaBitmap->Scanline(y);
      for (int32_t x = 0; x < w; ++x) a[x] = alpha.at(ra, x);
    }
    progress.Counter = y;
    progress.ReportCounter();
    if (!keptByHandler(bitmap, w, h, pf, generation, alphaBitmap, progress)) return;
  }
  if (alphaBitmap) alphaBitmap->RecheckAllOpaque();
}

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------
bool hasTranslucentAlpha(TIEBitmap& bitmap) {
  TIEBitmap* a = bitmap.FittedAlpha();
  if (!a) return false;
  const int32_t w = a->Width(), h = a->Height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* r = a->Scanline(y);
    for (int32_t x = 0; x < w; ++x)
      if (r[x] != 255) return true;
  }
  return false;
}

ImagePtr buildImage(TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress, std::string& reason) {
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const TIEBitmapPixelFormat pf = bitmap.PixelFormat();
  if (pf == ie1g) {
    params.BitsPerSample = 1;
    params.Jpeg2000ColorMode = 0;
  }
  const int mode = params.Jpeg2000ColorMode;
  if (mode > 2) {
    reason = "JPEG 2000: colour mode " + std::to_string(mode) + " not supported";
    return nullptr;
  }
  const bool gray = mode == 0;
  // The samples' precision: 8 to 16 bits keep every level of the picture;
  // fewer are grey levels asked for. Other fields are another file's (5-5-5
  // colour, a table's index depth, none) and give the picture's 8 bits.
  const int32_t asked = params.BitsPerSample;
  int32_t bits = 8;
  if (pf == ie1g || (asked >= 8 && asked <= 16) || (gray && params.SamplesPerPixel == 1 && asked >= 1 && asked < 8))
    bits = asked;
  const bool alpha = !gray && hasTranslucentAlpha(bitmap);
  const uint32_t n = gray ? 1 : alpha ? 4 : 3;
  std::array<opj_image_cmptparm_t, 4> cp{};
  for (uint32_t c = 0; c < n; ++c) {
    cp[c].dx = cp[c].dy = 1;
    cp[c].w = static_cast<OPJ_UINT32>(w);
    cp[c].h = static_cast<OPJ_UINT32>(h);
    cp[c].prec = static_cast<OPJ_UINT32>(bits);
    cp[c].sgnd = 0;
  }
  ImagePtr img(opj_image_create(n, cp.data(), gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  if (!img) {
    reason = "JPEG 2000: no memory for a " + std::to_string(w) + " x " + std::to_string(h) + " picture";
    return nullptr;
  }
  img->x0 = img->y0 = 0;
  img->x1 = static_cast<OPJ_UINT32>(w);
  img->y1 = static_cast<OPJ_UINT32>(h);
  if (alpha) img->comps[3].alpha = 1;

  const uint32_t maxval = (1u << bits) - 1;
  std::array<OPJ_INT32, 256> scale{};
  for (uint32_t v = 0; v < 256; ++v) scale[v] = static_cast<OPJ_INT32>(v * maxval / 255);
  TIEBitmap* a = alpha ? bitmap.FittedAlpha() : nullptr;
  progress.Step = h > 0 ? 100.0 / h : 0;
  const uint64_t generation = bitmap.StorageGeneration();
  for (int32_t y = 0; y < h && !progress.Aborted(); ++y) {
    const uint8_t* in = bitmap.Scanline(y);
    const size_t at = static_cast<size_t>(y) * static_cast<size_t>(w);
    if (pf == ie1g) {
      OPJ_INT32* g = img->comps[0].data + at;
      for (int32_t x = 0; x < w; ++x) g[x] = (in[x >> 3] >> (7 - (x & 7))) & 1;
    } else if (gray) {
      OPJ_INT32* g = img->comps[0].data + at;
      for (int32_t x = 0; x < w; ++x, in += 3) g[x] = scale[(in[2] * 21 + in[1] * 71 + in[0] * 8) / 100];
    } else {
      OPJ_INT32* r = img->comps[0].data + at;
      OPJ_INT32* g = img->comps[1].data + at;
      OPJ_INT32* b = img->comps[2].data + at;
      for (int32_t x = 0; x < w; ++x, in += 3) {
        r[x] = scale[in[2]];
        g[x] = scale[in[1]];
        b[x] = scale[in[0]];
      }
      if (a) {
        const uint8_t* ar = a->Scanline(y);
        OPJ_INT32* o = img->comps[3].data + at;
        for (int32_t x = 0; x < w; ++x) o[x] = scale[ar[x]];
      }
    }
    progress.Counter = y;
    progress.ReportCounter();
    if (!keptByHandler(bitmap, w, h, pf, generation, a, progress)) return nullptr;
  }
  return img;
}

void setupEncoder(opj_cparameters_t& p, const TIOParamsVals& params, const opj_image_t& img) {
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  p.cp_disto_alloc = 1;
  const double r = params.Jpeg2000Rate;
  // A rate below 1 keeps that share of the bytes; 1 and above (and values
  // that are no rate at all) keep every bit.
  p.tcp_rates[0] = (r > 0 && r < 1) ? static_cast<float>(1.0 / r) : 0.0f;
  if (params.Jpeg2000ProgressionOrder == 0) p.prog_order = OPJ_LRCP;
  if (params.Jpeg2000ProgressionOrder == 1) p.prog_order = OPJ_RLCP;
  p.tcp_mct = img.numcomps >= 3 ? 1 : 0;
  // Small pictures need fewer resolution levels than the default.
  uint32_t minSide = std::min(img.x1 - img.x0, img.y1 - img.y0);
  int levels = 1;
  while (levels < p.numresolution && (minSide >> levels) > 0) ++levels;
  p.numresolution = std::max(1, std::min(p.numresolution, levels));
}

}  // namespace

bool IsJp2Stream(TStream& stream) { return startsWith(stream, kJp2Signature, 12); }
bool IsJ2kStream(TStream& stream) { return startsWith(stream, kCodeStreamStart, 4); }

void ReadJpeg2000Stream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                        const TJpeg2000ReadOptions& options) {
  const bool jp2 = IsJp2Stream(stream);
  if (!jp2 && !IsJ2kStream(stream)) return progress.Abort("JPEG 2000: neither a JP2 file nor a code stream");
  StreamLink link{&stream, 0, {}};
  try {
    link.start = stream.Position();
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
    return progress.Abort("JPEG 2000: the stream has no position");
  }
  const int columns = jp2 ? paletteColumns(stream, link.start) : 0;
  // Only grey, sRGB and sYCC samples are turned into the picture's colours.
  if (const int64_t enumcs = jp2 ? enumeratedColourSpace(stream, link.start) : -1;
      enumcs >= 0 && enumcs != 16 && enumcs != 17 && enumcs != 18)
    return progress.Abort("JPEG 2000: colour space " + colourSpaceName(enumcs) + " (" + std::to_string(enumcs) +
                          ") not supported");
  // A profile's samples are read as RGB or grey: those of another colour
  // space would come out as wrong colours.
  if (const std::string space = jp2 ? profileColourSpace(stream, link.start) : std::string();
      !space.empty() && space != "RGB" && space != "GRAY") {
    std::string shown;
    for (char ch : space) shown += ch >= 0x20 && ch < 0x7F ? ch : '?';
    return progress.Abort("JPEG 2000: colour space " + shown + " (ICC profile) not supported");
  }
  CodecMessages messages;
  CodecPtr codec(opj_create_decompress(jp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  OpjStreamPtr s = makeStream(link, true);
  if (!codec || !s) return progress.Abort("JPEG 2000: the codec could not start");
  setHandlers(codec.get(), messages);
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  if (!opj_setup_decoder(codec.get(), &dp)) return progress.Abort(failure("decoder set-up failed", messages, link));

  opj_image_t* raw = nullptr;
  if (!opj_read_header(s.get(), codec.get(), &raw)) {
    opj_image_destroy(raw);
    return progress.Abort(failure("header unreadable", messages, link));
  }
  ImagePtr img(raw);
  if (img->x1 <= img->x0 || img->y1 <= img->y0 || img->numcomps == 0)
    return progress.Abort("JPEG 2000: the picture is empty");
  const int64_t w = int64_t(img->x1) - img->x0, h = int64_t(img->y1) - img->y0;
  if (!IEPixelBudget(w, h)) return progress.Abort("JPEG 2000: " + std::to_string(w) + " x " + std::to_string(h) +
                                                  " pixels exceed the limit");
  // The codec keeps every component whole: bound what it allocates. The
  // pixel limit counts pixels, as every reader's does; the components may
  // hold at most the samples of four whole ones (colour and alpha).
  long double samples = 0;
  for (uint32_t c = 0; c < img->numcomps; ++c) {
    const auto& comp = img->comps[c];
    if (comp.dx == 0 || comp.dy == 0) return progress.Abort("JPEG 2000: a component has a sampling step of 0");
    samples += static_cast<long double>((w + comp.dx - 1) / comp.dx) * ((h + comp.dy - 1) / comp.dy);
  }
  // The index component gives way to the table's columns.
  if (columns > 0) samples += static_cast<long double>(columns - 1) * w * h;
  if (samples > 4.0L * static_cast<long double>(w) * static_cast<long double>(h))
    return progress.Abort("JPEG 2000: " + std::to_string(img->numcomps) + " components exceed the limit");
  Layout layout;
  std::string reason;
  if (!chooseLayout(*img, layout, reason)) return progress.Abort(reason);
  fillHeader(*img, layout, params, options);
  if (options.headerOnly) return;

  if (!opj_decode(codec.get(), s.get(), img.get()) || !opj_end_decompress(codec.get(), s.get()))
    return progress.Abort(failure("data unreadable", messages, link));
  // Decoding may change the layout (a palette expanded, channels defined).
  if (!chooseLayout(*img, layout, reason)) return progress.Abort(reason);
  std::vector<uint32_t> used = layout.colour;
  if (layout.alpha >= 0) used.push_back(static_cast<uint32_t>(layout.alpha));
  for (uint32_t c : used) {
    const std::string bad = checkComponent(*img, img->comps[c], c);
    if (!bad.empty()) return progress.Abort("JPEG 2000: " + bad);
    if (!img->comps[c].data) return progress.Abort("JPEG 2000: component " + std::to_string(c) + " not decoded");
  }
  fillHeader(*img, layout, params, options);
  const bool oneBit = layout.space == Space::gray && img->comps[layout.colour[0]].prec == 1 && layout.alpha < 0;
  if (!bitmap.Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), oneBit ? ie1g : ie24RGB))
    return progress.Abort("JPEG 2000: no memory for the picture");
  decodeRows(*img, layout, bitmap, progress);
  if (messages.truncated) progress.Abort("JPEG 2000: the code stream is cut short");
}

void WriteJpeg2000Stream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TJpeg2000Container container,
                         TIOProgressRecord& progress) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) return progress.Abort("JPEG 2000: the picture is empty");
  // One bit a sample suits a black and white picture only: a picture of
  // other colours keeps them at eight.
  std::optional<TWriterPicture> oneBit;
  TIEBitmap* picture = &bitmap;
  if (bitmap.PixelFormat() != ie1g && params.BitsPerSample == 1) {
    oneBit.emplace(bitmap, TWriterPictureRequest{.depth = TWriterDepth::Bilevel});
    if (oneBit->OwnColours())
      params.BitsPerSample = 8;
    else
      picture = &oneBit->Picture();
  }
  // The rows are built from colour or from one bit: a picture of another
  // layout is written from a colour copy.
  std::unique_ptr<TIEBitmap> copy;
  if (picture->PixelFormat() != ie24RGB && picture->PixelFormat() != ie1g)
    picture = IEConvertedCopy(*picture, ie24RGB, copy);
  std::string reason;
  ImagePtr img = buildImage(*picture, params, progress, reason);
  if (!img) return progress.Abort(reason);
  if (progress.Aborted()) return;

  StreamLink link{&stream, 0, {}};
  link.start = stream.Position();
  CodecMessages messages;
  CodecPtr codec(opj_create_compress(container == j2kJp2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  OpjStreamPtr s = makeStream(link, false);
  if (!codec || !s) return progress.Abort("JPEG 2000: the codec could not start");
  setHandlers(codec.get(), messages);
  opj_cparameters_t cp;
  setupEncoder(cp, params, *img);
  if (!opj_setup_encoder(codec.get(), &cp, img.get()))
    return progress.Abort(failure("encoder set-up failed", messages, link));
  if (!opj_start_compress(codec.get(), img.get(), s.get()) || !opj_encode(codec.get(), s.get()) ||
      !opj_end_compress(codec.get(), s.get()))
    return progress.Abort(failure("encoding failed", messages, link));
  if (!link.error.empty()) return progress.Abort("JPEG 2000: " + link.error);
}

void ReadJpeg2000ForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                       std::unique_ptr<TIEMask>&) {
  TIEBitmap scratch;
  TIEBitmap& target = io.GetIEBitmap() != nullptr ? *io.GetIEBitmap() : scratch;
  ReadJpeg2000Stream(stream, target, io.Params(), progress,
                     {.headerOnly = preview, .defaultDpi = IECurrentDefaultDpi()});
}

void WriteJp2ForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) return progress.Abort("JPEG 2000: no picture is attached");
  WriteJpeg2000Stream(stream, *io.GetIEBitmap(), io.Params(), j2kJp2, progress);
}

void WriteJ2kForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) return progress.Abort("JPEG 2000: no picture is attached");
  WriteJpeg2000Stream(stream, *io.GetIEBitmap(), io.Params(), j2kCodeStream, progress);
}
