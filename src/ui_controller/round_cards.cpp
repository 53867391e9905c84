/*
 * Decides which dart belongs on which of the three cards and builds the texts from that.
 * place_cards does the assignment, and each of the text functions calls it with the same input, so
 * labels, delivery lines and explanations agree card by card. Cards hold pointers into the JSON
 * passed in, which must outlive them. Where a carried dart and a round entry need different texts,
 * the carried pointer is tested first.
 */
#include "ui_controller/round_cards.h"

#include "board_status/status_texts.h"
#include "localization/text.h"
#include "ui_controller/models.h"
#include "ui_controller/recognition_poll.h"

#include <optional>

namespace orv::ui_controller {
namespace {

using core::json::member;
using core::json::unsigned_value;

// The darts view's row of a round entry: the same dart, event and round.
const Json* row_of(const Json& entry, const Json& rows) {
  // An entry without an id is turned away here; otherwise a row that lacks its dart as well could
  // pass as a match.
  if (!rows.is_array() || member(entry, "id").is_null()) return nullptr;
  for (const Json& row : rows) {
    if (core::json::strictly_equal(member(row, "dart"), member(entry, "id")) &&
        core::json::strictly_equal(member(row, "event"), member(entry, "event")) &&
        core::json::strictly_equal(member(row, "round"), member(entry, "round"))) {
      return &row;
    }
  }
  return nullptr;
}

// The card of a dart numbered `number` (none: unknown): its own while free, else the first free
// card from `next` on; none when every such card is taken.
std::optional<std::size_t> card_for(const Cards& cards, std::optional<std::uint64_t> number, std::size_t next) {
  const auto is_free = [&](std::size_t at) { return cards[at].carried == nullptr && cards[at].entry == nullptr; };
  // The range is tested before the subtraction, since an unsigned 0 minus 1 would wrap to a huge
  // index.
  if (number && *number >= 1 && *number <= cards.size() && is_free(*number - 1)) return *number - 1;
  for (std::size_t at = next; at < cards.size(); ++at) {
    if (is_free(at)) return at;
  }
  return std::nullopt;
}

const Json& entries_of(const Json& detection) { return member(detection, "entries"); }

std::string carried_label(const Json& dart) { return core::json::text_or(member(dart, "field"), "—"); }

}  // namespace

// Carried darts are placed first and so keep their cards against the round's entries. With carried
// darts 1 and 2, an entry without a row starts at index 2 and lands on the third card.
Cards place_cards(const Json& carried, const Json& entries, const Json& rows) {
  Cards cards{};
  std::size_t next = 0;
  if (carried.is_array()) {
    for (const Json& dart : carried) {
      const std::optional<std::size_t> at = card_for(cards, unsigned_value(member(dart, "number")), next);
      // A dart that finds no card is skipped, and the loop goes on, as a later one may still have
      // its own number free.
      if (!at) continue;
      cards[*at].carried = &dart;
      // The search moves on past the card just used, even after a jump: once a dart sits on card
      // 3, one without a number finds no card, though 1 and 2 are free. This keeps unnumbered
      // darts from appearing before earlier ones.
      next = *at + 1;
    }
  }
  if (entries.is_array()) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const Json* row = row_of(entries[i], rows);
      const std::optional<std::size_t> at =
          card_for(cards, row != nullptr ? unsigned_value(member(*row, "number")) : std::nullopt, next);
      if (!at) continue;
      cards[*at].entry = &entries[i];
      cards[*at].entry_index = i;
      next = *at + 1;
    }
  }
  return cards;
}

std::array<std::string, 3> card_statuses(const Json& detection, const Json& carried, const Json& rows, bool local_test) {
  const Cards cards = place_cards(carried, entries_of(detection), rows);
  std::array<std::string, 3> out;
  for (std::size_t n = 0; n < cards.size(); ++n) {
    if (cards[n].carried != nullptr) {
      out[n] = board_status::delivery_status_text(member(*cards[n].carried, "status"));
    } else if (cards[n].entry != nullptr) {
      // The entry's index in the document is passed, not the card's; the two differ as soon as
      // carried darts come first. A card with no dart keeps an empty string.
      out[n] = board_status::entry_delivery_text(detection, rows, local_test, cards[n].entry_index);
    }
  }
  return out;
}

std::array<std::string, 3> card_details(const Json& detection, const Json& carried, const Json& rows) {
  const Cards cards = place_cards(carried, entries_of(detection), rows);
  std::array<std::string, 3> out;
  for (std::size_t n = 0; n < cards.size(); ++n) {
    if (cards[n].carried != nullptr) {
      out[n] = localization::compose("Dart {} · {}\nVor der Unterbrechung geworfen · {}", n + 1,
                                     carried_label(*cards[n].carried),
                                     board_status::delivery_status_text(member(*cards[n].carried, "status")));
    } else if (cards[n].entry != nullptr) {
      // Needs both numbers: after two carried darts the first entry has index 0 but is explained
      // as dart 3.
      out[n] = board_status::entry_detail_text(detection, rows, cards[n].entry_index, n + 1);
    }
  }
  return out;
}

ui_status::Round round_cards(const Json& detection, const Json& carried, const Json& rows, bool local_test) {
  const Json& entries = entries_of(detection);
  const Cards cards = place_cards(carried, entries, rows);
  ui_status::Round round;
  round.statuses = card_statuses(detection, carried, rows, local_test);
  round.summary = "—";
  round.detail = "—";
  for (std::size_t n = 0; n < cards.size(); ++n) {
    if (cards[n].carried != nullptr) {
      round.labels[n] = carried_label(*cards[n].carried);
    } else if (cards[n].entry != nullptr) {
      round.labels[n] = dart_field_label(*cards[n].entry);
    } else {
      round.labels[n] = "—";
      continue;
    }
    // Counts filled cards rather than entries, so two carried darts and one entry give 3.
    ++round.count;
  }
  // The last dart thrown: the round's last, else the carried visit's last.
  if (entries.is_array() && !entries.empty()) {
    // Taken from the entries themselves, so the last dart is named even when it found no card. The
    // age is rounded to whole milliseconds, 41.6 becoming "42 ms"; without a numeric age the dash
    // stays.
    const Json& last = entries.back();
    round.summary = dart_field_label(last);
    const Json& age = member(last, "frame_age_ms");
    if (age.is_number()) round.detail = localization::compose("{:.0f} ms", age.get<double>());
  } else if (carried.is_array() && !carried.empty()) {
    round.summary = carried_label(carried.back());
  }
  // Summed from the card labels, so carried darts count too: "T20", "S5" and an empty card's dash
  // give 60 + 5 + 0 = 65. The labels must therefore be complete by now.
  round.points = round_points(entries, round.labels);
  return round;
}

}  // namespace orv::ui_controller
