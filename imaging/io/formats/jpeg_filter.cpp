#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/progress_percent.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include <jerror.h>
#include <lcms2.h>

#include "imaging/core/utils.h"
#include "platform/byte_reader.h"
#include "imaging/io/format_table.h"
#include "imaging/codec_support/jpeg_lib.h"
#include "imaging/io/formats/scanline_convert.h"
#include "imaging/io/metadata/md5.h"
#include "platform/runtime.h"

std::function<bool(const uint8_t* data, int64_t length, TIOParamsVals& params)> IEReadExifBlockProc;
std::function<std::vector<uint8_t>(TIOParamsVals& params)> IEBuildExifBlockProc;

namespace {

constexpr int kMaxMarkerSave = 0xFFFF;

// The segment walks read a stretch of the stream into memory and parse it
// with the checked reader. Up to maxBytes from the stream's position (all of
// the rest when maxBytes is -1); a failing stream gives what it gave.
std::vector<uint8_t> ReadAhead(TStream& stream, int64_t maxBytes) {
  int64_t left = -1;
  try {
    left = stream.Size() - stream.Position();
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
  }
  if (maxBytes >= 0 && (left < 0 || left > maxBytes)) left = maxBytes;
  if (left >= 0) return IEReadStreamBytes(stream, left);
  // A stream that cannot tell its size: read it to its end.
  std::vector<uint8_t> out;
  for (;;) {
    std::vector<uint8_t> piece = IEReadStreamBytes(stream, 65536);
    if (piece.empty()) break;
    out.insert(out.end(), piece.begin(), piece.end());
  }
  return out;
}

bool IsSofMarker(int m) {
  return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
         (m >= 0xCD && m <= 0xCF);
}

// Restores a stream position on every exit.
class PositionKeeper {
public:
  explicit PositionKeeper(TStream& s) : s_(s), pos_(s.Position()) {}
  ~PositionKeeper() {
    try {
      s_.Seek(pos_, soBeginning);
    } catch (...) {
    }
  }
  int64_t Start() const { return pos_; }

private:
  TStream& s_;
  int64_t pos_;
};

const char kXmpSignature[] = "http://ns.adobe.com/xap/1.0/";  // 28 characters and the zero

}  // namespace

// ---------------------------------------------------------------------------
// Stream walks
// ---------------------------------------------------------------------------

int64_t FindJpegStart(TStream& stream) {
  PositionKeeper keep(stream);
  uint8_t buf[152];
  int64_t got = 0;
  try {
    IEReadStreamUpTo(stream, buf, static_cast<int64_t>(sizeof buf), got);
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
  }
  for (int64_t c = 0; c < 150 && c + 3 <= got; ++c)
    if (buf[c] == 0xFF && buf[c + 1] == 0xD8 && buf[c + 2] == 0xFF) return keep.Start() + c;
  return -1;
}

namespace {
// The marker code after an FF. A marker may be preceded by any number of FF
// fill bytes: taken for data, the code after them (an APP1 holding a
// thumbnail's own end marker) would end a walk inside the segment.
int MarkerAfterFill(TByteReader& r) {
  int m = r.U8();
  while (m == 0xFF && r.Remaining() > 0) m = r.U8();
  return m;
}
}  // namespace

int64_t MeasureJpegStream(TStream& stream) {
  PositionKeeper keep(stream);
  const std::vector<uint8_t> data = ReadAhead(stream, -1);
  TByteReader r(data);
  while (r.Remaining() > 0) {
    if (r.U8() != 0xFF || r.Remaining() == 0) continue;
    const int m = MarkerAfterFill(r);
    if (m == 0xD9) break;
    if ((m >= 0xC0 && m <= 0xCF) || (m >= 0xDA && m <= 0xFE)) {
      // A length below 2 would walk backwards: its two bytes are all we
      // skip. A segment running past the data ends the walk there.
      const uint16_t len = r.U16BE();
      if (len > 2) r.Skip(len - 2u);
    }
  }
  return static_cast<int64_t>(r.Position());
}

namespace {

// The APP2 profile chunks found before the frame header.
struct IccChunks {
  std::vector<std::vector<uint8_t>> chunks;  // index: sequence number - 1
  int expected = 0;                          // chunk count of the first chunk kept
  int kept = 0;
  bool ranOut = false;                       // the data ended before the walk did
};

IccChunks WalkIccChunks(std::span<const uint8_t> data) {
  IccChunks w;
  std::vector<bool> present;
  TByteReader r(data);
  for (;;) {
    if (r.Remaining() == 0) {
      w.ranOut = true;
      break;
    }
    if (r.U8() != 0xFF) continue;
    if (r.Remaining() == 0) {
      w.ranOut = true;
      break;
    }
    const int m = MarkerAfterFill(r);
    if (m == 0xFF) {
      w.ranOut = true;
      break;
    }
    if (m == 0xD9 || IsSofMarker(m)) break;
    if (m == 0xE2) {
      const int len = r.U16BE();
      const std::span<const uint8_t> body = len >= 2 ? r.Bytes(static_cast<size_t>(len - 2)) : std::span<const uint8_t>{};
      if (r.Failed()) {
        w.ranOut = true;
        break;
      }
      if (len < 2) break;
      if (len < 16 || std::memcmp(body.data(), "ICC_PROFILE", 12) != 0) continue;
      const int seq = body[12];
      const int count = body[13];
      // Sequence numbers run from 1 to the count; anything else, a count that
      // differs from the first chunk's, or a repeat is not a usable chunk.
      if (seq == 0 || seq > count) continue;
      if (w.expected == 0) {
        w.expected = count;
        w.chunks.assign(static_cast<size_t>(count), {});
        present.assign(static_cast<size_t>(count), false);
      }
      if (count != w.expected || present[seq - 1]) continue;
      w.chunks[seq - 1].assign(body.begin() + 14, body.end());
      present[seq - 1] = true;
      ++w.kept;
      if (w.kept == w.expected) break;
    } else if (m == 0xC4 || m == 0xC8 || m == 0xCC || (m >= 0xDA && m <= 0xFE)) {
      const uint16_t len = r.U16BE();
      if (len > 2) r.Skip(len - 2u);
    }
  }
  return w;
}

// The profile chunks lie before the frame header, nearly always within the
// first stretch of the file; a walk that runs out of it reads the rest.
constexpr int64_t kIccWindow = int64_t(1) << 20;

}  // namespace

void ReadJpegIccProfile(TStream& stream, TIOParamsVals& params) {
  PositionKeeper keep(stream);
  std::vector<uint8_t> data = ReadAhead(stream, kIccWindow);
  IccChunks w = WalkIccChunks(data);
  if (w.ranOut && static_cast<int64_t>(data.size()) == kIccWindow) {
    const std::vector<uint8_t> rest = ReadAhead(stream, -1);
    data.insert(data.end(), rest.begin(), rest.end());
    w = WalkIccChunks(data);
  }
  if (w.expected == 0 || w.kept != w.expected) return;  // a gap: the profile would be corrupt
  std::vector<uint8_t> profile;
  for (const auto& c : w.chunks) profile.insert(profile.end(), c.begin(), c.end());
  if (profile.empty()) return;
  params.GetInputICC()->LoadFromBuffer(profile.data(), static_cast<int64_t>(profile.size()));
}

// ---------------------------------------------------------------------------
// XMP payloads
// ---------------------------------------------------------------------------

bool IEJpegIsXmpPayload(const uint8_t* data, int64_t length) {
  return data != nullptr && length >= 30 && std::memcmp(data, kXmpSignature, 24) == 0;
}

bool IEJpegReadXmpPayload(const uint8_t* data, int64_t length, std::string& packet) {
  if (!IEJpegIsXmpPayload(data, length)) return false;
  const auto* z = static_cast<const uint8_t*>(std::memchr(data, 0, static_cast<size_t>(length)));
  if (z == nullptr) return false;
  packet.assign(reinterpret_cast<const char*>(z + 1), static_cast<size_t>(data + length - (z + 1)));
  return true;
}

std::vector<uint8_t> IEJpegBuildXmpPayload(const std::string& packet) {
  constexpr size_t kSig = sizeof kXmpSignature;  // the zero included
  std::vector<uint8_t> out(kSig + packet.size());
  std::memcpy(out.data(), kXmpSignature, kSig);
  if (!packet.empty()) std::memcpy(out.data() + kSig, packet.data(), packet.size());
  return out;
}

namespace {
const char kXmpExtensionSignature[] = "http://ns.adobe.com/xmp/extension/";  // 34 characters and the zero
constexpr size_t kXmpExtensionHead = sizeof kXmpExtensionSignature + 32 + 4 + 4;

void appendBE32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The packet's XMP without its <?xpacket?> wrapper and the padding around it:
// the extended part is serialised bare.
std::string bareXmp(const std::string& packet) {
  std::string s = packet;
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first != std::string::npos && s.compare(first, 15, "<?xpacket begin") == 0) {
    const size_t close = s.find("?>", first);
    s.erase(0, close == std::string::npos ? s.size() : close + 2);
  }
  if (const size_t end = s.rfind("<?xpacket end"); end != std::string::npos) s.erase(end);
  const size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}
}  // namespace

bool IEJpegIsXmpExtensionPayload(const uint8_t* data, int64_t length) {
  return data != nullptr && length >= static_cast<int64_t>(kXmpExtensionHead) &&
         std::memcmp(data, kXmpExtensionSignature, sizeof kXmpExtensionSignature) == 0;
}

namespace {

bool isXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where the packet names its extension: the 32 hex digits of the GUID in
// an HasExtendedXMP property (attribute or element form), and the text
// [from, to) that names it.
struct ExtendedXmpNaming {
  std::string guid;
  size_t from = 0, to = 0;
};

std::optional<ExtendedXmpNaming> findExtendedXmpNaming(const std::string& packet) {
  static constexpr std::string_view kName = "HasExtendedXMP";
  for (size_t at = packet.find(kName); at != std::string::npos; at = packet.find(kName, at + 1)) {
    if (at == 0 || packet[at - 1] != ':') continue;
    size_t start = at - 1;  // back over the prefix
    while (start > 0 && !isXmlSpace(packet[start - 1]) && packet[start - 1] != '<' && packet[start - 1] != '/') --start;
    const std::string qualified = packet.substr(start, at + kName.size() - start);
    size_t p = at + kName.size();
    ExtendedXmpNaming n;
    if (start > 0 && packet[start - 1] == '<' && p < packet.size() && packet[p] == '>') {
      // <prefix:HasExtendedXMP>GUID</prefix:HasExtendedXMP>
      const size_t close = packet.find('<', p + 1);
      if (close == std::string::npos || packet.compare(close, qualified.size() + 3, "</" + qualified + ">") != 0)
        continue;
      n.guid = packet.substr(p + 1, close - p - 1);
      n.from = start - 1;
      n.to = close + qualified.size() + 3;
    } else if (start > 0 && isXmlSpace(packet[start - 1])) {
      // prefix:HasExtendedXMP="GUID"
      while (p < packet.size() && isXmlSpace(packet[p])) ++p;
      if (p >= packet.size() || packet[p] != '=') continue;
      ++p;
      while (p < packet.size() && isXmlSpace(packet[p])) ++p;
      if (p >= packet.size() || (packet[p] != '"' && packet[p] != '\'')) continue;
      const size_t end = packet.find(packet[p], p + 1);
      if (end == std::string::npos) continue;
      n.guid = packet.substr(p + 1, end - p - 1);
      n.from = start - 1;
      n.to = end + 1;
    } else {
      continue;
    }
    if (n.guid.size() == 32 &&
        std::all_of(n.guid.begin(), n.guid.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return n;
  }
  return std::nullopt;
}

// The extended packet whose chunks carry `guid`, placed by their offsets;
// nothing unless the chunks agree on one length and cover it exactly once.
std::optional<std::string> assembleExtendedXmp(TIEMarkerList& ml, const std::string& guid) {
  // More than any XMP a picture carries; the chunks present bound it further.
  constexpr uint64_t kMostExtendedXmp = uint64_t(64) << 20;
  struct Chunk {
    uint64_t offset;
    std::span<const uint8_t> bytes;
  };
  std::vector<Chunk> chunks;
  uint64_t total = 0;
  for (int i = 0; i < ml.GetCount(); ++i) {
    const uint8_t* d = ml.GetMarkerData(i);
    const int64_t length = ml.GetMarkerLength(i);
    if (ml.GetMarkerType(i) != IEMarkerAPP1 || !IEJpegIsXmpExtensionPayload(d, length)) continue;
    TByteReader r(std::span<const uint8_t>(d, static_cast<size_t>(length)));
    r.Skip(sizeof kXmpExtensionSignature);
    if (std::memcmp(d + sizeof kXmpExtensionSignature, guid.data(), 32) != 0) continue;
    r.Skip(32);
    const uint64_t full = r.U32BE(), offset = r.U32BE();
    if (r.Failed()) return std::nullopt;
    if (chunks.empty()) total = full;
    if (full != total || full == 0 || full > kMostExtendedXmp) return std::nullopt;
    chunks.push_back({offset, std::span<const uint8_t>(d + kXmpExtensionHead, static_cast<size_t>(length) - kXmpExtensionHead)});
  }
  if (chunks.empty()) return std::nullopt;
  std::stable_sort(chunks.begin(), chunks.end(), [](const Chunk& a, const Chunk& b) { return a.offset < b.offset; });
  uint64_t reached = 0;
  for (const Chunk& c : chunks) {
    if (c.offset != reached || c.bytes.size() > total - reached) return std::nullopt;  // a gap, an overlap, past the end
    reached += c.bytes.size();
  }
  if (reached != total) return std::nullopt;
  std::string out;
  out.reserve(static_cast<size_t>(total));
  for (const Chunk& c : chunks) out.append(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size());
  return out;
}

// An element's start tag at `at` ('<'): its attributes and where it ends;
// false when it is not one.
bool readStartTag(const std::string& s, size_t at, std::vector<std::pair<std::string, std::string>>& attributes,
                  size_t& end) {
  size_t p = at + 1;
  while (p < s.size() && !isXmlSpace(s[p]) && s[p] != '>' && s[p] != '/') ++p;
  for (;;) {
    while (p < s.size() && isXmlSpace(s[p])) ++p;
    if (p >= s.size()) return false;
    if (s[p] == '>') break;
    const size_t nameStart = p;
    while (p < s.size() && !isXmlSpace(s[p]) && s[p] != '=' && s[p] != '>') ++p;
    const std::string name = s.substr(nameStart, p - nameStart);
    while (p < s.size() && isXmlSpace(s[p])) ++p;
    if (name.empty() || p >= s.size() || s[p] != '=') return false;
    ++p;
    while (p < s.size() && isXmlSpace(s[p])) ++p;
    if (p >= s.size() || (s[p] != '"' && s[p] != '\'')) return false;
    const size_t close = s.find(s[p], p + 1);
    if (close == std::string::npos) return false;
    attributes.emplace_back(name, s.substr(p + 1, close - p - 1));
    p = close + 1;
  }
  end = p + 1;
  return true;
}

// The first start tag of a `local`-named element (any prefix) and the last
// end tag of one, in `s`.
bool findElement(const std::string& s, std::string_view local, size_t& open, size_t& close) {
  auto named = [&](size_t nameEnd) {
    return nameEnd < s.size() && (isXmlSpace(s[nameEnd]) || s[nameEnd] == '>' || s[nameEnd] == '/');
  };
  open = close = std::string::npos;
  for (size_t at = s.find(local); at != std::string::npos; at = s.find(local, at + 1)) {
    if (at == 0 || s[at - 1] != ':' || !named(at + local.size())) continue;
    size_t start = at - 1;
    while (start > 0 && s[start - 1] != '<' && s[start - 1] != '/' && !isXmlSpace(s[start - 1])) --start;
    if (start == 0) continue;
    if (s[start - 1] == '<' && open == std::string::npos) open = start - 1;
    if (s[start - 1] == '/' && start >= 2 && s[start - 2] == '<') close = start - 2;
  }
  return open != std::string::npos && close != std::string::npos && open < close;
}

// The standard packet with the descriptions of the extended one joined
// into its RDF element, and its naming of the extension dropped: one packet
// that a writer writes whole (split again when it is large). Nothing when
// the two cannot be joined (a prefix bound to two namespaces, no RDF).
std::optional<std::string> joinExtendedXmp(std::string standard, const ExtendedXmpNaming& naming,
                                           const std::string& extended) {
  standard.erase(naming.from, naming.to - naming.from);
  size_t openS, closeS, openE, closeE, endS, endE;
  std::vector<std::pair<std::string, std::string>> attrS, attrE;
  if (!findElement(standard, "RDF", openS, closeS) || !findElement(extended, "RDF", openE, closeE) ||
      !readStartTag(standard, openS, attrS, endS) || !readStartTag(extended, openE, attrE, endE) || endE > closeE ||
      endS > closeS)
    return std::nullopt;
  // What the extended packet declares around its descriptions, the standard
  // RDF element declares too, unless it is in scope there already.
  size_t openMeta, closeMeta, endMeta;
  if (findElement(extended, "xmpmeta", openMeta, closeMeta) && openMeta < openE &&
      !readStartTag(extended, openMeta, attrE, endMeta))
    return std::nullopt;
  if (findElement(standard, "xmpmeta", openMeta, closeMeta) && openMeta < openS &&
      !readStartTag(standard, openMeta, attrS, endMeta))
    return std::nullopt;
  std::string declare;
  for (const auto& attr : attrE) {
    // Named, not bound: a lambda below takes the name.
    const std::string& name = attr.first;
    const std::string& value = attr.second;
    if (name.compare(0, 5, "xmlns") != 0) continue;
    const auto same = std::find_if(attrS.begin(), attrS.end(), [&](const auto& a) { return a.first == name; });
    if (same != attrS.end()) {
      if (same->second != value) return std::nullopt;
      continue;
    }
    if (value.find_first_of("\"<&") != std::string::npos) return std::nullopt;
    attrS.emplace_back(name, value);
    declare += " " + name + "=\"" + value + "\"";
  }
  standard.insert(closeS, extended, endE, closeE - endE);
  const size_t nameEnd = standard.find_first_of(" \t\r\n>/", openS + 1);
  standard.insert(nameEnd, declare);
  return standard;
}

}  // namespace

void IEJpegReadExtendedXmp(TIEMarkerList& ml, std::string& packet) {
  const std::optional<ExtendedXmpNaming> naming = findExtendedXmpNaming(packet);
  if (!naming) return;
  const std::optional<std::string> extended = assembleExtendedXmp(ml, naming->guid);
  if (!extended) return;
  if (std::optional<std::string> joined = joinExtendedXmp(packet, *naming, *extended)) packet = std::move(*joined);
}

bool IEJpegXmpNamesExtension(const std::string& packet) { return findExtendedXmpNaming(packet).has_value(); }

std::vector<std::vector<uint8_t>> IEJpegBuildXmpPayloads(const std::string& packet) {
  std::vector<std::vector<uint8_t>> out;
  out.push_back(IEJpegBuildXmpPayload(packet));
  if (out[0].size() <= static_cast<size_t>(IEMaxMarkerPayload)) return out;
  const std::string extended = bareXmp(packet);
  const std::string guid = IEMd5Hex(extended.data(), extended.size());
  out[0] = IEJpegBuildXmpPayload(
      "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
      "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
      "<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" xmpNote:HasExtendedXMP=\"" +
      guid + "\"/></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>");
  const size_t portion = static_cast<size_t>(IEMaxMarkerPayload) - kXmpExtensionHead;
  for (size_t at = 0; at < extended.size(); at += portion) {
    const size_t n = std::min(portion, extended.size() - at);
    std::vector<uint8_t> p(kXmpExtensionSignature, kXmpExtensionSignature + sizeof kXmpExtensionSignature);
    p.insert(p.end(), guid.begin(), guid.end());
    appendBE32(p, static_cast<uint32_t>(extended.size()));
    appendBE32(p, static_cast<uint32_t>(at));
    p.insert(p.end(), extended.begin() + static_cast<std::ptrdiff_t>(at),
             extended.begin() + static_cast<std::ptrdiff_t>(at + n));
    out.push_back(std::move(p));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------
namespace {

struct Decompressor {
  jpeg_decompress_struct cinfo;
  TIEJpegErrorMgr err;
  bool created = false;
  Decompressor() { std::memset(&cinfo, 0, sizeof cinfo); }
  ~Decompressor() {
    JpegFreeStreamSource(&cinfo);
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

void ReportRow(TIOProgressRecord& progress, int& lastPercent) {
  ++progress.Counter;
  const int p = std::clamp(ProgressPercent(progress.Counter, progress.Step), 0, 100);
  if (p != lastPercent) {
    lastPercent = p;
    progress.Report(p);
  }
}

// JpegDctMethod 0, 1 and 2; other values keep the library's default.
template <class Record>
void SetDctMethod(Record& cinfo, int32_t method) {
  switch (method) {
    case 0: cinfo.dct_method = JDCT_ISLOW; break;
    case 1: cinfo.dct_method = JDCT_IFAST; break;
    case 2: cinfo.dct_method = JDCT_FLOAT; break;
    default: break;
  }
}

// CMYK samples stored the other way round (255 minus the ink).
void InvertSamples(uint8_t* p, size_t count) {
  for (size_t i = 0; i < count; ++i) p[i] = static_cast<uint8_t>(255 - p[i]);
}

void SetDensity(TIOParamsVals& params, const jpeg_decompress_struct& c) {
  if (c.density_unit == 2) {
    params.SetDpiX(static_cast<int32_t>(Trunc(static_cast<long double>(c.X_density) * 2.54L)));
    params.SetDpiY(static_cast<int32_t>(Trunc(static_cast<long double>(c.Y_density) * 2.54L)));
  } else {
    params.SetDpiX(c.X_density);
    params.SetDpiY(c.Y_density);
  }
}

// Step: the EXIF thumbnail in place of the picture, when one is asked for.
// True when the bitmap now holds the thumbnail and the read is over.
bool ReadExifThumbnailInstead(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, std::atomic<bool>* aborting,
                              const TJpegReadOptions& options) {
  if (!params.JpegGetExifThumbnail) return false;
  const int64_t startPos = stream.Position();
  if (params.ExifThumbnail) params.ExifThumbnail->ReleaseStorage(true);
  params.SetGetExifThumbnail(false);
  const int32_t w = params.Width, h = params.Height;
  TIOProgressRecord quiet;
  quiet.Aborting = aborting;
  ReadJpegStream(stream, bitmap, params, quiet,
                 {.headerOnly = true,
                  .applyIcc = options.applyIcc,
                  .readIcc = false,
                  .nativeFormat = options.nativeFormat,
                  .readExifBlock = options.readExifBlock,
                  .colour = options.colour});
  stream.Seek(startPos, soBeginning);
  params.SetGetExifThumbnail(true);
  if (params.ExifThumbnail && !params.ExifThumbnail->IsUnallocated()) {
    bitmap.Assign(params.ExifThumbnail.get());
    return true;
  }
  params.Width = params.OriginalWidth = w;
  params.Height = params.OriginalHeight = h;
  return false;
}

// Step: the record, its limits and the header (tables first from their own
// stream when given). False when the header could not be read.
bool ReadHeader(Decompressor& dec, TStream& stream, TStream* tablesStream, int64_t start, std::atomic<bool>* aborting) {
  jpeg_decompress_struct* cinfo = &dec.cinfo;
  cinfo->err = JpegInitErrorManager(dec.err, aborting);
  if (!JpegTry(dec.err, [&] { jpeg_create_decompress(cinfo); })) return false;
  dec.created = true;
  int64_t dataSize = 0;
  try {
    dataSize = stream.Size() - start;
  } catch (const TComponentGone&) {
    throw;
  } catch (...) {
  }
  JpegLimitMemory(*cinfo, dataSize);
  return JpegTry(dec.err, [&] {
    if (tablesStream != nullptr && tablesStream != &stream) {
      JpegSetStreamSource(cinfo, tablesStream, aborting);
      jpeg_read_header(cinfo, FALSE);
    }
    JpegSetStreamSource(cinfo, &stream, aborting);
    jpeg_save_markers(cinfo, JPEG_COM, kMaxMarkerSave);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(cinfo, JPEG_APP0 + m, kMaxMarkerSave);
    jpeg_read_header(cinfo, TRUE);
  });
}

// Step: the file's colour space into the parameters, and the rows asked of
// the library.
void ChooseColourSpace(jpeg_decompress_struct& cinfo, TIOParamsVals& params, const TJpegReadOptions& options) {
  params.BitsPerSample = 8;
  switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
      params.JpegColorSpace = 1;
      params.SamplesPerPixel = 1;
      // Gray goes straight into 24-bit rows unless kept as gray.
      cinfo.out_color_space = options.nativeFormat ? JCS_GRAYSCALE : JCS_EXT_BGR;
      break;
    case JCS_RGB:
      params.JpegColorSpace = 0;
      params.SamplesPerPixel = 3;
      cinfo.out_color_space = JCS_EXT_BGR;
      break;
    case JCS_YCbCr:
      params.JpegColorSpace = 2;
      params.SamplesPerPixel = 3;
      cinfo.out_color_space = JCS_EXT_BGR;
      break;
    case JCS_CMYK:
      params.JpegColorSpace = 3;
      params.SamplesPerPixel = 4;
      break;
    case JCS_YCCK:
      params.JpegColorSpace = 4;
      params.SamplesPerPixel = 4;
      cinfo.out_color_space = JCS_CMYK;
      break;
    default:
      break;
  }
  if (options.keepYCbCr && cinfo.num_components == 3) {
    // The samples as stored, whatever the library guesses of their colour
    // space (three components named R, G and B read as RGB).
    cinfo.jpeg_color_space = JCS_YCbCr;
    cinfo.out_color_space = JCS_YCbCr;
  }
}

// Step: the scale denominator from JpegScale (0: the largest that still gives
// the size asked for in Width and Height).
void ChooseScale(jpeg_decompress_struct& cinfo, TIOParamsVals& params) {
  cinfo.scale_num = 1;
  int denom = static_cast<int>(cinfo.scale_denom);
  switch (params.JpegScale) {
    case 0: {
      denom = 1;
      if (params.Width > 0 && params.Height > 0) {
        for (int n = 3; n >= 0; --n)
          if (static_cast<int64_t>(cinfo.image_width >> n) >= params.Width &&
              static_cast<int64_t>(cinfo.image_height >> n) >= params.Height) {
            denom = 1 << n;
            break;
          }
      }
      break;
    }
    case 1: denom = 1; break;
    case 2: denom = 2; break;
    case 3: denom = 4; break;
    case 4: denom = 8; break;
    default: break;
  }
  cinfo.scale_denom = static_cast<unsigned>(denom);
  params.JpegScaleUsed = denom;
}

// A picture allocated for overwriting gets every byte written: the padding
// past each decoded row's pixels as the row comes, and the rows the decoder
// never reached (an error, an abort, a row limit) on the way out, however the
// read ends. Nothing of an earlier picture's memory shows through.
class OverwriteCompleter {
public:
  OverwriteCompleter(TIEBitmap& bitmap, bool active)
      : bitmap_(bitmap), life_(bitmap.LifeToken()), active_(active),
        rowLength_(static_cast<size_t>(bitmap.GetRowLength())),
        pixelBytes_(static_cast<size_t>(IERowLengthInline(bitmap.GetWidth(), bitmap.GetBitsPerPixel(), 8))),
        generation_(bitmap.StorageGeneration()) {}
  ~OverwriteCompleter() {
    // Freed by an event handler: nothing is left to complete.
    if (!active_ || life_.expired()) return;
    // A picture an event handler reallocated or resized is no longer ours to
    // complete (the size query re-reads a resized class-library bitmap).
    const int32_t height = bitmap_.GetHeight();
    if (bitmap_.StorageGeneration() != generation_) return;
    try {
      TIEScanlineAccessScope access(bitmap_, iesWrite);
      for (int32_t y = written_; y < height; ++y) std::memset(bitmap_.Scanline(y), 0, rowLength_);
    } catch (...) {
      // A file-backed row that cannot be written back: the file's own rows
      // are zero, never an earlier picture's.
    }
  }
  OverwriteCompleter(const OverwriteCompleter&) = delete;
  OverwriteCompleter& operator=(const OverwriteCompleter&) = delete;
  // `row` (the next one) now holds its pixels.
  void Written(uint8_t* row) {
    if (active_ && rowLength_ > pixelBytes_) std::memset(row + pixelBytes_, 0, rowLength_ - pixelBytes_);
    ++written_;
  }

private:
  TIEBitmap& bitmap_;
  std::weak_ptr<void> life_;
  bool active_;
  size_t rowLength_, pixelBytes_;
  uint64_t generation_;
  int32_t written_ = 0;
};

// The orientation the EXIF block states, read from the markers the library
// kept while reading the header (the parameters get it only after the rows).
int32_t SavedExifOrientation(const jpeg_decompress_struct& cinfo,
                             const std::function<bool(const uint8_t*, int64_t, TIOParamsVals&)>& readExifBlock) {
  if (!readExifBlock) return 1;
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m != nullptr; m = m->next) {
    if (m->marker != JPEG_APP0 + 1) continue;
    TIOParamsVals exif(nullptr);
    if (readExifBlock(m->data, m->data_length, exif))
      return exif.TiffOrientation >= 1 && exif.TiffOrientation <= 8 ? exif.TiffOrientation : 1;
  }
  return 1;
}

// Step: decompression and the rows. Returns the rows that hold picture data.
int DecodeRows(Decompressor& dec, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
               std::atomic<bool>* aborting, const TJpegReadOptions& options, bool cmsInUse) {
  jpeg_decompress_struct* cinfo = &dec.cinfo;
  // A frame header of a few bytes may claim 65500 x 65500 pixels: refused
  // before the library or the picture allocates anything.
  if (!JpegTry(dec.err, [&] { jpeg_calc_output_dimensions(cinfo); }) || *aborting) {
    *aborting = true;
    return 0;
  }
  if (!IEPixelBudget(cinfo->output_width, cinfo->output_height)) {
    progress.Abort("JPEG: picture of " + std::to_string(cinfo->output_width) + "x" +
                   std::to_string(cinfo->output_height) + " pixels refused");
    *aborting = true;
    return 0;
  }
  if (!JpegTry(dec.err, [&] { jpeg_start_decompress(cinfo); }) || *aborting) {
    *aborting = true;
    return 0;
  }
  if (JpegProgressiveScansCut(*cinfo, dec.err)) {
    progress.Abort("JPEG: progressive scan data cut short");
    *aborting = true;
    return 0;
  }
  const int ow = static_cast<int>(cinfo->output_width);
  const int oh = static_cast<int>(cinfo->output_height);
  params.Width = ow;
  params.Height = oh;
  const J_COLOR_SPACE outSpace = cinfo->out_color_space;
  TIEBitmapPixelFormat fmt = ie24RGB;
  if (options.nativeFormat && outSpace == JCS_GRAYSCALE) fmt = ie8g;
  if (options.nativeFormat && outSpace == JCS_CMYK) fmt = ieCMYK;
  const bool cmykInto24 = outSpace == JCS_CMYK && fmt == ie24RGB;
  // The file's gray or colour rows pass through the profile only when
  // colour management is on; CMYK rows go to ColorConvertProc anyway.
  const bool viaProfile = cmsInUse && outSpace == JCS_EXT_BGR;
  // Rows go where their size is known: anything but gray, blue-green-red,
  // YCbCr or CMYK of the expected width (an unknown colour space of many
  // components) is not decoded.
  const int wanted = cmykInto24 ? 4 : (fmt == ie8g ? 1 : (fmt == ieCMYK ? 4 : 3));
  const bool knownRows =
      (outSpace == JCS_GRAYSCALE || outSpace == JCS_EXT_BGR || outSpace == JCS_YCbCr || outSpace == JCS_CMYK) &&
      cinfo->output_components == wanted;
  // The library writes each row it decodes whole; rows made by the colour
  // routine (which may be replaced, and leaves pairs it does not convert as
  // it found them) start from cleared memory.
  const bool converted = cmykInto24 || viaProfile;
  std::vector<uint8_t> buffer;
  bool allocated = false;
  // Rows handed to a resampler as they come: the picture is allocated at
  // the target size by the stream's maker, and rows are decoded into one.
  std::unique_ptr<TIEResampleStream> resize;
  std::vector<uint8_t> streamRow;
  if (knownRows && options.streamedResize && *options.streamedResize && options.maxRows < 0 &&
      (fmt == ie24RGB || fmt == ie8g)) {
    try {
      resize = (*options.streamedResize)(ow, oh, fmt, SavedExifOrientation(*cinfo, options.readExifBlock), bitmap);
      if (resize) {
        streamRow.resize(static_cast<size_t>(ow) * (fmt == ie8g ? 1 : 3) + 16);
        if (converted) buffer.resize(static_cast<size_t>(ow) * 4);
        allocated = true;
      }
    } catch (const TComponentGone&) {
      throw;
    } catch (...) {
      resize.reset();
    }
  }
  if (knownRows && !resize) {
    try {
      allocated = bitmap.AllocateAsDecoded(ow, oh, fmt, converted) && !bitmap.IsUnallocated() &&
                  bitmap.Width() == ow && bitmap.Height() == oh && bitmap.PixelFormat() == fmt;
      if (allocated && converted) buffer.resize(static_cast<size_t>(ow) * 4);
    } catch (const TComponentGone&) {
      throw;
    } catch (...) {
      allocated = false;
    }
  }
  OverwriteCompleter completer(bitmap, knownRows && !converted && !resize);
  if (!allocated) {
    // Unknown rows, or too large to hold: nothing is decoded into a missing
    // picture.
    progress.Abort(knownRows ? std::string("JPEG: picture could not be allocated")
                             : "JPEG: rows of " + std::to_string(cinfo->output_components) +
                                   " components in this colour space are not read");
    *aborting = true;
    return 0;
  }
  const int maxRows = resize ? oh : (options.maxRows < 0 ? bitmap.Height() : options.maxRows);
  progress.Step = oh > 0 ? 100.0 / oh : 0;
  progress.Counter = 0;
  int lastPercent = -1;
  // Data ending while rows are decoded leave the rows decoded so far; the
  // library goes on below them in grey, and the read counts as short.
  dec.err.DataEnded = false;
  int rowsWithData = -1;
  int delivered = 0;
  const size_t cmykBytes = static_cast<size_t>(ow) * 4;
  const int32_t rowsWidth = bitmap.Width(), rowsHeight = bitmap.Height();
  const TIEBitmapPixelFormat rowsFormat = bitmap.PixelFormat();
  const uint64_t rowsStorage = bitmap.StorageGeneration();
  while (static_cast<int>(cinfo->output_scanline) < oh && delivered < maxRows) {
    uint8_t* row = resize ? streamRow.data() : bitmap.Scanline(delivered);
    JSAMPROW target = buffer.empty() ? row : buffer.data();
    JDIMENSION got = 0;
    if (!JpegTry(dec.err, [&] { got = jpeg_read_scanlines(cinfo, &target, 1); })) break;
    if (got == 0) {
      *aborting = true;
      break;
    }
    if (cmykInto24) {
      if (options.invertCmyk) InvertSamples(buffer.data(), cmykBytes);
      options.colour.Convert(buffer.data(), cslCMYKInv, row, &params, ow, cslBGR);
    } else if (viaProfile) {
      options.colour.Convert(buffer.data(), cslBGR, row, &params, ow, cslBGR);
    } else if (fmt == ieCMYK && options.invertCmyk) {
      InvertSamples(row, cmykBytes);
    }
    if (resize)
      resize->PushRow(row);
    else
      completer.Written(row);
    ++delivered;
    ReportRow(progress, lastPercent);
    if (dec.err.DataEnded && rowsWithData < 0) rowsWithData = delivered;
    // A handler that resized or reallocated the picture leaves no rows to
    // write into: the read stops there.
    if (!resize && (bitmap.Width() != rowsWidth || bitmap.Height() != rowsHeight ||
                    bitmap.PixelFormat() != rowsFormat || bitmap.StorageGeneration() != rowsStorage)) {
      progress.Abort("JPEG: the picture was changed by an event handler");
      *aborting = true;
    }
    if (*aborting) break;
  }
  if (rowsWithData >= 0) {
    delivered = std::min(delivered, rowsWithData);
    progress.Abort("JPEG: data cut short after row " + std::to_string(delivered) + " of " + std::to_string(oh));
    *aborting = true;
  }
  if (delivered < maxRows || (resize && !resize->Complete())) *aborting = true;
  return delivered;
}

// Step: the markers, in file order, but the first APP0 (the library writes
// its own). Pixels converted through the input profile are no longer in the
// file's colour space: its markers go.
void CollectMarkers(Decompressor& dec, TIOParamsVals& params, TIEICC* icc, bool applyIcc) {
  params.JpegMarkers->Clear();
  if (dec.created) {
    bool firstApp0 = true;
    for (jpeg_saved_marker_ptr m = dec.cinfo.marker_list; m != nullptr; m = m->next) {
      if (m->marker == JPEG_APP0 && firstApp0) {
        firstApp0 = false;
        continue;
      }
      params.JpegMarkers->AppendMarker(m->marker, m->data, m->data_length);
    }
  }
  if (applyIcc && icc != nullptr && icc->HasTransform()) {
    icc->FreeTransform();
    for (int i = params.JpegMarkers->GetCount() - 1; i >= 0; --i)
      if (params.JpegMarkers->GetMarkerType(i) == IEMarkerAPP2) params.JpegMarkers->RemoveMarker(i);
  }
}

// Step: the library's finish after a whole read, and its warnings.
void FinishRead(Decompressor& dec, TIOParamsVals& params, std::atomic<bool>* aborting, bool finish) {
  if (!dec.created) return;
  if (finish && !*aborting) {
    dec.err.Aborting = nullptr;
    JpegSetSourceAbort(&dec.cinfo, nullptr);
    JpegTry(dec.err, [&] { jpeg_finish_decompress(&dec.cinfo); });
  }
  if (dec.err.pub.num_warnings > 0) {
    params.JpegWarningTot = static_cast<int32_t>(dec.err.pub.num_warnings);
    params.JpegWarningCode = dec.err.LastWarningCode;
  }
}

// Step: IPTC, EXIF (with its resolution and orientation) and XMP from the
// markers.
void ReadMetadataMarkers(TIEBitmap& bitmap, TIOParamsVals& params, bool headerOnly,
                         const std::function<bool(const uint8_t*, int64_t, TIOParamsVals&)>& readExifBlock) {
  TIEMarkerList& ml = *params.JpegMarkers;
  for (int i = 0; i < ml.GetCount(); ++i)
    if (ml.GetMarkerType(i) == IEMarkerAPP13 && params.Iptc->ParseBlock(ml.GetMarkerData(i), ml.GetMarkerLength(i)))
      break;
  if (readExifBlock)
    for (int i = 0; i < ml.GetCount(); ++i)
      if (ml.GetMarkerType(i) == IEMarkerAPP1 && readExifBlock(ml.GetMarkerData(i), ml.GetMarkerLength(i), params))
        break;
  if (params.DpiX == 1 && params.DpiY == 1) {
    // The EXIF reader gives the resolution per inch already, whatever unit
    // the block states: scaling it by the unit again counts centimetres twice.
    // A resolution that is no number, infinite or negative is none (0).
    auto dpi = [](double v) { return std::isfinite(v) ? TruncClamp(v, 0, INT32_MAX) : 0; };
    params.SetDpiX(dpi(params.ExifXResolution));
    params.SetDpiY(dpi(params.ExifYResolution));
  } else {
    params.SetDpiX(params.DpiX);
    params.SetDpiY(params.DpiY);
  }
  if (params.EnableAdjustOrientation && !headerOnly && !bitmap.IsUnallocated() && params.ExifOrientation >= 2 &&
      params.ExifOrientation <= 8) {
    IEApplyExifOrientation(&bitmap, params.ExifOrientation);
    // The picture is upright now: a writer must not turn it once more.
    params.SetExifOrientation(1);
  }
  for (int i = 0; i < ml.GetCount(); ++i)
    if (ml.GetMarkerType(i) == IEMarkerAPP1 &&
        IEJpegReadXmpPayload(ml.GetMarkerData(i), ml.GetMarkerLength(i), params.XmpData)) {
      IEJpegReadExtendedXmp(ml, params.XmpData);
      break;
    }
}

}  // namespace

int ReadJpegStream(TStream& stream, TIEBitmap& bitmap, TIOParamsVals& params, TIOProgressRecord& progress,
                   const TJpegReadOptions& options) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* aborting = progress.Aborting != nullptr ? progress.Aborting : &localAbort;
  if (ReadExifThumbnailInstead(stream, bitmap, params, aborting, options)) return 0;

  params.JpegWarningTot = 0;
  params.JpegWarningCode = 0;
  const int64_t start = FindJpegStart(stream);
  if (start < 0) {
    progress.Abort("JPEG: no start-of-image marker");
    *aborting = true;
    return 0;
  }
  stream.Seek(start, soBeginning);
  if (options.readIcc) ReadJpegIccProfile(stream, params);

  // Profiled pixels are converted when colour management is on, and CMYK
  // pixels through a CMYK profile of their own in any case.
  TIEICC* icc = params.InputICC.get();
  const bool cmsInUse = options.colour.enableCms && icc != nullptr && icc->HasProfile() && !icc->GetApplied();

  auto dec = std::make_unique<Decompressor>();
  const bool headerRead = ReadHeader(*dec, stream, options.tablesStream, start, aborting);
  int delivered = 0;
  if (!headerRead) {
    *aborting = true;
  } else {
    jpeg_decompress_struct& cinfo = dec->cinfo;
    ChooseColourSpace(cinfo, params, options);
    SetDctMethod(cinfo, params.JpegDctMethod);
    SetDensity(params, cinfo);
    params.FreePalette();
    params.JpegProgressive = cinfo.progressive_mode != FALSE;
    params.OriginalWidth = static_cast<int32_t>(cinfo.image_width);
    params.OriginalHeight = static_cast<int32_t>(cinfo.image_height);
    ChooseScale(cinfo, params);
    if (options.headerOnly) {
      params.Width = static_cast<int32_t>(cinfo.image_width);
      params.Height = static_cast<int32_t>(cinfo.image_height);
    } else {
      delivered = DecodeRows(*dec, bitmap, params, progress, aborting, options, cmsInUse);
    }
  }
  CollectMarkers(*dec, params, icc, options.applyIcc);
  FinishRead(*dec, params, aborting, headerRead && !options.headerOnly);
  if (*aborting && dec->err.Failed) progress.Abort("JPEG: " + JpegErrorText(dec->err));
  // Rows the library could not decode come out grey or garbled: the picture
  // is damaged even when every row was delivered.
  if (headerRead && !options.headerOnly && dec->err.Corrupt) {
    progress.Abort("JPEG: " + JpegCorruptReason(dec->err));
    *aborting = true;
  }
  dec.reset();

  if (options.readMetadata) ReadMetadataMarkers(bitmap, params, options.headerOnly, options.readExifBlock);
  return delivered;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------
namespace {

struct Compressor {
  jpeg_compress_struct cinfo;
  TIEJpegErrorMgr err;
  bool created = false;
  Compressor() { std::memset(&cinfo, 0, sizeof cinfo); }
  ~Compressor() {
    JpegFreeStreamDest(&cinfo);
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

UINT16 DensityOf(int32_t dpi, int32_t def) {
  if (dpi == 0) dpi = def;
  return static_cast<UINT16>(std::clamp<int32_t>(dpi, 0, 65535));
}

constexpr char kIccSignature[] = "ICC_PROFILE";  // 11 characters and the zero
constexpr size_t kIccChunkHeader = 14;           // signature, sequence number, count
constexpr size_t kIccChunkData = 65533 - kIccChunkHeader;

// The ICC chunks of the list form one whole profile: the same count in every
// chunk and each sequence number from 1 to it once. A set with a gap would
// describe the pixels with a corrupt profile.
bool IccChunksComplete(TIEMarkerList& ml) {
  int expected = 0;
  std::vector<bool> present;
  for (int i = 0; i < ml.GetCount(); ++i) {
    if (ml.GetMarkerType(i) != IEMarkerAPP2 || !IEIsIccChunkPayload(ml.GetMarkerData(i), ml.GetMarkerLength(i)))
      continue;
    const int seq = ml.GetMarkerData(i)[12];
    const int count = ml.GetMarkerData(i)[13];
    if (expected == 0) {
      expected = count;
      present.assign(static_cast<size_t>(count), false);
    }
    if (seq == 0 || seq > count || count != expected || present[seq - 1]) return false;
    present[seq - 1] = true;
  }
  return std::find(present.begin(), present.end(), false) == present.end();
}

// Colour rows back into the CMYK of the profile the picture was read
// through, so the written values and the embedded profile agree again.
class CmykProfileWriter {
public:
  explicit CmykProfileWriter(TIOParamsVals& params) {
    TIEICC* in = params.InputICC.get();
    if (in == nullptr || !in->GetApplied() || !in->HasProfile() || in->ColorSpace() != cmsSigCmykData ||
        in->GetRawProfile().empty())
      return;
    used_ = true;
    TIEICC* rgb = params.GetDefaultICC();
    if (rgb == nullptr || !rgb->HasProfile()) return;
    // A profile without the colour-to-CMYK direction cannot take the rows
    // back; cmsCreateTransform fails and the caller writes colour instead.
    xf_ = cmsCreateTransform(static_cast<cmsHPROFILE>(rgb->GetSystemProfile()), TYPE_BGR_8,
                             static_cast<cmsHPROFILE>(in->GetSystemProfile()), TYPE_CMYK_8_REV,
                             INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_HIGHRESPRECALC);
    if (xf_ != nullptr) profile_ = &in->GetRawProfile();
  }
  ~CmykProfileWriter() {
    if (xf_ != nullptr) cmsDeleteTransform(xf_);
  }
  CmykProfileWriter(const CmykProfileWriter&) = delete;
  CmykProfileWriter& operator=(const CmykProfileWriter&) = delete;

  // The picture came through a CMYK profile of its own.
  bool Used() const { return used_; }
  // ... and its rows can go back through it.
  bool Ready() const { return xf_ != nullptr; }
  void Convert(const uint8_t* bgr, uint8_t* cmykInverted, int count) const {
    cmsDoTransform(xf_, bgr, cmykInverted, static_cast<cmsUInt32Number>(count));
  }
  // The APP2 chunks carrying the profile.
  std::vector<std::vector<uint8_t>> Chunks() const {
    std::vector<std::vector<uint8_t>> out;
    const size_t n = (profile_->size() + kIccChunkData - 1) / kIccChunkData;
    if (n == 0 || n > 255) return out;
    for (size_t i = 0; i < n; ++i) {
      const size_t at = i * kIccChunkData;
      const size_t len = std::min(kIccChunkData, profile_->size() - at);
      std::vector<uint8_t> c(kIccChunkHeader + len);
      std::memcpy(c.data(), kIccSignature, sizeof kIccSignature);
      c[12] = static_cast<uint8_t>(i + 1);
      c[13] = static_cast<uint8_t>(n);
      std::memcpy(c.data() + kIccChunkHeader, profile_->data() + at, len);
      out.push_back(std::move(c));
    }
    return out;
  }

private:
  bool used_ = false;
  cmsHTRANSFORM xf_ = nullptr;
  const std::vector<uint8_t>* profile_ = nullptr;
};

// Step: the file's colour space from JpegColorSpace. CMYK read through its
// own profile goes back through it with the profile; when the profile cannot
// take colour back, the file holds colour, which needs no profile, rather
// than CMYK that no profile describes.
struct FileColour {
  J_COLOR_SPACE space = JCS_RGB;
  bool cmykInput = false;   // rows are given to the library as CMYK
  bool ownProfile = false;  // ... converted through the picture's profile
};

FileColour ChooseFileColour(const TIOParamsVals& params, const CmykProfileWriter& cmykProfile) {
  FileColour f;
  switch (params.JpegColorSpace) {
    case 1: f.space = JCS_GRAYSCALE; break;
    case 2: f.space = JCS_YCbCr; break;
    case 3: f.space = JCS_CMYK; f.cmykInput = true; break;
    case 4: f.space = JCS_YCCK; f.cmykInput = true; break;
    default: f.space = JCS_RGB; break;
  }
  if (f.cmykInput && cmykProfile.Used() && !cmykProfile.Ready()) {
    f.space = JCS_YCbCr;
    f.cmykInput = false;
  }
  f.ownProfile = f.cmykInput && cmykProfile.Ready();
  return f;
}

// Step: the library's parameters from params; runs inside JpegTry.
void SetWriteParameters(jpeg_compress_struct& cinfo, const TIOParamsVals& params, J_COLOR_SPACE fileSpace,
                        const TIEDefaultDpi& defaultDpi) {
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, fileSpace);
  cinfo.density_unit = 1;
  cinfo.X_density = DensityOf(params.DpiX, defaultDpi.x);
  cinfo.Y_density = DensityOf(params.DpiY, defaultDpi.y);
  SetDctMethod(cinfo, params.JpegDctMethod);
  cinfo.optimize_coding = params.JpegOptimalHuffman ? TRUE : FALSE;
  cinfo.smoothing_factor = std::clamp<int32_t>(params.JpegSmoothing, 0, 100);
  jpeg_set_quality(&cinfo, params.JpegQuality, TRUE);
  if (fileSpace == JCS_YCbCr) {
    jpeg_component_info& luma = cinfo.comp_info[0];
    switch (params.JpegSubsampling) {
      case 0: luma.h_samp_factor = 2; luma.v_samp_factor = 1; break;
      case 1: luma.h_samp_factor = 2; luma.v_samp_factor = 2; break;
      case 2: luma.h_samp_factor = 1; luma.v_samp_factor = 1; break;
      default: break;
    }
    for (int c = 1; c < 3; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  }
  if (fileSpace == JCS_CMYK) cinfo.write_JFIF_header = TRUE;
  if (params.JpegProgressive) jpeg_simple_progression(&cinfo);
}

// Step: the marker list in writing order but its APP14 (the library writes
// its own), then the profile chunks; runs inside JpegTry. The list's profile
// chunks go out only as a whole profile, and not beside one written here.
void WriteMarkers(jpeg_compress_struct& cinfo, TIEMarkerList& ml, const std::vector<std::vector<uint8_t>>& iccChunks,
                  bool skipListIcc) {
  for (int i = 0; i < ml.GetCount(); ++i) {
    if (ml.GetMarkerType(i) == IEMarkerAPP14) continue;
    if (skipListIcc && ml.GetMarkerType(i) == IEMarkerAPP2 &&
        IEIsIccChunkPayload(ml.GetMarkerData(i), ml.GetMarkerLength(i)))
      continue;
    jpeg_write_marker(&cinfo, ml.GetMarkerType(i), ml.GetMarkerData(i), static_cast<unsigned>(ml.GetMarkerLength(i)));
  }
  for (const auto& c : iccChunks) jpeg_write_marker(&cinfo, JPEG_APP0 + 2, c.data(), static_cast<unsigned>(c.size()));
}

}  // namespace

void WriteJpegStream(TStream& stream, TIEBitmap& source, TIOParamsVals& params, TIOProgressRecord& progress,
                     const TJpegWriteOptions& options) {
  std::atomic<bool> localAbort{false};
  std::atomic<bool>* aborting = progress.Aborting != nullptr ? progress.Aborting : &localAbort;

  std::unique_ptr<TIEBitmap> converted;
  TIEBitmap* bitmap = &source;
  if (source.PixelFormat() != ie24RGB) {
    converted = std::make_unique<TIEBitmap>();
    converted->Assign(&source);
    converted->ConvertPixelFormat(ie24RGB);
    bitmap = converted.get();
  }
  const int w = bitmap->Width(), h = bitmap->Height();
  if (w <= 0 || h <= 0 || bitmap->PixelFormat() != ie24RGB) {
    *aborting = true;
    if (progress.AbortReason && progress.AbortReason->empty())
      *progress.AbortReason = w <= 0 || h <= 0 ? "JPEG: the picture is empty" : "JPEG: no memory for a colour copy";
    return;
  }

  auto comp = std::make_unique<Compressor>();
  jpeg_compress_struct* cinfo = &comp->cinfo;
  cinfo->err = JpegInitErrorManager(comp->err, aborting);
  auto fail = [&] { throw EIEJpegException(JpegErrorText(comp->err)); };
  if (!JpegTry(comp->err, [&] { jpeg_create_compress(cinfo); })) fail();
  comp->created = true;
  JpegSetStreamDest(cinfo, &stream, aborting, progress.AbortReason);
  if (*aborting) return;

  const CmykProfileWriter cmykProfile(params);
  const FileColour colour = ChooseFileColour(params, cmykProfile);
  cinfo->image_width = static_cast<JDIMENSION>(w);
  cinfo->image_height = static_cast<JDIMENSION>(h);
  cinfo->input_components = colour.cmykInput ? 4 : 3;
  cinfo->in_color_space = colour.cmykInput ? JCS_CMYK : JCS_EXT_BGR;
  std::vector<uint8_t> cmykRow;
  if (colour.cmykInput) cmykRow.resize(static_cast<size_t>(w) * 4);
  if (!JpegTry(comp->err, [&] {
        SetWriteParameters(*cinfo, params, colour.space, options.defaultDpi);
        jpeg_start_compress(cinfo, TRUE);
      }))
    fail();

  TIEMarkerList& ml = *params.JpegMarkers;
  ml.ArrangeMarkers();
  std::vector<std::vector<uint8_t>> iccChunks;
  if (colour.ownProfile) iccChunks = cmykProfile.Chunks();
  const bool skipListIcc = colour.ownProfile || !IccChunksComplete(ml);
  if (!JpegTry(comp->err, [&] { WriteMarkers(*cinfo, ml, iccChunks, skipListIcc); })) fail();

  progress.Step = 100.0 / h;
  progress.Counter = 0;
  int lastPercent = -1;
  const uint64_t storage = bitmap->StorageGeneration();
  for (int y = 0; y < h && !*aborting; ++y) {
    uint8_t* row = bitmap->Scanline(y);
    JSAMPROW src = row;
    if (colour.ownProfile) {
      cmykProfile.Convert(row, cmykRow.data(), w);
      src = cmykRow.data();
    } else if (colour.cmykInput) {
      options.colour.Convert(row, cslBGR, cmykRow.data(), &params, w, cslCMYKInv);
      src = cmykRow.data();
    }
    if (!JpegTry(comp->err, [&] { jpeg_write_scanlines(cinfo, &src, 1); })) fail();
    ReportRow(progress, lastPercent);
    // A handler that resized or reallocated the picture leaves no rows to
    // read: the datastream stops unfinished.
    if (bitmap->Width() != w || bitmap->Height() != h || bitmap->PixelFormat() != ie24RGB ||
        bitmap->StorageGeneration() != storage) {
      progress.Abort("JPEG: the picture was changed by an event handler");
      *aborting = true;
    }
  }

  if (!*aborting && !JpegTry(comp->err, [&] { jpeg_finish_compress(cinfo); })) fail();
}

void WriteEmbeddedJpeg(TStream& stream, TIEBitmap& bitmap, const TIOParamsVals& params, uint8_t colorSpace,
                       TIOProgressRecord& progress) {
  TIOParamsVals scratch(nullptr);
  scratch.JpegColorSpace = colorSpace;
  scratch.JpegQuality = params.JpegQuality;
  scratch.JpegDctMethod = params.JpegDctMethod;
  scratch.JpegSubsampling = params.JpegSubsampling;
  scratch.JpegOptimalHuffman = params.JpegOptimalHuffman;
  scratch.JpegSmoothing = params.JpegSmoothing;
  scratch.JpegProgressive = params.JpegProgressive;
  scratch.DpiX = params.DpiX;
  scratch.DpiY = params.DpiY;
  WriteJpegStream(stream, bitmap, scratch, progress, {.defaultDpi = IECurrentDefaultDpi()});
}

// ---------------------------------------------------------------------------
// Metadata the savers rebuild, and the filter's row of the format table
// ---------------------------------------------------------------------------
namespace {

bool FitsAMarker(const std::vector<uint8_t>& payload) { return payload.size() <= size_t{IEMaxMarkerPayload}; }

// Replaces the first marker of `code` that `match` accepts by the payload, or
// appends it when none does; the caller has made sure the payload fits.
template <class Match>
void ReplaceFirst(TIEMarkerList& ml, uint8_t code, Match match, const std::vector<uint8_t>& payload) {
  for (int i = 0; i < ml.GetCount(); ++i)
    if (ml.GetMarkerType(i) == code && match(ml.GetMarkerData(i), ml.GetMarkerLength(i))) {
      ml.RemoveMarker(i);
      break;
    }
  ml.AppendMarker(code, payload.data(), static_cast<int64_t>(payload.size()));
}

}  // namespace

void PatchJpegResolution(TIOParamsVals& params) {
  TIEMarkerList& ml = *params.JpegMarkers;
  const int idx = ml.FindMarkerType(IEMarkerAPP13);
  if (idx < 0) return;
  uint8_t* data = ml.GetMarkerData(idx);
  const int64_t len = ml.GetMarkerLength(idx);
  static const uint8_t kRes[6] = {'8', 'B', 'I', 'M', 0x03, 0xED};
  int64_t p = -1;
  for (int64_t q = 0; q + 6 <= len; ++q)
    if (std::memcmp(data + q, kRes, 6) == 0) {
      p = q + 6;
      break;
    }
  if (p < 0) return;
  TByteReader r(data, static_cast<size_t>(len));
  r.Seek(static_cast<size_t>(p));
  // The resource's name: a length byte and its text, padded to an even size.
  const uint8_t nameLength = r.U8();
  r.Skip(nameLength + ((nameLength & 1) ? 0u : 1u));
  const uint32_t size = r.U32BE();
  if (r.Failed() || size < 16 || r.Remaining() < 16) return;
  // Fixed-point 16.16 resolutions, unit inches, display unit inches; signed,
  // so held to 0..32767 as the layered-file writer holds them, not shifted
  // out of the field.
  auto fixed = [](int32_t dpi) { return static_cast<uint32_t>(std::clamp(dpi, 0, 0x7FFF)) << 16; };
  TByteWriter w;
  w.U32BE(fixed(params.DpiX));
  w.U16BE(1);
  w.U16BE(1);
  w.U32BE(fixed(params.DpiY));
  w.U16BE(1);
  w.U16BE(1);
  std::memcpy(data + r.Position(), w.Data().data(), w.Size());
}

std::string PrepareJpegMetadata(TIOParamsVals& params) {
  TIEMarkerList& ml = *params.JpegMarkers;
  PatchJpegResolution(params);
  // A block no marker holds was dropped by the list while the old one stayed
  // (or was already removed): the save said nothing of the loss.
  const auto tooLarge = [](const char* what, size_t size) {
    return std::string("JPEG: the ") + what + " block of " + std::to_string(size) + " bytes does not fit a marker (" +
           std::to_string(IEMaxMarkerPayload) + " bytes at most)";
  };

  TIEIPTCInfoList& iptc = *params.Iptc;
  if (iptc.IsModified() || (iptc.GetCount() > 0 && ml.GetCount() == 0)) {
    const std::vector<uint8_t> block = iptc.BuildBlock(true);
    const int idx = ml.FindMarkerType(IEMarkerAPP13);
    if (!FitsAMarker(block)) return tooLarge("IPTC", block.size());
    if (!block.empty()) {
      if (idx >= 0)
        ml.ReplaceMarker(idx, IEMarkerAPP13, block.data(), static_cast<int64_t>(block.size()));
      else
        ml.AppendMarker(IEMarkerAPP13, block.data(), static_cast<int64_t>(block.size()));
    } else if (idx >= 0) {
      ml.RemoveMarker(idx);
    }
  }

  if (params.HasExif && IEBuildExifBlockProc) {
    const std::vector<uint8_t> block = IEBuildExifBlockProc(params);
    if (!FitsAMarker(block)) return tooLarge("EXIF", block.size());
    if (!block.empty()) ReplaceFirst(ml, IEMarkerAPP1, IEIsExifPayload, block);
  }

  if (!params.XmpData.empty()) {
    const std::vector<std::vector<uint8_t>> xmp = IEJpegBuildXmpPayloads(params.XmpData);
    if (xmp.size() > 1 || !IEJpegXmpNamesExtension(params.XmpData)) {
      // The extension read with the picture belongs to the packet replaced
      // (joined into it when read).
      for (int i = ml.GetCount() - 1; i >= 0; --i)
        if (ml.GetMarkerType(i) == IEMarkerAPP1 && IEJpegIsXmpExtensionPayload(ml.GetMarkerData(i), ml.GetMarkerLength(i)))
          ml.RemoveMarker(i);
    }
    ReplaceFirst(ml, IEMarkerAPP1, IEJpegIsXmpPayload, xmp[0]);
    for (size_t i = 1; i < xmp.size(); ++i)
      ml.AppendMarker(IEMarkerAPP1, xmp[i].data(), static_cast<int64_t>(xmp[i].size()));
  }
  return {};
}

TJpegReadOptions JpegReadOptionsFor(TJpegReadOptions options) {
  options.readExifBlock = IEReadExifBlockProc;
  options.colour = IECurrentColourSettings();
  return options;
}

void ReadJpegForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                   std::unique_ptr<TIEMask>&) {
  TIOParamsVals& p = io.Params();
  TIEBitmap scratch;
  TIEBitmap& target = io.GetIEBitmap() != nullptr ? *io.GetIEBitmap() : scratch;
  // Orientation and DPI adjustment change the picture after the read: such
  // loads keep it whole.
  // Held for the read: the hook may set another one.
  const auto resize = io.GetStreamedResize();
  const bool streams = resize && !preview && !p.EnableAdjustOrientation && !io.GetAutoAdjustDPI();
  ReadJpegStream(stream, target, p, progress,
                 JpegReadOptionsFor({.headerOnly = preview,
                                     .nativeFormat = p.NativePixelFormat,
                                     .streamedResize = streams ? resize.get() : nullptr}));
}

void WriteJpegForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.GetIEBitmap() == nullptr) {
    progress.Abort("JPEG: no picture is attached");
    return;
  }
  io.Params().UpdateExifPixelDimensions(io.GetIEBitmap()->Width(), io.GetIEBitmap()->Height());
  if (const std::string why = PrepareJpegMetadata(io.Params()); !why.empty()) {
    progress.Abort(why);
    return;
  }
  WriteJpegStream(stream, *io.GetIEBitmap(), io.Params(), progress,
                  {.colour = IECurrentColourSettings(), .defaultDpi = IECurrentDefaultDpi()});
}

bool IsJpegStream(TStream& stream) { return FindJpegStart(stream) >= 0; }

void IERegisterJpegFormat() { IERegisterFormat(ioftJpeg); }
