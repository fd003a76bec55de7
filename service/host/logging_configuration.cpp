#include "service/host/logging_configuration.hpp"

#include <cstdio>

namespace kt450::service {
namespace {

constexpr std::string_view kTemplate = R"({
  "NLog": {
    "extensions": [],
    "targets": {
      "Renderer": {
        "type": "File",
        "fileName": "${specialfolder:folder=ApplicationData}/{ENVIRONMENT_NAME}/logs/interlocks.log",
        "layout": "${longdate}|${event-properties:item=EventId:whenEmpty=0}|${level:uppercase=true}|${logger}|${message} ${exception:format=tostring}",
        "keepFileOpen": false
      },
      "Development-Console": {
        "type": "ColoredConsole",
        "layout": "${longdate}|${level:uppercase=true}|${logger}|${message} ${exception:format=tostring}"
      }
    },
    "rules": [
      {
        "logger": "kt450::http::*",
        "maxLevel": "Info",
        "final": true
      },
      {
        "logger": "kt450::http::ExceptionHandlerStage",
        "maxLevel": "ERROR",
        "final": true
      },
      {
        "logger": "*",
        "minLevel": "{LOG_LEVEL}",
        "writeTo": "Renderer, Development-Console"
      }
    ]
  }
}
)";

std::string JsonEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::string LoggingConfiguration::LOGGING_CONFIGURATION(std::string_view folderName,
                                                        bool isDevelopment) {
  std::string text(kTemplate);
  ReplaceAll(text, "{ENVIRONMENT_NAME}", JsonEscaped(folderName));
  ReplaceAll(text, "{LOG_LEVEL}", isDevelopment ? "Debug" : "Info");
  return text;
}

}  // namespace kt450::service
