// TGraphic file helpers and TPicture with its extension registry.
#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/graphics.h"
#include "platform/metafile_player.h"

namespace {

// Maps file extensions to graphic classes, and on that builds a picture that holds one graphic of
// whatever class fits. Loading finds the factory for the file's extension, has it make an empty
// graphic and lets that read the file; only then does the picture take it over. The list is shared
// by the whole process and is touched only under its mutex, while factories run outside it. A
// change handler may destroy the picture, so its members are not used after one has been called.
struct FormatRecord {
  std::string extension;  // lower case, no dot
  std::string description;
  std::string className;
  TGraphicFactory factory;
};

// Made on first use, like the list below, so that registrations from other files' static
// initialisers work in whatever order they run.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
// Oldest first; lookups walk from the back so the newest registration wins.
// The pictures the platform draws itself are there from the start.
std::vector<FormatRecord>& Registry() {
  static std::vector<FormatRecord> r = {
      {"wmf", "Metafiles", "TMetafile", [] { return std::make_unique<TMetafile>(); }},
      {"emf", "Enhanced Metafiles", "TMetafile", [] { return std::make_unique<TMetafile>(); }},
      {"ico", "Icons", "TIcon", [] { return std::make_unique<TIcon>(); }},
      {"bmp", "Bitmaps", "TBitmap", [] { return std::make_unique<TBitmap>(); }},
  };
  return r;
}

std::string Lower(std::string s) {
  // Goes through unsigned char because tolower is undefined for negative values other than EOF.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The text after the last dot of the file name part, without the dot.
std::string ExtensionOf(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = fileName.find_last_of('.');
  // A dot in a directory name does not count: "a.b/file" has no extension, while "a/x.tar.gz"
  // gives "gz".
  if (dot == std::string::npos || dot < start) return {};
  return fileName.substr(dot + 1);
}

// Returns a copy of the factory, which stays usable after the lock is released even if its record
// is removed. An unknown extension gives an empty function, which callers must test for.
TGraphicFactory FindFactory(const std::string& ext) {
  std::string key = Lower(ext);
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& reg = Registry();
  for (auto it = reg.rbegin(); it != reg.rend(); ++it)
    if (it->extension == key) return it->factory;
  return {};
}

}  // namespace

// ---------------------------------------------------------------------------
void TGraphic::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TGraphic::SaveToFile(const std::string& fileName) {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

// ---------------------------------------------------------------------------
TBitmap& TPicture::Bitmap() {
  // A graphic of another class is replaced by an empty bitmap, so merely asking for the bitmap can
  // discard what the picture held.
  if (auto* b = dynamic_cast<TBitmap*>(graphic_.get())) return *b;
  retireGraphic(std::make_unique<TBitmap>());
  TBitmap& made = static_cast<TBitmap&>(*graphic_);
  Changed();  // a handler may free this picture
  return made;
}

void TPicture::LoadFromFile(const std::string& fileName) {
  std::string ext = ExtensionOf(fileName);
  TGraphicFactory factory = FindFactory(ext);
  if (!factory) throw EInvalidGraphic(Format(rtl_msg::UnknownExtension, ext.c_str()));
  std::unique_ptr<TGraphic> g = factory();
  if (!g) throw EInvalidGraphic(Format(rtl_msg::UnknownExtension, ext.c_str()));
  // Expires with the picture. The progress handler and the code after loading test it before they
  // touch any member.
  const std::weak_ptr<void> alive = life_.Weak();
  // Progress is passed on only if a handler is set when loading starts; it is tested again at each
  // call, as it may have been cleared since.
  if (OnProgress) g->OnProgress = [this, alive](TObject* sender, TProgressStage stage, uint8_t pct, bool redraw,
                                                const TRect& r, const std::string& msg) {
    if (!alive.expired() && OnProgress) OnProgress(sender, stage, pct, redraw, r, msg);
  };
  // The picture keeps its previous graphic when loading fails.
  g->LoadFromFile(fileName);
  // A handler that freed this picture leaves the graphic to go with the call.
  if (alive.expired()) return;
  retireGraphic(std::move(g));
  Changed();
}

void TPicture::SaveToFile(const std::string& fileName) {
  // Without a graphic no file is created.
  if (graphic_) graphic_->SaveToFile(fileName);
}

void TPicture::Assign(const TPersistent* source) {
  if (source == this) return;
  if (source == nullptr) {
    retireGraphic(nullptr);
    Changed();
    return;
  }
  const TGraphic* g = nullptr;
  if (auto p = dynamic_cast<const TPicture*>(source)) {
    g = p->graphic_.get();
    if (!g) {
      retireGraphic(nullptr);
      Changed();
      return;
    }
  } else {
    g = dynamic_cast<const TGraphic*>(source);
  }
  if (g) {
    // The copy is of the source's own class, whatever this picture held before.
    std::unique_ptr<TGraphic> copy = g->CreateSame();
    if (!copy) AssignError(source);
    copy->Assign(g);
    // The old graphic goes only after the copy is complete, since the source may be that very
    // graphic.
    retireGraphic(std::move(copy));
    Changed();
    return;
  }
  TPersistent::Assign(source);
}

void TPicture::RegisterFileFormat(const std::string& extension, const std::string& description,
                                  const std::string& className, TGraphicFactory factory) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // An extension already present is not replaced but hidden; removing the newer record brings the
  // older one back.
  Registry().push_back({Lower(extension), description, className, std::move(factory)});
}

void TPicture::UnregisterGraphicClass(const std::string& className) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& reg = Registry();
  // Drops every record of the class: "TMetafile" takes both wmf and emf with it.
  reg.erase(std::remove_if(reg.begin(), reg.end(), [&](const FormatRecord& r) { return r.className == className; }),
            reg.end());
}

void TPicture::UnregisterIf(const std::function<bool(const TGraphic&)>& matches) {
  std::vector<FormatRecord> records;
  {
    std::lock_guard<std::mutex> lock(RegistryMutex());
    records = Registry();
  }
  // Instances are made outside the lock: a factory may itself look at the registry.
  std::vector<bool> drop(records.size(), false);
  for (size_t i = 0; i < records.size(); ++i) {
    std::unique_ptr<TGraphic> g = records[i].factory ? records[i].factory() : nullptr;
    // A record whose factory is empty or makes nothing is kept.
    drop[i] = g && matches(*g);
  }
  std::lock_guard<std::mutex> lock(RegistryMutex());
  auto& reg = Registry();
  std::vector<FormatRecord> kept;
  // The list may have changed while unlocked, so records are matched by extension and class name,
  // not by position. One added meanwhile under a new pair stays.
  for (auto& r : reg) {
    bool remove = false;
    for (size_t i = 0; i < records.size(); ++i)
      if (drop[i] && records[i].extension == r.extension && records[i].className == r.className) remove = true;
    if (!remove) kept.push_back(std::move(r));
  }
  reg = std::move(kept);
}

bool TPicture::IsRegisteredExtension(const std::string& extension) {
  std::string e = extension;
  // Accepts the extension with or without its dot: ".bmp" and "bmp" are the same.
  if (!e.empty() && e[0] == '.') e.erase(0, 1);
  return static_cast<bool>(FindFactory(e));
}

std::string TPicture::GraphicFilter() {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  // These point into the list and hold only while the lock does.
  std::vector<const FormatRecord*> unique;
  // Walks from the newest, so each extension is described by the record a lookup would find; the
  // result is then turned back to oldest first.
  for (auto it = Registry().rbegin(); it != Registry().rend(); ++it) {
    bool seen = false;
    for (auto* u : unique) seen |= u->extension == it->extension;
    if (!seen) unique.push_back(&*it);
  }
  std::reverse(unique.begin(), unique.end());
  std::string all, each;
  for (auto* r : unique) {
    std::string mask = "*." + r->extension;
    all += (all.empty() ? "" : ";") + mask;
    each += "|" + r->description + " (" + mask + ")|" + mask;
  }
  // With only wmf and bmp registered this gives "All (*.wmf;*.bmp)|*.wmf;*.bmp|Metafiles
  // (*.wmf)|*.wmf|Bitmaps (*.bmp)|*.bmp".
  return "All (" + all + ")|" + all + each;
}
