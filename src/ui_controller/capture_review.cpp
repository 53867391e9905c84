#include "ui_controller/capture_review.h"

#include "delivery/turns.h"
#include "localization/localization.h"
#include "localization/text.h"
#include "transport_recovery/review.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

namespace orv::ui_controller {
namespace {

using core::json::Json;
using core::json::element;
using core::json::is_true;
using core::json::member;
using core::json::string_or;
using core::json::unsigned_or;
using core::json::unsigned_value;

// The set, leg and round of a turn array of four non-negative integers; nothing for any other value.
std::optional<std::array<std::uint64_t, 3>> set_leg_round(const Json& turn) {
  const auto elements = delivery::json_array_of_four(turn);
  if (!elements) return std::nullopt;
  std::array<std::uint64_t, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto value = unsigned_value((*elements)[i]);
    if (!value) return std::nullopt;
    out[i] = *value;
  }
  if (!unsigned_value((*elements)[3])) return std::nullopt;
  return out;
}

// Where the held visit was thrown, in words: the round of the turn it was bound to (with its leg
// and set past the first), then how the game stands now. The current turn's numbers stay out, as
// they move on with every round while the banner stands.
std::string review_place(const Json& first) {
  const Json& bound_turn = member(first, "bound_turn");
  const Json& current_turn = member(first, "current_turn");
  const Json& current_game = member(first, "current_game");
  // A parked round has no turn of its own: it is only known to be older.
  const auto turn = set_leg_round(bound_turn);
  std::string thrown = "Geworfen in einem früheren Zug";
  if (turn) {
    const auto [set, leg, round] = *turn;
    thrown = set > 1   ? localization::compose("Geworfen in Runde {} von Leg {} in Satz {}", round, leg, set)
             : leg > 1 ? localization::compose("Geworfen in Runde {} von Leg {}", round, leg)
                       : localization::compose("Geworfen in Runde {}", round);
  }
  std::string now;
  if (current_game.is_null()) {
    now = "gerade ist kein Spiel verbunden";
  } else if (!core::json::strictly_equal(current_game, member(first, "bound_game"))) {
    now = "inzwischen läuft ein anderes Spiel";
  } else if (!turn || current_turn.is_null() || delivery::same_turn(bound_turn, current_turn)) {
    return localization::tr(thrown);
  } else if (delivery::turn_after(current_turn, bound_turn)) {
    now = "das Spiel ist inzwischen weiter";
  } else {
    now = "das Spiel steht inzwischen in einem anderen Zug";
  }
  return localization::tr(thrown) + "; " + localization::tr(now);
}

std::string field_text(const Json& field) { return field.is_string() ? field.get<std::string>() : std::string("?"); }

// A list of fields ("S2, S11"); "?" for one that is not a text.
std::string field_list(const Json& fields) {
  std::string list;
  if (!fields.is_array()) return list;
  for (const Json& field : fields) {
    if (!list.empty()) list += ", ";
    list += field_text(field);
  }
  return list;
}

// The darts the game refused, grouped by the reason it gave, in the order thrown.
struct Refusals {
  Json reason;  // the game's reason, null without one
  Json fields = Json::array();
};

std::vector<Refusals> refusals(const Json& first) {
  std::vector<Refusals> out;
  const Json& refused = member(first, "refused");
  if (!refused.is_array()) return out;
  for (const Json& dart : refused) {
    const Json& reason = member(dart, "reason");
    auto same = std::find_if(out.begin(), out.end(), [&](const Refusals& r) { return r.reason == reason; });
    if (same == out.end()) same = out.insert(out.end(), Refusals{reason.is_string() ? reason : Json()});
    same->fields.push_back(member(dart, "field"));
  }
  return out;
}

// Why the game refused a dart, in words: its known reasons, else the reason as the game gave it;
// empty without one.
std::string refusal_reason(const Json& reason) {
  if (!reason.is_string() || reason.get<std::string>().empty()) return {};
  const std::string& code = reason.get<std::string>();
  if (code == "turn_over") return "Zug schon vorbei";
  if (code == "TURN_CONTEXT_CHANGED_OR_UNKNOWN") return "Zug gewechselt oder unbekannt";
  return localization::compose("Grund: {id}", code);
}

// The fields of the darts the game refused, in the order thrown ("S2, S11"); empty without one.
std::string refused_fields(const Json& first) {
  Json fields = Json::array();
  if (const Json& darts = member(first, "refused"); darts.is_array()) {
    for (const Json& dart : darts) fields.push_back(member(dart, "field"));
  }
  return field_list(fields);
}

// The fields of the darts the game has not got and has not refused, as a sentence after the
// place, then what the game refused and why, and the user's two ways to bring those darts into
// the game, of which only one is to be taken: nothing when the row names none. Each sentence is
// in the window's language already.
std::string not_in_game(const Json& first) {
  Json open = member(first, "not_in_game");
  if (!open.is_array()) open = Json::array();
  std::string out;
  for (const Refusals& refused : refusals(first)) {
    for (const Json& field : refused.fields) {
      if (auto at = std::find(open.begin(), open.end(), field); at != open.end()) open.erase(at);
    }
    const std::string fields = field_list(refused.fields);
    const std::string why = refusal_reason(refused.reason);
    out += ". " + localization::tr(why.empty() ? localization::compose("Das Spiel hat {} abgelehnt", fields)
                                               : localization::compose("Das Spiel hat {} abgelehnt ({})", fields, why));
  }
  if (const std::string fields = refused_fields(first); !fields.empty()) {
    out += ". " + localization::tr(localization::compose(
                      "Zwei Wege zum selben Ziel, nur einen wählen: {} im Spiel von Hand nachtragen oder »Trotzdem "
                      "senden«, das {} in einem eigenen Zug wertet",
                      fields, fields));
  }
  if (!open.empty()) out = ". " + localization::tr(localization::compose("Noch nicht im Spiel: {}", field_list(open))) + out;
  return out;
}

// Why the visit waits, in words. A visit of which the game confirmed a part names that part: the
// darts the game holds and whether it took the visit's takeout.
std::string review_reason(const Json& first) {
  const std::string code = core::json::text_or(member(first, "reason"), "REVIEW_REQUIRED");
  if (code == transport_recovery::decision::kVisitPartlyConfirmed) {
    const std::string darts = field_list(member(first, "confirmed"));
    const bool takeout = is_true(first, "takeout_confirmed");
    if (!darts.empty() && takeout) {
      return localization::tr(localization::compose("Das Spiel hat {} und die Entnahme bestätigt", darts));
    }
    if (!darts.empty()) return localization::tr(localization::compose("Das Spiel hat {} bestätigt", darts));
    if (takeout) {
      return localization::tr(
          localization::fixed_text("Das Spiel hat nur die Entnahme bestätigt, keinen Wurf dieser Aufnahme"));
    }
  }
  return localization::tr(transport_recovery::rebind_decision_text(code));
}

// Where a copy of a dart went: its number in the round of its turn (with leg and set past the first).
std::string copy_place(const Json& copy) {
  const std::uint64_t number = unsigned_or(copy, "dart_number");
  const auto turn = set_leg_round(member(copy, "turn"));
  if (!turn) return localization::compose("als Wurf {}", number);
  const auto [set, leg, round] = *turn;
  return set > 1   ? localization::compose("als Wurf {} in Runde {} von Leg {} in Satz {}", number, round, leg, set)
         : leg > 1 ? localization::compose("als Wurf {} in Runde {} von Leg {}", number, round, leg)
                   : localization::compose("als Wurf {} in Runde {}", number, round);
}

}  // namespace

ui_status::DoubledDart doubled_dart(const Json& review) {
  const Json& first = element(member(review, "doubled"), 0);
  const Json& copies = member(first, "copies");
  ui_status::DoubledDart out;
  if (!copies.is_array() || copies.size() < 2) return out;
  out.key = string_or(first, "dart_id");
  const std::string shown = field_text(member(first, "field"));
  out.text = localization::compose("{} zählt im Spiel doppelt: {} und {}. Bitte im Spiel einen der beiden Würfe "
                                   "korrigieren.",
                                   shown, copy_place(copies[0]), copy_place(copies[copies.size() - 1]));
  return out;
}

ui_status::DiscardedDart discarded_dart(const Json& review) {
  const Json& first = element(member(review, "discarded_counted"), 0);
  ui_status::DiscardedDart out;
  out.key = string_or(first, "transport_id");
  if (out.key.empty()) return out;
  out.text = localization::compose(
      "{} zählt im Spiel {}, obwohl du ihn verworfen hast. Bitte im Spiel prüfen und bei Bedarf korrigieren.",
      field_text(member(first, "field")), copy_place(first));
  return out;
}

// The first review and what the window shows of the held captures. A visit the user sent while
// the game's turn was in use waits for the turn's end; the banner says so, and why it cannot be
// sent (again) beside the button.
ui_status::CaptureReview capture_review(const Json& review, const Json& queued, const Json& confirming) {
  const Json& reviews = member(review, "reviews");
  const Json& first = element(reviews, 0);
  ui_status::CaptureReview out;
  out.key = string_or(first, "key");
  const bool waiting = queued.is_array() && std::find(queued.begin(), queued.end(), Json(out.key)) != queued.end();
  const bool confirming_turn =
      waiting && confirming.is_array() && std::find(confirming.begin(), confirming.end(), Json(out.key)) != confirming.end();
  const Json& counters = member(review, "counters");
  out.counters = localization::compose("Kontext-Sperren: {} · offen: {} · abgelehnte Entnahmen: {}",
                             unsigned_or(counters, "held_context_changed_total"),
                             unsigned_or(counters, "held_context_changed_open"),
                             unsigned_or(counters, "rejected_takeouts_total"));
  if (is_true(review, "requires_review")) {
    const Json& error = member(review, "error");
    out.summary = localization::compose(
        "{} Aufnahme(n). {}. {}. {}", reviews.is_array() ? reviews.size() : 0,
        review_place(first) + not_in_game(first), review_reason(first),
        localization::tr(confirming_turn ? std::string("Gesendet: Die Würfe gehen ins Spiel, sobald die Cloud den Zug bestätigt.")
                         : waiting ? std::string("Gesendet: Die Würfe gehen ins Spiel, sobald der laufende Zug endet.")
                                   : core::json::text_or(error, "Die erkannten Würfe bleiben gespeichert.")));
  }
  // The game received these darts and never answered: it may still count them, and sent anyway
  // they go a second time. Those it refused are not in the game: sent anyway they count in a turn
  // of their own, not in the one they were thrown in, and only instead of entering them by hand.
  std::vector<std::string> warnings;
  if (const std::string unanswered = field_list(member(first, "received_unanswered")); !unanswered.empty()) {
    warnings.push_back(localization::compose(
        "Das Spiel hat {} erhalten, aber nicht beantwortet und kann den Wurf noch zählen: Trotzdem senden schickt "
        "ihn ein zweites Mal.",
        unanswered));
  }
  if (const std::string refused = refused_fields(first); !refused.empty()) {
    warnings.push_back(localization::compose(
        "Trotzdem senden wertet {} in einem eigenen Zug – statt des Nachtragens von Hand, nicht zusätzlich: sonst "
        "zählt das Spiel {} doppelt.",
        refused, refused));
  }
  // Each sentence in the window's language, so that two of them read as they stand.
  for (const std::string& warning : warnings) {
    if (!out.send_warning.empty()) out.send_warning += " ";
    out.send_warning += localization::tr(warning);
  }
  const Json& first_can_send = member(first, "can_send");
  const bool entry_sendable = !first_can_send.is_boolean() || first_can_send.get<bool>();
  out.can_send = !waiting && is_true(review, "can_send") && entry_sendable;
  if (confirming_turn) {
    out.send_reason = "Schon gesendet · wartet auf die Bestätigung der Cloud";
  } else if (waiting) {
    out.send_reason = "Schon gesendet · wartet auf das Ende des laufenden Zugs";
  } else if (!entry_sendable) {
    out.send_reason = "Diese Aufnahme kann gerade nicht gesendet werden";
  } else if (!out.can_send) {
    out.send_reason = "Erst wenn die Cloud bestätigt, dass dieses Board am Zug ist";
  }
  return out;
}

}  // namespace orv::ui_controller
