/*
 * Samplers that pass a requested point on to another sampler, with transformers first mapping it
 * back through a transformation. A colour request goes from the outer sampler through the reverse
 * mapping to the nested one, and the colour returns unchanged. Neither the nested sampler nor the
 * transformation is owned; each link is paired with a liveness token and reads as null once its
 * target is destroyed. BeginSampling has to come before the Sample calls, because it prepares a
 * transformation that is not valid and the Sample methods do not check.
 */
#include "watermark/transformers.h"

#include <cmath>

#include "platform/runtime.h"
#include "platform/sysutils.h"
#include "watermark/lowlevel.h"

// ---------------------------------------------------------------------------
void TTransformation::Changed() {
  // Cleared before the inherited call, so code run from there already finds the transformation
  // invalid.
  transformValid_ = false;
  TNotifiablePersistent::Changed();
}

// The integer form goes through the fixed form and that through the float form, so a descendant
// that overrides only ReverseFloat gets all three. Overriding a lower step replaces the detour.
void TTransformation::ReverseInt(int x, int y, int& srcX, int& srcY) {
  TFixed fx = 0, fy = 0;
  ReverseFixed(FixedFromInt(x), FixedFromInt(y), fx, fy);
  srcX = RoundFixed(fx);
  srcY = RoundFixed(fy);
}

// Fixed values carry 16 fraction bits: 98304 reaches ReverseFloat as 1.5. A float has 24
// significant bits, so from 256.0 upwards the lowest fraction bits can be lost.
void TTransformation::ReverseFixed(TFixed x, TFixed y, TFixed& srcX, TFixed& srcY) {
  float fx = 0, fy = 0;
  ReverseFloat(static_cast<float>(x) / 65536.0f, static_cast<float>(y) / 65536.0f, fx, fy);
  srcX = FixedFromFloat(fx);
  srcY = FixedFromFloat(fy);
}

// End of the reverse chain; ClassName is virtual, so the message names the descendant that lacks
// the mapping.
void TTransformation::ReverseFloat(float, float, float&, float&) {
  throw ETransformNotImplemented(Format("Reverse transformation is not implemented in %s.", ClassName()));
}

// Mirrors the reverse chain: integer to fixed to float, rounded on the way back.
void TTransformation::ForwardInt(int x, int y, int& dstX, int& dstY) {
  TFixed fx = 0, fy = 0;
  ForwardFixed(FixedFromInt(x), FixedFromInt(y), fx, fy);
  dstX = RoundFixed(fx);
  dstY = RoundFixed(fy);
}

void TTransformation::ForwardFixed(TFixed x, TFixed y, TFixed& dstX, TFixed& dstY) {
  float fx = 0, fy = 0;
  ForwardFloat(static_cast<float>(x) / 65536.0f, static_cast<float>(y) / 65536.0f, fx, fy);
  dstX = FixedFromFloat(fx);
  dstY = FixedFromFloat(fy);
}

void TTransformation::ForwardFloat(float, float, float&, float&) {
  throw ETransformNotImplemented(Format("Forward transformation is not implemented in %s.", ClassName()));
}

// Maps no corners, so a descendant that moves points has to override it for SampleBounds to be
// right.
TRect TTransformation::TransformedBounds(const TFloatRect& r) { return RectFromFloatRect(r, 0); }

TPoint TTransformation::ReversePoint(TPoint p) {
  // PrepareTransform has to set transformValid_ itself; while it stays false, each call of a point
  // form prepares again.
  if (!transformValid_) PrepareTransform();
  TPoint q{};
  ReverseInt(p.X, p.Y, q.X, q.Y);
  return q;
}

TFloatPoint TTransformation::ReverseFloatPoint(TFloatPoint p) {
  if (!transformValid_) PrepareTransform();
  TFloatPoint q;
  ReverseFloat(p.X, p.Y, q.X, q.Y);
  return q;
}

TPoint TTransformation::ForwardPoint(TPoint p) {
  if (!transformValid_) PrepareTransform();
  TPoint q{};
  ForwardInt(p.X, p.Y, q.X, q.Y);
  return q;
}

TFloatPoint TTransformation::ForwardFloatPoint(TFloatPoint p) {
  if (!transformValid_) PrepareTransform();
  TFloatPoint q;
  ForwardFloat(p.X, p.Y, q.X, q.Y);
  return q;
}

// ---------------------------------------------------------------------------
void TNestedSampler::SetSampler(TCustomSampler* value) {
  // Follows the links from the new sampler until one is not a nested sampler or has no target. If
  // A samples B, giving A to B visits A, then B, and raises before either field changes.
  for (TCustomSampler* s = value; s;) {
    if (s == this) throw ENestedException("Nested sampler would sample itself");
    auto* n = dynamic_cast<TNestedSampler*>(s);
    s = n ? n->Sampler() : nullptr;
  }
  sampler_ = value;
  // Pointer and token must change together, since Sampler() trusts the pointer only while the
  // token lives.
  samplerAlive_ = value ? value->Liveness() : std::weak_ptr<const void>();
}

// Looks the link up on each call, so a sampler destroyed between two requests raises instead of
// being used.
TCustomSampler& TNestedSampler::nested() const {
  TCustomSampler* s = Sampler();
  if (!s) throw ENestedException("Nested sampler is nil");
  return *s;
}

TColor32 TNestedSampler::SampleInteger(int x, int y) { return nested().SampleInteger(x, y); }
TColor32 TNestedSampler::SampleFixed(TFixed x, TFixed y) { return nested().SampleFixed(x, y); }
TColor32 TNestedSampler::SampleFloat(float x, float y) { return nested().SampleFloat(x, y); }
void TNestedSampler::BeginSampling() { nested().BeginSampling(); }
void TNestedSampler::EndSampling() { nested().EndSampling(); }
bool TNestedSampler::HasBounds() { return nested().HasBounds(); }
TRect TNestedSampler::SampleBounds() { return nested().SampleBounds(); }

void TNestedSampler::AssignTo(TPersistent* dest) const {
  if (auto* d = dynamic_cast<TNestedSampler*>(dest)) {
    CopyPublishedProperties(*this, *d);
    // The copy shares the nested sampler. Going through SetSampler keeps the loop test: assigning
    // to a sampler that the source itself samples through raises.
    d->SetSampler(Sampler());
    return;
  }
  TNotifiablePersistent::AssignTo(dest);
}

// ---------------------------------------------------------------------------
TColor32 TTransformer::SampleInteger(int x, int y) { return SampleFixed(FixedFromInt(x), FixedFromInt(y)); }

// Works backwards from the wanted point to where its colour lies. The start values let the point
// through unchanged when there is no transformation.
TColor32 TTransformer::SampleFixed(TFixed x, TFixed y) {
  TFixed sx = x, sy = y;
  if (Transformation()) Transformation()->ReverseFixed(x, y, sx, sy);
  return nested().SampleFixed(sx, sy);
}

TColor32 TTransformer::SampleFloat(float x, float y) {
  float sx = x, sy = y;
  if (Transformation()) Transformation()->ReverseFloat(x, y, sx, sy);
  return nested().SampleFloat(sx, sy);
}

void TTransformer::BeginSampling() {
  // Comes first, so a missing nested sampler raises before the transformation is prepared.
  TNestedSampler::BeginSampling();
  if (Transformation() && !Transformation()->TransformValid()) Transformation()->PrepareTransform();
}

bool TTransformer::HasBounds() {
  const bool own = Transformation() ? Transformation()->HasTransformedBounds() : true;
  // The nested sampler is not asked when the transformation has no bounds, so a missing one does
  // not raise in that case.
  return own && nested().HasBounds();
}

TRect TTransformer::SampleBounds() {
  const TRect r = nested().SampleBounds();
  if (!Transformation()) return r;
  return Transformation()->TransformedBounds(FloatRectFromRect(r));
}

void TTransformer::AssignTo(TPersistent* dest) const {
  TNestedSampler::AssignTo(dest);
  // A plain nested sampler as target receives only the sampler link. The transformation is shared,
  // not cloned, so later changes to it affect both transformers.
  if (auto* d = dynamic_cast<TTransformer*>(dest)) d->SetTransformation(Transformation());
}

// Overridden so that the mapped point is rounded to a whole pixel; the inherited form would pass a
// fractional point to the nested sampler.
TColor32 TNearestTransformer::SampleInteger(int x, int y) {
  int sx = x, sy = y;
  if (Transformation()) Transformation()->ReverseInt(x, y, sx, sy);
  return nested().SampleInteger(sx, sy);
}

// Takes the pixel at or below the point where the other two forms round: 1.75 is 114688 in fixed
// form and reads pixel 1, while SampleFloat reads pixel 2.
TColor32 TNearestTransformer::SampleFixed(TFixed x, TFixed y) {
  TFixed sx = x, sy = y;
  if (Transformation()) Transformation()->ReverseFixed(x, y, sx, sy);
  // Arithmetic shifts: left of and above 0 the pixel is the one below the point.
  return nested().SampleInteger(sx >> 16, sy >> 16);
}

TColor32 TNearestTransformer::SampleFloat(float x, float y) {
  float sx = x, sy = y;
  if (Transformation()) Transformation()->ReverseFloat(x, y, sx, sy);
  // The clamp keeps mapped points beyond the integer range at its ends, where a plain conversion
  // would be undefined.
  return nested().SampleInteger(RoundClamp(sx, INT32_MIN, INT32_MAX), RoundClamp(sy, INT32_MIN, INT32_MAX));
}
