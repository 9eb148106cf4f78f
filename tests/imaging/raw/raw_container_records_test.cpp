// The records of the containers, maker by maker: the white balance and
// name records of a CIFF heap, the size table and the TIFF walk's rules.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/core/streams.h"
#include "imaging/raw/raw_decoder.h"
#include "tests/imaging/raw/raw_fixtures.h"

using namespace rawtest;

namespace {

// "Canon" and its zero byte fill offsets 0 to 5, so the model starts right behind them at 6. The
// resize pads to 128 bytes, and would cut the end off a model of more than 121 characters.
Bytes NameRecord(const std::string& model) {
  Bytes b;
  PutText(b, 0, "Canon");
  PutText(b, 6, model);
  b.resize(128);
  return b;
}

// 16-bit little-endian values placed at byte offsets of a zeroed block.
Bytes Words(size_t size, std::initializer_list<std::pair<size_t, uint16_t>> at) {
  // The size is a minimum: Put16 grows the block when a value lies beyond its end. Every byte not
  // named stays 0.
  Bytes b(size, 0);
  for (const auto& [p, v] : at) Put16(b, p, v);
  return b;
}

// Each case builds a CIFF file of a name record and a few others, parses it with a new context and
// compares the balance, white sample and time. The blocks below hold different ratios at each
// position, so the expected red shows which position was read.
TEST(RawContainerRecords, CiffWhiteBalanceAndNameRecords) {
  // The index sits in the word at offset 14, and the cases store these blocks as record $102A.
  // Index 8 lies beyond the six steps of $0032, yet the 10D maps it to 2 for $10A9.
  const Bytes wbi6 = Words(16, {{14, 6}});
  const Bytes wbi0 = Words(16, {{14, 0}});
  const Bytes wbi2 = Words(16, {{14, 2}});
  const Bytes wbi8 = Words(16, {{14, 8}});
  // $102C: a, b, x, y at +100: red b / a, blue x / y.
  const Bytes wb102c = Words(128, {{100, 100}, {102, 300}, {104, 50}, {106, 100}, {120, 1}, {122, 2}, {124, 3}, {126, 4}});
  // $102C whose first 32 bits at +100 are 0: the index 6 becomes 15.
  const Bytes wb102cZero = Words(128, {{108, 7}});
  // $10A9: a, b, c, d at index x 8 + 2: red a / b, blue d / c.
  Bytes wb10a9(100, 0);
  // Index i gives red i + 1 and blue (i + 1) / 2. Index 2 reads 300, 100, 100, 150 from offset 18:
  // red 3, blue 1.5.
  for (int i = 0; i < 10; ++i) {
    Put16(wb10a9, size_t(i) * 8 + 2, uint16_t(100 * (i + 1)));
    Put16(wb10a9, size_t(i) * 8 + 4, 100);
    Put16(wb10a9, size_t(i) * 8 + 6, 100);
    Put16(wb10a9, size_t(i) * 8 + 8, uint16_t(50 * (i + 1)));
  }
  // $0032: for the D30 at +72; for others at 80 + step x 8 (step of the
  // index 0..5: 1 2 3 4 5 1; none beyond). Block s at 72 + 8s gives red
  // s + 1, blue (s + 1) / 2.
  Bytes wb0032(160, 0);
  // Offset 80 is block 1, so a step of n lands on block n + 1. Index 2 has step 3: 80 + 24 = 104
  // is block 4, with red 500 / 100 = 5 and blue 5 / 2 = 2.5.
  for (int s = 0; s < 9; ++s) {
    Put16(wb0032, 72 + size_t(s) * 8, 100);
    Put16(wb0032, 74 + size_t(s) * 8, uint16_t(100 * (s + 1)));
    Put16(wb0032, 76 + size_t(s) * 8, uint16_t(s + 1));
    Put16(wb0032, 78 + size_t(s) * 8, 2);
  }
  // With a of 0 at +80 no b is read, so the next words move up: x is the 999 at +82 and y the 0 at
  // +84. The 5 at +86 would come into play only if b were read after all.
  const Bytes wbZeroA = Words(160, {{80, 0}, {82, 999}, {84, 0}, {86, 5}});
  struct Case {
    const char* name;
    std::string model;
    std::vector<std::pair<uint16_t, Bytes>> records;
    // Red of -1 stands for "take the balance from the white sample", as the D30 case expects.
    float red, blue;
    // The words 1, 2, 3, 4 at +120 of $102C become 16, 32, 48, 64 after the shift, and the first
    // two change places: 32, 16, 48, 64. Cases that leave this out expect the sample to stay zero.
    std::array<int16_t, 4> sample = {};  // [0][0], [0][1], [1][0], [1][1]
    // Not 0: replaces the length stored for the last record, and the time is checked too.
    uint32_t len580e = 0;
  };
  // The order of the records matters: $102A stands before the tables that use its index, and $102C
  // before $0032, which counts only while red is still 0.
  const Case cases[] = {
      {"102C reads at +100", "Canon PowerShot S45", {{0x102C, wb102c}}, 3.0f, 0.5f},
      {"102C with index 6 and a zero word turns the index to 15: 0032 then reads at +80",
       "Canon PowerShot S45", {{0x102A, wbi6}, {0x102C, wb102cZero}, {0x0032, wb0032}}, 2.0f, 1.0f},
      {"102C of the G1 fills the white sample, shifted by 4", "Canon PowerShot G1", {{0x102C, wb102c}}, 0, 0,
       {32, 16, 48, 64}},
      {"102C of the Pro90 IS likewise", "Canon PowerShot Pro90 IS", {{0x102C, wb102c}}, 0, 0, {32, 16, 48, 64}},
      {"0032 of the D30 at +72", "Canon EOS D30", {{0x0032, wb0032}}, 1.0f, 0.5f},
      {"0032 at the step of index 2", "Canon PowerShot S45", {{0x102A, wbi2}, {0x0032, wb0032}}, 5.0f, 2.5f},
      {"0032 at the step of index 0 is 1", "Canon PowerShot S45", {{0x102A, wbi0}, {0x0032, wb0032}}, 3.0f, 1.5f},
      {"0032 of index 8 has no step", "Canon PowerShot S45", {{0x102A, wbi8}, {0x0032, wb0032}}, 2.0f, 1.0f},
      {"0032 with a of 0 reads no b: blue is x when y is 0", "Canon PowerShot S45", {{0x0032, wbZeroA}}, 0, 999.0f},
      {"0032 reads only while red is 0", "Canon PowerShot S45", {{0x102C, wb102c}, {0x0032, wb0032}}, 3.0f, 0.5f},
      {"10A9 at the index", "Canon EOS 20D", {{0x102A, wbi2}, {0x10A9, wb10a9}}, 3.0f, 1.5f},
      {"10A9 of the 10D maps index 8 to 2", "Canon EOS 10D", {{0x102A, wbi8}, {0x10A9, wb10a9}}, 3.0f, 1.5f},
      {"10A9 of the 10D maps index 2 to 3", "Canon EOS 10D", {{0x102A, wbi2}, {0x10A9, wb10a9}}, 4.0f, 2.0f},
      {"the Rebel's index 6 is 7", "Canon EOS DIGITAL REBEL", {{0x102A, wbi6}, {0x10A9, wb10a9}}, 8.0f, 4.0f},
      {"the 300D's index 6 is 7", "Canon EOS 300D DIGITAL", {{0x102A, wbi6}, {0x10A9, wb10a9}}, 8.0f, 4.0f},
      {"another model keeps index 6", "Canon EOS 20D", {{0x102A, wbi6}, {0x10A9, wb10a9}}, 7.0f, 3.5f},
      {"the D30 of index 0 takes the white sample", "Canon EOS D30", {{0x102A, wbi0}}, -1.0f, 0},
      {"580E: the time is the record's length", "Canon PowerShot S45", {{0x580E, {}}}, 0, 0, {}, 1234567},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Heap heap;
    // The name goes in first, because how the later records are read depends on the model.
    heap.Add(0x080A, NameRecord(k.model));
    for (const auto& [type, data] : k.records) heap.Add(type, data);
    // The second field of a heap record is its length. Add stored 0 for the empty data; the table
    // now claims 1234567 bytes that the heap does not hold, so $580E must be the case's last
    // record.
    if (k.len580e) std::get<1>(heap.Records.back()) = k.len580e;
    const Bytes file = CiffFile(heap);
    TIEMemStream mem(file.data(), int64_t(file.size()));
    TRawStream in(mem);
    TRawContext c(in);
    ParseRawContainer(c);
    EXPECT_EQ(c.Model, k.model);
    EXPECT_FLOAT_EQ(c.CameraRed, k.red);
    EXPECT_FLOAT_EQ(c.CameraBlue, k.blue);
    // The outer parentheses keep the macro from splitting its argument at the commas of the array
    // type and its values.
    EXPECT_EQ((std::array<int16_t, 4>{c.WhiteSample[0][0], c.WhiteSample[0][1], c.WhiteSample[1][0], c.WhiteSample[1][1]}),
              k.sample);
    if (k.len580e) {
      EXPECT_EQ(c.Timestamp, int32_t(k.len580e));
    }
  }
}


// Every row of the table of headerless files, and a size beside each.
TEST(RawContainerRecords, HeaderlessFilesByTheirSize) {
  // No two sizes lie within one byte of each other, so a size off by one cannot match a
  // neighbouring row.
  const struct {
    int64_t size;
    const char *make, *model;
  } rows[] = {
      {62464, "Kodak", "DC20"},      {124928, "Kodak", "DC20"},       {2465792, "NIKON", "E950"},
      {2940928, "NIKON", "E2100"},   {4771840, "NIKON", "E990"},      {5865472, "NIKON", "E4500"},
      {5869568, "NIKON", "E4300"},   {787456, "Creative", "PC-CAM 600"}, {1976352, "Casio", "QV-2000UX"},
      {3217760, "Casio", "QV-3*00EX"}, {6218368, "Casio", "QV-5700"},  {7684000, "Casio", "QV-4000"},
      {9313536, "Casio", "EX-P600"}, {4841984, "Pentax", "Optio S"},   {6114240, "Pentax", "Optio S4"},
      {12582980, "Sinar", ""},
  };
  for (const auto& r : rows)
    for (int64_t delta : {0, -1, 1}) {
      SCOPED_TRACE(std::to_string(r.size + delta));
      // Nothing but zeros, so there is no signature or name to find and the length alone can
      // identify the camera.
      const Bytes file(size_t(r.size + delta), 0);
      TIEMemStream mem(file.data(), int64_t(file.size()));
      TRawStream in(mem);
      TRawContext c(in);
      ParseRawContainer(c);
      EXPECT_EQ(c.Make, delta == 0 ? r.make : "");
      EXPECT_EQ(c.Model, delta == 0 ? r.model : "");
    }
}

// The rules at the end of a TIFF walk and the tags that name the camera.
TEST(RawContainerRecords, TiffWalkRules) {
  struct Case {
    const char* name;
    Bytes file;
    std::string make, model, model2;
    // 0 where the strip offset must not be taken over.
    int64_t dataOffset;
  };
  // An empty make or model writes no tag at all, which is not the same as a tag with empty text.
  // The size is 680 x 680 throughout, so the make alone separates the Imacon case from the Leaf
  // one.
  auto tiff = [](const std::string& make, const std::string& model, uint32_t strip) {
    TiffWriter w;
    if (!make.empty()) w.Text(271, make);
    if (!model.empty()) w.Text(272, model);
    w.Num(273, strip).Num(256, 680).Num(257, 680);
    return w.Build();
  };
  const Case cases[] = {
      {"a CR2 takes the first strip offset", tiff("Canon", "Canon EOS 20D", 12345), "Canon", "Canon EOS 20D", "",
       12345},
      {"the EOS D2000C keeps its own", tiff("Canon", "EOS D2000C", 12345), "Canon", "EOS D2000C", "", 0},
      {"no make and 680 x 680: Imacon Ixpress", tiff("", "", 7), "Imacon", "Ixpress", "", 0},
      {"a make and 680 x 680 stays", tiff("Leaf", "", 7), "Leaf", "", "", 0},
      {"tag 33405 is the second model", TiffWriter().Text(271, "Kodak").Text(33405, "DCS Pro Back").Build(), "Kodak",
       "", "DCS Pro Back", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TIEMemStream mem(k.file.data(), int64_t(k.file.size()));
    TRawStream in(mem);
    TRawContext c(in);
    ParseRawContainer(c);
    EXPECT_EQ(c.Make, k.make);
    EXPECT_EQ(c.Model, k.model);
    EXPECT_EQ(c.Model2, k.model2);
    EXPECT_EQ(c.DataOffset, k.dataOffset);
  }
}

}  // namespace
