/*
 * Converts between a list of annotation objects and the byte block that holds them in a TIFF file.
 * Loading walks the records in order: an attributes record opens a mark, the named blocks after it
 * supply its picture, points or text, and the next attributes record or the end of the data turns
 * it into an object. Saving writes the same layout back, with the mark type deciding which data
 * block goes along. Both directions use the screen resolution to scale font heights.
 */
#include "imaging/io/metadata/annotations.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/defs.h"
#include "imaging/core/pixel_utils.h"
#include "imaging/core/video_frames.h"
#include "platform/byte_reader.h"
#include "platform/sysutils.h"

namespace {

enum : int32_t { kDefaultBlock = 2, kAttributesRecord = 5, kMarkBlock = 6 };
constexpr size_t kAnoDatSize = 56;
constexpr size_t kTextHeaderSize = 16;

int32_t readI32(const std::array<uint8_t, TIEImagingObject::kAttributesSize>& a, size_t at) {
  int32_t v;
  std::memcpy(&v, a.data() + at, 4);
  return v;
}

// The named blocks of the current mark.
struct TMarkBlocks {
  std::vector<uint8_t> anoDat, dib, anText;
  void clear() { *this = TMarkBlocks{}; }
};

}  // namespace

int32_t TIEImagingObject::MarkType() const { return readI32(attributes_, 0); }
int32_t TIEImagingObject::FontHeight() const { return readI32(attributes_, kFontHeightOffset); }
void TIEImagingObject::SetFontHeight(int32_t h) { std::memcpy(attributes_.data() + kFontHeightOffset, &h, 4); }

// The limit is checked before anything is stored, so a refused list leaves the old points in
// place.
void TIEImagingObject::SetPoints(std::vector<TPoint> points) {
  if (points.size() > kMaxPoints) throw ERangeError("An annotation line holds at most 1048576 points");
  points_ = std::move(points);
}

// Cut at the first zero, since the saved form ends there; without one, find gives npos and the
// whole text is kept.
void TIEImagingObject::SetText(const std::string& text) { text_ = text.substr(0, text.find('\0')); }

// The list takes ownership; the pointer returned is only borrowed from it.
TIEImagingObject* TIEImagingAnnot::AddObject(std::unique_ptr<TIEImagingObject> object) {
  if (!object) return nullptr;
  objects_.push_back(std::move(object));
  return objects_.back().get();
}

// Marks read are added after those already held. Damaged data ends the walk early without an
// error, and the marks gathered until then stay.
void TIEImagingAnnot::LoadFromTiffBlock(std::span<const uint8_t> block) {
  if (block.empty()) return;
  TByteReader r(block);
  r.Skip(4);
  // When this word is zero, each named block carries four more bytes between its size and its
  // data.
  const bool format32 = r.U32LE() != 0;
  std::array<uint8_t, TIEImagingObject::kAttributesSize> attributes{};
  TMarkBlocks mark;
  auto finish = [&] {
    const int32_t type = readI32(attributes, 0);
    // The attributes start zeroed, so the call made at the first attributes record adds nothing.
    if (type < 1) return;
    auto o = std::make_unique<TIEImagingObject>();
    o->SetAttributes(attributes);
    if (type == ieaImageEmbedded && !mark.dib.empty()) {
      auto image = std::make_unique<TIEBitmap>();
      // A picture that fails to decode still leaves its mark in the list, just without an image.
      if (IEDecodeDIB(mark.dib, image.get()) > 0) o->SetImage(std::move(image));
    } else if ((type == ieaStraightLine || type == ieaFreehandLine) && mark.anoDat.size() >= 8) {
      TByteReader p(mark.anoDat);
      p.Skip(4);
      // The stored count is not relied on: it is capped to what SetPoints accepts, and the loop
      // ends with the data. A count of 1000 followed by 24 bytes gives 3 points.
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(p.U32LE(), TIEImagingObject::kMaxPoints));
      std::vector<TIEImagingObject::TPoint> points;
      for (uint32_t i = 0; i < n && p.Remaining() >= 8; ++i) {
        const int32_t x = p.I32LE(), y = p.I32LE();
        points.push_back({x, y});
      }
      o->SetPoints(std::move(points));
    } else if (type >= ieaTypedText && type <= ieaAttachANote && mark.anText.size() >= kTextHeaderSize) {
      TByteReader t(mark.anText);
      t.Skip(8);
      const int32_t scale = t.I32LE();
      t.Skip(4);  // the stored length: the text is the one up to its zero, within the block
      o->SetText(t.Text(t.Remaining()));
      // Undoes the scale the save stored. With 750 on a 96 dpi screen, 72000 / 750 = 96, and a
      // height of 20 stays 96 * 20 / 96 = 20.
      if (scale > 0 && IEScreenDpiY > 0)
        o->SetFontHeight(static_cast<int32_t>(
            std::lround(72000.0 / scale * o->FontHeight() / static_cast<double>(IEScreenDpiY))));
    }
    objects_.push_back(std::move(o));
  };
  while (r.Remaining() >= 8) {
    const int32_t type = r.I32LE();
    const uint32_t recordSize = r.U32LE();
    if (type == kDefaultBlock || type == kMarkBlock) {
      const std::string name = r.Text(8);
      const uint32_t size = r.U32LE();
      if (!format32) r.Skip(4);
      // A size beyond the data ends the walk; the mark being gathered is still finished below.
      if (r.Failed() || size > r.Remaining()) break;
      const auto data = r.Bytes(size);
      if (type == kMarkBlock) {
        if (name == "OiAnoDat") mark.anoDat.assign(data.begin(), data.end());
        else if (name == "OiDIB") mark.dib.assign(data.begin(), data.end());
        else if (name == "OiAnText") mark.anText.assign(data.begin(), data.end());
      }
    } else if (type == kAttributesRecord) {
      // The previous mark is complete only now. Its blocks are cleared afterwards so they cannot
      // pass to the next one.
      finish();
      mark.clear();
      if (r.Remaining() < attributes.size()) {
        // Without the zeroing, the finish after the loop would add the previous mark a second
        // time.
        attributes.fill(0);
        break;
      }
      r.Bytes(attributes.data(), attributes.size());
    } else {
      // A record of a type this reader does not know: its stored size passes
      // over it, so the records after it are read in step.
      if (recordSize > r.Remaining()) break;
      r.Skip(recordSize);
    }
  }
  // No attributes record follows the last mark, so it is closed here.
  finish();
  changed_ = false;
}

std::vector<uint8_t> TIEImagingAnnot::SaveToTiffBlock() const {
  if (objects_.empty()) return {};
  TByteWriter w;
  w.U32LE(0);
  // The nonzero format word the loader tests: named blocks are written without the four extra
  // bytes.
  w.U32LE(1);
  // A named block: the record type, 12, the name, its data size and data.
  auto named = [&](int32_t record, const char* name, const std::vector<uint8_t>& data) {
    w.U32LE(static_cast<uint32_t>(record));
    // Covers the 8-byte name and the 4-byte size, not the data after them.
    w.U32LE(12);
    w.Text(name, 8);
    w.U32LE(static_cast<uint32_t>(data.size()));
    w.Bytes(data.data(), data.size());
  };
  auto text = [](const std::string& s) {
    std::vector<uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
  };
  named(kDefaultBlock, "OiGroup", text("0"));
  named(kDefaultBlock, "OiIndex", text("1"));
  for (size_t i = 0; i < objects_.size(); ++i) {
    const TIEImagingObject& o = *objects_[i];
    w.U32LE(kAttributesRecord);
    w.U32LE(static_cast<uint32_t>(o.GetAttributes().size()));
    w.Bytes(o.GetAttributes().data(), o.GetAttributes().size());
    const int32_t type = o.MarkType();
    if (type == ieaImageEmbedded) {
      TByteWriter d;
      const int32_t v[6] = {1, 1000, IEScreenDpiX, IEScreenDpiY, IEScreenDpiX, IEScreenDpiY};
      for (int32_t x : v) d.U32LE(static_cast<uint32_t>(x));
      // Six values take 24 bytes, so 32 zeros fill the block up to 56.
      d.Zeros(kAnoDatSize - d.Size());
      named(kMarkBlock, "OiAnoDat", d.Data());
      std::vector<uint8_t> dib;
      // A mark without a picture gets an empty block, which the loader does not try to decode.
      if (o.GetImage()) dib = _CopyBitmaptoDIBEx(o.GetImage(), 0, 0, 200, 200, 0, 0);
      named(kMarkBlock, "OiDIB", dib);
    } else if (type == ieaStraightLine || type == ieaFreehandLine) {
      TByteWriter d;
      // The count goes out twice: the loader skips the first four bytes and reads the second.
      d.U32LE(static_cast<uint32_t>(o.GetPoints().size()));
      d.U32LE(static_cast<uint32_t>(o.GetPoints().size()));
      for (const auto& p : o.GetPoints()) {
        d.U32LE(static_cast<uint32_t>(p[0]));
        d.U32LE(static_cast<uint32_t>(p[1]));
      }
      named(kMarkBlock, "OiAnoDat", d.Data());
    } else if (type >= ieaTypedText && type <= ieaAttachANote) {
      TByteWriter d;
      d.U32LE(0);
      d.U32LE(1000);
      // At 96 dpi this is 750. A zero, written when the resolution is unknown, makes the loader
      // leave the font height alone.
      d.U32LE(static_cast<uint32_t>(IEScreenDpiY > 0 ? 72000 / IEScreenDpiY : 0));
      d.U32LE(static_cast<uint32_t>(o.GetText().size()));
      d.Bytes(o.GetText().data(), o.GetText().size());
      d.U8(0);
      named(kMarkBlock, "OiAnText", d.Data());
    }
    named(kMarkBlock, "OiGroup", text("0"));
    named(kMarkBlock, "OiIndex", text(std::to_string(i)));
  }
  return std::move(w.Data());
}

void IEInstallImagingAnnot() {
  // A factory already installed is kept, so calling this again changes nothing.
  if (IENewImagingAnnot) return;
  IENewImagingAnnot = [](TIOParamsVals& parent) { return MakeIEHolder<TIEImagingAnnot>(&parent); };
}
