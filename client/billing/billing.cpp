/*
 * Billing connects the account-centre, purchase and auto-renew presses to service requests and
 * writes each answer back into the window's document. Requests leave through send_, which defaults
 * to the window's StartRequest. Answers come back through the handlers InstallBilling registers
 * per request kind. State kept between requests lives on the window: pending_purchase, set by a
 * successful order, paid by PayPendingProduct, paid again after a top-up and cleared from the user
 * navigation; and request_key, set by each sealed send. The document also holds ids: each
 * package's order body sits in a hidden input, and the membership's service id in the auto-buy
 * control's serviceid attribute.
 */
#include "client/billing/billing.h"

#include <algorithm>
#include <memory>

#include "client/billing/billing_text.h"
#include "client/core/crypto.h"
#include "client/core/dialogs.h"
#include "client/core/list_limits.h"
#include "platform/system/codepage.h"
#include "platform/system/debug.h"

namespace tw::client {

using htmlayout::Answer;

namespace {

// Each send sets the balance span to "-"; OnPaymentMy and OnPaymentDeposit overwrite it.
constexpr const char* kBalanceSelector = ".nav-user-info-container .user-money span";
constexpr const char* kAutoBuySelector = ".user-info-box .auto-buy";
constexpr const char* kPanelSelector = ".user-center-container";
constexpr const char* kCardSelector = ".user-recharge-box input";

// A null answer and any status other than 200 both count as failure; the body is not looked at.
bool IsSuccess(const Answer& answer) { return !answer.IsNull() && answer.Status() == 200; }

// The failure text of an answer: the service's message for a status other than 200,
// else the feature's default (null answers, and a 200 whose message is empty).
std::string FailureText(const Answer& answer, const char* fallback) {
  if (answer.IsNull() || answer.Status() == 200) return fallback;
  return answer.Message();
}

}  // namespace

Billing::Billing(htmlayout::CMainWindow& window, Send send)
    : window_(window), send_(std::move(send)) {
  // The fallback captures this, so the Billing has to stay at one address; InstallBilling keeps it
  // in a shared_ptr and never moves it.
  if (!send_) {
    send_ = [this](RequestKind kind, std::optional<std::string> body) {
      window_.StartRequest(kind, std::move(body));
    };
  }
}

// --- Account centre ------------------------------------------------------------------

void Billing::RefreshAccountCentre() {
  // Each send first puts its own placeholder into the document, and each handler writes only its
  // own part, so the three answers do not depend on one another.
  SendPaymentMy();
  SendProductUserAll();
  SendProductUpgrades();
}

void Billing::SendPaymentMy() {
  Doc().SetText(kBalanceSelector, "-");
  send_(RequestKind::PaymentMy, std::nullopt);
}

void Billing::SendProductUserAll() {
  Doc().SetHtml(".vip-level", MembershipPlaceholderHtml());
  send_(RequestKind::ProductUserAll, std::nullopt);
}

void Billing::SendProductUpgrades() {
  // OnProductUpgrades replaces this class, with the plain one on success or "failed" otherwise;
  // the try-again press resends only this request.
  Doc().SetClass(kPanelSelector, "user-center-container loading");
  send_(RequestKind::ProductUpgrades, std::nullopt);
}

void Billing::OnPaymentMy(const Answer& answer) {
  std::string text = "-";
  // A 200 without a balance reads as 0 through NumberOf and shows "0.0元"; a failure keeps "-".
  if (IsSuccess(answer)) text = FormatBalance(NumberOf(answer.Data()["balance"]));
  Doc().SetText(kBalanceSelector, text);
}

void Billing::OnProductUserAll(const Answer& answer) {
  if (!IsSuccess(answer)) return;  // the placeholder stays
  const tw::ui::Value services = answer.Data()["allServices"];
  const std::int64_t now = window_.NowSeconds();
  bool found = false;
  bool auto_pay = false;
  std::string due_text, level_name;
  std::int64_t service_id = 0;
  if (services.IsArray()) {
    // Only the first kMaxListItems services are checked, and the first current one wins. With now
    // at 1000, an end of 90000 leaves 89000 seconds, one whole day, so it counts; an end of 80000
    // leaves less than a day and is skipped.
    const std::size_t count = std::min(services.Count(), kMaxListItems);
    for (std::size_t i = 0; i < count; ++i) {
      const tw::ui::Value service = services.Nth(i);
      const std::int64_t end = SecondsFromNumber(NumberOf(service["endTime"]));
      if (!IsCurrentMembership(end, now)) continue;
      found = true;
      auto_pay = BoolOf(service["autoPay"], false);
      due_text = FormatDueTime(end);
      level_name = service["serviceInfo"]["name"].Text();
      service_id = service["serviceInfo"]["id"].Int();
      break;
    }
  }
  DocumentAccess doc = Doc();
  // An empty level name is treated like no membership, so the block never shows a nameless level.
  if (!found || level_name.empty() || due_text.empty()) {
    doc.SetHtml(".vip-level", NotMemberHtml());
    return;
  }
  doc.SetHtml(".vip-level", MembershipHtml(level_name, due_text, service_id));
  // The block was just rewritten, so the control starts unchecked; only a true autoPay checks it
  // and shows the hook.
  if (auto_pay) {
    doc.Show(".hook");
    if (tw::ui::Element control = doc.Find(kAutoBuySelector)) {
      control.SetState(tw::ui::STATE_CHECKED, 0, true);
    }
  }
}

void Billing::OnProductUpgrades(const Answer& answer) {
  DocumentAccess doc = Doc();
  doc.Hide(".user-center-loading");
  // The "failed" class is what the try-again press answers; the old catalogue items are left in
  // place.
  if (!IsSuccess(answer)) {
    doc.SetClass(kPanelSelector, "user-center-container failed");
    return;
  }
  const tw::ui::Value offers = answer.Data()["allServices"];
  std::string items;
  // Each offer becomes one item whose hidden input carries its order body, which OrderPackage
  // later sends.
  const std::size_t count = std::min(offers.Count(), kMaxListItems);
  for (std::size_t i = 0; i < count; ++i) {
    items += PackageItemHtml(ReadPackageOffer(offers.Nth(i)));
  }
  if (tw::ui::Element body = doc.Find(".buy-member-body")) {
    body.SetHtml(items);
    body.Update();
  }
  // The loading class is dropped only after the items are in place.
  doc.SetClass(kPanelSelector, "user-center-container");
}

// --- Purchase ----------------------------------------------------------------------

void Billing::OrderPackage(const tw::ui::Element& package_button) {
  // The hidden input is found through the button's parent, which relies on PackageItemHtml placing
  // both in the same package item. Without it the value stays empty, and an empty body is still
  // sent.
  std::string value;
  if (tw::ui::Element item = package_button.Parent()) {
    if (tw::ui::Element input = item.Select("input[type='hidden']")) {
      value = input.GetAttribute("value").value_or("");
    }
  }
  send_(RequestKind::OrderService, tw::sys::Utf8ToAnsi(value));
}

void Billing::OnOrderService(const Answer& answer) {
  DocumentAccess doc = Doc();
  if (IsSuccess(answer)) {
    const OrderAnswer order = ReadOrderAnswer(answer.Data());
    // Each successful order replaces the pending purchase; the text stays UTF-8 and is not
    // converted to the code page.
    window_.pending_purchase = PaymentRequestText(order);
    doc.SetText(".message-alert-modal h2", FormatPrice(order.need_pay, order.currency));
    doc.SetText(".message-alert-modal h4", "会员级别:" + order.product_name);
    doc.SetText(".member-due-time", FormatDueTime(SecondsFromNumber(order.end_time)));
    // The dialog may have been left as a top-up, its success or the device list: the
    // confirmation shows its order part only.
    doc.Show(".enter-order-box");
    for (const char* part :
         {".user-recharge-box", ".recharge-tips", ".open-success", ".device-modal-box"}) {
      doc.Hide(part);
    }
    OpenDialog(doc, ".message-alert-modal");
    return;
  }
  // A status of 500 with a message shows that message; a null answer, or a 200 that fails
  // elsewhere, shows kOrderFailedText.
  ShowMessageDialog(doc, FailureText(answer, kOrderFailedText));
}

void Billing::SendSealed(RequestKind kind, const std::string& plain_body) {
  // An empty configured key falls back to the built-in service key.
  std::string key = window_.config().public_key;
  if (key.empty()) key = std::string(kDefaultServicePublicKey);
  SealedBody sealed = SealRequestBody(plain_body, key);
  // The key of the latest envelope, as every sealed request leaves it.
  window_.request_key = sealed.request_key;
  send_(kind, std::move(sealed.body));
}

void Billing::PayPendingProduct() {
  // The payment body travels in UTF-8 whatever the code page; sent even when nothing is
  // pending (the service answers that).
  SendSealed(RequestKind::PaymentPay, window_.pending_purchase);
}

void Billing::OnPaymentPay(const Answer& answer) {
  // A null answer is dropped without any dialog.
  if (answer.IsNull()) return;
  DocumentAccess doc = Doc();
  if (answer.Status() == 200) {
    ShowMessageDialog(doc, kPaymentSucceededText);
    // After a payment the membership, balance and catalogue are read again, since all three may
    // have changed.
    SendProductUserAll();
    SendPaymentMy();
    SendProductUpgrades();
    return;
  }
  // Only the balance-too-low code, read from the raw JSON rather than from Data(), gets a
  // reaction; any other failure shows nothing.
  if (answer.Json()["code"].Int() != kBalanceTooLowCode) return;
  // On the first refusal the recharge box is hidden, so it is opened and the order part hidden. A
  // later refusal, for example after a top-up that paid the pending order but still fell short,
  // finds the box open and only changes the heading.
  if (doc.Display(".user-recharge-box") != "block") {
    doc.Show(".user-recharge-box");
    doc.SetText(".message-alert-modal h2", kTopUpFirstText);
    doc.Hide(".enter-order-box");
  } else {
    doc.SetText(".message-alert-modal h2", kTopUpAgainText);
  }
  OpenDialog(doc, ".message-alert-modal");
}

void Billing::TopUp() {
  const std::string card = Doc().ControlText(kCardSelector);
  // The length is counted in UTF-16 units: 13 digits send nothing, and no message is shown.
  if (!IsCardNumberLength(card)) return;
  // The card number is converted to the request code page before DepositText base64-encodes it;
  // the body then goes sealed.
  SendSealed(RequestKind::PaymentDeposit, DepositText(tw::sys::Utf8ToAnsi(card)));
}

void Billing::OnPaymentDeposit(const Answer& answer) {
  DocumentAccess doc = Doc();
  if (IsSuccess(answer)) {
    // The card was taken: an earlier refusal is over and the credit shows at once, also
    // when the pending package is paid next (its answer may still ask for more).
    const tw::ui::Value data = answer.Data();
    const std::string balance = FormatBalance(NumberOf(data["balance"]));
    tw::sys::DebugOutput(balance);
    doc.SetText(kBalanceSelector, balance);
    doc.SetText(".recharge-tips", "");
    doc.Hide(".recharge-tips");
    doc.SetControlText(kCardSelector, "");
    // With an order pending, the top-up pays it at once and skips the top-up success view;
    // OnPaymentPay then shows the outcome.
    if (!window_.pending_purchase.empty()) {
      PayPendingProduct();
      return;
    }
    // The top-up time is the client's clock at the answer, not a time taken from the service.
    doc.SetText(".open-success .due-time", FormatTopUpTime(window_.NowSeconds()));
    doc.SetText(".open-success .member-info", "订单号：" + data["tradeId"].Text());
    doc.SetText(".message-alert-modal h2", kTopUpSucceededText);
    doc.SetText(".message-alert-modal h4", "充值金额: " + FormatBalance(NumberOf(data["worth"])));
    doc.Show(".message-alert-modal h4");
    OpenDialog(doc, ".message-alert-modal");
    doc.Show(".open-success");
    doc.Hide(".user-recharge-box");
    return;
  }
  // On failure the card field is also cleared, so the user types the number again.
  doc.SetText(".recharge-tips", FailureText(answer, kTopUpFailedText));
  doc.Show(".recharge-tips");
  doc.SetControlText(kCardSelector, "");
}

// Pressing the user navigation drops the order, so a later top-up does not pay an order that was
// abandoned.
void Billing::ClearPendingProduct() { window_.pending_purchase.clear(); }

// --- Auto-renew --------------------------------------------------------------------

void Billing::SetAutoRenew(const tw::ui::Element& pressed, bool on) {
  tw::ui::Element button = pressed;
  if (on) {
    // A press on an already checked control is ignored. The id comes from the button's serviceid,
    // and a missing attribute parses to 0.
    if ((button.GetState() & tw::ui::STATE_CHECKED) != 0) return;
    const std::int32_t id = ParseDecimalInt(button.GetAttribute("serviceid").value_or(""));
    send_(RequestKind::ServiceChange, tw::sys::Utf8ToAnsi(ServiceChangeText(id, true)));
    return;
  }
  // "cancel-btn" marks the pressed state; the routing class stays so that a membership
  // switched back on can be switched off again from the same button.
  button.SetAttribute("class", "blue-button cancel-btn cancel-auto-buy");
  std::string id_text;
  // Switching off takes the id from the auto-buy control, not from the pressed button.
  if (tw::ui::Element control = Doc().Find(kAutoBuySelector)) {
    id_text = control.GetAttribute("serviceid").value_or("");
  }
  send_(RequestKind::ServiceChange,
        tw::sys::Utf8ToAnsi(ServiceChangeText(ParseDecimalInt(id_text), false)));
}

void Billing::OnServiceChange(const Answer& answer) {
  if (!IsSuccess(answer)) return;
  DocumentAccess doc = Doc();
  tw::ui::Element control = doc.Find(kAutoBuySelector);
  // The answer does not say which way it went: the control flips.
  if (doc.IsChecked(kAutoBuySelector)) {
    if (control) control.SetState(tw::ui::STATE_LINK, tw::ui::STATE_CHECKED, true);
    doc.Hide(".hook");
  } else {
    if (control) control.SetState(tw::ui::STATE_CHECKED, 0, true);
    doc.Show(".hook");
  }
}

// --- Wiring ------------------------------------------------------------------------

void InstallBilling(htmlayout::CMainWindow& window) { InstallBilling(window, nullptr); }

void InstallBilling(htmlayout::CMainWindow& window, Billing::Send send) {
  // Every registered handler holds a copy of this pointer, so the Billing lives as long as the
  // window keeps any handler.
  auto billing = std::make_shared<Billing>(window, std::move(send));
  // Binds one answer kind to one member handler; window is captured by reference, but only this
  // helper uses it, and only inside this call.
  auto answer = [&window, billing](RequestKind kind, void (Billing::*handler)(const Answer&)) {
    window.OnAnswer(kind, [billing, handler](const Answer& a) { ((*billing).*handler)(a); });
  };
  answer(RequestKind::PaymentMy, &Billing::OnPaymentMy);
  answer(RequestKind::ProductUserAll, &Billing::OnProductUserAll);
  answer(RequestKind::ProductUpgrades, &Billing::OnProductUpgrades);
  answer(RequestKind::OrderService, &Billing::OnOrderService);
  answer(RequestKind::PaymentPay, &Billing::OnPaymentPay);
  answer(RequestKind::PaymentDeposit, &Billing::OnPaymentDeposit);
  answer(RequestKind::ServiceChange, &Billing::OnServiceChange);

  window.OnPress(UiCheck::kAccountCentre,
                 [billing](const tw::ui::Element&) { billing->RefreshAccountCentre(); });
  window.OnPress(UiCheck::kTryAgain,
                 [billing](const tw::ui::Element&) { billing->SendProductUpgrades(); });
  window.OnPress(UiCheck::kOrderPackage,
                 [billing](const tw::ui::Element& button) { billing->OrderPackage(button); });
  window.OnPress(UiCheck::kPayPending,
                 [billing](const tw::ui::Element&) { billing->PayPendingProduct(); });
  window.OnPress(UiCheck::kRecharge, [billing](const tw::ui::Element&) { billing->TopUp(); });
  window.OnPress(UiCheck::kNavUser,
                 [billing](const tw::ui::Element&) { billing->ClearPendingProduct(); });
  window.OnPress(UiCheck::kAutoRenewOff,
                 [billing](const tw::ui::Element& b) { billing->SetAutoRenew(b, false); });
  window.OnPress(UiCheck::kAutoRenewOn,
                 [billing](const tw::ui::Element& b) { billing->SetAutoRenew(b, true); });
}

}  // namespace tw::client
