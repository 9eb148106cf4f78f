// The JPEG load and save operations of the I/O component and the metadata the
// savers rebuild from the parameters.
#include <cstring>

#include "imaging/io/format_table.h"
#include "imaging/io/image_io.h"
#include "imaging/io/jpeg_filter.h"

namespace {

uint32_t BE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// Replaces the first marker of `code` that `match` accepts by the payload, or
// appends it when none does.
template <class Match>
void ReplaceFirst(TIEMarkerList& ml, uint8_t code, Match match, const std::vector<uint8_t>& payload) {
  // The payload always goes to the end of the list, not to the removed marker's place. Stopping at
  // the first match leaves later ones alone, and the loop never goes on over a list that has just
  // shrunk.
  for (int i = 0; i < ml.GetCount(); ++i)
    if (ml.GetMarkerType(i) == code && match(ml.GetMarkerData(i), ml.GetMarkerLength(i))) {
      ml.RemoveMarker(i);
      break;
    }
  ml.AppendMarker(code, payload.data(), static_cast<int64_t>(payload.size()));
}

}  // namespace

// Overwrites the resolution inside the first APP13 payload in place, so its length never changes.
// A missing marker or resource, or a payload too short for its fields, leaves it as it is.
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
  if (p < 0 || p + 2 > len) return;
  // Two zero bytes here mean an empty name. With the match at offset 14, p is 20, the size field
  // is at 22 and the data starts at 26.
  const int64_t nameLen = (int64_t(data[p]) << 8) | data[p + 1];
  p += 2 + nameLen;
  if (p + 4 > len) return;
  const uint32_t size = BE32(data + p);
  p += 4;
  // Sixteen bytes are written below: both the size the resource states and the bytes really left
  // must cover them.
  if (size < 16 || p + 16 > len) return;
  // Fixed-point 16.16 resolutions, unit inches, display unit inches.
  PutBE32(data + p, static_cast<uint32_t>(params.DpiX) << 16);
  PutBE16(data + p + 4, 1);
  PutBE16(data + p + 6, 1);
  // 300 becomes 0x012C0000, stored as 01 2C 00 00: whole units in the upper half, a zero fraction
  // in the lower.
  PutBE32(data + p + 8, static_cast<uint32_t>(params.DpiY) << 16);
  PutBE16(data + p + 12, 1);
  PutBE16(data + p + 14, 1);
}

// Works on the parameters' own marker list, so what it replaces or removes stays so after the
// save.
void PrepareJpegMetadata(TIOParamsVals& params) {
  TIEMarkerList& ml = *params.JpegMarkers;
  PatchJpegResolution(params);

  TIEIPTCInfoList& iptc = *params.Iptc;
  // Untouched IPTC data keeps its marker as loaded. It is rebuilt after an edit, or when entries
  // exist but the marker list is empty.
  if (iptc.Modified || (iptc.GetCount() > 0 && ml.GetCount() == 0)) {
    const std::vector<uint8_t> block = iptc.BuildBlock(true);
    const int idx = ml.FindMarkerType(IEMarkerAPP13);
    if (!block.empty()) {
      if (idx >= 0)
        ml.ReplaceMarker(idx, IEMarkerAPP13, block.data(), static_cast<int64_t>(block.size()));
      else
        ml.AppendMarker(IEMarkerAPP13, block.data(), static_cast<int64_t>(block.size()));
    } else if (idx >= 0) {
      // An edit that left nothing to store takes the old marker away too.
      ml.RemoveMarker(idx);
    }
  }

  // Exif and XMP share the APP1 code, so each is replaced through its own payload test and the
  // other survives. An empty block leaves the present marker alone.
  if (params.HasExif && IEBuildExifBlockProc) {
    const std::vector<uint8_t> block = IEBuildExifBlockProc(params);
    if (!block.empty()) ReplaceFirst(ml, IEMarkerAPP1, IEIsExifPayload, block);
  }

  if (!params.XmpData.empty())
    ReplaceFirst(ml, IEMarkerAPP1, IEJpegIsXmpPayload, IEJpegBuildXmpPayload(params.XmpData));
}

// With no bitmap attached the pixels go to a scratch picture dropped on return, while the
// parameters are still passed to be filled.
void ReadJpegForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress, bool preview,
                   std::unique_ptr<TIEMask>&) {
  TIOParamsVals& p = io.Params;
  TIEBitmap scratch;
  TIEBitmap& target = io.IEBitmap != nullptr ? *io.IEBitmap : scratch;
  ReadJpegStream(stream, nullptr, target, p, progress, preview, false, true, false, true, true, -1,
                 p.NativePixelFormat);
}

void WriteJpegForIO(TDudarEzIO& io, TStream& stream, TIOProgressRecord& progress) {
  if (io.IEBitmap == nullptr) {
    progress.Abort();
    return;
  }
  // Has to come before the write, which is handed these same parameters.
  PrepareJpegMetadata(io.Params);
  WriteJpegStream(stream, *io.IEBitmap, io.Params, progress);
}

bool IsJpegStream(TStream& stream) { return FindJpegStart(stream) >= 0; }

void IERegisterJpegFormat() { IERegisterFormat(ioftJpeg); }
