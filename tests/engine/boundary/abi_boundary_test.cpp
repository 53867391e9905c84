#include <gtest/gtest.h>

#include <string>

#include "native_loader/native_loader.h"

namespace {

TEST(AbiBoundary, ReportIsExactTextWithBuildOpenCvVersion) {
  orv::tools::NativeLibrary lib(ORV_LIBRARY_PATH);
  const std::string expected =
      std::string("{\"abi\":1,\"opencv\":\"") + ORV_EXPECTED_OPENCV +
      "\",\"image_format\":\"BGR8\",\"recognition\":\"CLASSIC_054156_STRICT\","
      "\"capture\":\"OPENCV_DIRECTSHOW\",\"recognition_paths\":1}";
  EXPECT_EQ(lib.abi_info(), expected);
  // The report is one constant text: the same pointer every time.
  EXPECT_EQ(lib.abi_info(), lib.abi_info());
}

}  // namespace
