// The text interface: options, control commands, and the program itself.

#include "sim/control.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/child_process.hpp"
#include "tests/sim/simulated_line.hpp"

extern char** environ;

namespace kt450::sim {
namespace {

using namespace fixture;

ProgramOptions Parse(std::vector<std::string_view> arguments) {
  return ParseProgramOptions(arguments);
}

TEST(SimulatorOptions, SetTheConfigurationBeforeThePortOpens) {
  ProgramOptions options =
      Parse({"--unit", "handset", "--model", "oled", "--firmware", "4.5", "--busy", "40",
             "--reboot", "70", "--service-form", "short", "--boot-loader"});
  EXPECT_FALSE(options.help);
  EXPECT_EQ(options.config.identity.unit, kHandset);
  EXPECT_EQ(options.config.identity.model, kModelOled);
  EXPECT_EQ(options.config.identity.firmwareMajor, 4);
  EXPECT_EQ(options.config.identity.firmwareMinor, 5);
  EXPECT_EQ(options.config.timing.busyAfterWrite, Milliseconds(40));
  EXPECT_EQ(options.config.timing.rebootQuiet, Milliseconds(70));
  EXPECT_FALSE(options.config.forms.longService);
  EXPECT_TRUE(options.config.startInBootLoader);
  EXPECT_TRUE(Parse({"--help"}).help);
}

TEST(SimulatorOptions, RejectWhatTheyDoNotKnow) {
  struct Case {
    std::vector<std::string_view> arguments;
    const char* message;
  } cases[] = {
      {{"--firmware", "4"}, "invalid value '4' for firmware"},
      {{"--firmware", "4.100"}, "invalid value '4.100' for firmware"},
      {{"--unit", "car"}, "invalid value 'car' for unit"},
      {{"--handset-serial", "HS0000001"}, "invalid value 'HS0000001' for handset-serial"},
      {{"--configuration", "01 02"}, "invalid value '01 02' for configuration"},
      {{"--colour", "red"}, "unknown setting 'colour'"},
      {{"--busy"}, "missing value for --busy"},
      {{"busy"}, "unexpected argument 'busy'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      Parse(c.arguments);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), c.message);
    }
  }
}

struct Controlled {
  fixture::Line line;
  LineClient& client = *line.client;
  ControlSession session{*line.simulator};
};

TEST(SimulatorCommands, SteerTheInterlock) {
  struct Case {
    std::vector<const char*> commands;
    Bytes request;
    Bytes reply;
  } cases[] = {
      {{"set firmware 4.5"}, kGetInfo, Hex("02 65 09 04 05 18 01 0F 09 1E 00 00 93 FE")},
      {{"set info-form short"}, kGetInfo, Hex("02 65 07 04 18 18 01 0F 09 1E C4 D6")},
      {{"set configuration 01 05 0F 05 0F 05 0F 00 34 12 F0 00 00 00 00 00 00 00 41"},
       Hex("02 43 00 30 E1"),
       Hex("02 63 13 01 05 0F 05 0F 05 0F 00 34 12 F0 00 00 00 00 00 00 00 41 23 2F")},
      {{"set firmware 4.5", "fault wrong-id once"},
       kGetInfo,
       Hex("02 66 09 04 05 18 01 0F 09 1E 00 00 D7 F1")},
      {{"fault junk 01 02 once"}, kGetInfo, Concat(Hex("01 02"), kInfoReply)},
      {{"fault junk 0102 ahead 30 once"}, kGetInfo, Concat(Hex("01 02"), kInfoReply)},
      {{"fault short-frame once"}, kGetInfo, Hex("02 65 08 04 18 18 01 0F 09 1E 00 6E 04")},
      {{"fault bad-checksum", "fault clear"}, kGetInfo, kInfoReply},
      {{"set log 18 03 05 0E 07 09 10 00 0C"},
       Hex("02 44 05 02 00 00 00 00 43 BC"),
       Hex("0A 00 00 00 18 03 05 0E 07 09 10 00 0C 5A 5A 00 00 00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commands.back());
    Controlled line;
    for (const char* command : c.commands) EXPECT_EQ(line.session.Execute(command), "ok\n");
    EXPECT_EQ(line.client.Exchange(c.request, c.reply.size()), c.reply);
  }
}

TEST(SimulatorCommands, AnswerAMistakeWithAnError) {
  struct Case {
    const char* command;
    const char* answer;
  } cases[] = {
      {"fault", "error: fault needs a kind\n"},
      {"fault loud", "error: unknown fault 'loud'\n"},
      {"fault delay", "error: usage: fault delay MS [once]\n"},
      {"fault delay soon", "error: invalid delay 'soon'\n"},
      {"fault silent twice", "error: unexpected arguments to fault silent\n"},
      {"fault clear once", "error: fault clear takes no arguments\n"},
      {"fault chatter 0102 0", "error: invalid interval '0'\n"},
      {"set firmware four", "error: invalid value 'four' for firmware\n"},
      {"set colour red", "error: unknown setting 'colour'\n"},
      {"set firmware", "error: usage: set NAME VALUE\n"},
      {"transcript first", "error: usage: transcript [FROM]\n"},
      {"wait 0G", "error: invalid bytes '0G'\n"},
      {"reboot", "error: unknown command 'reboot'\n"},
  };
  Controlled line;
  for (const Case& c : cases) {
    EXPECT_EQ(line.session.Execute(c.command), c.answer) << c.command;
  }
  EXPECT_EQ(line.session.Execute("   "), "");
  EXPECT_EQ(line.client.Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
}

TEST(SimulatorCommands, ReportStateTranscriptAndWaits) {
  Controlled line;
  EXPECT_EQ(line.session.Execute("wait 02460060E2 50"), "error: timeout\n");
  EXPECT_EQ(line.client.Exchange(kGetInfo, kInfoReply.size()), kInfoReply);
  EXPECT_EQ(line.session.Execute("wait 02460060E2 1000"), "ok\n");
  EXPECT_EQ(line.session.Execute("wait 02460060E2 50 2"), "error: timeout\n");
  EXPECT_EQ(line.session.Execute("mark"), "3\nok\n");

  std::string transcript = line.session.Execute("transcript");
  EXPECT_NE(transcript.find("\trx\tframe\tanswered\t02 46 00 60 E2\n"), std::string::npos)
      << transcript;
  EXPECT_NE(transcript.find("\ttx\tframe\t\t02 65 09 04 18 18 01 0F 09 1E 00 00 06 3E\n"),
            std::string::npos);
  EXPECT_EQ(transcript.substr(transcript.size() - 3), "ok\n");
  EXPECT_NE(transcript.find("\trx\tport\topened\t\n"), std::string::npos);
  EXPECT_EQ(line.session.Execute("transcript 3"), "ok\n");

  std::string state = line.session.Execute("state");
  EXPECT_NE(state.find("firmware 4.18\n"), std::string::npos) << state;
  EXPECT_NE(state.find("configuration 01 05 0F 05 0F 05 0F 00 1E 00 1E 00 00 00 00 00 00 00 00\n"),
            std::string::npos);
  EXPECT_NE(state.find("log-rows 2\n"), std::string::npos);
}

// The program, started as a user or a test written in another language would.
class Program {
 public:
  explicit Program(std::vector<std::string> arguments) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    arguments.insert(arguments.begin(), KT450_SIM_PROGRAM);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, KT450_SIM_PROGRAM, &actions, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("posix_spawn");
    }
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0) kt450::testing::StopChild(pid_, "kt450-sim");
    CloseInput();
    close(out_);
  }

  void Write(const std::string& text) {
    [[maybe_unused]] auto n = write(in_, text.data(), text.size());
  }
  void CloseInput() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  void Signal(int number) { kill(pid_, number); }

  // The next line of its output, without the newline; empty at the bound.
  std::string ReadLine(Milliseconds timeout = kBound) {
    auto deadline = fixture::SteadyClock::now() + timeout;
    for (;;) {
      if (std::size_t end = buffered_.find('\n'); end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      if (!Fill(deadline)) return "";
    }
  }

  // Its exit status once its output has ended; -1 at the bound.
  int Exit(Milliseconds timeout = kBound) {
    auto deadline = fixture::SteadyClock::now() + timeout;
    while (Fill(deadline)) {
    }
    if (fixture::SteadyClock::now() >= deadline) return -1;
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  bool Fill(fixture::SteadyClock::time_point deadline) {
    auto left = std::chrono::ceil<Milliseconds>(deadline - fixture::SteadyClock::now()).count();
    pollfd pfd{out_, POLLIN, 0};
    if (left <= 0 || poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
    char chunk[4096];
    ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffered_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffered_;
};

TEST(SimulatorProgram, PrintsItsPortFirstAndFollowsItsInput) {
  struct Case {
    const char* name;
    std::function<void(Program&)> stop;
  } cases[] = {
      {"end of input", [](Program& p) { p.CloseInput(); }},
      {"quit", [](Program& p) { p.Write("quit\n"); }},
      {"SIGTERM", [](Program& p) { p.Signal(SIGTERM); }},
      {"SIGINT", [](Program& p) { p.Signal(SIGINT); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Program program({"--firmware", "4.5"});
    std::string path = program.ReadLine();
    ASSERT_EQ(path.rfind("/dev/pts/", 0), 0u) << path;
    LineClient client(path);
    Bytes reply = Hex("02 65 09 04 05 18 01 0F 09 1E 00 00 93 FE");
    EXPECT_EQ(client.Exchange(kGetInfo, reply.size()), reply);
    program.Write("fault wrong-id once\n");
    EXPECT_EQ(program.ReadLine(), "ok");
    Bytes spoiled = Hex("02 66 09 04 05 18 01 0F 09 1E 00 00 D7 F1");
    EXPECT_EQ(client.Exchange(kGetInfo, spoiled.size()), spoiled);
    c.stop(program);
    EXPECT_EQ(program.Exit(), 0);
  }
}

TEST(SimulatorProgram, ExplainsItselfAndRefusesBadOptions) {
  Program help({"--help"});
  EXPECT_EQ(help.ReadLine(), "usage: kt450-sim [options]");
  EXPECT_EQ(help.Exit(), 0);
  Program wrong({"--firmware", "four"});
  EXPECT_EQ(wrong.Exit(), 2);
}

}  // namespace
}  // namespace kt450::sim
