// The update endpoints of the cloud double (see api_updates.h).
#include "api_updates.h"

#include "cloud_double.h"

#include "core/ids.h"

namespace orv::cloud_double {

using core::json::Json;

namespace {

// The offer builds its download_url from this prefix and update_download compares the request path
// with it, so both have to use the same text.
constexpr std::string_view kDownload = "/api/updates/download/";

// This works on the top level only: a nested object in extra replaces the whole member instead of
// being merged into it.
void merge(Json& target, const Json& extra) {
  for (const auto& [key, value] : extra.items()) {
    if (value.is_null()) {
      target.erase(key);
    } else {
      target[key] = value;
    }
  }
}

// The signature covers version, size and hash of exactly these bytes. If signing fails, the member
// is simply absent, just as without a signer.
Json package_json(const UpdateRelease& release, const std::string& bytes) {
  const std::string hash = core::sha256_hex(bytes);
  Json out = {{"file_hash", hash}, {"file_size", bytes.size()}, {"version", release.version}};
  if (release.signer) {
    auto signature = update_signing::sign(*release.signer, release.version, bytes.size(), hash);
    if (signature.ok()) out["signature"] = *signature;
  }
  return out;
}

std::string full_name(const UpdateRelease& release) { return "Orvane-Native-" + release.version + "-Setup.exe"; }

Reply package_reply(std::string body, const std::string& disposition) {
  Reply reply;
  reply.content_type = "application/octet-stream";
  reply.body = std::move(body);
  if (!disposition.empty()) reply.headers["Content-Disposition"] = disposition;
  return reply;
}

}  // namespace

Json update_offer(const UpdateRelease& release) {
  Json offer = package_json(release, release.installer);
  offer["update_available"] = true;
  offer["download_url"] = std::string(kDownload) + release.version;
  if (!release.notes.empty()) offer["notes"] = release.notes;
  // The overrides come last so that they win over every computed member, the signature included.
  merge(offer, release.offer_extra);
  return offer;
}

Json compact_member(const UpdateRelease& release) {
  Json compact = package_json(release, release.compact.value_or(std::string()));
  compact["filename"] = "Orvane-Compact-" + release.version + ".exe";
  // The two arrays run in parallel: the hash at an index belongs to the file name at the same
  // index, so both must be filled in the same loop.
  Json files = Json::array();
  Json hashes = Json::array();
  for (const auto& [name, hash] : release.offline_files) {
    files.push_back(name);
    hashes.push_back(hash);
  }
  compact["offline_files"] = std::move(files);
  compact["offline_hashes"] = std::move(hashes);
  merge(compact, release.compact_extra);
  return compact;
}

void CloudDouble::set_update_release(std::optional<UpdateRelease> release) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The release is replaced as a whole and is constant afterwards. An empty one makes update_check
  // answer that there is no update and update_download answer 404.
  update_release_ = release ? std::make_shared<const UpdateRelease>(std::move(*release)) : nullptr;
}

Reply CloudDouble::update_check(const Request& request) {
  if (session_of(request) == nullptr) return json_reply(401, Json{{"error", "Bitte anmelden"}});
  if (!update_release_) return json_reply(200, Json{{"update_available", false}});
  return json_reply(200, update_offer(*update_release_));
}

Reply CloudDouble::update_download(const Request& request) {
  if (session_of(request) == nullptr) return json_reply(401, Json{{"error", "Bitte anmelden"}});
  const UpdateRelease* release = update_release_.get();
  if (release == nullptr || request.path != std::string(kDownload) + release->version) {
    return json_reply(404, Json{{"error", "Nicht gefunden"}});
  }
  // The query is what follows the path in the target, with its question mark, such as
  // "?compact=1". The minimum keeps substr within range if the target is shorter than the path.
  const std::string query = request.target.substr(std::min(request.target.size(), request.path.size()));
  const std::string disposition =
      release->disposition.value_or("attachment; filename=\"" + full_name(*release) + "\"");
  // HEAD is answered before the query is looked at, so it describes the full installer whatever
  // the query says.
  if (request.method == "HEAD") return package_reply(std::string(), disposition);
  if (query == "?manifest=1") {
    if (!release->compact) return json_reply(404, Json{{"error", "Kein Kompaktpaket"}});
    return json_reply(200, Json{{"compact", compact_member(*release)}});
  }
  if (query == "?compact=1") {
    if (!release->compact) return json_reply(404, Json{{"error", "Kein Kompaktpaket"}});
    Reply reply = package_reply(*release->compact, release->compact_disposition.value_or(
                                                       "attachment; filename=" + full_name(*release)));
    reply.status = release->compact_status;
    return reply;
  }
  // Any other query ends here too and gets the full installer. The trailing bytes are not part of
  // the offered file_size and file_hash, which update_offer computes from the installer alone.
  Reply reply = package_reply(release->installer + release->trailing, disposition);
  reply.pace = release->download_pace;
  reply.pace_bytes = 64 * 1024;
  return reply;
}

}  // namespace orv::cloud_double
