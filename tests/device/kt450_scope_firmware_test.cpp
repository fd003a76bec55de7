// Firmware upload and boot-loader recovery against the scripted line: the boot
// loader's dialogue, the upload's time-outs and progress, the restart poll,
// the identity written back after an update, and the factory's recovery entry.
//
// The scripted boot loader takes the image at the line's speed in virtual
// time, so the image write lasts the whole progress loop and shows up in the
// transcript, when it ends, after its pauses.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <numeric>

#include "device/desktop_kt450_factory.hpp"
#include "device/serial_port_medium.hpp"
#include "tests/device/session_fixture.hpp"

namespace kt450::fake {
namespace {

using namespace std::chrono_literals;

const Bytes EnterBootLoader{0x02, 0x5F, 0x00, 0xF0, 0xE9};

Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The boot loader's ready banner: 33 bytes, CR LF included, starting with 'E'.
const Bytes Banner = Text("Erasing flash, ready for image.\r\n");

// A text line of `length` bytes, CR LF included.
Bytes Line(std::size_t length, char letter) {
  Bytes line(length - 2, static_cast<std::uint8_t>(letter));
  line.push_back('\r');
  line.push_back('\n');
  return line;
}

Bytes Joined(Bytes first, const Bytes& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

Bytes Image(std::size_t size) {
  Bytes image(size);
  for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

Bytes Length(std::uint32_t size) {
  return {static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8),
          static_cast<std::uint8_t>(size >> 16), static_cast<std::uint8_t>(size >> 24)};
}

Bytes DetailsFrame(Change change, ProgramVariant variant, const std::string& handset,
                   const std::string& controlbox) {
  Bytes payload{static_cast<std::uint8_t>(change), static_cast<std::uint8_t>(variant), 2};
  payload.insert(payload.end(), handset.begin(), handset.end());
  payload.insert(payload.end(), controlbox.begin(), controlbox.end());
  return sim::MakeFrame(0x51, payload);
}

std::vector<Call> Concat(std::initializer_list<std::vector<Call>> parts) {
  std::vector<Call> calls;
  for (const auto& part : parts) calls.insert(calls.end(), part.begin(), part.end());
  return calls;
}

// What follows the upload until the interlock has answered again.
std::vector<Call> RestartExchanges(Ms quietTime, Ms settle) {
  return {Delay(2000ms),
          ReadQuiet(quietTime, true),
          Flush(),
          Write(frames::GetDetails, 2000ms),
          ReadQuiet(1000ms, false),
          Delay(settle),
          Write(frames::GetInfo, 2000ms),
          ReadCrc(10, 3000ms)};
}

std::vector<Call> TypeQuery() { return {Write(frames::TypeQuery, 1000ms), ReadCrc(4, 2000ms)}; }

class FirmwareTest : public SessionFixture {
 public:
  FakeLine::Port& Script(const std::string& port = FakeLine::DefaultPort) {
    return line_->ports[port];
  }

 protected:
  PercentageProgress Percentages() {
    return [this](std::string_view step, std::optional<int> percentage) {
      steps_.push_back(std::string(step) + (percentage ? " " + std::to_string(*percentage) : ""));
    };
  }

  // An interlock that shows its banner, takes the image and comes back
  // restarted as `after`.
  void AnswerUpload(const sim::Identity& after, const std::string& port = FakeLine::DefaultPort) {
    Script(port).chunks.push_back(Banner);
    Script(port).bitsPerSecond = 115200;
    Script(port).quietAnswers[frames::GetDetails].push_back(DetailsReply(after));
    Script(port).standing[frames::GetInfo] = InfoReply(after);
    Script(port).standing[frames::TypeQuery] = TypeReply(static_cast<kt450::Model>(after.model));
  }

  // Takes the progress pauses of the upload out of the transcript (they are
  // random) and returns them.
  std::vector<Ms> TakeUploadPauses() {
    auto& calls = line_->transcript;
    const auto length = std::find_if(calls.begin(), calls.end(), [](const Call& call) {
      return call.kind == Call::Kind::Write && call.frame.size() == 4;
    });
    EXPECT_NE(length, calls.end());
    if (length == calls.end()) return {};
    const auto first = length + 1;
    const auto last = std::find_if(first, calls.end(),
                                   [](const Call& call) { return call.kind != Call::Kind::Delay; });
    std::vector<Ms> pauses;
    for (auto it = first; it != last; ++it) pauses.push_back(it->duration);
    calls.erase(first, last);
    return pauses;
  }

  // The percentages reported with `step`, in order.
  std::vector<int> Reported(std::string_view step) const {
    std::vector<int> percentages;
    const std::string prefix = std::string(step) + " ";
    for (const auto& text : steps_) {
      if (text.starts_with(prefix)) percentages.push_back(std::stoi(text.substr(prefix.size())));
    }
    return percentages;
  }

  // The steps with the upload's percentages left out.
  std::vector<std::string> StepsWithoutUpload(std::string_view step) const {
    std::vector<std::string> steps;
    for (const auto& text : steps_) {
      if (!text.starts_with(std::string(step) + " ")) steps.push_back(text);
    }
    return steps;
  }

  std::size_t Count(LogLevel level, std::string_view messageTemplate) const {
    const auto lines = Logged(level);
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), messageTemplate));
  }
};

void ExpectProgressPauses(const std::vector<Ms>& pauses) {
  for (const Ms pause : pauses) {
    EXPECT_GE(pause, 500ms);
    EXPECT_LE(pause, 999ms);
  }
}

struct UpdateCase {
  const char* name;
  KT450Variant unit;
  std::uint8_t minorBefore;
  std::uint8_t minorAfter;
  std::uint8_t model;  // answered to the type query
  kt450::Model expected;
  Ms quietTime;     // of the restart wait
  Ms settle;        // after the poll was answered
  Ms detailsPause;  // after a details write
};

class UpdateTest : public FirmwareTest, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateTest, RunsTheBootLoaderDialogueAndReadsTheRestartedInterlock) {
  const UpdateCase& c = GetParam();
  const sim::Identity before = Unit(c.unit, 4, c.minorBefore);
  sim::Identity after = Unit(c.unit, 4, c.minorAfter);
  after.model = c.model;
  const auto scope = Open(before);
  Cache(*scope, sim::MakeFrame(0x62, sim::EncodePayload(sim::Options{})),
        [](KT450Scope& s, StepProgress p) { return s.LoadAlternativesAsync(p, {}); });
  Cache(*scope, sim::MakeFrame(0x68, sim::EncodePayload(sim::Diagnostics{}, after.unit)),
        [](KT450Scope& s, StepProgress p) { return s.LoadDiagnosticsAsync({}, p, {}); });
  AnswerUpload(after);
  const Bytes image = Image(20000);  // one second on the line

  Run(scope->UpdateFirmwareAsync(image, Percentages(), {}));

  const auto pauses = TakeUploadPauses();
  ExpectProgressPauses(pauses);
  EXPECT_EQ(pauses.size(), 2u);
  const auto expected =
      Concat({{Write(EnterBootLoader, 2000ms), MakeCall(Call::Kind::ReadChunks, 5000ms),
               Delay(10ms), Write(Length(20000), 4000ms), Write(image, 4000ms)},
              RestartExchanges(c.quietTime, c.settle),
              WriteThenPing(
                  DetailsFrame(Change::Pairing, ProgramVariant::Offender, "HS000001", "CB000001"),
                  2000ms, c.detailsPause),
              c.expected == kt450::Model::OLED ? TypeQuery() : std::vector<Call>{}});
  EXPECT_EQ(line_->transcript, expected);

  EXPECT_EQ(
      StepsWithoutUpload("FwUpdateUploading"),
      (std::vector<std::string>{"FwUpdateStarted", "InitializingRecoveryMode", "FwUpdateVerifying",
                                "RebootDevice", "SettingDetails", "DetailsSet"}));
  const auto uploading = Reported("FwUpdateUploading");
  ASSERT_EQ(uploading.size(), 2u);
  EXPECT_GE(uploading[0], 49);
  EXPECT_LE(uploading[0], 99);
  EXPECT_EQ(uploading[1], 100);
  EXPECT_EQ(steps_[2].substr(0, 17), "FwUpdateUploading");  // right after the banner

  EXPECT_EQ(scope->Details(),
            (Details{"HS000001", "CB000001", c.unit, ProgramVariant::Offender, Change::Pairing}));
  EXPECT_EQ(scope->FirmwareVersion(), FirmwareOf(after));
  EXPECT_EQ(scope->Model(), c.expected);
  EXPECT_FALSE(scope->Alternatives());
  EXPECT_TRUE(scope->Diagnostics());
  EXPECT_EQ(
      Logged(LogLevel::Information),
      (std::vector<std::string>{
          "Updating interlock from version {Version}", "Correct buffer found",
          "Rebooting interlock", "Reboot complete", "New interlock version {Version}",
          "Setting details with command {Command}", "Transformed details with command {Command}",
          "Resetting Interlocks API settings cache", "Resetting Interlocks API settings cache"}));
  EXPECT_EQ(FindLog("Updating interlock from version {Version}")->values,
            std::vector<std::string>{ToString(FirmwareOf(before))});
  EXPECT_EQ(FindLog("New interlock version {Version}")->values,
            std::vector<std::string>{ToString(FirmwareOf(after))});
}

INSTANTIATE_TEST_SUITE_P(
    Units, UpdateTest,
    ::testing::Values(UpdateCase{"Controlbox", KT450Variant::Controlbox, 16, 18, sim::kModelFnd,
                                 kt450::Model::FND, 4000ms, 1000ms, 1500ms},
                      UpdateCase{"Handset", KT450Variant::Handset, 14, 18, sim::kModelOled,
                                 kt450::Model::OLED, 2000ms, 500ms, 1000ms}),
    [](const auto& info) { return info.param.name; });

// The writes get twice the line time at 10 bits a byte, rounded up to whole
// seconds; the reports keep the shorter scale of 8 bits a byte, truncated.
TEST_F(FirmwareTest, TheUploadIsTimedByTheImageLengthAndReportsTheShareOfItThatPassed) {
  struct Case {
    std::uint32_t size;
    std::int64_t seconds;  // ((4 + size) * 8) / 115200, truncated
    Ms timeout;            // 2 * ceil((4 + size) * 10 / 115200) s
  };
  for (const Case c :
       {Case{262144, 18, 46s}, Case{14395, 0, 4s}, Case{14396, 1, 4s}, Case{11516, 0, 2s},
        Case{11517, 0, 4s}, Case{23000, 1, 4s}, Case{28796, 2, 6s}}) {
    SCOPED_TRACE(c.size);
    line_->ports.clear();
    Forget();
    const sim::Identity identity = Unit(KT450Variant::Controlbox, 4, 18);
    const auto scope = Open(identity);
    AnswerUpload(identity);

    Run(scope->UpdateFirmwareAsync(Image(c.size), Percentages(), {}));

    const Ms timeout = c.timeout;
    const auto length = std::find(line_->transcript.begin(), line_->transcript.end(),
                                  Write(Length(c.size), timeout));
    ASSERT_NE(length, line_->transcript.end());
    const auto pauses = TakeUploadPauses();
    const Call& imageWrite = *(length + 1);
    EXPECT_EQ(imageWrite.kind, Call::Kind::Write);
    EXPECT_EQ(imageWrite.frame.size(), c.size);
    EXPECT_EQ(imageWrite.duration, timeout);

    ExpectProgressPauses(pauses);
    const auto percentages = Reported("FwUpdateUploading");
    ASSERT_EQ(percentages.size(), pauses.size());
    ASSERT_FALSE(pauses.empty());
    Ms elapsed{0};
    for (std::size_t i = 0; i < pauses.size(); ++i) {
      elapsed += pauses[i];
      const double share =
          c.seconds == 0 ? 100.0 : std::min(100.0, elapsed.count() / (c.seconds * 10.0));
      EXPECT_LE(percentages[i], share + 1e-9) << i;
      EXPECT_GT(percentages[i], share - 1 - 1e-9) << i;
      // The reports end with the first one at or after the transfer time.
      EXPECT_EQ(elapsed >= std::chrono::seconds(c.seconds), i + 1 == pauses.size()) << i;
    }
    EXPECT_EQ(percentages.back(), 100);
  }
}

TEST_F(FirmwareTest, AnImageWriteThatEndsBeforeTheTransferTimeEndsTheReports) {
  const sim::Identity identity = Unit(KT450Variant::Controlbox, 4, 18);
  const auto scope = Open(identity);
  AnswerUpload(identity);
  Script().bitsPerSecond.reset();  // the image is taken at once

  Run(scope->UpdateFirmwareAsync(Image(262144), Percentages(), {}));

  // 18 s of transfer time would take at least 18 reports.
  const auto percentages = Reported("FwUpdateUploading");
  ASSERT_FALSE(percentages.empty());
  EXPECT_LE(percentages.size(), 2u);
  EXPECT_LT(percentages.back(), 20);
  EXPECT_EQ(scope->FirmwareVersion(), FirmwareOf(identity));
}

struct BannerCase {
  const char* name;
  bool recovery;
  std::vector<Bytes> chunks;
  std::size_t stopsAfter;  // chunks taken; 0: the wait ran to its limit
  bool recognised;         // reported and logged as the banner
  std::size_t wrongLines;  // Debug lines about lines that are not the banner
};

class BannerTest : public FirmwareTest, public ::testing::WithParamInterface<BannerCase> {};

// The length write fails, so that the procedure ends right after the wait.
TEST_P(BannerTest, TheWaitEndsOnTheReadyBannerOnly) {
  const BannerCase& c = GetParam();
  const sim::Identity identity = Unit(KT450Variant::Controlbox, 4, 18);
  auto& script = Script();
  script.chunks.assign(c.chunks.begin(), c.chunks.end());
  script.chunks.push_back(Text("after the wait"));
  if (!c.recovery) script.writes.push_back(Reply::Data({}));  // the enter-boot-loader frame
  script.writes.push_back(Reply::Failure(IOException("length refused")));

  const auto failure =
      c.recovery ? Failure(KT450Scope::RecoverInterlock(Image(100), medium_, Percentages(), logger_,
                                                        {}, clock_))
                 : Failure(Open(identity)->UpdateFirmwareAsync(Image(100), Percentages(), {}));

  EXPECT_EQ(failure, "kt450::IOException: length refused");
  EXPECT_EQ(script.chunks.size(), c.stopsAfter == 0 ? 0 : c.chunks.size() + 1 - c.stopsAfter);
  const auto recognised = std::count(steps_.begin(), steps_.end(), "InitializingRecoveryMode");
  EXPECT_EQ(recognised, c.recognised ? 1 : 0);
  EXPECT_EQ(Count(LogLevel::Information, "Correct buffer found"), c.recognised ? 1u : 0u);
  EXPECT_EQ(Count(LogLevel::Debug, "CRC found but with wrong length and command signifier"),
            c.wrongLines);
  // Without a banner the update waits 5 s, the recovery an hour.
  const Ms limit = c.recovery ? Ms(3600000) : Ms(5000);
  EXPECT_NE(std::find(line_->transcript.begin(), line_->transcript.end(),
                      MakeCall(Call::Kind::ReadChunks, limit)),
            line_->transcript.end());
}

const Bytes SplitBanner1(Banner.begin(), Banner.begin() + 10);
const Bytes SplitBanner2(Banner.begin() + 10, Banner.end());

INSTANTIATE_TEST_SUITE_P(
    Lines, BannerTest,
    ::testing::Values(
        BannerCase{"UpdateBanner", false, {Banner}, 1, true, 0},
        BannerCase{"UpdateBannerInPieces", false, {SplitBanner1, SplitBanner2}, 2, true, 0},
        BannerCase{"UpdateDiscardsALineOfBannerLengthWithAnotherLetter",
                   false,
                   {Line(33, 'X'), Banner},
                   2,
                   true,
                   1},
        BannerCase{"UpdateDiscardsAShortLine", false, {Line(20, 'B'), Banner}, 2, true, 1},
        BannerCase{"UpdateTakesTwoLinesInOneChunkForOneWrongLine",
                   false,
                   {Joined(Line(20, 'B'), Banner)},
                   0,
                   false,
                   1},
        BannerCase{"UpdateWaitsForCrLf",
                   false,
                   {Text("Erasing flash, ready for image.\n\r")},
                   0,
                   false,
                   0},
        BannerCase{"RecoveryBanner", true, {Banner}, 1, true, 0},
        BannerCase{"RecoveryStopsOnALineOfBannerLengthWithAnotherLetter",
                   true,
                   {Line(33, 'X')},
                   1,
                   false,
                   1},
        BannerCase{
            "RecoveryStopsOnTwoShortLines", true, {Line(20, 'B'), Line(20, 'B')}, 2, false, 2},
        BannerCase{"RecoveryDiscardsALongLine", true, {Line(60, 'B'), Banner}, 2, true, 1},
        BannerCase{"RecoveryDiscardsAShortLineAndTheBannerBehindIt",
                   true,
                   {Line(20, 'B'), Banner, Banner},
                   3,
                   true,
                   2}),
    [](const auto& info) { return info.param.name; });

TEST_F(FirmwareTest, AnInterlockThatDoesNotRestartFailsTheUpdateAfterSixTries) {
  const sim::Identity identity = Unit(KT450Variant::Controlbox, 4, 18);
  const auto scope = Open(identity);
  Script().chunks.push_back(Banner);  // the restarted interlock never answers

  EXPECT_EQ(Failure(scope->UpdateFirmwareAsync(Image(100), Percentages(), {})),
            "kt450::InterlockStateException: Failed to reboot interlock");

  const std::vector<Call> oneTry{Write(frames::GetDetails, 2000ms), ReadQuiet(1000ms, false)};
  std::vector<Call> tries;
  for (int i = 0; i < 6; ++i) {
    if (i > 0) tries.push_back(Delay(1000ms));
    tries.insert(tries.end(), oneTry.begin(), oneTry.end());
  }
  const auto flush = std::find(line_->transcript.begin(), line_->transcript.end(), Flush());
  ASSERT_NE(flush, line_->transcript.end());
  EXPECT_EQ(std::vector<Call>(flush + 1, line_->transcript.end()), tries);
  EXPECT_EQ(Count(LogLevel::Information, "Still pending reboot"), 6u);
  EXPECT_EQ(Count(LogLevel::Information, "Reboot complete"), 0u);
  EXPECT_EQ(scope->Details(), DetailsOf(identity));
  EXPECT_EQ(steps_.back(), "RebootDevice");
}

TEST_F(FirmwareTest, ATryThatFailsIsRepeatedASecondLater) {
  const sim::Identity before = Unit(KT450Variant::Controlbox, 4, 16);
  const sim::Identity after = Unit(KT450Variant::Controlbox, 4, 18);
  const std::vector<Call> readAfterRequest{Write(frames::GetDetails, 2000ms),
                                           ReadQuiet(1000ms, false)};
  struct Case {
    const char* name;
    std::function<void(FakeLine::Port&)> script;
    std::vector<Call> firstTry;
  };
  const std::vector<Case> cases{
      {"the details request times out",
       [&](FakeLine::Port& port) {
         // After the enter-boot-loader frame, the length and the image.
         port.writes = {Reply::Data({}), Reply::Data({}), Reply::Data({}), Reply::Silence()};
         port.quietAnswers[frames::GetDetails] = {DetailsReply(after)};
       },
       {Write(frames::GetDetails, 2000ms)}},
      {"nothing comes",
       [&](FakeLine::Port& port) {
         port.quietAnswers[frames::GetDetails] = {Bytes(), DetailsReply(after)};
       },
       readAfterRequest},
      {"another frame comes",
       [&](FakeLine::Port& port) {
         port.quietAnswers[frames::GetDetails] = {InfoReply(after), DetailsReply(after)};
       },
       readAfterRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line_->ports.clear();
    Forget();
    const auto scope = Open(before);
    AnswerUpload(after);
    Script().quietAnswers.clear();
    c.script(Script());

    Run(scope->UpdateFirmwareAsync(Image(100), Percentages(), {}));

    const auto flush = std::find(line_->transcript.begin(), line_->transcript.end(), Flush());
    ASSERT_NE(flush, line_->transcript.end());
    // The retry a second later; then the pause before the info request.
    const auto tries = Concat({c.firstTry, {Delay(1000ms)}, readAfterRequest, {Delay(1000ms)}});
    ASSERT_GE(line_->transcript.end() - flush, static_cast<std::ptrdiff_t>(tries.size()) + 1);
    EXPECT_EQ(std::vector<Call>(flush + 1, flush + 1 + static_cast<std::ptrdiff_t>(tries.size())),
              tries);
    EXPECT_EQ(Count(LogLevel::Information, "Still pending reboot"), 1u);
    EXPECT_EQ(scope->FirmwareVersion(), FirmwareOf(after));
  }
}

// What the interlock reports after the update.
struct Reported {
  std::string handset;
  std::string controlbox;
  ProgramVariant variant;
};

struct RestoreCase {
  const char* name;
  std::uint8_t minorAfter;
  ProgramVariant variantBefore;
  Reported after;
  // The details frames written back, each followed by its ping; a pause of
  // 200 ms between them where `paused`.
  std::vector<Bytes> frames;
  bool paused;
  std::vector<std::string> logged;
};

class RestoreTest : public FirmwareTest, public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreTest, TheIdentityFromBeforeTheUpdateIsWrittenBack) {
  const RestoreCase& c = GetParam();
  sim::Identity before = Unit(KT450Variant::Controlbox, 4, 14);
  before.handsetSerial = "HS123456";
  before.controlboxSerial = "CB654321";
  before.programVariant = static_cast<std::uint8_t>(c.variantBefore);
  sim::Identity after = Unit(KT450Variant::Controlbox, 4, c.minorAfter);
  after.handsetSerial = c.after.handset;
  after.controlboxSerial = c.after.controlbox;
  after.programVariant = static_cast<std::uint8_t>(c.after.variant);
  const auto scope = Open(before);
  AnswerUpload(after);

  Run(scope->UpdateFirmwareAsync(Image(100), Percentages(), {}));

  std::vector<Call> restored;
  for (std::size_t i = 0; i < c.frames.size(); ++i) {
    if (c.paused && i > 0) restored.push_back(Delay(200ms));
    const auto write = WriteThenPing(c.frames[i], 2000ms, 1500ms);
    restored.insert(restored.end(), write.begin(), write.end());
  }
  const auto pairing = WriteThenPing(
      DetailsFrame(Change::Pairing, c.variantBefore, "HS123456", "CB654321"), 2000ms, 1500ms);
  restored.insert(restored.end(), pairing.begin(), pairing.end());
  const auto info =
      std::find(line_->transcript.begin(), line_->transcript.end(), ReadCrc(10, 3000ms));
  ASSERT_NE(info, line_->transcript.end());
  EXPECT_EQ(std::vector<Call>(info + 1, line_->transcript.end()), restored);

  std::vector<std::string> logged;
  for (const auto& line : logger_->lines) {
    if (line.messageTemplate.find("Handset") != std::string::npos ||
        line.messageTemplate.find("handset") != std::string::npos ||
        line.messageTemplate == "Second set type") {
      std::string text = line.messageTemplate;
      for (const auto& value : line.values) text += " | " + value;
      logged.push_back(text);
    }
  }
  EXPECT_EQ(logged, c.logged);
  EXPECT_EQ(scope->Details(), (Details{"HS123456", "CB654321", KT450Variant::Controlbox,
                                       c.variantBefore, Change::Pairing}));
  EXPECT_EQ(Logged(LogLevel::Error), std::vector<std::string>{});
}

const char* const Differs =
    "Handset, Controlbox or program type is not the same after update AND the device version is "
    "greater or equal to 4.16";
const std::string Compared =
    "'{CurrentHandset}' - '{IntendedHandset}', '{CurrentControlbox}' - {IntendedControlBox}, "
    "{CurrentProgramType} - {IntendedProgramType}";
const std::string Resetting =
    "Resetting handset and controlbox serial number before update: {Handset}, {Controlbox} | "
    "HS123456 | CB654321";
const std::string Reaffirm =
    "Re-affirm handset and controlbox serial number {Handset}, {Controlbox} | HS123456 | CB654321";

Bytes Restored(ProgramVariant variant, const std::string& handset = "HS123456",
               const std::string& controlbox = "CB654321") {
  return DetailsFrame(Change::Pairing, variant, handset, controlbox);
}

INSTANTIATE_TEST_SUITE_P(
    Versions, RestoreTest,
    ::testing::Values(
        RestoreCase{"From416TheSameIdentityIsKept",
                    16,
                    ProgramVariant::Offender,
                    {"HS123456", "CB654321", ProgramVariant::Offender},
                    {},
                    false,
                    {}},
        RestoreCase{
            "From416ALostIdentityIsWrittenBack",
            18,
            ProgramVariant::Commercial,
            {"00000000", "CB654321", ProgramVariant::None},
            {Restored(ProgramVariant::Commercial, "00000000"),
             Restored(ProgramVariant::Commercial)},
            false,
            {Differs, Compared + " | 00000000 | HS123456 | CB654321 | CB654321 | None | Commercial",
             Resetting}},
        RestoreCase{"Before416TheVariantIsSetTwice",
                    15,
                    ProgramVariant::Offender,
                    {"HS123456", "CB654321", ProgramVariant::Offender},
                    {Restored(ProgramVariant::Commercial), Restored(ProgramVariant::Offender),
                     Restored(ProgramVariant::Offender)},
                    true,
                    {Reaffirm, "Second set type"}},
        RestoreCase{"Before416ACommercialVariantIsFirstSetToOffender",
                    15,
                    ProgramVariant::Commercial,
                    {"HS000000", "CB000000", ProgramVariant::Offender},
                    {Restored(ProgramVariant::Offender, "HS000000", "CB000000"),
                     Restored(ProgramVariant::Commercial, "HS000000", "CB000000"),
                     Restored(ProgramVariant::Commercial)},
                    true,
                    {Reaffirm, "Second set type"}},
        RestoreCase{"Before416NoVariantIsFirstSetToOffender",
                    15,
                    ProgramVariant::None,
                    {"HS123456", "CB654321", ProgramVariant::None},
                    {Restored(ProgramVariant::Offender), Restored(ProgramVariant::None),
                     Restored(ProgramVariant::None)},
                    true,
                    {Reaffirm, "Second set type"}},
        // 4.83 passes no version gate.
        RestoreCase{"Version483CountsAsBefore416",
                    83,
                    ProgramVariant::Offender,
                    {"HS123456", "CB654321", ProgramVariant::Offender},
                    {Restored(ProgramVariant::Commercial), Restored(ProgramVariant::Offender),
                     Restored(ProgramVariant::Offender)},
                    true,
                    {Reaffirm, "Second set type"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(FirmwareTest, AFailedFixUpIsLoggedButAFailedPairingEndsTheUpdate) {
  struct Case {
    const char* name;
    std::uint8_t minorAfter;
    std::string failure;
    std::vector<std::string> errors;
  };
  // The enter-boot-loader frame, the length, the image, the details and info
  // requests of the poll; then the first details write fails.
  const std::vector<Case> cases{
      {"fix-up", 15, "", {"Unable to update serial numbers after update"}},
      {"pairing", 16, "kt450::IOException: line dropped", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line_->ports.clear();
    Forget();
    const auto scope = Open(Unit(KT450Variant::Controlbox, 4, 14));
    const sim::Identity after = Unit(KT450Variant::Controlbox, 4, c.minorAfter);
    AnswerUpload(after);
    Script().writes = {Reply::Data({}), Reply::Data({}),
                       Reply::Data({}), Reply::Data({}),
                       Reply::Data({}), Reply::Failure(IOException("line dropped"))};

    EXPECT_EQ(Failure(scope->UpdateFirmwareAsync(Image(100), Percentages(), {})), c.failure);

    EXPECT_EQ(Logged(LogLevel::Error), c.errors);
    if (!c.errors.empty()) {
      EXPECT_EQ(FindLog(c.errors[0])->error, "line dropped");
      // The pairing went out after the failed fix-up.
      EXPECT_EQ(steps_.back(), "DetailsSet");
      EXPECT_EQ(scope->Details().Change, Change::Pairing);
    }
    EXPECT_EQ(scope->FirmwareVersion(), FirmwareOf(after));
  }
}

TEST_F(FirmwareTest, TheUpdateHoldsTheSessionLockToItsEnd) {
  const sim::Identity identity = Unit(KT450Variant::Controlbox, 4, 18);
  const auto scope = Open(identity);
  AnswerUpload(identity);
  line_->Answer(sim::MakeFrame(0x68, sim::EncodePayload(sim::Diagnostics{}, identity.unit)));
  std::optional<std::exception_ptr> updated;
  // The update reads the image only once it runs, after this statement.
  const Bytes image = Image(100);
  boost::asio::co_spawn(io_, scope->UpdateFirmwareAsync(image, Percentages(), {}),
                        [&updated](std::exception_ptr error) { updated = error; });
  // The update holds the lock once it has written to the line.
  for (int i = 0; i < 1000 && line_->transcript.empty(); ++i) io_.run_one_for(1s);
  ASSERT_FALSE(line_->transcript.empty());

  Run(scope->LoadDiagnosticsAsync({}, Steps(), {}));

  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(*updated, nullptr);

  ASSERT_GE(line_->transcript.size(), 3u);
  EXPECT_EQ(line_->transcript.front(), Write(EnterBootLoader, 2000ms));
  EXPECT_EQ(line_->transcript.back(), ReadCrc(27, 3000ms));
  EXPECT_TRUE(scope->Diagnostics());
}

TEST_F(FirmwareTest, ACancellationDuringTheUploadEndsItOnceTheImageWriteHasEnded) {
  const sim::Identity identity = Unit(KT450Variant::Controlbox, 4, 18);
  const auto scope = Open(identity);
  AnswerUpload(identity);
  CancellationTokenSource source;
  const PercentageProgress record = Percentages();
  const PercentageProgress cancelOnUpload = [&](std::string_view step,
                                                std::optional<int> percentage) {
    record(step, percentage);
    if (step == "FwUpdateUploading") source.Cancel();
  };

  EXPECT_EQ(Failure(scope->UpdateFirmwareAsync(Image(262144), cancelOnUpload, source.Token())),
            "kt450::TaskCanceledException: A task was canceled.");

  ASSERT_FALSE(line_->transcript.empty());
  EXPECT_EQ(line_->transcript.back().kind, Call::Kind::Write);
  EXPECT_EQ(line_->transcript.back().frame.size(), 262144u);
  EXPECT_EQ(steps_.back().substr(0, 17), "FwUpdateUploading");
  EXPECT_EQ(scope->FirmwareVersion(), FirmwareOf(identity));
}

// The factory's entry to the recovery, with ports that the tests script.
class RecoveryTest : public FirmwareTest {
 protected:
  RecoveryTest() {
    DesktopKT450Factory::Platform platform;
    platform.ListPorts = [this] { return ports_; };
    platform.OpenMedium =
        [this](std::string port,
               CancellationToken) -> Awaitable<std::shared_ptr<ICommunicationMedium>> {
      line_->transcript.push_back(OpenPort(port));
      if (const auto error = line_->ports[port].openError) std::rethrow_exception(error);
      co_return std::make_shared<FakeMedium>(line_, port);
    };
    platform.Clock = clock_;
    factory_ = std::make_unique<DesktopKT450Factory>(logger_, std::move(platform));
  }

  RecoveryProgress RecoverySteps() {
    return [this](std::string_view step, std::optional<std::string_view> port,
                  std::optional<int> percentage) {
      steps_.push_back(std::string(step) + (port ? " @" + std::string(*port) : "") +
                       (percentage ? " " + std::to_string(*percentage) : ""));
    };
  }

  std::shared_ptr<IKT450Scope> Recover(std::optional<std::string> identifier) {
    return Run(factory_->RecoverInterlock(image_, std::move(identifier), RecoverySteps(), {}));
  }

  // A search that finds the interlock on `port`, remembered as the last port.
  void FindOn(const std::string& port) {
    ports_ = {port};
    const sim::Identity identity = Unit(KT450Variant::Controlbox, 4, 18);
    Script(port).replies = {Reply::Data(DetailsReply(identity)), Reply::Data(InfoReply(identity))};
    ASSERT_NE(Run(factory_->CreateScopeAsync(PortSteps(), {})), nullptr);
    Forget();
  }

  std::vector<std::string> ports_{"COM1", "COM3"};
  std::unique_ptr<DesktopKT450Factory> factory_;
  Bytes image_ = Image(20000);
};

struct RecoveryCase {
  const char* name;
  KT450Variant unit;  // of the restarted interlock
  std::uint8_t model;
  kt450::Model expected;
  Ms settle;
};

class RecoveryUnitTest : public RecoveryTest, public ::testing::WithParamInterface<RecoveryCase> {};

TEST_P(RecoveryUnitTest, UploadsTheImageAndOpensASessionOnTheRestartedInterlock) {
  const RecoveryCase& c = GetParam();
  sim::Identity after = Unit(c.unit, 4, 18);
  after.model = c.model;
  after.handsetSerial = "HS111111";
  AnswerUpload(after, "COM3");

  const auto scope = Recover("COM3");

  ASSERT_NE(scope, nullptr);
  const auto pauses = TakeUploadPauses();
  ExpectProgressPauses(pauses);
  EXPECT_EQ(pauses.size(), 2u);
  std::vector<Call> countdown(10, Delay(500ms));
  const auto expected = Concat(
      {{OpenPort("COM3"), ReadQuiet(500ms, false), MakeCall(Call::Kind::ReadChunks, 3600000ms)},
       countdown,
       {Write(Length(20000), 4000ms), Write(image_, 4000ms)},
       // Whatever unit hangs, the restart is waited for as a control box's.
       RestartExchanges(4000ms, c.settle),
       c.expected == kt450::Model::OLED ? TypeQuery() : std::vector<Call>{}});
  EXPECT_EQ(line_->transcript, expected);

  std::vector<std::string> steps{"SearchingForInterlockOn @COM3", "FirmwareRecoveryTipThree",
                                 "InitializingRecoveryMode"};
  for (int counter = 99; counter > 0; counter -= 10) {
    steps.push_back("InitializingRecoveryMode " + std::to_string(counter));
  }
  const auto uploading = Reported("InitializingRecoveryMode");
  ASSERT_EQ(uploading.size(), 12u);
  EXPECT_GE(uploading[10], 49);
  EXPECT_LE(uploading[10], 99);
  EXPECT_EQ(uploading[11], 100);
  steps.push_back(steps_[13]);
  steps.push_back("InitializingRecoveryMode 100");
  steps.push_back("RebootDevice");
  EXPECT_EQ(steps_, steps);

  EXPECT_EQ(scope->Details(), DetailsOf(after));
  EXPECT_EQ(scope->FirmwareVersion(), FirmwareOf(after));
  EXPECT_EQ(scope->Model(), c.expected);
  EXPECT_FALSE(scope->Alternatives() || scope->Diagnostics());
  EXPECT_EQ(Logged(LogLevel::Information),
            (std::vector<std::string>{"Attempting interlock recovery", "Correct buffer found",
                                      "Rebooting interlock", "Reboot complete"}));
  EXPECT_TRUE(Logged(LogLevel::Debug).empty());
  // A recovery leaves the remembered port alone.
  EXPECT_EQ(factory_->GetIdentifiers(), ports_);

  // The session works on the recovered port.
  Forget();
  Script("COM3").replies.push_back(
      Reply::Data(sim::MakeFrame(0x68, sim::EncodePayload(sim::Diagnostics{}, after.unit))));
  Run(scope->LoadDiagnosticsAsync({}, Steps(), {}));
  EXPECT_TRUE(scope->Diagnostics());
}

INSTANTIATE_TEST_SUITE_P(Units, RecoveryUnitTest,
                         ::testing::Values(RecoveryCase{"Controlbox", KT450Variant::Controlbox,
                                                        sim::kModelFnd, kt450::Model::FND, 1000ms},
                                           RecoveryCase{"Handset", KT450Variant::Handset,
                                                        sim::kModelOled, kt450::Model::OLED,
                                                        500ms}),
                         [](const auto& info) { return info.param.name; });

TEST_F(RecoveryTest, ABlankIdentifierTakesThePortOfTheLastSearch) {
  for (const std::optional<std::string>& identifier :
       {std::optional<std::string>(), std::optional<std::string>(" \t")}) {
    SCOPED_TRACE(identifier ? "blank" : "absent");
    line_->ports.clear();
    Forget();
    FindOn("COM4");
    AnswerUpload(Unit(KT450Variant::Controlbox, 4, 18), "COM4");

    ASSERT_NE(Recover(identifier), nullptr);

    EXPECT_EQ(line_->transcript.front(), OpenPort("COM4"));
    EXPECT_EQ(steps_.front(), "SearchingForInterlockOn @COM4");
  }
}

// A client names the port; only the port list says which may be opened.
TEST_F(RecoveryTest, OpensOnlyAListedPortNamedByItsPathOrItsLastSegment) {
  ports_ = {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/serial/ttyUSB0"};
  for (const char* identifier : {"/dev/ttyUSB0", "ttyUSB0", "/dev/serial/ttyUSB0"}) {
    SCOPED_TRACE(identifier);
    line_->ports.clear();
    Forget();
    // A last segment names the first port in the list that ends in it.
    const std::string port = identifier == std::string("ttyUSB0") ? "/dev/ttyUSB0" : identifier;
    AnswerUpload(Unit(KT450Variant::Controlbox, 4, 18), port);

    ASSERT_NE(Recover(identifier), nullptr);

    EXPECT_EQ(line_->transcript.front(), OpenPort(port));
    EXPECT_EQ(steps_.front(), "SearchingForInterlockOn @" + port);
  }
}

TEST_F(RecoveryTest, AnUnlistedIdentifierFailsAsAPortThatCannotBeOpenedAndOpensNothing) {
  ports_ = {"/dev/ttyS0", "/dev/ttyUSB0"};
  for (const char* identifier :
       {"ttyUSB9", "/dev/ttyUSB9", "/tmp/ttyUSB0", "dev/ttyUSB0", "/dev/ttyUSB0/", "TTYUSB0",
        "../../dev/ttyUSB0", "/dev/../dev/ttyUSB0", " ttyUSB0", "/dev/null"}) {
    SCOPED_TRACE(identifier);
    line_->ports.clear();
    Forget();

    EXPECT_EQ(Failure(factory_->RecoverInterlock(image_, identifier, RecoverySteps(), {})),
              "kt450::IOException: Unable to open serial port '" + std::string(identifier) +
                  "': No such file or directory");

    EXPECT_TRUE(line_->transcript.empty());
    EXPECT_EQ(steps_,
              std::vector<std::string>{"SearchingForInterlockOn @" + std::string(identifier)});
    EXPECT_EQ(Logged(LogLevel::Debug),
              std::vector<std::string>{"Error occured when attempting to find interlock"});
    EXPECT_TRUE(Logged(LogLevel::Error).empty());
  }
}

// The refusal reads as the serial port's own failed open of a port that is
// not there.
TEST_F(RecoveryTest, AnUnlistedIdentifierFailsWithTheTextOfTheSerialPortsFailedOpen) {
  const std::string missing = "/dev/kt450-no-such-port";
  ports_ = {};

  const std::string refused =
      Failure(factory_->RecoverInterlock(image_, missing, RecoverySteps(), {}));

  EXPECT_EQ(refused, Failure(SerialPortMedium::CreateAsync(missing, {})));
  EXPECT_TRUE(line_->transcript.empty());
}

TEST_F(RecoveryTest, AFailedRecoveryIsLoggedAndItsMediumDisposed) {
  struct Case {
    const char* name;
    std::optional<std::string> identifier;
    std::function<void()> script;
    std::string failure;
    std::vector<std::string> debug;
    std::vector<std::string> errors;
    std::string loggedError;
    bool disposed;
  };
  const std::vector<Case> cases{
      {"no port to open",
       std::nullopt,
       [this] { Script("").openError = std::make_exception_ptr(IOException("no port")); },
       "kt450::IOException: no port",
       {"Error occured when attempting to find interlock"},
       {},
       "no port",
       false},
      {"a cancelled open",
       "COM3",
       [this] { Script("COM3").openError = std::make_exception_ptr(TaskCanceledException()); },
       "kt450::TaskCanceledException: A task was canceled.",
       {"Task cancelled received"},
       {},
       "A task was canceled.",
       false},
      {"an interlock that does not restart",
       "COM3",
       [this] { Script("COM3").chunks.push_back(Banner); },
       "kt450::InterlockStateException: Failed to reboot interlock",
       {},
       {"Unable to recover interlock"},
       "Failed to reboot interlock",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    line_->ports.clear();
    Forget();
    c.script();

    EXPECT_EQ(Failure(factory_->RecoverInterlock(image_, c.identifier, RecoverySteps(), {})),
              c.failure);

    EXPECT_EQ(steps_.front(), c.identifier ? "SearchingForInterlockOn @" + *c.identifier
                                           : "SearchingForInterlockOn");
    EXPECT_EQ(Logged(LogLevel::Debug), c.debug);
    EXPECT_EQ(Logged(LogLevel::Error), c.errors);
    const auto& failed = c.debug.empty() ? c.errors.front() : c.debug.front();
    EXPECT_EQ(FindLog(failed)->error, c.loggedError);
    EXPECT_EQ(line_->transcript.back() == Dispose(), c.disposed);
  }
}

}  // namespace
}  // namespace kt450::fake
