// The event log: the raw stream read chunk by chunk with its estimated
// percentage and its end after three silent reads; the delete with its
// cycling reports while the interlock erases.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "model/parser.hpp"
#include "tests/device/session_fixture.hpp"

namespace kt450::fake {
namespace {

using namespace std::chrono_literals;

const Bytes ReadLog{0x02, 0x44, 0x05, 0x02, 0x00, 0x00, 0x00, 0x00, 0x43, 0xBC};
const Bytes DeleteLog{0x02, 0x50, 0x00, 0x00, 0xEC};

// A stream of `count` rows: size, rows, total.
Bytes Stream(std::size_t count) {
  std::vector<sim::LogRow> rows;
  for (std::size_t i = 0; i < count; ++i) {
    rows.push_back({sim::DateBytes{24, 3, 5, 14, std::uint8_t(i % 60), 9},
                    std::uint8_t(16 + i % 30), std::uint8_t(i), 0});
  }
  return sim::EncodeLogStream(rows);
}

// The stream cut at these offsets; an offset repeated gives an empty chunk
// (a silent second) at that point.
std::vector<Bytes> Cut(const Bytes& stream, std::vector<std::size_t> offsets) {
  std::vector<Bytes> chunks;
  std::size_t start = 0;
  offsets.push_back(stream.size());
  for (const std::size_t end : offsets) {
    chunks.emplace_back(stream.begin() + start, stream.begin() + end);
    start = end;
  }
  return chunks;
}

class EventLogTest : public SessionFixture {
 protected:
  std::shared_ptr<KT450Scope> OpenControlbox() {
    const sim::Identity identity = Unit(KT450Variant::Controlbox, 4, 18);
    line_->AlwaysAnswer(frames::GetInfo, InfoReply(identity));
    return Open(identity);
  }
  // The log read, awaited inside a coroutine without a result of its own.
  Awaitable<void> ReadInto(Log& log, KT450Scope& scope, PercentageProgress progress,
                           CancellationToken token = {}) {
    log = co_await scope.LoadLogHistoryAsync(std::move(progress), token);
  }
  std::deque<Chunk>& Chunks() { return line_->ports[FakeLine::DefaultPort].chunks; }
  // The values of every line logged with this template, in order.
  std::vector<std::string> LoggedValues(std::string_view messageTemplate) const {
    std::vector<std::string> values;
    for (const auto& line : logger_->lines) {
      if (line.messageTemplate == messageTemplate) values.push_back(line.values.at(0));
    }
    return values;
  }
};

struct StreamCase {
  const char* name;
  std::size_t rows;
  std::vector<std::size_t> cuts;
  std::vector<std::string> reports;
  std::vector<std::string> estimates;  // as logged, above 100 once past the size
  Ms silence;                          // of the line before the read ended
};
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class LogReadTest : public EventLogTest, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(LogReadTest, ReadsTheStreamUntilTheLineFallsSilentAndReportsItsShare) {
  const StreamCase& c = GetParam();
  const auto scope = OpenControlbox();
  const Bytes stream = Stream(c.rows);
  for (Bytes& chunk : Cut(stream, c.cuts)) Chunks().push_back(std::move(chunk));
  // What comes after the end of the stream is not read.
  Chunks().push_back(Bytes{0xEE});
  const bool unread = c.silence == Ms(0);
  if (!unread) Chunks().pop_back();

  Log log;
  Run(ReadInto(log, *scope, PercentSteps()));

  EXPECT_EQ(line_->transcript,
            (std::vector<Call>{Write(ReadLog, 2000ms), MakeCall(Call::Kind::ReadChunks, 2h)}));
  EXPECT_EQ(line_->clock.Elapsed(), c.silence);
  EXPECT_EQ(Chunks().size(), unread ? 1u : 0u);
  EXPECT_EQ(steps_, c.reports);
  EXPECT_EQ(LoggedValues("Expecting a log of size {Size}"),
            std::vector<std::string>{std::to_string(c.rows * 10)});
  EXPECT_EQ(LoggedValues("ReadLog completed an estimated {Percent}%"), c.estimates);
  EXPECT_EQ(Logged(LogLevel::Information).front(), "Loading log history");
  const Log expected = Parser().ParseLog(stream);
  EXPECT_EQ(log.Rows, expected.Rows);
  EXPECT_EQ(log.Rows->size(), c.rows);
  EXPECT_TRUE(log.IsValid);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LogReadTest,
    ::testing::Values(
        // 28 bytes of a 20-byte log: 140 per cent, shown as 100. Three silent
        // seconds, and the fourth read ends it.
        StreamCase{"InOneChunk", 2, {}, {" 100", " 100"}, {"140"}, 4000ms},
        // No estimate before the size is whole.
        StreamCase{"SizeInPieces", 2, {1, 3, 4}, {" 20", " 100", " 100"}, {"20", "140"}, 4000ms},
        // 17 of 200 is 8.5, rounded to the even 8; 31 is 15.5, rounded up to
        // 16; 46 is 23, not more than 7 above 16; 48 is 24.
        StreamCase{"EstimatesRoundedAndSpacedOut",
                   20,
                   {4, 17, 31, 46, 48},
                   {" 8", " 16", " 24", " 100", " 100"},
                   {"8", "16", "24", "104"},
                   4000ms},
        // Three silent seconds with data between them end the stream as well:
        // the chunk after the third is still taken.
        StreamCase{"SilencesBetweenData",
                   2,
                   {10, 10, 20, 20, 24, 24},
                   {" 50", " 100", " 100", " 100", " 100"},
                   {"50", "100", "120", "140"},
                   0ms},
        // A size of 0 gives no estimate at all.
        StreamCase{"EmptyLog", 0, {}, {" 100"}, {}, 4000ms}),
    [](const auto& info) { return info.param.name; });

TEST_F(EventLogTest, ACancelledReadParsesWhatHadArrived) {
  const auto scope = OpenControlbox();
  const Bytes stream = Stream(3);
  Chunks().push_back(stream);
  Chunks().push_back(Bytes{0xEE});
  CancellationTokenSource source;
  const auto report = PercentSteps();

  Log log;
  Run(ReadInto(
      log, *scope,
      [&](std::string_view step, std::optional<int> percentage) {
        report(step, percentage);
        source.Cancel();
      },
      source.Token()));

  EXPECT_EQ(steps_, (std::vector<std::string>{" 100", " 100"}));
  EXPECT_EQ(log.Rows, Parser().ParseLog(stream).Rows);
  EXPECT_EQ(Chunks().size(), 1u);
}

TEST_F(EventLogTest, AStreamThatIsNoLogFailsAfterTheLastReport) {
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    std::string error;
  };
  Bytes stream = Stream(2);
  stream.insert(stream.begin() + 14, 0x00);
  for (const Case& c :
       {Case{"a row cut short", {stream}, "kt450::InterlockReadException: Invalid Log Length"},
        Case{"silence",
             {},
             "kt450::ArgumentOutOfRangeException: Specified argument was out of the range of "
             "valid values."}}) {
    SCOPED_TRACE(c.name);
    const auto scope = OpenControlbox();
    Chunks().assign(c.chunks.begin(), c.chunks.end());
    steps_.clear();

    Log log;
    EXPECT_EQ(Failure(ReadInto(log, *scope, PercentSteps())), c.error);
    ASSERT_FALSE(steps_.empty());
    EXPECT_EQ(steps_.back(), " 100");
  }
}

// The pauses between the cycling reports: the pauses after the wait for the
// erase, less those of a ping with `failedTries` unanswered tries.
std::vector<Ms> ReportPauses(const std::vector<Call>& transcript, int failedTries) {
  std::vector<Ms> pauses;
  for (std::size_t i = 2; i < transcript.size(); ++i) {
    if (transcript[i].kind == Call::Kind::Delay) pauses.push_back(transcript[i].duration);
  }
  std::vector<Ms> ping{150ms};
  for (Ms pause = 75ms; failedTries-- > 0; pause *= 2) ping.push_back(std::min(pause, 2000ms));
  for (const Ms pause : ping) {
    const auto found = std::find(pauses.begin(), pauses.end(), pause);
    EXPECT_NE(found, pauses.end()) << "the ping's pause of " << pause.count() << " ms";
    if (found != pauses.end()) pauses.erase(found);
  }
  return pauses;
}

// 0, 10 ... 90, 0, 10 ... for `count` reports, then the closing 0.
std::vector<std::string> Cycling(std::size_t count) {
  std::vector<std::string> reports;
  for (std::size_t i = 0; i < count; ++i) reports.push_back(" " + std::to_string(i % 10 * 10));
  reports.push_back(" 0");
  return reports;
}

TEST_F(EventLogTest, DeleteCyclesItsReportsUntilTheInterlockAnswersAgain) {
  for (const int busyTries : {0, 5}) {
    SCOPED_TRACE(std::to_string(busyTries) + " tries unanswered");
    const auto scope = OpenControlbox();
    Cache(*scope, sim::MakeFrame(0x62, sim::EncodePayload(sim::Options{})),
          [](KT450Scope& s, StepProgress p) { return s.LoadAlternativesAsync(p, {}); });
    const auto cached = scope->Alternatives();
    auto& answers = line_->ports[FakeLine::DefaultPort].answers[frames::GetInfo];
    for (int i = 0; i < busyTries; ++i) answers.push_back(Reply::Silence());

    Run(scope->DeleteLogHistoryAsync(PercentSteps(), {}));

    std::vector<Call> exchanges{Write(DeleteLog, 3000ms)};
    Ms tryTimeout = 150ms;
    for (int i = 0; i <= busyTries; ++i, tryTimeout *= 2) {
      exchanges.push_back(Write(frames::GetInfo, tryTimeout));
      exchanges.push_back(ReadCrc(10, tryTimeout));
    }
    exchanges.push_back(ReadQuiet(100ms, false));
    exchanges.push_back(ReadQuiet(3000ms, false));
    EXPECT_EQ(line_->Exchanges(), exchanges);
    ASSERT_GE(line_->transcript.size(), 3u);
    EXPECT_EQ(line_->transcript[1], Delay(1962ms));
    EXPECT_EQ(line_->transcript[2], Delay(150ms));  // the ping's own pause
    const auto pauses = ReportPauses(line_->transcript, busyTries);
    for (const Ms pause : pauses) EXPECT_TRUE(pause >= 500ms && pause <= 999ms) << pause.count();
    EXPECT_GE(pauses.size(), busyTries == 0 ? 1u : 11u);
    EXPECT_EQ(steps_, Cycling(pauses.size()));
    EXPECT_EQ(Logged(LogLevel::Information).front(), "Deleting log history");
    EXPECT_EQ(scope->Alternatives(), cached);
    Forget();
  }
}

TEST_F(EventLogTest, DeleteWhoseInterlockStaysBusyFailsAfterTheClosingReport) {
  const auto scope = Open(Unit(KT450Variant::Controlbox, 4, 18));

  const std::string error = Failure(scope->DeleteLogHistoryAsync(PercentSteps(), {}));

  EXPECT_EQ(error.rfind("kt450::TaskCanceledException: ", 0), 0u) << error;
  EXPECT_FALSE(steps_.empty());
  EXPECT_EQ(steps_, Cycling(steps_.size() - 1));
  const auto logged = Logged(LogLevel::Information);
  EXPECT_GE(std::count(logged.begin(), logged.end(), "Not ready yet"), 1);
  for (const Call& call : line_->transcript) EXPECT_NE(call, ReadQuiet(3000ms, false));
}

TEST_F(EventLogTest, DeleteCancelledWhileTheInterlockErasesEndsItsPingFirst) {
  const auto scope = Open(Unit(KT450Variant::Controlbox, 4, 18));
  CancellationTokenSource source;
  const auto report = PercentSteps();

  const std::string error = Failure(scope->DeleteLogHistoryAsync(
      [&](std::string_view step, std::optional<int> percentage) {
        report(step, percentage);
        if (steps_.size() == 3) source.Cancel();
      },
      source.Token()));

  EXPECT_EQ(error.rfind("kt450::TaskCanceledException: ", 0), 0u) << error;
  EXPECT_EQ(steps_, (std::vector<std::string>{" 0", " 10", " 20"}));
  // Nothing of the ping is left to run on the line.
  const auto transcript = line_->transcript;
  io_.restart();
  io_.poll();
  EXPECT_EQ(line_->transcript, transcript);
  for (const Call& call : transcript) EXPECT_NE(call, ReadQuiet(3000ms, false));
}

}  // namespace
}  // namespace kt450::fake
