/*
 * Gives an empty object while the session has no state, otherwise the session's status at `now`.
 */
#include "service/cloud_status.h"

namespace orv::service {

core::json::Json cloud_status_document(const cloud::CloudSession& session, core::SteadyTime now) {
  if (!session.state()) return core::json::Json::object();
  return cloud::cloud_status_json(session, now);
}

}  // namespace orv::service
