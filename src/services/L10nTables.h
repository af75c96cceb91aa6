#pragma once
// The message texts, one row per key with the text in every language. A null text leaves that
// language's table without the key, so the lookup falls back to English.

#include <span>

namespace vellandor::L10n::detail {

struct MessageRow {
    const char *key;
    const char *en;
    const char *zhHans;
    const char *zhHant;
    const char *ja;
    const char *ko;
    const char *ru;
};

// All rows in table order (UTF-8).
std::span<const MessageRow> messageRows();

} // namespace vellandor::L10n::detail
