// The classic session's command router: parses a command, wraps its image descriptors as views
// of the caller's B, G, R buffers (valid for this call only), runs the handler and writes the
// reply into session.reply. Takes the session's mutex for the whole call, so calls on one session
// from several threads run one after another. Never throws.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "classic/session.h"

namespace orv::classic {

// Handles one command and returns session.reply.
const std::string& handle_session_command(Session& session, const char* text);

// The same for a caller in the library (the runtime), with the command already parsed and the
// reply returned as a document (a failure as {"error": text}). The caller owns its images by
// reference count and never writes into them once handed over (published camera frames): an
// image whose descriptor names exactly the pixels of shared_images[i] is used as that image
// itself, so the session may keep it by reference instead of copying it.
// `motion_images`, when given, are the cameras' quarter-size motion images of the three frames
// (see Session::motion_images).
nlohmann::json handle_session_command(Session& session, const nlohmann::json& command,
                                      const std::vector<cv::Mat>& shared_images,
                                      const std::vector<cv::Mat>* motion_images = nullptr);

// The cameras moved beyond what a re-alignment follows ("CAM_n"), left out of watching and
// scoring until the board is calibrated anew; locks the session.
nlohmann::json displaced_cameras(Session& session);

// Whether the engine still measures its detection noise on stable triplets: then each stable
// triplet has to be handed in as it comes (otherwise only the last one before an event counts).
bool samples_stable_triplets(Session& session);

// Whether any camera's quarter-size `motion_images` differ from the motion references as the
// motion step measures a change (any changed pixel); true as well when the step could not tell
// (no references yet, sizes that do not fit); false for a session that is not armed.
bool motion_change_seen(Session& session, const std::vector<cv::Mat>& motion_images);

// Touches again the memory the camera workers' decisions use (after the allocator gave free
// memory back to the system); nothing for a session that is not armed, nor while pictures come
// from the picture pool (which keeps what the last decisions used).
void refresh_decision_memory(Session& session);

// Copies one image of a camera record: kind 0 frame, 1 current, 2 mask, any other the spare.
// 0 copied, -1 bad arguments, -2 empty image or size mismatch.
int copy_session_image(Session& session, int camera, int kind, void* dst, std::size_t len);

}  // namespace orv::classic
