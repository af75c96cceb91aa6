// The six message tables. Columns: key, English, Simplified Chinese, Traditional Chinese,
// Japanese, Korean, Russian. Every text carries the same placeholders as the English one
// (positional forms may put them in another order).

#include "services/L10nTables.h"

namespace vellandor::L10n::detail {

namespace {

// clang-format off
constexpr MessageRow kRows[] = {
    // menu
    {"menu.trade", "Trade", "交易", "交易", "取引", "거래", "Торговля"},
    {"menu.account", "Account", "账户", "帳戶", "アカウント", "계정", "Аккаунт"},

    // trade
    {"trade.marketBuy", "Market Buy", "市价买入", "市價買入", "成行買い", "시장가 매수", "Купить по рынку"},
    {"trade.marketSell", "Market Sell", "市价卖出", "市價賣出", "成行売り", "시장가 매도", "Продать по рынку"},
    {"trade.joinBid", "Join Bid", "挂买一价", "掛買一價", "最良買気配に指値", "최우선 매수호가에 지정가", "Встать в бид"},
    {"trade.joinAsk", "Join Ask", "挂卖一价", "掛賣一價", "最良売気配に指値", "최우선 매도호가에 지정가", "Встать в аск"},
    {"trade.liftOffer", "Lift Offer", "吃单买入", "吃單買入", "売気配で買い", "매도호가 즉시 매수", "Купить по аску"},
    {"trade.hitBid", "Hit Bid", "吃单卖出", "吃單賣出", "買気配で売り", "매수호가 즉시 매도", "Продать по биду"},
    {"trade.closePosition", "Close Position", "平仓", "平倉", "ポジション決済", "포지션 청산", "Закрыть позицию"},
    {"trade.cancelAll", "Cancel All", "全部撤单", "全部撤單", "全注文を取消", "전체 취소", "Отменить все"},
    {"trade.cancelBid", "Cancel Bids", "撤销买单", "撤銷買單", "買い注文を取消", "매수 주문 취소", "Отменить покупки"},
    {"trade.cancelAsk", "Cancel Asks", "撤销卖单", "撤銷賣單", "売り注文を取消", "매도 주문 취소", "Отменить продажи"},
    {"trade.buyLadder", "Buy Ladder", "阶梯买入", "階梯買入", "買いラダー", "매수 래더", "Лесенка покупок"},
    {"trade.sellLadder", "Sell Ladder", "阶梯卖出", "階梯賣出", "売りラダー", "매도 래더", "Лесенка продаж"},
    {"trade.hotkeys", "Hotkeys", "快捷键", "快速鍵", "ホットキー", "단축키", "Горячие клавиши"},

    // account
    {"account.apiKeys", "API Keys…", "API 密钥…", "API 金鑰…", "API キー…", "API 키…", "API-ключи…"},
    {"account.resetPaper", "Reset Paper Account", "重置模拟账户", "重設模擬帳戶", "ペーパー口座をリセット", "모의 계좌 초기화", "Сбросить бумажный счёт"},
    {"account.settings", "Settings…", "设置…", "設定…", "設定…", "설정…", "Настройки…"},

    // ui
    {"ui.exchange", "Exchange", "交易所", "交易所", "取引所", "거래소", "Биржа"},
    {"ui.symbol", "Symbol", "合约", "合約", "銘柄", "종목", "Инструмент"},
    {"ui.symbolSearch", "Search contracts", "搜索合约", "搜尋合約", "銘柄を検索", "계약 검색", "Поиск контрактов"},
    {"ui.symbolReload", "Reload contract list", "重新加载合约列表", "重新載入合約列表", "銘柄リストを再読み込み", "계약 목록 새로고침", "Обновить список контрактов"},
    {"ui.symbolHelp", "%d USDT perpetuals from this exchange", "该交易所的 %d 个 USDT 永续合约", "此交易所的 %d 個 USDT 永續合約", "この取引所の USDT 無期限契約 %d 銘柄", "이 거래소의 USDT 무기한 계약 %d개", "Бессрочных USDT-контрактов на этой бирже: %d"},
    {"ui.symbolCount", "Showing %d of %d", "显示 %d / %d", "顯示 %d / %d", "%2$d 件中 %1$d 件を表示", "%2$d개 중 %1$d개 표시", "Показано %d из %d"},
    {"ui.mode", "Mode", "模式", "模式", "モード", "모드", "Режим"},
    {"ui.oneClick", "1-click", "一键", "一鍵", "ワンクリック", "원클릭", "В 1 клик"},
    {"ui.oneClickHelp", "Click a DOM or ladder price to send a limit immediately", "点击深度或价格阶梯上的价格，立即发送限价单", "點擊深度或價格階梯上的價格，立即送出限價單", "板またはラダーの価格をクリックすると即座に指値を発注", "호가창 또는 래더의 가격을 클릭하면 즉시 지정가 주문 전송", "Клик по цене в стакане или лесенке сразу отправляет лимитную заявку"},
    {"ui.keys", "Keys", "密钥", "金鑰", "キー", "키", "Ключи"},
    {"ui.hotkeys", "Hotkeys", "快捷键", "快速鍵", "ホットキー", "단축키", "Горячие клавиши"},
    {"ui.language", "Language", "语言", "語言", "言語", "언어", "Язык"},
    {"ui.dismiss", "Dismiss", "关闭", "關閉", "閉じる", "닫기", "Скрыть"},
    {"ui.close", "Close", "关闭", "關閉", "閉じる", "닫기", "Закрыть"},
    {"ui.save", "Save", "保存", "儲存", "保存", "저장", "Сохранить"},
    {"ui.send", "Send", "发送", "送出", "送信", "전송", "Отправить"},
    {"ui.cancel", "Cancel", "取消", "取消", "キャンセル", "취소", "Отмена"},
    {"ui.action", "Action", "操作", "操作", "操作", "작업", "Действие"},
    {"ui.perp", "PERP", "永续", "永續", "無期限", "무기한", "PERP"},
    {"ui.arb", "Arb", "套利", "套利", "裁定", "차익", "Арб"},

    // mode
    {"mode.paper", "Paper", "模拟", "模擬", "ペーパー", "모의", "Бумага"},
    {"mode.live", "Live", "实盘", "實盤", "リアル", "실전", "Реал"},

    // conn
    {"conn.connected", "Connected", "已连接", "已連線", "接続済み", "연결됨", "Подключено"},
    {"conn.connecting", "Connecting", "连接中", "連線中", "接続中", "연결 중", "Подключение"},
    {"conn.error", "Error", "错误", "錯誤", "エラー", "오류", "Ошибка"},
    {"conn.disconnected", "Disconnected", "未连接", "未連線", "未接続", "연결 끊김", "Отключено"},

    // ticker
    {"ticker.last", "Last", "最新价", "最新價", "最終値", "최종가", "Последняя"},
    {"ticker.mark", "Mark", "标记价", "標記價", "マーク", "마크", "Марк"},
    {"ticker.24h", "24h", "24小时", "24小時", "24時間", "24시간", "24ч"},
    {"ticker.fund", "Fund", "资金费率", "資金費率", "資金調達率", "펀딩", "Фандинг"},
    {"ticker.basis", "Basis", "基差", "基差", "ベーシス", "베이시스", "Базис"},

    // status
    {"status.eq", "Eq %@", "权益 %@", "權益 %@", "評価額 %@", "자산 %@", "Капитал %@"},
    {"status.avbl", "Avbl %@", "可用 %@", "可用 %@", "利用可能 %@", "가용 %@", "Доступно %@"},
    {"status.upnl", "uPnL %@", "未实现盈亏 %@", "未實現損益 %@", "含み損益 %@", "미실현 손익 %@", "Нереал. PnL %@"},
    {"status.session", "Session %@", "本次盈亏 %@", "本次損益 %@", "セッション %@", "세션 %@", "Сессия %@"},
    {"status.riskHalt", "RISK HALT", "风控暂停", "風控暫停", "リスク停止", "리스크 정지", "РИСК-СТОП"},
    {"status.riskOk", "Risk %@ · L%d", "风控 %@ · 连亏 %d", "風控 %@ · 連虧 %d", "リスク %@ · 連敗 %d", "리스크 %@ · 연속 손실 %d", "Риск %@ · убытков подряд %d"},
    {"status.paper", "Paper · %@ · %@  (simulated book)", "模拟 · %@ · %@  （模拟订单簿）", "模擬 · %@ · %@  （模擬委託簿）", "ペーパー · %@ · %@  (シミュレーション板)", "모의 · %@ · %@  (시뮬레이션 호가)", "Бумажный · %@ · %@  (симулированный стакан)"},
    {"status.paperLive", "Paper · %@ · %@  (live public book)", "模拟 · %@ · %@  （实时公共订单簿）", "模擬 · %@ · %@  （即時公開委託簿）", "ペーパー · %@ · %@  (リアルタイム公開板)", "모의 · %@ · %@  (실시간 공개 호가)", "Бумажный · %@ · %@  (живой публичный стакан)"},
    {"status.live", "Live · %@ %@ · %@", "实盘 · %@ %@ · %@", "實盤 · %@ %@ · %@", "リアル · %@ %@ · %@", "실전 · %@ %@ · %@", "Реальный · %@ %@ · %@"},
    {"status.connecting", "Connecting %@…", "正在连接 %@…", "正在連線 %@…", "%@ に接続中…", "%@ 연결 중…", "Подключение к %@…"},
    {"status.testnet", "testnet", "测试网", "測試網", "テストネット", "테스트넷", "тестнет"},
    {"status.mainnet", "mainnet", "主网", "主網", "メインネット", "메인넷", "мейннет"},
    {"status.new", "new", "新建", "新建", "新規", "신규", "новая"},
    {"status.partial", "partial", "部分成交", "部分成交", "一部約定", "부분 체결", "частично"},
    {"status.filled", "filled", "已成交", "已成交", "約定済み", "체결", "исполнена"},
    {"status.cancelled", "cancelled", "已撤销", "已撤銷", "取消済み", "취소됨", "отменена"},
    {"status.rejected", "rejected", "已拒绝", "已拒絕", "拒否", "거부됨", "отклонена"},

    // panel
    {"panel.dom", "DOM", "深度", "深度", "板", "호가창", "Стакан"},
    {"panel.flow", "Flow", "成交流", "成交流", "フロー", "플로우", "Поток"},
    {"panel.ticket", "Order ticket", "下单", "下單", "注文チケット", "주문", "Заявка"},
    {"panel.ladder", "Price ladder", "价格阶梯", "價格階梯", "価格ラダー", "가격 래더", "Ценовая лесенка"},
    {"panel.blotter", "Blotter", "交易记录", "交易紀錄", "ブロッター", "거래 내역", "Журнал"},
    {"panel.chart", "Chart", "图表", "圖表", "チャート", "차트", "График"},
    {"panel.watchlist", "Watchlist", "自选", "自選", "ウォッチリスト", "관심 목록", "Избранное"},

    // flow
    {"flow.mode", "Cluster", "集群", "集群", "クラスター", "클러스터", "Кластер"},
    {"flow.mode.footprint", "Footprint", "足迹", "足跡", "フットプリント", "풋프린트", "Футпринт"},
    {"flow.mode.delta", "Delta", "Delta", "Delta", "デルタ", "델타", "Дельта"},
    {"flow.mode.volume", "Volume", "成交量", "成交量", "出来高", "거래량", "Объём"},
    {"flow.delta", "Δ %@", "Δ %@", "Δ %@", "Δ %@", "Δ %@", "Δ %@"},
    {"flow.buy", "Buy %@", "买 %@", "買 %@", "買 %@", "매수 %@", "Пок. %@"},
    {"flow.sell", "Sell %@", "卖 %@", "賣 %@", "売 %@", "매도 %@", "Прод. %@"},
    {"flow.reset", "Reset", "重置", "重設", "リセット", "초기화", "Сброс"},
    {"flow.sellQty", "Sell", "卖", "賣", "売", "매도", "Продажи"},
    {"flow.buyQty", "Buy", "买", "買", "買", "매수", "Покупки"},
    {"flow.price", "Price", "价格", "價格", "価格", "가격", "Цена"},
    {"flow.tape", "Tape", "逐笔成交", "逐筆成交", "歩み値", "체결 내역", "Лента"},
    {"flow.tapeCount", "%d prints", "%d 笔", "%d 筆", "%d 件", "%d건", "сделок: %d"},

    // dom
    {"dom.bidQty", "Bid qty", "买量", "買量", "買数量", "매수 수량", "Объём бид"},
    {"dom.price", "Price", "价格", "價格", "価格", "가격", "Цена"},
    {"dom.askQty", "Ask qty", "卖量", "賣量", "売数量", "매도 수량", "Объём аск"},
    {"dom.lift", "Lift", "主动买", "主動買", "買い上げ", "매수", "Купить"},
    {"dom.hit", "Hit", "主动卖", "主動賣", "売り叩き", "매도", "Продать"},
    {"dom.lastMid", "last · mid %@", "最新 · 中间价 %@", "最新 · 中間價 %@", "最終 · 仲値 %@", "최종·중간 %@", "посл.·ср. %@"},
    {"dom.spr", "spr %@", "价差 %@", "價差 %@", "スプレッド %@", "스프레드 %@", "спред %@"},

    // ladder
    {"ladder.clickSend", "click = send", "点击 = 发送", "點擊 = 送出", "クリック = 発注", "클릭 = 전송", "клик = отправка"},
    {"ladder.clickArm", "click = arm", "点击 = 预备", "點擊 = 預備", "クリック = 準備", "클릭 = 대기", "клик = подготовка"},
    {"ladder.buy", "Buy", "买入", "買入", "買い", "매수", "Купить"},
    {"ladder.sell", "Sell", "卖出", "賣出", "売り", "매도", "Продать"},
    {"ladder.bid", "Bid", "买盘", "買盤", "買気配", "매수호가", "Бид"},
    {"ladder.ask", "Ask", "卖盘", "賣盤", "売気配", "매도호가", "Аск"},
    {"ladder.price", "Price", "价格", "價格", "価格", "가격", "Цена"},

    // chart
    {"chart.tf", "TF", "周期", "週期", "時間足", "주기", "ТФ"},
    {"chart.clickSend", "click = send", "点击 = 发送", "點擊 = 送出", "クリック = 発注", "클릭 = 전송", "клик = отправка"},
    {"chart.clickArm", "click = arm", "点击 = 预备", "點擊 = 預備", "クリック = 準備", "클릭 = 대기", "клик = подготовка"},
    {"chart.refresh", "Refresh", "刷新", "重新整理", "更新", "새로고침", "Обновить"},
    {"chart.hint", "Click a price to arm/send. One-click: above last = sell · below = buy.", "点击价格以预备/发送。一键模式：高于最新价 = 卖出 · 低于 = 买入。", "點擊價格以預備/送出。一鍵模式：高於最新價 = 賣出 · 低於 = 買入。", "価格をクリックで準備/発注。ワンクリック時：最終値より上 = 売り · 下 = 買い。", "가격을 클릭해 대기/전송. 원클릭: 최종가 위 = 매도 · 아래 = 매수.", "Клик по цене — подготовить/отправить. В 1 клик: выше последней = продажа · ниже = покупка."},
    {"chart.show", "Show", "显示", "顯示", "表示", "표시", "Показать"},
    {"chart.hide", "Hide", "隐藏", "隱藏", "非表示", "숨기기", "Скрыть"},

    // watch
    {"watch.addCurrent", "Add", "添加", "新增", "追加", "추가", "Добавить"},
    {"watch.empty", "No symbols — add from the picker ★", "暂无合约 — 在选择器中点 ★ 添加", "尚無合約 — 在選擇器中點 ★ 新增", "銘柄なし — ピッカーの ★ で追加", "종목 없음 — 선택기에서 ★로 추가", "Нет инструментов — добавьте через ★ в списке"},
    {"watch.openDom", "Open secondary DOM", "打开副深度窗口", "開啟副深度視窗", "サブ板を開く", "보조 호가창 열기", "Открыть доп. стакан"},
    {"watch.remove", "Remove from watchlist", "从自选移除", "從自選移除", "ウォッチリストから削除", "관심 목록에서 제거", "Убрать из списка наблюдения"},
    {"watch.toggle", "Toggle watchlist", "加入/移出自选", "加入/移出自選", "ウォッチリストに追加/削除", "관심 목록 추가/제거", "Добавить/убрать из списка наблюдения"},
    {"watch.focus", "Focus", "聚焦", "聚焦", "フォーカス", "포커스", "Фокус"},

    // ticket
    {"ticket.type", "Type", "类型", "類型", "種類", "유형", "Тип"},
    {"ticket.qty", "Qty", "数量", "數量", "数量", "수량", "Кол-во"},
    {"ticket.lev", "Lev", "杠杆", "槓桿", "レバ", "레버리지", "Плечо"},
    {"ticket.limit", "Limit", "限价", "限價", "指値", "지정가", "Лимит"},
    {"ticket.price", "price", "价格", "價格", "価格", "가격", "цена"},
    {"ticket.reduceOnly", "Reduce only", "只减仓", "只減倉", "決済のみ", "포지션 축소만", "Только сокращение"},
    {"ticket.tp", "Take profit", "止盈", "停利", "利確", "익절", "Тейк-профит"},
    {"ticket.sl", "Stop loss", "止损", "停損", "損切り", "손절", "Стоп-лосс"},
    {"ticket.trigger", "Trigger", "触发", "觸發", "逆指値", "트리거", "Триггер"},
    {"ticket.triggerHint", "Arms a local trigger; converts to market when price touches the level (spread or cross).", "设置本地触发单；价格触及该价位（价差内或穿越）时转为市价单。", "設定本地觸發單；價格觸及該價位（價差內或穿越）時轉為市價單。", "ローカルの逆指値を設定します。価格がその水準に達すると（スプレッド内または突破）成行注文に変わります。", "로컬 트리거를 설정합니다. 가격이 해당 레벨에 닿으면(스프레드 또는 돌파) 시장가로 전환됩니다.", "Ставит локальный триггер; при касании уровня (спредом или пересечением) превращается в рыночную заявку."},
    {"ticket.trailTP", "Trail TP", "追踪止盈", "追蹤停利", "トレール利確", "트레일링 익절", "Трейл TP"},
    {"ticket.trailSL", "Trail SL", "追踪止损", "追蹤停損", "トレール損切り", "트레일링 손절", "Трейл SL"},
    {"ticket.trailTicks", "%d ticks", "%d 跳", "%d 跳", "%d ティック", "%d틱", "тиков: %d"},
    {"ticket.buyTrg", "BUY TRG", "触发买", "觸發買", "逆指値買", "트리거 매수", "КУПИТЬ ТРГ"},
    {"ticket.sellTrg", "SELL TRG", "触发卖", "觸發賣", "逆指値売", "트리거 매도", "ПРОДАТЬ ТРГ"},
    {"ticket.attachTPSL", "Attach TP/SL to position", "为持仓设置止盈止损", "為持倉設定停利停損", "ポジションに利確/損切りを設定", "포지션에 익절/손절 설정", "Привязать TP/SL к позиции"},
    {"ticket.buyMkt", "BUY MKT", "市价买", "市價買", "成行買", "시장가 매수", "КУПИТЬ РЫН"},
    {"ticket.buyLmt", "BUY LMT", "限价买", "限價買", "指値買", "지정가 매수", "КУПИТЬ ЛИМ"},
    {"ticket.sellMkt", "SELL MKT", "市价卖", "市價賣", "成行売", "시장가 매도", "ПРОДАТЬ РЫН"},
    {"ticket.sellLmt", "SELL LMT", "限价卖", "限價賣", "指値売", "지정가 매도", "ПРОДАТЬ ЛИМ"},
    {"ticket.cancelBids", "Cancel Bids", "撤买单", "撤買單", "買い取消", "매수 취소", "Снять биды"},
    {"ticket.cancelAsks", "Cancel Asks", "撤卖单", "撤賣單", "売り取消", "매도 취소", "Снять аски"},
    {"ticket.cancelAll", "Cancel All", "全撤", "全撤", "全取消", "전체 취소", "Снять все"},
    {"ticket.close", "Close position", "平仓", "平倉", "ポジション決済", "포지션 청산", "Закрыть позицию"},
    {"ticket.ladder", "Ladder", "阶梯单", "階梯單", "ラダー", "래더", "Лесенка"},
    {"ticket.levels", "Levels %d", "档数 %d", "檔數 %d", "段数 %d", "단계 %d", "Уровней: %d"},
    {"ticket.ticks", "Ticks %d", "间距 %d 跳", "間距 %d 跳", "間隔 %d ティック", "간격 %d틱", "Шаг в тиках: %d"},
    {"ticket.buyLadder", "Buy ladder", "阶梯买入", "階梯買入", "買いラダー", "매수 래더", "Лесенка покупок"},
    {"ticket.sellLadder", "Sell ladder", "阶梯卖出", "階梯賣出", "売りラダー", "매도 래더", "Лесенка продаж"},
    {"ticket.ladderHint", "Places %d limits, each %d ticks from mid, size %@.", "挂出 %d 笔限价单，自中间价起每档间隔 %d 跳，每笔数量 %@。", "掛出 %d 筆限價單，自中間價起每檔間隔 %d 跳，每筆數量 %@。", "指値を %d 本、仲値から %d ティック間隔で発注します。数量 %@。", "지정가 주문 %d개를 중간가에서 %d틱 간격으로 배치합니다. 수량 %@.", "Лимитных заявок: %d, шаг от середины в тиках: %d, объём %@."},
    {"ticket.resetPaper", "Reset paper account", "重置模拟账户", "重設模擬帳戶", "ペーパー口座をリセット", "모의 계좌 초기화", "Сбросить бумажный счёт"},
    {"ticket.qtyAtLeast", "Enter a quantity of at least %@", "请输入不小于 %@ 的数量", "請輸入不小於 %@ 的數量", "%@ 以上の数量を入力してください", "%@ 이상의 수량을 입력하세요", "Введите количество не меньше %@"},
    {"ticket.qtyAtMost", "Enter a quantity of at most %@", "请输入不大于 %@ 的数量", "請輸入不大於 %@ 的數量", "%@ 以下の数量を入力してください", "%@ 이하의 수량을 입력하세요", "Введите количество не больше %@"},
    {"ticket.numberFormat", "Write the number with a full stop for decimals and no separators, e.g. 95200.5", "请用小数点“.”书写数字，不要使用分隔符，例如 95200.5", "請用小數點「.」書寫數字，不要使用分隔符號，例如 95200.5", "小数点は「.」で、区切り記号なしで入力してください（例: 95200.5）", "소수점은 '.'으로, 구분 기호 없이 입력하세요(예: 95200.5)", "Пишите число с точкой в дробной части и без разделителей, например 95200.5"},
    {"ticket.priceInvalid", "Enter a price above 0", "请输入大于 0 的价格", "請輸入大於 0 的價格", "0 より大きい価格を入力してください", "0보다 큰 가격을 입력하세요", "Введите цену больше 0"},

    // order
    {"order.market", "Market", "市价", "市價", "成行", "시장가", "Рыночная"},
    {"order.limit", "Limit", "限价", "限價", "指値", "지정가", "Лимитная"},
    {"order.trigger", "Trigger", "触发", "觸發", "逆指値", "트리거", "Триггерная"},

    // side
    {"side.buy", "Buy", "买入", "買入", "買い", "매수", "Покупка"},
    {"side.sell", "Sell", "卖出", "賣出", "売り", "매도", "Продажа"},
    {"side.long", "Long", "多头", "多頭", "ロング", "롱", "Лонг"},
    {"side.short", "Short", "空头", "空頭", "ショート", "숏", "Шорт"},

    // blotter
    {"blotter.positions", "Positions", "持仓", "持倉", "ポジション", "포지션", "Позиции"},
    {"blotter.orders", "Orders", "委托", "委託", "注文", "주문", "Заявки"},
    {"blotter.fills", "Fills", "成交", "成交", "約定", "체결", "Сделки"},
    {"blotter.balances", "Balances", "资产", "資產", "残高", "잔고", "Баланс"},
    {"blotter.tab", "Tab", "标签", "分頁", "タブ", "탭", "Вкладка"},

    // col
    {"col.symbol", "Symbol", "合约", "合約", "銘柄", "종목", "Тикер"},
    {"col.side", "Side", "方向", "方向", "売買", "방향", "Сторона"},
    {"col.qty", "Qty", "数量", "數量", "数量", "수량", "Кол-во"},
    {"col.entry", "Entry", "开仓价", "開倉價", "建値", "진입가", "Вход"},
    {"col.mark", "Mark", "标记价", "標記價", "マーク", "마크", "Марк"},
    {"col.liq", "Liq", "强平价", "強平價", "清算価格", "청산가", "Ликв."},
    {"col.upnl", "uPnL", "未实现盈亏", "未實現損益", "含み損益", "미실현 손익", "Нереал. PnL"},
    {"col.realized", "Realized", "已实现盈亏", "已實現損益", "実現損益", "실현 손익", "Реал. PnL"},
    {"col.tp", "TP", "止盈", "停利", "利確", "익절", "TP"},
    {"col.sl", "SL", "止损", "停損", "損切", "손절", "SL"},
    {"col.action", "Action", "操作", "操作", "操作", "작업", "Действие"},
    {"col.id", "Id", "编号", "編號", "ID", "ID", "ID"},
    {"col.type", "Type", "类型", "類型", "種類", "유형", "Тип"},
    {"col.status", "Status", "状态", "狀態", "状態", "상태", "Статус"},
    {"col.time", "Time", "时间", "時間", "時刻", "시간", "Время"},
    {"col.fee", "Fee", "手续费", "手續費", "手数料", "수수료", "Комиссия"},
    {"col.liquidity", "Liq", "流动性", "流動性", "流動性", "유동성", "Ликвидн."},
    {"col.price", "Price", "价格", "價格", "価格", "가격", "Цена"},
    {"col.field", "Field", "项目", "項目", "項目", "항목", "Поле"},
    {"col.value", "Value", "数值", "數值", "値", "값", "Значение"},

    // empty
    {"empty.orders", "No working orders", "暂无挂单", "暫無掛單", "有効な注文はありません", "대기 주문 없음", "Нет активных заявок"},
    {"empty.fills", "No fills this session", "本次会话暂无成交", "本次工作階段尚無成交", "このセッションの約定はありません", "이번 세션 체결 없음", "В этой сессии сделок нет"},

    // liq
    {"liq.maker", "maker", "挂单", "掛單", "メイカー", "메이커", "мейкер"},
    {"liq.taker", "taker", "吃单", "吃單", "テイカー", "테이커", "тейкер"},

    // bal
    {"bal.equity", "Equity", "权益", "權益", "評価額", "자산", "Капитал"},
    {"bal.available", "Available", "可用", "可用", "利用可能", "가용", "Доступно"},
    {"bal.used", "Used margin", "已用保证金", "已用保證金", "使用証拠金", "사용 증거금", "Занятая маржа"},
    {"bal.unrealized", "Unrealized", "未实现盈亏", "未實現損益", "含み損益", "미실현 손익", "Нереализованный PnL"},
    {"bal.session", "Session PnL", "本次盈亏", "本次損益", "セッション損益", "세션 손익", "PnL сессии"},
    {"bal.currency", "Currency", "币种", "幣別", "通貨", "통화", "Валюта"},
    {"bal.leverage", "Leverage", "杠杆", "槓桿", "レバレッジ", "레버리지", "Плечо"},
    {"bal.mode", "Mode", "模式", "模式", "モード", "모드", "Режим"},
    {"bal.venue", "Venue", "交易所", "交易所", "取引所", "거래소", "Площадка"},

    // settings
    {"settings.oneClick", "One-click from DOM / ladder", "深度 / 价格阶梯一键下单", "深度 / 價格階梯一鍵下單", "板 / ラダーからワンクリック発注", "호가창 / 래더 원클릭 주문", "Заявки в 1 клик из стакана / лесенки"},
    {"settings.confirmLive", "Confirm live orders", "实盘下单前确认", "實盤下單前確認", "リアル注文を確認する", "실전 주문 확인", "Подтверждать реальные заявки"},
    {"settings.leverage", "Leverage %dx", "杠杆 %dx", "槓桿 %dx", "レバレッジ %d倍", "레버리지 %d배", "Плечо %dx"},
    {"settings.riskSection", "Risk manager", "风控", "風控", "リスク管理", "리스크 관리", "Риск-менеджер"},
    {"settings.riskEnabled", "Enable risk halt", "启用风控暂停", "啟用風控暫停", "リスク停止を有効にする", "리스크 정지 사용", "Включить риск-стоп"},
    {"settings.riskDailyLoss", "Daily loss limit", "每日亏损上限", "每日虧損上限", "日次損失上限", "일일 손실 한도", "Дневной лимит убытка"},
    {"settings.riskMaxLosses", "Max consecutive losses: %d", "最大连续亏损次数：%d", "最大連續虧損次數：%d", "最大連敗数：%d", "최대 연속 손실: %d", "Макс. убытков подряд: %d"},
    {"settings.riskDayPnL", "Day realized", "当日已实现", "當日已實現", "当日実現損益", "당일 실현 손익", "Реализовано за день"},
    {"settings.riskStreak", "Loss streak", "连续亏损", "連續虧損", "連敗数", "연속 손실", "Серия убытков"},
    {"settings.riskHalted", "Halted: %@", "已暂停：%@", "已暫停：%@", "停止中：%@", "정지됨: %@", "Остановлено: %@"},
    {"settings.riskResume", "Resume trading", "恢复交易", "恢復交易", "取引を再開", "거래 재개", "Возобновить торговлю"},
    {"settings.language", "Language", "语言", "語言", "言語", "언어", "Язык"},
    {"settings.notANumber", "Type a number, such as 200 or 150.5.", "请输入数字，例如 200 或 150.5。", "請輸入數字，例如 200 或 150.5。", "200 や 150.5 のような数値を入力してください。", "200 또는 150.5 같은 숫자를 입력하세요.", "Введите число, например 200 или 150.5."},
    {"settings.riskDailyLossRange", "Type an amount above 0, up to %@ USDT.", "请输入大于 0、不超过 %@ USDT 的金额。", "請輸入大於 0、不超過 %@ USDT 的金額。", "0 より大きく %@ USDT 以下の金額を入力してください。", "0보다 크고 %@ USDT 이하인 금액을 입력하세요.", "Введите сумму больше 0, не более %@ USDT."},

    // keys
    {"keys.title", "API keys", "API 密钥", "API 金鑰", "API キー", "API 키", "API-ключи"},
    {"keys.body", "Stored in the system keyring on this computer only. Never written to the repo, logs, or disk files.", "仅保存在本机的系统密钥环中，绝不会写入代码仓库、日志或磁盘文件。", "僅儲存在本機的系統金鑰圈中，絕不會寫入程式碼庫、日誌或磁碟檔案。", "このコンピュータのシステムキーリングにのみ保存されます。リポジトリ、ログ、ディスク上のファイルには一切書き込まれません。", "이 컴퓨터의 시스템 키링에만 저장됩니다. 저장소, 로그, 디스크 파일에는 절대 기록되지 않습니다.", "Хранятся только в системной связке ключей на этом компьютере. Никогда не записываются в репозиторий, журналы или файлы на диске."},
    {"keys.apiKey", "API key", "API Key", "API Key", "API キー", "API 키", "API-ключ"},
    {"keys.apiSecret", "API secret", "Secret Key", "Secret Key", "API シークレット", "API 시크릿", "API-секрет"},
    {"keys.passphrase", "Passphrase", "Passphrase", "Passphrase", "パスフレーズ", "패스프레이즈", "Кодовая фраза"},
    {"keys.testnet", "Testnet / demo", "测试网 / 模拟盘", "測試網 / 模擬盤", "テストネット / デモ", "테스트넷 / 데모", "Тестнет / демо"},
    {"keys.saved", "Saved to the system keyring.", "已保存到系统密钥环。", "已儲存到系統金鑰圈。", "システムキーリングに保存しました。", "시스템 키링에 저장했습니다.", "Сохранено в системной связке ключей."},
    {"keys.delete", "Delete from keyring", "从密钥环删除", "從金鑰圈刪除", "キーリングから削除", "키링에서 삭제", "Удалить из связки ключей"},
    {"keys.stored", "Keys for %@ are stored in the system keyring.", "%@ 的密钥已保存在系统密钥环中。", "%@ 的金鑰已儲存在系統金鑰圈中。", "%@ のキーはシステムキーリングに保存されています。", "%@ 키가 시스템 키링에 저장되어 있습니다.", "Ключи %@ хранятся в системной связке ключей."},
    {"keys.notStored", "No keys stored for %@.", "尚未保存 %@ 的密钥。", "尚未儲存 %@ 的金鑰。", "%@ のキーは保存されていません。", "저장된 %@ 키가 없습니다.", "Ключи %@ не сохранены."},
    {"keys.emptyRefused", "Type the key and secret to replace the stored ones; Delete removes them.", "请输入密钥和密文以替换已保存的密钥；删除请使用“从密钥环删除”。", "請輸入金鑰和密文以取代已儲存的金鑰；刪除請使用「從金鑰圈刪除」。", "保存済みのキーを置き換えるにはキーとシークレットを入力してください。削除は「キーリングから削除」で行います。", "저장된 키를 바꾸려면 키와 시크릿을 입력하세요. 삭제는 '키링에서 삭제'로 합니다.", "Чтобы заменить сохранённые ключи, введите ключ и секрет; удалить их можно кнопкой «Удалить из связки ключей»."},
    {"keys.partialRefused", "Nothing saved: type both the key and the secret; a save replaces the stored pair.", "未保存：请同时输入密钥和密文；保存会替换已保存的整组密钥。", "未儲存：請同時輸入金鑰和密文；儲存會取代已儲存的整組金鑰。", "保存していません：キーとシークレットの両方を入力してください。保存すると保存済みの組が置き換わります。", "저장하지 않았습니다. 키와 시크릿을 모두 입력하세요. 저장하면 저장된 키 쌍 전체가 바뀝니다.", "Ничего не сохранено: введите и ключ, и секрет — сохранение заменяет сохранённую пару целиком."},
    {"keys.partialRefusedPassphrase", "Nothing saved: type the key, the secret and the passphrase; a save replaces all three.", "未保存：请输入密钥、密文和 Passphrase；保存会同时替换这三项。", "未儲存：請輸入金鑰、密文和 Passphrase；儲存會同時取代這三項。", "保存していません：キー、シークレット、パスフレーズをすべて入力してください。保存すると3つとも置き換わります。", "저장하지 않았습니다. 키, 시크릿, 패스프레이즈를 모두 입력하세요. 저장하면 세 가지가 모두 바뀝니다.", "Ничего не сохранено: введите ключ, секрет и кодовую фразу — сохранение заменяет все три."},

    // hotkeys
    {"hotkeys.title", "Hotkeys", "快捷键", "快速鍵", "ホットキー", "단축키", "Горячие клавиши"},
    {"hotkeys.hint", "Ignored while a text field is focused.", "文本框获得焦点时不生效。", "文字欄位取得焦點時不會生效。", "テキスト入力中は無効です。", "텍스트 입력 중에는 작동하지 않습니다.", "Не действуют, пока активно текстовое поле."},

    // hot
    {"hot.bs", "Market buy / sell", "市价买入 / 卖出", "市價買入 / 賣出", "成行買い / 売り", "시장가 매수 / 매도", "Купить / продать по рынку"},
    {"hot.qw", "Join bid / join ask", "挂买一价 / 挂卖一价", "掛買一價 / 掛賣一價", "最良買気配 / 最良売気配に指値", "최우선 매수호가 / 매도호가에 지정가", "Встать в бид / в аск"},
    {"hot.er", "Lift offer / hit bid", "吃单买入 / 吃单卖出", "吃單買入 / 吃單賣出", "売気配で買い / 買気配で売り", "매도호가 즉시 매수 / 매수호가 즉시 매도", "Купить по аску / продать по биду"},
    {"hot.cf", "Close / flatten position", "平仓 / 清仓", "平倉 / 清倉", "ポジションを決済 / 手仕舞い", "포지션 청산 / 정리", "Закрыть / обнулить позицию"},
    {"hot.xesc", "Cancel all working orders", "撤销全部挂单", "撤銷全部掛單", "有効な注文をすべて取消", "대기 주문 전체 취소", "Отменить все активные заявки"},
    {"hot.cancelSide", "Cancel bids / cancel asks", "撤销买单 / 撤销卖单", "撤銷買單 / 撤銷賣單", "買い注文を取消 / 売り注文を取消", "매수 주문 취소 / 매도 주문 취소", "Отменить покупки / продажи"},
    {"hot.trigger", "Arm trigger order mode", "切换到触发单模式", "切換到觸發單模式", "逆指値注文モードに切替", "트리거 주문 모드 설정", "Режим триггерной заявки"},
    {"hot.lk", "Buy ladder / sell ladder", "阶梯买入 / 阶梯卖出", "階梯買入 / 階梯賣出", "買いラダー / 売りラダー", "매수 래더 / 매도 래더", "Лесенка покупок / продаж"},
    {"hot.15", "Size presets", "预设数量", "預設數量", "数量プリセット", "수량 프리셋", "Пресеты объёма"},
    {"hot.brackets", "Price −/+ 1 tick", "价格 −/+ 1 跳", "價格 −/+ 1 跳", "価格 −/+ 1 ティック", "가격 −/+ 1틱", "Цена −/+ 1 тик"},
    {"hot.plusminus", "Halve / double qty", "数量减半 / 加倍", "數量減半 / 加倍", "数量を半分 / 2倍", "수량 절반 / 두 배", "Объём вдвое меньше / больше"},
    {"hot.sheet", "This cheat sheet", "本快捷键说明", "本快速鍵說明", "このヘルプ", "이 단축키 안내", "Эта шпаргалка"},
    {"hot.cmdk", "API keys", "API 密钥", "API 金鑰", "API キー", "API 키", "API-ключи"},

    // alert
    {"alert.confirmLive", "Confirm live order", "确认实盘订单", "確認實盤訂單", "リアル注文の確認", "실전 주문 확인", "Подтвердите реальную заявку"},
    {"alert.confirmLiveBody", "%1$@ %2$@ %3$@ %4$@ on %5$@. Keys stay in the system keyring; this hits the live API.",
     "在 %5$@ 上%1$@ %2$@ %3$@（%4$@）。密钥保存在系统密钥环中；此操作将调用实盘 API。",
     "在 %5$@ 上%1$@ %2$@ %3$@（%4$@）。金鑰保存在系統金鑰圈中；此操作將呼叫實盤 API。",
     "%5$@ で %1$@ %2$@ %3$@（%4$@）。キーはシステムキーリングに保管されたままです。この操作は本番 API に送信されます。",
     "%5$@에서 %1$@ %2$@ %3$@ (%4$@). 키는 시스템 키링에 보관됩니다. 이 주문은 실제 API로 전송됩니다.",
     "%1$@ %2$@ %3$@ %4$@ на %5$@. Ключи остаются в системной связке ключей; заявка уйдёт в реальный API."},
    {"alert.missingKeysTitle", "API keys required", "需要 API 密钥", "需要 API 金鑰", "API キーが必要です", "API 키가 필요합니다", "Нужны API-ключи"},
    {"alert.missingKeysBody", "Live trading on %@ needs API keys stored in the system keyring. Register an account (or sign in), create trade-enabled API keys, then paste them here. Prefer testnet/demo first.",
     "在 %@ 进行实盘交易需要保存在系统密钥环中的 API 密钥。请注册账户（或登录），创建具有交易权限的 API 密钥，然后粘贴到这里。建议先使用测试网/模拟盘。",
     "在 %@ 進行實盤交易需要儲存在系統金鑰圈中的 API 金鑰。請註冊帳戶（或登入），建立具有交易權限的 API 金鑰，然後貼到這裡。建議先使用測試網/模擬盤。",
     "%@ でリアル取引を行うには、システムキーリングに保存された API キーが必要です。アカウントを登録（またはログイン）し、取引権限付きの API キーを作成して、ここに貼り付けてください。まずはテストネット/デモをおすすめします。",
     "%@에서 실전 거래를 하려면 시스템 키링에 저장된 API 키가 필요합니다. 계정을 등록(또는 로그인)하고 거래 권한이 있는 API 키를 만든 다음 여기에 붙여 넣으세요. 먼저 테스트넷/데모를 권장합니다.",
     "Для реальной торговли на %@ нужны API-ключи в системной связке ключей. Зарегистрируйтесь (или войдите), создайте API-ключи с правом торговли и вставьте их сюда. Лучше начать с тестнета/демо."},
    {"alert.missingKeysRegister", "Register / sign up", "注册 / 登录", "註冊 / 登入", "登録 / ログイン", "가입 / 로그인", "Регистрация / вход"},
    {"alert.missingKeysCreateAPI", "Create API keys", "创建 API 密钥", "建立 API 金鑰", "API キーを作成", "API 키 만들기", "Создать API-ключи"},
    {"alert.missingKeysOpenSignup", "Open signup", "打开注册页", "開啟註冊頁面", "登録ページを開く", "가입 페이지 열기", "Открыть регистрацию"},
    {"alert.missingKeysOpenAPI", "Open API page", "打开 API 页面", "開啟 API 頁面", "API ページを開く", "API 페이지 열기", "Открыть страницу API"},
    {"alert.missingKeysAddKeys", "Add keys…", "添加密钥…", "新增金鑰…", "キーを追加…", "키 추가…", "Добавить ключи…"},

    // error
    {"error.missingKeys", "No API keys in the system keyring for this exchange. Open Keys to add them.", "系统密钥环中没有该交易所的 API 密钥。请打开“密钥”添加。", "系統金鑰圈中沒有此交易所的 API 金鑰。請開啟「金鑰」新增。", "システムキーリングにこの取引所の API キーがありません。「キー」を開いて追加してください。", "시스템 키링에 이 거래소의 API 키가 없습니다. '키'를 열어 추가하세요.", "В системной связке ключей нет API-ключей для этой биржи. Добавьте их в разделе «Ключи»."},
    {"error.candles", "Chart: %@", "图表：%@", "圖表：%@", "チャート：%@", "차트: %@", "График: %@"},
    {"error.riskHalt", "Risk halt — %@ (flatten / reduce-only still allowed)", "风控暂停 — %@（仍可平仓 / 只减仓）", "風控暫停 — %@（仍可平倉 / 只減倉）", "リスク停止 — %@（決済 / 決済のみ注文は可能）", "리스크 정지 — %@ (청산 / 포지션 축소 주문은 가능)", "Риск-стоп — %@ (закрытие и заявки только на сокращение по-прежнему доступны)"},
    {"error.instruments", "Could not load %@ contracts (%@). Using a short fallback list.", "无法加载 %@ 合约列表（%@）。正在使用简短的备用列表。", "無法載入 %@ 合約列表（%@）。正在使用簡短的備用列表。", "%@ の銘柄リストを読み込めませんでした（%@）。簡易リストを使用します。", "%@ 계약 목록을 불러오지 못했습니다(%@). 간단한 대체 목록을 사용합니다.", "Не удалось загрузить контракты %@ (%@). Используется короткий запасной список."},
    {"error.badExitPrice", "%@ is not a valid price: enter a number above 0, or leave it empty for none.", "%@ 不是有效价格：请输入大于 0 的数字，或留空表示不设置。", "%@ 不是有效價格：請輸入大於 0 的數字，或留空表示不設定。", "%@ は有効な価格ではありません。0 より大きい数値を入力するか、設定しない場合は空欄にしてください。", "%@ 값이 올바른 가격이 아닙니다. 0보다 큰 숫자를 입력하거나, 설정하지 않으려면 비워 두세요.", "%@: недопустимая цена. Введите число больше 0 или оставьте поле пустым, чтобы не задавать."},
    {"error.riskHaltCancel", "Risk halt: %@ · an opening order could not be cancelled and may still fill: %@", "风控暂停：%@ · 有开仓挂单未能撤销，仍可能成交：%@", "風控暫停：%@ · 有開倉掛單未能撤銷，仍可能成交：%@", "リスク停止：%@ · 新規建て注文を取消できず、約定する可能性があります：%@", "리스크 정지: %@ · 신규 진입 주문을 취소하지 못해 체결될 수 있습니다: %@", "Риск-стоп: %@ · открывающую заявку не удалось отменить, она может исполниться: %@"},
    {"error.decoding", "Unexpected payload from exchange.", "交易所返回了无法识别的数据。", "交易所回傳了無法識別的資料。", "取引所から想定外の応答を受信しました。", "거래소에서 예상치 못한 응답을 받았습니다.", "Неожиданный ответ биржи."},
    {"error.fieldRefused", "Not sent — %@: %@", "未发送 — %@：%@", "未送出 — %@：%@", "送信していません — %@: %@", "전송되지 않음 — %@: %@", "Не отправлено — %@: %@"},
    {"error.noTick", "Not sent — %@ has no usable tick size", "未发送 — %@ 没有可用的最小价格变动单位", "未送出 — %@ 沒有可用的最小價格變動單位", "送信していません — %@ に有効なティックサイズがありません", "전송되지 않음 — %@에 사용할 수 있는 틱 크기가 없습니다", "Не отправлено — у %@ нет пригодного шага цены"},
    {"error.limitPrice", "Not sent — a limit price must be a number above 0", "未发送 — 限价必须是大于 0 的数字", "未送出 — 限價必須是大於 0 的數字", "送信していません — 指値は 0 より大きい数値にしてください", "전송되지 않음 — 지정가는 0보다 큰 숫자여야 합니다", "Не отправлено — лимитная цена должна быть числом больше 0"},
    {"error.staleMarket", "Not sent — that price was drawn for %@ on %@, which is no longer on screen", "未发送 — 该价格来自 %@（%@），已不在当前界面", "未送出 — 該價格來自 %@（%@），已不在目前畫面", "送信していません — その価格は %@（%@）のもので、すでに表示されていません", "전송되지 않음 — 그 가격은 %@(%@)의 것으로 더 이상 화면에 없습니다", "Не отправлено — эта цена относится к %@ на %@, который уже не на экране"},
    {"error.noBookPrice", "Not sent — the %@ book has no price on that side yet", "未发送 — %@ 的订单簿该方向暂无价格", "未送出 — %@ 的委託簿該方向暫無價格", "送信していません — %@ の板のその側にまだ価格がありません", "전송되지 않음 — %@ 호가창의 해당 방향에 아직 가격이 없습니다", "Не отправлено — в стакане %@ на этой стороне ещё нет цены"},
    {"error.noChartPrices", "The chart of %@ has no prices yet: nothing sent", "%@ 的图表暂无价格：未发送", "%@ 的圖表暫無價格：未送出", "%@ のチャートにはまだ価格がありません。送信していません", "%@ 차트에 아직 가격이 없습니다. 전송되지 않음", "На графике %@ ещё нет цен: ничего не отправлено"},
    {"error.notListed", "%@ is not listed on %@", "%@ 未在 %@ 上市", "%@ 未在 %@ 上市", "%@ は %@ に上場していません", "%@은(는) %@에 상장되어 있지 않습니다", "%@ не торгуется на %@"},
    {"error.listUnread", "%@ cannot be checked: the %@ contract list could not be read", "无法核对 %@：未能读取 %@ 的合约列表", "無法核對 %@：未能讀取 %@ 的合約列表", "%@ を確認できません：%@ の銘柄リストを読み込めませんでした", "%@을(를) 확인할 수 없습니다: %@ 계약 목록을 읽지 못했습니다", "Не удалось проверить %@: список контрактов %@ не загружен"},
    {"error.notNumber", "Enter a number", "请输入数字", "請輸入數字", "数値を入力してください", "숫자를 입력하세요", "Введите число"},
    {"error.outOfRange", "Enter a number from %@ to %@", "请输入 %@ 到 %@ 之间的数字", "請輸入 %@ 到 %@ 之間的數字", "%@ から %@ までの数値を入力してください", "%@에서 %@ 사이의 숫자를 입력하세요", "Введите число от %@ до %@"},

    // risk
    {"risk.haltDaily", "daily loss limit hit", "触及每日亏损上限", "觸及每日虧損上限", "日次損失上限に到達", "일일 손실 한도 도달", "достигнут дневной лимит убытка"},
    {"risk.haltStreak", "consecutive loss limit hit", "触及连续亏损上限", "觸及連續虧損上限", "連敗上限に到達", "연속 손실 한도 도달", "достигнут лимит убытков подряд"},

    // flash
    {"flash.qty", "Qty %@", "数量 %@", "數量 %@", "数量 %@", "수량 %@", "Объём %@"},
    {"flash.cancelled", "Cancelled %@", "已撤销 %@", "已撤銷 %@", "%@ を取消しました", "%@ 취소됨", "Отменено: %@"},
    {"flash.paperReset", "Paper account reset", "模拟账户已重置", "模擬帳戶已重設", "ペーパー口座をリセットしました", "모의 계좌가 초기화되었습니다", "Бумажный счёт сброшен"},
    {"flash.order", "%@ %@ %@", "%@ %@ %@", "%@ %@ %@", "%@ %@ %@", "%@ %@ %@", "%@ %@ %@"},
    {"flash.live", "Live %@ %@", "实盘 %@ %@", "實盤 %@ %@", "リアル %@ %@", "실전 %@ %@", "Реал %@ %@"},
    {"flash.ladder", "Ladder %@ ×%d", "阶梯 %@ ×%d", "階梯 %@ ×%d", "ラダー %@ ×%d", "래더 %@ ×%d", "Лесенка %@ ×%d"},
    {"flash.flat", "Flattened %@", "已平仓 %@", "已平倉 %@", "%@ を決済しました", "%@ 청산 완료", "Позиция %@ закрыта"},
    {"flash.cancelAll", "Cancelled all", "已全部撤单", "已全部撤單", "すべて取消しました", "전체 취소됨", "Все заявки отменены"},
    {"flash.cancelBid", "Cancelled bids", "已撤销买单", "已撤銷買單", "買い注文を取消しました", "매수 주문 취소됨", "Покупки отменены"},
    {"flash.cancelAsk", "Cancelled asks", "已撤销卖单", "已撤銷賣單", "売り注文を取消しました", "매도 주문 취소됨", "Продажи отменены"},
    {"flash.triggerArmed", "Trigger %@ @ %@", "触发单 %@ @ %@", "觸發單 %@ @ %@", "逆指値 %@ @ %@", "트리거 %@ @ %@", "Триггер %@ @ %@"},
    {"flash.triggerFired", "Trigger fired %@ @ %@", "触发单已触发 %@ @ %@", "觸發單已觸發 %@ @ %@", "逆指値発動 %@ @ %@", "트리거 발동 %@ @ %@", "Триггер сработал: %@ @ %@"},
    {"flash.trailing", "Trailing exit updated", "追踪止盈止损已更新", "追蹤停利停損已更新", "トレーリング決済を更新しました", "트레일링 청산이 업데이트되었습니다", "Трейлинг-выход обновлён"},
    {"flash.tpsl", "TP/SL updated", "止盈止损已更新", "停利停損已更新", "利確/損切りを更新しました", "익절/손절이 업데이트되었습니다", "TP/SL обновлены"},
    {"flash.riskHalt", "Risk halt: %@", "风控暂停：%@", "風控暫停：%@", "リスク停止：%@", "리스크 정지: %@", "Риск-стоп: %@"},
    {"flash.riskHaltCancelled", "Risk halt: %@ · opening orders cancelled: %d", "风控暂停：%@ · 已撤销 %d 个开仓挂单", "風控暫停：%@ · 已撤銷 %d 個開倉掛單", "リスク停止：%@ · 新規建て注文 %d 件を取消しました", "리스크 정지: %@ · 신규 진입 주문 %d건 취소됨", "Риск-стоп: %@ · отменено открывающих заявок: %d"},
    {"flash.riskResume", "Risk halt cleared", "风控暂停已解除", "風控暫停已解除", "リスク停止を解除しました", "리스크 정지가 해제되었습니다", "Риск-стоп снят"},

    // help
    {"help.binance", "Binance USD-M (fapi). HMAC query signature. Demo host demo-fapi.binance.com. Use demo first.",
     "Binance U 本位合约 (fapi)。HMAC 查询参数签名。模拟盘主机 demo-fapi.binance.com。建议先用模拟盘。",
     "Binance U 本位合約 (fapi)。HMAC 查詢參數簽名。模擬盤主機 demo-fapi.binance.com。建議先用模擬盤。",
     "Binance USD-M (fapi)。HMAC クエリ署名。デモホスト demo-fapi.binance.com。まずはデモでお試しください。",
     "Binance USD-M (fapi). HMAC 쿼리 서명. 데모 호스트 demo-fapi.binance.com. 먼저 데모를 사용하세요.",
     "Binance USD-M (fapi). Подпись HMAC в параметрах запроса. Демо-хост demo-fapi.binance.com. Начните с демо."},
    {"help.okx", "OKX USDT SWAP. HMAC + passphrase. Demo sends x-simulated-trading: 1. Passphrase is required.",
     "OKX USDT 永续 (SWAP)。HMAC + Passphrase。模拟盘会发送 x-simulated-trading: 1。必须填写 Passphrase。",
     "OKX USDT 永續 (SWAP)。HMAC + Passphrase。模擬盤會送出 x-simulated-trading: 1。必須填寫 Passphrase。",
     "OKX USDT SWAP。HMAC + パスフレーズ。デモでは x-simulated-trading: 1 を送信します。パスフレーズは必須です。",
     "OKX USDT SWAP. HMAC + 패스프레이즈. 데모는 x-simulated-trading: 1을 보냅니다. 패스프레이즈가 필요합니다.",
     "OKX USDT SWAP. HMAC + кодовая фраза. Демо отправляет x-simulated-trading: 1. Кодовая фраза обязательна."},
    {"help.bybit", "Bybit v5 linear. REST + public WS. HMAC headers. Use testnet first.",
     "Bybit v5 USDT 永续 (linear)。REST + 公共 WS。HMAC 请求头签名。建议先用测试网。",
     "Bybit v5 USDT 永續 (linear)。REST + 公開 WS。HMAC 標頭簽名。建議先用測試網。",
     "Bybit v5 linear。REST + パブリック WS。HMAC ヘッダー署名。まずはテストネットでお試しください。",
     "Bybit v5 linear. REST + 공개 WS. HMAC 헤더 서명. 먼저 테스트넷을 사용하세요.",
     "Bybit v5 linear. REST + публичный WS. Подпись HMAC в заголовках. Начните с тестнета."},
    {"help.bitget", "Bitget USDT-FUTURES v2. HMAC + passphrase. Demo sends paptrading: 1. Passphrase is required.",
     "Bitget USDT-FUTURES v2。HMAC + Passphrase。模拟盘会发送 paptrading: 1。必须填写 Passphrase。",
     "Bitget USDT-FUTURES v2。HMAC + Passphrase。模擬盤會送出 paptrading: 1。必須填寫 Passphrase。",
     "Bitget USDT-FUTURES v2。HMAC + パスフレーズ。デモでは paptrading: 1 を送信します。パスフレーズは必須です。",
     "Bitget USDT-FUTURES v2. HMAC + 패스프레이즈. 데모는 paptrading: 1을 보냅니다. 패스프레이즈가 필요합니다.",
     "Bitget USDT-FUTURES v2. HMAC + кодовая фраза. Демо отправляет paptrading: 1. Кодовая фраза обязательна."},
    {"help.bingx", "BingX USDT-M swap. HMAC query signature. Demo host open-api-vst.bingx.com.",
     "BingX USDT 本位永续合约。HMAC 查询参数签名。模拟盘主机 open-api-vst.bingx.com。",
     "BingX USDT 本位永續合約。HMAC 查詢參數簽名。模擬盤主機 open-api-vst.bingx.com。",
     "BingX USDT-M 無期限。HMAC クエリ署名。デモホスト open-api-vst.bingx.com。",
     "BingX USDT-M 무기한. HMAC 쿼리 서명. 데모 호스트 open-api-vst.bingx.com.",
     "BingX USDT-M своп. Подпись HMAC в параметрах запроса. Демо-хост open-api-vst.bingx.com."},

    // arb
    {"arb.title", "Arb Desk", "套利工作台", "套利工作台", "裁定デスク", "차익거래 데스크", "Arb-деск"},
    {"arb.paperBadge", "PAPER", "模拟", "模擬", "ペーパー", "모의", "БУМАЖНЫЙ"},
    {"arb.notional", "Notional", "名义金额", "名目金額", "想定元本", "명목 금액", "Номинал"},
    {"arb.minApr", "Min APR", "最低年化", "最低年化", "最低 APR", "최소 APR", "Мин. APR"},
    {"arb.refreshed", "Updated %@", "更新于 %@", "更新於 %@", "更新 %@", "업데이트 %@", "Обновлено %@"},
    {"arb.scanning", "Scanning", "扫描中", "掃描中", "スキャン中", "스캔 중", "Сканирование"},
    {"arb.stopped", "Stopped", "已停止", "已停止", "停止中", "중지됨", "Остановлено"},
    {"arb.noAnswer", "No answer from %@", "%@ 无响应", "%@ 無回應", "%@ から応答がありません", "%@에서 응답이 없습니다", "Нет ответа от %@"},
    {"arb.partialAnswer", "Scanning · no answer from %@", "扫描中 · %@ 无响应", "掃描中 · %@ 無回應", "スキャン中 · %@ から応答なし", "스캔 중 · %@ 응답 없음", "Сканирование · нет ответа от %@"},
    {"arb.refresh", "Refresh", "刷新", "重新整理", "更新", "새로고침", "Обновить"},
    {"arb.closeAll", "Close all", "全部平仓", "全部平倉", "すべて決済", "전체 청산", "Закрыть все"},
    {"arb.matrix", "Funding · Basis", "资金费率 · 基差", "資金費率 · 基差", "資金調達率 · ベーシス", "펀딩 · 베이시스", "Фандинг · Базис"},
    {"arb.symbolCount", "%d pairs", "%d 个交易对", "%d 個交易對", "%d ペア", "%d개 페어", "пар: %d"},
    {"arb.loadingSymbols", "Loading pairs…", "正在加载交易对…", "正在載入交易對…", "ペアを読み込み中…", "페어 불러오는 중…", "Загрузка пар…"},
    {"arb.cellHelp", "%@ %@ · fund %@ · basis %@ bp", "%@ %@ · 资金费率 %@ · 基差 %@ bp", "%@ %@ · 資金費率 %@ · 基差 %@ bp", "%@ %@ · 資金調達率 %@ · ベーシス %@ bp", "%@ %@ · 펀딩 %@ · 베이시스 %@ bp", "%@ %@ · фандинг %@ · базис %@ б.п."},
    {"arb.opps", "Opportunities", "套利机会", "套利機會", "機会", "기회", "Возможности"},
    {"arb.legs", "Legs", "交易腿", "交易腿", "レッグ", "레그", "Ноги"},
    {"arb.openPaper", "Open paper", "模拟开仓", "模擬開倉", "ペーパーで建てる", "모의 진입", "Открыть на бумаге"},
    {"arb.books", "Arb books", "套利组合", "套利組合", "裁定ブック", "차익 북", "Арб-позиции"},
    {"arb.close", "Close", "平仓", "平倉", "決済", "청산", "Закрыть"},

    // arb.col
    {"arb.col.symbol", "Symbol", "合约", "合約", "銘柄", "종목", "Инструмент"},
    {"arb.col.kind", "Strategy", "策略", "策略", "戦略", "전략", "Стратегия"},
    {"arb.col.phase", "Phase", "阶段", "階段", "フェーズ", "단계", "Фаза"},
    {"arb.col.notional", "Notional", "名义金额", "名目金額", "想定元本", "명목 금액", "Номинал"},
    {"arb.col.upnl", "uPnL", "未实现盈亏", "未實現損益", "含み損益", "미실현 손익", "Нереал. PnL"},
    {"arb.col.rpnl", "rPnL", "已实现盈亏", "已實現損益", "実現損益", "실현 손익", "Реал. PnL"},

    // arb.opps
    {"arb.opps.empty", "No opportunities", "暂无机会", "暫無機會", "機会はありません", "기회 없음", "Нет возможностей"},
    {"arb.opps.emptyHint", "Waiting for funding / basis edges above threshold.", "等待资金费率 / 基差超过阈值的机会。", "等待資金費率 / 基差超過門檻的機會。", "閾値を超える資金調達率 / ベーシスの優位性を待っています。", "임계값을 넘는 펀딩 / 베이시스 기회를 기다리는 중입니다.", "Ждём перекосов фандинга / базиса выше порога."},

    // arb.filter
    {"arb.filter.all", "All", "全部", "全部", "すべて", "전체", "Все"},

    // arb.kind
    {"arb.kind.fundingCarry", "Funding", "资金费", "資金費", "ファンディング", "펀딩", "Фандинг"},
    {"arb.kind.cashAndCarry", "Basis", "基差", "基差", "ベーシス", "베이시스", "Базис"},
    {"arb.kind.crossFunding", "X-Fund", "跨所资金费", "跨所資金費", "取引所間FR", "교차 펀딩", "Кросс-фандинг"},
    {"arb.kind.fundingBasisCombo", "Combo", "组合", "組合", "複合", "콤보", "Комбо"},

    // arb.market
    {"arb.market.spot", "Spot", "现货", "現貨", "現物", "현물", "Спот"},
    {"arb.market.perp", "Perp", "永续", "永續", "無期限", "무기한", "Перп"},

    // arb.books
    {"arb.books.empty", "No open arb books", "暂无持有的套利组合", "暫無持有的套利組合", "保有中の裁定ブックはありません", "열린 차익 북이 없습니다", "Нет открытых арб-позиций"},

    // arb.phase
    {"arb.phase.planned", "Planned", "计划中", "計畫中", "計画済み", "계획됨", "Запланировано"},
    {"arb.phase.leg1Sent", "Leg1 sent", "腿1已发送", "腿1已送出", "レッグ1送信済", "레그1 전송됨", "Нога 1 отправлена"},
    {"arb.phase.leg1Filled", "Leg1 filled", "腿1已成交", "腿1已成交", "レッグ1約定", "레그1 체결됨", "Нога 1 исполнена"},
    {"arb.phase.leg2Sent", "Leg2 sent", "腿2已发送", "腿2已送出", "レッグ2送信済", "레그2 전송됨", "Нога 2 отправлена"},
    {"arb.phase.open", "Open", "持仓中", "持倉中", "保有中", "보유 중", "Открыта"},
    {"arb.phase.reducing", "Reducing", "减仓中", "減倉中", "縮小中", "축소 중", "Сокращается"},
    {"arb.phase.flat", "Flat", "已平仓", "已平倉", "決済済み", "청산됨", "Закрыта"},
    {"arb.phase.orphan", "Orphan", "孤腿", "孤腿", "片側残り", "고아 레그", "Без хеджа"},

    // arb.flash
    {"arb.flash.opened", "Opened %@ · %@", "已开仓 %@ · %@", "已開倉 %@ · %@", "建玉 %@ · %@", "진입 %@ · %@", "Открыто %@ · %@"},
    {"arb.flash.closed", "Closed %@", "已平仓 %@", "已平倉 %@", "%@ を決済しました", "%@ 청산됨", "Закрыто %@"},
    {"arb.flash.closedAll", "Closed all arb books", "已平仓全部套利组合", "已平倉全部套利組合", "すべての裁定ブックを決済しました", "모든 차익 북을 청산했습니다", "Все арб-позиции закрыты"},

    // arb.err
    {"arb.err.noOpp", "Select an opportunity first", "请先选择一个机会", "請先選擇一個機會", "先に機会を選択してください", "먼저 기회를 선택하세요", "Сначала выберите возможность"},
    {"arb.err.orphan", "Could not open: %@", "无法开仓：%@", "無法開倉：%@", "建玉できませんでした：%@", "진입 실패: %@", "Не удалось открыть: %@"},
    {"arb.err.risk", "Risk blocked: %@", "风控拦截：%@", "風控攔截：%@", "リスク管理によりブロック：%@", "리스크 차단: %@", "Заблокировано риск-контролем: %@"},
    {"arb.err.noQuotes", "No arb quotes yet — wait for the matrix to refresh", "暂无套利报价 — 请等待矩阵刷新", "暫無套利報價 — 請等待矩陣更新", "裁定の気配がまだありません — マトリクスの更新をお待ちください", "아직 차익 시세가 없습니다 — 매트릭스 갱신을 기다리세요", "Котировок для арбитража пока нет — дождитесь обновления матрицы"},
    {"arb.err.notional", "Notional must be a number above 0", "名义金额必须是大于 0 的数字", "名目金額必須是大於 0 的數字", "想定元本は 0 より大きい数値にしてください", "명목 금액은 0보다 큰 숫자여야 합니다", "Номинал должен быть числом больше 0"},
    {"arb.err.refresh", "Arbitrage refresh failed: %@", "套利刷新失败：%@", "套利更新失敗：%@", "裁定の更新に失敗しました：%@", "차익 갱신 실패: %@", "Не удалось обновить арбитраж: %@"},
    {"arb.err.minApr", "Min APR must be a number", "最低年化必须是数字", "最低年化必須是數字", "最低 APR は数値にしてください", "최소 APR은 숫자여야 합니다", "Мин. APR должен быть числом"},

    // arb.risk
    {"arb.risk.halted", "opens halted", "开仓已暂停", "開倉已暫停", "新規建て停止中", "진입 중지됨", "открытие приостановлено"},
    {"arb.risk.max_books", "too many open books", "持有的组合过多", "持有的組合過多", "保有ブックが多すぎます", "열린 북이 너무 많음", "слишком много открытых позиций"},
    {"arb.risk.max_notional", "notional above limit", "名义金额超出上限", "名目金額超出上限", "想定元本が上限を超過", "명목 금액 한도 초과", "номинал выше лимита"},
    {"arb.risk.funding_window", "near funding settlement", "临近资金费结算", "臨近資金費結算", "資金調達の精算直前", "펀딩 정산 임박", "скоро расчёт фандинга"},
    {"arb.risk.risk_block", "blocked", "已拦截", "已攔截", "ブロック", "차단됨", "заблокировано"},

    // arb.orphan
    {"arb.orphan.no_legs", "no legs", "无交易腿", "無交易腿", "レッグなし", "레그 없음", "нет ног"},
    {"arb.orphan.leg1_fail", "missing price for first leg", "第一腿缺少价格", "第一腿缺少價格", "第1レッグの価格がありません", "첫 번째 레그 가격 없음", "нет цены для первой ноги"},
    {"arb.orphan.partial_legs", "a hedge leg had no price", "对冲腿缺少价格", "對沖腿缺少價格", "ヘッジレッグの価格がありません", "헤지 레그 가격 없음", "у хеджирующей ноги не было цены"},
    {"arb.orphan.unknown", "unknown", "未知", "未知", "不明", "알 수 없음", "неизвестно"},

    // arb.metric
    {"arb.metric.net", "net %.0f%%", "净 %.0f%%", "淨 %.0f%%", "純 %.0f%%", "순 %.0f%%", "чист. %.0f%%"},
    {"arb.metric.score", "score %.2f", "评分 %.2f", "評分 %.2f", "スコア %.2f", "점수 %.2f", "оценка %.2f"},
    {"arb.metric.detail", "gross %.0f%% · basis %.1f bp · Δfund %.1f bp", "毛 %.0f%% · 基差 %.1f bp · Δ资金费 %.1f bp", "毛 %.0f%% · 基差 %.1f bp · Δ資金費 %.1f bp", "グロス %.0f%% · ベーシス %.1f bp · Δ資金調達 %.1f bp", "총 %.0f%% · 베이시스 %.1f bp · Δ펀딩 %.1f bp", "вал. %.0f%% · базис %.1f б.п. · Δфанд. %.1f б.п."},
};
// clang-format on

} // namespace

std::span<const MessageRow> messageRows()
{
    return kRows;
}

} // namespace vellandor::L10n::detail
