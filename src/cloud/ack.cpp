/*
 * Compares a cloud message with one journal event, member by member, and translates its status
 * word into a receipt only when all of them agree; the first mismatch ends with none.
 */
#include "cloud/ack.h"

#include "delivery/envelope.h"

namespace orv::cloud {

std::optional<std::string_view> ack_receipt(const journal::Event& event,
                                            const core::json::Json& message) {
  using core::json::strictly_equal;
  if (!message.is_object()) return std::nullopt;
  if (delivery::envelope_member(message, "type") != "orv_ack") return std::nullopt;
  if (!strictly_equal(delivery::envelope_member(message, delivery::kTransportIdKey),
                      delivery::envelope_member(event.payload, delivery::kTransportIdKey))) {
    return std::nullopt;
  }
  const auto& kind = delivery::envelope_member(message, "kind");
  if (!kind.is_string() || kind.get_ref<const std::string&>() != event.kind) return std::nullopt;
  // The message carries its engineId at the top level and the event carries it inside its data, so
  // the two sides need different lookups.
  if (!strictly_equal(delivery::envelope_member(message, "engineId"),
                      delivery::data_member(event.payload, "engineId"))) {
    return std::nullopt;
  }
  const auto& status = delivery::envelope_member(message, "status");
  if (!status.is_string()) return std::nullopt;
  const std::string& text = status.get_ref<const std::string&>();
  namespace receipt = journal::receipt;
  if (text == "applied" || text == "accepted" || text == "processed" || text == "scored") {
    return receipt::kApplied;
  }
  if (text == "rejected" || text == "ignored") return receipt::kRejected;
  if (text == "duplicate") return receipt::kDuplicate;
  if (text == "board_only") return receipt::kBoardOnly;
  // An unknown status word counts as no acknowledgement: apply_ack then leaves the event in
  // flight, and it is sent again.
  return std::nullopt;
}

}  // namespace orv::cloud
