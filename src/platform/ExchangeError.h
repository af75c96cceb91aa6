#pragma once
// The one error type of the exchange layer.

#include <QString>
#include <exception>
#include <string>

namespace vellandor {

class ExchangeError : public std::exception {
public:
    // outcomeUnknown: a write went out and no answer was read (a time-out or a dropped connection
    // after the request was written, a venue's 5xx without its own code). The venue may have acted
    // on it: the caller must find out, never send it again as if it had not.
    enum class Kind { notImplemented, api, network, rejected, missingCredentials, decoding, outcomeUnknown };

    static ExchangeError notImplemented(const QString &m) { return {Kind::notImplemented, m}; }
    static ExchangeError api(const QString &m) { return {Kind::api, m}; }
    static ExchangeError network(const QString &m) { return {Kind::network, m}; }
    static ExchangeError rejected(const QString &m) { return {Kind::rejected, m}; }
    static ExchangeError missingCredentials() { return {Kind::missingCredentials, {}}; }
    static ExchangeError decoding() { return {Kind::decoding, {}}; }
    static ExchangeError outcomeUnknown(const QString &m) { return {Kind::outcomeUnknown, m}; }

    Kind kind() const { return m_kind; }
    // The payload (empty for missingCredentials and decoding).
    const QString &payload() const { return m_payload; }
    // The payload for the kinds that carry one; fixed texts for missingCredentials and decoding.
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
