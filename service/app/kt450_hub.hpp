#pragma once
// The hub at "/kt-450": the service pushes its client messages through it
// (SendAll, by the progress relays and the error handler), and clients call
// its one method, MessageToClient, to relay a message of their own to every
// client.

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/date_time.hpp"
#include "model/kt450_factory.hpp"
#include "model/logger.hpp"
#include "service/hub/hub_server.hpp"

namespace kt450::service {

class ScopeStore;

class KT450Hub : public HubServer {
 public:
  // The path the hub is mounted at.
  static constexpr std::string_view Path = kHubPath;

  // The factory, the logger and the session store are kept for the hub's
  // methods; MessageToClient needs none of them, and any may be null.
  // `executor` is the io_context's executor that every connection runs on.
  KT450Hub(std::shared_ptr<IKT450Factory> factory, std::shared_ptr<ILogger> logger,
           std::shared_ptr<ScopeStore> store, boost::asio::any_io_executor executor,
           HubServerOptions options = {});

  // Sends the client message `key` with the three values, in this order, to
  // every connected client, the caller included. Returns once it is queued.
  void MessageToClient(std::string_view key, const std::optional<std::string>& stringValue,
                       std::optional<std::int32_t> intValue,
                       const std::optional<DateTime>& dateTime);

 private:
  std::shared_ptr<IKT450Factory> factory_;
  std::shared_ptr<ILogger> logger_;
  std::shared_ptr<ScopeStore> store_;
};

}  // namespace kt450::service
