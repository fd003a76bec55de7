#include "service/app/kt450_hub.hpp"

#include "service/hub/hub_arguments.hpp"

namespace kt450::service {

KT450Hub::KT450Hub(std::shared_ptr<IKT450Factory> factory, std::shared_ptr<ILogger> logger,
                   std::shared_ptr<ScopeStore> store, boost::asio::any_io_executor executor,
                   HubServerOptions options)
    : HubServer(std::move(executor), std::string(Path), options, logger),
      factory_(std::move(factory)),
      logger_(std::move(logger)),
      store_(std::move(store)) {
  MapMethod("MessageToClient", [this](const boost::json::array& arguments) {
    const MessageToClientArguments read = ReadMessageToClientArguments(arguments);
    MessageToClient(read.key, read.stringValue, read.intValue, read.dateTime);
  });
}

void KT450Hub::MessageToClient(std::string_view key, const std::optional<std::string>& stringValue,
                               std::optional<std::int32_t> intValue,
                               const std::optional<DateTime>& dateTime) {
  SendAll(key, WriteMessageToClientArguments(stringValue, intValue, dateTime));
}

}  // namespace kt450::service
