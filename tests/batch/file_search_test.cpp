/*
 * Exercises the folder search: which names a mask selects, in what order results come, which
 * folders are entered, and how errors, aborts and handlers change a run. A fixture builds a small
 * real tree for each test, and results are compared as whole lists, so order counts. Some tests go
 * through the program's own configuration of the search, others set the component directly. The
 * criteria and attribute masks are also checked without a disk, on hand-filled entries, and
 * through the filer that writes and reads their properties.
 */
#include "batch/file_search.h"
#include "batch/program.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <type_traits>
#include <vector>

#include "tests/unicode/temp_dir.h"
#include "unicode/utility.h"

namespace {
// Copies the list into a vector, which gtest compares and prints whole, order included.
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
  // The results belong to the local search, so they are copied out before it goes. Assign replaces
  // what the caller's list held.
  files.Assign(&search.Files());
}

// The tree behind these tests: nine files in the root in mixed case, one hidden, one without a dot
// and one with a two-byte character, plus two folders. B.jpg and b.JPG differ only in case, so the
// temporary folder must lie on a case-sensitive file system.
class SourceFolder : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"PHOTO01.JPG", "photo12.jpg", "photo1.jpg", "noext", "a.b", ".hidden.jpg",
                             "photo\xC3\xA9.jpg", "B.jpg", "b.JPG"})
      dir.Write(name, "x");
    std::filesystem::create_directory(dir.File("sub"));
    // A folder named like a picture: masks such as *.jpg fit its name, yet it must not appear
    // among the files.
    std::filesystem::create_directory(dir.File("folder.jpg"));
    // One level down, so that it shows whether a search descended, and one byte long, which the
    // size criteria rely on.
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
  // Case is ignored and each "?" takes exactly one character, so photo1.jpg is one character too
  // short here.
  EXPECT_EQ(search("photo??.jpg"), (std::vector<std::string>{p("PHOTO01.JPG"), p("photo12.jpg")}));
  // "?" is one character of the name, also when it takes several bytes.
  EXPECT_EQ(search("PHOTO?.JPG"), (std::vector<std::string>{p("photo1.jpg"), p("photo\xC3\xA9.jpg")}));
  // "*.*" asks for a dot in the name, so noext is absent here and appears with "*" below. The
  // order ignores case: PHOTO01.JPG precedes photo1.jpg because 0 sorts before 1.
  EXPECT_EQ(search("*.*"),
            (std::vector<std::string>{p(".hidden.jpg"), p("a.b"), p("B.jpg"), p("b.JPG"), p("PHOTO01.JPG"),
                                      p("photo1.jpg"), p("photo12.jpg"), p("photo\xC3\xA9.jpg")}));
  EXPECT_EQ(search("*"), (std::vector<std::string>{p(".hidden.jpg"), p("a.b"), p("B.jpg"), p("b.JPG"), p("noext"),
                                                   p("PHOTO01.JPG"), p("photo1.jpg"), p("photo12.jpg"),
                                                   p("photo\xC3\xA9.jpg")}));
  EXPECT_EQ(search("b.*"), (std::vector<std::string>{p("B.jpg"), p("b.JPG")}));
  EXPECT_EQ(search("*.png"), std::vector<std::string>{});
  // An empty mask is an error, not a mask that selects everything or nothing.
  EXPECT_THROW(search(""), EUclStringError);
}

TEST_F(SourceFolder, NamesThatAreNoUtf8AndCharactersBeyondSixteenBits) {
  // Latin-1 bytes are bytes of their own: a mask with one selects that file
  // alone, and the listing gives the real name.
  for (const char* name : {"caf\xE9.jpg", "caf\xE8.jpg", "caf\xEF\xBF\xBD.jpg", "x\xF0\x9F\x93\xB7.jpg"})
    dir.Write(name, "x");
  // The third name holds a genuine U+FFFD, the character often put in place of undecodable bytes.
  // If names were converted that way, this mask would select all three caf files.
  EXPECT_EQ(search("caf\xE9.jpg"), std::vector<std::string>{p("caf\xE9.jpg")});
  EXPECT_EQ(search("CAF?.JPG"), (std::vector<std::string>{p("caf\xE8.jpg"), p("caf\xE9.jpg"),
                                                          p("caf\xEF\xBF\xBD.jpg")}));
  // "?" is a whole character outside the Basic Multilingual Plane too.
  EXPECT_EQ(search("x?.jpg"), std::vector<std::string>{p("x\xF0\x9F\x93\xB7.jpg")});
  // The four bytes F0 9F 93 B7 are one character, though two units in UTF-16, so two "?" find
  // nothing.
  EXPECT_EQ(search("x??.jpg"), std::vector<std::string>{});
}

TEST_F(SourceFolder, EmptyAndMissingFolders) {
  std::filesystem::create_directory(dir.File("empty"));
  TStringList files;
  // Starts the list with an entry, so that a count of 0 proves the search result replaced it
  // instead of being appended.
  files.Add("stale");
  SearchSourceFiles(dir.File("empty"), "*.*", files);
  EXPECT_EQ(files.Count(), 0);
  SearchSourceFiles(dir.File("missing"), "*.*", files);
  EXPECT_EQ(files.Count(), 0);

  TFsSearchFiles s;
  s.SetDirOption(doExcludeSubDirs);
  s.SetErrorResponse(erIgnore);
  s.SetRootDirectory(dir.File("empty"));
  s.FileParams().SetSearchTypes(stFileMask);
  s.FileParams().FileMasks().Add("*.jpg");
  // True means that the search ran to its end, not that it found something.
  EXPECT_TRUE(s.Search());
  EXPECT_EQ(s.FileCount(), 0);
}

TEST_F(SourceFolder, EmptyFolderPartIsTheCurrentFolder) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.Path());
  TStringList files;
  SearchSourceFiles("", "photo1?.jpg", files);
  // The current folder belongs to the whole process, so it is put back before the check and before
  // the fixture removes the tree. The name found has no folder part, as none was given.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(list(files), std::vector<std::string>{"photo12.jpg"});
}

TEST_F(SourceFolder, RecursionAndCriteria) {
  TFsSearchFiles s;
  s.SetRootDirectory(dir.Path());
  s.SetOptions(soSearchFiles | soSearchDirs | soStripDirs);
  // Criteria add up: a file must fit a mask and also hold at least one byte.
  s.FileParams().SetSearchTypes(stFileMask | stMinSize);
  s.FileParams().SetMinSize(1);
  s.FileParams().FileMasks().Add("*99*");
  int scanned = 0;
  s.OnBeginScanDir = [&](TFsSearchFiles&, const std::string&) { ++scanned; };
  EXPECT_TRUE(s.Search());
  EXPECT_EQ(list(s.Files()), std::vector<std::string>{"photo99.jpg"});
  // The file mask does not judge folders: both are listed although neither name fits *99*.
  EXPECT_EQ(list(s.Directories()), (std::vector<std::string>{"folder.jpg", "sub"}));
  // The root, folder.jpg and sub each begin one scan.
  EXPECT_EQ(scanned, 3);
  // The total is the files' bytes: a folder found adds none.
  EXPECT_EQ(s.TotalFileSize(), 1u);

  s.SetRecurseDepth(1);
  // The same object searches again. The one-byte photo99.jpg now misses the minimum of 2, and a
  // count of 0 shows that the hit of the first run was cleared.
  s.FileParams().SetMinSize(2);
  EXPECT_TRUE(s.Search());
  EXPECT_EQ(s.FileCount(), 0);

  TFsSearchParams hiddenOnly;
  hiddenOnly.SetSearchTypes(stAttribute);
  hiddenOnly.Attributes().SetFlag(faHidden, tsMustBeSet);
  EXPECT_EQ(hiddenOnly.Attributes().GetFlag(faHidden), tsMustBeSet);
  TFsFindData d;
  d.Name = ".x";
  d.Attributes = faHidden;
  EXPECT_TRUE(hiddenOnly.Check(d));
  d.Attributes = faNormal;
  EXPECT_FALSE(hiddenOnly.Check(d));
  // The attribute criterion stays switched on but no longer asks for a bit, so the faNormal entry
  // that was just refused passes.
  hiddenOnly.Attributes().SetFlag(faHidden, tsDontCare);
  EXPECT_TRUE(hiddenOnly.Check(d));
}

// Links that lead back to a folder being searched (to itself, to its parent)
// are listed as folders but not entered: the tree holds two files, and the
// search lists each once and ends.
TEST_F(SourceFolder, LinksBackToASearchedFolderAreNotEntered) {
  std::filesystem::create_directory_symlink(".", dir.File("sub/self"));
  std::filesystem::create_directory_symlink("..", dir.File("sub/up"));
  // Relative targets are resolved from sub, where the links lie, so ../sub is sub itself reached
  // by a longer way.
  std::filesystem::create_directory_symlink("../sub", dir.File("sub/again"));
  TFsSearchFiles s;
  s.SetRootDirectory(dir.Path());
  s.SetOptions(soSearchFiles | soSearchDirs);
  s.FileParams().SetSearchTypes(stFileMask);
  // Just sub/photo99.jpg fits this mask, so a second entry in the list would mean that sub was
  // searched twice.
  s.FileParams().FileMasks().Add("photo?9.jpg");
  int scanned = 0;
  s.OnBeginScanDir = [&](TFsSearchFiles& f, const std::string&) {
    // Keeps a search that does follow the links from running on: the abort makes Search return
    // false, and the test fails instead of hanging.
    if (++scanned > 100) f.Abort();
  };
  EXPECT_TRUE(s.Search());
  EXPECT_EQ(list(s.Files()), std::vector<std::string>{p("sub/photo99.jpg")});
  EXPECT_EQ(list(s.Directories()), (std::vector<std::string>{p("folder.jpg"), p("sub"), p("sub/again"), p("sub/self"),
                                                           p("sub/up")}));
  // The root, folder.jpg and sub are scanned; the three links are listed above but begin no scan.
  EXPECT_EQ(scanned, 3);
}

TEST(FsSearchParams, LastChangeBounds) {
  TFsSearchParams p;
  // Dates count days from 1899-12-30, which makes 29221 the first of January 1980. A new object
  // starts there.
  EXPECT_EQ(p.LastChangeAfter(), 29221);
  p.SetSearchTypes(stLastChangeAfter | stLastChangeBefore);
  p.SetLastChangeAfter(EncodeDate(2020, 1, 1) + EncodeTime(0, 0, 1, 0));  // counts as 00:00:00
  p.SetLastChangeBefore(EncodeDate(2020, 12, 31));
  TFsFindData d;
  d.LastWriteTime = EncodeDate(2020, 1, 1);
  // The lower bound includes its own day. Had the one second of the bound been kept, this midnight
  // would lie before it and fail.
  EXPECT_TRUE(p.Check(d));
  d.LastWriteTime = EncodeDate(2019, 12, 31);
  EXPECT_FALSE(p.Check(d));
  d.LastWriteTime = EncodeDate(2021, 1, 1);
  EXPECT_FALSE(p.Check(d));
  // A date that is too early raises and is not moved up to the nearest allowed one; 1970-01-01 is
  // day 25569, below the starting value.
  EXPECT_THROW(p.SetLastChangeAfter(EncodeDate(1970, 1, 1)), EConvertError);
}

TEST(FsSearchAttributes, PublishedFlagsAndStreamedMasks) {
  using Get = TFsAttrFlagKind (TFsSearchAttributes::*)() const;
  using Set = void (TFsSearchAttributes::*)(TFsAttrFlagKind);
  // Member pointers let one loop drive every row. Each row ties a getter and a setter to the bit
  // they own, so a pair wired to a neighbour's bit fails under its own name.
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
    EXPECT_EQ(a.IncludeAttr(), f.bit);
    (a.*f.set)(tsMustBeUnSet);
    // A flag's state is spread over two masks. Going from must-be-set to must-be-unset has to
    // clear the bit in IncludeAttr as well as set it in ExcludeAttr; for Hidden the pair goes from
    // 2 and 0 to 0 and 2.
    EXPECT_EQ(a.IncludeAttr(), 0u);
    EXPECT_EQ(a.ExcludeAttr(), f.bit);
    EXPECT_EQ((a.*f.get)(), tsMustBeUnSet);
  }

  // Each mask is written when it differs from the ancestor's (without one,
  // when it is not 0), and read back as it was written.
  TFsSearchAttributes a;
  a.SetHidden(tsMustBeSet);
  // Lets the masks write themselves to a filer and returns what it recorded as name=value texts,
  // so one comparison covers both the values and what was left out.
  auto written = [](TFsSearchAttributes& x, const TPersistent* ancestor) {
    TWdxFiler filer(ancestor);
    x.DefineProperties(filer);
    std::vector<std::string> names;
    for (const auto& [name, value] : filer.Written()) names.push_back(name + "=" + std::to_string(value.Integer));
    return names;
  };
  EXPECT_EQ(written(a, nullptr), std::vector<std::string>{"IncludeAttr=2"});
  TFsSearchAttributes ancestor;
  ancestor.SetIncludeAttr(2);
  ancestor.SetExcludeAttr(4);
  // The object holds 2 and 0, the ancestor 2 and 4. IncludeAttr agrees and is left out, while
  // ExcludeAttr is written although it is 0, because otherwise the ancestor's 4 would stay in
  // force.
  EXPECT_EQ(written(a, &ancestor), std::vector<std::string>{"ExcludeAttr=0"});

  TFsSearchAttributes back;
  TWdxFiler reader;
  // Ties the property names to this object, so it has to come before Read, which hands each value
  // on to it.
  back.DefineProperties(reader);
  TWdxStreamValue v;
  v.Kind = TWdxStreamValue::vaInteger;
  // 6 is 2 + 4, the bits of Hidden and System.
  v.Integer = 6;
  EXPECT_TRUE(reader.Read("IncludeAttr", v));
  EXPECT_EQ(back.Hidden(), tsMustBeSet);
  EXPECT_EQ(back.System(), tsMustBeSet);
  EXPECT_THROW(reader.Read("ExcludeAttr", TWdxStreamValue{}), EReadError);  // a string is no mask

  TFsSearchFiles search;
  // Checked by the compiler alone; the accessor is not called.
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
  // Putting a bound back to its starting value counts as not set, so just the other one is
  // written.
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
  // The refused value left the bound as it was.
  EXPECT_EQ(back.LastChangeBefore(), 29221);
}

// A handler that frees the search ends it: Search returns false and nothing
// of the freed search is touched on the way out.
TEST_F(SourceFolder, AHandlerFreeingTheSearchEndsIt) {
  enum Event { BeginScanDir, FindFile, FindDirectory, Check, Error };
  // One round for each kind of handler, since each is called from a different point of the search
  // and the way out must hold from all of them.
  for (Event event : {BeginScanDir, FindFile, FindDirectory, Check, Error}) {
    SCOPED_TRACE(event);
    // A plain pointer, because the handler deletes the object while its Search is still running; a
    // smart pointer here would delete it a second time.
    auto* search = new TFsSearchFiles;
    // A name longer than a folder name can be: an error the handler hears of.
    search->SetRootDirectory(event == Error ? p(std::string(300, 'x')) : dir.Path());
    search->SetOptions(soSearchFiles | soSearchDirs);
    bool freed = false;
    auto free = [&] {
      // Marks the search as freed before deleting it, so that a further handler call cannot delete
      // it twice.
      if (std::exchange(freed, true)) return;
      delete search;
    };
    search->OnBeginScanDir = [&](TFsSearchFiles&, const std::string&) { if (event == BeginScanDir) free(); };
    search->OnFindFile = [&](TFsSearchFiles&, const std::string&) { if (event == FindFile) free(); };
    search->OnFindDirectory = [&](TFsSearchFiles&, const std::string&) { if (event == FindDirectory) free(); };
    search->OnCheck = [&](TFsSearchFiles&, const TFsFindData&, bool) {
      if (event == Check) free();
      // The handler was stored in the search and may be gone with it by now, so nothing after
      // free() uses a capture.
      return true;
    };
    search->OnError = [&](TFsSearchFiles&, const std::string&, bool& goOn) {
      if (event == Error) free();
      // Asks to go on, yet Search must still return false: the end of the object outweighs the
      // handler's answer.
      goOn = true;
    };
    EXPECT_FALSE(search->Search());
    EXPECT_TRUE(freed);
    // Reached when the event never came, which the check above has already reported; this just
    // avoids a leak.
    if (!freed) delete search;
  }
}

// The component's options and folder modes, each on the same tree: the root
// holds files and "sub", whose files sit beside "sub/deeper". A handler
// refuses the folder "sub" where folders are checked.
TEST_F(SourceFolder, OptionsAndFolderModes) {
  std::filesystem::create_directory(dir.File("sub/deeper"));
  // Two levels down, to tell whether refusing sub also cuts off the folders below it.
  dir.Write("sub/deeper/photo98.jpg", "xy");
  dir.Write("sub/B.jpg", "x");
  const std::vector<std::string> rootJpgs{p(".hidden.jpg"), p("B.jpg"),       p("b.JPG"),
                                          p("PHOTO01.JPG"), p("photo1.jpg"),  p("photo12.jpg"),
                                          p("photo\xC3\xA9.jpg")};
  // Takes the first list by value, so rootJpgs stays whole for the rows that follow.
  auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // A folder's files come before its sub-folders are entered.
  const std::vector<std::string> subJpgs{p("sub/B.jpg"), p("sub/photo99.jpg"), p("sub/deeper/photo98.jpg")};
  const struct {
    const char* what;
    TFsDirOption mode;
    TFsSearchOptions options;
    bool refuseSub;
    std::vector<std::string> files;
    // Kept apart from the length of the list because the two can differ: with owner data 7 files
    // are counted and none listed, and the sorted list holds 8 names for 10 files, since B.jpg,
    // b.JPG and sub/B.jpg become one.
    int count;
  } cases[] = {
      {"this folder only", doExcludeSubDirs, soSearchFiles, false, rootJpgs, 7},
      {"every folder", doIncludeSubDirs, soSearchFiles, false, plus(rootJpgs, subJpgs), 10},
      {"not the root's files, one folder", doExcludeSubDirs, soSearchFiles | soExcludeFilesInRootDir, false, {}, 0},
      {"not the root's files", doIncludeSubDirs, soSearchFiles | soExcludeFilesInRootDir, false, subJpgs, 3},
      {"an invalid folder is entered, its files not searched", doExcludeInvalidDirs, soSearchFiles, true,
       plus(rootJpgs, {p("sub/deeper/photo98.jpg")}), 8},
      {"an invalid folder is not entered", doExcludeCompleteInvalidDirs, soSearchFiles, true, rootJpgs, 7},
      {"owner data: counted, not listed", doExcludeSubDirs, soSearchFiles | soOwnerData, false, {}, 7},
      {"names only, twice when not sorted", doIncludeSubDirs, soSearchFiles | soStripDirs, false,
       {".hidden.jpg", "B.jpg", "b.JPG", "PHOTO01.JPG", "photo1.jpg", "photo12.jpg", "photo\xC3\xA9.jpg", "B.jpg",
        "photo99.jpg", "photo98.jpg"},
       10},
      // Sorted, names that compare equal ignoring case are one.
      {"names only, sorted without duplicates", doIncludeSubDirs, soSearchFiles | soStripDirs | soSorted, false,
       {".hidden.jpg", "B.jpg", "PHOTO01.JPG", "photo1.jpg", "photo12.jpg", "photo98.jpg", "photo99.jpg",
        "photo\xC3\xA9.jpg"},
       10},
  };
  for (const auto& k : cases) {
    TFsSearchFiles s;
    s.SetRootDirectory(dir.Path());
    s.SetDirOption(k.mode);
    s.SetOptions(k.options);
    s.FileParams().SetSearchTypes(stFileMask);
    s.FileParams().FileMasks().Add("*.JPG");
    int told = 0;
    s.OnFindFile = [&](TFsSearchFiles&, const std::string&) { ++told; };
    if (k.refuseSub)
      s.OnCheck = [&](TFsSearchFiles& f, const TFsFindData& d, bool isDir) {
        // Files get the answer of the search's own criteria, so just the folder sub is judged
        // differently. The refusal is not inherited: where invalid folders are entered, sub/deeper
        // still gives its file, hence 7 + 1 = 8.
        return isDir ? d.Name != "sub" : f.FileParams().Check(d);
      };
    EXPECT_TRUE(s.Search()) << k.what;
    // Folders one after another, names in order within each (or the whole
    // list in order when sorted).
    EXPECT_EQ(list(s.Files()), k.files) << k.what;
    EXPECT_EQ(s.FileCount(), k.count) << k.what;
    // The handler hears of each counted file, including those that owner data or the removal of
    // duplicates keeps off the list.
    EXPECT_EQ(told, k.count) << k.what;
  }

  // The root checked as a folder: refused, its files are not searched; the
  // invalid-folder mode still enters every (invalid) folder below it, the
  // complete mode scans nothing.
  for (TFsDirOption mode : {doExcludeInvalidDirs, doExcludeCompleteInvalidDirs}) {
    TFsSearchFiles s;
    s.SetRootDirectory(dir.Path());
    s.SetDirOption(mode);
    s.SetOptions(soSearchFiles | soCheckRootDirValid);
    s.FileParams().SetSearchTypes(stFileMask);
    s.FileParams().FileMasks().Add("*.JPG");
    int scanned = 0;
    s.OnBeginScanDir = [&](TFsSearchFiles&, const std::string&) { ++scanned; };
    // Refuses every folder, and the root is asked about because of soCheckRootDirValid. Files
    // still pass by their mask, so a count of 0 is due to the folders alone.
    s.OnCheck = [&](TFsSearchFiles& f, const TFsFindData& d, bool isDir) { return !isDir && f.FileParams().Check(d); };
    EXPECT_TRUE(s.Search()) << mode;
    EXPECT_EQ(s.FileCount(), 0) << mode;
    EXPECT_EQ(scanned, mode == doExcludeInvalidDirs ? 4 : 0) << mode;  // root, folder.jpg, sub, deeper
  }
}

// Errors by response, a handler changing the answer, a search asked for
// while one runs, an abort telling its handler; and the criteria the batch
// does not use (size bounds, case-sensitive masks, an empty mask).
TEST_F(SourceFolder, ErrorsAbortsAndCriteria) {
  // 300 characters exceed the usual limit of 255 bytes for a name, so the system refuses the
  // folder and the error path runs.
  const std::string tooLong = p(std::string(300, 'x'));
  const struct {
    TFsErrorResponse response;
    int handler;  // -1 none, 0 stop, 1 go on
    int result;   // 0 false, 1 true, 2 raises
  } errors[] = {{erIgnore, -1, 1}, {erAbort, -1, 0}, {erRaise, -1, 2}, {erAbort, 1, 1}, {erIgnore, 0, 0}, {erRaise, 1, 1}};
  for (const auto& k : errors) {
    TFsSearchFiles s;
    s.SetRootDirectory(tooLong);
    s.SetErrorResponse(k.response);
    if (k.handler >= 0) s.OnError = [&](TFsSearchFiles&, const std::string&, bool& goOn) { goOn = k.handler == 1; };
    if (k.result == 2) {
      EXPECT_THROW(s.Search(), EOSError) << k.response;
      // The running state must be cleared when an exception leaves Search; otherwise the next call
      // would be turned away as one made during a run.
      EXPECT_FALSE(s.Searching());
    } else {
      EXPECT_EQ(s.Search(), k.result == 1) << k.response << " " << k.handler;
    }
  }

  TFsSearchFiles s;
  s.SetRootDirectory(dir.Path());
  // Starts as true, so false afterwards proves that the nested Search was called and refused.
  bool again = true, toldAbort = false;
  int found = 0;
  s.OnFindFile = [&](TFsSearchFiles& f, const std::string&) {
    again = f.Search();
    if (++found == 2) f.Abort();
  };
  // Records the state inside the handler: the abort is still in progress when it is told.
  s.OnAbort = [&](TFsSearchFiles& f) { toldAbort = f.Aborting(); };
  EXPECT_FALSE(s.Search());
  EXPECT_FALSE(again);
  EXPECT_TRUE(toldAbort);
  // An abort keeps what was found so far, including the file whose handler asked for it.
  EXPECT_EQ(s.FileCount(), 2);
  EXPECT_FALSE(s.Searching());

  TFsSearchParams params;
  TFsFindData d;
  d.Name = "b.JPG";
  d.Size = 10;
  const struct {
    TFsSearchTypes types;
    uint64_t min, max;
    const char* mask;
    bool pass;
  } checks[] = {
      {stMinSize, 10, 0, "", true},   {stMinSize, 11, 0, "", false},
      {stMaxSize, 0, 10, "", true},   {stMaxSize, 0, 9, "", false},
      {stFileMask, 0, 0, "B.*", true}, {stFileMask | stFileMaskCaseSensitive, 0, 0, "B.*", false},
      {stFileMask | stFileMaskCaseSensitive, 0, 0, "b.J?G", true}, {stFileMask, 0, 0, nullptr, true},
  };
  // Size bounds include their own value: 10 bytes pass a minimum or maximum of 10 but fail 11 and
  // 9. A bound counts only when its search type is on, so the maximum of 0 does not matter beside
  // stMinSize.
  for (const auto& k : checks) {
    params.SetSearchTypes(k.types);
    params.SetMinSize(k.min);
    params.SetMaxSize(k.max);
    params.FileMasks().Clear();
    // Rows with no mask or a blank one leave the list empty, and stFileMask with an empty list
    // lets the file pass. A blank mask in the list is another matter: it raises, as shown below.
    if (k.mask && *k.mask) params.FileMasks().Add(k.mask);
    EXPECT_EQ(params.Check(d), k.pass) << int(k.types) << " " << (k.mask ? k.mask : "(no mask)");
  }
  params.SetSearchTypes(stFileMask);
  params.FileMasks().Clear();
  params.FileMasks().Add("");
  // Written out instead of EXPECT_THROW because the message is compared too; ADD_FAILURE covers a
  // Check that returns.
  try {
    params.Check(d);
    ADD_FAILURE() << "an empty mask raises";
  } catch (const EUclStringError& e) {
    EXPECT_EQ(e.Message, "Search string cannot be blank");
  }
}

// What a host sets keeps its range: a value outside an option's kinds and a
// negative depth are refused, search types outside the set and a bit in both
// attribute masks are dropped, owned criteria are copied, and the results are
// the search's own (a host reads them, only a search writes them).
TEST(FsSearchFiles, SettersKeepTheirRanges) {
  TFsSearchFiles s;
  struct Case {
    const char* what;
    std::function<void(TFsSearchFiles&, int)> set;
    std::function<int(const TFsSearchFiles&)> get;
    int initial;
    // Pairs of value set and value kept, applied in order to one object. RecurseDepth takes 3,
    // then refuses -1 and keeps the 3. Sets of bits drop the unknown ones instead: Options turns
    // 0xFFFF into 0x3FF, and 0xFC00 leaves 0.
    std::vector<std::pair<int, int>> setAndKept;
  };
  const std::vector<Case> cases = {
      {"DirOption", [](TFsSearchFiles& f, int v) { f.SetDirOption(static_cast<TFsDirOption>(v)); },
       [](const TFsSearchFiles& f) { return static_cast<int>(f.DirOption()); }, doIncludeSubDirs,
       {{doExcludeCompleteInvalidDirs, 3}, {doExcludeSubDirs, 0}}},
      {"RecurseDepth", [](TFsSearchFiles& f, int v) { f.SetRecurseDepth(v); },
       [](const TFsSearchFiles& f) { return f.RecurseDepth(); }, 0,
       {{3, 3}, {-1, 3}, {INT32_MIN, 3}, {INT32_MAX, INT32_MAX}, {0, 0}}},
      {"ErrorResponse", [](TFsSearchFiles& f, int v) { f.SetErrorResponse(static_cast<TFsErrorResponse>(v)); },
       [](const TFsSearchFiles& f) { return static_cast<int>(f.ErrorResponse()); }, erAbort,
       {{erRaise, 2}, {3, 2}, {erIgnore, 1}}},
      {"Options", [](TFsSearchFiles& f, int v) { f.SetOptions(static_cast<TFsSearchOptions>(v)); },
       [](const TFsSearchFiles& f) { return static_cast<int>(f.Options()); }, soSearchFiles,
       {{0xFFFF, 0x3FF}, {0xFC00, 0}, {soSorted | 0x400, soSorted}, {soSearchFiles, soSearchFiles}}},
      {"SearchTypes", [](TFsSearchFiles& f, int v) { f.FileParams().SetSearchTypes(static_cast<TFsSearchTypes>(v)); },
       [](const TFsSearchFiles& f) { return static_cast<int>(f.FileParams().SearchTypes()); }, 0,
       {{0xFF, 0x7F}, {0x80, 0}, {stFileMask | 0x80, stFileMask}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.get(s), c.initial) << c.what;
    for (const auto& [value, kept] : c.setAndKept) {
      c.set(s, value);
      EXPECT_EQ(c.get(s), kept) << c.what << " set to " << value;
    }
  }

  // The two attribute masks never share a bit, whichever is set last, also
  // when they are read from a stream.
  TFsSearchAttributes a;
  a.SetIncludeAttr(faHidden | faReadOnly);
  a.SetExcludeAttr(faReadOnly | faArchive);
  // Both calls named faReadOnly, and the later one wins: the bit leaves the include mask while
  // faHidden stays. Setting faArchive below moves that bit the other way.
  EXPECT_EQ(a.IncludeAttr(), uint32_t{faHidden});
  EXPECT_EQ(a.ExcludeAttr(), uint32_t{faReadOnly | faArchive});
  EXPECT_EQ(a.ReadOnly(), tsMustBeUnSet);
  a.SetIncludeAttr(faArchive);
  EXPECT_EQ(a.ExcludeAttr(), uint32_t{faReadOnly});
  EXPECT_EQ(a.Archive(), tsMustBeSet);

  // Owned criteria are copies: the host's object stays its own.
  TFsSearchParams p;
  p.SetSearchTypes(stMinSize);
  p.SetMinSize(5);
  p.FileMasks().Add("*.png");
  p.Attributes().SetHidden(tsMustBeUnSet);
  s.SetFileParams(p);
  p.SetMinSize(7);
  p.FileMasks().Clear();
  EXPECT_EQ(s.FileParams().MinSize(), 5u);
  // The copy reaches into the nested list; had the list been shared, Clear on the host's object
  // would have emptied it here.
  EXPECT_EQ(list(s.FileParams().FileMasks()), std::vector<std::string>{"*.png"});
  EXPECT_EQ(s.FileParams().Attributes().Hidden(), tsMustBeUnSet);
  TStringList masks;
  masks.Add("a*");
  s.DirParams().SetFileMasks(masks);
  masks.Add("b*");
  EXPECT_EQ(s.DirParams().FileMasks().Count(), 1);

  // The search is not const here, yet both accessors give const references, so a host that tried
  // to change the results would not compile.
  static_assert(std::is_const_v<std::remove_reference_t<decltype(s.Files())>>);
  static_assert(std::is_const_v<std::remove_reference_t<decltype(s.Directories())>>);
}
