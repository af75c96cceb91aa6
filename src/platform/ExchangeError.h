#pragma once
// The one error type of the exchange layer.

#include <QString>
#include <exception>
#include <string>

namespace vellandor {

class ExchangeError : public std::exception {
public:
    enum class Kind { notImplemented, api, network, rejected, missingCredentials, decoding };

    static ExchangeError notImplemented(const QString &m) { return {Kind::notImplemented, m}; }
    static ExchangeError api(const QString &m) { return {Kind::api, m}; }
    static ExchangeError network(const QString &m) { return {Kind::network, m}; }
    static ExchangeError rejected(const QString &m) { return {Kind::rejected, m}; }
    static ExchangeError missingCredentials() { return {Kind::missingCredentials, {}}; }
    static ExchangeError decoding() { return {Kind::decoding, {}}; }

    Kind kind() const { return m_kind; }
    // The payload (empty for missingCredentials and decoding).
    const QString &payload() const { return m_payload; }
    // The payload for the four kinds that carry one; fixed texts for the other two.
    QString description() const;
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const ExchangeError &o) const { return m_kind == o.m_kind && m_payload == o.m_payload; }

private:
    ExchangeError(Kind kind, const QString &payload);
    Kind m_kind;
    QString m_payload;
    std::string m_what;
};

} // namespace vellandor
