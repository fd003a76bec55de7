#pragma once
// The import of a settings document into the connected interlock: six steps
// in a fixed order (configuration, options, gyroscope, conditions, clock,
// end of service), each built on the session's own loads and writes, each
// reported to the hub clients, each adapting settings written for an older
// or newer firmware to the firmware of the interlock.
//
// A step takes its record from the document's stored records when they hold
// one, else from the document's raw frame for that area, read with the reply
// parser of the matching read; device/settings_merge.hpp builds its command.
// Every argument must outlive the awaited call.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "contract/settings_documents.hpp"
#include "model/awaitable.hpp"
#include "model/bytes.hpp"
#include "model/cancellation.hpp"
#include "model/date_time.hpp"
#include "model/logger.hpp"
#include "model/parser.hpp"
#include "service/app/scope_store.hpp"
#include "service/host/results.hpp"
#include "service/hub/hub_clients.hpp"

namespace kt450::service {

// The answer of "saveV1Settings": 400 "No scope exist" without a session,
// 400 "Supply atleast old or standard settings" for a document with neither
// part, 400 with the failure's message when a step fails (the steps before
// it stay written and the session stays stored), else 200 with the session.
// Standard settings of fewer than six frames, or with a null one among them,
// raise InvalidOperationException for the global error handler. PINs never
// reach `logger` in the clear.
Awaitable<Result> SaveV1Settings(V1Data data, std::optional<std::string> overridingPincode,
                                 ScopeStore& store, IHubClients& hub,
                                 std::shared_ptr<ILogger> logger, CancellationToken token);

// The steps. Each takes the session from the store (InvalidOperationException
// "No scope available" without one), sends its completion message once its
// write is done, and raises every failure.
Awaitable<void> ApplyConfiguration(const V1Data& data, ScopeStore& store, IHubClients& hub,
                                   const std::optional<Bytes>& frame, const Parser& parser,
                                   CancellationToken token);
Awaitable<void> ApplyAlternatives(const V1Data& data, ScopeStore& store, IHubClients& hub,
                                  const std::optional<Bytes>& frame, const Parser& parser,
                                  CancellationToken token);
Awaitable<void> ApplyGyroscope(const V1Data& data, ScopeStore& store, IHubClients& hub,
                               const std::optional<Bytes>& frame, const Parser& parser,
                               CancellationToken token);
// Writes nothing when the document has no conditions at all.
Awaitable<void> ApplyConditions(const V1Data& data, ScopeStore& store, IHubClients& hub,
                                const std::optional<Bytes>& frame, const Parser& parser,
                                CancellationToken token);
Awaitable<void> ApplyTime(ScopeStore& store, IHubClients& hub, DateTime time,
                          CancellationToken token);
// The service is ended at `time`, with `overridingPincode` as the PIN when
// it holds more than white space.
Awaitable<void> ApplyEndService(const V1Data& data,
                                const std::optional<std::string>& overridingPincode,
                                ScopeStore& store, IHubClients& hub,
                                const std::optional<Bytes>& frame, const Parser& parser,
                                DateTime time, CancellationToken token);

// The PIN text as a signed 16-bit integer: ASCII digits with an optional
// leading sign, white space around them allowed. FormatException or
// OverflowException otherwise; neither message repeats the text.
std::int16_t ParseOverridingPincode(std::string_view text);

}  // namespace kt450::service
