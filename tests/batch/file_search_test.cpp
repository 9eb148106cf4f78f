#include "batch/file_search.h"
#include "batch/program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <type_traits>
#include <vector>

#include "tests/unicode/temp_dir.h"
#include "unicode/utility.h"

namespace {
std::vector<std::string> list(const TStringList& l) {
  std::vector<std::string> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l.Get(i));
  return v;
}

// The program's own search of one folder with one mask.
void SearchSourceFiles(const std::string& folder, const std::string& mask, TStringList& files) {
  TFsSearchFiles search;
  ConfigureSourceSearch(search, folder, mask);
  search.Search();
  files.Assign(&search.Files);
}

class SourceFolder : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"PHOTO01.JPG", "photo12.jpg", "photo1.jpg", "noext", "a.b", ".hidden.jpg",
                             "photo\xC3\xA9.jpg", "B.jpg", "b.JPG"})
      dir.Write(name, "x");
    std::filesystem::create_directory(dir.File("sub"));
    std::filesystem::create_directory(dir.File("folder.jpg"));
    dir.Write("sub/photo99.jpg", "x");
  }
  std::vector<std::string> search(const std::string& mask) {
    TStringList files;
    SearchSourceFiles(dir.Path(), mask, files);
    return list(files);
  }
  std::string p(const std::string& name) const { return dir.File(name); }
  TempDir dir;
};
}  // namespace

TEST_F(SourceFolder, MasksTable) {
  EXPECT_EQ(search("photo??.jpg"), (std::vector<std::string>{p("PHOTO01.JPG"), p("photo12.jpg")}));
  // "?" is one character of the name, also when it takes several bytes.
  EXPECT_EQ(search("PHOTO?.JPG"), (std::vector<std::string>{p("photo1.jpg"), p("photo\xC3\xA9.jpg")}));
  EXPECT_EQ(search("*.*"),
            (std::vector<std::string>{p(".hidden.jpg"), p("a.b"), p("B.jpg"), p("b.JPG"), p("PHOTO01.JPG"),
                                      p("photo1.jpg"), p("photo12.jpg"), p("photo\xC3\xA9.jpg")}));
  EXPECT_EQ(search("*"), (std::vector<std::string>{p(".hidden.jpg"), p("a.b"), p("B.jpg"), p("b.JPG"), p("noext"),
                                                   p("PHOTO01.JPG"), p("photo1.jpg"), p("photo12.jpg"),
                                                   p("photo\xC3\xA9.jpg")}));
  EXPECT_EQ(search("b.*"), (std::vector<std::string>{p("B.jpg"), p("b.JPG")}));
  EXPECT_EQ(search("*.png"), std::vector<std::string>{});
  EXPECT_THROW(search(""), EUclStringError);
}

TEST_F(SourceFolder, NamesThatAreNoUtf8AndCharactersBeyondSixteenBits) {
  // Latin-1 bytes are bytes of their own: a mask with one selects that file
  // alone, and the listing gives the real name.
  for (const char* name : {"caf\xE9.jpg", "caf\xE8.jpg", "caf\xEF\xBF\xBD.jpg", "x\xF0\x9F\x93\xB7.jpg"})
    dir.Write(name, "x");
  EXPECT_EQ(search("caf\xE9.jpg"), std::vector<std::string>{p("caf\xE9.jpg")});
  EXPECT_EQ(search("CAF?.JPG"), (std::vector<std::string>{p("caf\xE8.jpg"), p("caf\xE9.jpg"),
                                                          p("caf\xEF\xBF\xBD.jpg")}));
  // "?" is a whole character outside the Basic Multilingual Plane too.
  EXPECT_EQ(search("x?.jpg"), std::vector<std::string>{p("x\xF0\x9F\x93\xB7.jpg")});
  EXPECT_EQ(search("x??.jpg"), std::vector<std::string>{});
}

TEST_F(SourceFolder, EmptyAndMissingFolders) {
  std::filesystem::create_directory(dir.File("empty"));
  TStringList files;
  files.Add("stale");
  SearchSourceFiles(dir.File("empty"), "*.*", files);
  EXPECT_EQ(files.Count(), 0);
  SearchSourceFiles(dir.File("missing"), "*.*", files);
  EXPECT_EQ(files.Count(), 0);

  TFsSearchFiles s;
  s.DirOption = doExcludeSubDirs;
  s.ErrorResponse = erIgnore;
  s.RootDirectory = dir.File("empty");
  s.FileParams.SearchTypes = stFileMask;
  s.FileParams.FileMasks.Add("*.jpg");
  EXPECT_TRUE(s.Search());
  EXPECT_EQ(s.FileCount, 0);
}

TEST_F(SourceFolder, EmptyFolderPartIsTheCurrentFolder) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  TStringList files;
  SearchSourceFiles("", "photo1?.jpg", files);
  std::filesystem::current_path(cwd);
  EXPECT_EQ(list(files), std::vector<std::string>{"photo12.jpg"});
}

TEST_F(SourceFolder, RecursionAndCriteria) {
  TFsSearchFiles s;
  s.RootDirectory = dir.Path();
  s.SetOptions(soSearchFiles | soSearchDirs | soStripDirs);
  s.FileParams.SearchTypes = stFileMask | stMinSize;
  s.FileParams.MinSize = 1;
  s.FileParams.FileMasks.Add("*99*");
  int scanned = 0;
  s.OnBeginScanDir = [&](TFsSearchFiles&, const std::string&) { ++scanned; };
  EXPECT_TRUE(s.Search());
  EXPECT_EQ(list(s.Files), std::vector<std::string>{"photo99.jpg"});
  EXPECT_EQ(list(s.Directories), (std::vector<std::string>{"folder.jpg", "sub"}));
  EXPECT_EQ(scanned, 3);
  // The total is the files' bytes: a folder found adds none.
  EXPECT_EQ(s.TotalFileSize, 1u);

  s.RecurseDepth = 1;
  s.FileParams.MinSize = 2;
  EXPECT_TRUE(s.Search());
  EXPECT_EQ(s.FileCount, 0);

  TFsSearchParams hiddenOnly;
  hiddenOnly.SearchTypes = stAttribute;
  hiddenOnly.Attributes.SetFlag(faHidden, tsMustBeSet);
  EXPECT_EQ(hiddenOnly.Attributes.GetFlag(faHidden), tsMustBeSet);
  TFsFindData d;
  d.Name = ".x";
  d.Attributes = faHidden;
  EXPECT_TRUE(hiddenOnly.Check(d));
  d.Attributes = faNormal;
  EXPECT_FALSE(hiddenOnly.Check(d));
  hiddenOnly.Attributes.SetFlag(faHidden, tsDontCare);
  EXPECT_TRUE(hiddenOnly.Check(d));
}

// Links that lead back to a folder being searched (to itself, to its parent)
// are listed as folders but not entered: the tree holds two files, and the
// search lists each once and ends.
TEST_F(SourceFolder, LinksBackToASearchedFolderAreNotEntered) {
  std::filesystem::create_directory_symlink(".", dir.File("sub/self"));
  std::filesystem::create_directory_symlink("..", dir.File("sub/up"));
  std::filesystem::create_directory_symlink("../sub", dir.File("sub/again"));
  TFsSearchFiles s;
  s.RootDirectory = dir.Path();
  s.SetOptions(soSearchFiles | soSearchDirs);
  s.FileParams.SearchTypes = stFileMask;
  s.FileParams.FileMasks.Add("photo?9.jpg");
  int scanned = 0;
  s.OnBeginScanDir = [&](TFsSearchFiles& f, const std::string&) {
    if (++scanned > 100) f.Abort();
  };
  EXPECT_TRUE(s.Search());
  EXPECT_EQ(list(s.Files), std::vector<std::string>{p("sub/photo99.jpg")});
  EXPECT_EQ(list(s.Directories), (std::vector<std::string>{p("folder.jpg"), p("sub"), p("sub/again"), p("sub/self"),
                                                           p("sub/up")}));
  EXPECT_EQ(scanned, 3);
}

TEST(FsSearchParams, LastChangeBounds) {
  TFsSearchParams p;
  EXPECT_EQ(p.LastChangeAfter(), 29221);
  p.SearchTypes = stLastChangeAfter | stLastChangeBefore;
  p.SetLastChangeAfter(EncodeDate(2020, 1, 1) + EncodeTime(0, 0, 1, 0));  // counts as 00:00:00
  p.SetLastChangeBefore(EncodeDate(2020, 12, 31));
  TFsFindData d;
  d.LastWriteTime = EncodeDate(2020, 1, 1);
  EXPECT_TRUE(p.Check(d));
  d.LastWriteTime = EncodeDate(2019, 12, 31);
  EXPECT_FALSE(p.Check(d));
  d.LastWriteTime = EncodeDate(2021, 1, 1);
  EXPECT_FALSE(p.Check(d));
  EXPECT_THROW(p.SetLastChangeAfter(EncodeDate(1970, 1, 1)), EConvertError);
}

TEST(FsSearchAttributes, PublishedFlagsAndStreamedMasks) {
  using Get = TFsAttrFlagKind (TFsSearchAttributes::*)() const;
  using Set = void (TFsSearchAttributes::*)(TFsAttrFlagKind);
  const struct {
    const char* name;
    Get get;
    Set set;
    uint32_t bit;
  } flags[] = {
      {"ReadOnly", &TFsSearchAttributes::ReadOnly, &TFsSearchAttributes::SetReadOnly, 1},
      {"Hidden", &TFsSearchAttributes::Hidden, &TFsSearchAttributes::SetHidden, 2},
      {"System", &TFsSearchAttributes::System, &TFsSearchAttributes::SetSystem, 4},
      {"Archive", &TFsSearchAttributes::Archive, &TFsSearchAttributes::SetArchive, 32},
      {"Normal", &TFsSearchAttributes::Normal, &TFsSearchAttributes::SetNormal, 128},
      {"Temporary", &TFsSearchAttributes::Temporary, &TFsSearchAttributes::SetTemporary, 256},
      {"SparseFile", &TFsSearchAttributes::SparseFile, &TFsSearchAttributes::SetSparseFile, 512},
      {"ReparsePoint", &TFsSearchAttributes::ReparsePoint, &TFsSearchAttributes::SetReparsePoint, 1024},
      {"Compressed", &TFsSearchAttributes::Compressed, &TFsSearchAttributes::SetCompressed, 2048},
      {"OffLine", &TFsSearchAttributes::OffLine, &TFsSearchAttributes::SetOffLine, 4096},
      {"NotContentIndexed", &TFsSearchAttributes::NotContentIndexed, &TFsSearchAttributes::SetNotContentIndexed, 8192},
      {"Encrypted", &TFsSearchAttributes::Encrypted, &TFsSearchAttributes::SetEncrypted, 16384},
  };
  for (const auto& f : flags) {
    SCOPED_TRACE(f.name);
    TFsSearchAttributes a;
    EXPECT_EQ((a.*f.get)(), tsDontCare);
    (a.*f.set)(tsMustBeSet);
    EXPECT_EQ(a.IncludeAttr, f.bit);
    (a.*f.set)(tsMustBeUnSet);
    EXPECT_EQ(a.IncludeAttr, 0u);
    EXPECT_EQ(a.ExcludeAttr, f.bit);
    EXPECT_EQ((a.*f.get)(), tsMustBeUnSet);
  }

  // Each mask is written when it differs from the ancestor's (without one,
  // when it is not 0), and read back as it was written.
  TFsSearchAttributes a;
  a.SetHidden(tsMustBeSet);
  auto written = [](TFsSearchAttributes& x, const TPersistent* ancestor) {
    TWdxFiler filer(ancestor);
    x.DefineProperties(filer);
    std::vector<std::string> names;
    for (const auto& [name, value] : filer.Written()) names.push_back(name + "=" + std::to_string(value.Integer));
    return names;
  };
  EXPECT_EQ(written(a, nullptr), std::vector<std::string>{"IncludeAttr=2"});
  TFsSearchAttributes ancestor;
  ancestor.IncludeAttr = 2;
  ancestor.ExcludeAttr = 4;
  EXPECT_EQ(written(a, &ancestor), std::vector<std::string>{"ExcludeAttr=0"});

  TFsSearchAttributes back;
  TWdxFiler reader;
  back.DefineProperties(reader);
  TWdxStreamValue v;
  v.Kind = TWdxStreamValue::vaInteger;
  v.Integer = 6;
  EXPECT_TRUE(reader.Read("IncludeAttr", v));
  EXPECT_EQ(back.Hidden(), tsMustBeSet);
  EXPECT_EQ(back.System(), tsMustBeSet);
  EXPECT_THROW(reader.Read("ExcludeAttr", TWdxStreamValue{}), EReadError);  // a string is no mask

  TFsSearchFiles search;
  static_assert(std::is_same_v<decltype(search.AboutFsLib()), TFsLibAboutInfo>);
}

TEST(FsSearchParams, LastChangeBoundsWrittenOnlyWhenSet) {
  auto written = [](TFsSearchParams& p) {
    TWdxFiler filer;
    p.DefineProperties(filer);
    std::vector<std::string> names;
    for (const auto& [name, value] : filer.Written()) names.push_back(name);
    return names;
  };
  TFsSearchParams p;
  EXPECT_TRUE(written(p).empty());
  p.SetLastChangeBefore(EncodeDate(2020, 12, 31));
  EXPECT_EQ(written(p), std::vector<std::string>{"LastChangeBefore"});
  p.SetLastChangeAfter(EncodeDate(2020, 1, 1));
  p.SetLastChangeBefore(29221);
  EXPECT_EQ(written(p), std::vector<std::string>{"LastChangeAfter"});

  // Read through the setters, which bound them.
  TFsSearchParams back;
  TWdxFiler reader;
  back.DefineProperties(reader);
  TWdxStreamValue v;
  v.Kind = TWdxStreamValue::vaFloat;
  v.Float = EncodeDate(2020, 1, 1);
  reader.Read("LastChangeAfter", v);
  EXPECT_EQ(back.LastChangeAfter(), EncodeDate(2020, 1, 1));
  v.Float = EncodeDate(1970, 1, 1);
  EXPECT_THROW(reader.Read("LastChangeBefore", v), EConvertError);
  EXPECT_EQ(back.LastChangeBefore(), 29221);
}

// A handler that frees the search ends it: Search returns false and nothing
// of the freed search is touched on the way out.
TEST_F(SourceFolder, AHandlerFreeingTheSearchEndsIt) {
  enum Event { BeginScanDir, FindFile, FindDirectory, Check, Error };
  for (Event event : {BeginScanDir, FindFile, FindDirectory, Check, Error}) {
    SCOPED_TRACE(event);
    auto* search = new TFsSearchFiles;
    // A name longer than a folder name can be: an error the handler hears of.
    search->RootDirectory = event == Error ? p(std::string(300, 'x')) : dir.Path();
    search->SetOptions(soSearchFiles | soSearchDirs);
    bool freed = false;
    auto free = [&] {
      if (std::exchange(freed, true)) return;
      delete search;
    };
    search->OnBeginScanDir = [&](TFsSearchFiles&, const std::string&) { if (event == BeginScanDir) free(); };
    search->OnFindFile = [&](TFsSearchFiles&, const std::string&) { if (event == FindFile) free(); };
    search->OnFindDirectory = [&](TFsSearchFiles&, const std::string&) { if (event == FindDirectory) free(); };
    search->OnCheck = [&](TFsSearchFiles&, const TFsFindData&, bool) {
      if (event == Check) free();
      return true;
    };
    search->OnError = [&](TFsSearchFiles&, const std::string&, bool& goOn) {
      if (event == Error) free();
      goOn = true;
    };
    EXPECT_FALSE(search->Search());
    EXPECT_TRUE(freed);
    if (!freed) delete search;
  }
}
