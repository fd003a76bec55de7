// Connect, model resolution, reboot, ping, reset and disposal of the session,
// against the scripted line.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "device/kt450_helper.hpp"
#include "model/buffers.hpp"
#include "tests/device/session_fixture.hpp"

namespace kt450::fake {
namespace {

using namespace std::chrono_literals;

std::vector<Call> ConnectExchanges(bool asksType) {
  std::vector<Call> calls{Write(frames::GetDetails, 2000ms), ReadCrc(22, 3000ms),
                          Write(frames::GetInfo, 2000ms), ReadCrc(10, 3000ms)};
  if (asksType) {
    calls.push_back(Write(frames::TypeQuery, 1000ms));
    calls.push_back(ReadCrc(4, 2000ms));
  }
  return calls;
}

struct ConnectCase {
  const char* name;
  KT450Variant unit;
  std::uint8_t minor;
  std::optional<kt450::Model> typeReply;  // asked only when set
  kt450::Model expected;
};

class ConnectTest : public SessionFixture, public ::testing::WithParamInterface<ConnectCase> {};

TEST_P(ConnectTest, ReadsTheIdentityAndResolvesTheModel) {
  const ConnectCase& c = GetParam();
  sim::Identity identity = Unit(c.unit, 4, c.minor);
  identity.handsetSerial = "HS123456";
  identity.controlboxSerial = "CB654321";
  identity.density = 321;
  line_->Answer(DetailsReply(identity)).Answer(InfoReply(identity));
  if (c.typeReply) line_->Answer(TypeReply(*c.typeReply));

  const auto scope = Run(KT450Scope::CreateAsync(medium_, logger_, PortSteps(), {}, clock_));

  EXPECT_EQ(line_->transcript, ConnectExchanges(c.typeReply.has_value()));
  EXPECT_EQ(scope->Model(), c.expected);
  EXPECT_EQ(scope->Details(), DetailsOf(identity));
  EXPECT_EQ(scope->FirmwareVersion(), FirmwareOf(identity));
  EXPECT_FALSE(scope->Configuration() || scope->Conditions() || scope->Gyroscope() ||
               scope->Alternatives() || scope->LastService() || scope->Diagnostics() ||
               scope->LanguageVersion());
  EXPECT_EQ(steps_, std::vector<std::string>{"InterlockFound /dev/ttyFAKE0"});
  const auto* established = FindLog(
      "Established connection with an {Model}, running {FirmwareVersion}, with DetailBuffer "
      "{Details}");
  ASSERT_NE(established, nullptr);
  EXPECT_EQ(established->level, LogLevel::Information);
  EXPECT_EQ(established->values,
            (std::vector<std::string>{ToString(c.expected), ToString(FirmwareOf(identity)),
                                      ToString(DetailsOf(identity))}));
}

INSTANTIATE_TEST_SUITE_P(
    Units, ConnectTest,
    ::testing::Values(
        ConnectCase{
            "ControlboxIsFndWithoutAsking", KT450Variant::Controlbox, 18, {}, kt450::Model::FND},
        ConnectCase{
            "HandsetBefore411IsUnknown", KT450Variant::Handset, 10, {}, kt450::Model::Unknown},
        ConnectCase{"HandsetFrom411IsAsked", KT450Variant::Handset, 11, kt450::Model::OLED,
                    kt450::Model::OLED},
        ConnectCase{"Handset418IsAsked", KT450Variant::Handset, 18, kt450::Model::FND,
                    kt450::Model::FND},
        ConnectCase{"NoUnitIsUnknown", KT450Variant::None, 18, {}, kt450::Model::Unknown}),
    [](const auto& info) { return info.param.name; });

TEST_F(SessionFixture, ResolveModelPassesTheUnitsOwnAnswerThrough) {
  // A model byte that names no member travels unchanged.
  line_->Answer(TypeReply(static_cast<kt450::Model>(7)));
  const Parser parser;
  const auto model = Run(KT450Helper::ResolveModel(*medium_, parser, KT450Variant::Handset,
                                                   FirmwareVersion{4, 11, {}, 0}, {}));
  EXPECT_EQ(static_cast<int>(model), 7);
  EXPECT_EQ(line_->transcript,
            (std::vector<Call>{Write(frames::TypeQuery, 1000ms), ReadCrc(4, 2000ms)}));
}

TEST_F(SessionFixture, ConnectFailsWithTheErrorOfTheStepThatFailed) {
  const sim::Identity identity = Unit(KT450Variant::Controlbox, 4, 18);
  struct Case {
    std::vector<Reply> replies;
    std::string failure;
    std::vector<std::string> steps;
  };
  const std::vector<Case> cases{
      {{Reply::Silence()}, "kt450::TaskCanceledException: A task was canceled.", {}},
      {{Reply::Data(InfoReply(identity))},
       "kt450::InterlockReadException: Wrong buffer length for ParseDetails, expected: 24 or 26, "
       "actual: 14",
       {}},
      // The details reply has been read: the port has been reported.
      {{Reply::Data(DetailsReply(identity)), Reply::Silence()},
       "kt450::TaskCanceledException: A task was canceled.",
       {"InterlockFound /dev/ttyFAKE0"}},
      {{Reply::Data(DetailsReply(identity)), Reply::Data(DetailsReply(identity))},
       "kt450::InterlockReadException: Wrong buffer length for ParseInfo, expected: 14 or 12, "
       "actual: 24",
       {"InterlockFound /dev/ttyFAKE0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure);
    Forget();
    for (const auto& reply : c.replies) line_->Answer(reply);
    EXPECT_EQ(Failure(KT450Scope::CreateAsync(medium_, logger_, PortSteps(), {}, clock_)),
              c.failure);
    EXPECT_EQ(steps_, c.steps);
    EXPECT_EQ(FindLog("Established connection with an {Model}, running {FirmwareVersion}, with "
                      "DetailBuffer {Details}"),
              nullptr);
    EXPECT_FALSE(medium_->Disposed());  // the medium is still the caller's
  }
}

// A session whose configuration is cached, so that a test can tell whether
// the cache survives.
class CachedSessionTest : public SessionFixture {
 protected:
  std::shared_ptr<KT450Scope> OpenWithConfiguration(const sim::Identity& identity) {
    auto scope = Open(identity);
    Cache(*scope, sim::MakeFrame(0x63, sim::EncodePayload(sim::Configuration{})),
          [](KT450Scope& s, StepProgress p) { return s.LoadConfigurationAsync(p, {}); });
    return scope;
  }
};

TEST_F(CachedSessionTest, RebootWaitsForTheUnitsQuietLineAndReadsTheIdentityAgain) {
  struct Case {
    KT450Variant unit;
    std::chrono::milliseconds quietTime;
  };
  for (const Case c :
       {Case{KT450Variant::Handset, 2000ms}, Case{KT450Variant::Controlbox, 4000ms}}) {
    SCOPED_TRACE(ToString(c.unit));
    const auto scope = OpenWithConfiguration(Unit(c.unit, 4, 10));
    const auto cached = scope->Configuration();
    // The interlock comes back with other firmware and serial numbers.
    sim::Identity after = Unit(c.unit, 4, 12);
    after.handsetSerial = "HS999999";
    line_->Answer(DetailsReply(after)).Answer(InfoReply(after));
    if (c.unit == KT450Variant::Handset) line_->Answer(TypeReply(kt450::Model::OLED));

    Run(scope->RebootAsync({}));

    std::vector<Call> expected{Write(frames::Reboot, 1000ms), Delay(2000ms),
                               ReadQuiet(c.quietTime, true), Flush()};
    const auto reread = ConnectExchanges(c.unit == KT450Variant::Handset);
    expected.insert(expected.end(), reread.begin(), reread.end());
    EXPECT_EQ(line_->transcript, expected);
    EXPECT_EQ(scope->Details(), DetailsOf(after));
    EXPECT_EQ(scope->FirmwareVersion(), FirmwareOf(after));
    EXPECT_EQ(scope->Model(),
              c.unit == KT450Variant::Handset ? kt450::Model::OLED : kt450::Model::FND);
    EXPECT_EQ(scope->Configuration(), cached);
    EXPECT_EQ(Logged(LogLevel::Information).front(), "Rebooting interlock");
    EXPECT_TRUE(steps_.empty());
  }
}

TEST_F(CachedSessionTest, RebootThatGoesWrongIsLoggedAndKeepsTheIdentity) {
  const sim::Identity before = Unit(KT450Variant::Controlbox, 4, 10);
  const sim::Identity after = Unit(KT450Variant::Controlbox, 4, 12);
  struct Case {
    const char* name;
    std::function<void(FakeLine&)> script;
    std::size_t exchanges;  // how far the reboot got
    std::string error;
  };
  const std::vector<Case> cases{
      {"the reboot frame is not written",
       [](FakeLine& line) {
         line.ports[FakeLine::DefaultPort].writes.push_back(Reply::Failure(IOException()));
       },
       1, "I/O error occurred."},
      {"the details are not read again", [](FakeLine&) {}, 5, "A task was canceled."},
      {"the firmware version is not read again",
       [&](FakeLine& line) { line.Answer(DetailsReply(after)).Answer(DetailsReply(after)); }, 7,
       "Wrong buffer length for ParseInfo, expected: 14 or 12, actual: 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto scope = OpenWithConfiguration(before);
    c.script(*line_);

    EXPECT_EQ(Failure(scope->RebootAsync({})), "");

    EXPECT_EQ(line_->Exchanges().size(), c.exchanges);
    const auto* failed = FindLog("Unable to send reboot signal");
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->level, LogLevel::Error);
    EXPECT_EQ(failed->error, c.error);
    EXPECT_EQ(scope->Details(), DetailsOf(before));
    EXPECT_EQ(scope->FirmwareVersion(), FirmwareOf(before));
    EXPECT_TRUE(scope->Configuration().has_value());
    line_->ports.clear();
  }
}

TEST_F(SessionFixture, RebootWithACancelledTokenSwallowsTheCancellation) {
  const auto scope = Open(Unit(KT450Variant::Handset, 4, 10));
  CancellationTokenSource source;
  source.Cancel();
  EXPECT_EQ(Failure(scope->InternalRebootAsync(source.Token())), "");
  EXPECT_NE(FindLog("Unable to send reboot signal"), nullptr);
}

struct PingCase {
  const char* name;
  std::chrono::milliseconds limit;
  int silentTries;  // before the interlock answers; all of them when it never does
  bool answers;
  std::string failure;
  std::chrono::milliseconds endsAt;
};

class PingTest : public SessionFixture, public ::testing::WithParamInterface<PingCase> {};

// The per-try time-out doubles from 150 ms; the pause after a failed try is
// half of it, capped at 2000 ms; the limit starts after the first 150 ms.
TEST_P(PingTest, RetriesWithGrowingTimeOutsUntilTheInterlockAnswersOrTheLimitPasses) {
  const PingCase& c = GetParam();
  const auto scope = Open(Unit(KT450Variant::Controlbox, 4, 18));
  for (int i = 0; i < c.silentTries; ++i) line_->Answer(Reply::Silence());
  if (c.answers) line_->Answer(InfoReply(Unit(KT450Variant::Controlbox, 4, 18)));

  EXPECT_EQ(Failure(scope->PingUntilResponse(c.limit, {})), c.failure);

  std::vector<Call> expected{Delay(150ms), Limit(c.limit)};
  std::chrono::milliseconds timeout = 150ms;
  const int tries = c.silentTries + (c.answers ? 1 : 0);
  for (int i = 0; i < tries; ++i) {
    expected.push_back(Write(frames::GetInfo, timeout));
    expected.push_back(ReadCrc(10, timeout));
    const bool last = i == tries - 1;
    if (last && c.answers) {
      expected.push_back(ReadQuiet(100ms, false));
    } else if (!last || c.failure.find("A task was canceled.") != std::string::npos ||
               c.failure.find("The task was canceled") != std::string::npos) {
      expected.push_back(Delay(std::min(timeout, std::chrono::milliseconds(4000)) / 2));
    }
    timeout *= 2;
  }
  EXPECT_EQ(line_->transcript, expected);
  EXPECT_EQ(Logged(LogLevel::Information),
            std::vector<std::string>(static_cast<std::size_t>(c.silentTries), "Not ready yet"));
  EXPECT_EQ(line_->clock.Elapsed(), c.endsAt);
  EXPECT_EQ(scope->FirmwareVersion(), FirmwareOf(Unit(KT450Variant::Controlbox, 4, 18)));
}

INSTANTIATE_TEST_SUITE_P(
    Tries, PingTest,
    ::testing::Values(PingCase{"AnswerAtOnce", 10s, 0, true, "", 250ms},
                      PingCase{"AnswerOnTheThirdTry", 10s, 2, true, "",
                               150ms + 150ms + 75ms + 300ms + 150ms + 100ms},
                      // Six tries of 150 to 4800 ms; the limit passes during the sixth, and its
                      // pause fails at once, 10.15 s after the call.
                      PingCase{"NeverWithTenSeconds", 10s, 6, false,
                               "kt450::TaskCanceledException: A task was canceled.", 10150ms},
                      PingCase{"NeverWithThirtySeconds", 30s, 8, false,
                               "kt450::TaskCanceledException: A task was canceled.", 30150ms},
                      // The first pause ends exactly when the limit passes: the next try is
                      // not started.
                      PingCase{"LimitPassesBetweenTwoTries", 225ms, 1, false,
                               "kt450::TaskCanceledException: The task was canceled", 375ms}),
    [](const auto& info) { return info.param.name; });

TEST_F(SessionFixture, PingErrorBetweenTriesCarriesTheCancellationAsItsCause) {
  const auto scope = Open(Unit(KT450Variant::Controlbox, 4, 18));
  line_->Answer(Reply::Silence());
  ExpectOwnCancellation(scope->PingUntilResponse(225ms, {}), "The task was canceled");
}

TEST_F(SessionFixture, PingCountsAWrongOrFailedReplyAsAFailedTry) {
  const auto scope = Open(Unit(KT450Variant::Controlbox, 4, 18));
  line_->Answer(DetailsReply(Unit(KT450Variant::Controlbox, 4, 18)))
      .Answer(Reply::Failure(InterlockReadException("Port is closed")))
      .Answer(InfoReply(Unit(KT450Variant::Controlbox, 4, 18)));
  EXPECT_EQ(Failure(scope->PingUntilResponse(10s, {})), "");
  EXPECT_EQ(Logged(LogLevel::Information),
            (std::vector<std::string>{"Not ready yet", "Not ready yet"}));
}

TEST_F(SessionFixture, PingWithACancelledTokenEndsInTheFirstPause) {
  const auto scope = Open(Unit(KT450Variant::Controlbox, 4, 18));
  CancellationTokenSource source;
  source.Cancel();
  EXPECT_EQ(Failure(scope->PingUntilResponse(10s, source.Token())),
            "kt450::TaskCanceledException: A task was canceled.");
  EXPECT_EQ(line_->transcript, std::vector<Call>{Delay(150ms)});
}

TEST_F(SessionFixture, ResetDropsTheCachedRecordsButTheDiagnostics) {
  const auto scope = Open(Unit(KT450Variant::Controlbox, 4, 18));
  line_->Answer(sim::MakeFrame(0x63, sim::EncodePayload(sim::Configuration{})))
      .Answer(sim::MakeFrame(0x62, sim::EncodePayload(sim::Options{})))
      .Answer(sim::MakeFrame(0x68, sim::EncodePayload(sim::Diagnostics{}, 1)));
  Run(scope->LoadConfigurationAsync(Steps(), {}));
  Run(scope->LoadAlternativesAsync(Steps(), {}));
  Run(scope->LoadDiagnosticsAsync({}, Steps(), {}));
  const auto diagnostics = scope->Diagnostics();
  Forget();

  scope->Reset();

  EXPECT_FALSE(scope->Configuration() || scope->Conditions() || scope->Gyroscope() ||
               scope->Alternatives() || scope->LastService() || scope->LanguageVersion());
  EXPECT_EQ(scope->Diagnostics(), diagnostics);
  EXPECT_EQ(Logged(LogLevel::Information),
            std::vector<std::string>{"Resetting Interlocks API settings cache"});
  EXPECT_TRUE(line_->transcript.empty());
}

TEST_F(CachedSessionTest, DisposalReleasesTheMediumAndKeepsTheLastValues) {
  const sim::Identity identity = Unit(KT450Variant::Controlbox, 4, 18);
  const auto scope = OpenWithConfiguration(identity);
  const auto cached = scope->Configuration();

  Run(scope->DisposeAsync());

  EXPECT_TRUE(medium_->Disposed());
  EXPECT_EQ(line_->transcript, std::vector<Call>{Dispose()});
  EXPECT_TRUE(logger_->lines.empty());
  EXPECT_EQ(scope->Details(), DetailsOf(identity));
  EXPECT_EQ(scope->Configuration(), cached);
  EXPECT_EQ(Failure(scope->LoadDiagnosticsAsync({}, Steps(), {})),
            "kt450::InterlockReadException: Port is closed");
}

// Operations started together on one session run one after another, each
// with all its exchanges; which of the waiting ones goes next is not fixed.
TEST_F(SessionFixture, OperationsOfOneSessionDoNotInterleave) {
  const sim::Identity identity = Unit(KT450Variant::Controlbox, 4, 18);
  const auto scope = Open(identity);
  const Bytes diagnosticsRequest{0x02, 0x5E, 0x03, 0x01, 0x00, 0x00, 0xB0, 0xF9};
  line_
      ->AnswerTo(diagnosticsRequest,
                 sim::MakeFrame(0x68, sim::EncodePayload(sim::Diagnostics{}, 1)))
      .AnswerTo(frames::GetDetails, DetailsReply(identity))
      .AnswerTo(frames::GetInfo, InfoReply(identity))
      .AnswerTo(frames::GetOptions, sim::MakeFrame(0x62, sim::EncodePayload(sim::Options{})));
  int ended = 0;
  const auto count = [&ended](std::exception_ptr error) { ended += error ? 100 : 1; };
  boost::asio::co_spawn(io_, scope->LoadDiagnosticsAsync({}, Steps(), {}), count);
  boost::asio::co_spawn(io_, scope->RebootAsync({}), count);
  boost::asio::co_spawn(io_, scope->LoadAlternativesAsync(Steps(), {}), count);
  io_.run_for(10s);
  ASSERT_EQ(ended, 3);

  std::vector<std::vector<Call>> blocks{
      {Write(diagnosticsRequest, 2000ms), ReadCrc(27, 3000ms)},
      {Write(frames::Reboot, 1000ms), Delay(2000ms), ReadQuiet(4000ms, true), Flush(),
       Write(frames::GetDetails, 2000ms), ReadCrc(22, 3000ms), Write(frames::GetInfo, 2000ms),
       ReadCrc(10, 3000ms)},
      {Write(frames::GetOptions, 2000ms), ReadCrc(13, 3000ms)}};
  std::sort(blocks.begin(), blocks.end(),
            [](const auto& a, const auto& b) { return a.front().frame < b.front().frame; });
  bool serial = false;
  do {
    std::vector<Call> joined;
    for (const auto& block : blocks) joined.insert(joined.end(), block.begin(), block.end());
    serial = serial || joined == line_->transcript;
  } while (std::next_permutation(blocks.begin(), blocks.end(), [](const auto& a, const auto& b) {
    return a.front().frame < b.front().frame;
  }));
  EXPECT_TRUE(serial) << ::testing::PrintToString(line_->transcript);
}

TEST_F(SessionFixture, DisposalDoesNotWaitForARunningOperation) {
  const auto scope = Open(Unit(KT450Variant::Handset, 4, 10));
  std::vector<std::string> ended;
  boost::asio::co_spawn(io_, scope->RebootAsync({}),
                        [&ended](std::exception_ptr) { ended.push_back("reboot"); });
  boost::asio::co_spawn(io_, scope->DisposeAsync(),
                        [&ended](std::exception_ptr) { ended.push_back("dispose"); });
  io_.run_for(10s);

  // The port closed under the reboot, which then failed on its next exchange.
  EXPECT_EQ(ended, (std::vector<std::string>{"dispose", "reboot"}));
  ASSERT_NE(FindLog("Unable to send reboot signal"), nullptr);
  EXPECT_EQ(FindLog("Unable to send reboot signal")->error, "Port is closed");
}

}  // namespace
}  // namespace kt450::fake
