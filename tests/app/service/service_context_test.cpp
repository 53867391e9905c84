#include "service/service_context.h"

#include <gtest/gtest.h>

namespace orv::service {
namespace {

TEST(ServiceContext, ScopeObjectHasEveryKeyWithNullForWhatIsAbsent) {
  ServiceContext bare;
  bare.run = "77-1";
  EXPECT_EQ(core::json::write_compact(bare.to_json()),
            R"({"binding":null,"local_test":false,"physical_round":null,"physical_run":"",)"
            R"("round_bound":false,"run":"77-1","takeout_id":null})");

  ServiceContext full = bare;
  full.local_test = true;
  full.round_bound = true;
  full.takeout_id = "takeout:77-1:3";
  full.physical_round = Json(3);
  full.physical_run = "77-1";
  full.binding = ContextBinding{"u", "b", "\"g\"", Json::array({1, 2, 3, 0})};
  const Json scope = full.to_json();
  EXPECT_EQ(scope["binding"], Json({{"board", "b"}, {"game", "\"g\""}, {"owner", "u"}, {"turn", {1, 2, 3, 0}}}));
  EXPECT_EQ(scope["takeout_id"], "takeout:77-1:3");
  EXPECT_EQ(scope["physical_round"], 3);
  EXPECT_EQ(scope["round_bound"], true);
}

}  // namespace
}  // namespace orv::service
