// 3x3 matrices in the library's JSON: an array of three rows of three numbers.
#pragma once

#include <array>
#include <nlohmann/json.hpp>

namespace orv::runtime {

using Matrix33 = std::array<double, 9>;  // row-major

// Reads [i][j] for i, j in 0..2 with bounds-checked access; extra rows or columns are ignored.
// Throws nlohmann's type or range error for anything else.
Matrix33 matrix33_from_json(const nlohmann::json& value);

nlohmann::json matrix33_to_json(const Matrix33& m);

}  // namespace orv::runtime
