// Groups of an objects stream: the group's record, then its members.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/core/zlib_streams.h"
#include "imaging/view/vect/objects.h"

namespace {

// A version-'Q' record of no kind-specific fields (a box, or a group when
// `members` is given: its member count and the record's last byte).
std::vector<uint8_t> Record(uint8_t kind, int32_t x, int32_t members = -1) {
  std::vector<uint8_t> r;
  auto i32 = [&](int32_t v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    r.insert(r.end(), b, b + 4);
  };
  i32(0);
  i32(x), i32(0), i32(x + 5), i32(5);
  r.push_back(kind);
  r.push_back(0);  // keep aspect ratio
  r.push_back(0);  // shadow off
  const double radius = 3;
  uint8_t d[8];
  std::memcpy(d, &radius, 8);
  r.insert(r.end(), d, d + 8);
  i32(0), i32(0), i32(100);
  r.insert(r.end(), {0, 0, 0});
  i32(0);  // name
  i32(0);  // ID
  i32(0), r.push_back(0), i32(1), i32(0), r.push_back(0), r.push_back(15);
  i32(255);
  r.push_back(0), r.push_back(0);
  i32(0);  // user data
  if (members >= 0) i32(members);
  r.push_back(1);  // text editable
  return r;
}

TEST(VectObjectGroups, MembersFollowTheGroupsRecord) {
  std::vector<uint8_t> records;
  auto add = [&](const std::vector<uint8_t>& r) { records.insert(records.end(), r.begin(), r.end()); };
  const int32_t count = 2;
  records.resize(4);
  std::memcpy(records.data(), &count, 4);
  add(Record(ievkNone, 0, 2));
  add(Record(ievkBox, 10));
  add(Record(ievkBox, 20));
  add(Record(ievkBox, 30));
  TMemoryStream m;
  const char head[4] = {'I', 'E', 'V', 'Q'};
  m.Write(head, 4);
  const int32_t zero = 0, none = 0;
  const double scale = 1;
  m.Write(&zero, 4);
  m.Write(&scale, 8);
  m.Write(&none, 4);
  {
    TZCompressionStream z(&m, 2);
    z.Write(records.data(), int64_t(records.size()));
    z.Finish();
  }
  m.SetPosition(0);
  TDudarEzVect v;
  ASSERT_TRUE(v.LoadObjectsFromStream(m)) << v.GetObjectsReadError();
  ASSERT_EQ(v.ObjectCount(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(v.ObjectByHandle(i)->X1, 10 * (i + 1));

  // What the writer gives a group object reads back with the objects after it.
  TDudarEzVect w;
  TIEVObject g;
  g.Kind = ievkNone;
  w.AddObjectRecord(g);
  TIEVObject box;
  box.Kind = ievkBox;
  box.X1 = 44;
  w.AddObjectRecord(box);
  TMemoryStream out;
  w.SaveObjectsToStream(out);
  out.SetPosition(0);
  TDudarEzVect back;
  ASSERT_TRUE(back.LoadObjectsFromStream(out)) << back.GetObjectsReadError();
  ASSERT_EQ(back.ObjectCount(), 1);
  EXPECT_EQ(back.ObjectByHandle(0)->X1, 44);
}

}  // namespace
