// JPEG segment walks (start search, length measure, ICC chunks), the IPTC
// block parser (bare and inside a Photoshop resource), the resolution patch of
// APP13 and the payload tests of the marker list.
#include <string>
#include <vector>

#include "fuzz/fuzz_common.h"
#include "imaging/io/io_params.h"
#include "imaging/io/formats/jpeg_filter.h"
#include "imaging/io/metadata/jpeg_markers.h"

namespace {

// The datasets a built block carries: all but the record version and the
// empty ones, as record, dataset and bytes.
std::vector<std::vector<uint8_t>> Kept(const TIEIPTCInfoList& list) {
  std::vector<std::vector<uint8_t>> out;
  for (int i = 0; i < list.GetCount(); ++i) {
    if ((list.GetRecordNumber(i) == 2 && list.GetDatasetNumber(i) == 0) || list.GetDataLength(i) <= 0) continue;
    std::vector<uint8_t> item{static_cast<uint8_t>(list.GetRecordNumber(i)), static_cast<uint8_t>(list.GetDatasetNumber(i))};
    item.insert(item.end(), list.GetData(i), list.GetData(i) + list.GetDataLength(i));
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const uint8_t* body = data + 1;
  const int64_t len = static_cast<int64_t>(size - 1);
  fuzz::Run<>([&] {
    switch (mode % 4) {
      case 0: {  // segment walks over a stream
        TFuzzStream stream(body, size - 1);
        const int64_t start = FindJpegStart(stream);
        if (stream.Position() != 0) fuzz::Unexpected("result", "FindJpegStart", "moved the stream position");
        if (start >= 0) {
          stream.SetPosition(start);
          // Lengths past the end are covered by the fixtures in
          // tests/data/fuzz/jpeg_markers; here only the walk itself runs.
          const int64_t n = MeasureJpegStream(stream);
          if (n < 0) fuzz::Unexpected("result", "MeasureJpegStream", "negative length");
          if (stream.Position() != start) fuzz::Unexpected("result", "MeasureJpegStream", "moved the stream position");
          TIOParamsVals params(nullptr);
          ReadJpegIccProfile(stream, params);
          if (stream.Position() != start) fuzz::Unexpected("result", "ReadJpegIccProfile", "moved the stream position");
        }
        break;
      }
      case 1: {  // IPTC block; every dataset with data must survive a rebuild
        TIEIPTCInfoList list;
        if (list.ParseBlock(body, len)) {
          const int n = list.GetCount();
          bool markerRecord = false;  // a record number equal to the tag byte reads ambiguously
          for (int i = 0; i < n; ++i) {
            (void)list.GetString(i);
            markerRecord = markerRecord || list.GetRecordNumber(i) == 0x1C;
          }
          if (markerRecord) break;
          for (bool wrap : {false, true}) {
            const std::vector<uint8_t> block = list.BuildBlock(wrap);
            TIEIPTCInfoList back;
            back.ParseBlock(block.data(), static_cast<int64_t>(block.size()));
            if (Kept(back) != Kept(list)) fuzz::Unexpected("round trip", "IPTC", "datasets lost or changed by a rebuild");
          }
        }
        break;
      }
      case 2: {  // APP13 resolution patch and the IPTC of a whole marker list
        TIOParamsVals params(nullptr);
        if (params.JpegMarkers->AppendMarker(IEMarkerAPP13, body, len) >= 0) {
          params.SetDpiX(300);
          params.SetDpiY(150);
          PatchJpegResolution(params);
          if (params.JpegMarkers->GetCount() == 1)
            (void)params.Iptc->ParseBlock(params.JpegMarkers->GetMarkerData(0), params.JpegMarkers->GetMarkerLength(0));
        }
        break;
      }
      default: {  // payload tests and ordering of a marker list cut from the data
        (void)IEIsExifPayload(body, len);
        (void)IEIsIccChunkPayload(body, len);
        (void)IEJpegIsXmpPayload(body, len);
        std::string packet;
        (void)IEJpegReadXmpPayload(body, len, packet);
        TIEMarkerList markers;
        int64_t p = 0;
        while (p + 2 <= len && markers.GetCount() < 16) {
          const uint8_t code = body[p];
          const int64_t n = std::min<int64_t>(body[p + 1], len - p - 2);
          markers.AppendMarker(code, body + p + 2, n);
          p += 2 + n;
        }
        markers.ArrangeMarkers();
        break;
      }
    }
  });
  return 0;
}
