// The documents of the resource pack carry every element the program drives: each
// selector, id and exact class the client looks up must find its element in the document
// that window loads, and the main document must start in the signed-out view.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/uiengine/document.h"

namespace {

namespace fs = std::filesystem;
using tw::ui::Document;
using tw::ui::Element;

const fs::path kUiDir = fs::path(TW_SOURCE_DIR) / "client" / "ui";

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Serves files of client/ui the way the pack does (names compared without letter case)
// and remembers what the documents asked for that the folder does not hold.
class UiFolder : public tw::ui::NotificationHandler {
 public:
  std::optional<std::string> OnLoadData(const std::string& url) override {
    std::optional<std::string> bytes = Read(url);
    if (!bytes) missing.insert(url);
    return bytes;
  }

  static std::optional<std::string> Read(const std::string& name) {
    for (const auto& entry : fs::recursive_directory_iterator(kUiDir)) {
      if (!entry.is_regular_file()) continue;
      if (Lower(fs::relative(entry.path(), kUiDir).generic_string()) != Lower(name)) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream out;
      out << in.rdbuf();
      return out.str();
    }
    return std::nullopt;
  }

  std::set<std::string> missing;
};

struct Window {
  const char* document;
  int width;
  int height;
};

constexpr Window kWindows[] = {
    {"index.html", 1024, 700},  {"trayMenu.html", 131, 70},   {"titleMenu.html", 133, 150},
    {"aboutUs.html", 476, 332}, {"contactUs.html", 476, 332},
};

struct ContractEntry {
  const char* document;
  const char* selector;
};

// Every element the program finds by selector, id or exact class. Exact-class checks of
// the event routing are written as [class="..."] so the whole attribute must match.
constexpr ContractEntry kContract[] = {
    // Frame of the main window.
    {"index.html", "div.system-btn-minimize"},
    {"index.html", "div.system-btn-maximize"},
    {"index.html", "div[class=\"system-btn-bg system-btn-maximize\"]"},
    {"index.html", "div.system-btn-close"},
    {"index.html", ".system-btn-menu"},
    {"index.html", ".body-container .tool-item"},
    {"index.html", "#navNav"},
    {"index.html", "#navVideo"},
    {"index.html", ".auto-start-box"},
    {"index.html", "[type=\"webview\"]"},
    {"index.html", ".error-alert-modal"},
    {"index.html", ".error-alert-container"},
    // Views, covers and dialogs switched by inline "display".
    {"index.html", ".body-cover"},
    {"index.html", ".cancel-auto-modal"},
    {"index.html", ".cancel-auto-modal span"},
    {"index.html", ".message-alert-modal"},
    {"index.html", ".device-modal-box"},
    {"index.html", ".go-back-box"},
    {"index.html", ".go-back-box .current-title"},
    {"index.html", "#navMenu"},
    {"index.html", "#bodyBox"},
    {"index.html", ".logo-box"},
    {"index.html", ".buy-member-guide"},
    {"index.html", ".user-center-container"},
    {"index.html", ".ngv-cover"},
    {"index.html", ".ngv-border"},
    {"index.html", ".ngv-container"},
    // Sign-in and sign-out.
    {"index.html", ".login-form"},
    {"index.html", ".login-form .phone-number"},
    {"index.html", ".login-form .user-password"},
    {"index.html", ".login-form .long-button"},
    {"index.html", ".login-form .btn-login"},
    {"index.html", ".remember-pwd-box"},
    {"index.html", ".user-info-box .phone-number"},
    {"index.html", ".logout"},
    // Registration, recovery, password change.
    {"index.html", ".reg-form"},
    {"index.html", ".reg-form .phone-number"},
    {"index.html", ".reg-form .verify-btn"},
    {"index.html", ".reg-form .verify-tips"},
    {"index.html", ".reg-form .verify-number"},
    {"index.html", ".reg-form .valid-param"},
    {"index.html", ".reg-form .user-password"},
    {"index.html", ".reg-form .long-button"},
    {"index.html", ".find-form"},
    {"index.html", ".find-form .phone-number"},
    {"index.html", ".find-form .verify-btn"},
    {"index.html", ".find-form .verify-tips"},
    {"index.html", ".find-form .verify-number"},
    {"index.html", ".find-form .valid-param"},
    {"index.html", ".find-form .user-password"},
    {"index.html", ".find-form .long-button"},
    {"index.html", ".change-pwd-button"},
    {"index.html", ".change-pwd-box"},
    {"index.html", ".cancel-renew-box"},
    {"index.html", ".change-pwd-box .old-pwd"},
    {"index.html", ".change-pwd-box .new-pwd"},
    {"index.html", ".change-pwd-box .enter-pwd"},
    {"index.html", ".change-pwd-box .change-pwd-button"},
    {"index.html", ".pwd-error-tips"},
    // Go-online panel and device dialog.
    {"index.html", ".btn-shangwang"},
    {"index.html", ".shangwang-text"},
    {"index.html", ".modal-title-box h2"},
    // Hotspot list.
    {"index.html", ".internet-box"},
    {"index.html", ".internet-list"},
    // Account centre.
    {"index.html", ".member-center"},
    {"index.html", ".user-center"},
    {"index.html", ".try-again"},
    {"index.html", ".nav-user-info-container .user-money span"},
    {"index.html", ".vip-level"},
    {"index.html", ".user-info-box .vip-level"},
    {"index.html", ".user-center-loading"},
    {"index.html", ".buy-member-body"},
    // Purchase, top-up, auto-renew.
    {"index.html", ".message-alert-modal h2"},
    {"index.html", ".message-alert-modal h4"},
    {"index.html", ".member-due-time"},
    {"index.html", ".enter-order-box"},
    {"index.html", "div[class=\"blue-button order-btn\"]"},
    {"index.html", ".user-recharge-box"},
    {"index.html", ".user-recharge-box input"},
    {"index.html", ".recharge-btn"},
    {"index.html", ".recharge-tips"},
    {"index.html", ".open-success"},
    {"index.html", ".open-success .due-time"},
    {"index.html", ".open-success .member-info"},
    {"index.html", ".nav-user-btn"},
    {"index.html", ".cancel-auto-buy"},
    // Popup windows.
    {"trayMenu.html", "#quit"},
    {"trayMenu.html", "#showmain"},
    {"titleMenu.html", ".auto-start-box"},
    {"titleMenu.html", ".auto-start-hook"},
    {"titleMenu.html", ".update-box"},
    {"titleMenu.html", ".help-box"},
    {"titleMenu.html", ".about-us-box"},
    {"titleMenu.html", ".contact-box"},
    {"aboutUs.html", ".close"},
    {"aboutUs.html", "#version"},
    {"contactUs.html", ".close"},
    {"contactUs.html", "#name"},
    {"contactUs.html", "#proxynode"},
    {"contactUs.html", "#qq"},
    {"contactUs.html", "#qqgroup"},
    {"contactUs.html", "#phone"},
    {"contactUs.html", "#saleaddr"},
    {"contactUs.html", "#salephone"},
};

class DocumentContract : public ::testing::Test {
 protected:
  static std::unique_ptr<Document> Load(const std::string& name, UiFolder* folder) {
    auto document = std::make_unique<Document>();
    const std::optional<std::string> bytes = UiFolder::Read(name);
    EXPECT_TRUE(bytes.has_value()) << name << " is not in client/ui";
    if (bytes) {
      EXPECT_TRUE(document->LoadHtml(*bytes, folder)) << name;
    }
    return document;
  }

  // The first element under the root that matches; the program always takes that one.
  static Element First(const Document& document, const char* selector) {
    return document.Root().Select(selector);
  }
};

TEST_F(DocumentContract, EverySelectorFindsItsElement) {
  for (const Window& window : kWindows) {
    UiFolder folder;
    const auto document = Load(window.document, &folder);
    int checked = 0;
    for (const ContractEntry& entry : kContract) {
      if (std::string(entry.document) != window.document) continue;
      ++checked;
      EXPECT_TRUE(First(*document, entry.selector))
          << window.document << " has no element for " << entry.selector;
    }
    EXPECT_GT(checked, 0) << window.document << " has no contract entries";
  }
}

TEST_F(DocumentContract, DocumentsRenderWithEveryFileTheyReferToPresent) {
  for (const Window& window : kWindows) {
    UiFolder folder;
    const auto document = Load(window.document, &folder);
    document->SetViewport(window.width, window.height);
    const fs::path png =
        fs::temp_directory_path() / (std::string("tw_contract_") + window.document + ".png");
    EXPECT_TRUE(document->RenderPng(png.string())) << window.document;
    EXPECT_TRUE(folder.missing.empty())
        << window.document << " refers to missing " << *folder.missing.begin();
    fs::remove(png);
  }
  // The hotspot list's connecting mark comes from the program's item markup.
  EXPECT_TRUE(UiFolder::Read("img/loading.gif").has_value());
}

TEST_F(DocumentContract, MainDocumentStartsSignedOut) {
  UiFolder folder;
  const auto document = Load("index.html", &folder);
  const Element root = document->Root();
  ASSERT_TRUE(root);
  EXPECT_EQ(root.Tag(), "html");
  EXPECT_EQ(root.GetAttribute("class").value_or(""), "normal-container login");
  // A sign-in from the form saves the credentials only while its inline display is block.
  EXPECT_EQ(First(*document, ".login-form").GetStyle("display"), "block");
  EXPECT_EQ(First(*document, ".login-form").GetAttribute("open").value_or(""), "true");
  for (const char* hidden : {".reg-form", ".find-form"}) {
    EXPECT_EQ(First(*document, hidden).GetStyle("display"), "none") << hidden;
    EXPECT_EQ(First(*document, hidden).GetAttribute("open").value_or(""), "false") << hidden;
  }
  // The frame's initial maximise button state is the document's.
  const Element maximize = First(*document, "div.system-btn-maximize");
  EXPECT_EQ(maximize.GetAttribute("title").value_or(""), "最大化");
  EXPECT_FALSE(First(*document, "div.system-btn-reduction"));
  // The top-up part is read back by its inline display, so it starts with one.
  EXPECT_EQ(First(*document, ".user-recharge-box").GetStyle("display"), "none");
  // The go-online panel starts ready and the alert hidden.
  EXPECT_EQ(First(*document, ".btn-shangwang").GetAttribute("class").value_or(""), "btn-shangwang");
  EXPECT_EQ(First(*document, ".error-alert-container").GetAttribute("class").value_or(""),
            "error-alert-container");
}

// Selectors that two Parts address differently must land on the same element, and first
// matches must not be taken by an element placed earlier for another purpose.
TEST_F(DocumentContract, SharedAndFirstMatchesLandOnTheIntendedElement) {
  UiFolder folder;
  const auto document = Load("index.html", &folder);
  // Device dialog title and order headline are one heading of the dialog frame.
  EXPECT_EQ(First(*document, ".modal-title-box h2"), First(*document, ".message-alert-modal h2"));
  EXPECT_EQ(First(*document, ".change-pwd-button"),
            First(*document, ".change-pwd-box .change-pwd-button"));
  // The program's membership markup brings the auto-renew tick; nothing earlier may take
  // the first match of ".hook" or ".user-info-box .auto-buy".
  EXPECT_FALSE(First(*document, ".hook"));
  EXPECT_FALSE(First(*document, ".auto-buy"));
  First(*document, ".vip-level")
      .SetHtml(
          "<div class=\"vip-level\"><div class=\"font-vip\"></div><span>等级 :</span>"
          "<p class=\"member-name\">黄金会员</p><div class=\"nav-due-time\">到期</div>"
          "<div class=\"auto-buy\" serviceid=\"7\"><div class=\"choice-auto\">"
          "<div class=\"hook\"></div></div>&nbsp;开通自动续费</div></div>");
  EXPECT_TRUE(First(*document, ".user-info-box .auto-buy"));
  EXPECT_EQ(First(*document, ".hook").Parent().Parent(),
            First(*document, ".user-info-box .auto-buy"));
  // Message text is the dialog's first span; the go-online button has no children, so a
  // press anywhere on it is a press on the button itself.
  EXPECT_EQ(First(*document, ".cancel-auto-modal span").Parent().Parent(),
            First(*document, ".cancel-auto-modal"));
  EXPECT_TRUE(First(*document, ".btn-shangwang").Children().empty());
  // The alert's text is its control value: the element holds text only.
  EXPECT_TRUE(First(*document, ".error-alert-modal").Children().empty());
}

// The document switches its own forms and closes its own dialogs; the program only reads
// the result (the login form's inline display decides whether a sign-in saves credentials).
TEST_F(DocumentContract, DocumentSwitchesFormsAndClosesDialogsByItself) {
  UiFolder folder;
  const auto document = Load("index.html", &folder);
  auto display = [&](const char* selector) {
    return First(*document, selector).GetStyle("display");
  };

  struct Step {
    const char* press;
    std::vector<std::pair<const char*, const char*>> expect;  // selector, inline display
  };
  const Step steps[] = {
      {".login-form .to-reg", {{".login-form", "none"}, {".reg-form", "block"}}},
      {".reg-form .to-login", {{".reg-form", "none"}, {".login-form", "block"}}},
      {".login-form .to-find", {{".login-form", "none"}, {".find-form", "block"}}},
      {".find-form .to-login", {{".find-form", "none"}, {".login-form", "block"}}},
      {".user-center", {{".user-center-container", "block"}, {".go-back-box", "block"}}},
      {"#navNav", {{".webview-box", "block"}, {".body-container", "none"}}},
      // 返回 and 首页 both leave the account centre for the home view.
      {".nav-user-btn",
       {{".user-center-container", "none"},
        {".go-back-box", "none"},
        {".webview-box", "none"},
        {".body-container", "block"}}},
      {".member-center", {{".user-center-container", "block"}, {".go-back-box", "block"}}},
      {".nav-home",
       {{".webview-box", "none"},
        {".body-container", "block"},
        {".user-center-container", "none"},
        {".go-back-box", "none"}}},
  };
  for (const Step& step : steps) {
    const Element pressed = First(*document, step.press);
    ASSERT_TRUE(pressed) << step.press;
    EXPECT_TRUE(document->Press(pressed)) << step.press;
    for (const auto& [selector, value] : step.expect) {
      EXPECT_EQ(display(selector), value) << "after pressing " << step.press << ": " << selector;
    }
  }

  // Every dialog the program shows by inline display has a control that hides it again,
  // together with the cover.
  for (const char* dialog : {".cancel-auto-modal", ".message-alert-modal", ".change-pwd-box"}) {
    First(*document, dialog).SetStyle("display", "block");
    First(*document, ".body-cover").SetStyle("display", "block");
    const std::string close = std::string(dialog) + " .modal-close";
    EXPECT_TRUE(document->Press(First(*document, close.c_str()))) << close;
    EXPECT_EQ(display(dialog), "none") << dialog;
    EXPECT_EQ(display(".body-cover"), "none") << dialog;
  }

  // The error alert closes by losing "active", so the next alert shows again.
  Element alert = First(*document, ".error-alert-container");
  alert.SetAttribute("class", "error-alert-container active");
  EXPECT_TRUE(document->Press(First(*document, ".error-alert-close")));
  EXPECT_EQ(alert.GetAttribute("class").value_or(""), "error-alert-container");
  EXPECT_EQ(display(".error-alert-container"), "");

  // The remember-password box is a check box of the engine: a press toggles its state.
  const Element remember = First(*document, ".remember-pwd-box");
  EXPECT_TRUE(document->Press(remember));
  EXPECT_TRUE(remember.GetState() & tw::ui::STATE_CHECKED);
}

// Which view shows is the root's class, whatever inline display the program left on the
// parts of the other view: after a sign-out #bodyBox still says "block".
TEST_F(DocumentContract, RootClassDecidesTheVisibleView) {
  UiFolder folder;
  const auto document = Load("index.html", &folder);
  document->SetViewport(1024, 700);
  auto reachable = [&](const char* selector) {
    const Element wanted = First(*document, selector);
    document->Layout();
    for (int y = 0; y < 700; y += 6) {
      for (int x = 0; x < 1024; x += 6) {
        if (document->HitTest(x, y) == wanted) return true;
      }
    }
    return false;
  };
  for (const char* part :
       {"#bodyBox", "#navMenu", ".logo-box", ".ngv-cover", ".buy-member-guide"}) {
    First(*document, part).SetStyle("display", "block");
  }
  EXPECT_TRUE(reachable(".login-form .long-button"));
  EXPECT_FALSE(reachable(".btn-shangwang"));
  EXPECT_FALSE(reachable(".logout"));

  document->Root().SetAttribute("class", "normal-container index");
  EXPECT_TRUE(reachable(".btn-shangwang"));
  EXPECT_TRUE(reachable(".logout"));
  EXPECT_TRUE(reachable(".member-center"));
  EXPECT_FALSE(reachable(".login-form .long-button"));
}

}  // namespace
