// Membership and payments: the account centre (balance, current membership with its due
// time and auto-renew mark, the package catalogue) and the purchase flow (order, payment
// from the balance, card top-up that pays a pending order, auto-renew on and off).
//
// Everything runs on the user-interface thread, one answer at a time. Nothing of the
// answers is kept beyond the document, except the pending purchase: the payment request
// of the last confirmed order (CMainWindow::pending_purchase), paid again after a top-up.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "client/core/main_window.h"

namespace tw::client {

// Fixed texts of the flow.
inline constexpr const char* kOrderFailedText = "开通失败，请重试";
inline constexpr const char* kPaymentSucceededText = "套餐开通成功";
inline constexpr const char* kTopUpFirstText = "余额不足，请先充值";
inline constexpr const char* kTopUpAgainText = "余额不足，请继续充值";
inline constexpr const char* kTopUpSucceededText = "充值成功！";
inline constexpr const char* kTopUpFailedText = "充值失败，请重试";

class Billing {
 public:
  // Starts a request: the catalogue's host and path for the kind, with a body for POST.
  using Send = std::function<void(RequestKind kind, std::optional<std::string> body)>;

  // `send` defaults to the window's own StartRequest.
  explicit Billing(htmlayout::CMainWindow& window, Send send = nullptr);

  // Account centre: ".member-center" / ".user-center" ask for balance, membership and
  // catalogue in this order; ".try-again" only for the catalogue.
  void RefreshAccountCentre();
  void SendPaymentMy();
  void SendProductUserAll();
  void SendProductUpgrades();
  void OnPaymentMy(const htmlayout::Answer& answer);        // kind 12
  void OnProductUserAll(const htmlayout::Answer& answer);   // kind 16
  void OnProductUpgrades(const htmlayout::Answer& answer);  // kind 13

  // Purchase.
  void OrderPackage(const tw::ui::Element& package_button);
  void OnOrderService(const htmlayout::Answer& answer);  // kind 9
  void PayPendingProduct();
  void OnPaymentPay(const htmlayout::Answer& answer);  // kind 17
  void TopUp();
  void OnPaymentDeposit(const htmlayout::Answer& answer);  // kind 14
  void ClearPendingProduct();

  // Auto-renew: off from ".cancel-auto-buy", on from the unchecked ".user-info-box .auto-buy".
  void SetAutoRenew(const tw::ui::Element& pressed, bool on);
  void OnServiceChange(const htmlayout::Answer& answer);  // kind 18

 private:
  DocumentAccess Doc() const { return window_.Doc(); }
  void SendSealed(RequestKind kind, const std::string& plain_body);

  htmlayout::CMainWindow& window_;
  Send send_;
};

// Registers the handlers of kinds 9, 12, 13, 14, 16, 17, 18 and of the presses of the
// account centre, package and order buttons, top-up, ".nav-user-btn" and auto-renew.
void InstallBilling(htmlayout::CMainWindow& window);
// The same with another way to start requests (tests record them).
void InstallBilling(htmlayout::CMainWindow& window, Billing::Send send);

}  // namespace tw::client
