/*
 * Builds a tree of PDF values in memory and serialises it as text with embedded binary data.
 * Containers write their members in place, while listed objects are joined by references holding
 * their numbers. A document starts with its catalog and resources, gains pages, and is closed by
 * one page tree that links both ways. Writing then goes header, objects, cross-reference table,
 * because the table needs the offsets recorded while the objects were written.
 */
#include "imaging/io/formats/pdf_objects.h"

#include <cstdio>

#include "imaging/core/utils.h"

void IEWriteText(TStream& stream, const std::string& text) {
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void IEWriteLineLF(TStream& stream, const std::string& text) {
  IEWriteText(stream, text);
  stream.WriteBuffer("\n", 1);
}

// ---------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------
void TIEPDFObject::Write(TStream& stream) {
  // This is the absolute stream position. For a listed object WritePdfObjects replaces it
  // afterwards with the offset the cross-reference table needs.
  Position = stream.Position();
  WriteBody(stream);
}

void TIEPDFRefObject::WriteBody(TStream& stream) {
  IEWriteText(stream, std::to_string(Number) + " " + std::to_string(Generation) + " R");
}

void TIEPDFBooleanObject::WriteBody(TStream& stream) { IEWriteText(stream, Value ? "true" : "false"); }

void TIEPDFNumericObject::WriteBody(TStream& stream) { IEWriteText(stream, IEFloatToTextDot(Value)); }

// Parentheses are escaped even when balanced, so the closing one is unambiguous. Line ends are
// escaped because a reader turns a raw carriage return in a literal string into a line feed. Other
// bytes, including those above 127, pass unchanged.
void TIEPDFStringObject::WriteBody(TStream& stream) {
  std::string out = "(";
  for (const char c : Value) {
    switch (c) {
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '(': out += "\\("; break;
      case ')': out += "\\)"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  out += ')';
  IEWriteText(stream, out);
}

void TIEPDFNameObject::WriteBody(TStream& stream) {
  std::string out = "/";
  for (const char c : Value) {
    // Without the unsigned cast a byte such as 0xE9 could be negative and print as more than two
    // hex digits. As it is, it becomes #E9, and "A B" becomes /A#20B.
    const auto u = static_cast<unsigned char>(c);
    // The escape character itself is escaped too, so a reader never takes
    // a '#' of the name for the start of a code.
    if (u < '!' || u > '~' || u == '#') {
      // Room for '#', two digits and the terminating zero.
      char hex[4];
      std::snprintf(hex, sizeof hex, "#%02X", u);
      out += hex;
    } else {
      out += c;
    }
  }
  IEWriteText(stream, out);
}

TIEPDFArrayObject& TIEPDFArrayObject::Add(TIEPDFObjectPtr item) {
  Items.push_back(std::move(item));
  return *this;
}

void TIEPDFArrayObject::WriteBody(TStream& stream) {
  IEWriteText(stream, "[");
  for (const TIEPDFObjectPtr& item : Items) {
    item->Write(stream);
    // The separator also follows the last item, which PDF allows: a media box reads "[0 0 595 842
    // ]".
    IEWriteText(stream, " ");
  }
  IEWriteText(stream, "]");
}

// A replaced value keeps its place in the written order, and the old value is destroyed, so
// pointers to it from Get become invalid.
TIEPDFDictionaryObject& TIEPDFDictionaryObject::Set(const std::string& key, TIEPDFObjectPtr value) {
  for (auto& [k, v] : Items) {
    if (k == key) {
      v = std::move(value);
      return *this;
    }
  }
  Items.emplace_back(key, std::move(value));
  return *this;
}

// An index past the end appends. Unlike Set this does not check for the key: a duplicate would be
// written twice, and Get would find just the first.
void TIEPDFDictionaryObject::Insert(size_t index, const std::string& key, TIEPDFObjectPtr value) {
  if (index > Items.size()) index = Items.size();
  Items.insert(Items.begin() + static_cast<std::ptrdiff_t>(index), {key, std::move(value)});
}

TIEPDFObject* TIEPDFDictionaryObject::Get(const std::string& key) const {
  for (const auto& [k, v] : Items)
    if (k == key) return v.get();
  return nullptr;
}

void TIEPDFDictionaryObject::WriteBody(TStream& stream) {
  IEWriteText(stream, "<< ");
  for (const auto& [key, value] : Items) {
    // Keys go out as given, without the escaping that name values receive, so callers must pass
    // plain names.
    IEWriteText(stream, "/" + key + " ");
    value->Write(stream);
    IEWriteText(stream, "\n");
  }
  IEWriteText(stream, ">>");
}

TIEPDFStreamObject::TIEPDFStreamObject() { Dictionary.Set("Length", PdfNumber(0)); }

void TIEPDFStreamObject::WriteBody(TStream& stream) {
  // Refreshed at each write, so Data may be filled or changed at any time before. The line feed
  // ahead of "endstream" is not counted.
  Dictionary.Set("Length", PdfNumber(static_cast<double>(Data.size())));
  Dictionary.Write(stream);
  IEWriteText(stream, "\nstream\n");
  stream.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size()));
  IEWriteText(stream, "\nendstream");
}

TIEPDFObjectPtr PdfName(const std::string& name) { return std::make_unique<TIEPDFNameObject>(name); }
TIEPDFObjectPtr PdfNumber(double value) { return std::make_unique<TIEPDFNumericObject>(value); }
TIEPDFObjectPtr PdfBool(bool value) { return std::make_unique<TIEPDFBooleanObject>(value); }
TIEPDFObjectPtr PdfString(const std::string& text) { return std::make_unique<TIEPDFStringObject>(text); }
// Copies the number at the time of the call, so the object must already be listed; an unlisted one
// would yield a reference to object 0.
TIEPDFObjectPtr PdfRef(const TIEPDFObject& listed) {
  return std::make_unique<TIEPDFRefObject>(listed.ObjectNumber, 0);
}

// ---------------------------------------------------------------------------
// Document structure
// ---------------------------------------------------------------------------
std::unique_ptr<TIEPDFDocument> CreatePdfDocument() {
  auto document = std::make_unique<TIEPDFDocument>();
  auto catalog = std::make_unique<TIEPDFDictionaryObject>();
  catalog->Set("Type", PdfName("Catalog"));
  // Must be the first object listed, since the trailer names object 1 as the root. Its Pages entry
  // is missing until CreatePdfPages adds it.
  document->Catalog = AddPdfObject(*document, std::move(catalog));

  auto resources = std::make_unique<TIEPDFDictionaryObject>();
  auto procSet = std::make_unique<TIEPDFArrayObject>();
  procSet->Add(PdfName("PDF")).Add(PdfName("ImageB"));
  resources->Set("ProcSet", std::move(procSet));
  // Starts empty but must exist: AddPdfImagePage fetches this dictionary and adds each image to
  // it.
  resources->Set("XObject", std::make_unique<TIEPDFDictionaryObject>());
  document->Resources = AddPdfObject(*document, std::move(resources));
  return document;
}

// The page is still without its Parent entry, because the page tree has no number yet;
// CreatePdfPages supplies it. Paper sizes are in units of 1/72 inch, so 595 x 842 is A4.
TIEPDFDictionaryObject* AddPdfPage(TIEPDFDocument& document, TIEPDFStreamObject& contents, int32_t paperWidth,
                                   int32_t paperHeight) {
  auto page = std::make_unique<TIEPDFDictionaryObject>();
  page->Set("Type", PdfName("Page"));
  page->Set("Resources", PdfRef(*document.Resources));
  auto box = std::make_unique<TIEPDFArrayObject>();
  box->Add(PdfNumber(0)).Add(PdfNumber(0)).Add(PdfNumber(paperWidth)).Add(PdfNumber(paperHeight));
  page->Set("MediaBox", std::move(box));
  page->Set("Contents", PdfRef(contents));
  TIEPDFDictionaryObject* listed = AddPdfObject(document, std::move(page));
  document.Pages.push_back(listed);
  return listed;
}

// Call once, after the last page: Kids and Count are fixed here. The tree is listed before the
// links back to it are made, as those need its number.
TIEPDFDictionaryObject* CreatePdfPages(TIEPDFDocument& document) {
  auto pages = std::make_unique<TIEPDFDictionaryObject>();
  pages->Set("Type", PdfName("Pages"));
  auto kids = std::make_unique<TIEPDFArrayObject>();
  for (const TIEPDFDictionaryObject* page : document.Pages) kids->Add(PdfRef(*page));
  pages->Set("Kids", std::move(kids));
  pages->Set("Count", PdfNumber(static_cast<double>(document.Pages.size())));
  TIEPDFDictionaryObject* listed = AddPdfObject(document, std::move(pages));
  for (TIEPDFDictionaryObject* page : document.Pages) page->Set("Parent", PdfRef(*listed));
  document.Catalog->Set("Pages", PdfRef(*listed));
  return listed;
}

void WritePdfHeader(TStream& stream) {
  IEWriteLineLF(stream, "%PDF-1.4");
  // Binary bytes in a comment tell transfer programs the file is not text.
  IEWriteLineLF(stream, "%\xC8\xD2\xF0\xFE");
}

void WritePdfObjects(TIEPDFDocument& document, TStream& stream, int64_t origin) {
  for (const std::unique_ptr<TIEPDFObject>& object : document.Objects) {
    // Taken before the "n 0 obj" line, where a cross-reference entry has to point.
    const int64_t position = stream.Position() - origin;
    IEWriteLineLF(stream, std::to_string(object->ObjectNumber) + " 0 obj");
    object->Write(stream);
    // An object's body ends without a line feed, so this puts "endobj" on a line of its own.
    IEWriteLineLF(stream, "");
    IEWriteLineLF(stream, "endobj");
    // Set after Write, which stores the position behind the opening line and would otherwise
    // overwrite this one.
    object->Position = position;
  }
}

// Needs the offsets left by WritePdfObjects. Entries carry no numbers of their own; they match
// because the list order is the numbering order.
void WritePdfXrefAndTrailer(TIEPDFDocument& document, TStream& stream, int64_t origin, int32_t infoNumber) {
  const int64_t xref = stream.Position() - origin;
  // One more than the list, for the free entry 0. A one-page picture document has seven objects
  // (catalog, resources, image, contents, page, page tree, information), so the size is 8.
  const std::string size = std::to_string(document.Objects.size() + 1);
  IEWriteLineLF(stream, "xref");
  IEWriteLineLF(stream, "0 " + size);
  IEWriteLineLF(stream, "0000000000 65535 f ");
  for (const std::unique_ptr<TIEPDFObject>& object : document.Objects) {
    char entry[32];
    // Entries must be exactly 20 bytes, as readers seek by number: 10 digits, a space, 5 digits, a
    // space, the letter and a space make 19, and the line feed completes them.
    std::snprintf(entry, sizeof entry, "%010lld 00000 n ", static_cast<long long>(object->Position));
    IEWriteLineLF(stream, entry);
  }
  IEWriteLineLF(stream, "trailer");
  IEWriteLineLF(stream, "<< /Size " + size);
  IEWriteLineLF(stream, "/Root 1 0 R");
  IEWriteLineLF(stream, "/Info " + std::to_string(infoNumber) + " 0 R");
  IEWriteLineLF(stream, ">>");
  IEWriteLineLF(stream, "startxref");
  IEWriteLineLF(stream, std::to_string(xref));
  IEWriteLineLF(stream, "%%EOF");
}
