#include "service/darts_view.h"

#include "board_status/throw_summary.h"
#include "journal/delivery.h"
#include "journal/queries.h"

namespace orv::service {
namespace {

using core::Result;


}  // namespace

Result<Json> darts_view(journal::Connection& journal, const Json& last_detection, const std::string& run,
                        const RecognitionLoopState& visit, bool local_test, const Json& owner) {
  Json view = Json::array();
  const Json& entries = core::json::member(last_detection, "entries");
  if (!entries.is_array()) return view;
  const bool review_required = core::json::member(last_detection, "score_review_required") == true;
  for (std::size_t i = 0; i < entries.size() && i < 3; ++i) {
    const Json& entry = entries[i];
    const std::string id = visit::dart_id(run, entry);
    const auto revision = visit.darts.throw_cache.find(id);
    const auto bound = visit.darts.dart_contexts.find(id);
    const delivery::CloudState* binding =
        bound != visit.darts.dart_contexts.end() && bound->second ? &*bound->second : nullptr;

    std::optional<journal::Event> latest;
    if (binding != nullptr) {
      Result<std::optional<journal::Event>> found = journal::latest_throw(journal, binding->owner, binding->board_id, id);
      if (!found.ok()) return found.error();
      latest = std::move(found).value();
    }

    std::string status;
    if (local_test) {
      status = "local";
    } else if (binding != nullptr) {
      if (!owner.is_string() || owner.get_ref<const std::string&>() != binding->owner) {
        status = "unassigned";
      } else if (!latest) {
        status = core::json::member(entry, "unresolved_score") == true || review_required ? "held" : "unassigned";
      } else {
        Result<std::optional<std::string>> receipt = journal::receipt_of(journal, *latest);
        if (!receipt.ok()) return receipt.error();
        status = receipt->value_or("pending");
      }
    } else {
      Result<std::optional<std::string>> round = journal::round_status(journal, run, core::json::member(entry, "round"));
      if (!round.ok()) return round.error();
      if (!*round) {
        status = "unassigned";
      } else if (**round == journal::deferred_status::kWaiting) {
        status = "waiting_context";
      } else {
        status = **round;
      }
    }

    Json timing = nullptr;
    if (binding != nullptr && latest) {
      Result<std::optional<journal::DeliveryTiming>> found = journal::delivery_timing(journal, *latest);
      if (!found.ok()) return found.error();
      if (*found) timing = (*found)->to_json();
    }
    view.push_back({{"dart", core::json::member(entry, "id")},
                    {"event", core::json::member(entry, "event")},
                    {"observation", board_status::throw_summary(entry)},
                    {"revision", revision != visit.darts.throw_cache.end() ? revision->second.revision : 1},
                    {"round", core::json::member(entry, "round")},
                    {"status", std::move(status)},
                    {"timing", std::move(timing)}});
  }
  return view;
}

}  // namespace orv::service
