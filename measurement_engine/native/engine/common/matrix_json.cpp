/*
 * Converts between nested JSON rows and the flat row-major array, element [i][j] being m[i * 3 +
 * j], so [1][2] is m[5].
 */
#include "common/matrix_json.h"

namespace orv::runtime {

Matrix33 matrix33_from_json(const nlohmann::json& value) {
  Matrix33 m{};
  for (std::size_t i = 0; i < 3; ++i) {
    for (std::size_t j = 0; j < 3; ++j) {
      // at() throws on a missing row or element, so a short matrix is never filled up with zeros.
      const nlohmann::json& element = value.at(i).at(j);
      // A null, string or boolean raises the library's own error type, so callers need one
      // handler.
      if (!element.is_number()) {
        throw nlohmann::json::type_error::create(
            302, std::string("type must be number, but is ") + element.type_name(), &element);
      }
      m[i * 3 + j] = element.get<double>();
    }
  }
  return m;
}

nlohmann::json matrix33_to_json(const Matrix33& m) {
  nlohmann::json rows = nlohmann::json::array();
  for (std::size_t i = 0; i < 3; ++i) {
    nlohmann::json row = nlohmann::json::array();
    for (std::size_t j = 0; j < 3; ++j) row.push_back(static_cast<double>(m[i * 3 + j]));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace orv::runtime
