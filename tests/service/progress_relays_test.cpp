// The progress relays on their own: the four positions of each shape, the
// hub channel's writing of texts, and nothing pushed once the route's
// request has been aborted.

#include "service/app/progress_relays.hpp"

#include <gtest/gtest.h>

#include "test_host.hpp"

namespace kt450::service::testing {
namespace {

TEST(ProgressRelays, FillTheFourPositionsOfTheirShape) {
  RecordingHubClients hub;
  RelayProgressToClients relay(hub, CancellationToken::None());
  const DateTime reported = DateTime::Create(2024, 3, 5, 14, 7, 9, 0, DateTimeKind::Utc);
  const DateTime requested = DateTime::Create(2025, 1, 2, 3, 4, 5, 5'000'000);

  relay.Steps()("It's \"Ölstand\" <ok> \\ \r\n");
  relay.WithPort()("SearchingForInterlockOn", "/dev/ttyUSB0");
  relay.WithDateTime()("SettingTime", reported);
  relay.WithDateTime()("TimeSet", std::nullopt);
  relay.WithRequestedDateTime(requested)("SettingTime", reported);
  relay.WithRequestedDateTime(requested)("TimeSet", std::nullopt);

  const std::vector<std::pair<std::string, std::string>> expected = {
      {"SendMessageToClient", R"(["It's \"Ölstand\" <ok> \\ \r\n",null,null,null])"},
      {"SendMessageToClient", R"(["SearchingForInterlockOn","/dev/ttyUSB0",null,null])"},
      {"SendMessageToClient", R"(["SettingTime",null,null,"2024-03-05T14:07:09Z"])"},
      {"SendMessageToClient", R"(["TimeSet",null,null,null])"},
      {"SendMessageToClient", R"(["SettingTime",null,null,"2025-01-02T03:04:05.5"])"},
      {"SendMessageToClient", R"(["TimeSet",null,null,"2025-01-02T03:04:05.5"])"},
  };
  EXPECT_EQ(hub.Messages(), expected);
}

TEST(ProgressRelays, PushNothingOnceTheRequestIsAborted) {
  RecordingHubClients hub;
  CancellationTokenSource aborted;
  StepProgress relay = RelayProgressToClients(hub, aborted.Token()).Steps();

  relay("before");
  aborted.Cancel();
  relay("after");

  ASSERT_EQ(hub.Messages().size(), 1u);
  EXPECT_EQ(hub.Messages()[0].second, R"(["before",null,null,null])");
}

}  // namespace
}  // namespace kt450::service::testing
