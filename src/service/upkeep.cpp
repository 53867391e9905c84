/*
 * Hands rows set aside by the journal and the inbox to the fault writer, expires old deliveries,
 * and assembles the cloud sessions the service starts. The two recording functions empty a list in
 * the service state and offer one document per row whose profile folder can be resolved. A session
 * is wired port by port from one setup, which is then moved into the session call.
 */
#include "service/upkeep.h"

#include <cstdio>

#include "correction_samples/outbox.h"
#include "journal/recovery.h"
#include "media/uplink.h"
#include "preferences/preferences.h"
#include "recognition_fault/recognition_fault.h"
#include "rtc/spawn.h"
#include "transport_recovery/proof.h"
#include "transport_recovery/startup.h"

namespace orv::service {

// A preset setup is copied and its data folder overwritten, so the service's own folder applies in
// either case.
core::Result<cloud::CloudSetup> cloud_setup_for(const ServiceState& state) {
  if (!state.cloud_setup) return cloud::CloudSetup::for_data_dir(state.data_dir);
  cloud::CloudSetup setup = *state.cloud_setup;
  setup.data_dir = state.data_dir;
  return setup;
}

void record_quarantined_rows(ServiceState& state) {
  // The list is taken before the writer is checked: each row is handled at most once, and without
  // a fault writer the rows are discarded, not kept for a later call.
  std::vector<journal::QuarantinedRow> rows = std::move(state.quarantined_rows);
  state.quarantined_rows.clear();
  if (!state.fault_writer) return;
  for (const journal::QuarantinedRow& row : rows) {
    if (row.owner == journal::kLocalOwner) continue;
    core::Result<std::filesystem::path> profile = preferences::profile_dir(state.data_dir, row.owner);
    if (!profile.ok()) continue;
    (void)state.fault_writer->offer(
        {std::move(profile).value(), transport_recovery::quarantine_fault_document(state.run_id, row, *state.clock)});
  }
}

void record_set_aside_rows(ServiceState& state) {
  std::vector<recognition_inbox::SetAsideRow> rows = std::move(state.set_aside_rows);
  state.set_aside_rows.clear();
  if (!state.fault_writer) return;
  // Read once before the loop, so that all rows without an owner in this pass go to the same
  // account even if the session changes meanwhile.
  const std::string signed_in = state.cloud && state.cloud->state() ? state.cloud->state()->snapshot().owner : "";
  for (const recognition_inbox::SetAsideRow& row : rows) {
    core::Result<std::filesystem::path> profile =
        preferences::profile_dir(state.data_dir, row.owner.empty() ? signed_in : row.owner);
    if (!profile.ok()) continue;
    (void)state.fault_writer->offer(
        {std::move(profile).value(), recognition_fault::set_aside_document(state.run_id, row, *state.clock)});
  }
}

namespace {

// The board socket's proof hook: runs on the socket's proof thread, asks the cloud of `setup` for
// the game's state and hands the one result on. Its instants are on the session's clock, which
// the socket judges the proof's age by.
cloud::ProofFetcher game_proof_fetcher(const cloud::CloudSetup& setup) {
  // Endpoint and clock are captured as copies, because the hook is called after this function has
  // returned and its setup argument has been moved on.
  return [endpoint = setup.endpoint, clock = setup.clock](delivery::CloudState snapshot, std::string token,
                                                            core::OneshotSender<cloud::ProofResult> result) {
    auto channel = std::make_shared<core::Channel<cloud::ProofResult>>(1);
    transport_recovery::ProofRequest request;
    request.snapshot = std::move(snapshot);
    request.token = std::move(token);
    request.endpoint = endpoint;
    request.result = channel;
    request.clock = clock;
    transport_recovery::fetch_game_proof(std::move(request));
    // try_receive does not wait, so only a result already in the channel when fetch_game_proof
    // returns is passed on. Without one, nothing is sent through `result`.
    if (auto proof = channel->try_receive()) result.send(std::move(*proof));
  };
}

}  // namespace

cloud::CloudSession spawn_session(ServiceState& state, std::optional<cloud::SignInRequest> request,
                                  cloud::CloudSetup setup) {
  state.sign_out_note.reset();
  cloud::SessionOptions options;
  options.journal_file = state.journal_path;
  // The fresh record must exist before the ports are attached, since the media and WebRTC ports
  // are both given this same pointer.
  state.media = std::make_shared<media::SharedMediaState>();
  media::attach_media_ports(options.ports, state.media, {setup.endpoint, state.library, setup.clock});
  rtc::attach_webrtc_port(options.ports, {state.library, state.media, setup.clock, {}});
  correction_samples::attach_corrections(options);
  options.ports.fetch_game_proof = game_proof_fetcher(setup);
  // The setup is moved here, so everything that reads its endpoint or clock has to stand above
  // this line.
  return cloud::spawn_cloud_session_thread(std::move(request), std::move(setup), std::move(options));
}

void expire_old_deliveries(ServiceState& state) {
  // Expiry needs both the open journal and its own clock; if either is absent the call does
  // nothing. An expiry that finds no old rows prints nothing.
  if (!state.journal || !state.expiry_clock) return;
  core::Result<std::int64_t> expired = journal::expire_old(*state.journal, journal::kExpiryMaxAgeMs, *state.expiry_clock);
  if (!expired.ok()) {
    std::fprintf(stderr, "journal expiry failed: %s\n", expired.error().full().c_str());
  } else if (*expired > 0) {
    std::fprintf(stderr, "journal: %lld undelivered events of old games expired\n", static_cast<long long>(*expired));
  }
}

}  // namespace orv::service
