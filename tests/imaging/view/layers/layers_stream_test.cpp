/*
 * Checks the layers stream format from both sides: what WriteLayersStream puts out byte by byte,
 * and what ReadLayersStream makes of written, hand-built, cut and patched streams. A stream is a
 * 25-byte header, then the layer records, each ending in a 64-bit offset to its picture, then the
 * pictures. Small helpers build such streams as byte vectors, and ListTarget receives the layers
 * that the reader asks for. Many tests address bytes by number, and those numbers follow from the
 * header size and from the record size of the version in use, so a change of format has to be
 * carried through all of them.
 */
#include "imaging/view/layers/layers_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/streams.h"
#include "imaging/core/zlib_streams.h"
#include "platform/byte_reader.h"

namespace {

// Layers kept in a plain list, layer 0 always present.
struct ListTarget : TIELayersReadTarget {
  // Held by pointer so that a layer handed out by LayerFor stays where it is when the vector
  // grows.
  std::vector<std::unique_ptr<TIELayer>> layers;
  ListTarget() { layers.push_back(std::make_unique<TIELayer>()); }
  // Layer 0 survives with the properties it had, which OldVersionsKeepTheFieldsTheyDoNotCarry
  // relies on.
  void RemoveExtraLayers() override { layers.resize(1); }
  // Index 0 gives the layer already there and a higher index appends one; the number itself is not
  // used as a position. It therefore works for a reader that first removes the extra layers and
  // then asks for 0, 1, 2 and so on.
  TIELayer& LayerFor(int32_t index) override {
    if (index > 0) layers.push_back(std::make_unique<TIELayer>());
    return *layers.back();
  }
};

// Takes the whole buffer from its start, wherever the stream's position is.
std::vector<uint8_t> Bytes(TMemoryStream& s) {
  const auto* p = static_cast<const uint8_t*>(s.Memory());
  return {p, p + s.Size()};
}

std::vector<uint8_t> RawOf(TIEBitmap& b) {
  TMemoryStream s;
  b.SaveRaw(s);
  return Bytes(s);
}

std::vector<uint8_t> Packed(const std::vector<uint8_t>& raw) {
  TMemoryStream s;
  {
    // The compressor is finished and destroyed before the bytes are taken, so the end of the zlib
    // data is in them. The 2 matters: ExactBytesOfOneLayer compares this result with what the
    // writer packed.
    TZCompressionStream z(&s, 2);
    z.WriteBuffer(raw.data(), static_cast<int64_t>(raw.size()));
    z.Finish();
  }
  return Bytes(s);
}

TLayersReadResult Read(const std::vector<uint8_t>& bytes, ListTarget& target, std::string* why = nullptr) {
  TIEMemStream s(bytes.data(), static_cast<int64_t>(bytes.size()));
  std::string reason;
  // The empty braces stand for the default options; tests that need a budget or a picture loader
  // call ReadLayersStream themselves.
  const TLayersReadResult r = ReadLayersStream(s, target, {}, reason);
  if (why) *why = reason;
  return r;
}

std::unique_ptr<TIELayer> PictureLayer(int32_t w, int32_t h, TColor c) {
  auto l = std::make_unique<TIELayer>();
  l->Bitmap()->Allocate(w, h, ie24RGB);
  l->Bitmap()->Fill(c);
  return l;
}

std::vector<uint8_t> Written(std::vector<TIELayer*> layers, int32_t prefix = 0) {
  TMemoryStream s;
  // Filler in front moves the start of the layers stream away from position 0, for the test of
  // offsets.
  for (int32_t i = 0; i < prefix; ++i) s.WriteValue<uint8_t>(0xEE);
  WriteLayersStream(s, layers, kLayersRawFormat);
  return Bytes(s);
}

TEST(LayersStreamTest, ExactBytesOfOneLayer) {
  auto l = PictureLayer(2, 1, 0x0000FF);
  l->SetShowFrame(false);
  l->SetLocked(true);
  const std::vector<uint8_t> got = Written({l.get()});
  TByteWriter w;
  // The header takes 13 + 3 * 4 = 25 bytes: the magic, the version 6, the picture format, where
  // raw is -1, and the number of layers.
  w.Text("DUDAREZLAYERS", 13);
  w.U32LE(6);
  w.U32LE(0xFFFFFFFF);
  w.U32LE(1);
  // The bytes that differ from 0 place the fields: visible at 0, transparency 255 from 2, locked
  // at 15, the rate from 17, the magnifier's source at 26 and selectable at 47. Name and user data
  // are empty and leave only their zero lengths, which makes 49 bytes.
  const uint8_t record[49] = {1, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0,
                              0, 0, 0, 0, 0, 0, 0, 0x40,  // rate 2.0
                              0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  w.Bytes(record, sizeof record);
  // The picture follows the header, the record and this offset itself: 25 + 49 + 8 = 82. The zero
  // after it is the upper half of the 64-bit offset.
  w.U32LE(82);
  w.U32LE(0);
  // A raw picture is stored as its packed length and then the zlib data. It is built here with the
  // helpers, so this part compares two separate calls of the compressor.
  const std::vector<uint8_t> packed = Packed(RawOf(*l->Bitmap()));
  w.U32LE(static_cast<uint32_t>(packed.size()));
  w.Bytes(packed.data(), packed.size());
  EXPECT_EQ(got, w.Data());
}

TEST(LayersStreamTest, ThreeLayersRoundTrip) {
  auto a = PictureLayer(8, 6, 0x102030), b = PictureLayer(3, 4, 0x405060), c = PictureLayer(5, 5, 0x708090);
  b->SetName("middle");
  b->SetPosX(-4);
  b->SetPosY(7);
  const uint8_t data[] = {9, 8, 7, 6};
  b->SetOwnedUserData(data);
  b->SetRotation(30);  // not part of the stream
  c->SetName("top");
  c->SetTransparency(128);
  c->SetOperation(3);
  // Differs from the picture's own width of 5, so the drawn width must have come from the record.
  c->SetWidth(10);
  c->SetIsMask(true);
  c->SetSelectable(false);
  c->SetDrawOuter(true);
  // Alpha has no field in the record; it has to come back with the picture.
  c->Bitmap()->GetAlphaBitmap()->Fill(100);
  ListTarget t;
  ASSERT_EQ(Read(Written({a.get(), b.get(), c.get()}), t), lrRead);
  ASSERT_EQ(t.layers.size(), 3u);
  TIELayer& rb = *t.layers[1];
  EXPECT_EQ(rb.GetName(), "middle");
  EXPECT_EQ(rb.GetPosX(), -4);
  EXPECT_EQ(rb.GetPosY(), 7);
  ASSERT_EQ(rb.UserDataLen(), 4);
  EXPECT_EQ(std::memcmp(rb.UserData(), data, 4), 0);
  // The stream carries neither the angle nor the centre, so the layer read has a new layer's 0 and
  // 0.5 although b was turned by 30.
  EXPECT_EQ(rb.GetRotation(), 0);
  EXPECT_EQ(rb.GetRotationCenterX(), 0.5);
  EXPECT_EQ(rb.Bitmap()->ReadRGBAt(2, 3), b->Bitmap()->ReadRGBAt(2, 3));
  TIELayer& rc = *t.layers[2];
  EXPECT_EQ(rc.GetName(), "top");
  EXPECT_EQ(rc.GetTransparency(), 128);
  EXPECT_EQ(rc.GetOperation(), 3);
  EXPECT_EQ(rc.GetDrawnWidth(), 10);
  EXPECT_TRUE(rc.GetIsMask());
  EXPECT_FALSE(rc.GetSelectable());
  EXPECT_TRUE(rc.GetDrawOuter());
  ASSERT_TRUE(rc.Bitmap()->HasAlpha());
  EXPECT_EQ(rc.Bitmap()->AlphaChannel()->ReadByteAt(1, 1), 100);
  // The first record goes into the layer the target already had, and no additional layer is made
  // for it.
  EXPECT_EQ(t.layers[0]->Bitmap()->Width(), 8);
}

// A file's size is a system call: the reader asks it once a stream, not
// once a record or field, whatever the records hold.
TEST(LayersStreamTest, TheStreamSizeIsAskedOnceWhateverTheRecords) {
  struct SizeCounting : TMemoryStream {
    int64_t asked = 0;
    // Counts the call and passes it on, so the reader behaves as it would on a plain memory
    // stream.
    int64_t Size() override {
      ++asked;
      return TMemoryStream::Size();
    }
  };
  // Writes and reads a stream of the given number of records and returns how often the reader
  // asked for the size. Each record has a name and user data, since their lengths are what a
  // reader would check against the size.
  auto askedFor = [](int32_t records) {
    std::vector<std::unique_ptr<TIELayer>> kept;
    std::vector<TIELayer*> layers;
    const uint8_t data[] = {1, 2, 3};
    for (int32_t i = 0; i < records; ++i) {
      kept.push_back(PictureLayer(2, 2, 0x102030 * i));
      kept.back()->SetName("layer " + std::to_string(i));
      kept.back()->SetOwnedUserData(data);
      layers.push_back(kept.back().get());
    }
    const std::vector<uint8_t> bytes = Written(layers);
    SizeCounting s;
    s.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    s.SetPosition(0);
    // Filling the stream and moving its position may ask for the size too; only the read is to be
    // counted.
    s.asked = 0;
    ListTarget t;
    std::string reason;
    EXPECT_EQ(ReadLayersStream(s, t, {}, reason), lrRead) << reason;
    EXPECT_EQ(t.layers.size(), size_t(records));
    return s.asked;
  };
  const int64_t one = askedFor(1);
  EXPECT_LE(one, 1);
  // The count for 40 records has to equal the count for one, so even a single extra call per
  // record would fail.
  EXPECT_EQ(askedFor(40), one);
}

TEST(LayersStreamTest, OffsetsCountFromTheStreamStart) {
  auto a = PictureLayer(2, 2, 0);
  const std::vector<uint8_t> alone = Written({a.get()}), after = Written({a.get()}, 4);
  TByteReader r1(alone), r2(after);
  // 25 + 49 is where the offset stands in a stream of one unnamed layer. The first stream holds 82
  // there and the second 86, so offsets count from position 0 of the whole stream and not from the
  // magic.
  r1.Seek(25 + 49);
  r2.Seek(4 + 25 + 49);
  EXPECT_EQ(r2.U32LE(), r1.U32LE() + 4);
  TIEMemStream s(after.data(), static_cast<int64_t>(after.size()));
  s.SetPosition(4);
  EXPECT_TRUE(IsLayersStream(s));
  // Detection puts the position back, so the read below can start at the same place.
  EXPECT_EQ(s.Position(), 4);
  ListTarget t;
  std::string why;
  EXPECT_EQ(ReadLayersStream(s, t, {}, why), lrRead);
  EXPECT_EQ(t.layers[0]->Bitmap()->Width(), 2);
}

// Arguments are signed so that tests can write the raw format -1 and versions that must be
// refused.
std::vector<uint8_t> Header(int32_t version, int32_t format, int32_t count) {
  TByteWriter w;
  w.Text("DUDAREZLAYERS", 13);
  w.U32LE(static_cast<uint32_t>(version));
  w.U32LE(static_cast<uint32_t>(format));
  w.U32LE(static_cast<uint32_t>(count));
  return w.Data();
}

TEST(LayersStreamTest, DetectionNeedsTheMagicAndAPositiveVersion) {
  struct {
    std::vector<uint8_t> bytes;
    bool layers;
  } cases[] = {{Header(1, -1, 0), true}, {Header(0, -1, 5), false}, {Header(-3, -1, 0), false},
               {Header(1, -1, 0), false},
               {std::vector<uint8_t>(25, 'D'), false}};
  // 13 bytes of magic and 3 of the 4 version bytes remain.
  cases[3].bytes.resize(16);  // cut inside the version
  for (auto& c : cases) {
    TIEMemStream s(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
    EXPECT_EQ(IsLayersStream(s), c.layers);
    EXPECT_EQ(s.Position(), 0);
  }
  ListTarget t;
  // The extra layer shows that a stream with no records still empties the target down to layer 0.
  t.LayerFor(1);
  EXPECT_EQ(Read(Header(1, -1, 0), t), lrRead);
  EXPECT_EQ(t.layers.size(), 1u);
  EXPECT_EQ(Read(Header(0, -1, 0), t), lrBadVersion);
}

// A stream of an old version: the fields it carries, then a raw picture.
std::vector<uint8_t> OldStream(int32_t version, const std::vector<std::pair<TColor, int32_t>>& layers) {
  TByteWriter w;
  const std::vector<uint8_t> h = Header(version, -1, static_cast<int32_t>(layers.size()));
  w.Bytes(h.data(), h.size());
  // Where each record's offset field lies. The pictures come after all the records, so the fields
  // are written as 0 first and patched once the places are known.
  std::vector<size_t> offsets;
  for (const auto& [colour, posX] : layers) {
    w.U8(1);
    w.U8(0);
    w.U32LE(200);
    w.U32LE(static_cast<uint32_t>(posX));
    w.U32LE(0);
    w.U8(0);
    w.U8(0);
    w.U8(0);
    const double rate = 4;
    w.Bytes(&rate, 8);
    w.U8(1);
    // This byte exists from version 3 on and stands in the middle of the record, so a reader that
    // misjudged the version would take all later fields from the wrong place.
    if (version >= 3) w.U8(0);  // magnify source
    w.U8(0);
    w.U32LE(0);
    w.U32LE(0);
    // Also from version 3: the filter and its switch, the name "ab", one byte of user data and the
    // mask flag, the two texts each with a length in front.
    if (version >= 3) {
      w.U8(rfLanczos3);
      w.U8(1);
      w.U32LE(2);
      w.Text("ab", 2);
      w.U32LE(1);
      w.U8(42);
      w.U8(0);
    }
    if (version >= 4) w.U8(0);  // not selectable
    if (version >= 6) w.U8(1);
    offsets.push_back(w.Size());
    w.U32LE(0);
    w.U32LE(0);
    (void)colour;
  }
  for (size_t i = 0; i < layers.size(); ++i) {
    // Only the lower half of the offset is patched; the upper half stays 0, as these streams are
    // small.
    w.PatchU32LE(offsets[i], static_cast<uint32_t>(w.Size()));
    TIEBitmap b(2, 2, ie24RGB);
    b.Fill(layers[i].first);
    const std::vector<uint8_t> packed = Packed(RawOf(b));
    w.U32LE(static_cast<uint32_t>(packed.size()));
    w.Bytes(packed.data(), packed.size());
  }
  return w.Data();
}

TEST(LayersStreamTest, OldVersionsKeepTheFieldsTheyDoNotCarry) {
  for (int32_t version = 1; version <= 6; ++version) {
    ListTarget t;
    // Layer 0 starts with a name and a flag unlike a new layer's. Below version 3 the name must
    // stay "own", and below version 4 the cleared flag must stay cleared.
    t.layers[0]->SetName("own");
    t.layers[0]->SetSelectable(false);
    ASSERT_EQ(Read(OldStream(version, {{0x0000FF, 0}, {0x00FF00, 5}}), t), lrRead) << version;
    ASSERT_EQ(t.layers.size(), 2u);
    TIELayer& fresh = *t.layers[1];
    EXPECT_EQ(fresh.GetPosX(), 5);
    EXPECT_EQ(fresh.GetTransparency(), 200);
    EXPECT_EQ(fresh.GetMagnify().Rate, 4);
    EXPECT_EQ(fresh.Bitmap()->ReadRGBAt(1, 1), IEMakeRGB(0, 255, 0));
    EXPECT_EQ(fresh.GetMagnify().Source, version >= 3 ? 0 : 1) << version;
    EXPECT_EQ(fresh.GetName(), version >= 3 ? "ab" : "") << version;
    EXPECT_EQ(fresh.GetResampleFilter(), version >= 3 ? rfLanczos3 : rfNone) << version;
    EXPECT_EQ(fresh.UserDataLen(), version >= 3 ? 1 : 0) << version;
    // Below version 4 a new layer keeps its default of true; from version 4 on the 0 in the stream
    // clears it.
    EXPECT_EQ(fresh.GetSelectable(), version < 4) << version;
    EXPECT_EQ(fresh.GetDrawOuter(), version >= 6) << version;
    EXPECT_EQ(t.layers[0]->GetName(), version >= 3 ? "ab" : "own") << version;
    EXPECT_EQ(t.layers[0]->GetSelectable(), false) << version;
  }
}

TEST(LayersStreamTest, EveryCutIsDamageNeverACrash) {
  auto a = PictureLayer(3, 3, 0x112233), b = PictureLayer(2, 5, 0x445566);
  b->SetName("cut");
  const std::vector<uint8_t> whole = Written({a.get(), b.get()});
  for (size_t n = 0; n < whole.size(); ++n) {
    ListTarget t;
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
    const TLayersReadResult r = Read(cut, t);
    // With fewer than 25 bytes the header is incomplete and the stream is not recognised. From 25
    // on it is known as a layers stream, so whatever is missing is damage, even if it is just the
    // last byte of the last picture.
    EXPECT_EQ(r, n < 25 ? lrNotLayers : lrDamaged) << n;
  }
}

TEST(LayersStreamTest, HostileSizesAndOffsetsAreRefused) {
  auto a = PictureLayer(3, 3, 0x112233);
  a->SetName("n");
  const std::vector<uint8_t> good = Written({a.get()});
  // Positions in a stream of one layer named "n". The name's length is at 25 + 38 = 63, the user
  // data's at 63 + 4 + 1 = 68, the offset after three flag bytes at 75, and the picture at 83.
  const size_t rec = 25, name = rec + 38, user = name + 4 + 1, offset = user + 4 + 3, image = offset + 8;
  auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
  };
  // Each row changes a good stream in one respect. A negative count or drawn size is read as 0 and
  // does not fail; lengths and offsets that lead outside the stream do. The zlib row flips bytes
  // at image + 8, past the 4-byte length and inside the packed data.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> mutate;
    TLayersReadResult expected;
  } cases[] = {
      {"huge count", [&](auto& v) { put32(v, 21, 0x7FFFFFFF); }, lrDamaged},
      {"negative count reads none", [&](auto& v) { put32(v, 21, 0xFFFFFFFF); }, lrRead},
      {"huge name", [&](auto& v) { put32(v, name, 0x7FFFFFF0); }, lrDamaged},
      {"huge user data", [&](auto& v) { put32(v, user, 0x7FFFFFF0); }, lrDamaged},
      {"offset past the end", [&](auto& v) { put32(v, offset, static_cast<uint32_t>(v.size())); }, lrDamaged},
      {"negative offset", [&](auto& v) { put32(v, offset + 4, 0x80000000); }, lrDamaged},
      {"offset beyond 4 GB", [&](auto& v) { put32(v, offset + 4, 1); }, lrDamaged},
      {"huge picture length", [&](auto& v) { put32(v, image, 0x7FFFFFFF); }, lrDamaged},
      {"negative picture length", [&](auto& v) { put32(v, image, 0xFFFFFFFF); }, lrDamaged},
      {"damaged zlib data", [&](auto& v) { v[image + 8] ^= 0xFF; v[image + 9] ^= 0xFF; }, lrDamaged},
      {"negative drawn size reads as 0", [&](auto& v) { put32(v, rec + 28, 0xFFFFFFF0); }, lrRead},
      {"drawn size beyond the pixel limit", [&](auto& v) { put32(v, rec + 28, 100000); put32(v, rec + 32, 100000); }, lrDamaged},
      {"drawn width beyond the pixel limit with the picture's height", [&](auto& v) { put32(v, rec + 28, 0x7FFFFFF0); }, lrDamaged},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> v = good;
    c.mutate(v);
    ListTarget t;
    std::string why;
    EXPECT_EQ(Read(v, t, &why), c.expected) << c.name;
    if (c.expected == lrDamaged) {
      EXPECT_FALSE(why.empty()) << c.name;
    }
    // Holds for refused streams as well: a negative size must not reach the layer.
    EXPECT_GE(t.layers[0]->GetDrawnWidth(), 0) << c.name;
  }
}

TEST(LayersStreamTest, PictureClaimingMorePixelsThanTheLimitIsRefused) {
  TIEBitmap b(4, 4, ie24RGB);
  std::vector<uint8_t> raw = RawOf(b);
  // Width and height follow the signature, version and empty palette.
  const uint32_t big = 100000;
  // Writes the same number to the width at byte 20 and the height at byte 24, low byte first.
  for (int i = 0; i < 4; ++i) raw[20 + i] = raw[24 + i] = static_cast<uint8_t>(big >> (8 * i));
  const std::vector<uint8_t> packed = Packed(raw);
  TByteWriter w;
  std::vector<uint8_t> v = OldStream(1, {{0, 0}});
  // Keeps the header, the 35 bytes of version-1 fields and the offset, which is 68 in all. The
  // offset already says 68, so the picture appended next is the one it names. Its packed length is
  // true; only the size claimed inside is too large.
  v.resize(25 + 35 + 8);
  w.Bytes(v.data(), v.size());
  w.U32LE(static_cast<uint32_t>(packed.size()));
  w.Bytes(packed.data(), packed.size());
  ListTarget t;
  std::string why;
  EXPECT_EQ(Read(w.Data(), t, &why), lrDamaged);
  EXPECT_NE(why.find("100000 x 100000"), std::string::npos) << why;
}

// A version-1 stream of `count` records that all name one picture: a raw
// bitmap of w x h, or `picture` as it is for another image format.
std::vector<uint8_t> SharedPictureStream(int32_t count, int32_t w, int32_t h, int32_t format = kLayersRawFormat,
                                         const std::vector<uint8_t>& picture = {}) {
  TByteWriter out;
  const std::vector<uint8_t> head = Header(1, format, count);
  out.Bytes(head.data(), head.size());
  // A version-1 record has 35 bytes of fields and 8 of offset. With 40 records the picture starts
  // at 25 + 40 * 43 = 1745, and each record names that place.
  const size_t pictureAt = head.size() + size_t(count) * 43;
  for (int32_t i = 0; i < count; ++i) {
    for (int k = 0; k < 35; ++k) out.U8(0);
    out.U32LE(static_cast<uint32_t>(pictureAt));
    out.U32LE(0);
  }
  if (format == kLayersRawFormat) {
    TIEBitmap b(w, h, ie24RGB);
    b.Fill(clRed);
    const std::vector<uint8_t> packed = Packed(RawOf(b));
    out.U32LE(static_cast<uint32_t>(packed.size()));
    out.Bytes(packed.data(), packed.size());
  } else {
    // Pictures in other formats are stored as they are, without a length in front.
    out.Bytes(picture.data(), picture.size());
  }
  return out.Data();
}

TEST(LayersStreamTest, LayersSharingOnePictureAreBudgetedBeforeAnyIsMade) {
  // Each layer gets its own copy of the shared picture: 40 x 4096 pixels.
  const std::vector<uint8_t> v = SharedPictureStream(40, 64, 64);
  // Exactly 40 * 4096 = 163840 pixels must pass and one pixel less must fail, so the limit itself
  // is allowed.
  for (const int64_t budget : {int64_t(40 * 4096 - 1), int64_t(40 * 4096)}) {
    TIEMemStream s(v.data(), static_cast<int64_t>(v.size()));
    ListTarget t;
    TLayersReadOptions options;
    options.MaxTotalPixels = budget;
    std::string why;
    const TLayersReadResult r = ReadLayersStream(s, t, options, why);
    if (budget < 40 * 4096) {
      EXPECT_EQ(r, lrDamaged);
      EXPECT_NE(why.find("budget"), std::string::npos) << why;
      // Refused before a single picture was made.
      ASSERT_EQ(t.layers.size(), 1u);
      EXPECT_EQ(t.layers[0]->Bitmap()->Width(), 0);
    } else {
      EXPECT_EQ(r, lrRead) << why;
      EXPECT_EQ(t.layers.size(), 40u);
    }
  }
  // One layer alone is held to the pixel limit of every reader.
  EXPECT_EQ(TLayersReadOptions{}.MaxPixels, kIEMaxPixels);
  EXPECT_EQ(TLayersReadOptions{}.MaxTotalPixels, kIEMaxPixels);
}

TEST(LayersStreamTest, APictureThatIsALayersStreamIsRefusedNotRead) {
  // The picture of the only record is the stream itself, as image format 26
  // (layers) or as an image format whose bytes are a layers stream.
  for (const int32_t format : {26, 25, 27, 8}) {
    std::vector<uint8_t> v = SharedPictureStream(1, 0, 0, format);
    // Offset 0 points back to the stream's own magic, so the picture is the file that holds it;
    // following it would never end.
    for (int i = 0; i < 4; ++i) v[25 + 35 + i] = 0;  // picture offset 0
    ASSERT_EQ(v.size(), 68u);
    TIEMemStream s(v.data(), static_cast<int64_t>(v.size()));
    ListTarget t;
    TLayersReadOptions options;
    int calls = 0;
    // Reports success if it is called, so the failure expected below can come only from the
    // reader's own check, made before it hands a picture over.
    options.LoadPicture = [&](TStream&, int32_t, TIEBitmap&, bool) { return ++calls > 0; };
    std::string why;
    EXPECT_EQ(ReadLayersStream(s, t, options, why), lrDamaged) << format;
    EXPECT_NE(why.find("nested"), std::string::npos) << why;
    EXPECT_EQ(calls, 0) << format;
  }
}

TEST(LayersStreamTest, LayersReadBeforeTheDamageStay) {
  auto a = PictureLayer(3, 3, 0x112233), b = PictureLayer(2, 2, 0x445566);
  b->SetName("second");
  std::vector<uint8_t> v = Written({a.get(), b.get()});
  // Cuts into the second picture and leaves both records complete. The second layer is therefore
  // there with its name, although the read as a whole fails.
  v.resize(v.size() - 5);
  ListTarget t;
  EXPECT_EQ(Read(v, t), lrDamaged);
  ASSERT_EQ(t.layers.size(), 2u);
  EXPECT_EQ(t.layers[0]->Bitmap()->Width(), 3);
  EXPECT_EQ(t.layers[1]->GetName(), "second");
}

// Transparency and the magnifier's rate of a written stream, patched with
// values no layer holds, are read back in their ranges.
TEST(LayersStreamTest, PatchedValuesAreReadInRange) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // A transparency of -1 has to come back as 0; taken as an unsigned number it would be huge and
  // give 255. Values out of range are brought to a bound and do not count as damage.
  struct {
    int32_t transparency;
    double rate;
    int32_t wantTransparency;
    double wantRate;
  } cases[] = {{INT32_MIN, std::numeric_limits<double>::quiet_NaN(), 0, 2}, {INT32_MAX, kInf, 255, 10000},
               {-1, -kInf, 0, 0}, {256, 1e300, 255, 10000}, {128, 3.5, 128, 3.5}};
  for (const auto& c : cases) {
    auto l = PictureLayer(2, 2, 0);
    std::vector<uint8_t> bytes = Written({l.get()});
    // Transparency follows the two flag bytes of the record, and the rate starts at byte 17, as in
    // the record spelled out in ExactBytesOfOneLayer.
    std::memcpy(bytes.data() + 25 + 2, &c.transparency, 4);
    std::memcpy(bytes.data() + 25 + 17, &c.rate, 8);
    ListTarget t;
    ASSERT_EQ(Read(bytes, t), lrRead);
    EXPECT_EQ(t.layers[0]->GetTransparency(), c.wantTransparency) << c.transparency;
    EXPECT_EQ(t.layers[0]->GetMagnify().Rate, c.wantRate) << c.rate;
  }
}

}  // namespace
