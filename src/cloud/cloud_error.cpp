#include "cloud/cloud_error.h"

namespace orv::cloud {

std::string HttpFailure::text() const {
  return message + " (HTTP " + std::to_string(status) + ")";
}

}  // namespace orv::cloud
