// Drawn pictures that cost far more than their bytes, loaded the way the
// batch loads them: the time and the peak memory of each, one process per
// file so that each peak is its own. A file past the work budget is refused;
// the line says so with the reason.
//
//   metafile_bench [folder for the files, default /tmp [part of a row's name]]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "imaging/io/image_io.h"
#include "tests/metafile_builder.h"

namespace mb = metafile_builder;

namespace {

struct Row {
  const char* name;
  const char* file;
  mb::Bytes bytes;
};

void Load(const std::string& path) {
  TDudarEzIO io;
  const auto start = std::chrono::steady_clock::now();
  io.LoadFromFile(path);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("%9.0f ms  %s\n", ms, io.Aborting() ? ("refused: " + io.GetAbortReason()).c_str() : "drawn");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const std::vector<Row> rows = {
      {"WMF 8000 x 8000, one full fill", "mfbench_fill1.wmf", mb::FullFillsWmf(8000, 1)},
      {"WMF 8000 x 8000, 100 full fills", "mfbench_fill100.wmf", mb::FullFillsWmf(8000, 100)},
      {"WMF, 20 polygons of 65,535 points", "mfbench_poly.wmf", mb::ZigzagWmf(8000, 20, 65535)},
      {"EMF, 10 polygons of 200,000 points", "mfbench_poly.emf", mb::ZigzagEmf(8000, 10, 200000)},
      {"EMF, a 4000 x 4000 bitmap over 8000 x 8000", "mfbench_dib.emf", mb::StretchedDibEmf(8000, 4000)},
  };
  for (const Row& row : rows) {
    if (argc > 2 && std::string(row.name).find(argv[2]) == std::string::npos) continue;
    const std::string path = dir + "/" + row.file;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(row.bytes.data()), std::streamsize(row.bytes.size()));
    std::printf("%-40s %8zu B ", row.name, row.bytes.size());
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      Load(path);
      _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    std::printf("%51s peak %ld MB\n", "", usage.ru_maxrss / 1024);
    std::remove(path.c_str());
  }
  return 0;
}
