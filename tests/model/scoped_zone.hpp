#pragma once
// Sets the process's time zone for the life of the object, from a POSIX rule
// so that no zone database is needed, and puts the old zone back afterwards.

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace kt450 {

class ScopedZone {
 public:
  explicit ScopedZone(const char* rule) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    setenv("TZ", rule, 1);
    tzset();
  }
  ~ScopedZone() {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedZone(const ScopedZone&) = delete;
  ScopedZone& operator=(const ScopedZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Central European time: +01:00, and +02:00 from the last Sunday of March to
// the last Sunday of October.
inline constexpr const char* CentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";
// Eastern North America: -05:00, and -04:00 in summer.
inline constexpr const char* EasternAmerica = "EST5EDT,M3.2.0,M11.1.0";

}  // namespace kt450
