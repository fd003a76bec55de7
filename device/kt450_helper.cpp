#include "device/kt450_helper.hpp"

#include <boost/asio/awaitable.hpp>
#include <utility>

#include "model/buffers.hpp"

namespace kt450::KT450Helper {

Awaitable<Bytes> ExchangeAsync(ICommunicationMedium& medium, Bytes request,
                               const Frames::Exchange& exchange, CancellationToken token) {
  co_await medium.WriteAsync(std::move(request), exchange.Request.WriteLimit, token);
  co_return co_await medium.ReadUntilCRCAsync(exchange.Reply.MinimumLength,
                                              exchange.Reply.ReplyLimit, token);
}

Awaitable<Model> ResolveModel(ICommunicationMedium& medium, const Parser& parser, KT450Variant unit,
                              const FirmwareVersion& firmwareVersion, CancellationToken token) {
  Bytes typeQuery;
  if (!Buffers::TryGetTypeCommand(firmwareVersion.VersionMajor, firmwareVersion.VersionMinor, unit,
                                  typeQuery)) {
    co_return unit == KT450Variant::Controlbox ? Model::FND : Model::Unknown;
  }
  co_return parser.ParseModel(
      co_await ExchangeAsync(medium, std::move(typeQuery), Frames::TypeQuery, token));
}

}  // namespace kt450::KT450Helper
