#include "platform/Clock.h"

#include <QDateTime>
#include <chrono>

namespace vellandor {

QDate Clock::localDate(Date t) const
{
    const auto ms = qint64(t * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(ms, timeZone()).date();
}

std::shared_ptr<Clock> Clock::system()
{
    static auto clock = std::make_shared<SystemClock>();
    return clock;
}

Date SystemClock::now() const
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

RandomSource::RandomSource() : m_engine(std::random_device{}()) {}

double RandomSource::uniform(double lo, double hi)
{
    std::uniform_real_distribution<double> d(lo, hi);
    return d(m_engine);
}

std::int64_t RandomSource::integer(std::int64_t lo, std::int64_t hi)
{
    std::uniform_int_distribution<std::int64_t> d(lo, hi);
    return d(m_engine);
}

bool RandomSource::chance(double probability)
{
    return uniform(0.0, 1.0) < probability;
}

QString RandomSource::uuid()
{
    const std::uint64_t a = m_engine();
    const std::uint64_t b = m_engine();
    unsigned char bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<unsigned char>(a >> (8 * i));
        bytes[8 + i] = static_cast<unsigned char>(b >> (8 * i));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static const char hex[] = "0123456789ABCDEF";
    QString out;
    out.reserve(36);
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out += QLatin1Char('-');
        out += QLatin1Char(hex[bytes[i] >> 4]);
        out += QLatin1Char(hex[bytes[i] & 0x0F]);
    }
    return out;
}

QString RandomSource::token(int count)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QString out;
    out.reserve(count);
    for (int i = 0; i < count; ++i)
        out += QLatin1Char(alphabet[integer(0, 35)]);
    return out;
}

} // namespace vellandor
