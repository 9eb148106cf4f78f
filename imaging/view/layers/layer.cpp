#include "imaging/view/layers/layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "imaging/core/streams.h"
#include "imaging/view/geometry/geometry.h"
#include "platform/keep_alive.h"

namespace {


template <typename T> void Put(TStream& s, const T& v) { s.WriteBuffer(&v, sizeof v); }
template <typename T> void Get(TStream& s, T& v) { s.ReadBuffer(&v, sizeof v); }
void PutBool(TStream& s, bool v) { Put<uint8_t>(s, v ? 1 : 0); }
bool GetBool(TStream& s) {
  uint8_t v = 0;
  Get(s, v);
  return v != 0;
}

void PutMagnify(TStream& s, const TIEMagnify& m) {
  uint8_t block[24] = {};
  block[0] = m.Enabled ? 1 : 0;
  std::memcpy(block + 8, &m.Rate, 8);
  block[16] = m.Shape;
  block[17] = m.Source;
  s.WriteBuffer(block, sizeof block);
}

TIEMagnify GetMagnify(TStream& s) {
  uint8_t block[24];
  s.ReadBuffer(block, sizeof block);
  TIEMagnify m;
  m.Enabled = block[0] != 0;
  std::memcpy(&m.Rate, block + 8, 8);
  m.Shape = block[16];
  m.Source = block[17];
  return m;
}

}  // namespace

double IELayerRotation(double angle) { return std::isfinite(angle) ? angle : 0.0; }

double IELayerRotationCentre(double share) {
  if (std::isnan(share)) return 0.0;
  return std::clamp(share, -double(kHostCoordLimit), double(kHostCoordLimit));
}

int32_t IELayerTransparency(int64_t transparency) {
  return static_cast<int32_t>(std::clamp<int64_t>(transparency, 0, 255));
}

double IELayerMagnifyRate(double rate) { return std::isnan(rate) ? 2.0 : std::clamp(rate, 0.0, 10000.0); }

TIEGuid IENewGuid() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  TIEGuid g;
  for (size_t i = 0; i < g.size(); i += 8) {
    const uint64_t v = gen();
    std::memcpy(g.data() + i, &v, 8);
  }
  g[6] = static_cast<uint8_t>((g[6] & 0x0F) | 0x40);
  g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);
  return g;
}

TIELayer::TIELayer(TIELayerHost* owner) : TIELayer(owner, std::make_unique<TIEBitmap>()) {}

TIELayer::TIELayer(TIELayerHost* owner, TIEBitmap* shapeOf) : TIELayer(owner, std::make_unique<TIEBitmap>()) {
  if (!shapeOf) return;
  bitmap_->SetLocation(shapeOf->Location() == ieTBitmap ? ieTBitmap : shapeOf->Location());
  if (!shapeOf->IsUnallocated()) bitmap_->Allocate(shapeOf->Width(), shapeOf->Height(), shapeOf->PixelFormat());
}

TIELayer::TIELayer(TIELayerHost* owner, std::unique_ptr<TIEBitmap> bitmap) : Owner(owner), GUID(IENewGuid()) {
  if (!bitmap) bitmap = std::make_unique<TIEBitmap>();
  bitmap_ = bitmap.get();
  ownedBitmap_ = std::move(bitmap);
  Reset();
}

TIELayer::~TIELayer() = default;

void TIELayer::Reset() {
  Width = Height = 0;
  RotationAngle = 0;
  Visible = ShowFrame = Selectable = true;
  Transparency = 255;
  PosX = PosY = 0;
  ClientRect = {};
  Cropped = Locked = false;
  Magnify = TIEMagnify{};
  Operation = 0;
  SetUserData(nullptr);
  IsMask = false;
  DrawnArea = {};
  RotatedCorners = {};
  DrawOuter = false;
  RotationCenterX = RotationCenterY = 0.5;
}

void TIELayer::AssignProperties(TIELayer& source) {
  Width = source.Width;
  Height = source.Height;
  if (source.bitmap_ && source.bitmap_ != bitmap_) bitmap_->Assign(source.bitmap_);
  Visible = source.Visible;
  ShowFrame = source.ShowFrame;
  Selectable = source.Selectable;
  Transparency = source.Transparency;
  PosX = source.PosX;
  PosY = source.PosY;
  ClientRect = source.ClientRect;
  Cropped = source.Cropped;
  Locked = source.Locked;
  Magnify = source.Magnify;
  Operation = source.Operation;
  // Only the pointer: the data stays with the layer that owns it.
  if (userDataLen_ <= 0) userData_ = source.userData_;
  ResampleFilter = source.ResampleFilter;
  UseResampleFilter = source.UseResampleFilter;
  Name = source.Name;
  IsMask = source.IsMask;
  DrawOuter = source.DrawOuter;
}

void TIELayer::SaveState(TStream& stream, bool withBitmap) {
  const int64_t start = stream.Position();
  Put<int32_t>(stream, 0);
  stream.WriteBuffer(GUID.data(), GUID.size());
  Put(stream, Width);
  Put(stream, Height);
  PutBool(stream, Visible);
  PutBool(stream, ShowFrame);
  PutBool(stream, Selectable);
  Put(stream, Transparency);
  Put(stream, PosX);
  Put(stream, PosY);
  Put(stream, ClientRect.Left);
  Put(stream, ClientRect.Top);
  Put(stream, ClientRect.Right);
  Put(stream, ClientRect.Bottom);
  PutBool(stream, Cropped);
  PutBool(stream, Locked);
  PutMagnify(stream, Magnify);
  Put(stream, Operation);
  // The pointer in full, 8 bytes (a 32-bit build wrote 4): a pointer of this
  // 64-bit process does not fit in 4, and a record is replayed only within
  // the process that wrote it, so no other reader meets it.
  Put<uint64_t>(stream, reinterpret_cast<uintptr_t>(userData_));
  Put<uint8_t>(stream, ResampleFilter);
  PutBool(stream, UseResampleFilter);
  IEWriteStreamString(stream, Name);
  PutBool(stream, IsMask);
  PutBool(stream, DrawOuter);
  Put(stream, RotationAngle);
  Put(stream, RotationCenterX);
  Put(stream, RotationCenterY);
  PutBool(stream, withBitmap);
  if (withBitmap) bitmap_->SaveRaw(stream);
  const int64_t end = stream.Position();
  const int64_t length = end - start;
  if (length > INT32_MAX) throw EWriteError("Stream write error");
  stream.SetPosition(start);
  Put<int32_t>(stream, static_cast<int32_t>(length));
  stream.SetPosition(end);
}

void TIELayer::LoadState(TStream& stream) {
  int32_t length = 0;
  Get(stream, length);
  stream.ReadBuffer(GUID.data(), GUID.size());
  Get(stream, Width);
  Get(stream, Height);
  Width = std::max(Width, 0);
  Height = std::max(Height, 0);
  Visible = GetBool(stream);
  ShowFrame = GetBool(stream);
  Selectable = GetBool(stream);
  Get(stream, Transparency);
  Transparency = IELayerTransparency(Transparency);
  Get(stream, PosX);
  Get(stream, PosY);
  Get(stream, ClientRect.Left);
  Get(stream, ClientRect.Top);
  Get(stream, ClientRect.Right);
  Get(stream, ClientRect.Bottom);
  Cropped = GetBool(stream);
  Locked = GetBool(stream);
  Magnify = GetMagnify(stream);
  Magnify.Rate = IELayerMagnifyRate(Magnify.Rate);
  Get(stream, Operation);
  // 8 bytes, as SaveState writes the pointer in a 64-bit process.
  uint64_t pointer = 0;
  Get(stream, pointer);
  // A block the layer owns stays; a stale pointer never replaces it.
  if (userDataLen_ <= 0) userData_ = reinterpret_cast<void*>(static_cast<uintptr_t>(pointer));
  uint8_t filter = 0;
  Get(stream, filter);
  ResampleFilter = filter <= rfProjectWB ? static_cast<TResampleFilter>(filter) : rfNone;
  UseResampleFilter = GetBool(stream);
  IEReadStreamString(stream, Name);
  IsMask = GetBool(stream);
  DrawOuter = GetBool(stream);
  Get(stream, RotationAngle);
  Get(stream, RotationCenterX);
  Get(stream, RotationCenterY);
  RotationAngle = IELayerRotation(RotationAngle);
  RotationCenterX = IELayerRotationCentre(RotationCenterX);
  RotationCenterY = IELayerRotationCentre(RotationCenterY);
  if (GetBool(stream) && !bitmap_->LoadRaw(stream)) throw EReadError("Stream read error");
}

int32_t TIELayer::GetWidth() { return Width != 0 ? Width : bitmap_->Width(); }
int32_t TIELayer::GetHeight() { return Height != 0 ? Height : bitmap_->Height(); }

void TIELayer::SetRotation(double angle) {
  angle = IELayerRotation(angle);
  RotationAngle = std::trunc(angle) == angle && std::fmod(angle, 360.0) == 0 ? 0.0 : angle;
}

int32_t TIELayer::ClientToBitmapX(int32_t x) {
  const int32_t w = GetWidth();
  if (w == 0) return 0;
  const double z = Owner ? Owner->LayerZoomFactorX() : 1.0;
  const int64_t d = int64_t(x) - IETruncI(PosX * z);
  const int32_t c = Owner ? Owner->ClientToPictureX(static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX)))
                          : static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
  return IETruncI(double(c) / w * bitmap_->Width());
}

int32_t TIELayer::ClientToBitmapY(int32_t y) {
  const int32_t h = GetHeight();
  if (h == 0) return 0;
  const double z = Owner ? Owner->LayerZoomFactorY() : 1.0;
  const int64_t d = int64_t(y) - IETruncI(PosY * z);
  const int32_t c = Owner ? Owner->ClientToPictureY(static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX)))
                          : static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
  return IETruncI(double(c) / h * bitmap_->Height());
}

int32_t TIELayer::BitmapToClientX(int32_t x) {
  const int32_t bw = bitmap_->Width();
  const int32_t p = bw == 0 ? 0 : IETruncI(double(x) / bw * GetWidth());
  const double z = Owner ? Owner->LayerZoomFactorX() : 1.0;
  return IETruncI(double(Owner ? Owner->PictureToClientX(p) : p) + IETruncI(PosX * z));
}

int32_t TIELayer::BitmapToClientY(int32_t y) {
  const int32_t bh = bitmap_->Height();
  const int32_t p = bh == 0 ? 0 : IETruncI(double(y) / bh * GetHeight());
  const double z = Owner ? Owner->LayerZoomFactorY() : 1.0;
  return IETruncI(double(Owner ? Owner->PictureToClientY(p) : p) + IETruncI(PosY * z));
}

void TIELayerHost::LayerReleasesPicture(TIELayer&, std::unique_ptr<TIEBitmap> picture) {
  TKeepAlive::Retire(std::move(picture));
}

void TIELayer::SetBitmap(TIEBitmap* bitmap, bool owns) {
  if (bitmap && bitmap->IsAlphaChannel() &&
      ((ownedBitmap_ && ownedBitmap_->AlphaChannel() == bitmap) || (Owner && Owner->HoldsAsAlphaChannel(bitmap))))
    return;
  // A paint or an operation running around a handler that calls this may
  // still read or write the former picture: it goes when that call returns.
  TKeepAlive::TScope keep;
  TIEBitmap* const former = bitmap_;
  std::unique_ptr<TIEBitmap> formerOwned;
  if (ownedBitmap_.get() != bitmap) formerOwned = std::move(ownedBitmap_);
  else ownedBitmap_.release();  // NOLINT: taken again below when owned
  bitmap_ = bitmap;
  if (owns && bitmap) ownedBitmap_.reset(bitmap);
  // The view may hold the former picture as its current one: it takes the
  // new one while the former is still alive.
  if (Owner && former != bitmap) Owner->LayerBitmapReplaced(*this, former);
  if (Owner) Owner->LayerReleasesPicture(*this, std::move(formerOwned));
  else TKeepAlive::Retire(std::move(formerOwned));
}

std::unique_ptr<TIEBitmap> TIELayer::ReleaseBitmap() { return std::move(ownedBitmap_); }

void TIELayer::SetUserData(void* data) {
  ownedUserData_.reset();
  userDataLen_ = 0;
  userData_ = data;
}

void TIELayer::SetOwnedUserData(std::span<const uint8_t> bytes) {
  SetUserData(nullptr);
  if (bytes.empty()) return;
  ownedUserData_ = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(ownedUserData_.get(), bytes.data(), bytes.size());
  userData_ = ownedUserData_.get();
  userDataLen_ = static_cast<int32_t>(bytes.size());
}
