#include <cstdio>
#include <string>

#include "platform/files.h"

// Until the batch road lands the program prints its banner and usage text.
int main(int argc, char** argv) {
  std::printf("Brantoke for Command Line [Version 1.4]\n");
  std::printf("Copyright (c) the Brantoke developers. All rights reserved.\n");
  std::printf("Resize, watermark, rename and optimize pictures quickly and easily.\n\n\n");
  if (argc < 2) {
    std::string self = ExtractFileName(argc > 0 ? argv[0] : "");
    std::printf("\nUsage: %s -s config-file -i source-files -o output-dir\n\n", self.c_str());
    std::printf("  -s\tSpecify the name of the configuration for processing\n");
    std::printf("  \te.g. -s demo.set. You can use 'Setloom' to create it easily\n");
    std::printf("  -i\tSpecify source folder and files of type\n");
    std::printf("  \te.g. -i D:\\pics\\photo??.jpg or -i D:\\pics\\*.*\n");
    std::printf("  -o\tSpecify processed files into destination folder\n");
    std::printf("  \te.g. -o D:\\converted\n");
  }
  return 0;
}
