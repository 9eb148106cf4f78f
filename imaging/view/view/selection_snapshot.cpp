// Selection snapshots: the polygon and the mask written to a stream, read
// back onto the same or another layer, and the stack of saved selections.
#include <algorithm>
#include <cstring>

#include "imaging/core/pixel_utils.h"
#include "platform/byte_reader.h"
#include "platform/sysutils.h"
#include "imaging/view/view/image_view.h"

namespace {

void WriteI32(TStream& s, int32_t v) { s.WriteBuffer(&v, 4); }
void WriteU8(TStream& s, bool v) {
  const uint8_t b = v ? 1 : 0;
  s.WriteBuffer(&b, 1);
}

int64_t BytesLeft(TStream& s) { return std::max<int64_t>(s.Size() - s.Position(), 0); }

// `n` bytes of the stream for the checked reader; fewer left is a damaged
// snapshot, refused before anything is allocated for it.
std::vector<uint8_t> Take(TStream& s, int64_t n) {
  if (n < 0 || n > BytesLeft(s)) throw EReadError(rtl_msg::ReadError);
  std::vector<uint8_t> buf(static_cast<size_t>(n));
  if (n > 0) s.ReadBuffer(buf.data(), n);
  return buf;
}

int32_t ReadI32(TStream& s) {
  const std::vector<uint8_t> b = Take(s, 4);
  TByteReader r(b);
  return r.I32LE();
}

bool ReadBool(TStream& s) { return Take(s, 1)[0] != 0; }

}  // namespace

void TDudarEzView::SaveSelectionToStream(TStream& stream) {
  TIEMask& m = *SelectionMask;
  TIEPolygonRecord& p = *SelectionPolygon;
  WriteI32(stream, m.GetWidth());
  WriteI32(stream, m.GetHeight());
  WriteI32(stream, p.Count());
  for (const TPoint& q : p.Points) {
    WriteI32(stream, q.X);
    WriteI32(stream, q.Y);
  }
  for (int32_t v : {p.X1, p.Y1, p.X2, p.Y2}) WriteI32(stream, v);
  WriteU8(stream, Selected);
  WriteI32(stream, CurrentLayer().GetPosX());
  WriteI32(stream, CurrentLayer().GetPosY());
  WriteI32(stream, m.GetBitsPerPixel());
  for (int32_t v : {m.GetBoxX1(), m.GetBoxY1(), m.GetBoxX2(), m.GetBoxY2()}) WriteI32(stream, v);
  WriteU8(stream, m.GetAllSet());
  if (const auto stored = m.GetValues(); !stored.empty()) stream.WriteBuffer(stored.data(), static_cast<int64_t>(stored.size()));
}

bool TDudarEzView::LoadSelectionFromStream(TStream& stream, int32_t mode) {
  const int32_t W = ReadI32(stream), H = ReadI32(stream);
  const int32_t n = ReadI32(stream);
  // The point count comes from the stream: the points must be there.
  if (n < 0) throw EReadError(rtl_msg::ReadError);
  const std::vector<uint8_t> raw = Take(stream, int64_t(n) * 8);
  TIEPolygonRecord& p = *SelectionPolygon;
  p.Points.clear();
  p.Points.reserve(static_cast<size_t>(n) + 64);
  TByteReader points(raw);
  for (int32_t i = 0; i < n; ++i) {
    const int32_t x = points.I32LE(), y = points.I32LE();
    p.Points.push_back(TPoint{x, y});
  }
  p.X1 = ReadI32(stream);
  p.Y1 = ReadI32(stream);
  p.X2 = ReadI32(stream);
  p.Y2 = ReadI32(stream);
  Selected = ReadBool(stream);
  const int32_t PX = ReadI32(stream), PY = ReadI32(stream);
  const int32_t bits = ReadI32(stream);
  std::array<int32_t, 4> box{};
  for (int32_t& v : box) v = ReadI32(stream);
  const bool allSet = ReadBool(stream);
  // The mask's size is checked against the bytes that must follow it.
  if ((bits != 1 && bits != 8) || W < 0 || H < 0) throw EReadError(rtl_msg::ReadError);
  const int64_t rowLength = ((int64_t(W) * bits + 31) >> 5) * 4;
  if (H > 0 && rowLength > BytesLeft(stream) / H) throw EReadError(rtl_msg::ReadError);
  TIEMask& m = *SelectionMask;
  m.Prepare(W, H, bits);
  if (const auto stored = m.GetValues(); !stored.empty()) stream.ReadBuffer(stored.data(), static_cast<int64_t>(stored.size()));
  // The stored box is not trusted: the values give it.
  m.SetAllSet(allSet);
  m.RecomputeBounds();

  // The handlers of the outline and the update may free the view.
  const std::weak_ptr<char> alive = alive_;
  LockUpdate();
  const int32_t iw = IEBitmap->Width(), ih = IEBitmap->Height();
  if (mode == 2) {
    ClearPolygon();
    // The content goes to the saved layer position and from there into the
    // current layer, clipped at the picture's edges: what lay left of or
    // above the saved position's origin is cut first, the rest moves by the
    // difference of the two positions in one step, so that a layer far away
    // needs no mask spanning the distance.
    if (PX < 0)
      for (int32_t y = 0; y < m.GetHeight(); ++y) m.SetSpan(0, 0, static_cast<int32_t>(-int64_t(PX) - 1), y);
    if (PY < 0)
      for (int32_t y = 0; y < std::min<int64_t>(-int64_t(PY), m.GetHeight()); ++y) m.SetSpan(0, 0, m.GetWidth() - 1, y);
    m.RecomputeBounds();
    const int64_t dx = int64_t(PX) - CurrentLayer().GetPosX(), dy = int64_t(PY) - CurrentLayer().GetPosY();
    // Only the rows of the part that lands inside the layer are kept aside:
    // no mask spans both sizes (a wide strip's and a tall one's would make
    // one far larger than either).
    const int64_t x1 = std::max<int64_t>(m.GetBoxX1(), -dx), x2 = std::min<int64_t>(m.GetBoxX2(), iw - 1 - dx);
    const int64_t y1 = std::max<int64_t>(m.GetBoxY1(), -dy), y2 = std::min<int64_t>(m.GetBoxY2(), ih - 1 - dy);
    const bool carried = !m.HasNoSelection() && x1 <= x2 && y1 <= y2;
    const size_t rowLength = static_cast<size_t>(m.GetRowLength());
    try {
      std::vector<uint8_t> rows;
      if (carried) {
        rows.resize(static_cast<size_t>(y2 - y1 + 1) * rowLength);
        for (int64_t y = y1; y <= y2; ++y)
          std::memcpy(&rows[static_cast<size_t>(y - y1) * rowLength], m.RowAddress(static_cast<int32_t>(y)), rowLength);
      }
      m.Prepare(iw, ih, bits);
      const int32_t n = carried ? static_cast<int32_t>(x2 - x1 + 1) : 0;
      for (int64_t y = y1; carried && y <= y2; ++y) {
        const uint8_t* from = &rows[static_cast<size_t>(y - y1) * rowLength];
        uint8_t* to = m.RowAddress(static_cast<int32_t>(y + dy));
        if (bits == 1)
          IECopyBits(to, from, static_cast<int32_t>(x1 + dx), static_cast<int32_t>(rowLength), n, static_cast<int32_t>(x1));
        else
          std::memcpy(to + (x1 + dx), from + x1, static_cast<size_t>(n));
      }
    } catch (...) {
      // No memory for the layer's mask: the layer is left without a selection.
      m.Prepare(0, 0, bits);
      Selected = false;
      UnlockUpdateEx();
      throw;
    }
    m.RecomputeFull();
    m.RecomputeBounds();
  } else if (iw != W || ih != H) {
    if (m.HasNoSelection()) {
      m.Prepare(iw, ih, bits);
    } else {
      if (mode == 1) {
        if (iw < m.GetBoxX2()) MoveSelectionBy(iw - 1 - m.GetBoxX2(), 0);
        if (alive.expired()) return false;
        if (ih < m.GetBoxY2()) MoveSelectionBy(0, ih - 1 - m.GetBoxY2());
        if (alive.expired()) return false;
      }
      m.ChangeSize(iw, ih);
      m.RecomputeFull();
      m.RecomputeBounds();
    }
  }
  if (m.HasNoSelection()) {
    Selected = true;  // Deselect acts on a present selection only
    Deselect();
  } else {
    Selected = true;
  }
  if (alive.expired()) return false;
  SelectionPolygon->Visible = true;
  DrawOutlines(false, false);
  if (alive.expired()) return false;
  UnlockUpdate();
  if (alive.expired()) return false;
  Update();
  return !alive.expired();
}

void TDudarEzView::PushSelection() {
  auto s = std::make_shared<TMemoryStream>();
  SaveSelectionToStream(*s);
  SavedSelections.push_back(std::move(s));
}

bool TDudarEzView::PopSelection(bool remove, int32_t mode) {
  if (SavedSelections.empty()) return false;
  return restoreSnapshot(SavedSelections.back(), remove, mode);
}

bool TDudarEzView::restoreSnapshot(const std::shared_ptr<TMemoryStream>& snapshot, bool remove, int32_t mode) {
  // The load's handlers may push or pop snapshots, or free the view: the
  // snapshot restored is held here, and only it leaves the list.
  const std::shared_ptr<TMemoryStream> held = snapshot;
  if (std::find(SavedSelections.begin(), SavedSelections.end(), held) == SavedSelections.end()) return false;
  const std::weak_ptr<char> alive = alive_;
  auto forget = [&] {
    if (!remove || alive.expired()) return;
    const auto it = std::find(SavedSelections.begin(), SavedSelections.end(), held);
    if (it != SavedSelections.end()) SavedSelections.erase(it);
  };
  held->SetPosition(0);
  bool result = false;
  try {
    result = LoadSelectionFromStream(*held, mode);
  } catch (...) {
    forget();
    throw;
  }
  if (alive.expired()) return false;
  forget();
  return result;
}
