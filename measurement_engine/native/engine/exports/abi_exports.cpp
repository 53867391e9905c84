/*
 * The version macro is joined into the string literal at compile time, so the reply needs no
 * allocation or guard.
 */
#include <opencv2/core/version.hpp>

#include "include/orvane_native.h"

extern "C" {

ORV_API const char* orv_abi_info(void) {
  static const char kReport[] =
      "{\"abi\":1,\"opencv\":\"" CV_VERSION
      "\",\"image_format\":\"BGR8\",\"recognition\":\"CLASSIC_054156_STRICT\","
      "\"capture\":\"OPENCV_DIRECTSHOW\",\"recognition_paths\":1}";
  return kReport;
}

}  // extern "C"
