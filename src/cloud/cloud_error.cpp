#include "cloud/cloud_error.h"

#include "localization/text.h"

namespace orv::cloud {

std::string HttpFailure::text() const {
  return localization::compose("{} (HTTP {})", message, status);
}

}  // namespace orv::cloud
