/*
 * Sends one H.264 track to a viewer over WebRTC, with one GStreamer pipeline per connection:
 * appsrc, h264parse, rtph264pay, webrtcbin. gstreamer_stack() checks the library once and returns
 * the factory whose create_peer builds and starts such a pipeline. Negotiation runs from the
 * remote offer through create_answer to the local answer, and outcomes arrive through promises,
 * possibly on a GStreamer thread. write_sample feeds access units in, while local candidates and
 * picture loss come back through the shared Callbacks record. Closing that record under its mutex
 * is what ends the event calls.
 */
#include "rtc/gst_stack.h"

#include "rtc/sdp_text.h"

#define GST_USE_UNSTABLE_API  // the WebRTC library's headers ask for it
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>

namespace orv::rtc {
namespace {

using namespace std::chrono_literals;

constexpr guint64 kTrackQueue = 30;       // access units the track holds before a write is refused
constexpr const char* kTrackId = "board";
constexpr const char* kStreamId = "orvane";
constexpr const char* kAnswerFormat = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";

// ---- GStreamer plumbing ----

core::Status initialise() {
  // Both statics last for the whole process, so a failed first check is final: later calls return
  // the same error without trying again.
  static std::once_flag once;
  static std::optional<core::Error> failure;
  std::call_once(once, [] {
    GError* error = nullptr;
    if (!gst_init_check(nullptr, nullptr, &error)) {
      failure = core::Error(std::string("GStreamer: ") + (error != nullptr ? error->message : "not initialised"));
      g_clear_error(&error);
      return;
    }
    // The elements come from separate plugins that may not be installed. Checking them here names
    // the missing one at start, rather than leaving a pipeline that cannot be built or connected.
    for (const char* name : {"appsrc", "h264parse", "rtph264pay", "webrtcbin", "rtpbin", "nicesrc", "nicesink",
                             "dtlssrtpenc", "srtpenc"}) {
      GstElementFactory* factory = gst_element_factory_find(name);
      if (factory == nullptr) {
        failure = core::Error(std::string("RTC_GSTREAMER_ELEMENT_MISSING: ") + name);
        return;
      }
      // The lookup returns a reference of our own; only its existence matters, so it is dropped at
      // once.
      gst_object_unref(factory);
    }
  });
  if (failure) return *failure;
  return {};
}

// A promise of webrtcbin that hands its outcome to `on_done` on the thread that answers it
// (webrtcbin's own, or ours when it refuses at once), exactly once. Nobody waits for it; when
// webrtcbin drops it unanswered (its pipeline stopped), `on_done` is never called.
using PromiseDone = std::function<void(GstPromise*)>;

GstPromise* answered_promise(PromiseDone on_done) {
  // The callback moves to the heap because the promise outlives this call. The notify function at
  // the end deletes it together with the promise, whether or not an answer came.
  auto* holder = new PromiseDone(std::move(on_done));
  return gst_promise_new_with_change_func(
      [](GstPromise* promise, gpointer data) {
        auto& done = *static_cast<PromiseDone*>(data);
        // Taking the function out before calling it makes a second change of the promise a no-op
        // and frees the captures as soon as the call ends.
        if (done) std::exchange(done, nullptr)(promise);
      },
      holder, [](gpointer data) { delete static_cast<PromiseDone*>(data); });
}

// The reply of an answered promise (owned by the promise), or the error it carries.
core::Result<const GstStructure*> promise_reply(GstPromise* promise, const char* operation) {
  // Called from the change function: the promise is no longer pending, so this does not wait.
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
    return core::Error(std::string("RTC_STACK_NO_REPLY: ") + operation);
  }
  const GstStructure* reply = gst_promise_get_reply(promise);
  // webrtcbin reports a refused operation as a normal reply with an "error" field, so a replied
  // promise alone does not mean success. A null reply is passed on as success, and a caller that
  // needs data must check for it.
  if (reply != nullptr && gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    // The structure hands out a copy of the error, which is why it is cleared after its text has
    // been taken.
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = std::string(operation) + ": " + (error != nullptr ? error->message : "refused");
    g_clear_error(&error);
    return core::Error(std::move(text));
  }
  return reply;
}

// Emits `signal` with its description and a promise whose outcome goes to `reply`.
void emit_description(GstElement* webrtc, const char* signal, GstWebRTCSessionDescription* description,
                      PeerConnection::StatusReply reply) {
  // The lambda owns the reply and refers to nothing in the peer, because it may run on another
  // thread. `signal` is kept as a bare pointer, so callers must pass a string literal.
  GstPromise* promise = answered_promise([reply = std::move(reply), signal](GstPromise* answered) {
    auto outcome = promise_reply(answered, signal);
    reply(outcome.ok() ? core::Status() : core::Status(outcome.error()));
  });
  g_signal_emit_by_name(webrtc, signal, description, promise);
  // This drops our reference only; webrtcbin holds its own for as long as it still has to answer.
  gst_promise_unref(promise);
}

// What the stack's threads call: the session's events and what converting a local candidate
// needs. Shared with every handler; `open` goes false when the connection closes.
struct Callbacks {
  std::mutex mutex;
  bool open = true;                // guarded by mutex
  PeerEvents events;               // guarded by mutex (read while calling)
  std::vector<std::string> mids;   // of the remote description; guarded by mutex
  std::string ufrag;               // of the local description; guarded by mutex
  std::atomic<bool> failed{false}; // the pipeline reported an error
};
using CallbacksRef = std::shared_ptr<Callbacks>;

// Each handler gets its own heap-allocated shared_ptr as user data, so the record lives until the
// last handler is gone, even after the peer. The two release functions differ only in the
// signature that GLib and GStreamer expect.
CallbacksRef& callbacks_of(gpointer data) { return *static_cast<CallbacksRef*>(data); }
void release_callbacks(gpointer data, GClosure* = nullptr) { delete static_cast<CallbacksRef*>(data); }
void release_callbacks_plain(gpointer data) { delete static_cast<CallbacksRef*>(data); }

void on_ice_candidate(GstElement*, guint mline, gchar* text, gpointer data) {
  Callbacks& callbacks = *callbacks_of(data);
  std::lock_guard<std::mutex> lock(callbacks.mutex);
  if (!callbacks.open || !callbacks.events.local_candidate) return;
  // A null or empty text marks the end of gathering and is passed on as an absent candidate.
  if (text == nullptr || *text == '\0') {
    callbacks.events.local_candidate(std::nullopt);
    return;
  }
  IceCandidateInit candidate;
  candidate.candidate = text;
  // The candidate's field has 16 bits, so a larger index is capped instead of wrapping round to
  // another section.
  candidate.sdp_mline_index = static_cast<std::uint16_t>(std::min<guint>(mline, UINT16_MAX));
  // webrtcbin names the section by index only; the mid comes from the list that set_remote_offer
  // stored. A section without a mid leaves the field unset.
  if (mline < callbacks.mids.size() && !callbacks.mids[mline].empty()) candidate.sdp_mid = callbacks.mids[mline];
  if (!callbacks.ufrag.empty()) candidate.username_fragment = callbacks.ufrag;
  callbacks.events.local_candidate(std::move(candidate));
}

// rtpsession turns a Picture Loss Indication into an upstream force-key-unit event without
// "all-headers", a Full Intra Request into one with it.
GstPadProbeReturn on_upstream_event(GstPad*, GstPadProbeInfo* info, gpointer data) {
  GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
  if (event == nullptr || GST_EVENT_TYPE(event) != GST_EVENT_CUSTOM_UPSTREAM) return GST_PAD_PROBE_OK;
  const GstStructure* s = gst_event_get_structure(event);
  if (s == nullptr || !gst_structure_has_name(s, "GstForceKeyUnit")) return GST_PAD_PROBE_OK;
  gboolean all_headers = FALSE;
  gst_structure_get_boolean(s, "all-headers", &all_headers);
  // Only requests without the flag are reported as picture loss. In every case the probe returns
  // OK, so the event continues upstream to the payloader unchanged.
  if (all_headers) return GST_PAD_PROBE_OK;
  Callbacks& callbacks = *callbacks_of(data);
  std::lock_guard<std::mutex> lock(callbacks.mutex);
  if (callbacks.open && callbacks.events.picture_loss) callbacks.events.picture_loss();
  return GST_PAD_PROBE_OK;
}

GstBusSyncReply on_bus_message(GstBus*, GstMessage* message, gpointer data) {
  // This runs on whichever thread posts the message, hence the atomic flag instead of the mutex.
  // It is never cleared, so state() reports Failed from then on until the peer is closed.
  if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) callbacks_of(data)->failed = true;
  return GST_BUS_DROP;  // nobody reads the bus: every message is dropped where it is posted
}

std::string sdp_text(const GstSDPMessage* sdp) {
  gchar* text = gst_sdp_message_as_text(sdp);
  std::string out = text != nullptr ? text : "";
  g_free(text);
  return out;
}

core::Result<GstSDPMessage*> parse_sdp(const std::string& text) {
  GstSDPMessage* sdp = nullptr;
  gst_sdp_message_new(&sdp);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(text.data()), static_cast<guint>(text.size()),
                                   sdp) != GST_SDP_OK) {
    // On failure the half-filled message is freed here; on success the caller owns it.
    gst_sdp_message_free(sdp);
    return core::Error("RTC_SDP_UNREADABLE");
  }
  return sdp;
}

bool has_attribute(const GstSDPMedia* media, const char* key) {
  for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
    if (std::string(gst_sdp_media_get_attribute(media, a)->key) == key) return true;
  }
  return false;
}

// The attribute `key` whose value begins with the payload type, or nothing.
std::optional<guint> format_attribute(const GstSDPMedia* media, const char* key, const std::string& pt) {
  for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
    const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
    if (std::string(attribute->key) != key || attribute->value == nullptr) continue;
    const auto w = sdp_words(attribute->value);
    // The first word is compared as a whole, so payload type 10 does not match a value that begins
    // with 102.
    if (!w.empty() && w.front() == pt) return a;
  }
  return std::nullopt;
}

// The answer must send our payload type as H.264; its format line then names 42e01f.
core::Status settle_answer(GstSDPMessage* sdp, int payload_type) {
  const std::string pt = std::to_string(payload_type);
  for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
    // The getter returns const, but the message belongs to the answer being edited, so the section
    // is changed in place.
    GstSDPMedia* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, i));
    if (std::string(gst_sdp_media_get_media(media)) != "video") continue;
    const auto rtpmap = format_attribute(media, "rtpmap", pt);
    // For payload type 102 the value "102 H264/90000" gives the words "102" and "H264/90000"; the
    // second is compared in lower case because encoding names ignore case.
    const bool h264 = rtpmap && sdp_words(gst_sdp_media_get_attribute(media, *rtpmap)->value).size() >= 2 &&
                      ascii_lower(sdp_words(gst_sdp_media_get_attribute(media, *rtpmap)->value)[1]) == "h264/90000";
    // The first video section decides: when it does not qualify, the loop ends with the error
    // instead of trying a later one.
    if (!h264 || !has_attribute(media, "sendonly")) break;
    const std::string format = pt + " " + kAnswerFormat;
    GstSDPAttribute line{};
    gst_sdp_attribute_set(&line, "fmtp", format.c_str());
    if (const auto fmtp = format_attribute(media, "fmtp", pt)) {
      // Replacing hands the strings of `line` over to the section, so they must not be cleared
      // here. Adding copies the text, so the other branch clears them.
      gst_sdp_media_replace_attribute(media, *fmtp, &line);
    } else {
      gst_sdp_media_add_attribute(media, "fmtp", format.c_str());
      gst_sdp_attribute_clear(&line);
    }
    return {};
  }
  return core::Error("RTC_ANSWER_NOT_H264");
}

PeerState state_of(GstWebRTCPeerConnectionState state) {
  switch (state) {
    case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: return PeerState::New;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: return PeerState::Connecting;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: return PeerState::Connected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: return PeerState::Disconnected;
    case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: return PeerState::Failed;
    case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: return PeerState::Closed;
  }
  // Reached only for a value outside the listed states, for example one that a newer library adds;
  // it counts as failed.
  return PeerState::Failed;
}

// One connection and its pipeline. build() must succeed before use; if it fails half way, the
// destructor's close() releases what exists. After close() the calls return at once, with an
// error, false or Closed, and touch no GStreamer object.
class GstPeer final : public PeerConnection {
 public:
  GstPeer() = default;
  ~GstPeer() override { close(); }
  GstPeer(const GstPeer&) = delete;
  GstPeer& operator=(const GstPeer&) = delete;

  core::Status build(const PeerConfig& config, PeerEvents events) {
    auto uris = gstreamer_ice_uris(config.ice_servers);
    if (!uris.ok()) return uris.error();
    callbacks_ = std::make_shared<Callbacks>();
    callbacks_->events = std::move(events);

    pipeline_ = gst_pipeline_new(nullptr);
    source_ = gst_element_factory_make("appsrc", nullptr);
    GstElement* parser = gst_element_factory_make("h264parse", nullptr);
    payloader_ = gst_element_factory_make("rtph264pay", nullptr);
    webrtc_ = gst_element_factory_make("webrtcbin", nullptr);
    if (pipeline_ == nullptr || source_ == nullptr || parser == nullptr || payloader_ == nullptr || webrtc_ == nullptr) {
      for (GstElement* e : {source_, parser, payloader_, webrtc_}) {
        // Elements not yet in a bin carry a floating reference. Sinking it and then dropping it
        // frees them; the pipeline itself is left to close().
        if (e != nullptr) gst_object_unref(gst_object_ref_sink(e));
      }
      // The pointers are cleared because the elements are gone and close() would otherwise find
      // dangling ones.
      source_ = payloader_ = webrtc_ = nullptr;
      return core::Error("RTC_PIPELINE_ELEMENTS");
    }
    // From here the pipeline owns the elements, and the members are borrowed pointers that are
    // valid only as long as it lives.
    gst_bin_add_many(GST_BIN(pipeline_), source_, parser, payloader_, webrtc_, nullptr);
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(bus, on_bus_message, new CallbacksRef(callbacks_), release_callbacks_plain);
    gst_object_unref(bus);

    GstCaps* caps = gst_caps_from_string("video/x-h264,stream-format=byte-stream,alignment=au");
    // Timestamps are off because write_sample sets them itself, and blocking is off so that a full
    // queue cannot stall the caller. The caps promise one complete access unit in byte-stream
    // format per buffer.
    g_object_set(source_, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", FALSE, "caps", caps,
                 "max-buffers", kTrackQueue, "block", FALSE, nullptr);
    gst_caps_unref(caps);
    gst_util_set_object_arg(G_OBJECT(source_), "leaky-type", "upstream");
    gst_util_set_object_arg(G_OBJECT(payloader_), "aggregate-mode", "zero-latency");
    // With -1 the payloader repeats SPS and PPS before each IDR frame, so a viewer can start
    // decoding at any of them.
    g_object_set(payloader_, "config-interval", -1, nullptr);

    if (uris->stun) g_object_set(webrtc_, "stun-server", uris->stun->c_str(), nullptr);
    for (const std::string& turn : uris->turn) {
      gboolean added = FALSE;
      g_signal_emit_by_name(webrtc_, "add-turn-server", turn.c_str(), &added);
      if (!added) return core::Error("RTC_TURN_SERVER_REFUSED");
    }
    // With "relay" webrtcbin uses only candidates from TURN servers; "all" also permits direct
    // paths.
    gst_util_set_object_arg(G_OBJECT(webrtc_), "ice-transport-policy", config.relay_only ? "relay" : "all");

    if (!gst_element_link_many(source_, parser, payloader_, nullptr)) return core::Error("RTC_PIPELINE_LINK");
    // Requesting the sink pad makes webrtcbin create the transceiver that is fetched below, so the
    // track exists before any offer arrives.
    GstPad* sink = gst_element_request_pad_simple(webrtc_, "sink_%u");
    GstPad* out = gst_element_get_static_pad(payloader_, "src");
    const bool linked = sink != nullptr && out != nullptr && gst_pad_link(out, sink) == GST_PAD_LINK_OK;
    if (linked) {
      // Not every webrtcbin has this pad property, and setting an unknown one would raise a GLib
      // warning.
      if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "msid") != nullptr) {
        const std::string msid = std::string(kStreamId) + " " + kTrackId;
        g_object_set(sink, "msid", msid.c_str(), nullptr);
      }
      g_object_get(sink, "transceiver", &transceiver_, nullptr);
      // The local reference `out` is dropped below, so the probe's pad gets a reference of its
      // own, which close() releases.
      probe_pad_ = GST_PAD(gst_object_ref(out));
      probe_ = gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, on_upstream_event,
                                 new CallbacksRef(callbacks_), release_callbacks_plain);
    }
    if (sink != nullptr) gst_object_unref(sink);
    if (out != nullptr) gst_object_unref(out);
    if (!linked || transceiver_ == nullptr) return core::Error("RTC_PIPELINE_LINK");

    // Connected before the pipeline starts, so no candidate can be gathered unseen.
    ice_handler_ = g_signal_connect_data(webrtc_, "on-ice-candidate", G_CALLBACK(on_ice_candidate),
                                         new CallbacksRef(callbacks_), release_callbacks, GConnectFlags(0));
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      return core::Error("RTC_PIPELINE_NOT_PLAYING");
    }
    return {};
  }

  void set_remote_offer(const std::string& sdp, StatusReply reply) override {
    if (closed_) return reply(core::Error("RTC_CONNECTION_CLOSED"));
    // Each peer takes one offer. The flag covers the time in which webrtcbin is still working on
    // it and the property is not yet set.
    if (offered_ || has_remote_description()) return reply(core::Error("RTC_RENEGOTIATION_UNSUPPORTED"));
    const auto payload_type = offered_h264_payload_type(sdp);
    if (!payload_type) return reply(core::Error("RTC_OFFER_WITHOUT_H264"));
    auto parsed = parse_sdp(sdp);
    if (!parsed.ok()) return reply(parsed.error());
    // Set only after the offer has passed the checks above, so one without H.264 or with
    // unreadable text does not use up the peer's single offer.
    offered_ = true;
    payload_type_ = *payload_type;
    // The payloader must stamp packets with the number the viewer chose for H.264. The same number
    // goes into the codec preferences and is checked again by settle_answer.
    g_object_set(payloader_, "pt", static_cast<guint>(payload_type_), nullptr);
    const std::string preferences =
        "application/x-rtp,media=video,encoding-name=H264,clock-rate=90000,payload=" + std::to_string(payload_type_) +
        ",packetization-mode=(string)1,rtcp-fb-nack=(boolean)true,rtcp-fb-nack-pli=(boolean)true,"
        "rtcp-fb-ccm-fir=(boolean)true,rtcp-fb-goog-remb=(boolean)true";
    GstCaps* caps = gst_caps_from_string(preferences.c_str());
    g_object_set(transceiver_, "codec-preferences", caps, nullptr);
    gst_caps_unref(caps);
    {
      // Stored before the description is handed over, so that candidates reported from another
      // thread already find their mids. Sections without one get an empty entry to keep positions
      // equal to section indices.
      std::lock_guard<std::mutex> lock(callbacks_->mutex);
      callbacks_->mids.clear();
      for (guint i = 0; i < gst_sdp_message_medias_len(*parsed); ++i) {
        const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(*parsed, i), "mid");
        callbacks_->mids.push_back(mid != nullptr ? mid : "");
      }
    }
    // The description takes over the parsed message, so freeing the description below frees both.
    GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, *parsed);
    emit_description(webrtc_, "set-remote-description", offer, std::move(reply));
    gst_webrtc_session_description_free(offer);
  }

  bool has_remote_description() override {
    if (closed_) return false;
    GstWebRTCSessionDescription* remote = nullptr;
    // Reading the property yields a copy that has to be freed, even though only its presence
    // matters.
    g_object_get(webrtc_, "remote-description", &remote, nullptr);
    if (remote == nullptr) return false;
    gst_webrtc_session_description_free(remote);
    return true;
  }

  core::Status add_ice_candidate(const IceCandidateInit& candidate) override {
    if (closed_) return core::Error("RTC_CONNECTION_CLOSED");
    if (candidate.candidate.empty()) return {};  // the end of the viewer's candidates
    if (!ice_candidate_syntax(candidate.candidate)) return core::Error("RTC_ICE_CANDIDATE_INVALID");
    GstWebRTCSessionDescription* remote = nullptr;
    g_object_get(webrtc_, "remote-description", &remote, nullptr);
    if (remote == nullptr) return core::Error("RTC_ICE_WITHOUT_REMOTE_DESCRIPTION");
    std::optional<guint> mline;
    const guint sections = gst_sdp_message_medias_len(remote->sdp);
    // The index takes precedence: with two sections, index 3 is refused even if the mid would
    // match. The mid is searched only when no index was sent.
    if (candidate.sdp_mline_index) {
      if (*candidate.sdp_mline_index < sections) mline = *candidate.sdp_mline_index;
    } else if (candidate.sdp_mid) {
      for (guint i = 0; i < sections && !mline; ++i) {
        const gchar* mid = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(remote->sdp, i), "mid");
        if (mid != nullptr && *candidate.sdp_mid == mid) mline = i;
      }
    }
    gst_webrtc_session_description_free(remote);
    if (!mline) return core::Error("RTC_ICE_UNKNOWN_SECTION");
    // The signal reports nothing back here, so success means the candidate was handed over, not
    // that it is usable.
    g_signal_emit_by_name(webrtc_, "add-ice-candidate", *mline, candidate.candidate.c_str());
    return {};
  }

  void create_answer(AnswerReply reply) override {
    if (closed_) return reply(core::Error("RTC_CONNECTION_CLOSED"));
    // The payload type is captured by value and the peer not at all, because the reply can arrive
    // on a webrtcbin thread.
    GstPromise* promise = answered_promise([reply = std::move(reply), payload_type = payload_type_](GstPromise* answered) {
      auto outcome = promise_reply(answered, "create-answer");
      if (!outcome.ok()) return reply(outcome.error());
      GstWebRTCSessionDescription* answer = nullptr;
      if (*outcome != nullptr) {
        gst_structure_get(*outcome, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
      }
      if (answer == nullptr) return reply(core::Error("create-answer: no answer"));
      // The format line is changed only in the text returned to the caller. Nothing is applied to
      // the connection until set_local_answer is called.
      const core::Status settled = settle_answer(answer->sdp, payload_type);
      // The text is taken before the description is freed, and is used only if the answer
      // qualified.
      std::string text = sdp_text(answer->sdp);
      gst_webrtc_session_description_free(answer);
      if (!settled.ok()) return reply(settled.error());
      reply(std::move(text));
    });
    g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
    gst_promise_unref(promise);
  }

  void set_local_answer(const std::string& sdp, StatusReply reply) override {
    if (closed_) return reply(core::Error("RTC_CONNECTION_CLOSED"));
    auto parsed = parse_sdp(sdp);
    if (!parsed.ok()) return reply(parsed.error());
    std::string ufrag;
    if (gst_sdp_message_medias_len(*parsed) > 0) {
      const gchar* value = gst_sdp_media_get_attribute_val(gst_sdp_message_get_media(*parsed, 0), "ice-ufrag");
      // The ICE user fragment may stand in the section or once for the whole session; the
      // section's own value wins.
      if (value == nullptr) value = gst_sdp_message_get_attribute_val(*parsed, "ice-ufrag");
      if (value != nullptr) ufrag = value;
    }
    GstWebRTCSessionDescription* answer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, *parsed);
    {
      // Stored before the description is applied, since that starts the gathering whose candidates
      // carry this fragment.
      std::lock_guard<std::mutex> lock(callbacks_->mutex);
      callbacks_->ufrag = ufrag;
    }
    emit_description(webrtc_, "set-local-description", answer, std::move(reply));
    gst_webrtc_session_description_free(answer);
  }

  PeerState state() override {
    if (closed_) return PeerState::Closed;
    if (callbacks_->failed) return PeerState::Failed;
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc_, "connection-state", &state, nullptr);
    return state_of(state);
  }

  bool write_sample(std::span<const std::uint8_t> access_unit, std::chrono::nanoseconds duration) override {
    if (closed_ || access_unit.empty()) return false;
    guint64 queued = 0;
    g_object_get(source_, "current-level-buffers", &queued, nullptr);
    // Thirty waiting units refuse the next one before its timestamp is assigned, so a refused unit
    // leaves no gap in the timeline.
    if (queued >= kTrackQueue) return false;
    if (!next_pts_) {
      // The first sample starts at the pipeline's running time; later ones follow by duration.
      GstClockTime running = 0;
      if (GstClock* clock = gst_element_get_clock(pipeline_)) {
        const GstClockTime now = gst_clock_get_time(clock);
        const GstClockTime base = gst_element_get_base_time(pipeline_);
        // Running time is clock time minus base time: a base of 5 s and a clock at 7 s give a
        // first timestamp of 2 s. Without a clock it stays 0.
        running = now > base ? now - base : 0;
        gst_object_unref(clock);
      }
      next_pts_ = running;
    }
    GstBuffer* buffer = gst_buffer_new_memdup(access_unit.data(), access_unit.size());
    GST_BUFFER_PTS(buffer) = *next_pts_;
    // Decode and presentation time are equal, which fits a stream whose frames are not reordered.
    GST_BUFFER_DTS(buffer) = *next_pts_;
    // At 40 ms per unit, samples that start at 2 s are stamped 2.00, 2.04 and 2.08 s, whatever the
    // moment of the call.
    GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(duration.count());
    *next_pts_ += static_cast<GstClockTime>(duration.count());
    // The push takes ownership of the buffer even when it fails, so it is not released here.
    return gst_app_src_push_buffer(GST_APP_SRC(source_), buffer) == GST_FLOW_OK;
  }

  void close() override {
    if (closed_) return;
    // Set first, so that a second call, such as the destructor's after an explicit close, does
    // nothing.
    closed_ = true;
    if (callbacks_) {
      std::lock_guard<std::mutex> lock(callbacks_->mutex);
      callbacks_->open = false;  // a call that is under way has finished once this lock is ours
    }
    // Stopping waits for the streaming threads, which may themselves want the mutex in a handler;
    // the lock must therefore be released by now.
    if (pipeline_ != nullptr) gst_element_set_state(pipeline_, GST_STATE_NULL);
    // The handler and the probe are removed while their objects still exist; the pipeline, which
    // owns webrtc_, is released last.
    if (ice_handler_ != 0) g_signal_handler_disconnect(webrtc_, ice_handler_);
    if (probe_pad_ != nullptr) {
      if (probe_ != 0) gst_pad_remove_probe(probe_pad_, probe_);
      gst_object_unref(probe_pad_);
    }
    if (transceiver_ != nullptr) gst_object_unref(transceiver_);
    if (pipeline_ != nullptr) gst_object_unref(pipeline_);
    pipeline_ = webrtc_ = source_ = payloader_ = nullptr;
    transceiver_ = nullptr;
    probe_pad_ = nullptr;
  }

 private:
  GstElement* pipeline_ = nullptr;  // owns the elements below
  GstElement* webrtc_ = nullptr;
  GstElement* source_ = nullptr;
  GstElement* payloader_ = nullptr;
  GstWebRTCRTPTransceiver* transceiver_ = nullptr;  // a reference of our own
  GstPad* probe_pad_ = nullptr;                    // the payloader's source pad, held for the probe
  gulong probe_ = 0;
  gulong ice_handler_ = 0;
  CallbacksRef callbacks_;
  int payload_type_ = -1;
  bool offered_ = false;  // an offer was taken (its description may still be on the way)
  std::optional<GstClockTime> next_pts_;
  bool closed_ = false;
};

class GstStack final : public Stack {
 public:
  core::Result<std::unique_ptr<PeerConnection>> create_peer(const PeerConfig& config, PeerEvents events) override {
    auto peer = std::make_unique<GstPeer>();
    // On failure the unique_ptr destroys the peer, whose destructor takes the partly built
    // pipeline down.
    if (auto built = peer->build(config, std::move(events)); !built.ok()) return built.error();
    return std::unique_ptr<PeerConnection>(std::move(peer));
  }
};

}  // namespace

core::Result<std::shared_ptr<Stack>> gstreamer_stack() {
  // Only the initialisation is shared between calls; each call returns a new factory, which holds
  // no state of its own.
  if (auto ready = initialise(); !ready.ok()) return ready.error();
  return std::shared_ptr<Stack>(std::make_shared<GstStack>());
}

}  // namespace orv::rtc
