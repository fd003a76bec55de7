#include "service/host/logging.hpp"

#include <cxxabi.h>
#include <fcntl.h>
#include <spdlog/details/null_mutex.h>
#include <spdlog/logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <array>
#include <boost/algorithm/string.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <system_error>
#include <typeinfo>
#include <vector>

#include "model/errors.hpp"
#include "service/host/ascii_text.hpp"

namespace kt450::service {
namespace {

namespace json = boost::json;

constexpr int kLevelCount = 6;
constexpr std::array<std::string_view, kLevelCount> kLevelNames = {"Trace", "Debug", "Info",
                                                                   "Warn",  "Error", "Fatal"};
constexpr std::array<std::string_view, kLevelCount> kUpperLevelNames = {"TRACE", "DEBUG", "INFO",
                                                                        "WARN",  "ERROR", "FATAL"};
constexpr std::array<spdlog::level::level_enum, kLevelCount> kSpdlogLevels = {
    spdlog::level::trace, spdlog::level::debug, spdlog::level::info,
    spdlog::level::warn,  spdlog::level::err,   spdlog::level::critical};

int Ordinal(LogLevel level) { return static_cast<int>(level); }

[[noreturn]] void ConfigurationError(const std::string& what) {
  throw FormatException("Invalid logging configuration: " + what);
}

int ParseLevel(std::string_view name) {
  for (int i = 0; i < kLevelCount; ++i)
    if (EqualsIgnoringCase(name, kLevelNames[i])) return i;
  if (EqualsIgnoringCase(name, "Off")) return kLevelCount;
  ConfigurationError("unknown level \"" + std::string(name) + "\"");
}

// "yyyy-MM-dd HH:mm:ss.ffff" in local time.
std::string LongDate(std::chrono::system_clock::time_point when) {
  auto seconds = std::chrono::time_point_cast<std::chrono::seconds>(when);
  auto tenThousandths =
      std::chrono::duration_cast<std::chrono::microseconds>(when - seconds).count() / 100;
  std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm local{};
  localtime_r(&t, &local);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d.%04d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(tenThousandths));
  return buffer;
}

struct LogEvent {
  std::chrono::system_clock::time_point Time;
  int Level;
  int EventId;
  std::string_view Logger;
  std::string Message;
  std::string Exception;  // empty when none is attached
};

// A layout: literal text and "${renderer:option=value:...}" pieces, parsed
// once from the configuration.
class Layout {
 public:
  Layout() = default;
  Layout(std::string_view text, const LoggingOptions& options) {
    while (!text.empty()) {
      auto open = text.find("${");
      if (open != 0) {
        auto literal = text.substr(0, open);
        pieces_.push_back({Kind::Literal, std::string(literal), false});
        if (open == std::string_view::npos) break;
        text.remove_prefix(open);
      }
      auto close = text.find('}');
      if (close == std::string_view::npos) ConfigurationError("unclosed \"${\" in layout");
      pieces_.push_back(Renderer(text.substr(2, close - 2), options));
      text.remove_prefix(close + 1);
    }
  }

  std::string Render(const LogEvent& event) const {
    std::string out;
    for (const auto& piece : pieces_) {
      switch (piece.kind) {
        case Kind::Literal: out += piece.text; break;
        case Kind::LongDate: out += LongDate(event.Time); break;
        case Kind::EventId:
          out += event.EventId != 0 ? std::to_string(event.EventId) : piece.text;
          break;
        case Kind::Level:
          out += piece.upper ? kUpperLevelNames[event.Level] : kLevelNames[event.Level];
          break;
        case Kind::Logger: out += event.Logger; break;
        case Kind::Message: out += event.Message; break;
        case Kind::Exception: out += event.Exception; break;
      }
    }
    return out;
  }

 private:
  enum class Kind { Literal, LongDate, EventId, Level, Logger, Message, Exception };
  struct Piece {
    Kind kind;
    std::string text;  // literal text, or the event id's text when it has none
    bool upper;
  };

  static Piece Renderer(std::string_view text, const LoggingOptions& options) {
    std::vector<std::string> parts;
    boost::algorithm::split(parts, text, [](char c) { return c == ':'; });
    auto option = [&](std::string_view key) -> std::optional<std::string> {
      for (std::size_t i = 1; i < parts.size(); ++i) {
        auto eq = parts[i].find('=');
        if (eq != std::string::npos && EqualsIgnoringCase(parts[i].substr(0, eq), key))
          return parts[i].substr(eq + 1);
      }
      return std::nullopt;
    };
    const std::string& name = parts[0];
    if (name == "longdate") return {Kind::LongDate, {}, false};
    if (name == "logger") return {Kind::Logger, {}, false};
    if (name == "message") return {Kind::Message, {}, false};
    if (name == "exception") return {Kind::Exception, {}, false};
    if (name == "level")
      return {Kind::Level, {}, EqualsIgnoringCase(option("uppercase").value_or(""), "true")};
    if (name == "event-properties" && option("item") == "EventId")
      return {Kind::EventId, option("whenEmpty").value_or(""), false};
    if (name == "specialfolder" && option("folder") == "ApplicationData")
      return {Kind::Literal, options.ApplicationDataFolder.string(), false};
    ConfigurationError("unknown layout renderer \"${" + std::string(text) + "}\"");
  }

  std::vector<Piece> pieces_;
};

// A descriptor held in reserve (on /dev/null), so that a log file can still
// be opened while the process has used up its descriptors, for instance
// while a flood of connections waits to be accepted: given up just for the
// one write, and taken back once the file is closed again.
class DescriptorReserve {
 public:
  DescriptorReserve() { Take(); }
  ~DescriptorReserve() {
    if (fd_ >= 0) ::close(fd_);
  }
  DescriptorReserve(const DescriptorReserve&) = delete;
  DescriptorReserve& operator=(const DescriptorReserve&) = delete;

  // False when there was none to give up.
  bool Release() {
    if (fd_ < 0) return false;
    ::close(fd_);
    fd_ = -1;
    return true;
  }
  void Take() {
    if (fd_ < 0) fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

 private:
  int fd_ = -1;
};

// Opens the file for every message and closes it again, so that the log is
// never held open between messages; missing folders are created.
class OpenPerMessageFileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
 public:
  OpenPerMessageFileSink(std::filesystem::path path, std::shared_ptr<DescriptorReserve> reserve)
      : path_(std::move(path)), reserve_(std::move(reserve)) {}
  const std::filesystem::path& Path() const { return path_; }

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    spdlog::memory_buf_t line;
    formatter_->format(message, line);
    int fd = Open();
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && reserve_->Release()) fd = Open();
    if (fd < 0) {
      int error = errno;
      reserve_->Take();
      throw std::system_error(error, std::generic_category(), "cannot open " + path_.string());
    }
    int error = WriteAll(fd, {line.data(), line.size()});
    if (::close(fd) != 0 && error == 0) error = errno;
    reserve_->Take();
    if (error != 0)
      throw std::system_error(error, std::generic_category(), "cannot write " + path_.string());
  }
  void flush_() override {}

 private:
  int Open() const {
    constexpr int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    int fd = ::open(path_.c_str(), flags, 0666);
    if (fd < 0 && errno == ENOENT) {
      std::error_code ignored;
      std::filesystem::create_directories(path_.parent_path(), ignored);
      fd = ::open(path_.c_str(), flags, 0666);
    }
    return fd;
  }

  // 0, or the errno of the write that failed.
  static int WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : EIO;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
  }

  std::filesystem::path path_;
  std::shared_ptr<DescriptorReserve> reserve_;
};

// Reports a target that cannot be written on the console's error stream,
// once for each cause in a row: the log may be what cannot tell anyone.
class FailureReport {
 public:
  void Failed(const std::string& text) {
    if (text == reported_) return;
    reported_ = text;
    std::string line = LongDate(std::chrono::system_clock::now()) + " Error " +
                       EscapeControlCharacters(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  // A later failure is news again, even of the same cause.
  void Succeeded() { reported_.clear(); }

 private:
  std::string reported_;
};

std::unique_ptr<spdlog::formatter> LineFormatter(bool coloured) {
  // The layout renders the whole line; spdlog only adds the colour range and
  // the line end.
  return std::make_unique<spdlog::pattern_formatter>(coloured ? "%^%v%$" : "%v",
                                                     spdlog::pattern_time_type::local, "\n");
}

// The logging's own diagnostic log.
class InternalLog {
 public:
  InternalLog(const std::filesystem::path& file, bool toConsole,
              const std::shared_ptr<DescriptorReserve>& reserve) {
    if (!file.empty()) {
      auto sink = std::make_shared<OpenPerMessageFileSink>(file, reserve);
      sink->set_formatter(LineFormatter(false));
      sinks_.push_back(std::move(sink));
    }
    if (toConsole) {
      auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_st>();
      sink->set_formatter(LineFormatter(false));
      sinks_.push_back(std::move(sink));
    }
  }

  void Write(int level, std::string_view message) noexcept {
    try {
      std::string line = LongDate(std::chrono::system_clock::now()) + " " +
                         std::string(kLevelNames[level]) + " " + EscapeControlCharacters(message);
      spdlog::details::log_msg msg({}, kSpdlogLevels[level], line);
      for (auto& sink : sinks_) sink->log(msg);
      report_.Succeeded();
    } catch (const std::exception& e) {
      try {
        report_.Failed("Failed writing to the diagnostic log: " + MessageOf(e));
      } catch (...) {
      }
    } catch (...) {
    }
  }

 private:
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks_;
  FailureReport report_;
};

struct Target {
  std::string Name;
  Layout LineLayout;
  std::shared_ptr<spdlog::sinks::sink> Sink;
  FailureReport Report;
};

struct Rule {
  std::string LoggerPattern;
  std::array<bool, kLevelCount> Levels{};
  bool Final = false;
  std::vector<Target*> Targets;
};

// NLog-style name patterns: '*' matches any run of characters, '?' one.
bool NameMatches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*') {
    for (std::size_t skip = 0; skip <= name.size(); ++skip)
      if (NameMatches(pattern.substr(1), name.substr(skip))) return true;
    return false;
  }
  if (name.empty()) return false;
  if (pattern[0] != '?' && pattern[0] != name[0]) return false;
  return NameMatches(pattern.substr(1), name.substr(1));
}

const json::value* Member(const json::object& object, std::string_view key) {
  for (const auto& entry : object)
    if (EqualsIgnoringCase(std::string_view(entry.key()), key)) return &entry.value();
  return nullptr;
}

std::string StringMember(const json::object& object, std::string_view key) {
  const json::value* value = Member(object, key);
  if (!value) return {};
  if (!value->is_string()) ConfigurationError("\"" + std::string(key) + "\" must be a string");
  return std::string(value->get_string());
}

bool BoolMember(const json::object& object, std::string_view key) {
  const json::value* value = Member(object, key);
  if (!value) return false;
  if (value->is_bool()) return value->get_bool();
  if (value->is_string()) return EqualsIgnoringCase(std::string_view(value->get_string()), "true");
  ConfigurationError("\"" + std::string(key) + "\" must be true or false");
}

std::string Demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> text(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                              std::free);
  return status == 0 && text ? text.get() : name;
}

}  // namespace

struct LoggerFactory::Impl {
  LoggingOptions Options;
  std::shared_ptr<DescriptorReserve> Reserve = std::make_shared<DescriptorReserve>();
  InternalLog Internal;
  std::vector<std::unique_ptr<Target>> Targets;
  std::vector<Rule> Rules;

  Impl(std::string_view configurationJson, LoggingOptions options)
      : Options(std::move(options)),
        Internal(Options.InternalLogFile, Options.InternalLogToConsole, Reserve) {
    try {
      Read(configurationJson);
    } catch (const std::exception& e) {
      Internal.Write(4, "Failed loading the logging configuration: " + MessageOf(e));
      throw;
    }
  }

  void Read(std::string_view configurationJson) {
    Internal.Write(2, "Loading the logging configuration");
    json::value root;
    try {
      root = json::parse(configurationJson);
    } catch (const std::exception& e) {
      ConfigurationError(MessageOf(e));
    }
    if (!root.is_object()) ConfigurationError("the root is not an object");
    const json::value* section = Member(root.get_object(), "NLog");
    if (!section || !section->is_object()) ConfigurationError("no \"NLog\" section");
    const json::object& nlog = section->get_object();

    if (const json::value* targets = Member(nlog, "targets")) {
      if (!targets->is_object()) ConfigurationError("\"targets\" must be an object");
      for (const auto& entry : targets->get_object()) ReadTarget(entry.key(), entry.value());
    }
    if (const json::value* rules = Member(nlog, "rules")) {
      if (!rules->is_array()) ConfigurationError("\"rules\" must be a list");
      for (const auto& rule : rules->get_array()) ReadRule(rule);
    }
    Internal.Write(2, "Logging configuration loaded: " + std::to_string(Targets.size()) +
                          " targets, " + std::to_string(Rules.size()) + " rules");
  }

  void ReadTarget(std::string_view name, const json::value& value) {
    if (!value.is_object())
      ConfigurationError("target \"" + std::string(name) + "\" must be an object");
    const json::object& object = value.get_object();
    auto target = std::make_unique<Target>();
    target->Name = std::string(name);
    target->LineLayout = Layout(StringMember(object, "layout"), Options);
    std::string type = StringMember(object, "type");
    if (EqualsIgnoringCase(type, "File")) {
      std::string fileName = Layout(StringMember(object, "fileName"), Options).Render({});
      auto sink = std::make_shared<OpenPerMessageFileSink>(fileName, Reserve);
      sink->set_formatter(LineFormatter(false));
      target->Sink = std::move(sink);
      Internal.Write(1, "Target \"" + target->Name + "\" of type File writes to " + fileName);
    } else if (EqualsIgnoringCase(type, "ColoredConsole")) {
      auto sink = std::make_shared<spdlog::sinks::ansicolor_stdout_sink_st>();
      sink->set_formatter(LineFormatter(true));
      target->Sink = std::move(sink);
      Internal.Write(
          1, "Target \"" + target->Name + "\" of type ColoredConsole writes to the console");
    } else {
      ConfigurationError("target \"" + target->Name + "\" has the unknown type \"" + type + "\"");
    }
    Targets.push_back(std::move(target));
  }

  void ReadRule(const json::value& value) {
    if (!value.is_object()) ConfigurationError("a rule must be an object");
    const json::object& object = value.get_object();
    Rule rule;
    rule.LoggerPattern = StringMember(object, "logger");
    if (rule.LoggerPattern.empty()) rule.LoggerPattern = "*";
    rule.Final = BoolMember(object, "final");
    int from = 0, to = kLevelCount - 1;
    if (auto level = StringMember(object, "level"); !level.empty()) from = to = ParseLevel(level);
    if (auto level = StringMember(object, "minLevel"); !level.empty()) from = ParseLevel(level);
    if (auto level = StringMember(object, "maxLevel"); !level.empty()) to = ParseLevel(level);
    for (int i = from; i <= to && i < kLevelCount; ++i) rule.Levels[i] = true;
    if (auto levels = StringMember(object, "levels"); !levels.empty()) {
      rule.Levels = {};
      std::vector<std::string> names;
      boost::algorithm::split(names, levels, [](char c) { return c == ','; });
      for (auto& n : names) {
        int level = ParseLevel(boost::algorithm::trim_copy(n));
        if (level < kLevelCount) rule.Levels[level] = true;
      }
    }
    std::vector<std::string> names;
    std::string writeTo = StringMember(object, "writeTo");
    if (!writeTo.empty()) boost::algorithm::split(names, writeTo, [](char c) { return c == ','; });
    for (auto& n : names) {
      boost::algorithm::trim(n);
      Target* found = nullptr;
      for (auto& target : Targets)
        if (EqualsIgnoringCase(target->Name, n)) found = target.get();
      if (!found) ConfigurationError("a rule writes to the unknown target \"" + n + "\"");
      rule.Targets.push_back(found);
    }
    std::string levelList;
    for (int i = 0; i < kLevelCount; ++i)
      if (rule.Levels[i]) levelList += (levelList.empty() ? "" : ",") + std::string(kLevelNames[i]);
    Internal.Write(1, "Rule " + std::to_string(Rules.size() + 1) + ": logger \"" +
                          rule.LoggerPattern + "\" levels [" + levelList + "]" +
                          (rule.Final ? " final" : "") + " writes to " +
                          (writeTo.empty() ? "nothing" : "\"" + writeTo + "\""));
    Rules.push_back(std::move(rule));
  }
};

namespace {

class RuleLogger final : public ILogger {
 public:
  RuleLogger(std::shared_ptr<LoggerFactory::Impl> factory, std::string name,
             std::array<std::vector<Target*>, kLevelCount> targets)
      : factory_(std::move(factory)), name_(std::move(name)), targets_(std::move(targets)) {}

  std::string_view Name() const override { return name_; }
  bool IsEnabled(LogLevel level) const override { return !targets_[Ordinal(level)].empty(); }

  void Write(LogLevel level, int eventId, std::string_view messageTemplate,
             std::span<const std::string> values, const std::exception* error) override {
    const auto& targets = targets_[Ordinal(level)];
    if (targets.empty()) return;
    // The values and the error come from outside (requests, the interlock,
    // the system); only the template is ours.
    LogEvent event{std::chrono::system_clock::now(),
                   Ordinal(level),
                   eventId,
                   name_,
                   RenderMessageTemplate(messageTemplate, values),
                   error ? EscapeControlCharacters(ExceptionText(*error)) : std::string()};
    for (Target* target : targets) {
      try {
        std::string line = target->LineLayout.Render(event);
        spdlog::details::log_msg msg({}, kSpdlogLevels[event.Level], line);
        target->Sink->log(msg);
        target->Report.Succeeded();
      } catch (const std::exception& e) {
        std::string failure = "Failed writing to target \"" + target->Name + "\": " + MessageOf(e);
        factory_->Internal.Write(4, failure);
        target->Report.Failed(failure);
      }
    }
  }

 private:
  std::shared_ptr<LoggerFactory::Impl> factory_;
  std::string name_;
  std::array<std::vector<Target*>, kLevelCount> targets_;
};

}  // namespace

LoggerFactory::LoggerFactory(std::string_view configurationJson, LoggingOptions options)
    : impl_(std::make_shared<Impl>(configurationJson, std::move(options))) {}

LoggerFactory::~LoggerFactory() = default;

std::shared_ptr<ILogger> LoggerFactory::CreateLogger(std::string_view category) {
  std::array<std::vector<Target*>, kLevelCount> targets;
  for (int level = 0; level < kLevelCount; ++level) {
    for (const Rule& rule : impl_->Rules) {
      if (!rule.Levels[level] || !NameMatches(rule.LoggerPattern, category)) continue;
      targets[level].insert(targets[level].end(), rule.Targets.begin(), rule.Targets.end());
      if (rule.Final) break;
    }
  }
  return std::make_shared<RuleLogger>(impl_, std::string(category), std::move(targets));
}

namespace {

void AppendEscaped(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      out += c;
      continue;
    }
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += hex[byte >> 4];
        out += hex[byte & 0x0F];
    }
  }
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(out, text);
  return out;
}

std::string RenderMessageTemplate(std::string_view messageTemplate,
                                  std::span<const std::string> values) {
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < messageTemplate.size(); ++i) {
    char c = messageTemplate[i];
    if ((c == '{' || c == '}') && i + 1 < messageTemplate.size() && messageTemplate[i + 1] == c) {
      out += c;
      ++i;
      continue;
    }
    if (c == '{') {
      auto close = messageTemplate.find('}', i);
      if (close != std::string_view::npos && next < values.size()) {
        AppendEscaped(out, values[next++]);
        i = close;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string ExceptionText(const std::exception& error) {
  std::string text;
  if (const auto* own = dynamic_cast<const Exception*>(&error))
    text = std::string(own->TypeName());
  else
    text = Demangled(typeid(error).name());
  text += ": ";
  text += MessageOf(error);
  try {
    if (const auto* nested = dynamic_cast<const std::nested_exception*>(&error);
        nested && nested->nested_ptr())
      nested->rethrow_nested();
  } catch (const std::exception& inner) {
    text += " ---> " + ExceptionText(inner);
  } catch (...) {
  }
  return text;
}

}  // namespace kt450::service
