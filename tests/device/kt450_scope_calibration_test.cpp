// Calibration against the scripted line: the start frame, the acknowledgement
// of every status and the echo of every result, the seconds-left estimate, the
// density bounds, the loss of the line, the framing of the chunks, and the
// reboot that follows every calibration that got as far as its start frame.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <functional>
#include <optional>
#include <ostream>

#include "tests/device/cancelling_logger.hpp"
#include "tests/device/session_fixture.hpp"

namespace kt450::fake {
namespace {

using namespace std::chrono_literals;

constexpr Ms OneHour = 3600s;

// 1013 hPa at sea level, 898 hPa at 1000 m.
const Bytes StartAtSeaLevel{0x02, 0x5D, 0x03, 0x01, 0xF5, 0x03, 0xE1, 0xBA};
const Bytes StartAt1000m{0x02, 0x5D, 0x03, 0x01, 0x82, 0x03, 0x11, 0x9D};

// A status frame of `size` bytes, as the interlock's firmware sends it.
Bytes StatusFrame(std::size_t size, std::uint8_t temperature = 25) {
  Bytes payload(size - 5, 0);
  payload[0] = 2;  // working status
  payload[1] = 8;  // working mode: calibration
  payload[6] = temperature;
  return sim::MakeFrame(0x15, payload);
}

Bytes ResultFrame(std::uint16_t density, std::uint16_t phase) {
  const Bytes payload{static_cast<std::uint8_t>(density >> 8),
                      static_cast<std::uint8_t>(density & 0xFF),
                      static_cast<std::uint8_t>(phase >> 8),
                      static_cast<std::uint8_t>(phase & 0xFF),
                      8,
                      0};
  return sim::MakeFrame(0x16, payload);
}

// What the session answers to a status, stamped with the local time `at`.
Bytes Acknowledgement(const DateTime& at) {
  const Bytes payload{0,
                      0,
                      static_cast<std::uint8_t>(at.Year() % 100),
                      static_cast<std::uint8_t>(at.Month()),
                      static_cast<std::uint8_t>(at.Day()),
                      static_cast<std::uint8_t>(at.Hour()),
                      static_cast<std::uint8_t>(at.Minute()),
                      static_cast<std::uint8_t>(at.Second()),
                      0,
                      0,
                      0};
  return sim::MakeFrame(0x21, payload);
}

std::string Decimal(const Bytes& bytes) {
  std::string text;
  for (const auto byte : bytes) text += (text.empty() ? "" : ", ") + std::to_string(byte);
  return text;
}

bool IsAcknowledgement(const Call& call) {
  return call.kind == Call::Kind::Write && call.frame.size() > 1 && call.frame[1] == 0x21;
}

const sim::Identity Controlbox418 = Unit(KT450Variant::Controlbox, 4, 18);

class CalibrationTest : public SessionFixture {
 protected:
  // A control box session; from 4.13 on with its conditions read, at the
  // given calibration level.
  std::shared_ptr<KT450Scope> OpenCalibrating(std::uint8_t minor,
                                              std::uint8_t calibrationLevel = 0) {
    identity_ = Unit(KT450Variant::Controlbox, 4, minor);
    auto scope = Open(identity_);
    if (minor >= 13) {
      sim::Conditions conditions;
      conditions.calibrationLevel = calibrationLevel;
      Cache(*scope, sim::MakeFrame(0xE0, sim::EncodePayload(conditions)),
            [](KT450Scope& s, StepProgress p) { return s.LoadConditionsAsync(p, {}); });
    }
    return scope;
  }

  void Chunks(std::initializer_list<Chunk> chunks) {
    auto& script = line_->ports[FakeLine::DefaultPort].chunks;
    script.insert(script.end(), chunks.begin(), chunks.end());
  }

  // The interlock comes back after the reboot.
  void AnswerReboot() { line_->Answer(DetailsReply(identity_)).Answer(InfoReply(identity_)); }

  std::string Calibrate(KT450Scope& scope, std::int32_t altitude = 0,
                        CancellationToken token = {}) {
    return Failure(scope.CalibrateAsync(
        CalibrateCommand{altitude},
        [this](const CalibrationStatus& status, int secondsLeft) {
          statuses_.push_back(status);
          secondsLeft_.push_back(secondsLeft);
          if (onStatus_) onStatus_();
        },
        [this](const CalibrationResult& result) { results_.push_back(result); }, token));
  }

  // The reboot of a control box and the re-read of its identity.
  static std::vector<Call> RebootCalls() {
    return {Write(frames::Reboot, 1000ms),     Delay(2000ms),
            ReadQuiet(4000ms, true),           Flush(),
            Write(frames::GetDetails, 2000ms), ReadCrc(22, 3000ms),
            Write(frames::GetInfo, 2000ms),    ReadCrc(10, 3000ms)};
  }

  std::vector<Call> FramesBackTo(const std::vector<Bytes>& frames) const {
    std::vector<Call> calls;
    for (const auto& frame : frames) {
      calls.push_back(Write(frame, 1000ms));
      calls.push_back(Flush());
    }
    return calls;
  }

  std::size_t Acknowledgements() const {
    return static_cast<std::size_t>(
        std::count_if(line_->transcript.begin(), line_->transcript.end(), IsAcknowledgement));
  }

  bool Rebooted() const {
    return std::find(line_->transcript.begin(), line_->transcript.end(),
                     Write(frames::Reboot, 1000ms)) != line_->transcript.end();
  }

  sim::Identity identity_ = Controlbox418;
  std::vector<CalibrationStatus> statuses_;
  std::vector<int> secondsLeft_;
  std::vector<CalibrationResult> results_;
  std::function<void()> onStatus_;
};

TEST_F(CalibrationTest, AcknowledgesStatusesEchoesResultsAndRebootsAfterTheFinalPhase) {
  const auto scope = OpenCalibrating(18);
  const DateTime start = line_->clock.Now();
  Chunks({{StatusFrame(27, 24), 1000ms},
          {ResultFrame(620, 1), 1000ms},
          {StatusFrame(27, 26), 6000ms},
          {ResultFrame(1400, 2), 1000ms},
          {StatusFrame(27, 27), 10000ms},
          {ResultFrame(500, 3), 1000ms}});
  AnswerReboot();

  EXPECT_EQ(Calibrate(*scope, 1000), "");

  std::vector<Call> expected{Write(StartAt1000m, 2000ms),
                             MakeCall(Call::Kind::ReadChunks, OneHour)};
  const auto back = FramesBackTo({Acknowledgement(start.Add(1s)), ResultFrame(620, 1),
                                  Acknowledgement(start.Add(8s)), ResultFrame(1400, 2),
                                  Acknowledgement(start.Add(19s)), ResultFrame(500, 3)});
  expected.insert(expected.end(), back.begin(), back.end());
  const auto reboot = RebootCalls();
  expected.insert(expected.end(), reboot.begin(), reboot.end());
  EXPECT_EQ(line_->transcript, expected);

  ASSERT_EQ(statuses_.size(), 3u);
  EXPECT_EQ(statuses_[0].HandsetTemperature, 24);
  EXPECT_EQ(statuses_[2].HandsetTemperature, 27);
  EXPECT_EQ(statuses_[0].WorkingMode, CalibrationEnums::WorkingMode::Calibration);
  // 44 s from the start frame; 48 s from each accepted result.
  EXPECT_EQ(secondsLeft_, (std::vector<int>{43, 42, 38}));
  EXPECT_EQ(results_, (std::vector<CalibrationResult>{
                          {620, CalibrationPhase::A, CalibrationEnums::WorkingMode::Calibration,
                           CalibrationEnums::AlarmStatus::None},
                          {1400, CalibrationPhase::B, CalibrationEnums::WorkingMode::Calibration,
                           CalibrationEnums::AlarmStatus::None},
                          {500, CalibrationPhase::C, CalibrationEnums::WorkingMode::Calibration,
                           CalibrationEnums::AlarmStatus::None}}));

  EXPECT_EQ(Logged(LogLevel::Information),
            (std::vector<std::string>{
                "Begin calibration with Command '{Command}'",
                "Transformed calibration with Command '{Command}'",
                "Established connection with an {Model}, running {FirmwareVersion}, with "
                "DetailBuffer {Details}"}));
  EXPECT_EQ(FindLog("Begin calibration with Command '{Command}'")->values,
            std::vector<std::string>{"CalibrateCommand { Altitude = 1000 }"});
  EXPECT_EQ(FindLog("Transformed calibration with Command '{Command}'")->values,
            std::vector<std::string>{"CalibrateCommand { Altitude = 1000 }"});
  std::vector<std::string> frames;
  for (const auto& line : logger_->lines) {
    if (line.level == LogLevel::Debug && line.messageTemplate == "{Buffer}") {
      frames.push_back(line.values.at(0));
    }
  }
  EXPECT_EQ(frames,
            (std::vector<std::string>{Decimal(StatusFrame(27, 24)), Decimal(ResultFrame(620, 1)),
                                      Decimal(StatusFrame(27, 26)), Decimal(ResultFrame(1400, 2)),
                                      Decimal(StatusFrame(27, 27)), Decimal(ResultFrame(500, 3))}));
  EXPECT_TRUE(Logged(LogLevel::Warning).empty());
  EXPECT_TRUE(Logged(LogLevel::Error).empty());
}

TEST(CalibrationBufferSize, FollowsTheFirmware) {
  struct Case {
    std::uint8_t major;
    std::uint8_t minor;
    int size;  // 0: not supported
  };
  for (const Case c :
       {Case{4, 4, 19}, Case{4, 5, 20}, Case{4, 16, 20}, Case{4, 17, 21}, Case{4, 18, 27},
        Case{5, 0, 27}, Case{4, 3, 0}, Case{3, 20, 0}, Case{4, 83, 0}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    const FirmwareVersion firmware{c.major, c.minor, {}, 0};
    if (c.size == 0) {
      try {
        KT450Scope::GetCalibrationBufferSize(firmware);
        ADD_FAILURE() << "supported";
      } catch (const NotSupportedException& error) {
        EXPECT_STREQ(error.what(), "Calibration is not supported for devices older than 4.04");
      }
    } else {
      EXPECT_EQ(KT450Scope::GetCalibrationBufferSize(firmware), c.size);
    }
  }
}

struct BoundsCase {
  const char* name;
  std::uint8_t minor;
  std::uint8_t calibrationLevel;  // read with the conditions from 4.13 on
  std::uint16_t phase;
  std::uint16_t density;
  std::string failure;  // empty: accepted
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class DensityBoundsTest : public CalibrationTest,
                          public ::testing::WithParamInterface<BoundsCase> {};

// Phases A and B pass with 100 to 1500; phase C with 450 to 550 times the
// calibration level's factor. An accepted early phase is followed by a final
// phase within bounds, so that every accepted case ends in success.
TEST_P(DensityBoundsTest, ResultIsTestedAfterItWasReportedAndEchoed) {
  const BoundsCase& c = GetParam();
  const auto scope = OpenCalibrating(c.minor, c.calibrationLevel);
  Chunks({ResultFrame(c.density, c.phase)});
  if (c.phase != 3) Chunks({ResultFrame(500, 3)});
  AnswerReboot();

  const std::string failure = Calibrate(*scope);

  EXPECT_EQ(failure, c.failure.empty()
                         ? ""
                         : "kt450::InterlockCalibrationException: Density was not within bounds. " +
                               c.failure);
  ASSERT_FALSE(results_.empty());
  EXPECT_EQ(results_[0].Density, c.density);
  std::vector<Call> expected{Write(StartAtSeaLevel, 2000ms),
                             MakeCall(Call::Kind::ReadChunks, OneHour)};
  std::vector<Bytes> echoed{ResultFrame(c.density, c.phase)};
  if (c.failure.empty() && c.phase != 3) echoed.push_back(ResultFrame(500, 3));
  const auto back = FramesBackTo(echoed);
  expected.insert(expected.end(), back.begin(), back.end());
  const auto reboot = RebootCalls();
  expected.insert(expected.end(), reboot.begin(), reboot.end());
  EXPECT_EQ(line_->transcript, expected);
  const auto* error = FindLog("Some error occured when calibrating");
  if (c.failure.empty()) {
    EXPECT_EQ(error, nullptr);
  } else {
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->level, LogLevel::Error);
    EXPECT_EQ(error->error, "Density was not within bounds. " + c.failure);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Phases, DensityBoundsTest,
    ::testing::Values(
        BoundsCase{"NoConditionsBefore413AtLowBound", 12, 0, 3, 450, ""},
        BoundsCase{"NoConditionsBefore413AtHighBound", 12, 0, 3, 550, ""},
        BoundsCase{"NoConditionsBefore413BelowBounds", 12, 0, 3, 449, "450-550. Actual: 449"},
        BoundsCase{"NoConditionsBefore413AboveBounds", 12, 0, 3, 551, "450-550. Actual: 551"},
        BoundsCase{"BAC005BelowBounds", 13, 0, 3, 449, "450-550. Actual: 449"},
        BoundsCase{"BAC01AtLowBound", 18, 1, 3, 900, ""},
        BoundsCase{"BAC01AtHighBound", 18, 1, 3, 1100, ""},
        BoundsCase{"BAC01BelowBounds", 18, 1, 3, 899, "900-1100. Actual: 899"},
        BoundsCase{"BAC01AboveBounds", 18, 1, 3, 1101, "900-1100. Actual: 1101"},
        BoundsCase{"BAC003AtLowBound", 17, 2, 3, 270, ""},
        BoundsCase{"BAC003AtHighBound", 17, 2, 3, 330, ""},
        BoundsCase{"BAC003BelowBounds", 17, 2, 3, 269, "270-330. Actual: 269"},
        BoundsCase{"BAC003AboveBounds", 17, 2, 3, 331, "270-330. Actual: 331"},
        BoundsCase{"UnknownLevelCountsAsOne", 18, 7, 3, 551, "450-550. Actual: 551"},
        BoundsCase{"PhaseAAtLowBound", 18, 0, 1, 100, ""},
        BoundsCase{"PhaseAAtHighBound", 18, 0, 1, 1500, ""},
        BoundsCase{"PhaseABelowBounds", 18, 0, 1, 99, "100-1500. Actual: 99"},
        BoundsCase{"PhaseBAboveBounds", 18, 0, 2, 1501, "100-1500. Actual: 1501"},
        BoundsCase{"PhaseBOfZero", 18, 0, 2, 0, "100-1500. Actual: 0"},
        BoundsCase{"UnknownPhaseIsAnEarlyPhase", 18, 0, 4, 1500, ""}),
    [](const auto& info) { return info.param.name; });

struct EstimateCase {
  const char* name;
  int startHour, startMinute, startSecond;
  std::vector<Chunk> chunks;  // a final phase follows
  std::vector<int> secondsLeft;
};

void PrintTo(const EstimateCase& c, std::ostream* os) { *os << c.name; }

class SecondsLeftTest : public CalibrationTest,
                        public ::testing::WithParamInterface<EstimateCase> {};

TEST_P(SecondsLeftTest, CountsDownToTheEndOfThePhaseAsATimeOfDay) {
  const EstimateCase& c = GetParam();
  line_->clock.StartAt(DateTime::Create(2024, 3, 5, c.startHour, c.startMinute, c.startSecond, 0,
                                        DateTimeKind::Local));
  const auto scope = OpenCalibrating(18);
  auto& script = line_->ports[FakeLine::DefaultPort].chunks;
  script.insert(script.end(), c.chunks.begin(), c.chunks.end());
  Chunks({ResultFrame(500, 3)});
  AnswerReboot();

  EXPECT_EQ(Calibrate(*scope), "");
  EXPECT_EQ(secondsLeft_, c.secondsLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Estimates, SecondsLeftTest,
    ::testing::Values(
        EstimateCase{"AtOnce", 12, 0, 0, {StatusFrame(27)}, {44}},
        EstimateCase{
            "TenAndAHalfSecondsAfterTheStart", 12, 0, 0, {{StatusFrame(27), 10500ms}}, {33}},
        EstimateCase{"DeadlinePassed", 12, 0, 0, {{StatusFrame(27), 45000ms}}, {0}},
        // The next phase begins about 4 s after a result.
        EstimateCase{"AfterAnEarlyPhase",
                     12,
                     0,
                     0,
                     {ResultFrame(500, 1),
                      {StatusFrame(27), 1000ms},
                      {StatusFrame(27), 3000ms},
                      {StatusFrame(27), 1500ms}},
                     {0, 44, 42}},
        EstimateCase{
            "DeadlineAfterMidnightSeenBefore", 23, 59, 40, {{StatusFrame(27), 10000ms}}, {34}},
        EstimateCase{
            "DeadlineAndStatusAfterMidnight", 23, 59, 30, {{StatusFrame(27), 40000ms}}, {4}},
        EstimateCase{"DeadlineBeforeMidnightPassed", 23, 59, 0, {{StatusFrame(27), 61000ms}}, {0}}),
    [](const auto& info) { return info.param.name; });

TEST_F(CalibrationTest, ThreeEmptyReadsInARowLoseTheInterlock) {
  const Bytes empty;
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    std::string failure;
    std::size_t emptyReads;
  };
  const std::vector<Case> cases{
      {"silent line",
       {},
       "kt450::InterlockCalibrationException: Lost connection to the interlock",
       3},
      {"silence after a status",
       {StatusFrame(27), {empty, 1000ms}, {empty, 1000ms}, {empty, 1000ms}},
       "kt450::InterlockCalibrationException: Lost connection to the interlock",
       3},
      {"data between two silent seconds",
       {{empty, 1000ms},
        {empty, 1000ms},
        StatusFrame(27),
        {empty, 1000ms},
        {empty, 1000ms},
        ResultFrame(500, 3)},
       "",
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line_->ports.clear();
    const auto scope = OpenCalibrating(18);
    auto& script = line_->ports[FakeLine::DefaultPort].chunks;
    script.assign(c.chunks.begin(), c.chunks.end());
    AnswerReboot();

    EXPECT_EQ(Calibrate(*scope), c.failure);

    std::size_t empties = 0;
    for (const auto& line : logger_->lines) {
      if (line.messageTemplate == "Empty buffer received") {
        EXPECT_EQ(line.level, LogLevel::Debug);
        ++empties;
      }
    }
    EXPECT_EQ(empties, c.emptyReads);
    EXPECT_EQ(FindLog("Some error occured when calibrating") != nullptr, !c.failure.empty());
    EXPECT_TRUE(Rebooted());
    EXPECT_EQ(FindLog("Unable to send reboot signal"), nullptr);
    Forget();
    statuses_.clear();
    results_.clear();
  }
}

struct FramingCase {
  const char* name;
  std::vector<Chunk> chunks;  // a final phase follows
  std::size_t acknowledgements;
  std::size_t statuses;
  std::size_t results;  // before the final phase
  std::size_t warnings;
};

void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class FramingTest : public CalibrationTest, public ::testing::WithParamInterface<FramingCase> {};

// Firmware 4.4: status frames of 19 bytes.
TEST_P(FramingTest, CollectsChunksIntoFramesAndStartsAfreshOnAStatusChunk) {
  const FramingCase& c = GetParam();
  const auto scope = OpenCalibrating(4);
  auto& script = line_->ports[FakeLine::DefaultPort].chunks;
  script.assign(c.chunks.begin(), c.chunks.end());
  Chunks({ResultFrame(500, 3)});
  AnswerReboot();

  EXPECT_EQ(Calibrate(*scope), "");

  EXPECT_EQ(Acknowledgements(), c.acknowledgements);
  EXPECT_EQ(statuses_.size(), c.statuses);
  EXPECT_EQ(results_.size(), c.results + 1);
  EXPECT_EQ(Logged(LogLevel::Warning),
            std::vector<std::string>(c.warnings,
                                     "Received command that is not result nor status {command}"));
}

Bytes Part(const Bytes& frame, std::size_t from, std::size_t to) {
  return Bytes(frame.begin() + static_cast<std::ptrdiff_t>(from),
               frame.begin() + static_cast<std::ptrdiff_t>(to));
}

const Bytes Status19 = StatusFrame(19);
const Bytes Junk{0x55, 0xAA, 0x00};
const Bytes Unknown = sim::MakeFrame(0x30, Bytes{1, 2});

INSTANTIATE_TEST_SUITE_P(
    Chunks, FramingTest,
    ::testing::Values(
        FramingCase{"StatusInOneChunk", {Status19}, 1, 1, 0, 0},
        FramingCase{"StatusSplitOverTwoChunks",
                    {Part(Status19, 0, 10), Part(Status19, 10, 19)},
                    1,
                    1,
                    0,
                    0},
        // The status chunk starts afresh (one acknowledgement), then parses
        // (another).
        FramingCase{"JunkBeforeAStatus", {Junk, Status19}, 2, 1, 0, 0},
        // Behind junk, a status whose start does not begin a chunk is lost
        // until a status chunk starts afresh.
        FramingCase{"JunkBeforeASplitStatus",
                    {Junk, Part(Status19, 0, 10), Part(Status19, 10, 19), Status19},
                    2,
                    1,
                    0,
                    0},
        // A frame that is neither is dropped once told of: what follows it
        // parses, the final result right behind it included.
        FramingCase{"UnknownFrameThenResult", {Unknown, ResultFrame(500, 1), Status19}, 1, 1, 1, 1},
        FramingCase{"UnknownFrameThenStatus", {Unknown, Status19, ResultFrame(500, 1)}, 1, 1, 1, 1},
        FramingCase{"UnknownFrameThenFinalResult", {Unknown}, 0, 0, 0, 1},
        FramingCase{"TwoUnknownFrames", {Unknown, Unknown, Status19}, 1, 1, 0, 2},
        // A one-byte chunk has no identifier to start afresh with.
        FramingCase{"OneByteChunk", {Bytes(20, 0x55), Bytes{0x15}, Status19}, 2, 1, 0, 0}),
    [](const auto& info) { return info.param.name; });

TEST_F(CalibrationTest, FailsBeforeAnyFrameWhenTheRequestOrTheFirmwareDoesNotAllowIt) {
  struct Case {
    const char* name;
    std::uint8_t minor;
    std::int32_t altitude;
    std::string failure;
    bool transformedLogged;
  };
  const std::vector<Case> cases{
      {"negative altitude", 12, -1,
       "kt450::ValidationException: Validation failed: \r\n -- Altitude: 'Altitude' must be "
       "greater than or equal to '0'. Severity: Error",
       true},
      {"conditions not read on 4.13", 13, 0,
       "kt450::ValidationException: Load Condition buffer before running calibration on version "
       "4.13 and later",
       false},
      {"firmware 4.3", 3, 0,
       "kt450::NotSupportedException: Calibration is not supported for devices older than 4.04",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    const auto scope = Open(Unit(KT450Variant::Controlbox, 4, c.minor));
    Chunks({StatusFrame(19)});

    EXPECT_EQ(Calibrate(*scope, c.altitude), c.failure);

    EXPECT_TRUE(line_->transcript.empty());
    EXPECT_TRUE(statuses_.empty());
    EXPECT_NE(FindLog("Begin calibration with Command '{Command}'"), nullptr);
    EXPECT_EQ(FindLog("Transformed calibration with Command '{Command}'") != nullptr,
              c.transformedLogged);
    EXPECT_TRUE(Logged(LogLevel::Error).empty());
    line_->ports.clear();
  }
}

TEST_F(CalibrationTest, AFailedStartFrameIsLoggedAndRaisedAfterTheReboot) {
  struct Case {
    const char* name;
    Reply write;
    std::string failure;
  };
  const std::vector<Case> cases{
      {"refused", Reply::Failure(IOException("Serial port failed")),
       "kt450::IOException: Serial port failed"},
      {"timed out", Reply::Silence(), "kt450::TaskCanceledException: A task was canceled."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    line_->ports.clear();
    const auto scope = OpenCalibrating(12);
    line_->ports[FakeLine::DefaultPort].writes.push_back(c.write);
    AnswerReboot();

    EXPECT_EQ(Calibrate(*scope), c.failure);

    std::vector<Call> expected{Write(StartAtSeaLevel, 2000ms)};
    const auto reboot = RebootCalls();
    expected.insert(expected.end(), reboot.begin(), reboot.end());
    EXPECT_EQ(line_->transcript, expected);
    const auto* error = FindLog("Some error occured when calibrating");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->level, LogLevel::Error);
    EXPECT_EQ(c.failure.substr(c.failure.find(": ") + 2), error->error);
  }
}

// The caller's cancellation ends the listening normally; the hour's limit
// without a final result fails, as the sensor was never calibrated. The
// reboot runs either way, the caller's token notwithstanding, and comes
// before the failure.
TEST_F(CalibrationTest, CancellationEndsTheListeningWithoutErrorTheHoursLimitFails) {
  const std::string incomplete =
      "kt450::InterlockCalibrationException: Calibration did not complete";
  struct Case {
    const char* name;
    std::vector<Chunk> chunks;
    bool cancelOnStatus;
    std::string failure;
    std::size_t statuses;
    std::size_t results;
  };
  const std::vector<Case> cases{
      {"cancelled", {StatusFrame(27), StatusFrame(27)}, true, "", 1, 0},
      {"an hour of statuses",
       {{StatusFrame(27), 1800s}, {StatusFrame(27), 1800s}},
       false,
       incomplete,
       2,
       0},
      {"an hour without the final phase",
       {{StatusFrame(27), 1200s}, {ResultFrame(500, 1), 1200s}, {ResultFrame(500, 2), 1200s}},
       false,
       incomplete,
       1,
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Forget();
    line_->ports.clear();
    statuses_.clear();
    results_.clear();
    const auto scope = OpenCalibrating(18);
    auto& script = line_->ports[FakeLine::DefaultPort].chunks;
    script.assign(c.chunks.begin(), c.chunks.end());
    AnswerReboot();
    CancellationTokenSource source;
    if (c.cancelOnStatus) onStatus_ = [&source] { source.Cancel(); };

    EXPECT_EQ(Calibrate(*scope, 0, source.Token()), c.failure);

    EXPECT_EQ(statuses_.size(), c.statuses);
    EXPECT_EQ(results_.size(), c.results);
    const auto reboot = RebootCalls();
    ASSERT_GE(line_->transcript.size(), reboot.size());
    EXPECT_EQ(
        std::vector<Call>(line_->transcript.end() - static_cast<std::ptrdiff_t>(reboot.size()),
                          line_->transcript.end()),
        reboot);
    EXPECT_EQ(FindLog("Unable to send reboot signal"), nullptr);
    const auto* error = FindLog("Some error occured when calibrating");
    EXPECT_EQ(error != nullptr, !c.failure.empty());
    if (error) {
      EXPECT_EQ(error->level, LogLevel::Error);
      EXPECT_EQ(error->error, "Calibration did not complete");
    }
    onStatus_ = nullptr;
  }
}

TEST_F(CalibrationTest, ACancellationDuringValidationIsReportedAsTheCalibrationsOwn) {
  CancellationTokenSource source;
  const auto scope = std::make_shared<KT450Scope>(
      medium_, kt450::Model::FND, FirmwareOf(Controlbox418), DetailsOf(Controlbox418),
      std::make_shared<CancellingLogger>(
          logger_, "Transformed calibration with Command '{Command}'", source),
      clock_);
  Cache(*scope, sim::MakeFrame(0xE0, sim::EncodePayload(sim::Conditions{})),
        [](KT450Scope& s, StepProgress p) { return s.LoadConditionsAsync(p, {}); });
  ExpectOwnCancellation(scope->CalibrateAsync(
                            {0}, [](const CalibrationStatus&, int) {},
                            [](const CalibrationResult&) {}, source.Token()),
                        "Task was canceled");
  EXPECT_TRUE(line_->transcript.empty());
}

// The lock is held until the reboot has read the identity again: an operation
// started meanwhile reaches the line only afterwards.
TEST_F(CalibrationTest, HoldsTheSessionLockThroughTheReboot) {
  const auto scope = OpenCalibrating(18);
  Chunks({StatusFrame(27), ResultFrame(500, 3)});
  AnswerReboot();
  line_->Answer(sim::MakeFrame(0x63, sim::EncodePayload(sim::Configuration{})));
  bool loaded = false;
  onStatus_ = [&] {
    boost::asio::co_spawn(
        io_,
        [&]() -> Awaitable<void> {
          co_await scope->LoadConfigurationAsync(Steps(), {});
          loaded = true;
        },
        boost::asio::detached);
  };

  EXPECT_EQ(Calibrate(*scope), "");
  io_.restart();
  for (int i = 0; i < 100 && !loaded; ++i) io_.run_one_for(1s);

  ASSERT_TRUE(loaded);
  const auto reboot = RebootCalls();
  const auto rebootAt =
      std::search(line_->transcript.begin(), line_->transcript.end(), reboot.begin(), reboot.end());
  ASSERT_NE(rebootAt, line_->transcript.end());
  EXPECT_EQ(std::vector<Call>(rebootAt + static_cast<std::ptrdiff_t>(reboot.size()),
                              line_->transcript.end()),
            (std::vector<Call>{Write(frames::GetConfiguration, 2000ms), ReadCrc(22, 3000ms)}));
}

}  // namespace
}  // namespace kt450::fake
