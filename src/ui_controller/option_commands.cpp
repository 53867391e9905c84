// The arms that change one option of the recognition or of the data sharing. The service stores
// it in the account's preferences and applies it where it can; the window's switch shows the root
// state's value, which is written once the service has answered (the two switches the screen
// writes at once are put back when the service refuses).
#include "ui_controller/command_arms.h"

#include "localization/text.h"

namespace orv::ui_controller::arms {
namespace {

using core::json::member;

// The key becomes a field beside the command, as in {"command": "engine_options_save",
// "settle_ms": 200}. Each request carries one option, so the others are not mentioned and cannot
// be overwritten with stale values from here.
core::Result<Json> save_option(Ctx& c, const char* key, Json value) {
  return request(c, {{"command", "engine_options_save"}, {key, std::move(value)}});
}

// The option's new state and when it takes effect.
std::string applied_text(const Json& reply, const std::string& state) {
  // Compared with true instead of converted, so a reply that lacks the field or holds another type
  // reads as "from the next board start".
  return member(reply, "applied_live") == true ? localization::compose("{} · sofort wirksam", state)
                                               : localization::compose("{} · gilt ab dem nächsten Boardstart", state);
}

// Writes a switch's new value once the service answered.
void show(const WorkerEnv& env, const char* property, Value value) {
  // The value is moved into the closure, but `property` is kept as a bare pointer: pass a string
  // literal, as the arms here do, because the text must still exist when the UI thread runs this.
  env.post([property, value = std::move(value)](WindowView& view) { view.set(property, value); });
}

}  // namespace

// Only 200 gets the text for the long settle time; any other value is described as the short one.
// A further duration would need a text of its own.
Outcome run(command::SetSettleTime cmd, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = save_option(c, "settle_ms", cmd.ms);
  if (!reply.ok()) return reply.error();
  show(env, "settle_ms", cmd.ms);
  return applied_text(*reply, cmd.ms == 200 ? localization::fixed_text("Ruhezeit lang · 6 Bilder (200 ms), ohne frühe Auswertung")
                                            : localization::fixed_text("Ruhezeit kurz · 3 Bilder (100 ms), mit früher Auswertung"));
}

Outcome run(command::SetDart3d cmd, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = save_option(c, "dart_3d", cmd.enabled);
  if (!reply.ok()) return reply.error();
  // Takes the state the service reports, not the one requested. If the user switches it on and the
  // reply says false or lacks the field, the switch shows off and the message says so too.
  const bool applied = member(member(*reply, "applied"), "dart_3d") == true;
  show(env, "dart_3d", applied);
  return applied_text(*reply, applied ? localization::fixed_text("3D-Pfeilprüfung aktiv")
                                      : localization::fixed_text("3D-Pfeilprüfung aus"));
}

Outcome run(command::SetRecordReports cmd, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = save_option(c, "record_reports", cmd.enabled);
  if (!reply.ok()) {
    // The screen has already moved this switch, so a refusal writes the opposite of the request,
    // which for a boolean is the earlier state. On success nothing is posted, as the switch
    // already shows the value.
    show(env, "record_reports", !cmd.enabled);
    return reply.error();
  }
  return cmd.enabled ? localization::fixed_text("Rundenberichte an · gilt ab dem nächsten Boardstart")
                     : localization::fixed_text("Rundenberichte aus · gilt ab dem nächsten Boardstart");
}

// The switch gets the requested value, since the reply is checked just for success. A refusal
// posts nothing here.
Outcome run(command::SetShareCalibrationSamples cmd, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = save_option(c, "share_calibration_samples", cmd.enabled);
  if (!reply.ok()) return reply.error();
  show(env, "share_calibration_samples", cmd.enabled);
  return std::string(cmd.enabled ? "Kalibrierbilder werden bei Fehlschlägen zur Verbesserung gesendet"
                                 : "Kalibrierbilder werden nicht mehr gesendet");
}

// Sharing and recording take effect at different times, which is why the text for switching on
// names the next board start and the one for switching off does not.
Outcome run(command::SetShareCorrectionSamples cmd, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = save_option(c, "share_correction_samples", cmd.enabled);
  if (!reply.ok()) return reply.error();
  show(env, "share_correction_samples", cmd.enabled);
  return std::string(cmd.enabled ? "Korrekturbilder werden automatisch geteilt · Aufzeichnung gilt ab nächstem Boardstart"
                                 : "Automatisches Teilen von Korrekturbildern aus");
}

// The message is fixed and does not look at "applied_live", so it says nothing about when the
// change takes effect.
Outcome run(command::SetAutoRealign cmd, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = save_option(c, "auto_realign", cmd.enabled);
  if (!reply.ok()) return reply.error();
  show(env, "auto_realign", cmd.enabled);
  return std::string(cmd.enabled ? "Verschobene Kameras werden automatisch neu ausgerichtet"
                                 : "Automatische Nachausrichtung aus · bei verschobener Kamera nur ein Hinweis");
}

// Follows the same order as its neighbours: save first, then show, so the window does not display
// a value the service refused.
Outcome run(command::SetAdaptiveThreshold cmd, Ctx& c, const WorkerEnv& env) {
  core::Result<Json> reply = save_option(c, "adaptive_threshold", cmd.enabled);
  if (!reply.ok()) return reply.error();
  show(env, "adaptive_threshold", cmd.enabled);
  return std::string(cmd.enabled ? "Experiment automatische Schwelle an" : "Experiment automatische Schwelle aus");
}

// Starts or ends a recording with a command of its own instead of saving an option, so no property
// is written and the environment stays unused. The request holds no duration; the five minutes
// appear just in the message, and a change of the limit must be repeated there.
Outcome run(command::SetAnalysisRecording cmd, Ctx& c, const WorkerEnv&) {
  core::Result<Json> reply = request(c, {{"command", "analysis_record"}, {"enabled", cmd.enabled}});
  if (!reply.ok()) return reply.error();
  return std::string(cmd.enabled ? "Admin-Bewegungsaufzeichnung läuft höchstens 5 Minuten. Nach dem Problem Board "
                                   "stoppen und Analyse exportieren."
                                 : "Admin-Bewegungsaufzeichnung beendet");
}

}  // namespace orv::ui_controller::arms
