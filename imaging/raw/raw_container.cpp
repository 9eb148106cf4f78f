// Recognising the container of a RAW file and reading what the camera rules
// need from it: names, byte order, stored size, data position, compression
// and the camera's own white balance.
#include <algorithm>
#include <cstring>

#include "imaging/raw/raw_decoder.h"

namespace {

// Directories a TIFF walk follows at most; real files have a handful.
constexpr int kMaxIfds = 64;
// Sub-directories of one tag 330.
constexpr int64_t kMaxSubIfds = 64;
// Nesting of CIFF heaps; real files nest three deep.
constexpr int kMaxCiffDepth = 8;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A name field of 64 bytes at pos, ended at its first NUL.
std::string readName(TRawContext& c, int64_t pos) {
  char b[64];
  c.Seek(pos);
  c.Stream->Read(b, sizeof b);
  return std::string(b, strnlen(b, sizeof b));
}

float ratio(float a, float b) { return b != 0 ? a / b : 0.0f; }

// A stored size from the file: unsigned, and kept within int32.
int32_t dimension(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

// Entries of a directory that may still be read from the current position:
// each takes 12 bytes of the stream, and the walk's budget bounds the total.
int64_t entryCount(TRawContext& c, uint32_t declared, int64_t entryBytes = 12) {
  // A declared count is cut to what the stream can hold: 65535 entries with 120 bytes left become
  // 10. The budget is shared by all directories of the file, so directories that point back at
  // each other run out of entries instead of looping on.
  const int64_t left = std::max<int64_t>(0, c.Stream->Size() - c.Tell());
  int64_t n = std::min<int64_t>(declared, left / entryBytes);
  n = std::min(n, c.EntryBudget);
  c.EntryBudget -= n;
  return std::max<int64_t>(n, 0);
}

struct TiffEntry {
  uint16_t Tag, Type;
  uint32_t Count;
  uint32_t Value;
  int64_t Next;  // position behind the entry
};

// One 12-byte entry; the value is 16-bit for short types with fewer than 3
// values (or always, for maker notes), else 32-bit.
TiffEntry readEntry(TRawContext& c, bool shortAlways16) {
  TiffEntry e{};
  const int64_t start = c.Tell();
  e.Tag = c.Get2();
  e.Type = c.Get2();
  e.Count = c.Get4();
  // A short value occupies the first two bytes of the four-byte field, which matters in big-endian
  // files. The two bytes left unread do no harm because Next is counted from the start of the
  // entry.
  e.Value = (e.Type == 3 && (shortAlways16 || e.Count < 3)) ? c.Get2() : c.Get4();
  e.Next = start + 12;
  return e;
}

// Expects the stream at the entry count. Values are written straight to the context, so of several
// sub-directories the last one holding a tag decides.
void parse_raw_subifd(TRawContext& c, int64_t base) {
  const int64_t n = entryCount(c, c.Get2());
  for (int64_t i = 0; i < n; ++i) {
    const TiffEntry e = readEntry(c, false);
    switch (e.Tag) {
      case 256: c.RawWidth = dimension(e.Value); break;
      case 257: c.RawHeight = dimension(e.Value); break;
      case 259: c.TiffCompression = static_cast<int32_t>(e.Value); break;
      case 262: c.TiffPhotometric = static_cast<int32_t>(e.Value); break;
      case 273:
        // With one strip the field is the data position itself. With more it points to a list of
        // positions, of which the first is taken.
        if (e.Count == 1) {
          c.DataOffset = e.Value;
        } else {
          c.Seek(base + e.Value);
          c.DataOffset = c.Get4();
        }
        break;
      case 291:
        c.CurveOffset = e.Value;
        c.CurveLength = static_cast<int32_t>(std::min<uint32_t>(e.Count, INT32_MAX));
        break;
      default: break;
    }
    c.Seek(e.Next);
  }
}

void parse_makernote(TRawContext& c) {
  // A Nikon note carries its own byte order, while the caller still has entries of the outer
  // directory to read, so the outer order is put back at the end.
  const uint16_t savedOrder = c.ByteOrder;
  char buf[10];
  c.Stream->Read(buf, sizeof buf);
  int64_t base = 0;
  // The comparison includes the closing NUL, so longer names beginning with these letters do not
  // match. Offsets in such a note count from the header behind the ten bytes just read, and in the
  // other notes from the start of the file.
  if (strncmp(buf, "Nikon", sizeof buf) == 0) {
    base = c.Tell();
    c.ByteOrder = c.Get2();
    c.Get2();
    c.Seek(base + c.Get4());
  } else if (strncmp(buf, "OLYMP", sizeof buf) == 0) {
    // Ten bytes were read, but this directory starts at byte 8. A note with no known name has no
    // header at all, so the branch below goes back the full ten.
    c.Seek(c.Tell() - 2);
  } else {
    c.Seek(c.Tell() - 10);
  }
  const int64_t n = entryCount(c, c.Get2());
  for (int64_t i = 0; i < n; ++i) {
    const TiffEntry e = readEntry(c, true);
    const int64_t at = base + static_cast<int64_t>(e.Value);
    switch (e.Tag) {
      case 12: {
        c.Seek(at);
        // The numerator is read in a statement of its own because C++ does not fix the order in
        // which arguments are evaluated, and the denominator follows it in the file.
        const float r1 = static_cast<float>(c.Get4());
        c.CameraRed = ratio(r1, static_cast<float>(c.Get4()));
        const float b1 = static_cast<float>(c.Get4());
        c.CameraBlue = ratio(b1, static_cast<float>(c.Get4()));
        break;
      }
      case 140: c.CurveOffset = at + 2112; break;
      case 150: c.CurveOffset = at + 2; break;
      case 151:
        if (c.Model == "NIKON D100 ") {
          c.Seek(at + 72);
          c.CameraRed = c.Get2() / 256.0f;
          c.CameraBlue = c.Get2() / 256.0f;
        } else if (c.Model == "NIKON D2H" || c.Model == "NIKON D70") {
          // The two models keep their four words at different places and in a different order:
          // blue is the fourth over the third for the D2H, and the third over the fourth for the
          // D70.
          c.Seek(at + (c.Model == "NIKON D2H" ? 10 : 20));
          const float a = c.Get2(), b = c.Get2(), cc = c.Get2(), d = c.Get2();
          c.CameraRed = ratio(a, b);
          c.CameraBlue = c.Model == "NIKON D2H" ? ratio(d, cc) : ratio(cc, d);
        }
        break;
      // The multiplier is stored in 1/256 steps, so 384 means 1.5.
      case 4119: c.CameraRed = e.Value / 256.0f; break;
      case 4120: c.CameraBlue = e.Value / 256.0f; break;
      default: break;
    }
    c.Seek(e.Next);
  }
  c.ByteOrder = savedOrder;
}

void parse_exif_ifd(TRawContext& c, int64_t base) {
  const int64_t n = entryCount(c, c.Get2());
  for (int64_t i = 0; i < n; ++i) {
    const int64_t start = c.Tell();
    const uint16_t tag = c.Get2();
    c.Get2();
    c.Get4();
    const uint32_t v = c.Get4();
    // Make has to be known by now, which relies on tag 271 standing before the Exif pointer in the
    // main directory. Notes of other makers are not opened.
    if (tag == 37500 && (startsWith(c.Make, "NIKON") || startsWith(c.Make, "OLYMPUS"))) {
      c.Seek(base + v);
      parse_makernote(c);
    }
    c.Seek(start + 12);
  }
}

// The CIFF white-balance read: a, then b only when a is not 0, then x and y.
void readCiffWhiteBalance(TRawContext& c, int64_t pos) {
  c.Seek(pos);
  const uint16_t a = c.Get2();
  if (a != 0) {
    c.CameraRed = static_cast<float>(c.Get2()) / a;
  } else {
    c.CameraRed = 0;
  }
  const float x = c.Get2(), y = c.Get2();
  // With a divisor of 0 the numerator is kept as it is, unlike in ratio, which would give 0.
  c.CameraBlue = y != 0 ? x / y : x;
}

struct CiffState {
  // Stays -1 until record 0x102A sets it. One state is passed by reference through all nested
  // heaps, so a record in one heap can steer the white balance read in another.
  int Wbi = -1;
};

void parse_ciff_heap(TRawContext& c, int64_t offset, int64_t length, CiffState& st, int depth) {
  if (depth > kMaxCiffDepth) return;
  // The last four bytes of a heap give the position of its directory, counted from the heap's
  // start like the record positions. Each directory entry takes ten bytes: type, length and
  // position.
  c.Seek(offset + length - 4);
  c.Seek(offset + static_cast<int64_t>(c.Get4()));
  const int64_t n = entryCount(c, c.Get2(), 10);
  for (int64_t i = 0; i < n; ++i) {
    const uint16_t type = c.Get2();
    const uint32_t len = c.Get4();
    const int64_t data = offset + static_cast<int64_t>(c.Get4());
    // Most records move the stream and nested heaps move it far, so the place of the next entry is
    // kept before the record is handled.
    const int64_t next = c.Tell();
    switch (type) {
      case 0x080A:
        c.Make = readName(c, data);
        // The model name starts right behind the NUL that ends the make, so its position depends
        // on the length just read.
        c.Model = readName(c, data + static_cast<int64_t>(c.Make.size()) + 1);
        break;
      case 0x102A:
        c.Seek(data + 14);
        st.Wbi = c.Get2();
        if (st.Wbi == 6 && (c.Model == "Canon EOS DIGITAL REBEL" || c.Model == "Canon EOS 300D DIGITAL")) st.Wbi = 7;
        break;
      case 0x102C:
        if (c.Model == "Canon PowerShot G1" || c.Model == "Canon PowerShot Pro90 IS") {
          c.Seek(data + 120);
          const int16_t v0 = static_cast<int16_t>(c.Get2() << 4), v1 = static_cast<int16_t>(c.Get2() << 4);
          const int16_t v2 = static_cast<int16_t>(c.Get2() << 4), v3 = static_cast<int16_t>(c.Get2() << 4);
          c.WhiteSample[0][1] = v0;
          c.WhiteSample[0][0] = v1;
          c.WhiteSample[1][0] = v2;
          c.WhiteSample[1][1] = v3;
        } else {
          c.Seek(data + 100);
          // The test consumes four bytes, but readCiffWhiteBalance seeks to its own position, so
          // the read below is not displaced.
          if (st.Wbi == 6 && c.Get4() == 0)
            st.Wbi = 15;
          else
            readCiffWhiteBalance(c, data + 100);
        }
        break;
      case 0x0032:
        if (c.Model == "Canon EOS D30") {
          // For other models this record is used only while CameraRed is still 0, so a balance
          // already found in another record is kept. Index 2 selects step 3 and reads at data +
          // 104, and an index outside the table reads the first group at data + 80.
          readCiffWhiteBalance(c, data + 72);
        } else if (c.CameraRed == 0) {
          static constexpr int kStep[6] = {1, 2, 3, 4, 5, 1};
          const int step = (st.Wbi >= 0 && st.Wbi < 6) ? kStep[st.Wbi] : 0;
          readCiffWhiteBalance(c, data + 80 + step * 8);
        }
        break;
      case 0x10A9: {
        static constexpr int kMap[10] = {0, 1, 3, 4, 5, 6, 0, 0, 2, 8};
        // For this model the index is translated in place, so the shared state holds the
        // translated value from here on.
        if (c.Model == "Canon EOS 10D" && st.Wbi >= 0 && st.Wbi < 10) st.Wbi = kMap[st.Wbi];
        c.Seek(data + int64_t(st.Wbi) * 8 + 2);
        const float a = c.Get2(), b = c.Get2(), cc = c.Get2(), d = c.Get2();
        c.CameraRed = ratio(a, b);
        c.CameraBlue = ratio(d, cc);
        break;
      }
      case 0x1030:
        // The white-sample block is scrambled with key words this decoder
        // does not have; WhiteSample stays zero and the white balance falls
        // back to the camera multipliers.
        break;
      case 0x1031:
        c.Seek(data + 2);
        c.RawWidth = c.Get2();
        c.RawHeight = c.Get2();
        break;
      case 0x180E:
        c.Seek(data);
        c.Timestamp = static_cast<int32_t>(c.Get4());
        break;
      // This record has no separate data: the time stands in the entry's length field.
      case 0x580E: c.Timestamp = static_cast<int32_t>(len); break;
      case 0x1810: {
        c.Seek(data + 12);
        const uint32_t rot = c.Get4();
        if (rot == 90) c.Flip = 6;
        else if (rot == 180) c.Flip = 3;
        else if (rot == 270) c.Flip = 5;
        break;
      }
      case 0x1835:
        c.Seek(data);
        select_ciff_tables(c, c.Get4());
        break;
      default:
        // Types with 0x28 or 0x30 in the high byte are heaps in their own right, with positions
        // counted from their own start. The depth limit ends a chain of heaps that contain
        // themselves.
        if ((type >> 8) == 0x28 || (type >> 8) == 0x30) parse_ciff_heap(c, data, len, st, depth + 1);
        break;
    }
    c.Seek(next);
  }
}

// "name=value" lines up to "EOHD"; the header ends at the stream's end too.
void parse_rollei_header(TRawContext& c) {
  int64_t thumbWidth = 0, thumbHeight = 0;
  c.Seek(0);
  while (!c.Stream->AtEnd()) {
    std::string line;
    // A line is cut at 127 characters and the rest is taken as a new line, which bounds the memory
    // used on binary input.
    while (line.size() < 127 && !c.Stream->AtEnd()) {
      const char ch = static_cast<char>(c.Get1());
      if (ch == '\n') break;
      line.push_back(ch);
    }
    const size_t eq = line.find('=');
    const std::string name = line.substr(0, eq);
    if (startsWith(name, "EOHD")) break;
    if (eq == std::string::npos) continue;
    const int64_t v = std::strtoll(line.c_str() + eq + 1, nullptr, 10);
    const int32_t v32 = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    if (name == "HDR") c.DataOffset = v32;
    else if (name == "X  ") c.RawWidth = dimension(v);
    else if (name == "Y  ") c.RawHeight = dimension(v);
    else if (name == "TX ") thumbWidth = std::clamp<int64_t>(v, 0, 1 << 30);
    else if (name == "TY ") thumbHeight = std::clamp<int64_t>(v, 0, 1 << 30);
  }
  // HDR gives the length of the header, and a thumbnail of two bytes per pixel lies between it and
  // the raw data. Both thumbnail sides are limited to 2^30, so the product cannot overflow 64
  // bits.
  c.DataOffset += thumbWidth * thumbHeight * 2;
  c.Make = "Rollei";
  c.Model = "d530flex";
}

void parse_foveon(TRawContext& c) {
  const int64_t size = c.Stream->Size();
  c.ByteOrder = kRawOrderII;
  // The last four bytes of the file hold the directory position p. From there the file is scanned
  // a word at a time for the wanted section. If the end comes first, the function returns with
  // names and size unset.
  c.Seek(size - 4);
  const int64_t p = c.Get4();
  c.Seek(p);
  for (;;) {
    if (c.Tell() + 4 > size) return;
    if (c.Get4() == 0x464D4143) break;
  }
  int64_t q = c.Get4();
  c.Seek(q + 8);
  // The list of characters lies behind a 24-byte header and a table of eight bytes per property,
  // so 40 properties put it 344 bytes after the section start.
  q += static_cast<int64_t>(c.Get4()) * 8 + 24;
  // The property list runs from q to the directory; anything else is damage.
  const int64_t count = (p - q) / 2;
  if (q < 0 || count <= 0) RawOutOfMemory("parse_foveon()");
  std::string text(static_cast<size_t>(count), '\0');
  c.Seek(q);
  // Characters are stored in 16 bits, which is why count is half the byte distance, and only the
  // low byte is kept.
  for (int64_t i = 0; i < count; ++i) text[static_cast<size_t>(i)] = static_cast<char>(c.Get2() & 0xFF);
  // Zero-ended name and value strings, in pairs.
  size_t i = 0;
  while (i < text.size()) {
    const std::string name(text.c_str() + i);
    i += name.size() + 1;
    // A last name without a value is ignored.
    if (i >= text.size()) break;
    const std::string value(text.c_str() + i);
    i += value.size() + 1;
    if (name == "CAMMANUF") c.Make = value.substr(0, 63);
    else if (name == "CAMMODEL") c.Model = value.substr(0, 63);
    else if (name == "TIME") c.Timestamp = static_cast<int32_t>(std::strtoll(value.c_str(), nullptr, 10));
  }
  c.Seek(248);
  c.RawWidth = dimension(c.Get4());
  c.RawHeight = dimension(c.Get4());
}

void parseNucore(TRawContext& c) {
  c.Make = "Nucore";
  c.ByteOrder = kRawOrderII;
  c.Seek(10);
  // Adds to the offset instead of setting it, so the caller's starting value counts: the BM branch
  // sets 4096 beforehand.
  c.DataOffset += c.Get4();
  c.Get4();
  c.RawWidth = dimension(c.Get4());
  c.RawHeight = dimension(c.Get4());
  // For this one width, files whose model begins with B get one more column and the 4096 bytes
  // taken off again. Model therefore has to be set before the call.
  if (startsWith(c.Model, "B") && c.RawWidth == 2597) {
    c.RawWidth = 2598;
    c.DataOffset -= 4096;
  }
}

struct SizeRow {
  int64_t Size;
  const char* Make;
  const char* Model;
};
constexpr SizeRow kCameraSizeTable[] = {
    {62464, "Kodak", "DC20"},         {124928, "Kodak", "DC20"},     {2465792, "NIKON", "E950"},
    {2940928, "NIKON", "E2100"},      {4771840, "NIKON", "E990"},    {5865472, "NIKON", "E4500"},
    {5869568, "NIKON", "E4300"},      {787456, "Creative", "PC-CAM 600"},
    {1976352, "Casio", "QV-2000UX"},  {3217760, "Casio", "QV-3*00EX"}, {6218368, "Casio", "QV-5700"},
    {7684000, "Casio", "QV-4000"},    {9313536, "Casio", "EX-P600"}, {4841984, "Pentax", "Optio S"},
    {6114240, "Pentax", "Optio S4"},  {12582980, "Sinar", ""},
};

bool headIs(const TRawContext& c, size_t at, const char* text) {
  return std::memcmp(c.Head + at, text, std::strlen(text)) == 0;
}

}  // namespace

// Offsets in the file count from base, which is not 0 when the TIFF data are embedded in another
// format. The byte order read here stays in the context after the return.
void parse_tiff_container(TRawContext& c, int64_t base) {
  const int64_t size = c.Stream->Size();
  // The main directory's size is held back here, because it may describe a preview. It becomes the
  // raw size only for the makers handled explicitly below, and the others take theirs from a
  // sub-directory or elsewhere.
  int64_t width = 0, height = 0, stripOffset = 0, cr2Offset = 0;
  c.Seek(base);
  c.ByteOrder = c.Get2();
  c.Get2();
  for (int ifds = 0; ifds < kMaxIfds; ++ifds) {
    // The link to the next directory stands right behind the last entry, where the loop over the
    // entries leaves the stream. The first one stands behind the header.
    const int64_t offset = c.Get4();
    if (offset == 0 || offset + base >= size) break;
    c.Seek(offset + base);
    const int64_t n = entryCount(c, c.Get2());
    for (int64_t i = 0; i < n; ++i) {
      const TiffEntry e = readEntry(c, false);
      const int64_t at = static_cast<int64_t>(e.Value) + base;
      switch (e.Tag) {
        case 17: c.CameraRed = e.Value / 256.0f; break;
        case 18: c.CameraBlue = e.Value / 256.0f; break;
        case 256: width = e.Value; break;
        case 257: height = e.Value; break;
        case 271: c.Make = readName(c, at); break;
        case 272: c.Model = readName(c, at); break;
        case 273:
          // Two readings are kept because the maker decides which is right: the value as the data
          // position itself for Canon, or as a pointer to the position for Olympus.
          cr2Offset = e.Value;
          c.Seek(at);
          stripOffset = c.Get4();
          break;
        case 274: {
          static constexpr int kFlip[8] = {0, 1, 3, 2, 4, 6, 7, 5};
          // Turns the TIFF orientation into the decoder's flip code: orientation 6 stays 6 and 8
          // becomes 5. The mask keeps the index inside the table for any value in the file.
          c.Flip = kFlip[(e.Value - 1) & 7];
          break;
        }
        case 291:
          c.CurveOffset = e.Value;
          c.CurveLength = static_cast<int32_t>(std::min<uint32_t>(e.Count, INT32_MAX));
          break;
        case 305:
          // A file written by Adobe software loses the make found so far, so it is not taken for
          // the camera's own file.
          if (startsWith(readName(c, at), "Adobe")) c.Make.clear();
          break;
        case 324:
          c.Make = "Leaf";
          c.RawWidth = dimension(width);
          c.RawHeight = dimension(height);
          if (e.Count < 2) {
            c.DataOffset = e.Value;
          } else {
            c.Seek(at);
            c.DataOffset = c.Get4();
          }
          break;
        case 330: {
          int64_t count = e.Count;
          if (count > 2 && c.Make == "Kodak") count = 2;
          if (count < 2) {
            c.Seek(at);
            parse_raw_subifd(c, base);
          } else {
            // The list length is bounded by the file size, at four bytes per position, and by a
            // fixed limit, so a false count cannot keep the walk busy.
            count = std::min({count, size / 4, kMaxSubIfds});
            for (int64_t k = 0; k < count; ++k) {
              // Parsing a sub-directory moves the stream, so each list element is sought afresh.
              c.Seek(at + 4 * k);
              c.Seek(static_cast<int64_t>(c.Get4()) + base);
              parse_raw_subifd(c, base);
            }
          }
          break;
        }
        case 33405: c.Model2 = readName(c, at); break;
        case 34665:
          c.Seek(at);
          parse_exif_ifd(c, base);
          break;
        default: break;
      }
      c.Seek(e.Next);
    }
  }
  if (startsWith(c.Make, "OLYMPUS")) {
    c.Make.resize(7);
    c.RawWidth = dimension(width);
    // An odd height is rounded up to the next even one: 1955 becomes 1956, and 1956 stays.
    c.RawHeight = dimension((height + 1) & ~int64_t(1));
    c.DataOffset = stripOffset;
  }
  if (c.Make == "Canon" && c.Model != "EOS D2000C") c.DataOffset = cr2Offset;
  if (c.Make.empty() && width == 680 && height == 680) {
    c.Make = "Imacon";
    c.Model = "Ixpress";
  }
}

void ParseRawContainer(TRawContext& c) {
  const int64_t size = c.Stream->Size();
  // The two bytes at the position are the byte order; the four behind them,
  // in that order, the length of a CIFF header.
  c.ByteOrder = c.Get2();
  const int64_t headerLength = c.Get4();
  c.Seek(0);
  c.Stream->Read(c.Head, sizeof c.Head);
  c.IsCiff = false;
  // Has to be set before any parser runs, since entryCount grants no entries from an empty budget.
  c.EntryBudget = 8192;

  const uint8_t* phase = nullptr;
  // This marker can stand anywhere in the head, also in files that begin with a valid byte order
  // mark, so it is looked for before the other formats.
  for (size_t i = 0; i + 8 <= sizeof c.Head; ++i)
    if (std::memcmp(c.Head + i, "MMMMRawT", 8) == 0) {
      phase = c.Head + i;
      break;
    }
  if (phase) {
    c.Make = "Phase One";
    c.DataOffset = phase - c.Head;
    c.Seek(c.DataOffset + 8);
    const int64_t v = c.Get4();
    c.Skip(v + 136);
    c.RawWidth = dimension(c.Get4());
    c.Skip(12);
    c.RawHeight = dimension(c.Get4());
  } else if (c.ByteOrder == kRawOrderII || c.ByteOrder == kRawOrderMM) {
    if (headIs(c, 6, "HEAPCCDR")) {
      c.IsCiff = true;
      c.DataOffset = headerLength;
      CiffState st;
      parse_ciff_heap(c, headerLength, size - headerLength, st, 0);
      if (st.Wbi == 0 && c.Model == "Canon EOS D30") c.CameraRed = -1;
    } else {
      parse_tiff_container(c, 0);
      // A Nikon file for which no raw size was found is treated as unrecognised, as the name alone
      // is not enough to decode it.
      if (startsWith(c.Make, "NIKON") && c.RawWidth == 0) c.Make.clear();
    }
  } else if (std::memcmp(c.Head, "\0MRM", 4) == 0) {
    parse_tiff_container(c, 48);
    // The reads from here on use the byte order that the embedded TIFF header has just set, so
    // they have to come after that parse.
    c.Seek(4);
    c.DataOffset = static_cast<int64_t>(c.Get4()) + 8;
    c.Seek(24);
    c.RawHeight = c.Get2();
    c.RawWidth = c.Get2();
    c.Seek(12);
    // Two blocks are stepped over by their stored lengths to reach the four balance words, so each
    // skip starts from where the previous one ended.
    int64_t skip = c.Get4();
    c.Skip(skip + 4);
    skip = c.Get4();
    c.Skip(skip + 12);
    const float a = c.Get2(), b = c.Get2(), cc = c.Get2(), d = c.Get2();
    c.CameraRed = ratio(a, b);
    c.CameraBlue = ratio(d, cc);
  } else if (!(std::memcmp(c.Head, "\xFF\xD8\xFF\xE1", 4) == 0 && headIs(c, 6, "Exif"))) {
    if (headIs(c, 0, "BR")) {
      c.Model = "RAW";
      parseNucore(c);
    } else if (headIs(c, 0, "BM")) {
      c.DataOffset = 4096;
      c.ByteOrder = kRawOrderII;
      c.Seek(38);
      const uint32_t x = c.Get4(), y = c.Get4();
      if (x == 2834 && y == 2834) {
        c.Model = "BMQ";
        parseNucore(c);
      }
    } else if (headIs(c, 25, "ARECOYK")) {
      c.Make = "CONTAX";
      c.Model = "N DIGITAL";
    } else if (headIs(c, 0, "FUJIFILM")) {
      c.Seek(84);
      parse_tiff_container(c, static_cast<int64_t>(c.Get4()) + 12);
      // Parsing the embedded TIFF may have changed the order, and the data position below is
      // stored big-endian.
      c.ByteOrder = kRawOrderMM;
      c.Seek(100);
      c.DataOffset = c.Get4();
    } else if (headIs(c, 0, "DSC-Image")) {
      parse_rollei_header(c);
    } else if (headIs(c, 0, "FOVb")) {
      parse_foveon(c);
    } else {
      // With no signature found, the exact file size is the last resort, and IdentifiedBySize
      // records that nothing in the content confirmed the camera.
      for (const SizeRow& row : kCameraSizeTable)
        if (row.Size == size) {
          c.Make = row.Make;
          c.Model = row.Model;
          c.IdentifiedBySize = true;
          break;
        }
    }
  } else {
    c.Seek(4);
    // The segment length counts from byte 4, so this lands just behind the Exif segment. Another
    // marker there means an ordinary JPEG picture, which is left alone. Otherwise the Exif data's
    // TIFF header is parsed at byte 12.
    c.Seek(static_cast<int64_t>(c.Get2()) + 4);
    if (c.Get1() != 0xFF) parse_tiff_container(c, 12);
  }
}
