#include <fmt/format.h>

#include "output/output.h"

namespace quorl {
namespace {

struct CivilDate {
  std::int64_t year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
};

// Proleptic Gregorian date of a day count since 1970-01-01, in constant time and for the whole
// range of the input (days before the epoch included), after H. Hinnant's civil_from_days. Eras
// are the 400-year cycles that start on 0000-03-01, so the leap day ends each era's year.
CivilDate civil_from_days(std::int64_t days) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);                    // [0, 146096]
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const unsigned mp = (5 * doy + 2) / 153;                                     // [0, 11], March=0
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// Division that rounds towards negative infinity, so that instants before the epoch fall on the
// day and minute they belong to rather than the next ones.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

std::string format_timestamp(std::int64_t millis) {
  constexpr std::int64_t kMillisPerDay = 86'400'000;
  const std::int64_t days = floor_div(millis, kMillisPerDay);
  const std::int64_t second_of_day = floor_div(millis, 1000) - days * 86'400;
  const CivilDate date = civil_from_days(days);
  const std::int64_t hour = second_of_day / 3600;
  const std::int64_t minute = second_of_day % 3600 / 60;
  // At least four digits; a year before 1 (only from absurd inputs) carries its sign in front.
  const std::string year =
      date.year < 0 ? fmt::format("-{:04}", -date.year) : fmt::format("{:04}", date.year);
  return fmt::format("{}-{:02}-{:02} {:02}:{:02} UTC", year, date.month, date.day, hour, minute);
}

}  // namespace quorl
