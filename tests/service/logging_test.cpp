// Logging as configured by the embedded configuration: layouts, rules and
// levels read back from the file, the diagnostic log, message templates.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cstdio>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

#include "model/errors.hpp"
#include "service/app/application_data_folder.hpp"
#include "service/host/logging.hpp"
#include "service/host/logging_configuration.hpp"

namespace kt450::service {
namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    root_ = std::filesystem::temp_directory_path() / ("kt450-log-" + std::to_string(random()));
    std::filesystem::create_directories(root_);
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(root_);
  }
  LoggerFactory Factory(std::string_view folder, bool development) {
    auto appData = ApplicationDataFolder();
    return LoggerFactory(
        LoggingConfiguration::LOGGING_CONFIGURATION(folder, development),
        LoggingOptions{appData, appData / folder / "logs" / "internal-log.log", false});
  }
  std::filesystem::path root_;
};

TEST_F(LoggingTest, FileLinesFollowTheLayoutToTheCharacter) {
  auto loggers = Factory("nalvorn", false);
  auto logger = loggers.CreateLogger("kt450::device::KT450Scope");
  std::vector<std::string> values{"OLED", "FirmwareVersion { VersionMajor = 4 }"};
  logger->Write(LogLevel::Information, 0,
                "Established connection with an {Model}, running {FirmwareVersion}", values,
                nullptr);
  InterlockReadException error("Port is closed");
  logger->Write(LogLevel::Error, 17, "Something went wrong", {}, &error);

  std::string text = ReadAll(root_ / "nalvorn" / "logs" / "interlocks.log");
  std::regex expected(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{4}\|0\|INFO\|kt450::device::KT450Scope\|Established connection with an OLED, running FirmwareVersion \{ VersionMajor = 4 \} \n)"
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{4}\|17\|ERROR\|kt450::device::KT450Scope\|Something went wrong kt450::InterlockReadException: Port is closed\n)");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  EXPECT_TRUE(std::filesystem::exists(root_ / "nalvorn" / "logs" / "internal-log.log"));
}

TEST_F(LoggingTest, RulesAndLevelsDecideWhatIsWritten) {
  struct Case {
    const char* Category;
    LogLevel Level;
    bool Production;
    bool Development;
  };
  std::vector<Case> cases = {
      {"kt450::service::Program", LogLevel::Debug, false, true},
      {"kt450::service::Program", LogLevel::Information, true, true},
      {"kt450::service::Program", LogLevel::Trace, false, false},
      {"kt450::http::Host", LogLevel::Information, false, false},
      {"kt450::http::RequestBinding", LogLevel::Debug, false, false},
      {"kt450::http::Host", LogLevel::Warning, true, true},
      {"kt450::http::ExceptionHandlerStage", LogLevel::Error, false, false},
      {"kt450::http::ExceptionHandlerStage", LogLevel::Critical, true, true},
  };
  for (bool development : {false, true}) {
    std::string folder = development ? "dev" : "prod";
    auto loggers = Factory(folder, development);
    int n = 0;
    for (const auto& c : cases) {
      auto logger = loggers.CreateLogger(c.Category);
      bool expected = development ? c.Development : c.Production;
      EXPECT_EQ(logger->IsEnabled(c.Level), expected) << c.Category << " " << n;
      std::vector<std::string> values{std::to_string(n++)};
      logger->Write(c.Level, 0, "case {N}", values, nullptr);
    }
    std::string text = ReadAll(root_ / folder / "logs" / "interlocks.log");
    for (int i = 0; i < static_cast<int>(cases.size()); ++i) {
      bool expected = development ? cases[i].Development : cases[i].Production;
      EXPECT_EQ(text.find("|case " + std::to_string(i) + " \n") != std::string::npos, expected)
          << folder << " case " << i << "\n"
          << text;
    }
  }
}

TEST_F(LoggingTest, FileIsNotHeldOpenAndIsRecreated) {
  auto loggers = Factory("nalvorn", false);
  auto logger = loggers.CreateLogger("kt450::service::Program");
  auto file = root_ / "nalvorn" / "logs" / "interlocks.log";
  logger->Write(LogLevel::Warning, 0, "first", {}, nullptr);
  std::filesystem::remove_all(root_ / "nalvorn");
  logger->Write(LogLevel::Warning, 0, "second", {}, nullptr);
  std::string text = ReadAll(file);
  EXPECT_EQ(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("|WARN|kt450::service::Program|second \n"), std::string::npos);
}

std::size_t Count(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// A target that cannot be written says so on the console, once for its
// cause, and takes the log again as soon as it can.
TEST_F(LoggingTest, AnUnwritableTargetIsReportedOnceAndWrittenAgainOnceItCan) {
  struct Case {
    const char* Name;
    std::filesystem::path Obstacle;  // under the root
    bool IsFolder;
    const char* Reason;
    bool DiagnosticLogFails;
  };
  for (const Case& c : std::vector<Case>{
           {"a file where the logs folder belongs", "nalvorn/logs", false, "Not a directory", true},
           {"a file where the folder above it belongs", "nalvorn", false, "Not a directory", true},
           {"a folder where the log file belongs", "nalvorn/logs/interlocks.log", true,
            "Is a directory", false}}) {
    SCOPED_TRACE(c.Name);
    auto obstacle = root_ / c.Obstacle;
    auto block = [&] {
      std::filesystem::create_directories(c.IsFolder ? obstacle : obstacle.parent_path());
      if (!c.IsFolder) std::ofstream(obstacle) << "in the way";
    };
    auto file = root_ / "nalvorn" / "logs" / "interlocks.log";
    const std::string targetReport = " Error Failed writing to target \"Renderer\": cannot open " +
                                     file.string() + ": " + c.Reason + "\n";
    const std::string diagnosticReport =
        " Error Failed writing to the diagnostic log: cannot open " +
        (root_ / "nalvorn" / "logs" / "internal-log.log").string() + ": " + c.Reason + "\n";

    block();
    ::testing::internal::CaptureStderr();
    auto loggers = Factory("nalvorn", false);
    auto logger = loggers.CreateLogger("kt450::service::Program");
    for (const char* lost : {"lost 1", "lost 2", "lost 3"})
      logger->Write(LogLevel::Warning, 0, lost, {}, nullptr);
    std::string console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(console, targetReport), 1u) << console;
    EXPECT_EQ(Count(console, diagnosticReport), c.DiagnosticLogFails ? 1u : 0u) << console;
    EXPECT_EQ(Count(console, "\n"), c.DiagnosticLogFails ? 2u : 1u) << console;

    std::filesystem::remove_all(obstacle);
    ::testing::internal::CaptureStderr();
    logger->Write(LogLevel::Warning, 0, "written", {}, nullptr);
    std::string text = ReadAll(file);
    EXPECT_NE(text.find("|WARN|kt450::service::Program|written \n"), std::string::npos) << text;
    EXPECT_EQ(text.find("lost"), std::string::npos);

    // The same cause once more, after the log was written, is news again.
    std::filesystem::remove_all(root_ / "nalvorn");
    block();
    logger->Write(LogLevel::Warning, 0, "lost 4", {}, nullptr);
    logger->Write(LogLevel::Warning, 0, "lost 5", {}, nullptr);
    console = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(Count(console, targetReport), 1u) << console;
    EXPECT_EQ(Count(console, "\n"), 1u) << console;
    std::filesystem::remove_all(root_ / "nalvorn");
  }
}

// While every descriptor of the process is in use (a flood of connections),
// the log is still written, message after message.
TEST_F(LoggingTest, TheLogIsWrittenWhileTheDescriptorsAreUsedUp) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizers' own checks need descriptors (UBSan's vptr check opens a pipe)";
#endif
  auto loggers = Factory("nalvorn", false);
  auto logger = loggers.CreateLogger("kt450::service::Program");
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = std::min<rlim_t>(before.rlim_cur, 256);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  ::testing::internal::CaptureStderr();
  std::vector<int> held;
  for (int fd; (fd = ::open("/dev/null", O_RDONLY)) >= 0;) held.push_back(fd);
  const int exhausted = errno;
  for (const char* message : {"first while exhausted", "second while exhausted"})
    logger->Write(LogLevel::Warning, 0, message, {}, nullptr);
  const bool stillExhausted = ::open("/dev/null", O_RDONLY) < 0;
  for (int fd : held) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &before);
  std::string console = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(exhausted, EMFILE);
  EXPECT_TRUE(stillExhausted) << "the reserve was taken back after each write";
  std::string text = ReadAll(root_ / "nalvorn" / "logs" / "interlocks.log");
  EXPECT_NE(text.find("|first while exhausted \n"), std::string::npos) << text;
  EXPECT_NE(text.find("|second while exhausted \n"), std::string::npos) << text;
  EXPECT_EQ(console, "");
}

TEST_F(LoggingTest, FolderNameWithQuoteAndBackslashStillConfigures) {
  std::string folder = R"(my "log\s")";
  auto loggers = Factory(folder, false);
  loggers.CreateLogger("kt450::service::Program")
      ->Write(LogLevel::Error, 0, "written", {}, nullptr);
  EXPECT_NE(ReadAll(root_ / folder / "logs" / "interlocks.log").find("written"), std::string::npos);
}

// Values and error texts come from outside: whatever they hold, one entry
// stays one line, in the file and on the console alike.
TEST_F(LoggingTest, ControlCharactersInValuesAndErrorsAreEscapedOnEveryTarget) {
  struct Case {
    std::string Value;
    std::string Written;
  };
  const std::vector<Case> cases = {
      {"A\r\n2099|0", R"(A\r\n2099|0)"},
      {std::string("nul\0byte", 8), R"(nul\u0000byte)"},
      {"tab\there", R"(tab\there)"},
      {"\x01\x1b[31m\x1f\x7f", R"(\u0001\u001B[31m\u001F\u007F)"},
      {"caf\xC3\xA9 \\r stays", "caf\xC3\xA9 \\r stays"},
  };
  auto loggers = Factory("nalvorn", false);
  auto logger = loggers.CreateLogger("kt450::service::Program");
  testing::internal::CaptureStdout();
  for (const auto& c : cases) {
    const std::vector<std::string> values{c.Value};
    logger->Write(LogLevel::Warning, 0, "value {Value} end", values, nullptr);
  }
  InterlockStateException error("Validation failed: \r\n -- A: no.\r\n -- B: \x07no.");
  logger->Write(LogLevel::Error, 0, "Something went wrong", {}, &error);
  const std::string console = testing::internal::GetCapturedStdout();

  std::vector<std::string> fileLines;
  std::istringstream file(ReadAll(root_ / "nalvorn" / "logs" / "interlocks.log"));
  for (std::string line; std::getline(file, line);) fileLines.push_back(line);
  ASSERT_EQ(fileLines.size(), cases.size() + 1) << console;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(
        fileLines[i].ends_with("|WARN|kt450::service::Program|value " + cases[i].Written + " end "))
        << i << ": " << fileLines[i];
    EXPECT_NE(console.find("|WARN|kt450::service::Program|value " + cases[i].Written + " end "),
              std::string::npos)
        << i << ": " << console;
  }
  const std::string errorText =
      R"(|ERROR|kt450::service::Program|Something went wrong kt450::InterlockStateException: )"
      R"(Validation failed: \r\n -- A: no.\r\n -- B: \u0007no.)";
  EXPECT_TRUE(fileLines.back().ends_with(errorText)) << fileLines.back();
  EXPECT_NE(console.find(errorText), std::string::npos) << console;
  EXPECT_EQ(std::count(console.begin(), console.end(), '\n'), static_cast<long>(cases.size() + 1))
      << console;
}

TEST_F(LoggingTest, TheDiagnosticLogEscapesControlCharactersToo) {
  const auto internalLog = root_ / "internal-log.log";
  EXPECT_THROW(LoggerFactory(R"({"NLog":{"rules":[{"level":"In\r\nfo\t"}]}})",
                             LoggingOptions{root_, internalLog, false}),
               FormatException);
  const std::string text = ReadAll(internalLog);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
  EXPECT_NE(
      text.find(
          R"( Error Failed loading the logging configuration: Invalid logging configuration: )"
          R"(unknown level "In\r\nfo\t")"
          "\n"),
      std::string::npos)
      << text;
}

TEST(LogEscaping, OnlyControlCharactersChange) {
  EXPECT_EQ(EscapeControlCharacters(""), "");
  std::string everyControl;
  std::string expected;
  for (int c = 0; c < 0x20; ++c) {
    everyControl += static_cast<char>(c);
    char escaped[8];
    std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
    expected += c == '\r' ? "\\r" : c == '\n' ? "\\n" : c == '\t' ? "\\t" : escaped;
  }
  EXPECT_EQ(EscapeControlCharacters(everyControl + "\x7f"), expected + "\\u007F");
  std::string printable;
  for (int c = 0x20; c < 0x7F; ++c) printable += static_cast<char>(c);
  printable += "\xC3\xA9\xE2\x80\xA8\xFF";
  EXPECT_EQ(EscapeControlCharacters(printable), printable);
}

TEST(LoggingConfigurationText, PlaceholdersAreFilledIn) {
  std::string production = LoggingConfiguration::LOGGING_CONFIGURATION("nalvorn", false);
  EXPECT_NE(
      production.find(R"("${specialfolder:folder=ApplicationData}/nalvorn/logs/interlocks.log")"),
      std::string::npos);
  EXPECT_NE(production.find(R"("minLevel": "Info")"), std::string::npos);
  EXPECT_EQ(production.find("{ENVIRONMENT_NAME}"), std::string::npos);
  EXPECT_NE(LoggingConfiguration::LOGGING_CONFIGURATION("x", true).find(R"("minLevel": "Debug")"),
            std::string::npos);
  EXPECT_NE(LoggingConfiguration::LOGGING_CONFIGURATION(R"(a"b)", false).find(R"(/a\"b/logs/)"),
            std::string::npos);
}

// The configuration's members, names and texts as the logging reads them;
// only the layout of the text itself (blanks, line breaks) is free.
TEST(LoggingConfigurationText, HoldsTheTargetsAndTheRulesInOrder) {
  const auto expected = [](std::string_view folder, std::string_view level) {
    return boost::json::parse(
        R"({"NLog":{"extensions":[],"targets":{)"
        R"("Renderer":{"type":"File",)"
        R"("fileName":"${specialfolder:folder=ApplicationData}/)" +
        std::string(folder) +
        R"(/logs/interlocks.log",)"
        R"("layout":"${longdate}|${event-properties:item=EventId:whenEmpty=0}|${level:uppercase=true}|${logger}|${message} ${exception:format=tostring}",)"
        R"("keepFileOpen":false},)"
        R"("Development-Console":{"type":"ColoredConsole",)"
        R"("layout":"${longdate}|${level:uppercase=true}|${logger}|${message} ${exception:format=tostring}"}},)"
        R"("rules":[{"logger":"kt450::http::*","maxLevel":"Info","final":true},)"
        R"({"logger":"kt450::http::ExceptionHandlerStage","maxLevel":"ERROR","final":true},)"
        R"({"logger":"*","minLevel":")" +
        std::string(level) + R"(","writeTo":"Renderer, Development-Console"}]}})");
  };
  for (bool development : {false, true}) {
    const std::string level = development ? "Debug" : "Info";
    for (std::string_view folder : {"nalvorn", "other folder"}) {
      SCOPED_TRACE(std::string(folder) + " " + level);
      EXPECT_EQ(
          boost::json::parse(LoggingConfiguration::LOGGING_CONFIGURATION(folder, development)),
          expected(folder, level));
    }
  }
}

TEST(MessageTemplates, PlaceholdersTakeTheValuesInOrder) {
  struct Case {
    const char* Template;
    std::vector<std::string> Values;
    const char* Expected;
  };
  for (const auto& c : std::vector<Case>{
           {"Connected on {Port}", {"/dev/ttyUSB0"}, "Connected on /dev/ttyUSB0"},
           {"{A} then {B}", {"1", "2"}, "1 then 2"},
           {"{A} and {B}", {"1"}, "1 and {B}"},
           {"braces {{literal}} {X}", {"v"}, "braces {literal} v"},
           {"no placeholders", {}, "no placeholders"},
       }) {
    EXPECT_EQ(RenderMessageTemplate(c.Template, c.Values), c.Expected);
  }
}

}  // namespace
}  // namespace kt450::service
