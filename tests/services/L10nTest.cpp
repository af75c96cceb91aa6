#include "services/L10n.h"

#include "platform/Http.h"
#include "platform/Settings.h"

#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <thread>
#include <vector>

using namespace vellandor;

namespace {

// The agreed key list, in table order.
const char *const kExpectedKeys[] = {
    // menu
    "menu.trade", "menu.account",
    // trade
    "trade.marketBuy", "trade.marketSell", "trade.joinBid", "trade.joinAsk", "trade.liftOffer",
    "trade.hitBid", "trade.closePosition", "trade.cancelAll", "trade.cancelBid", "trade.cancelAsk",
    "trade.buyLadder", "trade.sellLadder", "trade.hotkeys",
    // account
    "account.apiKeys", "account.resetPaper", "account.settings",
    // ui
    "ui.exchange", "ui.symbol", "ui.symbolSearch", "ui.symbolReload", "ui.symbolHelp", "ui.symbolCount",
    "ui.mode", "ui.oneClick", "ui.oneClickHelp", "ui.keys", "ui.hotkeys", "ui.language", "ui.dismiss",
    "ui.close", "ui.save", "ui.send", "ui.cancel", "ui.action", "ui.perp", "ui.arb",
    // mode
    "mode.paper", "mode.live",
    // conn
    "conn.connected", "conn.connecting", "conn.error", "conn.disconnected",
    // ticker
    "ticker.last", "ticker.mark", "ticker.24h", "ticker.fund", "ticker.basis",
    // status
    "status.eq", "status.avbl", "status.upnl", "status.session", "status.riskHalt", "status.riskOk",
    "status.paper", "status.paperLive", "status.live", "status.connecting", "status.testnet",
    "status.mainnet", "status.new", "status.partial", "status.filled", "status.cancelled",
    "status.rejected",
    // panel
    "panel.dom", "panel.flow", "panel.ticket", "panel.ladder", "panel.blotter", "panel.chart",
    "panel.watchlist",
    // flow
    "flow.mode", "flow.mode.footprint", "flow.mode.delta", "flow.mode.volume", "flow.delta", "flow.buy",
    "flow.sell", "flow.reset", "flow.sellQty", "flow.buyQty", "flow.price", "flow.tape",
    "flow.tapeCount",
    // dom
    "dom.bidQty", "dom.price", "dom.askQty", "dom.lift", "dom.hit", "dom.lastMid", "dom.spr",
    // ladder
    "ladder.clickSend", "ladder.clickArm", "ladder.buy", "ladder.sell", "ladder.bid", "ladder.ask",
    "ladder.price",
    // chart
    "chart.tf", "chart.clickSend", "chart.clickArm", "chart.refresh", "chart.hint", "chart.show",
    "chart.hide",
    // watch
    "watch.addCurrent", "watch.empty", "watch.openDom", "watch.remove", "watch.toggle", "watch.focus",
    // ticket
    "ticket.type", "ticket.qty", "ticket.lev", "ticket.limit", "ticket.price", "ticket.reduceOnly",
    "ticket.tp", "ticket.sl", "ticket.trigger", "ticket.triggerHint", "ticket.trailTP",
    "ticket.trailSL", "ticket.trailTicks", "ticket.buyTrg", "ticket.sellTrg", "ticket.attachTPSL",
    "ticket.buyMkt", "ticket.buyLmt", "ticket.sellMkt", "ticket.sellLmt", "ticket.cancelBids",
    "ticket.cancelAsks", "ticket.cancelAll", "ticket.close",
    "ticket.ladder", "ticket.levels", "ticket.ticks", "ticket.buyLadder", "ticket.sellLadder",
    "ticket.ladderHint", "ticket.resetPaper", "ticket.qtyAtLeast", "ticket.qtyAtMost", "ticket.numberFormat",
    "ticket.priceInvalid",
    // ticket: why a field is off
    "ticket.tpOffTrail", "ticket.trailTPOff", "ticket.trailSLOff",
    // order
    "order.market", "order.limit", "order.trigger",
    // side
    "side.buy", "side.sell", "side.long", "side.short",
    // blotter
    "blotter.positions", "blotter.orders", "blotter.fills", "blotter.balances", "blotter.tab",
    // col
    "col.symbol", "col.side", "col.qty", "col.entry", "col.mark", "col.liq", "col.upnl", "col.realized",
    "col.tp", "col.sl", "col.action", "col.id", "col.type", "col.status", "col.time", "col.fee",
    "col.liquidity", "col.price", "col.field", "col.value",
    // empty
    "empty.orders", "empty.fills",
    // liq
    "liq.maker", "liq.taker",
    // bal
    "bal.equity", "bal.available", "bal.used", "bal.unrealized", "bal.session", "bal.currency",
    "bal.leverage", "bal.mode", "bal.venue",
    // settings
    "settings.oneClick", "settings.confirmLive", "settings.leverage", "settings.riskSection",
    "settings.riskEnabled", "settings.riskDailyLoss", "settings.riskMaxLosses", "settings.riskDayPnL",
    "settings.riskStreak", "settings.riskHalted", "settings.riskResume", "settings.language",
    "settings.notANumber", "settings.riskDailyLossRange",
    // keys
    "keys.title", "keys.body", "keys.apiKey", "keys.apiSecret", "keys.passphrase", "keys.testnet",
    "keys.saved", "keys.delete", "keys.stored", "keys.notStored", "keys.emptyRefused",
    "keys.partialRefused", "keys.partialRefusedPassphrase", "keys.asking",
    // hotkeys
    "hotkeys.title", "hotkeys.hint",
    // hot
    "hot.bs", "hot.qw", "hot.er", "hot.cf", "hot.xesc", "hot.cancelSide", "hot.trigger", "hot.lk",
    "hot.15", "hot.brackets", "hot.plusminus", "hot.sheet", "hot.cmdk", "hot.key.cf", "hot.key.xesc",
    // alert
    "alert.confirmLive", "alert.confirmLiveBody", "alert.missingKeysTitle", "alert.missingKeysBody",
    "alert.missingKeysRegister", "alert.missingKeysCreateAPI", "alert.missingKeysOpenSignup",
    "alert.missingKeysOpenAPI", "alert.missingKeysAddKeys",
    // error
    "error.missingKeys", "error.candles", "error.riskHalt", "error.instruments", "error.badExitPrice",
    "error.riskHaltCancel", "error.decoding", "error.fieldRefused", "error.noTick", "error.limitPrice", "error.staleMarket",
    "error.noBookPrice", "error.noChartPrices", "error.notListed", "error.listUnread", "error.notNumber", "error.outOfRange",
    "error.exitWrongSide",
    "error.notConnectedYet", "error.notConnectedFailed",
    // risk
    "risk.haltDaily", "risk.haltStreak",
    // flash
    "flash.qty", "flash.cancelled", "flash.paperReset", "flash.order", "flash.live", "flash.ladder",
    "flash.flat", "flash.cancelAll", "flash.cancelBid", "flash.cancelAsk",
    // cancels of several orders, the ticket's quantity bound, a trail whose stop's level was passed
    "cancel.noBids", "cancel.noAsks", "cancel.noOrders", "error.cancelsFailed", "error.cancelAllRefused",
    "error.cancelAllRefusedSome", "error.qtyKept", "flash.trailStopClosed", "error.trailStopClose",
    "flash.triggerArmed",
    "flash.triggerFired", "flash.trailing", "flash.trailTypedStopLooser",
    "flash.tpsl", "flash.riskHalt", "flash.riskHaltCancelled", "flash.riskResume",
    // live
    "live.notConnected",
    // net
    "net.timedOut", "net.refused", "net.closed", "net.hostNotFound", "net.tls", "net.failed",
    // keyring
    "keyring.unavailable", "keyring.readLocked", "keyring.readFailed", "keyring.saveLocked", "keyring.saveFailed",
    "keyring.removeLocked", "keyring.removeFailed",
    // picker
    "picker.listUnread", "picker.watchTyped",
    // help
    "help.binance", "help.okx", "help.bybit", "help.bitget", "help.bingx",
    // arb
    "arb.title", "arb.paperBadge", "arb.notional", "arb.minApr", "arb.refreshed", "arb.scanning",
    "arb.stopped", "arb.noAnswer", "arb.partialAnswer", "arb.refresh", "arb.closeAll", "arb.matrix", "arb.symbolCount", "arb.loadingSymbols",
    "arb.cellHelp", "arb.opps", "arb.legs", "arb.openPaper", "arb.books", "arb.close",
    // arb.col
    "arb.col.symbol", "arb.col.kind", "arb.col.phase", "arb.col.notional", "arb.col.upnl",
    "arb.col.rpnl",
    // arb.opps
    "arb.opps.empty", "arb.opps.emptyHint",
    // arb.filter
    "arb.filter.all",
    // arb.kind
    "arb.kind.fundingCarry", "arb.kind.cashAndCarry", "arb.kind.crossFunding",
    "arb.kind.fundingBasisCombo",
    // arb.market
    "arb.market.spot", "arb.market.perp",
    // arb.books
    "arb.books.empty",
    // arb.phase
    "arb.phase.planned", "arb.phase.leg1Sent", "arb.phase.leg1Filled", "arb.phase.leg2Sent",
    "arb.phase.open", "arb.phase.reducing", "arb.phase.flat", "arb.phase.orphan",
    // arb.flash
    "arb.flash.opened", "arb.flash.closed", "arb.flash.closedAll",
    // arb.err
    "arb.err.noOpp", "arb.err.orphan", "arb.err.risk", "arb.err.noQuotes", "arb.err.notional", "arb.err.refresh",
    "arb.err.minApr",
    // arb.risk
    "arb.risk.halted", "arb.risk.max_books", "arb.risk.max_notional", "arb.risk.funding_window",
    "arb.risk.risk_block",
    // arb.orphan
    "arb.orphan.no_legs", "arb.orphan.leg1_fail", "arb.orphan.partial_legs", "arb.orphan.unknown",
    // arb.metric
    "arb.metric.net", "arb.metric.score", "arb.metric.detail",
    // actions that wait, orders whose reply was lost, trails that end
    "error.routeGone", "error.routeConnection", "order.describe", "error.orderUnknown", "error.orderNotPlaced",
    // orders whose reply was lost: while they are unknown, and when they turn out placed
    "error.triggerDropped", "error.exitsRefused", "order.unknownChecking", "order.unknownFailing",
    "status.unknownOrders",
    "error.orderNotPlacedAtVenue", "error.trailStopAway", "error.trailEnded",
    // cancels and closes that reach the desk's own orders before the venue shows them
    "error.placedUntrailed", "error.filledBeforeCancel", "error.restsAfterClose", "error.orderNotPlacedCancelled",
    "flash.cancelledWhenKnown", "error.cancelWhenKnownGone", "error.cancelWhenKnownFailed",
    "flash.closedWhenFilled", "error.closeWhenFilledFailed", "error.leftAfterClose", "flash.closeWaits",
    "flash.closeReached",
    "cancel.askedOnTheWay", "cancel.ladderStopped", "flash.cancelAsked", "order.cancelAsked",
    "order.unknownCancelAsked", "order.unknownAway",
    // trail switches and the desk's own close of a trailed position
    "error.trailSwitchNext", "flash.trailCloseAgain", "flash.trailCloseGuarded",
    // exits of an order settled by its listing, a halt cancel refused after the desk left its venue,
    // an attach whose position closed or turned while it waited
    "error.exitsUnconfirmed", "flash.exitsSet", "error.riskHaltCancelAway", "error.attachPositionChanged",
    // the desk window's own refusals
    "error.noPosition",
};
// Every area adds its keys to the list above; the count follows the list.
constexpr qsizetype kKeyCount = qsizetype(std::size(kExpectedKeys));


enum class Kind { text, integer, real };

// Argument position (1-based) -> kind, read independently of the formatter under test.
// Returns nothing when one position is used with two different kinds.
std::optional<std::map<int, Kind>> signature(const QString &text)
{
    static const QRegularExpression re(
        QStringLiteral(R"(%(?:(\d+)\$)?[-+ 0#]*\d*(?:\.\d+)?(?:hh|h|ll|l|q|z|j|t)?([@sdiuxXfFeEgG%]))"));
    std::map<int, Kind> out;
    int sequential = 0;
    for (auto it = re.globalMatch(text); it.hasNext();) {
        const auto m = it.next();
        const QChar conv = m.captured(2).at(0);
        if (conv == QLatin1Char('%'))
            continue;
        const int position = m.captured(1).isEmpty() ? ++sequential : m.captured(1).toInt();
        Kind kind = Kind::real;
        if (conv == QLatin1Char('@') || conv == QLatin1Char('s'))
            kind = Kind::text;
        else if (QStringLiteral("diuxX").contains(conv))
            kind = Kind::integer;
        auto [slot, inserted] = out.emplace(position, kind);
        if (!inserted && slot->second != kind)
            return std::nullopt;
    }
    return out;
}

QString langName(AppLanguage lang) { return rawValue(lang); }

} // namespace

TEST(AppLanguage, CasesRawValuesNamesAndLocales)
{
    struct Row {
        AppLanguage lang;
        const char *raw;
        const char *native;
        const char *locale;
    };
    const Row rows[] = {
        {AppLanguage::zhHans, "zh-Hans", "简体中文", "zh_CN"}, {AppLanguage::zhHant, "zh-Hant", "繁體中文", "zh_TW"},
        {AppLanguage::en, "en", "English", "en_US"},           {AppLanguage::ja, "ja", "日本語", "ja_JP"},
        {AppLanguage::ko, "ko", "한국어", "ko_KR"},             {AppLanguage::ru, "ru", "Русский", "ru_RU"},
    };
    const auto cases = allCases<AppLanguage>();
    ASSERT_EQ(cases.size(), std::size(rows));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Row &r = rows[i];
        EXPECT_EQ(cases[i], r.lang) << "declared order";
        EXPECT_EQ(rawValue(r.lang), QString::fromUtf8(r.raw));
        EXPECT_EQ(fromRaw<AppLanguage>(QString::fromUtf8(r.raw)), r.lang);
        EXPECT_EQ(nativeName(r.lang), QString::fromUtf8(r.native));
        EXPECT_EQ(localeName(r.lang), QString::fromUtf8(r.locale));
        EXPECT_EQ(locale(r.lang).name(), QString::fromUtf8(r.locale));
    }
    for (const char *bad : {"fr", "zh", "zh_Hans", "EN", "", "zh-hant"})
        EXPECT_FALSE(fromRaw<AppLanguage>(QString::fromUtf8(bad)).has_value()) << bad;
}

TEST(AppLanguage, ResolveSystemMapsLocalesToLanguages)
{
    struct Row {
        QLocale locale;
        AppLanguage expected;
        const char *what;
    };
    const Row rows[] = {
        {QLocale(QStringLiteral("zh_CN")), AppLanguage::zhHans, "zh_CN"},
        {QLocale(QStringLiteral("zh_SG")), AppLanguage::zhHans, "zh_SG"},
        {QLocale(QLocale::Chinese, QLocale::SimplifiedHanScript, QLocale::AnyTerritory), AppLanguage::zhHans, "zh_Hans"},
        {QLocale(QStringLiteral("zh_HK")), AppLanguage::zhHant, "zh_HK"},
        {QLocale(QStringLiteral("zh_MO")), AppLanguage::zhHant, "zh_MO"},
        {QLocale(QStringLiteral("zh_TW")), AppLanguage::zhHant, "zh_TW"},
        {QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan), AppLanguage::zhHant, "zh_Hant_TW"},
        {QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::AnyTerritory), AppLanguage::zhHant, "zh_Hant"},
        {QLocale(QStringLiteral("ja_JP")), AppLanguage::ja, "ja_JP"},
        {QLocale(QStringLiteral("ko_KR")), AppLanguage::ko, "ko_KR"},
        {QLocale(QStringLiteral("ru_RU")), AppLanguage::ru, "ru_RU"},
        {QLocale(QStringLiteral("ru_UA")), AppLanguage::ru, "ru_UA"},
        {QLocale(QStringLiteral("de_CH")), AppLanguage::en, "de_CH"},
        {QLocale(QStringLiteral("fr_FR")), AppLanguage::en, "fr_FR"},
        {QLocale(QStringLiteral("en_GB")), AppLanguage::en, "en_GB"},
        {QLocale::c(), AppLanguage::en, "C"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(AppLanguageUtil::resolveSystem(r.locale), r.expected) << r.what;
}

TEST(AppLanguage, LoadPersistedHonoursOnlyAStoredKnownLanguage)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    SettingsStore store(dir.filePath(QStringLiteral("settings.ini")));
    const QString key = QString::fromLatin1(AppLanguageUtil::settingKey);
    EXPECT_EQ(key, QStringLiteral("vellandor.language"));
    const AppLanguage system = AppLanguageUtil::resolveSystem();

    EXPECT_EQ(AppLanguageUtil::loadPersisted(store), system) << "nothing stored";

    store.setString(key, QStringLiteral("zh-Hant"));
    EXPECT_EQ(AppLanguageUtil::loadPersisted(store), AppLanguage::zhHant);
    store.setString(key, QStringLiteral("ru"));
    EXPECT_EQ(AppLanguageUtil::loadPersisted(store), AppLanguage::ru);

    store.setString(key, QStringLiteral("fr"));
    EXPECT_EQ(AppLanguageUtil::loadPersisted(store), system) << "unknown language ignored";
    store.setString(key, QStringLiteral("zh-hant"));
    EXPECT_EQ(AppLanguageUtil::loadPersisted(store), system) << "raw values are case-sensitive";
    store.setInt(key, 2);
    EXPECT_EQ(AppLanguageUtil::loadPersisted(store), system) << "wrong type reads as absent";
    store.setStringList(key, {QStringLiteral("ja")});
    EXPECT_EQ(AppLanguageUtil::loadPersisted(store), system) << "wrong type reads as absent";

    // The value survives a fresh store on the same file.
    store.setString(key, QStringLiteral("ko"));
    store.sync();
    SettingsStore reopened(dir.filePath(QStringLiteral("settings.ini")));
    EXPECT_EQ(AppLanguageUtil::loadPersisted(reopened), AppLanguage::ko);
}

TEST(L10n, KeyListIsExactlyTheAgreedOneInEveryTable)
{
    QStringList expected;
    for (const char *k : kExpectedKeys)
        expected.append(QString::fromLatin1(k));
    ASSERT_EQ(expected.size(), kKeyCount);
    EXPECT_EQ(QSet<QString>(expected.begin(), expected.end()).size(), kKeyCount) << "duplicate in the agreed list";
    EXPECT_EQ(L10n::keys(), expected);
}

// Walks every key in every language: the text exists, is not empty, uses the same argument
// kinds at the same positions as the English text, formats without leaving a placeholder
// behind, and names no part of another platform.
TEST(L10n, EveryKeyInEveryLanguageCarriesTheEnglishPlaceholders)
{
    ASSERT_EQ(L10n::keys().size(), kKeyCount);
    static const QRegularExpression leftover(QStringLiteral(R"(%(\d+\$)?[-+ 0#]*\d*(\.\d+)?[@sdifl])"));
    for (const QString &key : L10n::keys()) {
        const QString english = L10n::rawText(key, AppLanguage::en);
        ASSERT_FALSE(english.isEmpty()) << key.toStdString();
        const auto englishSig = signature(english);
        ASSERT_TRUE(englishSig.has_value()) << key.toStdString();
        ASSERT_LE(englishSig->size(), 5u) << key.toStdString();

        // Arguments of the kinds the English text asks for.
        std::vector<L10n::Arg> args;
        for (int pos = 1; pos <= static_cast<int>(englishSig->size()); ++pos) {
            ASSERT_TRUE(englishSig->count(pos)) << key.toStdString() << " has a gap at " << pos;
            switch (englishSig->at(pos)) {
            case Kind::text: args.emplace_back(QStringLiteral("ARG%1").arg(pos)); break;
            case Kind::integer: args.emplace_back(pos * 11); break;
            case Kind::real: args.emplace_back(pos + 0.25); break;
            }
        }

        for (AppLanguage lang : allCases<AppLanguage>()) {
            const auto where = [&] { return key.toStdString() + " [" + langName(lang).toStdString() + "]"; };
            const QString text = L10n::rawText(key, lang);
            ASSERT_FALSE(text.isNull()) << where() << " missing";
            EXPECT_FALSE(text.trimmed().isEmpty()) << where() << " empty";
            EXPECT_EQ(signature(text), englishSig) << where() << ": " << text.toStdString();
            for (const char *foreign : {"Keychain", "keychain", "macOS", "⌘", "Command-", "Cmd"})
                EXPECT_FALSE(text.contains(QString::fromUtf8(foreign))) << where() << " names " << foreign;

            if (args.empty())
                continue;
            const QString out = L10n::t(key, lang, std::span<const L10n::Arg>(args));
            EXPECT_FALSE(leftover.match(out).hasMatch()) << where() << " leaves a placeholder: " << out.toStdString();
            for (const auto &[pos, kind] : *englishSig) {
                if (kind == Kind::text) {
                    EXPECT_TRUE(out.contains(QStringLiteral("ARG%1").arg(pos))) << where() << " drops argument " << pos;
                }
            }
        }
    }
}

// The English texts that are fixed word for word, the keychain named as the system keyring.
TEST(L10n, FixedEnglishTextsWordForWord)
{
    struct Row {
        const char *key;
        const char *text;
    };
    const Row rows[] = {
        {"ui.symbolHelp", "%d USDT perpetuals from this exchange"},
        {"ui.symbolCount", "Showing %d of %d"},
        {"mode.paper", "Paper"},
        {"mode.live", "Live"},
        {"conn.connected", "Connected"},
        {"conn.connecting", "Connecting"},
        {"conn.error", "Error"},
        {"conn.disconnected", "Disconnected"},
        {"status.eq", "Eq %@"},
        {"status.avbl", "Avbl %@"},
        {"status.upnl", "uPnL %@"},
        {"status.session", "Session %@"},
        {"status.riskHalt", "RISK HALT"},
        {"status.riskOk", "Risk %@ · L%d"},
        {"status.paper", "Paper · %@ · %@  (simulated book)"},
        {"status.paperLive", "Paper · %@ · %@  (live public book)"},
        {"status.live", "Live · %@ %@ · %@"},
        {"status.connecting", "Connecting %@…"},
        {"status.testnet", "testnet"},
        {"status.mainnet", "mainnet"},
        {"flow.delta", "Δ %@"},
        {"flow.buy", "Buy %@"},
        {"flow.sell", "Sell %@"},
        {"flow.tapeCount", "%d prints"},
        {"dom.lastMid", "last · mid %@"},
        {"dom.spr", "spr %@"},
        {"ticket.trailTicks", "%d ticks"},
        {"ticket.levels", "Levels %d"},
        {"ticket.ticks", "Ticks %d"},
        {"ticket.ladderHint", "Places %d limits, each %d ticks from mid, size %@."},
        {"order.market", "Market"},
        {"order.limit", "Limit"},
        {"order.trigger", "Trigger"},
        {"side.buy", "Buy"},
        {"side.sell", "Sell"},
        {"side.long", "Long"},
        {"side.short", "Short"},
        {"settings.leverage", "Leverage %dx"},
        {"settings.riskMaxLosses", "Max consecutive losses: %d"},
        {"settings.riskHalted", "Halted: %@"},
        {"keys.saved", "Saved to the system keyring."},
        {"alert.confirmLive", "Confirm live order"},
        {"alert.confirmLiveBody", "%1$@ %2$@ %3$@ %4$@ on %5$@. Keys stay in the system keyring; this hits the live API."},
        {"alert.missingKeysTitle", "API keys required"},
        {"alert.missingKeysBody", "Live trading on %@ needs API keys stored in the system keyring. Register an account (or sign in), create trade-enabled API keys, then paste them here. Prefer testnet/demo first."},
        {"alert.missingKeysRegister", "Register / sign up"},
        {"alert.missingKeysCreateAPI", "Create API keys"},
        {"alert.missingKeysOpenSignup", "Open signup"},
        {"alert.missingKeysOpenAPI", "Open API page"},
        {"alert.missingKeysAddKeys", "Add keys…"},
        {"error.missingKeys", "No API keys in the system keyring for this exchange. Open Keys to add them."},
        {"error.candles", "Chart: %@"},
        {"error.riskHalt", "Risk halt — %@ (flatten / reduce-only still allowed)"},
        {"risk.haltDaily", "daily loss limit hit"},
        {"risk.haltStreak", "consecutive loss limit hit"},
        {"error.instruments", "Could not load %@ contracts (%@). Using a short fallback list."},
        {"error.decoding", "Unexpected payload from exchange."},
        {"flash.qty", "Qty %@"},
        {"flash.cancelled", "Cancelled %@"},
        {"flash.paperReset", "Paper account reset"},
        {"flash.order", "%@ %@ %@"},
        {"flash.live", "Live %@ %@"},
        {"flash.ladder", "Ladder %@ ×%d"},
        {"flash.flat", "Flattened %@"},
        {"flash.cancelAll", "Cancelled all"},
        {"flash.cancelBid", "Cancelled bids"},
        {"flash.cancelAsk", "Cancelled asks"},
        {"flash.triggerArmed", "Trigger %@ @ %@"},
        {"flash.triggerFired", "Trigger fired %@ @ %@"},
        {"flash.trailing", "Trailing exit updated"},
        {"flash.tpsl", "TP/SL updated"},
        {"flash.riskHalt", "Risk halt: %@"},
        {"flash.riskHaltCancelled", "Risk halt: %@ · opening orders cancelled: %d"},
        {"flash.riskResume", "Risk halt cleared"},
        {"help.okx", "OKX USDT SWAP. HMAC + passphrase. Demo sends x-simulated-trading: 1. Passphrase is required."},
        {"help.bybit", "Bybit v5 linear. REST + public WS. HMAC headers. Use testnet first."},
        {"help.bitget", "Bitget USDT-FUTURES v2. HMAC + passphrase. Demo sends paptrading: 1. Passphrase is required."},
        {"status.new", "new"},
        {"status.partial", "partial"},
        {"status.filled", "filled"},
        {"status.cancelled", "cancelled"},
        {"status.rejected", "rejected"},
        {"arb.refreshed", "Updated %@"},
        {"arb.symbolCount", "%d pairs"},
        {"arb.cellHelp", "%@ %@ · fund %@ · basis %@ bp"},
        {"arb.flash.opened", "Opened %@ · %@"},
        {"arb.flash.closed", "Closed %@"},
        {"arb.flash.closedAll", "Closed all arb books"},
        {"arb.err.noOpp", "Select an opportunity first"},
        {"arb.err.orphan", "Could not open: %@"},
        {"arb.err.risk", "Risk blocked: %@"},
        {"arb.err.noQuotes", "No arb quotes yet — wait for the matrix to refresh"},
        {"arb.risk.halted", "opens halted"},
        {"arb.risk.max_books", "too many open books"},
        {"arb.risk.max_notional", "notional above limit"},
        {"arb.risk.funding_window", "near funding settlement"},
        {"arb.risk.risk_block", "blocked"},
        {"arb.orphan.no_legs", "no legs"},
        {"arb.orphan.leg1_fail", "missing price for first leg"},
        {"arb.orphan.partial_legs", "a hedge leg had no price"},
        {"arb.orphan.unknown", "unknown"},
        {"arb.metric.net", "net %.0f%%"},
        {"arb.metric.score", "score %.2f"},
        {"arb.metric.detail", "gross %.0f%% · basis %.1f bp · Δfund %.1f bp"},
        {"help.binance", "Binance USD-M (fapi). HMAC query signature. Demo host demo-fapi.binance.com. Use demo first."},
        {"help.bingx", "BingX USDT-M swap. HMAC query signature. Demo host open-api-vst.bingx.com."},
        {"live.notConnected", "Not connected to %@"},
        {"hot.key.cf", "C or F"},
        {"hot.key.xesc", "X or Esc"},
        {"keys.body", "Kept only in this computer's system keyring: never in the desk's settings, a log or any other file."},
        {"keys.asking", "Asking the system keyring… If it is locked it asks you to unlock it first, and its prompt can take a while to appear."},
        {"picker.listUnread", "The %@ contract list could not be read: only the built-in contracts are listed. Reload to try again."},
        {"picker.watchTyped", "Add %@ to the watchlist"},
    };
    for (const Row &r : rows)
        EXPECT_EQ(L10n::rawText(QString::fromLatin1(r.key), AppLanguage::en), QString::fromUtf8(r.text)) << r.key;
    // Worked examples with arguments.
    EXPECT_EQ(L10n::t("status.paper", AppLanguage::en, {"Binance", "BTCUSDT"}),
              QStringLiteral("Paper · Binance · BTCUSDT  (simulated book)"));
    EXPECT_EQ(L10n::t("ticket.ladderHint", AppLanguage::en, {5, 3, "0.010"}),
              QStringLiteral("Places 5 limits, each 3 ticks from mid, size 0.010."));
}

// Texts the trader used to see in English or in a developer's words: the transport's fixed
// failures are the platform's own texts in English and the language's words elsewhere; the key
// names joined by "or" are translated; the keyring's failures end with its code, after the
// sentence; the key sheet names no repository.
TEST(L10n, TransportFailuresKeyNamesAndKeyringTextsInEveryLanguage)
{
    const std::pair<const char *, const char *> transport[] = {
        {Http::timedOutText, "net.timedOut"}, {Http::refusedText, "net.refused"},
        {Http::closedText, "net.closed"},     {Http::hostNotFoundText, "net.hostNotFound"},
        {Http::tlsText, "net.tls"},           {Http::networkText, "net.failed"},
    };
    for (const auto &[fixed, key] : transport) {
        EXPECT_EQ(L10n::transportKey(QString::fromLatin1(fixed)), QString::fromLatin1(key));
        EXPECT_EQ(L10n::rawText(QString::fromLatin1(key), AppLanguage::en), QString::fromLatin1(fixed));
    }
    EXPECT_FALSE(L10n::transportKey(QStringLiteral("host not found")));
    EXPECT_FALSE(L10n::transportKey(QStringLiteral("HTTP 404")));
    EXPECT_FALSE(L10n::transportKey(QString()));
    EXPECT_EQ(L10n::t(QStringLiteral("net.hostNotFound"), AppLanguage::ru), QStringLiteral("Узел не найден"));
    EXPECT_EQ(L10n::t(QStringLiteral("hot.key.cf"), AppLanguage::ja), QStringLiteral("C または F"));
    EXPECT_EQ(L10n::t(QStringLiteral("hot.key.xesc"), AppLanguage::ja), QStringLiteral("X または Esc"));

    const char *translated[] = {"net.timedOut", "net.refused", "net.closed", "net.hostNotFound", "net.tls",
                                "net.failed", "hot.key.cf", "hot.key.xesc", "live.notConnected", "keys.asking"};
    const char *keyring[] = {"keyring.readLocked", "keyring.readFailed", "keyring.saveLocked", "keyring.saveFailed",
                             "keyring.removeLocked", "keyring.removeFailed"};
    for (AppLanguage lang : allCases<AppLanguage>()) {
        SCOPED_TRACE(langName(lang).toStdString());
        for (const char *key : translated) {
            if (lang != AppLanguage::en) {
                EXPECT_NE(L10n::rawText(QString::fromLatin1(key), lang), L10n::rawText(QString::fromLatin1(key), AppLanguage::en))
                    << key;
            }
        }
        for (const char *key : keyring) {
            const QString text = L10n::rawText(QString::fromLatin1(key), lang);
            EXPECT_TRUE(text.endsWith(QStringLiteral("%d)")) || text.endsWith(QStringLiteral("%d）"))) << key;
            EXPECT_GT(text.indexOf(QStringLiteral("%d")), text.size() / 2) << key << ": the code comes after";
        }
        const QString body = L10n::rawText(QStringLiteral("keys.body"), lang);
        for (const char *repo : {"repo", "仓库", "程式碼庫", "リポジトリ", "저장소", "репозитор"})
            EXPECT_FALSE(body.contains(QString::fromUtf8(repo), Qt::CaseInsensitive)) << body.toStdString();
    }
}

TEST(L10n, LookupFallsBackFromLanguageToEnglishToKey)
{
    EXPECT_EQ(L10n::t("flash.flat", AppLanguage::en, {QStringLiteral("BTCUSDT")}), QStringLiteral("Flattened BTCUSDT"));
    EXPECT_EQ(L10n::t("flash.flat", AppLanguage::en, {"BTCUSDT"}), QStringLiteral("Flattened BTCUSDT"));
    EXPECT_EQ(L10n::t("mode.live", AppLanguage::zhHans), QStringLiteral("实盘"));
    for (AppLanguage lang : allCases<AppLanguage>()) {
        EXPECT_EQ(L10n::t("no.such.key", lang), QStringLiteral("no.such.key"));
        EXPECT_EQ(L10n::t("no.such.key", lang, {1, "x"}), QStringLiteral("no.such.key"));
        EXPECT_EQ(L10n::t("", lang), QString());
    }

    // The chain itself, over tables where one language lacks a key.
    const QHash<QString, QString> english{{QStringLiteral("a"), QStringLiteral("A-en")},
                                          {QStringLiteral("b"), QStringLiteral("B-en")}};
    const QHash<QString, QString> own{{QStringLiteral("a"), QStringLiteral("A-ru")}};
    EXPECT_EQ(L10n::lookup(QStringLiteral("a"), own, english), QStringLiteral("A-ru"));
    EXPECT_EQ(L10n::lookup(QStringLiteral("b"), own, english), QStringLiteral("B-en"));
    EXPECT_EQ(L10n::lookup(QStringLiteral("c"), own, english), QStringLiteral("c"));
    EXPECT_EQ(L10n::lookup(QStringLiteral("c"), {}, {}), QStringLiteral("c"));
}

TEST(L10n, WithoutArgumentsTheTextComesBackUnformatted)
{
    EXPECT_EQ(L10n::t("arb.metric.net", AppLanguage::en), QStringLiteral("net %.0f%%"));
    EXPECT_EQ(L10n::t("alert.confirmLiveBody", AppLanguage::en).left(20), QStringLiteral("%1$@ %2$@ %3$@ %4$@ "));
    EXPECT_EQ(L10n::t("arb.metric.net", AppLanguage::en, {12.0}), QStringLiteral("net 12%"));
}

TEST(L10n, PositionalArgumentsFollowTheirNumbers)
{
    const std::initializer_list<L10n::Arg> five = {"Buy", "0.010", "BTCUSDT", "Market", "Bybit"};
    EXPECT_EQ(L10n::t("alert.confirmLiveBody", AppLanguage::en, five),
              QStringLiteral("Buy 0.010 BTCUSDT Market on Bybit. Keys stay in the system keyring; this hits the live API."));

    // The Chinese, Japanese and Korean texts name the venue (argument 5) first.
    for (AppLanguage lang : {AppLanguage::zhHans, AppLanguage::zhHant, AppLanguage::ja, AppLanguage::ko}) {
        const QString text = L10n::rawText(QStringLiteral("alert.confirmLiveBody"), lang);
        EXPECT_EQ(text.indexOf(QStringLiteral("%")), text.indexOf(QStringLiteral("%5$@"))) << rawValue(lang).toStdString();
        const QString out = L10n::t("alert.confirmLiveBody", lang, five);
        const qsizetype venue = out.indexOf(QStringLiteral("Bybit"));
        ASSERT_GE(venue, 0) << out.toStdString();
        for (const char *other : {"Buy", "0.010", "BTCUSDT", "Market"}) {
            const qsizetype at = out.indexOf(QString::fromLatin1(other));
            ASSERT_GE(at, 0) << out.toStdString();
            EXPECT_LT(venue, at) << out.toStdString();
        }
        EXPECT_LT(out.indexOf(QStringLiteral("Buy")), out.indexOf(QStringLiteral("0.010")));
        EXPECT_LT(out.indexOf(QStringLiteral("0.010")), out.indexOf(QStringLiteral("BTCUSDT")));
    }
    EXPECT_EQ(L10n::t("alert.confirmLiveBody", AppLanguage::zhHans, five).left(12), QStringLiteral("在 Bybit 上Buy"));

    // Reordered integers.
    EXPECT_EQ(L10n::t("ui.symbolCount", AppLanguage::en, {12, 340}), QStringLiteral("Showing 12 of 340"));
    EXPECT_EQ(L10n::t("ui.symbolCount", AppLanguage::ja, {12, 340}), QStringLiteral("340 件中 12 件を表示"));
    EXPECT_EQ(L10n::t("ui.symbolCount", AppLanguage::ko, {12, 340}), QStringLiteral("340개 중 12개 표시"));

    const QLocale en = locale(AppLanguage::en);
    EXPECT_EQ(L10n::format(QStringLiteral("%5$@|%1$@|%3$d|%2$.1f|%5$@"), en, {"a", 2.26, 7, "d", "e"}),
              QStringLiteral("e|a|7|2.3|e"));
}

TEST(L10n, DecimalsFollowTheLanguageLocaleWithoutGrouping)
{
    EXPECT_EQ(L10n::t("arb.metric.score", AppLanguage::en, {0.75}), QStringLiteral("score 0.75"));
    EXPECT_EQ(L10n::t("arb.metric.score", AppLanguage::ru, {0.75}), QStringLiteral("оценка 0,75"));
    EXPECT_EQ(L10n::t("arb.metric.detail", AppLanguage::ru, {12.0, 3.24, 1.5}),
              QStringLiteral("вал. 12% · базис 3,2 б.п. · Δфанд. 1,5 б.п."));
    EXPECT_EQ(L10n::t("arb.metric.detail", AppLanguage::en, {12.0, 3.24, 1.5}),
              QStringLiteral("gross 12% · basis 3.2 bp · Δfund 1.5 bp"));
    EXPECT_EQ(L10n::t("arb.metric.net", AppLanguage::ru, {-7.0}), QStringLiteral("чист. -7%"));
    // Large values never pick up a group separator (ru would put a no-break space there).
    EXPECT_EQ(L10n::format(QStringLiteral("%.1f"), locale(AppLanguage::ru), {1234567.26}), QStringLiteral("1234567,3"));
    EXPECT_EQ(L10n::format(QStringLiteral("%.2f"), locale(AppLanguage::en), {1234567.0}), QStringLiteral("1234567.00"));
    EXPECT_EQ(L10n::format(QStringLiteral("%d"), locale(AppLanguage::ru), {1234567}), QStringLiteral("1234567"));
    EXPECT_EQ(L10n::format(QStringLiteral("%f"), locale(AppLanguage::ru), {0.5}), QStringLiteral("0,500000"));
}

TEST(L10n, AFigureThatRoundsToZeroShowsNoSign)
{
    struct Case {
        const char *format;
        double value;
        AppLanguage lang;
        const char *expected;
    };
    const Case cases[] = {
        {"%.2f%%", -0.00001, AppLanguage::en, "0.00%"},
        {"%.2f%%", -0.004999, AppLanguage::ru, "0,00%"},
        {"%+.2f%%", -0.001, AppLanguage::en, "+0.00%"},
        {"%.1f", -0.04, AppLanguage::ja, "0.0"},
        {"%.0f", -0.4, AppLanguage::en, "0"},
        {"%.2f%%", -0.0, AppLanguage::en, "0.00%"},
        // Still negative once a digit shows.
        {"%.2f%%", -0.006, AppLanguage::en, "-0.01%"},
        {"%.2f%%", -0.01, AppLanguage::ru, "-0,01%"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.value));
        EXPECT_EQ(L10n::format(QString::fromLatin1(c.format), locale(c.lang), {c.value}), QString::fromUtf8(c.expected));
    }
}

TEST(L10n, OnlyTheFirstFiveArgumentsAreUsed)
{
    const QString five = L10n::t("alert.confirmLiveBody", AppLanguage::en, {"a", "b", "c", "d", "e"});
    const QString six = L10n::t("alert.confirmLiveBody", AppLanguage::en, {"a", "b", "c", "d", "e", "f"});
    EXPECT_EQ(six, five);
    const QLocale en = locale(AppLanguage::en);
    EXPECT_EQ(L10n::format(QStringLiteral("%@%@%@%@%@%@"), en, {1, 2, 3, 4, 5, 6}), QStringLiteral("12345%@"));
    EXPECT_EQ(L10n::format(QStringLiteral("%6$@ %5$@"), en, {1, 2, 3, 4, 5, 6}), QStringLiteral("%6$@ 5"));
}

// A text and its arguments that do not match print what they can: never a crash, never a read
// past the arguments (this binary runs under AddressSanitizer).
TEST(L10n, MismatchedOrMalformedPlaceholdersPrintWhatTheyCan)
{
    struct Row {
        const char *text;
        std::vector<L10n::Arg> args;
        const char *expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Row> rows = {
        // argument of another kind
        {"%d", {"abc"}, "abc"},
        {"%d", {"42"}, "42"},
        {"%d", {2.5}, "3"},
        {"%d", {-2.5}, "-3"},
        {"%d", {nan}, "nan"},
        {"%d", {inf}, "inf"},
        {"%d", {1e30}, "1000000000000000019884624838656"},
        {"%@", {42}, "42"},
        {"%@", {1.5}, "1.5"},
        {"%.2f", {3}, "3.00"},
        {"%.2f", {"2.5"}, "2.50"},
        {"%.2f", {"abc"}, "abc"},
        {"%.1f", {inf}, "inf"},
        {"%.1f", {-inf}, "-inf"},
        {"%.1f", {nan}, "nan"},
        {"%lld|%ld|%i|%u|%hd|%zu", {1, 2, 3, 4, 5, 6}, "1|2|3|4|5|%zu"},
        {"%x %X", {255, 255}, "ff FF"},
        {"%d", {std::numeric_limits<qint64>::min()}, "-9223372036854775808"},
        {"%d", {std::numeric_limits<quint64>::max()}, "18446744073709551616"},
        // missing arguments stay as written
        {"%@ %d %.1f", {"x"}, "x %d %.1f"},
        {"%2$@", {"x"}, "%2$@"},
        {"%0$@", {"x"}, "%0$@"},
        {"%9$@", {"x"}, "%9$@"},
        {"%99999999999999999999$@", {"x"}, "%99999999999999999999$@"},
        // malformed or unknown
        {"100%", {"x"}, "100%"},
        {"%", {"x"}, "%"},
        {"%1$", {"x"}, "%1$"},
        {"%.", {"x"}, "%."},
        {"%y%@", {"x"}, "%yx"},
        {"%*d", {5}, "%*d"},
        {"%n", {5}, "%n"},
        {"%%", {"x"}, "%"},
        {"%%@", {"x"}, "%@"},
        {"", {"x"}, ""},
        // flags and width
        {"%+d|%05d|%-4d|%4@|", {5, -42, 7, "ab"}, "+5|-0042|7   |  ab|"},
        {"%.3@", {"abcdef"}, "abc"},
    };
    const QLocale en = locale(AppLanguage::en);
    for (const Row &r : rows)
        EXPECT_EQ(L10n::format(QString::fromUtf8(r.text), en, std::span<const L10n::Arg>(r.args)),
                  QString::fromUtf8(r.expected))
            << r.text;

    // Width and precision are capped instead of allocating what the text asks for.
    EXPECT_EQ(L10n::format(QStringLiteral("%999999999d"), en, {1}).size(), 64);
    EXPECT_EQ(L10n::format(QStringLiteral("%.99999999f"), en, {1.0}), QStringLiteral("1.") + QString(20, QLatin1Char('0')));
}

TEST(L10n, RandomTextsAndArgumentsNeverCrash)
{
    std::mt19937 rng(20240611);
    const QString alphabet = QStringLiteral("%%%%$$.0123456789@sdifulxX-+ #*hqzab€中");
    const std::vector<L10n::Arg> pool = {"t", QString(), 0, -1, 123456789012345LL, 0.5, -1e300,
                                         std::numeric_limits<double>::quiet_NaN(), "3.5", "зн"};
    std::uniform_int_distribution<int> len(0, 24), pick(0, static_cast<int>(alphabet.size()) - 1),
        argCount(0, 7), argPick(0, static_cast<int>(pool.size()) - 1);
    for (int round = 0; round < 20000; ++round) {
        QString text;
        for (int i = len(rng); i > 0; --i)
            text += alphabet[pick(rng)];
        std::vector<L10n::Arg> args;
        for (int i = argCount(rng); i > 0; --i)
            args.push_back(pool[static_cast<std::size_t>(argPick(rng))]);
        const QString out = L10n::format(text, locale(AppLanguage::ru), std::span<const L10n::Arg>(args));
        ASSERT_LE(out.size(), text.size() * 400 + 400) << text.toStdString();
    }
}

TEST(L10n, FirstUseFromManyThreadsBuildsOneConsistentTable)
{
    // Run as its own process by ctest, so this is the tables' first use.
    std::vector<QString> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&results, i] {
            QString all;
            for (AppLanguage lang : allCases<AppLanguage>())
                all += L10n::t("flash.flat", lang, {"X"}) + L10n::t("status.riskOk", lang, {"+1.00", 2});
            results[i] = all + QString::number(L10n::keys().size());
        });
    for (auto &t : threads)
        t.join();
    for (const QString &r : results)
        EXPECT_EQ(r, results.front());
    EXPECT_TRUE(results.front().endsWith(QString::number(kKeyCount)));
}
