#pragma once
// A scripted serial line for the session and factory tests. Every call that
// reaches the line (the medium's exchanges, the opening of a port, the
// clock's pauses and time limits) is written to one transcript in call order,
// so a test compares whole exchanges, their order and the pauses between them
// in one assertion. Time is virtual: a silent reply moves the clock on by the
// time-out it was given and then fails as a timed-out read does, so limits and
// back-offs are checked without waiting.

#include <algorithm>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "device/clock.hpp"
#include "model/communication_medium.hpp"
#include "model/errors.hpp"

namespace kt450::fake {

using Ms = std::chrono::milliseconds;

struct Call {
  enum class Kind { Open, Write, ReadCrc, ReadQuiet, ReadChunks, Flush, Dispose, Delay, Limit };

  Kind kind = Kind::Write;
  Bytes frame;                     // Write
  Ms duration{0};                  // time-out, quiet time, maximum, pause or limit
  std::int32_t minimumLength = 0;  // ReadCrc
  bool ignoreRepeats = false;      // ReadQuiet
  std::string port;                // Open

  bool operator==(const Call&) const = default;
};

inline Call MakeCall(Call::Kind kind, Ms duration = Ms(0)) {
  Call call;
  call.kind = kind;
  call.duration = duration;
  return call;
}
inline Call OpenPort(std::string port) {
  Call call = MakeCall(Call::Kind::Open);
  call.port = std::move(port);
  return call;
}
inline Call Write(Bytes frame, Ms timeout) {
  Call call = MakeCall(Call::Kind::Write, timeout);
  call.frame = std::move(frame);
  return call;
}
inline Call ReadCrc(std::int32_t minimumLength, Ms timeout) {
  Call call = MakeCall(Call::Kind::ReadCrc, timeout);
  call.minimumLength = minimumLength;
  return call;
}
inline Call ReadQuiet(Ms quietTime, bool ignoreRepeats) {
  Call call = MakeCall(Call::Kind::ReadQuiet, quietTime);
  call.ignoreRepeats = ignoreRepeats;
  return call;
}
inline Call Flush() { return MakeCall(Call::Kind::Flush); }
inline Call Dispose() { return MakeCall(Call::Kind::Dispose); }
inline Call Delay(Ms duration) { return MakeCall(Call::Kind::Delay, duration); }
inline Call Limit(Ms duration) { return MakeCall(Call::Kind::Limit, duration); }

inline void PrintTo(const Call& call, std::ostream* os) {
  static const char* const names[] = {"Open",  "Write",   "ReadCrc", "ReadQuiet", "ReadChunks",
                                      "Flush", "Dispose", "Delay",   "Limit"};
  *os << names[static_cast<int>(call.kind)];
  if (!call.port.empty()) *os << " " << call.port;
  if (!call.frame.empty()) {
    *os << " [";
    for (std::size_t i = 0; i < call.frame.size(); ++i) {
      static const char hex[] = "0123456789ABCDEF";
      *os << (i ? " " : "") << hex[call.frame[i] >> 4] << hex[call.frame[i] & 15];
    }
    *os << "]";
  }
  if (call.duration.count() != 0) *os << " " << call.duration.count() << "ms";
  if (call.minimumLength != 0) *os << " min " << call.minimumLength;
  if (call.ignoreRepeats) *os << " repeats ignored";
}

// What one exchange of the line does: succeed (with these bytes, for a read),
// stay silent until its time-out, or fail with an error.
struct Reply {
  enum class Kind { Data, Silence, Failure };
  Kind kind = Kind::Data;
  Bytes bytes;
  std::exception_ptr error;

  static Reply Data(Bytes bytes) { return {Kind::Data, std::move(bytes), nullptr}; }
  static Reply Silence() { return {Kind::Silence, {}, nullptr}; }
  template <typename Error>
  static Reply Failure(Error error) {
    return {Kind::Failure, {}, std::make_exception_ptr(std::move(error))};
  }
};

// Virtual time. Pauses and silent exchanges move it on; a time limit fires
// when time passes its deadline, or reaches it at the end of an advance. The
// local wall clock starts at a fixed time of day and moves with it.
class VirtualClock final : public IClock {
 public:
  explicit VirtualClock(std::vector<Call>& transcript) : transcript_(transcript) {}

  // The virtual time passed since the line was made.
  Ms Elapsed() const override { return now_; }
  // The local time at which the virtual time started.
  void StartAt(DateTime local) { start_ = local; }
  DateTime Now() const override {
    return start_.Add(std::chrono::duration_cast<DateTime::TickDuration>(now_));
  }

  // Moves time on by `duration`, firing due limits on the way. False, with
  // time stopped where it happened, when `token` is cancelled on the way.
  bool Advance(Ms duration, const CancellationToken& token) {
    const Ms target = now_ + duration;
    for (;;) {
      if (token.IsCancellationRequested()) return false;
      const auto next = NextDue(target);
      if (next == nullptr) break;
      now_ = next->deadline;
      next->Fire();
    }
    now_ = target;
    while (const auto due = NextDue(target + Ms(1))) due->Fire();
    return true;
  }

  // Lets other coroutines run once first, as a real pause does, so that work
  // running beside a series of pauses gets its turn.
  Awaitable<void> Delay(Ms duration, CancellationToken token) override {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
    transcript_.push_back(fake::Delay(duration));
    if (!Advance(duration, token)) throw TaskCanceledException();
    co_return;
  }

  // Waits until the time reaches `end`, as a transfer on the line does while
  // other work pauses beside it. A turn in which nothing else moved the time
  // means nothing else is pausing, so the wait then moves it on itself.
  Awaitable<void> WaitUntil(Ms end) {
    while (now_ < end) {
      const Ms before = now_;
      co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                 boost::asio::use_awaitable);
      if (now_ == before) Advance(end - now_, CancellationToken::None());
    }
  }

  Awaitable<std::unique_ptr<TimeLimit>> StartTimeLimit(CancellationToken parent,
                                                       Ms limit) override {
    transcript_.push_back(Limit(limit));
    auto state = std::make_shared<LimitState>(parent, now_ + limit);
    limits_.push_back(state);
    co_return std::make_unique<Handle>(state);
  }

 private:
  struct LimitState {
    LimitState(const CancellationToken& parent, Ms deadline) : source(parent), deadline(deadline) {}
    CancellationTokenSource source;
    Ms deadline;
    bool armed = true;
    void Fire() {
      armed = false;
      source.Cancel();
    }
  };
  struct Handle final : TimeLimit {
    explicit Handle(std::shared_ptr<LimitState> state) : state(std::move(state)) {}
    ~Handle() override { state->armed = false; }
    CancellationToken Token() const override { return state->source.Token(); }
    bool IsCancellationRequested() const override {
      return state->source.IsCancellationRequested();
    }
    std::shared_ptr<LimitState> state;
  };

  // The earliest armed limit due before `bound`.
  LimitState* NextDue(Ms bound) {
    std::erase_if(limits_, [](const auto& limit) { return !limit->armed; });
    LimitState* next = nullptr;
    for (const auto& limit : limits_) {
      if (limit->deadline < bound && (next == nullptr || limit->deadline < next->deadline)) {
        next = limit.get();
      }
    }
    return next;
  }

  std::vector<Call>& transcript_;
  Ms now_{0};
  DateTime start_ = DateTime::Create(2024, 3, 5, 12, 0, 0, 0, DateTimeKind::Local);
  std::vector<std::shared_ptr<LimitState>> limits_;
};

// One chunk a chunked read hands over, and the virtual time that passes
// before it arrives (while the read waits; no empty chunks are handed for it).
// Implicit, so that a chunk that comes at once is written as its bytes.
struct Chunk {
  Chunk(Bytes bytes, Ms after = Ms(0)) : bytes(std::move(bytes)), after(after) {}
  Bytes bytes;
  Ms after;
};

// The interlock side of every port: scripted answers per port name, one
// transcript and one clock for all of them.
struct FakeLine {
  struct Port {
    std::deque<Reply> replies;  // answers to the checksum reads, in order
    // Answers to the read that follows a write of this frame; they go before
    // the answers in order.
    std::map<Bytes, std::deque<Reply>> answers;
    // Answers given every time this frame is written, after the ones above.
    std::map<Bytes, Bytes> standing;
    Bytes lastWritten;
    std::deque<Reply> writes;  // outcomes of the writes; none left: written
    std::deque<Chunk> chunks;  // what the chunked reads hand over first
    // What the quiet read after a write of this frame accepts, in order; none
    // left: nothing, the line stayed quiet.
    std::map<Bytes, std::deque<Bytes>> quietAnswers;
    std::exception_ptr openError;
    // The line's speed, 8 bits a byte: a write lasts until its bytes have
    // passed, cancelled or not, as bytes handed to a port still go out, and is
    // written to the transcript when it ends. Unset: a write takes no time.
    std::optional<int> bitsPerSecond;
  };

  static constexpr const char* DefaultPort = "/dev/ttyFAKE0";

  std::vector<Call> transcript;
  VirtualClock clock{transcript};
  std::map<std::string, Port> ports;

  // Scripts the next checksum read on the default port.
  FakeLine& Answer(Bytes reply) {
    ports[DefaultPort].replies.push_back(Reply::Data(std::move(reply)));
    return *this;
  }
  FakeLine& Answer(Reply reply) {
    ports[DefaultPort].replies.push_back(std::move(reply));
    return *this;
  }
  // Scripts the answer to the next read after `frame` on the default port.
  FakeLine& AnswerTo(const Bytes& frame, Bytes reply) {
    ports[DefaultPort].answers[frame].push_back(Reply::Data(std::move(reply)));
    return *this;
  }
  // Answers every read after `frame` on the default port with `reply`.
  FakeLine& AlwaysAnswer(const Bytes& frame, Bytes reply) {
    ports[DefaultPort].standing[frame] = std::move(reply);
    return *this;
  }
  // Everything after the medium was opened, without the pauses and limits.
  std::vector<Call> Exchanges() const {
    std::vector<Call> exchanges;
    std::copy_if(transcript.begin(), transcript.end(), std::back_inserter(exchanges),
                 [](const Call& call) {
                   return call.kind != Call::Kind::Delay && call.kind != Call::Kind::Limit;
                 });
    return exchanges;
  }
};

// Every exchange lets other coroutines run once before it acts, as a real
// port does while it waits, so operations that skip the session lock would
// interleave on it.
class FakeMedium final : public ICommunicationMedium {
 public:
  FakeMedium(std::shared_ptr<FakeLine> line, std::string port = FakeLine::DefaultPort)
      : line_(std::move(line)), port_(std::move(port)) {}

  bool Disposed() const { return disposed_; }

  std::string PortName() const override { return port_; }

  Awaitable<void> FlushAsync(CancellationToken) override {
    co_await Yield();
    line_->transcript.push_back(Flush());
    ThrowIfClosed();
    co_return;
  }

  Awaitable<void> DisposeAsync() override {
    co_await Yield();
    line_->transcript.push_back(Dispose());
    disposed_ = true;
    co_return;
  }

  Awaitable<Bytes> ReadUntilCancelled(Ms maximumDuration, ChunkCallback onChunk,
                                      CancellationToken token) override {
    co_await Yield();
    line_->transcript.push_back(MakeCall(Call::Kind::ReadChunks, maximumDuration));
    ThrowIfClosed();
    Bytes received;
    const Ms end = line_->clock.Elapsed() + maximumDuration;
    auto& chunks = Script().chunks;
    while (line_->clock.Elapsed() < end && !token.IsCancellationRequested()) {
      Bytes chunk;
      if (!chunks.empty()) {
        line_->clock.Advance(chunks.front().after, token);
        chunk = std::move(chunks.front().bytes);
        chunks.pop_front();
      } else {
        line_->clock.Advance(std::min(Ms(1000), end - line_->clock.Elapsed()), token);
      }
      const bool stop = onChunk(chunk);
      received.insert(received.end(), chunk.begin(), chunk.end());
      if (stop) break;
    }
    co_return received;
  }

  Awaitable<Bytes> ReadUntilCRCAsync(std::int32_t minimumLength, Ms timeout,
                                     CancellationToken token) override {
    co_await Yield();
    line_->transcript.push_back(ReadCrc(minimumLength, timeout));
    ThrowIfClosed();
    auto& script = Script();
    auto& answers = script.answers[script.lastWritten];
    const auto standing = script.standing.find(script.lastWritten);
    if (answers.empty() && standing != script.standing.end()) {
      answers.push_back(Reply::Data(standing->second));
    }
    co_return Play(answers.empty() ? script.replies : answers, Reply::Silence(), timeout, token);
  }

  Awaitable<Bytes> ReadUntilQuietAsync(Ms quietTime, bool ignoreRepeatedChunks,
                                       CancellationToken token) override {
    co_await Yield();
    line_->transcript.push_back(ReadQuiet(quietTime, ignoreRepeatedChunks));
    ThrowIfClosed();
    Bytes accepted;
    auto& script = Script().quietAnswers[Script().lastWritten];
    if (!script.empty()) {
      accepted = std::move(script.front());
      script.pop_front();
    }
    line_->clock.Advance(quietTime, token);  // then a quiet line; cancellation ends it normally
    co_return accepted;
  }

  Awaitable<void> WriteAsync(Bytes bytes, Ms timeout, CancellationToken token) override {
    const Ms begun = line_->clock.Elapsed();
    co_await Yield();
    if (const auto speed = Script().bitsPerSecond) {
      const Ms lasts(static_cast<std::int64_t>(bytes.size()) * 8 * 1000 / *speed);
      if (lasts > Ms(0)) co_await line_->clock.WaitUntil(begun + lasts);
    }
    Script().lastWritten = bytes;
    line_->transcript.push_back(fake::Write(std::move(bytes), timeout));
    ThrowIfClosed();
    Play(Script().writes, Reply::Data({}), timeout, token);
    co_return;
  }

 private:
  static Awaitable<void> Yield() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                               boost::asio::use_awaitable);
  }

  FakeLine::Port& Script() { return line_->ports[port_]; }

  void ThrowIfClosed() const {
    if (disposed_) throw InterlockReadException("Port is closed");
  }

  // Without a scripted outcome left, an exchange does what `unscripted` says:
  // a write succeeds, a read stays silent.
  Bytes Play(std::deque<Reply>& script, Reply unscripted, Ms timeout,
             const CancellationToken& token) {
    if (token.IsCancellationRequested()) throw TaskCanceledException();
    Reply reply = std::move(unscripted);
    if (!script.empty()) {
      reply = std::move(script.front());
      script.pop_front();
    }
    switch (reply.kind) {
      case Reply::Kind::Data: return std::move(reply.bytes);
      case Reply::Kind::Silence:
        line_->clock.Advance(timeout, token);
        throw TaskCanceledException();
      case Reply::Kind::Failure: std::rethrow_exception(reply.error);
    }
    return {};
  }

  std::shared_ptr<FakeLine> line_;
  std::string port_;
  bool disposed_ = false;
};

}  // namespace kt450::fake
