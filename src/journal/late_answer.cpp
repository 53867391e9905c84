#include "journal/late_answer.h"

#include "delivery/cloud_state.h"
#include "journal/audit.h"
#include "journal/delivery.h"
#include "journal/statements.h"

#include <vector>

namespace orv::journal {
namespace {

using core::Status;
using detail::statement;
using detail::with_identity;

// The receipt and send count of the identity's row (none when it is not stored).
struct StoredDelivery {
  std::optional<std::string> receipt;
  std::int64_t attempts = 0;
};

Result<std::optional<StoredDelivery>> stored_delivery(Connection& journal, const Event& event) {
  auto stmt = statement(journal, with_identity("SELECT events.receipt,COALESCE(t.attempts,0) FROM events LEFT JOIN "
                                               "delivery_times t ON t.event_id=events.rowid WHERE "));
  if (!stmt.ok()) return stmt.error();
  detail::bind_identity(**stmt, event);
  auto row = (*stmt)->step();
  if (!row.ok()) return row.error();
  if (!*row) return std::optional<StoredDelivery>();
  return std::optional<StoredDelivery>(StoredDelivery{(*stmt)->optional_text(0), (*stmt)->int64(1)});
}

// The game scores the dart of a copy it answered so ('board_only' shows it on the board only).
bool counts_in_game(std::string_view receipt) {
  return receipt == receipt::kApplied || receipt == receipt::kDuplicate;
}

bool is_throw_kind(std::string_view kind) { return kind == kind::kThrow || kind == kind::kCorrection; }

// Receipts the station gave a copy itself, without the game's word: the game holds nothing of it
// either way unless it says so.
bool decided_by_station(std::string_view receipt) {
  return receipt == receipt::kSupersededRebound || receipt == receipt::kDiscardedByUser ||
         receipt == receipt::kExpired || receipt == receipt::kSupersededReset;
}

// The game took a copy of the dart after all: the dart's newer throw revisions that never went
// out (pending or held, not sent) are the station's own second copy, which the game must not
// get. They become 'superseded_rebound', each with an audit row. Returns how many.
Result<std::int64_t> supersede_unsent_copies(Connection& journal, const Event& taken,
                                             const delivery::TransportContext& context) {
  std::vector<Event> unsent;
  {
    auto stmt = statement(journal,
                          "SELECT e.body FROM events e JOIN delivery_times t ON t.event_id=e.rowid WHERE "
                          "e.owner=?1 AND e.board=?2 AND e.session=?3 AND e.dart_id=?4 AND e.revision>?5 AND "
                          "e.kind='orv.throw' AND t.attempts=0 AND (e.receipt IS NULL OR e.receipt IN "
                          "('held_context_changed','discarded_on_restart')) ORDER BY e.revision");
    if (!stmt.ok()) return stmt.error();
    (*stmt)->bind(1, taken.owner).bind(2, taken.board).bind(3, taken.session).bind(4, taken.dart_id);
    (*stmt)->bind(5, taken.revision <= kMaxRevision ? static_cast<std::int64_t>(taken.revision) : -1);
    auto read = detail::all_events(**stmt);
    if (!read.ok()) return read.error();
    unsent = std::move(read).value();
  }
  std::int64_t superseded = 0;
  for (const Event& copy : unsent) {
    auto was = receipt_of(journal, copy);
    if (!was.ok()) return was.error();
    if (!*was) continue;
    const std::optional<std::string_view> from =
        **was == "pending" ? std::nullopt : std::optional<std::string_view>(**was);
    auto changed = detail::change_receipt(journal, copy, receipt::kSupersededRebound, from);
    if (!changed.ok()) return changed.error();
    if (!*changed) continue;
    if (Status s = write_audit(journal, copy, context, reason::kLateAnswer); !s.ok()) return s.error();
    ++superseded;
  }
  return superseded;
}

}  // namespace

Result<bool> apply_late_ack(Connection& journal, const Event& event, std::string_view receipt,
                            const std::optional<std::string>& reason, const delivery::TransportContext& context) {
  if (!receipt::is_final_ack(receipt)) return false;
  const bool accepted = receipt::is_accepted(receipt);
  core::sqlite::Transaction tx(journal.db());
  if (!tx.begun().ok()) return tx.begun().error();
  auto stored = stored_delivery(journal, event);
  if (!stored.ok()) return stored.error();
  // The game answers only what it received: a copy never sent is not this answer's.
  if (!*stored || (*stored)->attempts == 0) return false;
  const std::optional<std::string>& was = (*stored)->receipt;
  if (was && (receipt::is_accepted(*was) || *was == receipt::kRejected)) return false;
  const bool station_decided = was && decided_by_station(*was);
  if (accepted || !station_decided) {
    const std::optional<std::string_view> from = was ? std::optional<std::string_view>(*was) : std::nullopt;
    auto changed = detail::change_receipt(journal, event, receipt, from);
    if (!changed.ok()) return changed.error();
    if (!*changed) return false;
  }
  // A refusal of a copy the station had already replaced or given up changes nothing the game
  // holds; its answer is kept beside the receipt.
  if (Status s = detail::note_ack(journal, event, reason); !s.ok()) return s.error();
  // The copy was held, given up or decided on when the game answered: the audit says so, and
  // the window names a dart the user discarded that the game counts after all.
  if (was) {
    if (Status s = write_audit(journal, event, context, reason::kLateAnswer); !s.ok()) return s.error();
  }
  if (was == receipt::kDiscardedByUser && counts_in_game(receipt) && is_throw_kind(event.kind)) {
    if (Status s = write_audit(journal, event, context, reason::kDiscardCounted); !s.ok()) return s.error();
  }
  if (accepted && event.kind == kind::kThrow) {
    auto superseded = supersede_unsent_copies(journal, event, context);
    if (!superseded.ok()) return superseded.error();
  }
  if (Status s = tx.commit(); !s.ok()) return s.error();
  return true;
}

}  // namespace orv::journal
