// The API's routes over real sockets, on a scripted session and factory:
// answers, fixed refusals, what reaches the session, the progress pushed to
// the hub, the connect and dispose routes, failures, and the endpoint
// metadata.

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <regex>

#include "api_fixture.hpp"
#include "contract/json_contract.hpp"
#include "device/clock.hpp"
#include "device/desktop_kt450_factory.hpp"
#include "device/validation.hpp"
#include "service/app/error_handler.hpp"
#include "service/host/logging.hpp"

namespace kt450::service::testing {
namespace {

using std::chrono::steady_clock;

constexpr const char* kJson = "Content-Type: application/json";

std::string Call(std::string_view method, std::string_view path,
                 const std::optional<std::string>& body) {
  std::string target = "/api/kt450" + std::string(path);
  if (body) return Request(method, target, {kJson}, body);
  return Request(method, target);
}

// The arguments of the two plain steps that the scripted session reports.
std::vector<std::string> Steps(const std::string& operation) {
  return {R"([")" + operation + R"( 1",null,null,null])",
          R"([")" + operation + R"( 2",null,null,null])"};
}

std::vector<std::string> Pushed(TestHost& host, std::string_view method = "SendMessageToClient") {
  std::vector<std::string> arguments;
  for (const auto& [name, json] : host.Hub().Messages()) {
    EXPECT_EQ(name, method);
    arguments.push_back(json);
  }
  return arguments;
}

struct SessionRoute {
  const char* Method;
  const char* Path;
  std::optional<std::string> Body;
  std::string Call;                 // what the session was asked to do
  std::vector<std::string> Pushes;  // the arguments of each hub message, in order
  const char* Leaves;               // a member that the answer shows afterwards, or nullptr
};

std::vector<SessionRoute> SessionRoutes() {
  return {
      {"GET",
       "/alternatives",
       {},
       "LoadAlternativesAsync",
       Steps("LoadAlternativesAsync"),
       "alternatives"},
      {"GET", "/gyroscope", {}, "LoadGyroscopeAsync", Steps("LoadGyroscopeAsync"), "gyroscope"},
      {"GET", "/conditions", {}, "LoadConditionsAsync", Steps("LoadConditionsAsync"), "conditions"},
      {"GET",
       "/configuration",
       {},
       "LoadConfigurationAsync",
       Steps("LoadConfigurationAsync"),
       "configuration"},
      {"GET",
       "/lastservice",
       {},
       "LoadLastServiceAsync",
       Steps("LoadLastServiceAsync"),
       "lastService"},
      {"GET",
       "/language/version",
       {},
       "LoadLanguagePackVersionAsync",
       Steps("LoadLanguagePackVersionAsync"),
       "languageVersion"},
      {"POST", "/diagnostics", R"({"shouldBuzz":true})",
       R"(LoadDiagnosticsAsync {"shouldBuzz":true,"shouldRelay":false})",
       Steps("LoadDiagnosticsAsync"), "diagnostics"},
      {"POST", "/reboot", {}, "RebootAsync", {}, nullptr},
      {"POST", "/setDetails", R"({"handsetSerialNumber":"HS-1","change":1})",
       R"(SetDetailsAsync {"handsetSerialNumber":"HS-1","change":1})", Steps("SetDetailsAsync"),
       "details"},
      // Integers may come as strings on the HTTP API.
      {"POST", "/setAlternatives", R"({"alarmDensity":"20"})",
       R"(SetAlternativesAsync {"alarmDensity":20})", Steps("SetAlternativesAsync"),
       "alternatives"},
      {"POST", "/setGyroscope", R"({"sensitivity":3})", R"(SetGyroscopeAsync {"sensitivity":3})",
       Steps("SetGyroscopeAsync"), "gyroscope"},
      // Member names match ignoring case.
      {"POST", "/setConditions", R"({"TIMERETEST":9})", R"(SetConditionsAsync {"timeRetest":9})",
       Steps("SetConditionsAsync"), "conditions"},
      {"POST", "/setConfiguration", R"({"OEMVersion":3,"lockOut":true})",
       R"(SetConfigurationAsync {"lockOut":true,"oemVersion":3})", Steps("SetConfigurationAsync"),
       "configuration"},
      // The date-time a step reports goes in the fourth position.
      {"POST",
       "/endService",
       R"({"serviceTime":"2024-06-01T10:00:00","variant":null,"pincode":1234})",
       R"(EndServiceAsync {"pincode":1234,"serviceTime":"2024-06-01T10:00:00"})",
       {R"(["EndServiceAsync 1",null,null,"2020-02-03T04:05:06"])",
        R"(["EndServiceAsync 2",null,null,null])"},
       "lastService"},
      // The requested date-time goes with every step, whatever the step reports.
      {"POST",
       "/setTime?dateTime=2024-06-01T12:00:00%2B02:00",
       {},
       R"(SetTimeAsync "2024-06-01T10:00:00Z")",
       {R"(["SetTimeAsync 1",null,null,"2024-06-01T10:00:00Z"])",
        R"(["SetTimeAsync 2",null,null,"2024-06-01T10:00:00Z"])"},
       nullptr},
      // The uploads take the raw body and push percentages in the third position.
      {"POST",
       "/updateFirmware",
       "FW-IMAGE",
       "UpdateFirmwareAsync FW-IMAGE",
       {R"(["UpdateFirmwareAsync 1",null,40,null])", R"(["UpdateFirmwareAsync 2",null,null,null])"},
       nullptr},
      {"POST",
       "/updateLanguage",
       "LANG-PACK",
       "UpdateLanguagePackAsync LANG-PACK",
       {R"(["UpdateLanguagePackAsync 1",null,40,null])",
        R"(["UpdateLanguagePackAsync 2",null,null,null])"},
       nullptr},
  };
}

// Session routes whose answer or pushes differ from the plain ones above.
struct OtherSessionRoute {
  const char* Method;
  const char* Path;
  std::optional<std::string> Body;
  std::string Call;
  std::vector<std::pair<std::string, std::string>> Pushes;  // message name and arguments
  std::function<std::string(const ScriptedScope&)> Answer;
};

std::vector<OtherSessionRoute> OtherSessionRoutes() {
  auto session = [](const ScriptedScope& scope) { return WriteJson(scope, JsonChannel::Http()); };
  const std::string status = WriteJson(CalibrationStatus{}, JsonChannel::Hub());
  const std::string result = WriteJson(CalibrationResult{}, JsonChannel::Hub());
  return {
      {"GET",
       "/history",
       {},
       "LoadLogHistoryAsync",
       {{"SendMessageToClient", R"(["LoadLogHistoryAsync 1",null,40,null])"},
        {"SendMessageToClient", R"(["LoadLogHistoryAsync 2",null,null,null])"}},
       [](const ScriptedScope& scope) { return WriteJson(scope.History, JsonChannel::Http()); }},
      {"POST",
       "/deleteLog",
       {},
       "DeleteLogHistoryAsync",
       {{"SendMessageToClient", R"(["DeleteLogHistoryAsync 1",null,40,null])"},
        {"SendMessageToClient", R"(["DeleteLogHistoryAsync 2",null,null,null])"}},
       [](const ScriptedScope&) { return std::string(); }},
      {"POST",
       "/calibrate",
       R"({"altitude":250})",
       R"(CalibrateAsync {"altitude":250})",
       {{"SendCalibrateStatus", "[" + status + ",30]"},
        {"SendCalibrateResult", "[" + result + "]"}},
       session},
  };
}

TEST(SessionRoutes, WithoutASessionAnswerNoScopeExistBeforeLookingAtTheirInput) {
  auto routes = SessionRoutes();
  routes.push_back({"POST", "/setTime?dateTime=0001-01-01T00:00:00", {}, "", {}, nullptr});
  for (const auto& other : OtherSessionRoutes())
    routes.push_back({other.Method, other.Path, other.Body, "", {}, nullptr});
  for (const auto& route : routes) {
    SCOPED_TRACE(std::string(route.Method) + " " + route.Path);
    auto factory = std::make_shared<ScriptedFactory>();
    TestHost host(false, WithMinimalApi(factory), IsValidationException);

    HttpAnswer answer = host.Send(Call(route.Method, route.Path, route.Body));

    EXPECT_EQ(answer.Status, 400);
    EXPECT_EQ(answer.Body, R"("No scope exist")");
    EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_TRUE(host.Hub().Messages().empty());
    EXPECT_EQ(factory->Searches.load(), 0);
  }
}

TEST(SessionRoutes, RunTheirOperationRelayItsStepsAndAnswerTheSessionAsItIsAfterwards) {
  for (const auto& route : SessionRoutes()) {
    SCOPED_TRACE(std::string(route.Method) + " " + route.Path);
    auto scope = std::make_shared<ScriptedScope>();
    TestHost host(false, WithMinimalApi(std::make_shared<ScriptedFactory>()),
                  IsValidationException);
    host.OnServiceThread([&] { return host.Store().Replace(scope), 0; });
    const std::string before = WriteJson(*scope, JsonChannel::Http());

    HttpAnswer answer = host.Send(Call(route.Method, route.Path, route.Body));

    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(answer.Body,
              host.OnServiceThread([&] { return WriteJson(*scope, JsonChannel::Http()); }));
    if (route.Leaves) {
      EXPECT_NE(answer.Body, before);
      EXPECT_NE(answer.Body.find("\"" + std::string(route.Leaves) + "\":"), std::string::npos)
          << answer.Body;
    }
    EXPECT_EQ(scope->Calls(), std::vector<std::string>{route.Call});
    EXPECT_EQ(Pushed(host), route.Pushes);
    EXPECT_TRUE(host.OnServiceThread([&] { return host.Store().Scope() == scope; }));
  }
}

TEST(SessionRoutes, AnswerWhatTheirOperationLeavesAndRelayItsReports) {
  for (const auto& route : OtherSessionRoutes()) {
    SCOPED_TRACE(std::string(route.Method) + " " + route.Path);
    auto scope = std::make_shared<ScriptedScope>();
    TestHost host(false, WithMinimalApi(std::make_shared<ScriptedFactory>()),
                  IsValidationException);
    host.OnServiceThread([&] { return host.Store().Replace(scope), 0; });

    HttpAnswer answer = host.Send(Call(route.Method, route.Path, route.Body));

    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body, host.OnServiceThread([&] { return route.Answer(*scope); }));
    EXPECT_EQ(scope->Calls(), std::vector<std::string>{route.Call});
    EXPECT_EQ(host.Hub().Messages(), route.Pushes);
    EXPECT_TRUE(host.OnServiceThread([&] { return host.Store().Scope() == scope; }));
  }
}

TEST(FirmwareRoute, KeepsThePreviousVersionOnlyAfterASuccessfulUpload) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "failed upload" : "successful upload");
    auto scope = std::make_shared<ScriptedScope>();
    scope->firmware.VersionMajor = 4;
    scope->firmware.VersionMinor = 12;
    if (fails) scope->Failure = std::make_exception_ptr(InterlockReadException("upload broke off"));
    TestHost host(false, WithMinimalApi(std::make_shared<ScriptedFactory>()),
                  IsValidationException);
    FirmwareVersion earlier;
    earlier.VersionMajor = 3;
    host.OnServiceThread([&] {
      return host.Store().Replace(scope), host.Store().SetPreviousFirmwareVersion(earlier), 0;
    });

    HttpAnswer answer = host.Send(Call("POST", "/updateFirmware", "FW-IMAGE"));

    EXPECT_EQ(answer.Status, fails ? 500 : 200);
    const auto kept = host.OnServiceThread([&] { return host.Store().PreviousFirmwareVersion(); });
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->VersionMajor, fails ? 3 : 4) << "the version from before the upload";
    EXPECT_EQ(kept->VersionMinor, fails ? 0 : 12);
  }
}

TEST(RecoverRoute, StoresTheRecoveredSessionInPlaceOfAnyOtherWithoutDisposingIt) {
  for (bool stored : {false, true}) {
    SCOPED_TRACE(stored ? "a session stored" : "no session stored");
    auto factory = std::make_shared<ScriptedFactory>();
    auto recovered = std::make_shared<ScriptedScope>();
    recovered->details.HandsetSerialNumber = "HS-RECOVERED";
    factory->Recovered = recovered;
    auto old = std::make_shared<ScriptedScope>();
    TestHost host(false, WithMinimalApi(factory), IsValidationException);
    if (stored) host.OnServiceThread([&] { return host.Store().Replace(old), 0; });

    HttpAnswer answer = host.Send(Call("POST", "/recover/ttyUSB3", "FW-IMAGE"));

    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Body,
              host.OnServiceThread([&] { return WriteJson(*recovered, JsonChannel::Http()); }));
    EXPECT_EQ(factory->Recoveries, std::vector<std::string>{"RecoverInterlock ttyUSB3 FW-IMAGE"});
    // The port goes third, the second stays null and the percentage is never sent.
    EXPECT_EQ(Pushed(host),
              (std::vector<std::string>{R"(["RecoverInterlock 1",null,"ttyUSB3",null])",
                                        R"(["RecoverInterlock 2",null,null,null])"}));
    EXPECT_TRUE(host.OnServiceThread([&] { return host.Store().Scope() == recovered; }));
    EXPECT_EQ(old->Disposals.load(), 0);
  }
}

std::string Json(std::string_view text, const JsonChannel& channel) {
  return kt450::WriteJsonString(text, channel);
}

// The real factory on a port list, with ports that record being opened.
std::shared_ptr<DesktopKT450Factory> ListedPortsFactory(
    std::vector<std::string> ports, std::shared_ptr<std::vector<std::string>> opened) {
  DesktopKT450Factory::Platform platform;
  platform.ListPorts = [ports] { return ports; };
  platform.OpenMedium = [opened](
                            std::string port,
                            CancellationToken) -> Awaitable<std::shared_ptr<ICommunicationMedium>> {
    opened->push_back(port);
    throw IOException("opened " + port);
  };
  platform.Clock = SteadyClock();
  return std::make_shared<DesktopKT450Factory>(nullptr, std::move(platform));
}

TEST(RecoverRoute, AnUnlistedIdentifierFailsAsAFailedOpenAndOpensNothing) {
  using namespace std::string_view_literals;
  struct Case {
    std::string_view segment;  // as the URL carries it
    std::string_view port;     // as the route takes it
  };
  // A NUL neither cuts the name short (to a listed one) nor the texts that
  // quote it.
  for (const Case c :
       {Case{"ttyUSB9", "ttyUSB9"}, Case{"%2Fetc%2Fpasswd", "/etc/passwd"},
        Case{"..%2F..%2Fdev%2FttyUSB0", "../../dev/ttyUSB0"}, Case{"ab%00cd", "ab\0cd"sv},
        Case{"ttyUSB0%00x", "ttyUSB0\0x"sv}, Case{"%2Fdev%2FttyS0%00", "/dev/ttyS0\0"sv}}) {
    SCOPED_TRACE(c.segment);
    auto opened = std::make_shared<std::vector<std::string>>();
    auto old = std::make_shared<ScriptedScope>();
    TestHost host(false, WithMinimalApi(ListedPortsFactory({"/dev/ttyUSB0", "/dev/ttyS0"}, opened)),
                  IsValidationException);
    host.OnServiceThread([&] { return host.Store().Replace(old), 0; });

    HttpAnswer answer = host.Send(Call("POST", "/recover/" + std::string(c.segment), "FW-IMAGE"));

    const std::string text =
        "Unable to open serial port '" + std::string(c.port) + "': No such file or directory";
    EXPECT_EQ(answer.Status, 500);
    EXPECT_EQ(answer.Body, Json(text, JsonChannel::Defaults()));
    const std::string searching =
        "[\"SearchingForInterlockOn\",null," + Json(c.port, JsonChannel::Hub()) + ",null]";
    EXPECT_EQ(Pushed(host),
              (std::vector<std::string>{
                  searching, "[" + Json(text, JsonChannel::Hub()) + ",null,null,null]"}));
    EXPECT_TRUE(opened->empty());
    EXPECT_TRUE(host.OnServiceThread([&] { return host.Store().Scope() == nullptr; }));
    EXPECT_EQ(old->Disposals.load(), 1);
    EXPECT_NE(host.LogText().find("|ERROR|kt450::service::GlobalErrorHandler|Something went wrong "
                                  "kt450::IOException: " +
                                  EscapeControlCharacters(text) + "\n"),
              std::string::npos)
        << host.LogText();
  }
}

// The same route opens a listed port named by its last path segment.
TEST(RecoverRoute, OpensAListedPortNamedByItsLastSegment) {
  auto opened = std::make_shared<std::vector<std::string>>();
  TestHost host(false, WithMinimalApi(ListedPortsFactory({"/dev/ttyUSB0", "/dev/ttyS0"}, opened)),
                IsValidationException);

  HttpAnswer answer = host.Send(Call("POST", "/recover/ttyS0", "FW-IMAGE"));

  EXPECT_EQ(answer.Status, 500);
  EXPECT_EQ(answer.Body, Json("opened /dev/ttyS0", JsonChannel::Defaults()));
  EXPECT_EQ(*opened, std::vector<std::string>{"/dev/ttyS0"});
}

TEST(SessionRoutes, SetTimeRefusesTheZeroDateTimeOfAnyKind) {
  for (const char* zero : {"0001-01-01T00:00:00", "0001-01-01T00:00:00Z", "0001-01-01"}) {
    SCOPED_TRACE(zero);
    auto scope = std::make_shared<ScriptedScope>();
    TestHost host(false, WithMinimalApi(std::make_shared<ScriptedFactory>()),
                  IsValidationException);
    host.OnServiceThread([&] { return host.Store().Replace(scope), 0; });

    HttpAnswer answer = host.Send(Call("POST", "/setTime?dateTime=" + std::string(zero), {}));

    EXPECT_EQ(answer.Status, 400);
    EXPECT_EQ(answer.Body, R"("Missing command to set date/time")");
    EXPECT_TRUE(scope->Calls().empty());
    EXPECT_TRUE(host.Hub().Messages().empty());
    EXPECT_TRUE(host.OnServiceThread([&] { return host.Store().Scope() == scope; }));
  }
}

// ---- connect, dispose, ports ----

const std::vector<std::string> kSearchSteps = {
    R"(["SearchingForInterlockOn","/dev/ttyUSB0",null,null])",
    R"(["SearchingForInterlockOn","/dev/ttyS0",null,null])"};

TEST(ConnectRoute, AnswersTheStoredSessionWithoutSearching) {
  auto factory = std::make_shared<ScriptedFactory>();
  auto stored = std::make_shared<ScriptedScope>();
  stored->details.HandsetSerialNumber = "HS-STORED";
  factory->Found = std::make_shared<ScriptedScope>();
  TestHost host(false, WithMinimalApi(factory), IsValidationException);
  host.OnServiceThread([&] { return host.Store().Replace(stored), 0; });

  HttpAnswer answer = host.Send(Call("GET", "", {}));

  EXPECT_EQ(answer.Status, 200);
  EXPECT_EQ(answer.Body, WriteJson(*stored, JsonChannel::Http()));
  EXPECT_EQ(factory->Searches.load(), 0);
  EXPECT_TRUE(host.Hub().Messages().empty());
}

TEST(ConnectRoute, StoresWhatTheSearchFindsAndRefusesWhenItFindsNothing) {
  for (bool finds : {true, false}) {
    SCOPED_TRACE(finds ? "finds a session" : "finds nothing");
    auto factory = std::make_shared<ScriptedFactory>();
    auto found = std::make_shared<ScriptedScope>();
    found->details.HandsetSerialNumber = "HS-FOUND";
    if (finds) factory->Found = found;
    TestHost host(false, WithMinimalApi(factory), IsValidationException);

    HttpAnswer answer = host.Send(Call("GET", "", {}));

    EXPECT_EQ(answer.Status, finds ? 200 : 400);
    EXPECT_EQ(answer.Body, finds ? WriteJson(*found, JsonChannel::Http())
                                 : std::string(R"("Could not connect to an interlock!")"));
    EXPECT_EQ(factory->Searches.load(), 1);
    EXPECT_EQ(Pushed(host), kSearchSteps);
    EXPECT_TRUE(
        host.OnServiceThread([&] { return host.Store().Scope() == (finds ? found : nullptr); }));
  }
}

// The stop lets go of the stored session; a search still running when it
// begins must not store the one it finds after that.
TEST(ConnectRoute, ASessionFoundAfterTheStopHasBegunIsNotStored) {
  auto factory = std::make_shared<ScriptedFactory>();
  auto found = std::make_shared<ScriptedScope>();
  factory->Found = found;
  std::unique_ptr<boost::asio::steady_timer> searchGate;
  factory->DuringSearch = [&]() -> Awaitable<void> {
    searchGate = std::make_unique<boost::asio::steady_timer>(
        co_await boost::asio::this_coro::executor, boost::asio::steady_timer::time_point::max());
    co_await searchGate->async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  };
  TestHost host(false, WithMinimalApi(factory), IsValidationException);
  Connection connection(host.Port());
  connection.Write(Call("GET", "", {}));
  ASSERT_TRUE(factory->Searched.WaitFor());
  ASSERT_TRUE(host.WaitUntil([&] { return searchGate != nullptr; }));

  host.OnServiceThread([&] { return host.Store().Stop(), searchGate->cancel(), 0; });

  EXPECT_EQ(connection.Read().Status, 400);
  EXPECT_TRUE(host.OnServiceThread([&] { return host.Store().Scope() == nullptr; }));
  EXPECT_EQ(found.use_count(), 2) << "held by the test and the factory only";
  // The gate's timer belongs to the host's io_context, which ends first.
  host.OnServiceThread([&] { return searchGate.reset(), 0; });
}

TEST(ConnectRoute, AFailedSearchReachesTheErrorHandlerOnlyASecondLater) {
  auto factory = std::make_shared<ScriptedFactory>();
  factory->Failure =
      std::make_exception_ptr(InterlockConnectionException("No interlock is connected"));
  TestHost host(false, WithMinimalApi(factory), IsValidationException);
  const auto sent = steady_clock::now();

  HttpAnswer answer = host.Send(Call("GET", "", {}));

  EXPECT_GE(steady_clock::now() - sent, std::chrono::milliseconds(1000));
  EXPECT_EQ(answer.Status, 500);
  EXPECT_EQ(answer.Body, R"("No interlock is connected")");
  auto pushes = kSearchSteps;
  pushes.push_back(R"(["No interlock is connected",null,null,null])");
  EXPECT_EQ(Pushed(host), pushes);
  EXPECT_TRUE(host.OnServiceThread([&] { return host.Store().Scope() == nullptr; }));
  EXPECT_EQ(host.LogText(), "") << "a connection failure is logged at Debug only";
}

TEST(ConnectRoute, AnAbortDuringThePauseReplacesTheFailure) {
  auto factory = std::make_shared<ScriptedFactory>();
  factory->Failure =
      std::make_exception_ptr(InterlockConnectionException("No interlock is connected"));
  TestHost host(false, WithMinimalApi(factory), IsValidationException);
  Connection connection(host.Port());
  connection.Write(Call("GET", "", {}));
  ASSERT_TRUE(factory->Searched.WaitFor());
  connection.ShutdownWrite();

  HttpAnswer answer = connection.Read();

  // Had the failure been raised again, the error handler would have answered
  // 500 and told the hub.
  EXPECT_EQ(answer.Status, 499);
  EXPECT_EQ(Pushed(host), kSearchSteps);
}

TEST(DisposeRoute, DisposesOnceThenSaysAlreadyDisposedAndTheNextConnectSearchesAgain) {
  auto factory = std::make_shared<ScriptedFactory>();
  auto first = std::make_shared<ScriptedScope>();
  auto second = std::make_shared<ScriptedScope>();
  factory->Found = second;
  TestHost host(false, WithMinimalApi(factory), IsValidationException);
  host.OnServiceThread([&] { return host.Store().Replace(first), 0; });

  HttpAnswer disposed = host.Send(Call("GET", "/dispose", {}));
  HttpAnswer again = host.Send(Call("GET", "/dispose", {}));

  EXPECT_EQ(disposed.Status, 200);
  EXPECT_EQ(disposed.Body, R"("Disposed")");
  EXPECT_EQ(again.Status, 200);
  EXPECT_EQ(again.Body, R"("Already disposed")");
  EXPECT_EQ(first->Disposals.load(), 1);
  EXPECT_TRUE(host.OnServiceThread([&] { return host.Store().Scope() == nullptr; }));

  HttpAnswer connected = host.Send(Call("GET", "", {}));
  EXPECT_EQ(connected.Status, 200);
  EXPECT_EQ(factory->Searches.load(), 1);
  EXPECT_TRUE(host.OnServiceThread([&] { return host.Store().Scope() == second; }));
}

TEST(PortsRoute, ListsThePortsWithOrWithoutASession) {
  for (bool withSession : {false, true}) {
    SCOPED_TRACE(withSession ? "with a session" : "without a session");
    auto factory = std::make_shared<ScriptedFactory>();
    factory->Ports = {"/dev/ttyUSB0", "/dev/serial/by-id/usb-\"KT\"-port0"};
    TestHost host(false, WithMinimalApi(factory), IsValidationException);
    if (withSession)
      host.OnServiceThread(
          [&] { return host.Store().Replace(std::make_shared<ScriptedScope>()), 0; });

    HttpAnswer answer = host.Send(Call("GET", "/ports", {}));

    EXPECT_EQ(answer.Status, 200);
    EXPECT_EQ(answer.Header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(answer.Body, R"(["/dev/ttyUSB0","/dev/serial/by-id/usb-\"KT\"-port0"])");
    EXPECT_EQ(factory->Searches.load(), 0);
  }
}

// ---- failures of an operation ----

struct FailureCase {
  const char* Name;
  const char* Method;
  const char* Path;
  std::optional<std::string> Body;
  std::exception_ptr Failure;
  int Status;
  std::string Answer;       // as the contract's own defaults write it
  std::string HubText;      // as the hub channel writes it
  const char* Logged;       // regex the log must match
  const char* NeverLogged;  // text the log must not hold
};

std::vector<FailureCase> FailureCases() {
  const std::string rejected =
      "Validation failed: \r\n -- Pincode: 'Pincode' must be between 0 and 9999. You entered 12345. Severity: Error";
  return {
      {"rejected command", "POST", "/endService",
       R"({"serviceTime":"2024-06-01T10:00:00","variant":null,"pincode":12345})",
       std::make_exception_ptr(ValidationException(std::vector<ValidationFailure>{
           {"Pincode", "'Pincode' must be between 0 and 9999. You entered 12345.",
            "'Pincode' must be between 0 and 9999. You entered ****."}})),
       400,
       R"("Validation failed: \r\n -- Pincode: \u0027Pincode\u0027 must be between 0 and 9999. You entered 12345. Severity: Error")",
       R"("Validation failed: \r\n -- Pincode: 'Pincode' must be between 0 and 9999. You entered 12345. Severity: Error")",
       R"(\|0\|ERROR\|kt450::service::GlobalErrorHandler\|Something went wrong kt450::ValidationException: Validation failed: \\r\\n -- Pincode: 'Pincode' must be between 0 and 9999\. You entered \*\*\*\*\. Severity: Error)",
       "12345"},
      {"malformed reply",
       "GET",
       "/configuration",
       {},
       std::make_exception_ptr(InterlockReadException(
           "Wrong buffer length for ParseConfiguration, expected: 22, actual: 3")),
       500,
       R"("Wrong buffer length for ParseConfiguration, expected: 22, actual: 3")",
       R"("Wrong buffer length for ParseConfiguration, expected: 22, actual: 3")",
       R"(\|0\|ERROR\|kt450::service::GlobalErrorHandler\|Something went wrong kt450::InterlockReadException: Wrong buffer length for ParseConfiguration, expected: 22, actual: 3\n)",
       "Interlock connection issue"},
  };
}

TEST(SessionRoutes, AFailedOperationIsAnsweredByTheErrorHandlerAndEndsTheSession) {
  for (const auto& c : FailureCases()) {
    SCOPED_TRACE(c.Name);
    auto scope = std::make_shared<ScriptedScope>();
    scope->Failure = c.Failure;
    TestHost host(false, WithMinimalApi(std::make_shared<ScriptedFactory>()),
                  IsValidationException);
    host.OnServiceThread([&] { return host.Store().Replace(scope), 0; });

    HttpAnswer answer = host.Send(Call(c.Method, c.Path, c.Body));
    HttpAnswer next = host.Send(Call("GET", "/gyroscope", {}));

    EXPECT_EQ(answer.Status, c.Status);
    EXPECT_EQ(answer.Body, c.Answer);
    EXPECT_EQ(answer.Header("Content-Type"), "application/json");
    auto pushes = Pushed(host);
    ASSERT_EQ(pushes.size(), 3u) << "two steps, then the failure";
    EXPECT_EQ(pushes[2], "[" + c.HubText + ",null,null,null]");
    EXPECT_EQ(scope->Disposals.load(), 1);
    EXPECT_EQ(next.Status, 400);
    EXPECT_EQ(next.Body, R"("No scope exist")");
    const std::string log = host.LogText();
    EXPECT_TRUE(std::regex_search(log, std::regex(c.Logged))) << log;
    EXPECT_EQ(log.find(c.NeverLogged), std::string::npos) << log;
  }
}

// ---- endpoint metadata ----

struct EndpointCase {
  const char* Method;
  const char* Pattern;
  std::vector<std::string> Parameters;
  const char* Accepts;  // the body type, or nullptr
  bool DeclaresOk;
};

std::vector<EndpointCase> EndpointCases() {
  const std::vector<std::string> all = {"factory", "store", "kT450Hub", "cancellationToken"};
  const std::vector<std::string> session = {"store", "kT450Hub", "cancellationToken"};
  const std::vector<std::string> command = {"command", "store", "kT450Hub", "cancellationToken"};
  return {
      {"GET", "/api/kt450", all, nullptr, true},
      {"GET", "/api/kt450/dispose", session, nullptr, true},
      {"POST", "/api/kt450/diagnostics", command, "DiagnosticsCommand", true},
      {"GET", "/api/kt450/alternatives", all, nullptr, true},
      {"GET", "/api/kt450/gyroscope", session, nullptr, true},
      {"GET", "/api/kt450/conditions", session, nullptr, true},
      {"GET", "/api/kt450/configuration", session, nullptr, true},
      {"GET", "/api/kt450/lastservice", session, nullptr, true},
      {"GET", "/api/kt450/language/version", session, nullptr, true},
      {"GET", "/api/kt450/ports", {"factory", "kT450Hub", "cancellationToken"}, nullptr, false},
      {"POST", "/api/kt450/reboot", {"store", "cancellationToken"}, nullptr, true},
      {"POST", "/api/kt450/setDetails", command, "SetDetailsCommand", true},
      {"POST", "/api/kt450/setAlternatives", command, "SetAlternativesCommand", true},
      {"POST", "/api/kt450/setGyroscope", command, "SetGyroscopeCommand", true},
      {"POST", "/api/kt450/setConditions", command, "SetConditionsCommand", true},
      {"POST", "/api/kt450/setConfiguration", command, "SetConfigurationCommand", true},
      {"POST", "/api/kt450/endService", command, "EndServiceCommand", true},
      {"POST",
       "/api/kt450/setTime",
       {"dateTime", "store", "kT450Hub", "cancellationToken"},
       nullptr,
       true},
      {"GET", "/api/kt450/history", session, nullptr, true},
      {"POST", "/api/kt450/deleteLog", session, nullptr, true},
      {"POST", "/api/kt450/calibrate", command, "CalibrateCommand", true},
      {"POST",
       "/api/kt450/updateFirmware",
       {"context", "store", "kT450Hub", "cancellationToken"},
       nullptr,
       true},
      {"POST",
       "/api/kt450/updateLanguage",
       {"context", "store", "kT450Hub", "cancellationToken"},
       nullptr,
       true},
      {"POST",
       "/api/kt450/recover/{identifier}",
       {"context", "identifier", "factory", "store", "kT450Hub", "cancellationToken"},
       nullptr,
       true},
      {"POST",
       "/api/kt450/v1Export",
       {"commandCollection", "store", "kT450Hub", "cancellationToken"},
       "CommandCollection",
       false},
      {"POST",
       "/api/kt450/saveV1Settings",
       {"data", "overridingPincode", "store", "kT450Hub", "cancellationToken"},
       "V1Data",
       true},
  };
}

TEST(Endpoints, CarryTheirParametersAcceptedBodyAndDeclaredAnswer) {
  TestHost host(false, WithMinimalApi(std::make_shared<ScriptedFactory>()), IsValidationException);
  const auto expected = EndpointCases();
  const auto endpoints = host.Host().Routes().Endpoints();
  ASSERT_EQ(endpoints.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const EndpointCase& c = expected[i];
    const Endpoint& endpoint = *endpoints[i];
    SCOPED_TRACE(std::string(c.Method) + " " + c.Pattern);
    EXPECT_EQ(endpoint.Method, c.Method);
    EXPECT_EQ(endpoint.Pattern, c.Pattern);
    EXPECT_EQ(endpoint.Metadata.RateLimitingPolicy, "default");
    std::vector<std::string> names;
    for (std::size_t p = 0; p < endpoint.Metadata.Parameters.size(); ++p) {
      const ParameterBindingMetadata& parameter = endpoint.Metadata.Parameters[p];
      names.push_back(parameter.Name);
      EXPECT_EQ(parameter.Info.Position, static_cast<int>(p));
      EXPECT_EQ(parameter.HasTryParse, parameter.Name == "dateTime") << parameter.Name;
      EXPECT_FALSE(parameter.HasBindAsync) << parameter.Name;
      // Only the plain texts may be left out.
      EXPECT_EQ(parameter.IsOptional,
                parameter.Name == "identifier" || parameter.Name == "overridingPincode")
          << parameter.Name;
    }
    EXPECT_EQ(names, c.Parameters);
    if (c.Accepts) {
      ASSERT_TRUE(endpoint.Metadata.Accepts.has_value());
      EXPECT_EQ(endpoint.Metadata.Accepts->RequestType, c.Accepts);
      EXPECT_EQ(endpoint.Metadata.Accepts->ContentTypes,
                std::vector<std::string>{"application/json"});
      EXPECT_FALSE(endpoint.Metadata.Accepts->IsOptional);
    } else {
      EXPECT_FALSE(endpoint.Metadata.Accepts.has_value());
    }
    ASSERT_EQ(endpoint.Metadata.Produces.has_value(), c.DeclaresOk);
    if (c.DeclaresOk) {
      EXPECT_EQ(endpoint.Metadata.Produces->StatusCode, 200);
      EXPECT_EQ(endpoint.Metadata.Produces->ContentTypes,
                std::vector<std::string>{"application/json"});
    }
  }
}

TEST(Endpoints, AreDescribedInTheDevelopmentApiDocument) {
  TestHost host(true, WithMinimalApi(std::make_shared<ScriptedFactory>()), IsValidationException);
  HttpAnswer answer = host.Send(Request("GET", "/openapi/v1.json"));
  ASSERT_EQ(answer.Status, 200);
  const auto document = boost::json::parse(answer.Body);
  const auto& paths = document.at("paths").as_object();

  const auto& connect = paths.at("/api/kt450").at("get").as_object();
  EXPECT_FALSE(connect.contains("parameters")) << "services and the abort token are not listed";
  EXPECT_FALSE(connect.contains("requestBody"));

  const auto& setTime = paths.at("/api/kt450/setTime").at("post").as_object();
  EXPECT_EQ(setTime.at("parameters"),
            boost::json::parse(R"([{"name":"dateTime","in":"query","required":true,
                                    "schema":{"type":"string","format":"date-time"}}])"));
  EXPECT_FALSE(setTime.contains("requestBody"));

  const auto& endService = paths.at("/api/kt450/endService").at("post").as_object();
  EXPECT_EQ(endService.at("requestBody"),
            boost::json::parse(R"({"content":{"application/json":{"schema":
                                    {"$ref":"#/components/schemas/EndServiceCommand"}}},"required":true})"));
  const auto& schema = document.at("components").at("schemas").at("EndServiceCommand").as_object();
  EXPECT_EQ(schema.at("required"), boost::json::parse(R"(["serviceTime","variant"])"));
  EXPECT_EQ(schema.at("properties").at("serviceTime"),
            boost::json::parse(R"({"type":"string","format":"date-time"})"));
}

}  // namespace
}  // namespace kt450::service::testing
