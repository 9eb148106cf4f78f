/*
 * Keeps one layer's state: its picture, placement, drawing properties and user data. Values from
 * callers and streams mostly pass through range-holding helpers and setters, so SaveState and
 * LoadState must list the fields in the same order while LoadState repairs what it reads. The
 * picture is reached through bitmap_, with ownedBitmap_ set beside it only while the layer owns
 * it, and SetBitmap keeps the two in step and tells the host. Coordinate conversions go through
 * the host's zoom and scroll, or work at 1:1 without a host.
 */
#include "imaging/view/layers/layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>

#include "imaging/core/pending_loads.h"
#include "imaging/core/streams.h"
#include "imaging/view/geometry/geometry.h"
#include "platform/keep_alive.h"

namespace {


// Values go out as their raw bytes in memory order, so T must be a plain type whose size is the
// same for writer and reader.
template <typename T> void Put(TStream& s, const T& v) { s.WriteBuffer(&v, sizeof v); }
template <typename T> void Get(TStream& s, T& v) { s.ReadBuffer(&v, sizeof v); }
template <typename T> T Read(TStream& s) {
  T v{};
  Get(s, v);
  return v;
}
void PutBool(TStream& s, bool v) { Put<uint8_t>(s, v ? 1 : 0); }
bool GetBool(TStream& s) {
  uint8_t v = 0;
  Get(s, v);
  return v != 0;
}

// The block is fixed at 24 bytes: the flag at 0, the rate at 8 to 15, shape at 16, source at 17,
// and zeros between. ReadMagnify relies on the same offsets.
void PutMagnify(TStream& s, const TIEMagnify& m) {
  uint8_t block[24] = {};
  block[0] = m.Enabled ? 1 : 0;
  std::memcpy(block + 8, &m.Rate, 8);
  block[16] = m.Shape;
  block[17] = m.Source;
  s.WriteBuffer(block, sizeof block);
}

TIEMagnify ReadMagnify(TStream& s) {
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

// NaN is tested first because std::clamp compares, and every comparison with NaN is false, so it
// would pass through unchanged.
double IELayerRotationCentre(double share) {
  if (std::isnan(share)) return 0.0;
  return std::clamp(share, -double(kHostCoordLimit), double(kHostCoordLimit));
}

// The clamp runs in 64 bits before the cast, so 300 gives 255 and a huge value cannot wrap into
// the range.
int32_t IELayerTransparency(int64_t transparency) {
  return static_cast<int32_t>(std::clamp<int64_t>(transparency, 0, 255));
}

double IELayerMagnifyRate(double rate) { return std::isnan(rate) ? 2.0 : std::clamp(rate, 0.0, 10000.0); }

// Two 64-bit draws fill the 16 bytes. The generator is per thread, so concurrent callers share no
// state.
TIEGuid IENewGuid() {
  static thread_local std::mt19937_64 gen{std::random_device{}()};
  TIEGuid g;
  for (size_t i = 0; i < g.size(); i += 8) {
    const uint64_t v = gen();
    std::memcpy(g.data() + i, &v, 8);
  }
  // The top four bits of byte 6 become the version and the top two of byte 8 the variant: 0xAB
  // becomes 0x4B, and 0xFF becomes 0xBF.
  g[6] = static_cast<uint8_t>((g[6] & 0x0F) | 0x40);
  g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);
  return g;
}

TIELayer::TIELayer(TIELayerHost* owner) : TIELayer(owner, std::make_unique<TIEBitmap>()) {}

TIELayer::TIELayer(TIELayerHost* owner, TIEBitmap* shapeOf) : TIELayer(owner, std::make_unique<TIEBitmap>()) {
  if (!shapeOf) return;
  // A picture out of its class-library bitmap only for its format shapes a
  // layer that keeps its pixels in one when they fit.
  bitmap_->SetLocation(shapeOf->Location() == ieTBitmap || shapeOf->LeftItsTBitmap() ? ieTBitmap
                                                                                    : shapeOf->Location());
  // An unallocated model has no size to take over, so the layer keeps its empty picture.
  if (!shapeOf->IsUnallocated())
    bitmap_->AllocateAsDecoded(shapeOf->Width(), shapeOf->Height(), shapeOf->PixelFormat());
}

TIELayer::TIELayer(TIELayerHost* owner, std::unique_ptr<TIEBitmap> bitmap) : owner_(owner), guid_(IENewGuid()) {
  if (!bitmap) bitmap = std::make_unique<TIEBitmap>();
  // The plain pointer is taken before the move, which leaves `bitmap` null.
  bitmap_ = bitmap.get();
  ownedBitmap_ = std::move(bitmap);
  Reset();
}

TIELayer::~TIELayer() = default;

// Leaves the picture, identifier, name, resample filter and draw cache as they are. An owned user
// data block is freed through SetUserData.
void TIELayer::Reset() {
  width_ = height_ = 0;
  rotationAngle_ = 0;
  visible_ = showFrame_ = selectable_ = true;
  transparency_ = 255;
  posX_ = posY_ = 0;
  clientRect_ = {};
  cropped_ = locked_ = false;
  magnify_ = TIEMagnify{};
  operation_ = 0;
  SetUserData(nullptr);
  isMask_ = false;
  drawnArea_ = {};
  rotatedCorners_ = {};
  drawOuter_ = false;
  rotationCenterX_ = rotationCenterY_ = 0.5;
}

void TIELayer::AssignProperties(TIELayer& source) {
  // A background save may still read the picture written below.
  IEPendingLoads::FinishWritesTo({bitmap_});
  width_ = source.width_;
  height_ = source.height_;
  // The pixels go into the layer's present bitmap object, so ownership does not change. Two layers
  // showing the same picture have nothing to copy.
  if (source.bitmap_ && source.bitmap_ != bitmap_) bitmap_->Assign(source.bitmap_);
  visible_ = source.visible_;
  showFrame_ = source.showFrame_;
  selectable_ = source.selectable_;
  transparency_ = source.transparency_;
  posX_ = source.posX_;
  posY_ = source.posY_;
  clientRect_ = source.clientRect_;
  cropped_ = source.cropped_;
  locked_ = source.locked_;
  magnify_ = source.magnify_;
  operation_ = source.operation_;
  // Only the pointer: the data stays with the layer that owns it.
  if (userDataLen_ <= 0) userData_ = source.userData_;
  resampleFilter_ = source.resampleFilter_;
  useResampleFilter_ = source.useResampleFilter_;
  name_ = source.name_;
  isMask_ = source.isMask_;
  drawOuter_ = source.drawOuter_;
}

// The length is unknown until the end, so a zero holds its place and is overwritten afterwards;
// the stream must therefore be able to seek. The length counts its own 4 bytes: a record from 100
// to 350 stores 250.
void TIELayer::SaveState(TStream& stream, bool withBitmap) {
  const int64_t start = stream.Position();
  Put<int32_t>(stream, 0);
  stream.WriteBuffer(guid_.data(), guid_.size());
  Put(stream, width_);
  Put(stream, height_);
  PutBool(stream, visible_);
  PutBool(stream, showFrame_);
  PutBool(stream, selectable_);
  Put(stream, transparency_);
  Put(stream, posX_);
  Put(stream, posY_);
  Put(stream, clientRect_.Left);
  Put(stream, clientRect_.Top);
  Put(stream, clientRect_.Right);
  Put(stream, clientRect_.Bottom);
  PutBool(stream, cropped_);
  PutBool(stream, locked_);
  PutMagnify(stream, magnify_);
  Put(stream, operation_);
  // The pointer in full, 8 bytes (a 32-bit build wrote 4): a pointer of this
  // 64-bit process does not fit in 4, and a record is replayed only within
  // the process that wrote it, so no other reader meets it.
  Put<uint64_t>(stream, reinterpret_cast<uintptr_t>(userData_));
  Put<uint8_t>(stream, resampleFilter_);
  PutBool(stream, useResampleFilter_);
  IEWriteStreamString(stream, name_);
  PutBool(stream, isMask_);
  PutBool(stream, drawOuter_);
  Put(stream, rotationAngle_);
  Put(stream, rotationCenterX_);
  Put(stream, rotationCenterY_);
  PutBool(stream, withBitmap);
  if (withBitmap) bitmap_->SaveRaw(stream);
  const int64_t end = stream.Position();
  const int64_t length = end - start;
  if (length > INT32_MAX) throw EWriteError("Stream write error");
  stream.SetPosition(start);
  Put<int32_t>(stream, static_cast<int32_t>(length));
  // Back to the end, so that whatever is written next follows the record instead of overwriting
  // it.
  stream.SetPosition(end);
}

// The layer takes over the record's identifier too. Fields are read one by one in SaveState's
// order; the length is only stepped over.
void TIELayer::LoadState(TStream& stream) {
  IEPendingLoads::FinishWritesTo({bitmap_});
  int32_t length = 0;
  Get(stream, length);
  stream.ReadBuffer(guid_.data(), guid_.size());
  SetWidth(Read<int32_t>(stream));
  SetHeight(Read<int32_t>(stream));
  visible_ = GetBool(stream);
  showFrame_ = GetBool(stream);
  selectable_ = GetBool(stream);
  SetTransparency(Read<int32_t>(stream));
  SetPosX(Read<int32_t>(stream));
  SetPosY(Read<int32_t>(stream));
  Get(stream, clientRect_.Left);
  Get(stream, clientRect_.Top);
  Get(stream, clientRect_.Right);
  Get(stream, clientRect_.Bottom);
  cropped_ = GetBool(stream);
  locked_ = GetBool(stream);
  SetMagnify(ReadMagnify(stream));
  Get(stream, operation_);
  // 8 bytes, as SaveState writes the pointer in a 64-bit process.
  uint64_t pointer = 0;
  Get(stream, pointer);
  // A block the layer owns stays; a stale pointer never replaces it.
  if (userDataLen_ <= 0) userData_ = reinterpret_cast<void*>(static_cast<uintptr_t>(pointer));
  // A byte past the last known filter becomes rfNone in the setter.
  SetResampleFilter(static_cast<TResampleFilter>(Read<uint8_t>(stream)));
  useResampleFilter_ = GetBool(stream);
  IEReadStreamString(stream, name_);
  isMask_ = GetBool(stream);
  drawOuter_ = GetBool(stream);
  // Whole turns stay as written: only SetRotation folds them to 0.
  rotationAngle_ = IELayerRotation(Read<double>(stream));
  SetRotationCenterX(Read<double>(stream));
  SetRotationCenterY(Read<double>(stream));
  // LoadRaw runs only when the flag says a picture follows; otherwise the layer keeps the picture
  // it has.
  if (GetBool(stream) && !bitmap_->LoadRaw(stream)) throw EReadError("Stream read error");
}

void TIELayer::SetWidth(int64_t value) { width_ = static_cast<int32_t>(std::clamp<int64_t>(value, 0, kHostCoordLimit)); }
void TIELayer::SetHeight(int64_t value) { height_ = static_cast<int32_t>(std::clamp<int64_t>(value, 0, kHostCoordLimit)); }
void TIELayer::SetPosX(int64_t value) { posX_ = IEHostCoord(value); }
void TIELayer::SetPosY(int64_t value) { posY_ = IEHostCoord(value); }

void TIELayer::SetMagnify(const TIEMagnify& value) {
  magnify_ = value;
  magnify_.Rate = IELayerMagnifyRate(value.Rate);
}

// Relies on rfProjectWB being the highest filter: one added after it would be turned into rfNone
// here.
void TIELayer::SetResampleFilter(TResampleFilter value) { resampleFilter_ = value <= rfProjectWB ? value : rfNone; }

// Each axis falls back by itself: a drawn size of 300 x 0 over a 100 x 50 picture gives 300 x 50.
int32_t TIELayer::GetWidth() { return width_ != 0 ? width_ : bitmap_->Width(); }
int32_t TIELayer::GetHeight() { return height_ != 0 ? height_ : bitmap_->Height(); }

// Only exact whole turns fold: 720 and -360 give 0, while 450 and 360.5 stay as given.
void TIELayer::SetRotation(double angle) {
  angle = IELayerRotation(angle);
  rotationAngle_ = std::trunc(angle) == angle && std::fmod(angle, 360.0) == 0 ? 0.0 : angle;
}

// Takes off the layer's zoomed position, converts to picture pixels, then scales from drawn to
// bitmap width. Without an owner, at position 10, drawn 200 wide from a 100-pixel bitmap, x = 60
// gives 50 / 200 * 100 = 25. The result is not held to the bitmap: x = 0 gives -5.
int32_t TIELayer::ClientToBitmapX(int32_t x) {
  const int32_t w = GetWidth();
  if (w == 0) return 0;
  const double z = owner_ ? owner_->LayerZoomFactorX() : 1.0;
  // The difference is taken in 64 bits and clamped before narrowing, so extreme coordinates cannot
  // overflow.
  const int64_t d = int64_t(x) - IETruncI(posX_ * z);
  const int32_t c = owner_ ? owner_->ClientToPictureX(static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX)))
                          : static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
  return IETruncI(double(c) / w * bitmap_->Width());
}

int32_t TIELayer::ClientToBitmapY(int32_t y) {
  const int32_t h = GetHeight();
  if (h == 0) return 0;
  const double z = owner_ ? owner_->LayerZoomFactorY() : 1.0;
  const int64_t d = int64_t(y) - IETruncI(posY_ * z);
  const int32_t c = owner_ ? owner_->ClientToPictureY(static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX)))
                          : static_cast<int32_t>(std::clamp<int64_t>(d, INT32_MIN, INT32_MAX));
  return IETruncI(double(c) / h * bitmap_->Height());
}

// The inverse of ClientToBitmapX: with the same numbers, 25 gives 50 + 10 = 60. Truncation makes
// the round trip inexact, as 61 also maps to 25. An empty bitmap gives the layer's origin.
int32_t TIELayer::BitmapToClientX(int32_t x) {
  const int32_t bw = bitmap_->Width();
  const int32_t p = bw == 0 ? 0 : IETruncI(double(x) / bw * GetWidth());
  const double z = owner_ ? owner_->LayerZoomFactorX() : 1.0;
  // The sum is made in double, so two large int32 terms cannot overflow before the final
  // truncation.
  return IETruncI(double(owner_ ? owner_->PictureToClientX(p) : p) + IETruncI(posX_ * z));
}

int32_t TIELayer::BitmapToClientY(int32_t y) {
  const int32_t bh = bitmap_->Height();
  const int32_t p = bh == 0 ? 0 : IETruncI(double(y) / bh * GetHeight());
  const double z = owner_ ? owner_->LayerZoomFactorY() : 1.0;
  return IETruncI(double(owner_ ? owner_->PictureToClientY(p) : p) + IETruncI(posY_ * z));
}

void TIELayerHost::LayerReleasesPicture(TIELayer&, std::unique_ptr<TIEBitmap> picture) {
  TKeepAlive::Retire(std::move(picture));
}

// Order matters here: refusals come before any change, ownership is settled next, then the
// pointers are switched, and the host is told last, when the layer already shows the new picture.
void TIELayer::SetBitmap(TIEBitmap* bitmap, bool owns) {
  if (bitmap && ((bitmap->IsAlphaChannel() && ownedBitmap_ && ownedBitmap_->AlphaChannel() == bitmap) ||
                 bitmap == drawCache_.get() || (owner_ && owner_->HoldsAsItsOwnPart(bitmap))))
    return;
  // Every layer shows a picture: the renderer and the view read it unasked.
  std::unique_ptr<TIEBitmap> empty;
  if (!bitmap) {
    empty = std::make_unique<TIEBitmap>();
    bitmap = empty.get();
    owns = true;
  }
  // Its own picture given back stays its own: nobody else would free it.
  if (bitmap == ownedBitmap_.get()) owns = true;
  else if (owns && owner_ && owner_->AnotherLayerOwns(*this, bitmap)) owns = false;
  // Must be worked out before ownedBitmap_ is emptied below, since it compares against the former
  // owner pointer.
  const bool tookPicture = owns && ownedBitmap_.get() != bitmap;
  // A paint or an operation running around a handler that calls this may
  // still read or write the former picture: it goes when that call returns.
  TKeepAlive::TScope keep;
  TIEBitmap* const former = bitmap_;
  std::unique_ptr<TIEBitmap> formerOwned;
  // The former picture moves to a local, which keeps it alive through LayerBitmapReplaced. When
  // the same picture is given back, the pointer is released first, because resetting a unique_ptr
  // to the pointer it already holds would delete it.
  if (ownedBitmap_.get() != bitmap) formerOwned = std::move(ownedBitmap_);
  else ownedBitmap_.release();  // NOLINT: taken again below when owned
  bitmap_ = bitmap;
  if (owns) ownedBitmap_.reset(empty ? empty.release() : bitmap);
  // The view may hold the former picture as its current one: it takes the
  // new one while the former is still alive.
  if (owner_ && former != bitmap) owner_->LayerBitmapReplaced(*this, former);
  if (owner_) owner_->LayerReleasesPicture(*this, std::move(formerOwned));
  else TKeepAlive::Retire(std::move(formerOwned));
  if (owner_ && tookPicture) owner_->LayerTookPicture(*this);
}

// bitmap_ still points at the picture afterwards, so the caller must keep it alive for as long as
// the layer shows it.
std::unique_ptr<TIEBitmap> TIELayer::ReleaseBitmap() { return std::move(ownedBitmap_); }

// A length of 0 marks the pointer as not owned, which AssignProperties and LoadState test before
// replacing it.
void TIELayer::SetUserData(void* data) {
  ownedUserData_.reset();
  userDataLen_ = 0;
  userData_ = data;
}

// Empty input leaves a null pointer and length 0, the same state as no user data.
void TIELayer::SetOwnedUserData(std::span<const uint8_t> bytes) {
  SetUserData(nullptr);
  if (bytes.empty()) return;
  ownedUserData_ = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(ownedUserData_.get(), bytes.data(), bytes.size());
  userData_ = ownedUserData_.get();
  userDataLen_ = static_cast<int32_t>(bytes.size());
}
