// The library's start-up, as the program runs it, for every view test.
#include <gtest/gtest.h>

#include "imaging/core/library_startup.h"
#include "imaging/core/processing.h"
#include "imaging/io/image_io.h"
#include "imaging/view/view/image_view.h"

namespace {

class LibraryEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    IERegisterProcessingStartup();
    IERegisterImageIOStartup();
    IERegisterViewStartup();
    StaticInitialize();
  }
  void TearDown() override { StaticFinalize(); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LibraryEnvironment);

}  // namespace
