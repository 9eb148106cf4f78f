#pragma once
// Loading bytes through one of the watermark readers, and the pixels of a
// loaded picture as red-green-blue bytes for comparing with what another
// program decodes.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "tests/imaging/io/external_tools.h"
#include "platform/classes.h"
#include "platform/graphics.h"
#include "platform/sysutils.h"

namespace reader_test {

using Bytes = std::vector<uint8_t>;

inline Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

template <class T> std::unique_ptr<T> Load(const Bytes& bytes) {
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  auto g = std::make_unique<T>();
  g->LoadFromStream(ms);
  return g;
}

// "loaded", or the exception's class and message.
template <class T> std::string LoadError(const Bytes& bytes) {
  try {
    Load<T>(bytes);
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message;
  }
  return "loaded";
}

// The reader's error for a file that ends before its picture data do.
inline std::string CutShort(const std::string& word) {
  return "EInvalidGraphic: Cannot load image. The " + word + " file ends before its picture data do.";
}

// The percentages of its length at which a cut copy of `whole` still loads:
// a file cut short is damaged wherever the cut falls, so none should.
template <class T> std::vector<int> CutsThatLoad(const Bytes& whole) {
  std::vector<int> loaded;
  for (int percent : {10, 25, 50, 75, 90, 99}) {
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() * percent / 100));
    if (LoadError<T>(cut) == "loaded") loaded.push_back(percent);
  }
  return loaded;
}

inline Bytes Rgb(const TBitmap& b) {
  Bytes out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const uint32_t c = static_cast<uint32_t>(b.PixelColor(x, y));
      out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
    }
  return out;
}

// The progress notifications of one load: a start's text, a row's
// percentage, and "" for an end.
template <class T> std::vector<std::string> ProgressOf(const Bytes& bytes) {
  std::vector<std::string> seen;
  T g;
  g.OnProgress = [&](TObject*, TProgressStage stage, uint8_t pct, bool, const TRect&, const std::string& msg) {
    seen.push_back(stage == psStarting ? msg : stage == psRunning ? std::to_string(pct) : "");
  };
  TMemoryStream ms;
  if (!bytes.empty()) ms.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  ms.SetPosition(0);
  g.LoadFromStream(ms);
  return seen;
}

// A scratch folder for files other programs write; removed with the object.
struct TempDir {
  std::string path;
  explicit TempDir(const std::string& name)
      : path(testing::TempDir() + name + "_" + std::to_string(getpid()) + "/") {
    std::filesystem::create_directories(path);
  }
  ~TempDir() { std::filesystem::remove_all(path); }
};

// A 23 x 17 picture of smooth colour ramps with a few hard edges, written as
// PPM for the other program to convert.
inline std::string WriteSourcePpm(const std::string& file, int w = 23, int h = 17) {
  std::string data = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      data.push_back(static_cast<char>(x * 255 / (w - 1)));
      data.push_back(static_cast<char>(y * 255 / (h - 1)));
      data.push_back(static_cast<char>((x / 4 + y / 3) % 2 ? 200 : 30));
    }
  FILE* f = std::fopen(file.c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  return file;
}

}  // namespace reader_test
