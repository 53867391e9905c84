#include "cloud/cloud_error.h"

#include "localization/text.h"

namespace orv::cloud {

std::string HttpFailure::text() const {
  return localization::compose("{} (HTTP {})", message, status);
}

// refusal_text: link_status.cpp, beside the other texts of the status line.

}  // namespace orv::cloud
