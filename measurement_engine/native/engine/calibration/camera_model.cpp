/*
 * Converts camera models between the in-memory struct and their JSON form. Reading is strict about
 * what projection needs (sizes, matrices and plausible intrinsics) and lenient about the quality
 * figures, which fall back to defaults. Writing also covers failed models, which
 * parse_camera_model refuses, and the reason text is written but not read back. Non-finite numbers
 * become null on the way out; on the way in, null is an error inside a matrix and means the
 * default for an optional member.
 */
#include "calibration/camera_model.h"

#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "common/json_out.h"
#include "common/start_codes.h"

namespace orv::calibration {
namespace {

using nlohmann::json;

// Raises the JSON library's own exception type, so callers handle these checks like the errors
// from get and at.
[[noreturn]] void type_error(const std::string& expected, const json& value) {
  throw json::type_error::create(
      302, "type must be " + expected + ", but is " + std::string(value.type_name()), &value);
}

// Any JSON number (floating values truncated) or boolean, as the image sizes accept them; a
// size beyond 32 bits is no image size.
int read_size(const json& value) {
  if (!value.is_boolean() && !value.is_number()) type_error("number", value);
  const auto size = orv::json::whole_int32(value);
  if (!size) throw std::runtime_error(runtime::start_code::kInvalidCameraModel);
  return *size;
}

// An optional member: absent or null (how non-finite numbers are written) gives the default.
template <typename T>
T optional(const json& object, const char* key, T fallback) {
  // Only absent or null gives the fallback; a present value of an unsuitable type still throws.
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  return it->template get<T>();
}

// %.10g, the number format of the camera model text; non-finite numbers become null so that
// the text always reads back as JSON.
void append_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Ten significant digits are kept, so a value read back can differ slightly: 1234.567890123 is
  // written as 1234.56789.
  out += fmt::format("{:.10g}", value);
}

// Any value other than 0 or 1 reads as "rot", so an unexpected rating comes out as the worst one.
const char* ampel_text(int ampel) {
  return ampel == 0 ? "gruen" : ampel == 1 ? "gelb" : "rot";
}

}  // namespace

cv::Mat read_model_matrix(const json& value, int rows, int cols) {
  if (!value.is_array() || value.size() != static_cast<std::size_t>(rows * cols)) {
    throw std::runtime_error(runtime::start_code::kInvalidCameraModel);
  }
  cv::Mat m(rows, cols, CV_64F);
  for (int i = 0; i < rows * cols; ++i) {
    const json& element = value[static_cast<std::size_t>(i)];
    // Checked before the type test, because null is how the writer stores a non-finite number and
    // should be reported as such, not as a type error.
    if (element.is_null()) throw std::runtime_error(runtime::start_code::kNonfiniteCameraModel);
    if (!element.is_number()) type_error("number", element);
    const double v = element.get<double>();
    if (!std::isfinite(v)) throw std::runtime_error(runtime::start_code::kNonfiniteCameraModel);
    // Row-major order: with 3 columns, element 5 goes to row 1, column 2.
    m.at<double>(i / cols, i % cols) = v;
  }
  return m;
}

// A returned model always has ok set and complete, finite matrices of the expected shapes;
// anything less throws.
CameraModel parse_camera_model(const json& value) {
  CameraModel model;
  const json& ok = value.at("ok");
  if (!ok.is_boolean()) type_error("boolean", ok);
  if (!ok.get<bool>()) throw std::runtime_error(runtime::start_code::kCameraModelNotValid);
  model.ok = true;
  model.breite = read_size(value.at("breite"));
  model.hoehe = read_size(value.at("hoehe"));
  model.K = read_model_matrix(value.at("K"), 3, 3);
  model.dist = read_model_matrix(value.at("dist"), 1, 5);
  model.rvec = read_model_matrix(value.at("rvec"), 3, 1);
  model.tvec = read_model_matrix(value.at("tvec"), 3, 1);
  const double fx = model.K.at<double>(0, 0), fy = model.K.at<double>(1, 1);
  // The bound on the first distortion term is the same one solve_camera applies before it accepts
  // a calibration.
  if (!(fx > 0) || !(fy > 0) || std::fabs(model.K.at<double>(2, 2) - 1.0) > 1e-6 ||
      !(std::fabs(model.dist.at<double>(0, 0)) < 1.0)) {
    throw std::runtime_error(runtime::start_code::kInvalidCameraIntrinsics);
  }
  // The defaults are pessimistic: a record without quality fields reads as "rot", with the 20
  // unsure and an RMS of 999, so missing data cannot pass for a good calibration. An unknown
  // colour word also becomes 2.
  const std::string ampel = optional<std::string>(value, "ampel", "rot");
  model.ampel = ampel == "gruen" ? 0 : ampel == "gelb" ? 1 : 2;
  model.zwanzig_sicher = optional<bool>(value, "zwanzig_sicher", false);
  model.kreuzungen_erkannt = optional<int>(value, "kreuzungen_erkannt", 0);
  model.kreuzungen_passend = optional<int>(value, "kreuzungen_passend", 0);
  model.rms_px = optional<double>(value, "rms_px", 999.0);
  model.farbe = optional<double>(value, "farbe", 0.0);
  model.ms_modell = optional<double>(value, "ms_modell", 0.0);
  model.ms_gesamt = optional<double>(value, "ms_gesamt", 0.0);
  return model;
}

void write_matrix_json(std::string& out, const cv::Mat& matrix) {
  out += '[';
  // The loop below walks the elements through one pointer, which requires storage without gaps
  // between rows; a view into a larger matrix is copied first.
  const cv::Mat m = matrix.isContinuous() ? matrix : matrix.clone();
  cv::Mat doubles;
  m.convertTo(doubles, CV_64F);
  for (int i = 0; i < static_cast<int>(doubles.total()); ++i) {
    if (i > 0) out += ',';
    append_number(out, doubles.ptr<double>()[i]);
  }
  out += ']';
}

std::string camera_model_result_text(const CameraModel& model) {
  std::string out = "{\"ok\":";
  out += model.ok ? "true" : "false";
  // The sizes and matrices are left out for a failed model, whose matrices may be empty. The
  // remaining keys are written in both cases.
  if (model.ok) {
    out += fmt::format(",\"breite\":{},\"hoehe\":{}", model.breite, model.hoehe);
    out += ",\"K\":";
    write_matrix_json(out, model.K);
    out += ",\"dist\":";
    write_matrix_json(out, model.dist);
    out += ",\"rvec\":";
    write_matrix_json(out, model.rvec);
    out += ",\"tvec\":";
    write_matrix_json(out, model.tvec);
  }
  out += fmt::format(",\"ampel\":\"{}\",\"zwanzig_sicher\":{}", ampel_text(model.ampel),
                     model.zwanzig_sicher ? "true" : "false");
  out += fmt::format(",\"kreuzungen_erkannt\":{},\"kreuzungen_passend\":{}",
                     model.kreuzungen_erkannt, model.kreuzungen_passend);
  const std::pair<const char*, double> numbers[] = {{"rms_px", model.rms_px},
                                                    {"farbe", model.farbe},
                                                    {"ms_modell", model.ms_modell},
                                                    {"ms_gesamt", model.ms_gesamt}};
  for (const auto& [key, number] : numbers) {
    out += fmt::format(",\"{}\":", key);
    append_number(out, number);
  }
  // Escaped, so that any reason text keeps the line valid JSON.
  out += ",\"grund\":" + json(model.grund).dump(-1, ' ', false, json::error_handler_t::replace);
  out += '}';
  return out;
}

// Clones the matrices so that refining the returned geometry in place cannot alter the model.
CameraGeometry to_camera_geometry(const CameraModel& model) {
  CameraGeometry g;
  g.width = model.breite;
  g.height = model.hoehe;
  g.K = model.K.clone();
  g.dist = model.dist.clone();
  g.rvec = model.rvec.clone();
  g.tvec = model.tvec.clone();
  return g;
}

}  // namespace orv::calibration
