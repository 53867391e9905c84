// The build's model key string: two tables made by the build from its model-key setting, whose
// byte-wise exclusive-or is the key. Neither table alone is the key.
#include "calibration/board_model_file.h"
#include "model_key_tables.h"

namespace orv::calibration {

static_assert(sizeof(kModelKeyTableA) == kModelKeyTextSize);
static_assert(sizeof(kModelKeyTableB) == kModelKeyTextSize);

void model_key_text(ModelKeyText& out) {
  // volatile reads: the tables are combined here, at run time, not folded into one constant.
  const volatile unsigned char* a = kModelKeyTableA;
  const volatile unsigned char* b = kModelKeyTableB;
  for (std::size_t i = 0; i < kModelKeyTextSize; ++i) out.data()[i] = a[i] ^ b[i];
}

}  // namespace orv::calibration
