#pragma once
// Time and randomness sources, injectable so tests replay exactly.

#include <QDate>
#include <QString>
#include <QTimeZone>
#include <cstdint>
#include <memory>
#include <random>

namespace vellandor {

// Seconds since 1970 as a double, like the records' Date fields.
using Date = double;

class Clock {
public:
    virtual ~Clock() = default;
    virtual Date now() const = 0;
    virtual QTimeZone timeZone() const { return QTimeZone::systemTimeZone(); }
    // The calendar date of `t` in the clock's time zone.
    QDate localDate(Date t) const;
    QDate today() const { return localDate(now()); }

    static std::shared_ptr<Clock> system();
};

class SystemClock : public Clock {
public:
    Date now() const override;
};

// A clock that only moves when told to.
class ManualClock : public Clock {
public:
    explicit ManualClock(Date start = 1'700'000'000.0, QTimeZone zone = QTimeZone::utc())
        : m_now(start), m_zone(zone) {}
    Date now() const override { return m_now; }
    QTimeZone timeZone() const override { return m_zone; }
    void set(Date t) { m_now = t; }
    void advance(double seconds) { m_now += seconds; }
    void setTimeZone(QTimeZone zone) { m_zone = zone; }

private:
    Date m_now;
    QTimeZone m_zone;
};

using ClockPtr = std::shared_ptr<Clock>;

// A seedable random source. The same seed gives the same sequence of every draw.
class RandomSource {
public:
    RandomSource(); // seeded from the system's entropy
    explicit RandomSource(std::uint64_t seed) : m_engine(seed) {}

    double uniform(double lo, double hi); // in [lo, hi)
    std::int64_t integer(std::int64_t lo, std::int64_t hi); // in [lo, hi]
    bool chance(double probability);
    // A version-4 UUID text in upper case, drawn from this source.
    QString uuid();
    // `count` characters from [A-Z0-9].
    QString token(int count);

private:
    std::mt19937_64 m_engine;
};

using RandomPtr = std::shared_ptr<RandomSource>;

} // namespace vellandor
