#include "services/BingXQuotes.h"

#include <algorithm>
#include <cmath>

namespace vellandor::BingXQuotes {

using LiveCrypto::dbl;
using LiveCrypto::field;
using LiveCrypto::str;

namespace {

std::optional<BookLevel> level(const Json &row)
{
    std::optional<double> price, qty;
    if (row.is_array() && row.size() >= 2) {
        price = dbl(&row[0]);
        qty = dbl(&row[1]);
    } else if (row.is_object()) {
        price = dbl(field(row, "p"));
        qty = dbl(field(row, "v"));
    }
    if (!price || !qty || !(*price > 0) || !(*qty >= 0))
        return std::nullopt;
    return BookLevel{*price, *qty};
}

} // namespace

const Json *firstPresent(const Json &row, std::initializer_list<std::string_view> keys)
{
    for (std::string_view key : keys)
        if (const Json *v = field(row, key))
            return v;
    return nullptr;
}

std::vector<BookLevel> levels(const Json *rows, std::size_t maxRows)
{
    std::vector<BookLevel> out;
    if (!rows || !rows->is_array())
        return out;
    const std::size_t count = std::min(rows->size(), maxRows);
    for (std::size_t i = 0; i < count; ++i)
        if (auto l = level((*rows)[i]))
            out.push_back(*l);
    return out;
}

std::optional<double> percentFraction(const Json *value)
{
    if (!value)
        return std::nullopt;
    std::optional<double> pct;
    if (value->is_string()) {
        std::string_view text = value->get_ref<const std::string &>();
        if (!text.empty() && text.back() == '%')
            text.remove_suffix(1);
        pct = LiveCrypto::parseDecimal(text);
    } else if (value->is_number()) {
        pct = dbl(value);
    }
    if (!pct)
        return std::nullopt;
    return *pct / 100.0;
}

std::optional<double> change24h(const Json &row, std::initializer_list<std::string_view> percentKeys,
                                std::initializer_list<std::string_view> openKeys,
                                std::initializer_list<std::string_view> lastKeys)
{
    if (const auto pct = percentFraction(firstPresent(row, percentKeys)))
        return pct;
    const auto open = dbl(firstPresent(row, openKeys));
    const auto last = dbl(firstPresent(row, lastKeys));
    if (open && last && *open > 0 && *last > 0)
        return LiveCrypto::changeRatio(*last, *open);
    return std::nullopt;
}

const Json *premiumRow(const Json &reply, const QString &venueSymbol)
{
    const Json *data = field(reply, "data");
    if (!data)
        return nullptr;
    if (data->is_object()) {
        const Json *symbol = field(*data, "symbol");
        return !symbol || str(symbol) == venueSymbol ? data : nullptr;
    }
    if (!data->is_array())
        return nullptr;
    for (const Json &row : *data)
        if (row.is_object() && str(field(row, "symbol")) == venueSymbol)
            return &row;
    return nullptr;
}

std::optional<Date> nextFunding(const Json &row)
{
    const auto ms = dbl(field(row, "nextFundingTime"));
    if (!ms || !(*ms > 0))
        return std::nullopt;
    return *ms / 1000.0;
}

} // namespace vellandor::BingXQuotes
