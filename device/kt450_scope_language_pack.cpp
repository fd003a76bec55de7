// The language-pack upload: the pack's blocks at a fixed pace, the
// interlock's confirmation, the pack's version written and cached, and a
// reboot that loads the new texts.

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "device/kt450_scope.hpp"
#include "device/random_pause.hpp"
#include "model/buffers.hpp"
#include "model/errors.hpp"
#include "model/frames.hpp"
#include "model/log_message.hpp"
#include "model/saturating.hpp"
#include "model/version.hpp"

namespace kt450 {
namespace {

using namespace std::chrono_literals;

// The interlock needs this pause after each block to store it.
constexpr auto BlockPause = 31ms;

// Share of the upload done once frame `index` of `count` is sent. A single
// frame divides 0 by 0, which the conversion turns into 0.
std::int32_t UploadPercentage(std::size_t index, std::size_t count) {
  return SaturatingToInt32(static_cast<double>(index) / (static_cast<double>(count) - 1.0) * 100);
}

}  // namespace

Awaitable<void> KT450Scope::UpdateLanguagePackAsync(ByteSpan languagePack,
                                                    PercentageProgress progress,
                                                    CancellationToken token) {
  LogMessage(logger_.get(), LogLevel::Information, "Updating language pack");
  const auto entry = co_await lock_.LockAsync(token);
  const auto& firmware = firmwareVersion_;
  if (!VersionExtensions::GreaterOrEqualTo(4, 14, firmware.VersionMajor, firmware.VersionMinor)) {
    throw NotSupportedException("LanguagePack is only available in version 4.14 and later");
  }
  if (model_ != kt450::Model::OLED) {
    throw NotSupportedException("LanguagePack is only available for OLED devices");
  }
  // The file starts with the pack's version; the interlock gets the rest.
  if (languagePack.size() < 2) throw ArgumentOutOfRangeException();
  const kt450::LanguageVersion version{languagePack[0], languagePack[1]};
  progress("FwUpdatePreparing", std::nullopt);

  std::vector<Bytes> frames = Buffers::GetUpdateLanguagePackCommands(languagePack.subspan(2));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    co_await medium_->WriteAsync(std::move(frames[i]),
                                 Frames::UpdateLanguagePack.Request.WriteLimit, token);
    co_await clock_->Delay(BlockPause, token);
    // Reporting every block would flood the clients; an irregular step still
    // shows the upload moving.
    const auto step = static_cast<std::size_t>(RandomReportingStep());
    if (i % step == 0) progress("InstallingLanguagePack", UploadPercentage(i, frames.size()));
  }
  progress("InstallingLanguagePack", 100);

  const auto& confirmed = Frames::UpdateLanguagePack.Reply;
  const Bytes confirmation =
      co_await medium_->ReadUntilCRCAsync(confirmed.MinimumLength, confirmed.ReplyLimit, token);
  if (!confirmed.Fits(confirmation)) {
    throw InterlockReadException("No success message received after language pack update");
  }
  if (VersionExtensions::GreaterOrEqualTo(4, 17, firmware.VersionMajor, firmware.VersionMinor)) {
    const auto result =
        co_await ExchangeAsync(Buffers::GetLanguageResultFrame(), Frames::GetLanguageResult, token);
    if (!Parser::ParseGetLangResult(result)) {
      throw InterlockReadException("Unable to verify the lang result");
    }
  }
  progress("LanguagePackIsUpToDate", std::nullopt);

  co_await medium_->WriteAsync(
      Buffers::GetSetLanguageVersionCommand(version.VersionMajor, version.VersionMinor),
      Frames::SetLanguageVersion.WriteLimit, token);
  languageVersion_ = version;
  co_await InternalRebootAsync(token);
}

}  // namespace kt450
